// The event log store: one append-only file of records per log name.
#include "platform/win_eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/case_blind.h"
#include "platform/registry_store.h"
#include "platform/utf16.h"
#include "platform/win_computer_name.h"
#include "platform/win_error.h"

// What a handle points to. One type serves both uses: a reporting handle has a source and the log
// found for it, a reading handle has a log and a position in it. The flag tells them apart and
// decides which close call accepts the handle.
struct EventLogObject {
    bool reading;
    std::string log;     // the file's log name
    std::string source;  // reporting handles only
    // Reading: the records as they were at the first read, and where the
    // next sequential read goes on.
    bool loaded = false;
    std::vector<std::vector<BYTE>> records;
    // Both counters draw on the same records, so a record is handed out once per handle. With 5
    // records, 3 read forwards and 2 read backwards exhaust it.
    std::size_t forward = 0;   // records handed out from the front
    std::size_t backward = 0;  // records handed out from the back
};

namespace {

// The open handles of both kinds. The lock covers the set only, not the objects, so one handle
// must not be read by two threads at once or closed while another call uses it.
struct Handles {
    std::mutex lock;
    std::set<const EventLogObject*> live;
};

Handles& handles() {
    static Handles* h = new Handles;
    return *h;
}

// Null for ordinary writes. It is a plain pointer without a lock, so it has to be set while no
// other thread is reporting.
zt_platform::EventLogWriteHook g_writeHook = nullptr;

bool makeFolders(const std::string& path) {
    std::string cur;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". The test for i > 0 skips
        // the root, and i reaching the size handles the last part, which has no slash after it.
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            cur = path.substr(0, i);
            if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

bool localServer(const char16_t* server) {
    if (!server || !*server) return true;
    const std::string name = zt_platform::utf8FromUtf16(server);
    return zt_platform::equalsNoCase(name, "localhost") || name == "127.0.0.1";
}

// Log names become file names: anything that could leave the folder or
// hide a file is refused.
bool usableLogName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    // The cast matters: where char is signed, the bytes of a non-ASCII UTF-8 name are negative and
    // would otherwise be refused as control characters.
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

std::string logFile(const std::string& log) { return zt_platform::eventLogFolder() + "/" + log + ".evt"; }

// The log a source was registered under, "Application" when none names it.
std::string logOfSource(const std::string& source) {
    using namespace zt_platform;
    RegKey root = 0;
    const std::u16string base = utf16FromBytes("SYSTEM\\CurrentControlSet\\Services\\Eventlog");
    if (reg_open_key(kRegLocalMachine, base.c_str(), &root, kRegRead) != kRegOk) return "Application";
    std::string found = "Application";
    // Each subkey here is a log, and its own subkeys are the sources registered for it. The first
    // log with a key for the source wins: when "System\Foo" opens, source Foo belongs to System.
    for (std::uint32_t i = 0;; ++i) {
        char16_t name[kRegMaxKeyName + 1];
        std::uint32_t size = kRegMaxKeyName + 1;
        if (reg_enum_key(root, i, name, &size, nullptr) != kRegOk) break;
        const std::u16string sub = std::u16string(name) + u"\\" + utf16FromBytes(source);
        RegKey key = 0;
        if (reg_open_key(root, sub.c_str(), &key, kRegRead) == kRegOk) {
            reg_close_key(key);
            found = utf8FromUtf16(name);
            break;
        }
    }
    reg_close_key(root);
    return found;
}

DWORD readDword(const BYTE* p) {
    DWORD v;
    // Copied because p may be unaligned. The bytes are taken in the host's order, as ReportEventW
    // writes them.
    std::memcpy(&v, p, 4);
    return v;
}

// The length of the whole record at `p` (with `left` bytes behind it), 0
// when what is there is not a whole record.
std::size_t wholeRecord(const BYTE* p, std::size_t left) {
    // The checks are ordered so that nothing is read out of bounds: there must be room for a
    // header and the closing length before the first length is read, and that length must fit
    // before the closing one is read.
    if (left < sizeof(EVENTLOGRECORD) + 4) return 0;
    const DWORD length = readDword(p);
    if (length < sizeof(EVENTLOGRECORD) + 4 || length % 4 != 0 || length > left) return 0;
    // The length stands at both ends of a record. A record cut short by a dead writer fails here
    // or on the size test above.
    if (readDword(p + 4) != kEventLogSignature || readDword(p + length - 4) != length) return 0;
    return length;
}

// The whole records of a file's content, in order, and where they end.
std::size_t scan(const std::vector<BYTE>& content, std::vector<std::vector<BYTE>>* out) {
    std::size_t at = 0;
    // Stops at the first thing that is not a whole record and does not search beyond it. The
    // answer equals the content's size exactly when every byte belongs to a whole record.
    while (const std::size_t n = wholeRecord(content.data() + at, content.size() - at)) {
        if (out) out->emplace_back(content.begin() + at, content.begin() + at + n);
        at += n;
    }
    return at;
}

bool readAll(int fd, std::vector<BYTE>& content) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < content.size()) {
        // Reads at explicit offsets and leaves the descriptor's own position alone, which is why
        // ReportEventW seeks before it writes.
        const ssize_t n = pread(fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    return true;
}

bool writeAll(int fd, const BYTE* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write that accepts nothing counts as a failure, or the loop could spin forever.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void appendWide(std::vector<BYTE>& out, const std::u16string& text) {
    const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
    // The terminating zero is stored too, since it is all that separates one string from the next:
    // "ab" takes 6 bytes.
    out.insert(out.end(), p, p + (text.size() + 1) * sizeof(char16_t));
}

int syslogPriority(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
        case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
        case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
        case EVENTLOG_INFORMATION_TYPE: return LOG_INFO;
        // Takes every type not listed, among them audit successes.
        default: return LOG_NOTICE;
    }
}

HEVENTLOG newHandle(EventLogObject* object) {
    Handles& h = handles();
    std::lock_guard<std::mutex> guard(h.lock);
    // From here on the set decides whether the handle is valid, and closeHandle frees the object.
    h.live.insert(object);
    return object;
}

EventLogObject* liveHandle(HEVENTLOG handle) {
    Handles& h = handles();
    std::lock_guard<std::mutex> guard(h.lock);
    return handle && h.live.count(handle) ? handle : nullptr;
}

BOOL closeHandle(HEVENTLOG handle, bool reading) {
    Handles& h = handles();
    std::lock_guard<std::mutex> guard(h.lock);
    // Membership is tested before the object is touched, so a handle closed earlier is not
    // dereferenced. Finding and erasing it under one lock means that of two threads closing it,
    // only one deletes.
    if (!handle || !h.live.count(handle) || handle->reading != reading) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    h.live.erase(handle);
    delete handle;
    return TRUE;
}

}  // namespace

namespace zt_platform {

// The first variable that is set and not empty decides. The folder is created on the way; a
// failure to do so is not reported here but shows up when ReportEventW cannot open its file.
std::string eventLogFolder() {
    std::string folder;
    if (const char* d = std::getenv("ZT_EVENTLOG_DIR"); d && *d)
        folder = d;
    else if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x)
        folder = std::string(x) + "/velarion/eventlog";
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.local/state/velarion/eventlog";
    else
        folder = "/tmp/velarion-eventlog-" + std::to_string(getuid());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    makeFolders(folder);
    return folder;
}

void setEventLogWriteHook(EventLogWriteHook hook) { g_writeHook = hook; }

}  // namespace zt_platform

