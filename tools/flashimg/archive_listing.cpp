#include "archive_listing.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct member {
    char kind;                       // first character of the mode string
    std::string shown;               // the name as tar quoted it, safe to print
    std::vector<std::string> parts;  // the name's components without "" and "."
    std::string target;              // link target, decoded
    bool absolute = false;
    bool dotdot = false;
};

int refuse(char* why, size_t why_size, const std::string& shown, const char* reason) {
    snprintf(why, why_size, "member %s %s", shown.c_str(), reason);
    return -1;
}

// Decodes the C-quoted string that starts with the '"' at `pos`; on success
// leaves `pos` just past the closing quote.
bool decode_quoted(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    out.clear();
    for (size_t i = pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= line.size()) return false;
        c = line[i];
        switch (c) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case '?': out += '?'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            default: {
                if (c < '0' || c > '7') return false;
                unsigned v = 0;
                int digits = 0;
                while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
                    v = v * 8 + (unsigned)(line[i] - '0');
                    ++i;
                    ++digits;
                }
                --i;
                if (v == 0 || v > 0xff) return false;  // a name never holds NUL
                out += (char)v;
            }
        }
    }
    return false;
}

// Splits a path into components, dropping empty and "." ones.
void split_path(const std::string& path, std::vector<std::string>& parts, bool& absolute, bool& dotdot) {
    parts.clear();
    absolute = !path.empty() && path[0] == '/';
    dotdot = false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") dotdot = true;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
}

std::string join(const std::vector<std::string>& parts, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        if (i) s += '/';
        s += parts[i];
    }
    return s;
}

// True when some proper leading part of `parts` is a symbolic link.
bool below_symlink(const std::vector<std::string>& parts, const std::set<std::string>& symlinks) {
    for (size_t n = 1; n < parts.size(); ++n)
        if (symlinks.count(join(parts, n))) return true;
    return false;
}

// Parses one listing line; false when it does not have the expected form.
bool parse_line(const std::string& line, member& m) {
    m.kind = line[0];
    size_t pos = line.find('"');
    if (pos == std::string::npos) return false;
    const size_t name_start = pos;
    std::string name;
    if (!decode_quoted(line, pos, name)) return false;
    m.shown = line.substr(name_start, pos - name_start);
    split_path(name, m.parts, m.absolute, m.dotdot);
    std::string rest = line.substr(pos);
    const char* arrow = m.kind == 'l' ? " -> " : m.kind == 'h' ? " link to " : nullptr;
    if (!arrow) return rest.empty();
    const size_t arrow_len = strlen(arrow);
    if (rest.compare(0, arrow_len, arrow) != 0) return false;
    size_t tpos = pos + arrow_len;
    if (!decode_quoted(line, tpos, m.target)) return false;
    return tpos == line.size() && !m.target.empty();
}

// Where a symbolic link's target leads, resolved by name from the link's own
// folder. The folders above the link are real folders (names below a link
// are refused), so climbing through them by ".." is exact; climbing out of a
// component that is itself a symbolic link is not, and is refused.
bool symlink_stays_inside(const member& m, const std::set<std::string>& symlinks) {
    if (m.target[0] == '/') return false;
    std::vector<std::string> at(m.parts.begin(), m.parts.end() - 1);
    size_t start = 0;
    while (start <= m.target.size()) {
        size_t end = m.target.find('/', start);
        if (end == std::string::npos) end = m.target.size();
        std::string part = m.target.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty() || symlinks.count(join(at, at.size()))) return false;
            at.pop_back();
        } else {
            at.push_back(part);
        }
    }
    return true;
}

}  // namespace

int archive_listing_check(const char* listing, size_t len, char* why, size_t why_size) {
    if (why_size) why[0] = '\0';
    std::vector<member> members;
    std::set<std::string> symlinks;
    size_t start = 0;
    while (start < len) {
        const char* nl = static_cast<const char*>(memchr(listing + start, '\n', len - start));
        size_t end = nl ? (size_t)(nl - listing) : len;
        std::string line(listing + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        member m;
        if (!parse_line(line, m)) {
            snprintf(why, why_size, "unreadable member list line: %.200s", line.c_str());
            return -1;
        }
        if (!strchr("-dlhcbp", m.kind)) return refuse(why, why_size, m.shown, "is of a kind that is not unpacked");
        if (m.absolute) return refuse(why, why_size, m.shown, "has an absolute path");
        if (m.dotdot) return refuse(why, why_size, m.shown, "leaves the folder");
        if (m.parts.empty() && m.kind != 'd') return refuse(why, why_size, m.shown, "names the folder itself");
        if (m.kind == 'l') symlinks.insert(join(m.parts, m.parts.size()));
        members.push_back(std::move(m));
    }

    for (const member& m : members) {
        if (below_symlink(m.parts, symlinks)) return refuse(why, why_size, m.shown, "lies below a symbolic link");
        if (m.kind == 'l' && !symlink_stays_inside(m, symlinks))
            return refuse(why, why_size, m.shown, "is a symbolic link that leaves the folder");
        if (m.kind == 'h') {
            std::vector<std::string> parts;
            bool absolute, dotdot;
            split_path(m.target, parts, absolute, dotdot);
            if (absolute || dotdot || parts.empty())
                return refuse(why, why_size, m.shown, "is a hard link that leaves the folder");
            if (below_symlink(parts, symlinks) || symlinks.count(join(parts, parts.size())))
                return refuse(why, why_size, m.shown, "is a hard link to or below a symbolic link");
        }
    }
    return 0;
}
