// Files and directories over POSIX: opens with share modes, reading and
// writing, locks, copying, moving, deleting, folders and find searches.
#include "platform/win_files.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/case_blind.h"
#include "platform/files_internal.h"
#include "platform/utf16.h"
#include "platform/win_error.h"
#include "platform/win_ntdll.h"
#include "platform/win_time.h"

namespace {

using namespace pf;

// ---------------------------------------------------------------- texts

std::string toUtf8(const WCHAR* w) { return zt_platform::utf8FromUtf16(w); }

// Returns FALSE so that callers can end with it in one statement. The errno is taken by value, so
// it has to be read before another system call can overwrite it.
BOOL failErrno(int err) {
    SetLastError(fileError(err));
    return FALSE;
}

// 100-ns units since 1601 of a POSIX time.
FILETIME toFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
    // The epoch shift is added while the value is still signed, so times before 1970 work too:
    // second -1 becomes kUnixEpochSeconds - 1. Nanoseconds are cut down to whole 100-ns units, so
    // 1550 ns adds 15.
    const std::uint64_t v = static_cast<std::uint64_t>(seconds + kUnixEpochSeconds) * 10000000ULL +
                            static_cast<std::uint64_t>(nanoseconds / 100);
    // The first cast keeps the low 32 bits and the shift brings down the high ones; together they
    // carry the full 64-bit count.
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// One reading of a file's state, filled by factsOf. The pair dev and ino identifies the file
// itself whatever path led to it, and is the key under which the share table keeps its opens.
struct FileFacts {
    DWORD attributes;
    FILETIME created, accessed, written;
    std::uint64_t size;
    std::uint64_t dev, ino, links;
};

// statx gives the birth time where the filesystem keeps one.
bool factsOf(int dirfd, const char* path, int flags, FileFacts& f) {
    struct statx sx;
    // On failure errno is left as statx set it, and several callers turn it into their error code.
    // The path is resolved against dirfd, or with AT_EMPTY_PATH and an empty path the descriptor
    // itself is asked.
    if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    const bool dir = S_ISDIR(sx.stx_mode);
    f.attributes = dir ? FILE_ATTRIBUTE_DIRECTORY : 0;
    // Reached for a link only when the caller passed AT_SYMLINK_NOFOLLOW; otherwise statx
    // describes the link's target.
    if (S_ISLNK(sx.stx_mode)) f.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    // Read-only means that nobody has write permission: mode 0444 sets the attribute, 0644 and
    // 0464 do not. It says nothing about whether this process may write.
    if (!(sx.stx_mode & 0222)) f.attributes |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL stands alone by definition, so it is set when no other attribute was
    // found.
    if (f.attributes == 0) f.attributes = FILE_ATTRIBUTE_NORMAL;
    f.written = toFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    f.accessed = toFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    // The mask tells whether the filesystem delivered a birth time. Without one the last write
    // time stands in, so the field is never left unset.
    f.created = (sx.stx_mask & STATX_BTIME) ? toFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : f.written;
    f.size = dir ? 0 : sx.stx_size;
    // The major number goes into the high half and the minor into the low one, so 8:1 becomes
    // 0x800000001. Lookups in the share table depend on all callers building the key this way.
    f.dev = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    f.ino = sx.stx_ino;
    f.links = sx.stx_nlink;
    return true;
}

// The result of a search, collected in full by FindFirstFileW. Changes in the folder afterwards do
// not show; next is the index of the entry that FindNextFileW hands out.
struct FindSearch : FileObject {
    std::vector<WIN32_FIND_DATAW> entries;
    std::size_t next = 0;
};

// Whether an open with this access and sharing may join the opens of key.
bool shareAllows(const std::vector<ShareRecord>& opens, DWORD access, DWORD share) {
    // Sharing is tested in both directions: what the new open wants against what the earlier ones
    // share, then what they hold against what the new one shares. With a reader that shares
    // reading alone, a new open for writing is refused at the second test. An open with neither
    // generic right still has its share mode checked against the earlier opens.
    const bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
    for (const ShareRecord& o : opens) {
        if (r && !(o.share & FILE_SHARE_READ)) return false;
        if (w && !(o.share & FILE_SHARE_WRITE)) return false;
        if ((o.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
        if ((o.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
    }
    return true;
}

// Whether the named file may be deleted or renamed now (no open of it
// withholds delete sharing).
bool deleteAllowed(const std::string& path) {
    FileFacts f;
    // A name that cannot be examined counts as deletable, so that the caller's own unlink or
    // rename reports the real error. A link is looked up as itself, because deleting or renaming
    // acts on the link and not on its target.
    if (!factsOf(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, f)) return true;
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    // The lookup goes by device and inode, so an open made through another hard link to the same
    // file counts as well.
    auto it = t.shares.find({f.dev, f.ino});
    if (it == t.shares.end()) return true;
    for (const ShareRecord& o : it->second)
        if (!(o.share & FILE_SHARE_DELETE)) return false;
    return true;
}

std::string sysPath(const WCHAR* path) { return ToSystemPath(path); }

// Flushes the folder that holds the path, because fsync of a file does not by itself secure its
// directory entry. The folder of "a/b" is "a", of "/b" it is "/", and of a bare "b" it is ".".
bool syncDirectoryOf(const std::string& path) {
    std::string dir = path;
    const auto slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies from one descriptor to another to the end; false with errno set.
bool copyData(int in, int out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        // A write may take less than it was given, so the rest is offered again from where it
        // stopped: of 65536 bytes with 40000 taken, the next round writes 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t m = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (m < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += m;
        }
    }
}

// Copy of a regular file; fails with EEXIST when failIfExists and the
// target exists. The target is never followed when it is a link.
bool copyFile(const std::string& from, const std::string& to, bool failIfExists, bool sync) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(in);
        errno = e;
        return false;
    }
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    // O_EXCL makes the test for an existing target and its creation one step, so a file that
    // appears in between is not overwritten.
    if (failIfExists) flags |= O_EXCL;
    // A new target gets the source's permission bits, reduced by the process's umask; an existing
    // one keeps its own.
    const int out = ::open(to.c_str(), flags, st.st_mode & 07777);
    if (out < 0) {
        // close may change errno, so the reason for the failed open is kept across it.
        const int e = errno;
        ::close(in);
        errno = e;
        return false;
    }
    bool ok = copyData(in, out) && (!sync || ::fsync(out) == 0);
    const int e = errno;
    ::close(in);
    if (::close(out) != 0 && ok) ok = false;
    errno = ok ? 0 : e;
    return ok;
}

bool lowerEqual(char a, char b) { return zt_platform::asciiLower(a) == zt_platform::asciiLower(b); }

// Matches the rest of the pattern against the rest of the name, ignoring ASCII case. A star is
// resolved by trying the remaining pattern at successive positions: for "a*c" and "abc" it tries
// "c" against "bc", fails, then against "c" and succeeds. Several stars nest these attempts, so
// the time can grow steeply with their number.
bool matchFrom(const char* p, const char* n) {
    for (;;) {
        if (*p == '\0') return *n == '\0';
        if (*p == '*') {
            while (*p == '*') ++p;
            // A pattern that ends in a star accepts whatever is left, an empty rest included. Past
            // this point the pattern needs at least one more character, which is why the loop
            // below need not try the end of the name.
            if (*p == '\0') return true;
            for (; *n; ++n)
                if (matchFrom(p, n)) return true;
            return false;
        }
        // Tested before the '?' case, so that '?' needs a character and does not match the end of
        // the name.
        if (*n == '\0') return false;
        if (*p != '?' && !lowerEqual(*p, *n)) return false;
        ++p;
        ++n;
    }
}

void fillFind(WIN32_FIND_DATAW& d, const std::string& name, const FileFacts& f) {
    std::memset(&d, 0, sizeof d);
    d.dwFileAttributes = f.attributes;
    d.ftCreationTime = f.created;
    d.ftLastAccessTime = f.accessed;
    d.ftLastWriteTime = f.written;
    d.nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(f.size);
    const std::u16string w = zt_platform::utf16FromBytes(name);
    // A longer name is cut so that the last unit of cFileName keeps the zero written by memset,
    // which is what terminates the text.
    const std::size_t n = std::min<std::size_t>(w.size(), MAX_PATH - 1);
    std::copy(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n), d.cFileName);
}

}  // namespace