HEVENTLOG RegisterEventSourceW(const char16_t* server, const char16_t* source) {
    if (!localServer(server)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (!source || !*source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* object = new EventLogObject{};
    object->reading = false;
    object->source = zt_platform::utf8FromUtf16(source);
    // Looked up once, so a later change in the registry does not move an open handle to another
    // log. The name is checked only when an event is reported.
    object->log = logOfSource(object->source);
    return newHandle(object);
}

BOOL DeregisterEventSource(HEVENTLOG handle) { return closeHandle(handle, false); }

HEVENTLOG OpenEventLogW(const char16_t* server, const char16_t* logName) {
    if (!localServer(server)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    const std::string log = logName ? zt_platform::utf8FromUtf16(logName) : std::string();
    // A null name has become an empty one and is refused here. Whether the log exists is not
    // checked: one without a file opens normally and reads as empty.
    if (!usableLogName(log)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* object = new EventLogObject{};
    object->reading = true;
    object->log = log;
    return newHandle(object);
}

BOOL CloseEventLog(HEVENTLOG handle) { return closeHandle(handle, true); }

// Builds the whole record in memory first, then locks the file, repairs its tail, numbers the
// record and appends it. Only the steps that depend on the file's content run under the lock.
BOOL ReportEventW(HEVENTLOG handle, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, const char16_t** strings, const void* data) {
    EventLogObject* object = liveHandle(handle);
    if (!object || object->reading) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((numStrings && !strings) || (dataSize && !data) || !usableLogName(object->log)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Security ids are not kept: the store has no accounts to name.
    (void)userSid;

    // Leaves room for the header, which is filled in last because its offsets, length and record
    // number are not known yet. Behind it come source, computer name, strings, data, padding and
    // the closing length.
    std::vector<BYTE> record(sizeof(EVENTLOGRECORD));
    appendWide(record, zt_platform::utf16FromBytes(object->source));
    char16_t computer[256] = {};
    DWORD computerSize = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, reinterpret_cast<WCHAR*>(computer), &computerSize))
        computer[0] = 0;
    appendWide(record, computer);
    const std::size_t stringOffset = record.size();
    std::string joined;
    for (WORD i = 0; i < numStrings; ++i) {
        // A null entry is stored as an empty string, so the number of strings in the record still
        // matches NumStrings.
        const char16_t* s = strings[i] ? strings[i] : u"";
        appendWide(record, s);
        if (i) joined += ' ';
        joined += zt_platform::utf8FromUtf16(s);
    }
    const std::size_t dataOffset = record.size();
    const auto* bytes = static_cast<const BYTE*>(data);
    if (dataSize) record.insert(record.end(), bytes, bytes + dataSize);
    while (record.size() % 4) record.push_back(0);
    // Room for the closing length, copied in below. A record of 101 bytes is padded to 104 and
    // ends at 108, keeping the multiple of 4 that wholeRecord demands.
    record.resize(record.size() + 4);

    EVENTLOGRECORD head{};
    head.Length = static_cast<DWORD>(record.size());
    head.Reserved = kEventLogSignature;
    head.TimeGenerated = head.TimeWritten = static_cast<DWORD>(std::time(nullptr));
    head.EventID = eventId;
    head.EventType = type;
    head.NumStrings = numStrings;
    head.EventCategory = category;
    head.StringOffset = static_cast<DWORD>(stringOffset);
    // No SID is stored; its length stays 0 from the zeroed header, and the offset just points
    // where one would have stood.
    head.UserSidOffset = static_cast<DWORD>(stringOffset);
    head.DataLength = dataSize;
    head.DataOffset = static_cast<DWORD>(dataOffset);

    const std::string path = logFile(object->log);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    // Closing the descriptor also gives up the file lock. The error arrives as a value, so close()
    // cannot change it before it is mapped.
    auto fail = [fd](int err) {
        ::close(fd);
        SetLastErrorFromErrno(err);
        return FALSE;
    };
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail(errno);
    // Under the lock: find the end of the last whole record, numbering on
    // from it and cutting off what a dead writer left torn behind it.
    std::vector<BYTE> content;
    if (!readAll(fd, content)) return fail(errno);
    std::vector<std::vector<BYTE>> existing;
    std::size_t end = content.size();
    DWORD last = 0;
    // Tries the tail first to avoid walking the whole file: in a file of 300 bytes ending in the
    // length 120, the last record must start at 180. Only when that fails does scan look for the
    // end from the front.
    const bool tailWhole =
        end >= 4 && readDword(content.data() + end - 4) <= end &&
        wholeRecord(content.data() + end - readDword(content.data() + end - 4), readDword(content.data() + end - 4));
    if (end > 0 && !tailWhole) end = scan(content, nullptr);
    // Steps back by the closing length to the last record's start; its number lies 8 bytes in. An
    // empty log leaves last at 0, so numbering starts at 1.
    if (end > 0) last = readDword(content.data() + end - readDword(content.data() + end - 4) + 8);
    if (end != content.size() && ftruncate(fd, static_cast<off_t>(end)) != 0) return fail(errno);
    head.RecordNumber = last + 1;
    std::memcpy(record.data(), &head, sizeof head);
    std::memcpy(record.data() + record.size() - 4, &head.Length, 4);

    if (lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0) return fail(errno);
    bool written;
    // With a hook the record goes out in two halves, the first flushed before the hook runs, so
    // the file then really holds a torn record. The lock is still held, so a hook that reports to
    // the same log would block.
    if (g_writeHook) {
        const std::size_t half = record.size() / 2;
        written = writeAll(fd, record.data(), half);
        if (written) {
            fdatasync(fd);
            g_writeHook(half, record.size());
            written = writeAll(fd, record.data() + half, record.size() - half);
        }
    } else {
        written = writeAll(fd, record.data(), record.size());
    }
    // Success is answered only after the data has been flushed to the device.
    if (!written || fdatasync(fd) != 0) {
        // Saved before ftruncate can change it; EIO stands in when errno is 0, so a failure is
        // never reported as success.
        const int err = errno ? errno : EIO;
        // A half-written record would be skipped anyway; leave none.
        if (ftruncate(fd, static_cast<off_t>(end)) != 0) {
        }
        return fail(err);
    }
    ::close(fd);

    syslog(LOG_USER | syslogPriority(type), "%s: event %u%s%s", object->source.c_str(), eventId,
           joined.empty() ? "" : ": ", joined.c_str());
    return TRUE;
}

BOOL ReadEventLogW(HEVENTLOG handle, DWORD readFlags, DWORD recordOffset, void* buffer, DWORD bytesToRead,
                   DWORD* bytesRead, DWORD* minNumberOfBytesNeeded) {
    (void)recordOffset;
    EventLogObject* object = liveHandle(handle);
    if (!object || !object->reading) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const bool forwards = readFlags & EVENTLOG_FORWARDS_READ;
    const bool backwards = readFlags & EVENTLOG_BACKWARDS_READ;
    // Equal direction flags mean both or neither was given; exactly one is needed.
    if (!(readFlags & EVENTLOG_SEQUENTIAL_READ) || (readFlags & EVENTLOG_SEEK_READ) || forwards == backwards ||
        !bytesRead || !minNumberOfBytesNeeded || (bytesToRead && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesRead = 0;
    *minNumberOfBytesNeeded = 0;
    if (!object->loaded) {
        const int fd = ::open(logFile(object->log).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::vector<BYTE> content;
            // The shared lock waits for a writer to finish, so the snapshot does not catch a
            // record halfway through.
            while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
            }
            const bool ok = readAll(fd, content);
            ::close(fd);
            if (!ok) {
                SetLastErrorFromErrno(errno);
                return FALSE;
            }
            scan(content, &object->records);
        } else if (errno != ENOENT) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        // Set for a missing file too, which then counts as an empty log. It stays false after an
        // error, so the next call tries again. Once it is set, records added later are not seen
        // through this handle.
        object->loaded = true;
    }
    auto* out = static_cast<BYTE*>(buffer);
    DWORD used = 0;
    while (object->forward + object->backward < object->records.size()) {
        const std::vector<BYTE>& r = forwards ? object->records[object->forward]
                                              : object->records[object->records.size() - 1 - object->backward];
        // Only whole records are handed out. With three records of 100 bytes and a buffer of 250,
        // this call returns 200 bytes and the next one the third record.
        if (used + r.size() > bytesToRead) {
            // Not even one record fits: the caller learns the size it needs, and the position
            // stays put, so the same record comes again.
            if (used == 0) {
                *minNumberOfBytesNeeded = static_cast<DWORD>(r.size());
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            break;
        }
        std::memcpy(out + used, r.data(), r.size());
        used += static_cast<DWORD>(r.size());
        ++(forwards ? object->forward : object->backward);
    }
    if (used == 0) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    *bytesRead = used;
    return TRUE;
}

namespace zt_platform {

DWORD formatEventMessage(const std::string& messageFile, DWORD eventId, const char16_t* const* inserts,
                         std::size_t insertCount, std::u16string& out) {
    // The file is text: each entry is an id, blanks and the template. Lines starting with a
    // semicolon are skipped, and a backslash at the end of a line continues the entry on the next.
    std::ifstream in(messageFile, std::ios::binary);
    if (!in) return ERROR_FILE_NOT_FOUND;
    std::string line;
    std::string logical;
    std::string found;
    bool have = false;
    auto consider = [&](const std::string& text) {
        std::size_t i = text.find_first_not_of(" \t");
        if (i == std::string::npos || text[i] == ';') return;
        const std::size_t idEnd = text.find_first_of(" \t", i);
        const std::string id = text.substr(i, idEnd == std::string::npos ? std::string::npos : idEnd - i);
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "0x10" and "16"
        // name the same event while "010" is event 8.
        const unsigned long value = std::strtoul(id.c_str(), &end, 0);
        if (errno || !end || *end || id.empty() || value > 0xFFFFFFFFul || value != eventId) return;
        const std::size_t t = idEnd == std::string::npos ? text.size() : text.find_first_not_of(" \t", idEnd);
        found = t == std::string::npos ? std::string() : text.substr(t);
        have = true;
    };
    // Ends at the first match, so the earlier of two entries with the same id counts.
    while (!have && std::getline(in, line)) {
        // The carriage return has to go first, or a continuing backslash in a file with CRLF line
        // ends would not be the last character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.back() == '\\') {
            logical += line.substr(0, line.size() - 1);
            continue;
        }
        logical += line;
        consider(logical);
        logical.clear();
    }
    // Reached with text left over when the file's last line ended in a backslash.
    if (!have && !logical.empty()) consider(logical);
    if (!have) return ERROR_MR_MID_NOT_FOUND;

    const std::u16string templ = utf16FromBytes(found);
    // Cleared only once a template is found; on the error returns above, out keeps what it held.
    out.clear();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const char16_t c = templ[i];
        // A lone percent sign at the very end is copied as it is.
        if (c != u'%' || i + 1 >= templ.size()) {
            out += c;
            continue;
        }
        const char16_t k = templ[i + 1];
        if (k >= u'1' && k <= u'9') {
            std::size_t j = i + 1;
            unsigned number = 0;
            // Takes two digits at most: "%12" is insert 12, and "%123" is insert 12 followed by a
            // 3. The first digit is 1 to 9, so number - 1 cannot go below 0.
            while (j < templ.size() && j < i + 3 && templ[j] >= u'0' && templ[j] <= u'9')
                number = number * 10 + (templ[j++] - u'0');
            // Only strings that were given are inserted: a template asking
            // for more than the caller has keeps its insert as written.
            if (number <= insertCount && inserts && inserts[number - 1])
                out += inserts[number - 1];
            else
                out.append(templ, i, j - i);
            // The loop's own increment then lands on the first character after the digits.
            // Inserted text goes straight to out, so percent signs inside it are not expanded.
            i = j - 1;
            continue;
        }
        ++i;
        switch (k) {
            // Ends the message here and drops the rest of the template.
            case u'0': return 0;
            case u'n': out += u"\r\n"; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            case u'b': out += u' '; break;
            // Other characters stand for themselves, so "%%" gives a single percent sign.
            default: out += k; break;
        }
    }
    return 0;
}

}  // namespace zt_platform
