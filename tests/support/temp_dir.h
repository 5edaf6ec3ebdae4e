// A private temporary folder that a test owns: made under $TMPDIR (else
// /tmp) with mode 0700, removed with everything in it when the guard goes.
#pragma once

#include <string>

namespace zt_test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zt_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes text to path()/name (mode 0644) and answers its path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string m_path;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes text to path (made with mode 0644 or emptied first); false when it
// cannot be written whole.
bool writeFile(const std::string& path, const std::string& text);

// Removes a file or a folder with everything below it; symbolic links are
// removed, never followed.
void removeTree(const std::string& path);

}  // namespace zt_test