// Ends an open in a fixed order: its share record goes first, under the table lock, then the name
// is deleted if asked for, then the descriptors are closed. The inner block gives the lock back
// before the file system calls, so slow storage does not hold up other opens.
pf::OpenFile::~OpenFile() {
    {
        std::lock_guard<std::mutex> g(tables().lock);
        auto it = tables().shares.find(key);
        if (it != tables().shares.end()) {
            auto& v = it->second;
            // The owner pointer picks out this open's record alone; other opens of the same file
            // keep theirs. If the record was never entered, nothing matches and nothing is
            // removed.
            v.erase(std::remove_if(v.begin(), v.end(), [this](const ShareRecord& r) { return r.owner == this; }),
                    v.end());
            if (v.empty()) tables().shares.erase(it);
        }
    }
    // Removes the path as it was given at the open. On POSIX the name disappears at once, while
    // the data lives on until the last descriptor of the file is closed.
    if (deleteOnClose) ::unlink(path.c_str());
    // The listing works on its own duplicate of the descriptor, which closedir closes, so fd still
    // has to be closed separately.
    if (listing) ::closedir(listing);
    if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------- exported

using namespace pf;

// Replacing after the conversion is sound because no byte of a multi-byte UTF-8 sequence equals a
// backslash. "logs\old\a.txt" becomes "logs/old/a.txt"; nothing else in the text is changed.
std::string ToSystemPath(const WCHAR* path) {
    std::string s = toUtf8(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool MatchFileNamePattern(const char* pattern, const char* name) {
    // By Windows convention this pattern means every name, also one without a dot such as
    // "README", which the plain matcher would reject. Patterns such as "*.txt" get no such
    // exception.
    if (std::strcmp(pattern, "*.*") == 0) return true;
    return matchFrom(pattern, name);
}

namespace pf {

// A test of the value alone: it must lie in this facility's range and be a multiple of four. It
// does not show that the handle is still open; that takes a lookup in the table.
bool isFileHandle(HANDLE handle) {
    const auto v = reinterpret_cast<std::uintptr_t>(handle);
    return v >= kHandleBase && v < kHandleEnd && v % 4 == 0;
}

BOOL closeFileHandle(HANDLE handle) {
    std::shared_ptr<FileObject> released;  // destroyed after the table lock is given back
    {
        Tables& t = tables();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.handles.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.handles.end()) return fail(ERROR_INVALID_HANDLE);
        // The object is moved out rather than destroyed in the erase, because the destructor of
        // OpenFile takes this same non-recursive mutex and would deadlock under it.
        released = std::move(it->second);
        t.handles.erase(it);
    }
    return TRUE;
}

}  // namespace pf

HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD share, void*, DWORD creation, DWORD flags, HANDLE) {
    const std::string p = sysPath(path);
    if (p.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int oflags = O_CLOEXEC;
    // A folder is opened when the access is exactly FILE_LIST_DIRECTORY and backup semantics are
    // asked for. With other combinations an existing folder is refused further down with
    // ERROR_ACCESS_DENIED.
    const bool directory = (flags & FILE_FLAG_BACKUP_SEMANTICS) && access == FILE_LIST_DIRECTORY;
    if (directory) {
        oflags |= O_RDONLY | O_DIRECTORY;
    } else {
        const bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
        // Without either generic right the file is opened for reading, since POSIX needs some
        // access mode; the access value as requested is what goes into the share record.
        oflags |= (r && w) ? O_RDWR : (w ? O_WRONLY : O_RDONLY);
        switch (creation) {
            case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
            case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
            case OPEN_EXISTING: break;
            case OPEN_ALWAYS: oflags |= O_CREAT; break;
            case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
            default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
        }
        // With O_DSYNC a write returns after its data has reached the storage, so no separate
        // flush is needed for the data.
        if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    }

    // Check the sharing before anything changes on the disk: an open that is
    // refused must not truncate the file.
    FileFacts before;
    // Links are followed here because the open follows them too; the key then belongs to the file
    // that will really be opened.
    const bool existed = factsOf(AT_FDCWD, p.c_str(), 0, before);
    if (existed && !directory) {
        if (before.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        Tables& t = tables();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.shares.find({before.dev, before.ino});
        if (it != t.shares.end() && !shareAllows(it->second, access, share)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }

    int fd = -1;
    if (flags & FILE_FLAG_NO_BUFFERING) {
        // Direct I/O generally demands aligned buffers, offsets and lengths.
        // GetFileDirectIoAlignment tells a caller which alignment to use for the handle.
        fd = ::open(p.c_str(), oflags | O_DIRECT, 0666);
        // Filesystems without direct I/O (tmpfs) refuse the flag: use the
        // cache there rather than fail.
        if (fd < 0 && errno == EINVAL) fd = ::open(p.c_str(), oflags, 0666);
    } else {
        fd = ::open(p.c_str(), oflags, 0666);
    }
    if (fd < 0) {
        const int e = errno;
        // A missing folder is reported as a missing path, while a missing file keeps the code that
        // fileError gives it.
        SetLastError(directory && e == ENOENT ? ERROR_PATH_NOT_FOUND : fileError(e));
        return INVALID_HANDLE_VALUE;
    }
    if (!directory && (flags & FILE_FLAG_SEQUENTIAL_SCAN)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    file->path = p;
    file->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    file->access = directory ? 0 : access;
    // A folder is recorded with no access and full sharing, so its handle never stands in the way
    // of another open or of a delete.
    file->share = directory ? (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) : share;
    FileFacts now;
    // The key is taken from the descriptor and not from the path, so it also fits a file that was
    // just created, and it stays right if the name is moved meanwhile.
    if (factsOf(fd, "", AT_EMPTY_PATH, now)) {
        file->key = {now.dev, now.ino};
        Tables& t = tables();
        std::lock_guard<std::mutex> g(t.lock);
        t.shares[file->key].push_back({file.get(), file->access, file->share});
    }
    // These two modes succeed whether or not the file was there, so the last error tells the
    // caller which it was. The other modes do not set it here, since their success already answers
    // the question.
    if (creation == OPEN_ALWAYS || creation == CREATE_ALWAYS) SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
    return addHandle(std::move(file));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* done, void*) {
    if (done) *done = 0;
    auto f = lookupFile<OpenFile>(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    for (;;) {
        // One successful read per call, which may deliver less than asked, for instance from a
        // pipe. At the end of the file it delivers 0 bytes and the call still succeeds, so callers
        // recognise the end by a zero count.
        const ssize_t n = ::read(f->fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failErrno(errno);
        if (done) *done = static_cast<DWORD>(n);
        return TRUE;
    }
}

namespace {

// Keeps SIGPIPE of a write into a pipe whose reader has gone from reaching
// the process (whose default would end it): the signal is blocked in this
// thread during the write and a SIGPIPE the write raised is taken back, so
// the write fails with EPIPE alone.
class PipeSignalGuard {
public:
    explicit PipeSignalGuard(bool active) : m_active(active) {
        if (!m_active) return;
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
        // Asked after blocking, so that a SIGPIPE already pending from elsewhere is noticed. It
        // must not be swallowed later, as it was not caused by this write.
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalGuard() {
        if (!m_active) return;
        // Standard signals do not queue: if one was pending before, the new one merged with it and
        // is left in place. Otherwise the one raised by the write is removed.
        if (m_raised && !m_wasPending) {
            // A zero timeout makes sigtimedwait collect what is pending and return at once instead
            // of waiting.
            const timespec now{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        // The mask comes back last. Restored any earlier, it would let the pending SIGPIPE be
        // delivered, and its default action ends the process.
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void raised() { m_raised = true; }

private:
    bool m_active;
    bool m_wasPending = false;
    bool m_raised = false;
    sigset_t m_pipe{};
    sigset_t m_old{};
};

}  // namespace

BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* done, void*) {
    if (done) *done = 0;
    auto f = lookupFile<OpenFile>(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    // Lives until the function returns, so it covers all writes of the loop. For anything but a
    // pipe it does nothing.
    PipeSignalGuard guard(f->pipe);
    const char* p = static_cast<const char*>(buffer);
    DWORD total = 0;
    // Unlike ReadFile, this goes on until everything is written or an error occurs. If 4096 of
    // 10000 bytes are taken and the next write fails, the call fails with *done at 4096. A size of
    // 0 succeeds without any write.
    while (total < size) {
        const ssize_t n = ::write(f->fd, p + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            if (err == EPIPE) guard.raised();
            if (done) *done = total;
            return failErrno(err);
        }
        if (n == 0) {  // the system took nothing and reported no error: the device is full
            if (done) *done = total;
            return fail(ERROR_DISK_FULL);
        }
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
    auto f = lookupFile<OpenFile>(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    // Any method other than FILE_CURRENT and FILE_END counts from the beginning of the file.
    const int whence = method == FILE_CURRENT ? SEEK_CUR : (method == FILE_END ? SEEK_END : SEEK_SET);
    // The position may lie beyond the end; the file itself grows only when something is written
    // there or SetEndOfFile is called.
    const off_t r = ::lseek(f->fd, static_cast<off_t>(distance.QuadPart), whence);
    if (r < 0) return failErrno(errno == EINVAL ? EINVAL : errno);
    if (newPosition) newPosition->QuadPart = r;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method) {
    LARGE_INTEGER d, n;
    // With a high part, the low part is taken as unsigned so that its top bit does not spill into
    // the upper half: high 1 and low 0x80000000 give 0x180000000. Without one, the low part is a
    // signed distance of its own, so -10 moves back by ten.
    d.QuadPart = distanceHigh ? ((static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distanceLow))
                              : static_cast<LONGLONG>(distanceLow);
    if (!SetFilePointerEx(file, d, &n, method)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = n.u.HighPart;
    // INVALID_SET_FILE_POINTER can also be the low half of a valid position, such as 0xFFFFFFFF.
    // Clearing the last error lets the caller tell that from a failure.
    SetLastError(ERROR_SUCCESS);
    return n.u.LowPart;
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = lookupFile<OpenFile>(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    // The file ends at the current position afterwards. If that lies beyond the old end, the gap
    // reads as zeros.
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return failErrno(errno);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = lookupFile<OpenFile>(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    if (::fsync(f->fd) != 0) return failErrno(errno);
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    auto f = lookupFile<OpenFile>(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    FileFacts facts;
    // The descriptor is asked instead of the stored path, so the answer stays right after the file
    // was renamed or unlinked.
    if (!factsOf(f->fd, "", AT_EMPTY_PATH, facts)) return failErrno(errno);
    if (info) {
        info->dwFileAttributes = facts.attributes;
        info->ftCreationTime = facts.created;
        info->ftLastAccessTime = facts.accessed;
        info->ftLastWriteTime = facts.written;
        info->dwVolumeSerialNumber = static_cast<DWORD>(facts.dev);
        info->nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
        info->nFileSizeLow = static_cast<DWORD>(facts.size);
        info->nNumberOfLinks = static_cast<DWORD>(facts.links);
        info->nFileIndexHigh = static_cast<DWORD>(facts.ino >> 32);
        info->nFileIndexLow = static_cast<DWORD>(facts.ino);
    }
    return TRUE;
}

DWORD GetFileDirectIoAlignment(HANDLE file) {
    auto f = lookupFile<OpenFile>(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    constexpr DWORD kUnknown = 4096;
    struct statx sx {};
    // A kernel or file system that does not report the alignment leaves the bit out of the
    // returned mask, so success of the call alone is not enough.
    if (::statx(f->fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) != 0 || !(sx.stx_mask & STATX_DIOALIGN)) return kUnknown;
    // The larger value satisfies both needs when both are powers of two: 512 for offsets and 4 for
    // memory give 512. The bit test below turns away a value such as 768, since 768 & 767 is not
    // 0.
    const DWORD a = std::max(sx.stx_dio_offset_align, sx.stx_dio_mem_align);
    // 0 means the file system has no direct I/O for the file (it fell back to
    // the cache); a value that is not a power of two is not one to trust.
    if (a == 0 || (a & (a - 1)) != 0) return kUnknown;
    return a;
}

BOOL GetHandleInformation(HANDLE handle, DWORD* flags) {
    if (flags) *flags = 0;
    if (pf::isFileHandle(handle)) {
        std::lock_guard<std::mutex> g(tables().lock);
        // The range test does not prove the handle open, so it is looked up in the table. For a
        // live one the flags stay 0.
        if (!tables().handles.count(reinterpret_cast<std::uintptr_t>(handle))) return fail(ERROR_INVALID_HANDLE);
        return TRUE;
    }
    // Kernel objects: a zero-time wait tells a live handle from a dead one
    // without changing the state of anything but auto-reset objects, so it
    // is not used; only this facility's handles are known here.
    return fail(ERROR_INVALID_HANDLE);
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD, DWORD, void*) {
    auto f = lookupFile<OpenFile>(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    // The range parameters are unused: flock covers the whole file. The lock belongs to the open
    // and not to the process, so two separate opens of one file conflict even within the same
    // process, and asking again on one handle converts its lock.
    const int op =
        ((flags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH) | ((flags & LOCKFILE_FAIL_IMMEDIATELY) ? LOCK_NB : 0);
    while (::flock(f->fd, op) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? fail(ERROR_LOCK_VIOLATION) : failErrno(errno);
    }
    return TRUE;
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD, DWORD, void*) {
    auto f = lookupFile<OpenFile>(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    // Gives up the whole lock whatever range was named, and succeeds also when none was held.
    if (::flock(f->fd, LOCK_UN) != 0) return failErrno(errno);
    return TRUE;
}

BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags) {
    const std::string a = sysPath(from), b = sysPath(to);
    // A move takes the name away from the source, so each open of it must share deletion. The
    // target is tested only when it may be replaced.
    if (!deleteAllowed(a) || ((flags & MOVEFILE_REPLACE_EXISTING) && !deleteAllowed(b)))
        return fail(ERROR_SHARING_VIOLATION);
    // RENAME_NOREPLACE has the kernel refuse an existing target in the same step as the rename,
    // leaving no gap in which one could appear unnoticed.
    const unsigned rflags = (flags & MOVEFILE_REPLACE_EXISTING) ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), rflags) == 0) {
        if (flags & MOVEFILE_WRITE_THROUGH) syncDirectoryOf(b);
        return TRUE;
    }
    if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    // EXDEV means that the two names lie on different filesystems, where a rename is impossible.
    // It is the one failure that copying can get round, and then only if the caller allowed it.
    if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED)) return failErrno(errno);
    // Across filesystems: copy (written through), then remove the source.
    if (!copyFile(a, b, !(flags & MOVEFILE_REPLACE_EXISTING), true))
        return errno == EEXIST ? fail(ERROR_ALREADY_EXISTS) : failErrno(errno);
    if (flags & MOVEFILE_WRITE_THROUGH) syncDirectoryOf(b);
    // Comes after the copy's fsync, so the source is not given up before the new data is flushed.
    // If this fails the call fails too, and both files remain.
    if (::unlink(a.c_str()) != 0) return failErrno(errno);
    return TRUE;
}

BOOL CopyFileExW(const WCHAR* from, const WCHAR* to, void* progress, void*, BOOL*, DWORD flags) {
    // A progress callback is refused outright, so a caller that relies on being called does not
    // wait in vain.
    if (progress) return fail(ERROR_NOT_SUPPORTED);
    if (!copyFile(sysPath(from), sysPath(to), flags & COPY_FILE_FAIL_IF_EXISTS, false)) return failErrno(errno);
    return TRUE;
}

BOOL DeleteFileW(const WCHAR* path) {
    const std::string p = sysPath(path);
    if (!deleteAllowed(p)) return fail(ERROR_SHARING_VIOLATION);
    struct stat st;
    // lstat looks at the name itself, so a link that points to a folder can be deleted here, while
    // a real folder is refused and needs RemoveDirectoryW.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    if (::unlink(p.c_str()) != 0) return failErrno(errno);
    return TRUE;
}

BOOL GetDiskFreeSpaceExW(const WCHAR* path, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree) {
    struct statvfs s;
    const std::string p = sysPath(path);
    // An empty path means the current folder. ENOENT is passed on as ENOTDIR, so that a missing
    // path gets the answer for a bad folder and not the one for a missing file.
    if (::statvfs(p.empty() ? "." : p.c_str(), &s) != 0) return failErrno(errno == ENOENT ? ENOTDIR : errno);
    // f_bavail leaves out the blocks reserved for privileged users, which f_bfree below includes.
    // Both count units of f_frsize, and the cast comes first so that the product is computed in 64
    // bits.
    if (freeToCaller) *freeToCaller = static_cast<ULONGLONG>(s.f_bavail) * s.f_frsize;
    if (total) *total = static_cast<ULONGLONG>(s.f_blocks) * s.f_frsize;
    if (totalFree) *totalFree = static_cast<ULONGLONG>(s.f_bfree) * s.f_frsize;
    return TRUE;
}

BOOL SetCurrentDirectoryW(const WCHAR* path) {
    // The current folder belongs to the whole process, so relative paths in all threads change
    // with it.
    if (::chdir(sysPath(path).c_str()) != 0) return failErrno(errno == ENOENT ? ENOTDIR : errno);
    return TRUE;
}

namespace {
DWORD answerPath(const std::string& text, DWORD size, WCHAR* buffer) {
    const std::u16string w = zt_platform::utf16FromBytes(text);
    // The two results count differently: too small a buffer answers the size needed with the
    // terminator, success the length without it. For "/tmp/" a size of 5 answers 6 and writes
    // nothing, a size of 6 answers 5. A result below the given size therefore means success.
    if (w.size() + 1 > size) return static_cast<DWORD>(w.size() + 1);
    std::copy(w.begin(), w.end(), buffer);
    buffer[w.size()] = 0;
    return static_cast<DWORD>(w.size());
}
}  // namespace

DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer) {
    std::vector<char> b(4096);
    // ERANGE says that the path did not fit, so the buffer is doubled, from 4096 to 8192 and on,
    // until it does.
    while (!::getcwd(b.data(), b.size())) {
        if (errno != ERANGE) {
            SetLastError(fileError(errno));
            return 0;
        }
        b.resize(b.size() * 2);
    }
    return answerPath(b.data(), size, buffer);
}

DWORD GetTempPathW(DWORD size, WCHAR* buffer) {
    const char* dir = std::getenv("TMPDIR");
    std::string p = (dir && *dir) ? dir : "/tmp";
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // The answer ends in exactly one slash, so a file name can be appended directly: "/var/tmp//"
    // becomes "/var/tmp/", and a lone "/" stays as it is.
    if (p != "/") p += '/';
    return answerPath(p, size, buffer);
}

BOOL CreateDirectoryW(const WCHAR* path, void*) {
    if (::mkdir(sysPath(path).c_str(), 0777) != 0) {
        if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
        return failErrno(errno == ENOENT ? ENOTDIR : errno);
    }
    return TRUE;
}

BOOL RemoveDirectoryW(const WCHAR* path) {
    if (::rmdir(sysPath(path).c_str()) != 0) {
        // POSIX lets rmdir report a folder that still has entries with either of these codes.
        if (errno == ENOTEMPTY || errno == EEXIST) return fail(ERROR_DIR_NOT_EMPTY);
        return failErrno(errno);
    }
    return TRUE;
}

namespace {
int removeEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    // nftw is run with FTW_DEPTH, so a folder arrives as FTW_DP after its contents and is empty by
    // then. A nonzero answer stops the walk and becomes nftw's result, which carries the errno up
    // to SHFileOperationW.
    const int r = (kind == FTW_DP) ? ::rmdir(path) : ::unlink(path);
    return r == 0 ? 0 : errno;
}
}  // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
    if (!op || op->wFunc != FO_DELETE || !op->pFrom) return static_cast<int>(ERROR_INVALID_PARAMETER);
    // pFrom holds several terminated paths in a row, closed by an empty one: "a", "b", "" deletes
    // two. The first failure ends the call, and what was deleted before it stays deleted.
    for (const WCHAR* p = op->pFrom; *p;) {
        const std::string path = ToSystemPath(p);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return static_cast<int>(fileError(errno));
        // FTW_PHYS: a link inside the tree is removed itself, its target is
        // left alone.
        const int r = S_ISDIR(st.st_mode) ? ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS)
                                          : (::unlink(path.c_str()) == 0 ? 0 : errno);
        // A positive value is an errno from removeEntry or unlink. nftw's own failure is -1, which
        // names no cause and becomes ERROR_GEN_FAILURE.
        if (r != 0) return static_cast<int>(r > 0 ? fileError(r) : ERROR_GEN_FAILURE);
        while (*p) ++p;
        ++p;
    }
    return 0;
}

HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data) {
    const std::string full = ToSystemPath(pattern);
    const auto slash = full.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    const std::string pat = slash == std::string::npos ? full : full.substr(slash + 1);
    if (pat.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<FindSearch>();
    const bool wild = pat.find_first_of("*?") != std::string::npos;
    if (!wild) {
        // A plain name answers for itself, directories included.
        FileFacts f;
        if (!factsOf(AT_FDCWD, full.c_str(), AT_SYMLINK_NOFOLLOW, f)) {
            // ENOENT fits both a missing name and a missing folder, so the folder is tested
            // separately to choose between the two codes.
            SetLastError(errno == ENOENT && ::access(dir.c_str(), F_OK) != 0 ? ERROR_PATH_NOT_FOUND : fileError(errno));
            return INVALID_HANDLE_VALUE;
        }
        search->entries.emplace_back();
        fillFind(search->entries.back(), pat, f);
    } else {
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : fileError(errno));
            return INVALID_HANDLE_VALUE;
        }
        // Entries are examined relative to the open folder, so no full path has to be built and a
        // rename of the folder meanwhile does no harm.
        const int dfd = ::dirfd(d);
        while (struct dirent* e = ::readdir(d)) {
            if (!MatchFileNamePattern(pat.c_str(), e->d_name)) continue;
            FileFacts f;
            if (!factsOf(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, f)) continue;  // vanished meanwhile
            search->entries.emplace_back();
            fillFind(search->entries.back(), e->d_name, f);
        }
        ::closedir(d);
        // readdir gives the names in no particular order. Sorting by UTF-16 units makes the
        // sequence repeatable, with "B" before "a".
        std::sort(search->entries.begin(), search->entries.end(),
                  [](const WIN32_FIND_DATAW& x, const WIN32_FIND_DATAW& y) {
                      return std::u16string(x.cFileName) < std::u16string(y.cFileName);
                  });
    }
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = search->entries[0];
    // Entry 0 has just been handed out with the handle, so FindNextFileW goes on with the second.
    search->next = 1;
    return addHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    auto s = lookupFile<FindSearch>(find);
    if (!s) return fail(ERROR_INVALID_HANDLE);
    if (s->next >= s->entries.size()) return fail(ERROR_NO_MORE_FILES);
    *data = s->entries[s->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    // closeFileHandle would release an object of any type, so the handle is first looked up as a
    // search.
    if (!lookupFile<FindSearch>(find)) return fail(ERROR_INVALID_HANDLE);
    return pf::closeFileHandle(find);
}

namespace pf {

NTSTATUS queryDirectoryNames(HANDLE directory, void* ioStatus, void* info, ULONG length, ULONG infoClass, BOOL single,
                             UNICODE_STRING* filter, BOOL restart) {
    constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006u);
    constexpr NTSTATUS kInvalidHandle = static_cast<NTSTATUS>(0xC0000008u);
    constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005u);
    auto f = lookupFile<OpenFile>(directory);
    if (!f) return kInvalidHandle;
    // One name per call is supported; the position between calls is kept in the handle's listing.
    if (infoClass != 12 || !single || !info) return STATUS_INVALID_PARAMETER;
    if (!f->listing) {
        // fdopendir takes over the descriptor it is given, so it gets a duplicate and fd stays
        // usable for the handle's other calls. If fdopendir fails, the duplicate is still ours and
        // is closed below.
        const int copy = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0 || !(f->listing = ::fdopendir(copy))) {
            if (copy >= 0) ::close(copy);
            return STATUS_INVALID_PARAMETER;
        }
        // A duplicate shares its read position with the original, so the first listing is rewound
        // to begin at the first entry.
        restart = TRUE;
    }
    if (restart) ::rewinddir(f->listing);
    std::string pattern = "*";
    if (filter && filter->Buffer && filter->Length) {
        // Length counts bytes and the buffer need not be terminated, so the text is copied by
        // length first. The pattern is not remembered: a call without a filter matches everything,
        // even after one that had a filter.
        std::u16string w(filter->Buffer, filter->Length / 2);
        pattern = toUtf8(w.c_str());
    }
    while (struct dirent* e = ::readdir(f->listing)) {
        if (!MatchFileNamePattern(pattern.c_str(), e->d_name)) continue;
        const std::u16string name = zt_platform::utf16FromBytes(e->d_name);
        const std::size_t bytes = name.size() * 2;
        // The entry is a 12-byte head and two bytes per UTF-16 unit, without a terminator: "a.txt"
        // needs 22 bytes. The test comes before anything is written.
        if (12 + bytes > length) return kBufferOverflow;
        auto* out = static_cast<unsigned char*>(info);
        // The third word is the name's length in bytes, which the reader needs as the name is not
        // terminated. memcpy is used so that the caller's buffer need not be aligned.
        const std::uint32_t head[3] = {0, 0, static_cast<std::uint32_t>(bytes)};
        std::memcpy(out, head, sizeof head);
        std::memcpy(out + 12, name.data(), bytes);
        if (ioStatus) {
            const std::uint64_t status = 0, information = 12 + bytes;
            std::memcpy(ioStatus, &status, 8);
            std::memcpy(static_cast<char*>(ioStatus) + 8, &information, 8);
        }
        return STATUS_SUCCESS;
    }
    // Later calls get this answer as well until one asks for a restart, unless the folder has
    // gained entries in the meantime.
    return kNoMoreFiles;
}

}  // namespace pf
