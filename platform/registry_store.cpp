// File-backed registry store; see registry_store.h for the contract.
//
// Locking: one process-wide mutex guards the in-memory tree and the handle
// table; while it is held, an flock() on the lock file (shared for reads,
// exclusive for changes) keeps other processes from replacing the file in the
// middle of an operation. The mutex is always taken before the file lock.
//
// The in-memory tree is a cache of the file. Before every operation the file
// is stat()ed and re-read when its identity (inode, size, modification time)
// changed. A change that cannot be committed drops the cache, so memory never
// holds content that the file does not.

#include "registry_store.h"

#include "platform/case_blind.h"
#include "platform/utf16.h"
#include "platform/win_time.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zt_platform {
namespace {

// Also the number of trees in a store file. With another count, existing files fail in refresh(),
// either for want of data or for bytes left over.
constexpr int kRootCount = 6;
constexpr char kStoreMagic[8] = {'Z', 'T', 'R', 'E', 'G', 'S', 'T', '1'};
constexpr char kSaveMagic[8] = {'Z', 'T', 'R', 'E', 'G', 'S', 'V', '1'};
constexpr int kMaxDepth = 512;  // deeper trees in a file are taken as damage
constexpr const char* kStoreFile = "registry.zreg";
constexpr const char* kSideFile = "registry.zreg.new";
constexpr const char* kLockFile = "registry.lock";

// Case folding for name comparison: ASCII, Latin-1, basic Greek and Cyrillic.
char16_t fold(char16_t c) {
    if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
    // 0xF7 is the division sign, which lies among the small letters; 32 below it is the
    // multiplication sign, not a capital.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
    // The capital of this letter lies outside Latin-1, so the fixed distance of 0x20 does not
    // reach it.
    if (c == 0xFF) return 0x178;
    // Final sigma (0x3C2) stays as it is, because 0x3C2 - 0x20 is 0x3A2, a code with no letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);
    // These Cyrillic letters lie 0x50 above their capitals: 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
    return c;
}

// Gives the form under which names are compared and children are filed. The file holds the
// unfolded names, and the map keys are rebuilt on reading. A wider fold() could therefore make two
// stored siblings equal, and Reader::key() would then refuse the whole file.
std::u16string folded(const std::u16string& s) {
    std::u16string r(s);
    for (auto& c : r) c = fold(c);
    return r;
}

// The name keeps the spelling it was first set with; lookups fold it at each comparison. The data
// is raw bytes whose meaning the type gives, and nothing here checks that the two agree.
struct Value {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// One node of the tree, which owns everything below it. Children are held through unique_ptr, so a
// Key stays at its address while siblings come and go. It does not outlive a re-read of the store,
// which replaces the trees; pointers to keys must not be kept from one operation to the next.
struct Key {
    std::u16string name;
    std::int64_t lastWrite = 0;
    std::vector<Value> values;
    std::map<std::u16string, std::unique_ptr<Key>> children;  // by folded name
    // Made from the machine's state at every read of the store, never
    // written to the file, and read-only (with everything below it).
    bool machineState = false;

