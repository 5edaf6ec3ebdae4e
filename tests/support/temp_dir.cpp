/*
 * Makes uniquely named folders and reads, writes and removes what is in them. TempDir's
 * constructor and write() throw on failure, while the free functions report it by their result or
 * pass over it.
 */
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zt_test {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset: prefix "zt_test" then gives "/tmp/zt_test_XXXXXX".
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    m_path = buffer.data();
}

TempDir::~TempDir() { removeTree(m_path); }

std::string TempDir::file(const std::string& name) const { return m_path + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& text) const {
    std::string path = file(name);
    if (!writeFile(path, text)) throw std::runtime_error("cannot write " + path);
    return path;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered bytes may fail only on reaching the file, and the destructor would lose that error.
    return static_cast<bool>(out.flush());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    // Depth-first order empties a folder before removing it. The callback answers 0 even if a
    // removal fails, so the walk goes on with the rest.
    nftw(
        path.c_str(),
        [](const char* name, const struct stat*, int, struct FTW*) {
            ::remove(name);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace zt_test
