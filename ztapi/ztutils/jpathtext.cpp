// Path texts of JFileSocket: trailing separators, splitting into folder and
// name, and making every folder of a path.
#include <algorithm>
#include <string>

#include "jsocket.h"
#include "jstreamlog.h"

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

// Strips '/' and '\' alike, so a path made only of separators ends up empty. With rootWhenEmptied
// it then becomes "\", and so does a path that was empty from the start.
void JFileSocket::removeTrailingSeparators(std::string& path, bool rootWhenEmptied) {
    while (!path.empty() && isSeparator(path.back())) path.pop_back();
    if (rootWhenEmptied && path.empty()) path = "\\";
}

void JFileSocket::addTrailingSeparator(std::string& path, bool leaveEmptyAlone) {
    if (leaveEmptyAlone && path.empty()) return;
    removeTrailingSeparators(path, false);
    path += '\\';
}

void JFileSocket::splitPath(const std::string& path, std::string& directory, std::string& name, bool withSeparator) {
    const auto cut = path.find_last_of("/\\");
    if (cut == std::string::npos) {
        directory.clear();
        name = path;
        return;
    }
    directory = path.substr(0, cut);
    name = path.substr(cut + 1);
    // The cut removed one separator, so "a//b" still leaves "a/" here. "\x" leaves an empty
    // directory, which withSeparator turns back into "\".
    if (withSeparator)
        addTrailingSeparator(directory, false);
    else
        removeTrailingSeparators(directory, false);
}

void JFileSocket::createDirectories(const char* path) {
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '/', '\\');
    while (!p.empty() && p.back() == '\\') p.pop_back();
    std::size_t start = 0;
    bool walk = true;
    // In "\\srv\share\a" the search starts after the server name, at index 6, so the first folder
    // tried is "\\srv\share\". A server name alone has nothing to create.
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        const auto server = p.find('\\', 2);
        if (server == std::string::npos)
            walk = false;
        else
            start = server + 1;
    }
    if (walk && !p.empty()) {
        std::size_t pos = p.find('\\', start);
        while (pos != std::string::npos) {
            // A leading separator alone names the root, which exists.
            if (pos > 0) {
                // An error at one level is only logged, so deeper levels are still tried. An error
                // from the closing getFileInformation call is not caught and reaches the caller.
                try {
                    createDirectory(p.substr(0, pos + 1).c_str());
                } catch (JError* e) {
                    zt_utils::streamCaught(e, __FILE__, __LINE__);
                }
            }
            if (pos == p.size() - 1) break;
            const std::size_t nextPos = p.find('\\', pos + 1);
            // After the last separator, the final character stands in as the end: "a\b" tries "a\"
            // at position 1, then "a\b" at position 2, where the loop stops.
            pos = nextPos == std::string::npos ? p.size() - 1 : nextPos;
        }
    }
    getFileInformation(p.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
}
