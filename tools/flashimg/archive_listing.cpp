#include "archive_listing.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct member {
    char kind;                       // first character of the mode string
    std::string shown;               // the name as tar quoted it, safe to print
    std::vector<std::string> parts;  // the name's components without "" and "."
    std::string target;              // link target, decoded
    std::string size_text;           // the size column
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
    // mode, owner/group, size, date, time
    std::vector<std::string> fields;
    size_t f = 0;
    while (f < pos) {
        while (f < pos && line[f] == ' ') ++f;
        size_t e = f;
        while (e < pos && line[e] != ' ') ++e;
        if (e > f) fields.push_back(line.substr(f, e - f));
        f = e;
    }
    if (fields.size() != 5) return false;
    m.size_text = fields[2];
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

// The size column as a number; false when it is not one.
bool parse_size(const std::string& text, uint64_t& size) {
    if (text.empty() || text.size() > 19) return false;
    size = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + (uint64_t)(c - '0');
    }
    return true;
}

// The archive as it stands once unpacked: what each name is.
struct tree {
    std::set<std::string> folders;                // made by a member or as a parent of one
    std::map<std::string, std::string> symlinks;  // name -> target
};

// The kernel's symbolic link limit.
const int kMaxLinkDepth = 40;

// Resolves `path` from the folder `at` (a list of real folders of the tree),
// following the tree's symbolic links wherever they occur, as the kernel
// does when the unpacked tree is used. Leaves the result in `at`; false when
// the path leaves the folder, climbs out of a name that the tree does not
// make a folder (what it is on disk decides where ".." leads), or follows
// too many links.
bool resolve(const tree& t, std::vector<std::string>& at, const std::string& path, int& depth) {
    if (!path.empty() && path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty() || !t.folders.count(join(at, at.size()))) return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        auto link = t.symlinks.find(join(at, at.size()));
        if (link == t.symlinks.end()) continue;
        if (++depth > kMaxLinkDepth) return false;
        at.pop_back();  // the target is resolved from the link's own folder
        if (!resolve(t, at, link->second, depth)) return false;
    }
    return true;
}

}  // namespace

int archive_listing_check_bounded(const char* listing, size_t len, const archive_limits* limits, char* why,
                                  size_t why_size) {
    if (why_size) why[0] = '\0';
    std::vector<member> members;
    tree t;
    std::set<std::string> names;
    uint64_t total = 0;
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
        if (strchr("cbp", m.kind)) return refuse(why, why_size, m.shown, "is a device or FIFO");
        if (!strchr("-dlh", m.kind)) return refuse(why, why_size, m.shown, "is of a kind that is not unpacked");
        if (m.absolute) return refuse(why, why_size, m.shown, "has an absolute path");
        if (m.dotdot) return refuse(why, why_size, m.shown, "leaves the folder");
        if (m.parts.empty()) return refuse(why, why_size, m.shown, "names the folder itself");
        uint64_t size = 0;
        if (!parse_size(m.size_text, size)) {
            snprintf(why, why_size, "unreadable member list line: %.200s", line.c_str());
            return -1;
        }
        if (members.size() + 1 > limits->max_members) {
            snprintf(why, why_size, "more than %llu members", (unsigned long long)limits->max_members);
            return -1;
        }
        total += size;
        if (total > limits->max_bytes) {
            snprintf(why, why_size, "unpacks to more than %llu bytes", (unsigned long long)limits->max_bytes);
            return -1;
        }
        const std::string name = join(m.parts, m.parts.size());
        const bool seen = !names.insert(name).second;
        if (seen && (m.kind == 'l' || t.symlinks.count(name)))
            return refuse(why, why_size, m.shown, "names a symbolic link and another member");
        for (size_t n = 1; n < m.parts.size(); ++n) t.folders.insert(join(m.parts, n));
        if (m.kind == 'd') t.folders.insert(name);
        if (m.kind == 'l') t.symlinks[name] = m.target;
        if (m.kind == 'h') {
            // tar links to the member of that name that it has already made.
            std::vector<std::string> parts;
            bool absolute, dotdot;
            split_path(m.target, parts, absolute, dotdot);
            const std::string target = join(parts, parts.size());
            bool earlier_file = false;
            if (!absolute && !dotdot && !parts.empty())
                for (const member& e : members)
                    if ((e.kind == '-' || e.kind == 'h') && join(e.parts, e.parts.size()) == target)
                        earlier_file = true;
            if (!earlier_file)
                return refuse(why, why_size, m.shown, "is a hard link to no earlier file of the archive");
        }
        members.push_back(std::move(m));
    }

    std::set<std::string> symlink_names;
    for (const auto& [name, target] : t.symlinks) symlink_names.insert(name);
    for (const member& m : members) {
        if (below_symlink(m.parts, symlink_names)) return refuse(why, why_size, m.shown, "lies below a symbolic link");
        if (m.kind != 'l') continue;
        std::vector<std::string> at(m.parts.begin(), m.parts.end() - 1);
        int depth = 0;
        if (!resolve(t, at, m.target, depth))
            return refuse(why, why_size, m.shown, "is a symbolic link that leaves the folder");
    }
    return 0;
}

int archive_listing_check(const char* listing, size_t len, char* why, size_t why_size) {
    const archive_limits limits = {ARCHIVE_DEFAULT_MAX_BYTES, ARCHIVE_DEFAULT_MAX_MEMBERS};
    return archive_listing_check_bounded(listing, len, &limits, why, why_size);
}