    // Searches in stored order and returns null when nothing matches. The pointer is good until
    // the values vector next changes.
    Value* findValue(const std::u16string& n) {
        std::u16string f = folded(n);
        for (auto& v : values)
            if (folded(v.name) == f) return &v;
        return nullptr;
    }
    Key* child(const std::u16string& n) {
        auto it = children.find(folded(n));
        return it == children.end() ? nullptr : it->second.get();
    }
};

// Counts in steps of 100 nanoseconds: a clock reading of 1 s and 500 ns gives 10,000,005, to which
// the distance between the two epochs is added.
std::int64_t nowFiletime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + std::int64_t(kUnixEpochFileTime);
}

std::vector<std::u16string> splitPath(const char16_t* path) {
    std::vector<std::u16string> parts;
    if (!path) return parts;
    std::u16string cur;
    for (const char16_t* p = path; *p; ++p) {
        if (*p == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// A null name means the same as an empty one, which is how callers address a key's unnamed value.
std::u16string nameOf(const char16_t* n) { return n ? std::u16string(n) : std::u16string(); }

// ---- file format ---------------------------------------------------------
// magic (8 bytes), then for the store six root trees, for a save file one
// tree; a tree is: name (u32 unit count, units), last write (i64), value
// count (u32) and values (name, u32 type, u32 size, bytes), child count (u32)
// and children. All numbers little-endian. Ends with the 64-bit FNV-1a hash
// of everything before it.

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 1469598103934665603ULL;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

struct Writer {
    std::vector<std::uint8_t> out;
    template <class T>
    void little(T v) {
        // Shifting the bytes out, lowest first, makes the file the same whatever the byte order of
        // the machine: 0x1234 as a u32 becomes 34 12 00 00.
        for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    }
    void u32(std::uint32_t v) { little(v); }
    void u64(std::uint64_t v) { little(v); }
    void str(const std::u16string& s) {
        u32(std::uint32_t(s.size()));
        for (char16_t c : s) {
            out.push_back(std::uint8_t(c));
            out.push_back(std::uint8_t(c >> 8));
        }
    }
    // Writes a key and then, recursively, its children. The order of the fields must match
    // Reader::key() exactly, since the format has no tags by which a reader could find its place
    // again.
    void key(const Key& k) {
        str(k.name);
        u64(std::uint64_t(k.lastWrite));
        u32(std::uint32_t(k.values.size()));
        for (const auto& v : k.values) {
            str(v.name);
            u32(v.type);
            u32(std::uint32_t(v.data.size()));
            out.insert(out.end(), v.data.begin(), v.data.end());
        }
        // The child count comes before the children, so those left out must be discounted first.
        // Writing children.size() would make the reader look for keys that are not there.
        std::uint32_t kept = 0;
        for (const auto& c : k.children) kept += c.second->machineState ? 0 : 1;
        u32(kept);
        for (const auto& c : k.children)
            if (!c.second->machineState) key(*c.second);
    }
    // Must come last, as the hash covers what has been written up to this point, the magic
    // included.
    void seal() { u64(fnv1a(out.data(), out.size())); }
};

// Reads what Writer wrote. The first read past the end sets ok to false, and it stays so: later
// reads return zero or empty values without moving on. Callers can thus read several fields in a
// row and test ok once.
struct Reader {
    const std::uint8_t* p;
    std::size_t n, pos = 0;
    bool ok = true;
    bool need(std::size_t k) {
        // Comparing against n - pos instead of adding k to pos avoids overflow with a huge k; pos
        // does not pass n, because it moves on only after a successful check.
        if (!ok || n - pos < k) ok = false;
        return ok;
    }
    template <class T>
    T little() {
        if (!need(sizeof(T))) return 0;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= T(p[pos + i]) << (8 * i);
        pos += sizeof(T);
        return v;
    }
    std::uint32_t u32() { return little<std::uint32_t>(); }
    std::uint64_t u64() { return little<std::uint64_t>(); }
    std::u16string str() {
        std::uint32_t len = u32();
        // Checked before the string is allocated, so a damaged length cannot ask for gigabytes
        // that the file does not hold.
        if (!need(std::size_t(len) * 2)) return {};
        std::u16string s(len, u'\0');
        for (std::uint32_t i = 0; i < len; ++i) s[i] = char16_t(p[pos + 2 * i] | (p[pos + 2 * i + 1] << 8));
        pos += std::size_t(len) * 2;
        return s;
    }
    // Fills k from the current position and returns false on damage, in which case k may be partly
    // filled and must be thrown away. The root is at depth 0, so depth 512 is still read and 513
    // is refused.
    bool key(Key& k, int depth) {
        if (depth > kMaxDepth) return ok = false;
        k.name = str();
        k.lastWrite = std::int64_t(u64());
        std::uint32_t nv = u32();
        // Testing ok in the loop condition ends the loop at the first failed read; a damaged count
        // could otherwise keep it going for billions of rounds.
        for (std::uint32_t i = 0; ok && i < nv; ++i) {
            Value v;
            v.name = str();
            v.type = u32();
            std::uint32_t size = u32();
            if (!need(size)) break;
            v.data.assign(p + pos, p + pos + size);
            pos += size;
            k.values.push_back(std::move(v));
        }
        std::uint32_t nc = u32();
        for (std::uint32_t i = 0; ok && i < nc; ++i) {
            auto c = std::make_unique<Key>();
            if (!key(*c, depth + 1)) break;
            std::u16string f = folded(c->name);
            // An empty child name could not be reached by any path, since splitPath() drops empty
            // parts, and two names that fold alike could not both be in the map. Either is taken
            // as damage. The root's own name is not tested and may be empty.
            if (c->name.empty() || k.children.count(f)) return ok = false;
            k.children.emplace(std::move(f), std::move(c));
        }
        return ok;
    }
};

// Checks magic and hash; on success the reader is positioned after the magic
// and limited to the body.
bool openImage(const std::vector<std::uint8_t>& img, const char (&magic)[8], Reader& r) {
    // 16 bytes are the magic and the hash with nothing between them. Testing the size first also
    // keeps the subtraction below from wrapping.
    if (img.size() < 16 || std::memcmp(img.data(), magic, 8) != 0) return false;
    std::size_t body = img.size() - 8;
    // A second reader, placed at the last 8 bytes, fetches the stored hash.
    Reader tail{img.data(), img.size(), body};
    if (tail.u64() != fnv1a(img.data(), body)) return false;
    // The body ends before the hash, so a tree that claims too much runs out of data instead of
    // reading the hash as content. Callers compare pos with n afterwards to detect bytes left
    // over.
    r = Reader{img.data(), body, 8};
    return true;
}

bool readFile(int fd, std::vector<std::uint8_t>& out) {
    out.clear();
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        out.insert(out.end(), buf, buf + got);
    }
}

bool writeAll(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // write() may take less than it was given, so each round continues from the bytes already
        // done.
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(put);
    }
    return true;
}

// Creates each missing directory from the top down, open to the owner alone. For /a/b it makes /a
// at i = 2 and /a/b at i = 4, where i reaches the end of the string; the slash at i = 0 is
// skipped, as it would give an empty name.
bool makeDirs(const std::string& dir) {
    std::string cur;
    for (std::size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || (dir[i] == '/' && i > 0)) {
            cur = dir.substr(0, i);
            if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST is also reported when a plain file has the name, so the final path is tested for
    // being a directory.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// File and machine names: UTF-16 to UTF-8, surrogate pairs combined.
std::string narrow(const char16_t* s) { return utf8FromUtf16(s); }

// What an open key number stands for: an index into the roots and the names from there down, not a
// pointer. The key is looked up again at each use, so handles survive re-reads of the file and
// notice when another process has deleted the key. The default access serves the roots, which are
// used without being opened.
struct Handle {
    int root;
    std::vector<std::u16string> path;
    std::uint32_t access = kRegAllAccess;
};

// The processors' model names, one per online processor, in processor
// order, from the kernel's /proc/cpuinfo ("model name", or "cpu" where a
// machine names them so).
std::vector<std::string> processorModelNames() {
    std::vector<std::string> names;
    FILE* f = std::fopen("/proc/cpuinfo", "re");
    if (!f) return names;
    char line[512];
    // inProcessor tells whether a processor block has begun, and named whether that block has
    // given its name. The first matching field wins; later ones in the same block are passed over.
    bool inProcessor = false;
    bool named = false;
    while (std::fgets(line, sizeof line, f)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto colon = text.find(':');
        std::string field = text.substr(0, colon == std::string::npos ? text.size() : colon);
        while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
        std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (field == "processor") {
            // A block that ended without a name still gets an empty entry, so that positions in
            // the list stay in step with the processors. The last block has no successor to do
            // this, hence the same test after the loop.
            if (inProcessor && !named) names.emplace_back();
            inProcessor = true;
            named = false;
        } else if (inProcessor && !named && (field == "model name" || field == "cpu")) {
            names.push_back(value);
            named = true;
        }
    }
    if (inProcessor && !named) names.emplace_back();
    std::fclose(f);
    return names;
}

// Gives the bytes of a string value: UTF-16, low byte first, with a two-byte terminator. The text
// "A" becomes 41 00 00 00.
std::vector<std::uint8_t> utf16Value(const std::string& text) {
    std::u16string wide = utf16FromBytes(text);
    std::vector<std::uint8_t> data;
    for (char16_t c : wide) {
        data.push_back(std::uint8_t(c));
        data.push_back(std::uint8_t(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// HKEY_LOCAL_MACHINE "HARDWARE\DESCRIPTION\System\CentralProcessor\<n>"
// with "ProcessorNameString" (REG_SZ) for every online processor.
void addMachineState(Key& localMachine) {
    // Assigning through the map index replaces a child of the same name, so a HARDWARE key that
    // came from the file gives way to the one made here. The reference stays good after the move,
    // since the Key itself does not change its address.
    auto make = [](Key& parent, const char16_t* name) -> Key& {
        auto k = std::make_unique<Key>();
        k->name = name;
        k->lastWrite = nowFiletime();
        k->machineState = true;
        Key& ref = *k;
        parent.children[folded(name)] = std::move(k);
        return ref;
    };
    Key& hardware = make(localMachine, u"HARDWARE");
    Key& processors = make(make(make(hardware, u"DESCRIPTION"), u"System"), u"CentralProcessor");
    const std::vector<std::string> names = processorModelNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::u16string index = utf16FromBytes(std::to_string(i));
        Key& cpu = make(processors, index.c_str());
        cpu.values.push_back(Value{u"ProcessorNameString", 1, utf16Value(names[i])});
    }
}

// The identity of the store file as last read or written. A commit renames a new file into place,
// which normally changes the inode; size and time help where an inode number is used again. Two
// stamps of a missing file are equal, so an empty store is cached as well.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
};

// Holds the cached trees, the open handles and the lock file. Its methods do not take mu
// themselves: callers lock it first and keep it for as long as they use handles or keys. Tree
// access goes through run(), which calls prepare(), takes the file lock, calls refresh(), runs the
// operation and, after a change, calls commit().
class Store {
public:
    std::mutex mu;
    std::map<RegKey, Handle> handles;
    // Numbers go up by 4 and are not given back on close, so a closed handle is reported as
    // invalid instead of reaching a key opened later.
    RegKey nextHandle = 0x1000;
    void (*hook)(const char*) = nullptr;

    // Puts the store back to where prepare() chooses the directory and opens the lock file anew.
    // Open handles are kept: they are paths, and will be looked up in whichever store is opened
    // next.
    void reset() {
        if (lockFd >= 0) ::close(lockFd);
        lockFd = -1;
        dir.clear();
        valid = false;
    }

    // Runs f over the current tree with the file lock held. For a change, f
    // returns true when it modified the tree, and the tree is then committed.
    template <class F>
    std::int32_t run(bool change, F&& f) {
        std::int32_t rc = prepare();
        if (rc != kRegOk) return rc;
        // Readers can share the lock with one another, while a change waits until it is alone. The
        // lock must be held before refresh() looks at the file, or another process could replace
        // it between the check and the use.
        if (::flock(lockFd, change ? LOCK_EX : LOCK_SH) != 0) return kRegIoError;
        rc = refresh();
        if (rc == kRegOk) {
            bool modified = false;
            rc = f(modified);
            // A change that altered nothing, such as creating a key that already exists, leaves
            // the file alone. The result of f does not decide this, so f must set modified as soon
            // as it has touched the tree.
            if (change && modified) {
                std::int32_t crc = commit();
                if (crc != kRegOk) {
                    valid = false;  // memory no longer matches the file
                    rc = crc;
                }
            }
        }
        ::flock(lockFd, LOCK_UN);
        return rc;
    }

    Key* rootKey(int i) { return &roots[i]; }

    // A variable that is set but empty counts as not set. The order is the store's own variable,
    // then the user's state directory, then the home directory, with /tmp as the last resort.
    static std::string chooseDirectory() {
        if (const char* d = std::getenv("ZT_REGISTRY_DIR"); d && *d) return d;
        if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return std::string(x) + "/velarion/registry";
        const char* home = std::getenv("HOME");
        return std::string(home && *home ? home : "/tmp") + "/.local/state/velarion/registry";
    }

private:
    std::string dir;
    int lockFd = -1;
    pid_t lockPid = 0;
    bool valid = false;
    Stamp stamp;
    Key roots[kRootCount];

    // Cheap after the first call, as an open lock file ends it early. The directory is therefore
    // fixed until reset(), even if the environment changes. After a failure lockFd is still -1,
    // and the next operation tries again.
    std::int32_t prepare() {
        // A child of fork() shares the parent's open lock file description, and
        // flock() does not exclude holders of one description: open our own.
        if (lockFd >= 0 && lockPid != ::getpid()) reset();
        if (lockFd >= 0) return kRegOk;
        lockPid = ::getpid();
        dir = chooseDirectory();
        if (!makeDirs(dir)) return kRegIoError;
        lockFd = ::open((dir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0) return kRegIoError;
        valid = false;
        return kRegOk;
    }

    Stamp current() {
        Stamp s;
        struct stat st {};
        if (::stat((dir + "/" + kStoreFile).c_str(), &st) == 0) {
            s.exists = true;
            s.dev = st.st_dev;
            s.ino = st.st_ino;
            s.size = st.st_size;
            s.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        return s;
    }

    // Brings the trees up to date with the file. A missing file is no error: it gives empty roots,
    // to which the machine's own keys are added.
    std::int32_t refresh() {
        Stamp now = current();
        if (valid && now == stamp) return kRegOk;
        for (auto& r : roots) r = Key{};
        if (now.exists) {
            int fd = ::open((dir + "/" + kStoreFile).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return kRegIoError;
            std::vector<std::uint8_t> img;
            bool got = readFile(fd, img);
            ::close(fd);
            if (!got) return kRegIoError;
            Reader r{nullptr, 0};
            if (!openImage(img, kStoreMagic, r)) return kRegBadFile;
            for (auto& root : roots)
                if (!r.key(root, 0)) return kRegBadFile;
            // Bytes left over after the last root mean that the file is not what its layout says,
            // even though the hash agrees.
            if (r.pos != r.n) return kRegBadFile;
        }
        addMachineState(roots[kRegLocalMachine - kRegClassesRoot]);
        stamp = now;
        valid = true;
        return kRegOk;
    }

    // Writes the whole store anew to a side file and renames it over the old one, so a reader
    // finds either the old content or the new. The side file's fixed name relies on the exclusive
    // lock, which keeps two writers from using it at once.
    std::int32_t commit() {
        Writer w;
        w.out.assign(kStoreMagic, kStoreMagic + 8);
        for (const auto& r : roots) w.key(r);
        w.seal();
        std::string side = dir + "/" + kSideFile;
        int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return kRegIoError;
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // store's name on an incomplete file.
        bool ok = writeAll(fd, w.out) && ::fsync(fd) == 0;
        // The close comes first in the expression so that it also happens after a failed write;
        // its own error counts as a failed commit too.
        ok = (::close(fd) == 0) && ok;
        if (!ok) {
            ::unlink(side.c_str());
            return kRegIoError;
        }
        // At this point the new content is on disk but the store still has the old. The hook runs
        // with the mutex and the file lock held, so calling a registry function from it would
        // deadlock.
        if (hook) hook("side-file-written");
        if (::rename(side.c_str(), (dir + "/" + kStoreFile).c_str()) != 0) {
            ::unlink(side.c_str());
            return kRegIoError;
        }
        // Make the rename itself durable.
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        // Taken while the lock is still held, so that the store's own commit is not mistaken for a
        // foreign change and read back at the next operation.
        stamp = current();
        return kRegOk;
    }
};

Store& store() {
    static Store s;
    return s;
}

// The range test, and the subtraction that turns a root into an index, need the root constants to
// be consecutive and in the order of the trees in the file.
bool isRoot(RegKey k) { return k >= kRegClassesRoot && k <= kRegCurrentConfig; }

// Finds the handle's key, and checks that the handle carries the rights
// asked for. The caller holds the store mutex and file lock.
std::int32_t resolve(Store& s, RegKey key, Key** out, Handle* where = nullptr, std::uint32_t rights = 0) {
    Handle h;
    if (isRoot(key)) {
        h.root = int(key - kRegClassesRoot);
    } else {
        auto it = s.handles.find(key);
        if (it == s.handles.end()) return kRegInvalidHandle;
        h = it->second;
    }
    // Every right asked for must be present: a handle with one of two requested rights is refused.
    if ((h.access & rights) != rights) return kRegAccessDenied;
    Key* k = s.rootKey(h.root);
    for (const auto& part : h.path) {
        // A missing part means that the key was there when the handle was made and has gone since.
        // If a key is created again under the same path, the old handle reaches the new one.
        k = k->child(part);
        if (!k) return kRegKeyDeleted;
    }
    // Keys made from the machine's state refuse changes whatever rights the handle has. Reading
    // passes, because it asks for neither of these rights.
    if (k->machineState && (rights & (kRegSetValue | kRegCreateSubKey))) return kRegAccessDenied;
    *out = k;
    if (where) *where = h;
    return kRegOk;
}

RegKey newHandle(Store& s, Handle h) {
    RegKey id = s.nextHandle;
    s.nextHandle += 4;
    s.handles.emplace(id, std::move(h));
    return id;
}

bool validName(const std::u16string& n) { return !n.empty() && n.size() <= kRegMaxKeyName; }

// Walks the path from an open key or root and makes a handle for where it ends. With create set,
// missing keys are made on the way; without it, the first missing one ends the walk with
// kRegFileNotFound.
std::int32_t openOrCreate(RegKey root, const char16_t* path, RegKey* out, bool* created, bool create,
                          std::uint32_t access) {
    if (!out) return kRegInvalidParameter;
    *out = 0;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    std::vector<std::u16string> parts = splitPath(path);
    // The length limit holds for each part by itself, not for the path as a whole.
    for (const auto& p : parts)
        if (!validName(p)) return kRegInvalidParameter;
    return s.run(create, [&](bool& modified) -> std::int32_t {
        Key* k = nullptr;
        Handle h;
        // No rights are asked for here, as it is not yet known whether anything must be made. That
        // lets a create call on an existing path succeed through a handle that may only read.
        std::int32_t rc = resolve(s, root, &k, &h);
        if (rc != kRegOk) return rc;
        bool made = false;
        // Creation is judged by the rights of the handle passed in, while the new handle carries
        // those the caller asks for.
        std::uint32_t rootAccess = h.access;
        h.access = access;
        for (const auto& p : parts) {
            Key* c = k->child(p);
            if (!c) {
                if (!create) return kRegFileNotFound;
                if (k->machineState) return kRegAccessDenied;
                // The answer is the same for each part of the path, so a refusal comes before the
                // first key is made and leaves no half-built path behind.
                if (!(rootAccess & kRegCreateSubKey)) return kRegAccessDenied;
                auto nk = std::make_unique<Key>();
                nk->name = p;
                nk->lastWrite = nowFiletime();
                c = nk.get();
                k->children.emplace(folded(p), std::move(nk));
                k->lastWrite = nowFiletime();
                made = modified = true;
            } else {
                made = false;
            }
            // Takes the stored spelling, not the caller's; lookups fold both, so either would find
            // the key.
            h.path.push_back(c->name);
            k = c;
        }
        // Reports on the last part alone. For A\B this is true if B was made, whether or not A
        // existed, and false for an empty path.
        if (created) *created = made;
        *out = newHandle(s, std::move(h));
        return kRegOk;
    });
}

}  // namespace

std::int32_t reg_open_key(RegKey root, const char16_t* path, RegKey* out, std::uint32_t access) {
    return openOrCreate(root, path, out, nullptr, false, access);
}

std::int32_t reg_create_key(RegKey root, const char16_t* path, RegKey* out, bool* created, std::uint32_t access) {
    return openOrCreate(root, path, out, created, true, access);
}

// Closing a root succeeds and does nothing, since roots have no entry in the table.
std::int32_t reg_close_key(RegKey key) {
    if (isRoot(key)) return kRegOk;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.handles.erase(key) ? kRegOk : kRegInvalidHandle;
}

// The copy gets the same path and rights but a number of its own, so each must be closed
// separately. The tree is not consulted: a handle to a deleted key can be copied, and the copy
// fails at its first use.
std::int32_t reg_duplicate_key(RegKey key, RegKey* out) {
    if (!out) return kRegInvalidParameter;
    *out = 0;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    Handle h;
    if (isRoot(key)) {
        h.root = int(key - kRegClassesRoot);
    } else {
        auto it = s.handles.find(key);
        if (it == s.handles.end()) return kRegInvalidHandle;
        h = it->second;
    }
    *out = newHandle(s, std::move(h));
    return kRegOk;
}

// Accepts names of this machine and then hands out an ordinary handle to the root. Other names
// give kRegBadNetPath, as no remote access takes place.
std::int32_t reg_connect(const char16_t* machine, RegKey root, RegKey* out) {
    if (!out) return kRegInvalidParameter;
    *out = 0;
    if (!isRoot(root)) return kRegInvalidHandle;
    std::string m = narrow(machine);
    while (!m.empty() && m[0] == '\\') m.erase(0, 1);
    // The array starts zeroed and one byte is held back, so the name is terminated even if
    // gethostname() cuts it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    bool local = m.empty() || zt_platform::equalsNoCase(m, "localhost") || m == "127.0.0.1" || m == "." ||
                 zt_platform::equalsNoCase(m, host);
    if (!local) return kRegBadNetPath;
    return reg_duplicate_key(root, out);
}

std::int32_t reg_query_info(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(false, [&](bool&) -> std::int32_t {
        Key* k = nullptr;
        std::int32_t rc = resolve(s, key, &k);
        if (rc != kRegOk) return rc;
        if (subKeys) *subKeys = std::uint32_t(k->children.size());
        if (values) *values = std::uint32_t(k->values.size());
        return kRegOk;
    });
}

namespace {
// On entry units is the room in the buffer with the terminator, on success the length without it.
// "Run" needs room for 4 and gives back 3. When the room is too small, neither the buffer nor
// units is changed.
std::int32_t copyName(const std::u16string& n, char16_t* name, std::uint32_t* units) {
    if (!name || !units) return kRegInvalidParameter;
    if (n.size() + 1 > *units) return kRegMoreData;
    std::memcpy(name, n.data(), n.size() * sizeof(char16_t));
    name[n.size()] = 0;
    *units = std::uint32_t(n.size());
    return kRegOk;
}
}  // namespace

// Children come in the order of their folded names, not of their creation. An index holds good
// only while the set of children stays the same: after a deletion, the later ones move down by
// one.
std::int32_t reg_enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* nameUnits,
                          std::int64_t* lastWrite) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(false, [&](bool&) -> std::int32_t {
        Key* k = nullptr;
        std::int32_t rc = resolve(s, key, &k);
        if (rc != kRegOk) return rc;
        if (index >= k->children.size()) return kRegNoMoreItems;
        auto it = k->children.begin();
        std::advance(it, index);
        rc = copyName(it->second->name, name, nameUnits);
        if (rc == kRegOk && lastWrite) *lastWrite = it->second->lastWrite;
        return rc;
    });
}

// Values come in the order in which they were first set. Passing null for data asks for the size
// alone.
std::int32_t reg_enum_value(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* nameUnits,
                            std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(false, [&](bool&) -> std::int32_t {
        Key* k = nullptr;
        std::int32_t rc = resolve(s, key, &k);
        if (rc != kRegOk) return rc;
        if (index >= k->values.size()) return kRegNoMoreItems;
        const Value& v = k->values[index];
        // The name is copied before the data is looked at. If the data then does not fit,
        // nameUnits already holds the name's length, so the caller must set it to the buffer's
        // room again before retrying; left as it is, it is one unit short.
        rc = copyName(v.name, name, nameUnits);
        if (rc != kRegOk) return rc;
        if (type) *type = v.type;
        if (data) {
            if (!size) return kRegInvalidParameter;
            if (*size < v.data.size()) {
                *size = std::uint32_t(v.data.size());
                return kRegMoreData;
            }
            if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
        }
        if (size) *size = std::uint32_t(v.data.size());
        return kRegOk;
    });
}

// To learn the size first, pass null for data: size is then filled in and the call succeeds. With
// a buffer that is too small the call returns kRegMoreData, leaves the buffer alone and puts the
// needed size in size.
std::int32_t reg_query_value(RegKey key, const char16_t* name, std::uint32_t* type, std::uint8_t* data,
                             std::uint32_t* size) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(false, [&](bool&) -> std::int32_t {
        Key* k = nullptr;
        std::int32_t rc = resolve(s, key, &k);
        if (rc != kRegOk) return rc;
        const Value* v = k->findValue(nameOf(name));
        if (!v) return kRegFileNotFound;
        if (type) *type = v->type;
        if (data) {
            if (!size) return kRegInvalidParameter;
            if (*size < v->data.size()) {
                *size = std::uint32_t(v->data.size());
                return kRegMoreData;
            }
            if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
        }
        if (size) *size = std::uint32_t(v->data.size());
        return kRegOk;
    });
}

std::int32_t reg_set_value(RegKey key, const char16_t* name, std::uint32_t type, const std::uint8_t* data,
                           std::uint32_t size) {
    // Null data is accepted with a size of 0 and stores an empty value.
    if (size && !data) return kRegInvalidParameter;
    std::u16string n = nameOf(name);
    if (n.size() > kRegMaxValueName) return kRegInvalidParameter;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(true, [&](bool& modified) -> std::int32_t {
        Key* k = nullptr;
        std::int32_t rc = resolve(s, key, &k, nullptr, kRegSetValue);
        if (rc != kRegOk) return rc;
        Value* v = k->findValue(n);
        if (!v) {
            k->values.push_back(Value{n, 0, {}});
            // Taken after the push, since growing the vector may move the values. A value that
            // already exists keeps its position and spelling; its type and data are replaced.
            v = &k->values.back();
        }
        v->type = type;
        v->data.assign(data, data + size);
        k->lastWrite = nowFiletime();
        modified = true;
        return kRegOk;
    });
}

std::int32_t reg_delete_value(RegKey key, const char16_t* name) {
    std::u16string f = folded(nameOf(name));
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(true, [&](bool& modified) -> std::int32_t {
        Key* k = nullptr;
        std::int32_t rc = resolve(s, key, &k, nullptr, kRegSetValue);
        if (rc != kRegOk) return rc;
        for (auto it = k->values.begin(); it != k->values.end(); ++it) {
            if (folded(it->name) == f) {
                k->values.erase(it);
                k->lastWrite = nowFiletime();
                modified = true;
                // Returns at once because the erase has made the iterator invalid.
                return kRegOk;
            }
        }
        return kRegFileNotFound;
    });
}

// Removes one key without children, named by a path below the open key; its values go with it. For
// A\B\C the loop walks to B, and C is then looked up there.
std::int32_t reg_delete_key(RegKey key, const char16_t* subKey) {
    std::vector<std::u16string> parts = splitPath(subKey);
    if (parts.empty()) return kRegInvalidParameter;  // a key never deletes itself
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(true, [&](bool& modified) -> std::int32_t {
        Key* parent = nullptr;
        std::int32_t rc = resolve(s, key, &parent);
        if (rc != kRegOk) return rc;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            parent = parent->child(parts[i]);
            if (!parent) return kRegFileNotFound;
        }
        Key* victim = parent->child(parts.back());
        if (!victim) return kRegFileNotFound;
        if (victim->machineState) return kRegAccessDenied;
        // There is no recursive deletion: callers must remove the sub-keys first, from the bottom
        // up.
        if (!victim->children.empty()) return kRegAccessDenied;
        parent->children.erase(folded(parts.back()));
        parent->lastWrite = nowFiletime();
        modified = true;
        return kRegOk;
    });
}

// Each change is already on disk when its call returns, so there is nothing left to write. What
// remains is to check that the handle is good and its key still exists.
std::int32_t reg_flush_key(RegKey key) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(false, [&](bool&) -> std::int32_t {
        Key* k = nullptr;
        return resolve(s, key, &k);
    });
}

std::int32_t reg_save_key(RegKey key, const char16_t* file) {
    std::string path = narrow(file);
    if (path.empty()) return kRegInvalidParameter;
    // The tree is turned into bytes while the locks are held, and the file is written after they
    // are released. A slow target thus does not hold up other users of the registry.
    Writer w;
    Store& s = store();
    {
        std::lock_guard<std::mutex> g(s.mu);
        std::int32_t rc = s.run(false, [&](bool&) -> std::int32_t {
            Key* k = nullptr;
            std::int32_t r = resolve(s, key, &k);
            if (r != kRegOk) return r;
            w.out.assign(kSaveMagic, kSaveMagic + 8);
            w.key(*k);
            w.seal();
            return kRegOk;
        });
        if (rc != kRegOk) return rc;
    }
    // Written beside the target and linked into place, so the target appears
    // complete or not at all, and an existing file is never overwritten.
    std::string side = path + ".part" + std::to_string(::getpid());
    int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ENOENT here means that the directory of the target is missing, since the file itself would
    // be created.
    if (fd < 0) return errno == ENOENT ? kRegFileNotFound : kRegIoError;
    bool ok = writeAll(fd, w.out) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    std::int32_t rc = kRegOk;
    if (!ok)
        rc = kRegIoError;
    else if (::link(side.c_str(), path.c_str()) != 0)
        rc = errno == EEXIST ? kRegAlreadyExists : kRegIoError;
    ::unlink(side.c_str());
    return rc;
}

// Replaces the content of an open key with a file made by reg_save_key(). The flags are ignored.
std::int32_t reg_restore_key(RegKey key, const char16_t* file, std::uint32_t /*flags*/) {
    std::string path = narrow(file);
    if (path.empty()) return kRegInvalidParameter;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kRegFileNotFound : kRegIoError;
    std::vector<std::uint8_t> img;
    bool got = readFile(fd, img);
    ::close(fd);
    if (!got) return kRegIoError;
    Reader r{nullptr, 0};
    Key loaded;
    // The file is read and checked in full before the store is locked, so a damaged one leaves the
    // registry untouched. A store file is refused too, as its magic differs.
    if (!openImage(img, kSaveMagic, r) || !r.key(loaded, 0) || r.pos != r.n) return kRegBadFile;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.run(true, [&](bool& modified) -> std::int32_t {
        Key* k = nullptr;
        std::int32_t rc = resolve(s, key, &k, nullptr, kRegSetValue);
        if (rc != kRegOk) return rc;
        // The key keeps its own name; its values and sub-keys become the file's.
        k->values = std::move(loaded.values);
        k->children = std::move(loaded.children);
        // The restored key gets the present time, while the sub-keys below it keep the times
        // recorded in the file.
        k->lastWrite = nowFiletime();
        modified = true;
        return kRegOk;
    });
}

// Works out the directory from the environment as it is now. This can differ from the one in use,
// which stays as chosen until the store is reset.
std::string reg_store_directory() { return Store::chooseDirectory(); }

void reg_store_reset() {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    s.reset();
}

// The hook stays set until it is replaced, also across reg_store_reset(); null turns it off.
void reg_store_set_commit_hook(void (*hook)(const char* stage)) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.mu);
    s.hook = hook;
}

}  // namespace zt_platform
