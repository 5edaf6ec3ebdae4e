// The firmware archive's member-list check (archive_listing_check) on any
// text as tar's verbose listing.
//
// Oracle: for every list the check accepts, a model unpacks the members in
// order into an empty folder the way tar and the kernel would (missing
// folders made on the way, every symbolic link in a path followed, a
// member replacing what stood at its name, hard links resolved without
// following their last component) and then follows every symbolic link
// left; any member placed, linked to or pointed at outside the folder is a
// finding. The model reads the list with its own line parser, so a line the
// two read differently shows as well.
#include <string.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_listing.h"
#include "fuzz_check.h"

namespace {

struct Node {
    char kind = 'd';  // 'd' folder, 'f' anything else a path cannot pass, 'l' symbolic link
    std::string target;
    std::map<std::string, std::unique_ptr<Node>> children;
};

struct Member {
    char kind;
    std::string name, target, shown;
};

// tar --quoting-style=c, decoded independently of the check.
std::optional<std::string> unquote(const std::string& s, size_t& i) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        static const char kFrom[] = "\\\"?abfnrtv", kTo[] = "\\\"?\a\b\f\n\r\t\v";
        if (const char* p = strchr(kFrom, s[i]); p && *p) {
            out += kTo[p - kFrom];
            continue;
        }
        unsigned v = 0;
        int n = 0;
        while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (unsigned)(s[i++] - '0'), ++n;
        if (n == 0) return std::nullopt;
        --i;
        out += (char)v;
    }
    return std::nullopt;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

enum class Where { Inside, Outside, Fails };

struct Model {
    Node root;
    std::string finding;

    Node* at(const std::vector<std::string>& path) {
        Node* n = &root;
        for (const std::string& c : path) {
            auto it = n->children.find(c);
            if (it == n->children.end()) return nullptr;
            n = it->second.get();
        }
        return n;
    }

    // Resolves `rest` from the folder `cwd` as the kernel walks a path. With
    // `create`, missing folders are made (tar's parents of a member). The
    // last component is followed when it is a symbolic link and `follow`.
    Where resolve(std::vector<std::string> cwd, const std::string& path, bool follow, bool create,
                  std::vector<std::string>& out) {
        if (!path.empty() && path[0] == '/') return Where::Outside;
        std::vector<std::string> todo = components(path);
        int links = 0;
        size_t i = 0;
        while (i < todo.size()) {
            const std::string c = todo[i++];
            const bool last = i == todo.size();
            if (c.empty() || c == ".") continue;
            if (c == "..") {
                if (cwd.empty()) return Where::Outside;
                cwd.pop_back();
                continue;
            }
            Node* dir = at(cwd);
            if (!dir || dir->kind != 'd') return Where::Fails;
            auto it = dir->children.find(c);
            if (it == dir->children.end()) {
                if (last) {
                    cwd.push_back(c);
                    break;
                }
                if (!create) return Where::Fails;
                dir->children[c] = std::make_unique<Node>();
                cwd.push_back(c);
                continue;
            }
            Node* n = it->second.get();
            if (n->kind == 'l' && (!last || follow)) {
                if (++links > 40) return Where::Fails;
                if (!n->target.empty() && n->target[0] == '/') return Where::Outside;
                std::vector<std::string> more = components(n->target);
                more.insert(more.end(), todo.begin() + (long)i, todo.end());
                todo = std::move(more);
                i = 0;
                continue;
            }
            if (!last && n->kind != 'd') return Where::Fails;
            cwd.push_back(c);
        }
        out = cwd;
        return Where::Inside;
    }

    void unpack(const Member& m) {
        std::vector<std::string> place;
        Where w = resolve({}, m.name, false, true, place);
        if (w == Where::Outside) finding = "member " + m.shown + " is unpacked outside the folder";
        if (w != Where::Inside || place.empty()) return;
        std::vector<std::string> parent(place.begin(), place.end() - 1);
        Node* dir = at(parent);
        if (!dir || dir->kind != 'd') return;
        const std::string& name = place.back();
        if (m.kind == 'd') {
            auto& slot = dir->children[name];
            if (!slot || slot->kind != 'd') slot = std::make_unique<Node>();
            return;
        }
        auto made = std::make_unique<Node>();
        if (m.kind == 'h') {
            std::vector<std::string> to;
            Where t = resolve({}, m.target, false, false, to);
            if (t == Where::Outside) finding = "hard link " + m.shown + " reaches outside the folder";
            Node* target = t == Where::Inside ? at(to) : nullptr;
            if (!target || target->kind == 'd') return;
            made->kind = target->kind;
            made->target = target->target;
        } else {
            made->kind = m.kind == 'l' ? 'l' : 'f';
            made->target = m.target;
        }
        dir->children[name] = std::move(made);
    }

    void follow_links(Node& n, std::vector<std::string>& path) {
        for (auto& [name, child] : n.children) {
            if (child->kind == 'l') {
                std::vector<std::string> to;
                if (resolve(path, child->target, true, false, to) == Where::Outside)
                    finding = "symbolic link " + name + " points outside the folder";
            } else if (child->kind == 'd') {
                path.push_back(name);
                follow_links(*child, path);
                path.pop_back();
            }
        }
    }
};

bool read_members(const std::string& text, std::vector<Member>& out) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        Member m{line[0], "", "", ""};
        size_t i = line.find('"');
        const size_t shown_at = i;
        auto name = unquote(line, i);
        if (!name) return false;
        m.name = *name;
        m.shown = line.substr(shown_at, i - shown_at);
        if (m.kind == 'l' || m.kind == 'h') {
            const char* arrow = m.kind == 'l' ? " -> " : " link to ";
            if (line.compare(i, strlen(arrow), arrow) != 0) return false;
            i += strlen(arrow);
            auto target = unquote(line, i);
            if (!target) return false;
            m.target = *target;
        }
        out.push_back(m);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    char why[256];
    memset(why, 'x', sizeof why);
    const int result = archive_listing_check(text.data(), text.size(), why, sizeof why);
    FUZZ_CHECK(memchr(why, '\0', sizeof why) != nullptr, "reason not terminated");
    if (result != 0) {
        FUZZ_CHECK(result == -1 && why[0] != '\0', "a refusal (%d) without a reason", result);
        return 0;
    }
    FUZZ_CHECK(why[0] == '\0', "a reason for an accepted list: %s", why);
    std::vector<Member> members;
    FUZZ_CHECK(read_members(text, members), "the check accepted a list the model cannot read");
    Model model;
    for (const Member& m : members) {
        model.unpack(m);
        FUZZ_CHECK(model.finding.empty(), "accepted list: %s", model.finding.c_str());
    }
    std::vector<std::string> path;
    model.follow_links(model.root, path);
    FUZZ_CHECK(model.finding.empty(), "accepted list: %s", model.finding.c_str());
    return 0;
}
