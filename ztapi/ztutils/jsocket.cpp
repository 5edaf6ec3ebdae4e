// Socket addresses, whole-file replacement with roll-back, path texts, and
// line I/O with the limited and monitored file streams.
#include "jsocket.h"
#include "jlineio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "jstreamlog.h"
#include "jutf8codec.h"
#include "platform/win_sync.h"
#include "platform/win_error.h"
#include "platform/win_thread.h"
#include "ztstring.h"

// ============================================================== JSockAddr

JSockAddr::JSockAddr(const JSockAddr& other) { assign(other.m_pAddr, other.m_iLength); }

JSockAddr::JSockAddr(const void* bytes, int length) { assign(bytes, length); }

// A null block is fine here, since delete[] ignores null, so an empty address needs no special
// case.
JSockAddr::~JSockAddr() { delete[] m_pAddr; }

// The old block is freed before the new one is filled, so bytes must not point into this object's
// own block. Clearing both members straight away leaves a valid empty address when length is
// negative or the allocation throws.
void JSockAddr::assign(const void* bytes, int length) {
    delete[] m_pAddr;
    m_pAddr = nullptr;
    m_iLength = 0;
    if (length < 0) return;
    // A block of length 0 is still a (non-empty) address: only the absence
    // of a block makes an address empty.
    m_pAddr = new unsigned char[static_cast<std::size_t>(length) + 1]();
    // The block was zeroed on allocation, so null bytes yield an address of length zeros. The one
    // extra byte is not counted in m_iLength.
    if (bytes) std::memcpy(m_pAddr, bytes, static_cast<std::size_t>(length));
    m_iLength = length;
}

// Self-assignment has to be skipped because assign would free the very bytes it is about to copy.
// An empty source is handled apart from assign, which would turn length 0 into an allocated,
// non-empty block.
JSockAddr& JSockAddr::operator=(const JSockAddr& other) {
    if (this != &other) {
        if (other.m_pAddr)
            assign(other.m_pAddr, other.m_iLength);
        else {
            delete[] m_pAddr;
            m_pAddr = nullptr;
            m_iLength = 0;
        }
    }
    return *this;
}

// Two empty addresses are equal, but an empty one differs from one holding a block of length 0.
// Otherwise the whole blocks are compared, so padding bytes count as well as address and port.
bool JSockAddr::operator==(const JSockAddr& other) const {
    if (!m_pAddr) return !other.m_pAddr;
    if (!other.m_pAddr) return false;
    return m_iLength == other.m_iLength &&
           std::memcmp(m_pAddr, other.m_pAddr, static_cast<std::size_t>(m_iLength)) == 0;
}

// The family is the first two bytes in the machine's own byte order. They are copied out with
// memcpy because a byte block should not be read through a uint16_t pointer. An answer of -1 means
// no block, or one too short to hold a family.
int JSockAddr::getFamily() const {
    if (!m_pAddr || m_iLength < 2) return -1;
    std::uint16_t family;
    std::memcpy(&family, m_pAddr, sizeof family);
    return family;
}

namespace {

void ipv4Text(const unsigned char* block, char* buffer, int size) {
    std::uint16_t port;
    std::memcpy(&port, block + 2, sizeof port);
    zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%d.%d.%d.%d:%d", block[4], block[5], block[6],
                                 block[7], winsock::ws_ntohs(port));
}

// The 20 address bytes of an ATM socket address follow its family, its
// address type and its byte count (76 bytes in all).
void atmText(const unsigned char* block, int length, char* buffer, int size) {
    constexpr int kAddressOffset = 8;
    if (length < kAddressOffset + 20) return;
    std::string text;
    char part[4];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(part, sizeof part, "%.2x", block[kAddressOffset + i]);
        // Dots go between the bytes only, so 20 pairs of hex digits and 19 dots make a text of 59
        // characters.
        if (i) text += '.';
        text += part;
    }
    zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%s", text.c_str());
}

}  // namespace

// Goes through the virtual buffer form, so a derived class that overrides that one changes this
// text too.
void JSockAddr::toString(std::string& out) {
    char buffer[256];
    toString(buffer, sizeof buffer);
    out = buffer;
}

// The buffer is emptied before anything is decided, so an empty address, another family or a block
// too short for its family gives an empty text, not stale bytes. With size 0 or less the buffer is
// not touched.
void JSockAddr::toString(char* buffer, int size) {
    if (size <= 0) return;
    buffer[0] = '\0';
    if (!m_pAddr) return;
    const int family = getFamily();
    if (family == 2 && m_iLength >= 8)
        ipv4Text(m_pAddr, buffer, size);
    else if (family == 22)
        atmText(m_pAddr, m_iLength, buffer, size);
}

// ============================================================== roll-back

namespace {

// The thread id keeps updates by different threads on different side files: thread 1234 updating
// a.cfg writes a.cfg.1234. The name is computed anew on opening and on closing, so both must
// happen on the same thread.
std::string sidePath(const char* path) {
    return std::string(path ? path : "") + "." + std::to_string(GetCurrentThreadId());
}

// Whether a writer (of this or another process) holds the side file's lock.
bool sideFileInUse(const std::string& side) {
    const std::u16string w = JUTF8Codec::utf8ToWide(side.c_str());
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool locked =
        !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
    CloseHandle(h);  // gives the probe's lock back
    return locked;
}

// Marks the side file as being written; the lock goes with the handle.
void lockSideFile(JFileSocket* file) {
    if (!LockFileEx(file->getFileHandle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu,
                    0xFFFFFFFFu, nullptr))
        throw new JSysError(GetLastError(), "LockFileEx", __FILE__, __LINE__, 0);
}

}  // namespace

// The target is opened first, so a failure there is thrown before any clean-up starts. The
// clean-up is best effort: its errors are logged and the open stream is still returned. A path
// without a separator gets no clean-up.
JFileSocket* JFileSocket::OpenWithRollBack(const char* path) {
    JFileSocket* file = new JFileSocket(path, 0, true);
    const std::string p = path ? path : "";
    // Side files are looked for beside the file, whichever separator the
    // path uses.
    const auto cut = p.find_last_of("\\/");
    if (cut == std::string::npos) return file;
    const std::string directory = p.substr(0, cut);
    // The final dot keeps the target itself out of the match: for a.cfg the prefix is "a.cfg.",
    // which fits a.cfg.1234 but not a.cfg.
    const std::string prefix = p.substr(cut + 1) + ".";
    const char separator = p[cut];
    try {
        JDirectoryIterator it(directory.c_str(), "*");
        while (const char* name = it.next(nullptr, nullptr, nullptr, nullptr, nullptr)) {
            if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
            // An update in progress holds a lock on its side file; only the
            // leftovers of updates that ended (or died) are removed.
            const std::string side = directory + separator + name;
            if (sideFileInUse(side)) continue;
            // Caught per file, so one side file that cannot be deleted does not end the search for
            // the others.
            try {
                deleteFile(side.c_str());
            } catch (JError* e) {
                zt_utils::streamCaught(e, __FILE__, __LINE__);
            }
        }
    } catch (JError* e) {
        zt_utils::streamCaught(e, __FILE__, __LINE__);
    }
    return file;
}

// The caller writes the new content to the returned stream and then hands it to
// CloseUpdateWithRollBack, on the same thread and with the same path. Until then the target is
// untouched.
JFileSocket* JFileSocket::OpenUpdateWithRollBack(const char* path) {
    JFileSocket* file = new JFileSocket(sidePath(path).c_str(), 1, true);
    try {
        // Mode 1 opens an existing file without emptying it, so bytes left by an earlier update
        // under the same thread id must be cut off, or they could trail behind shorter new
        // content.
        file->truncate(0);
        lockSideFile(file);
    } catch (...) {
        delete file;
        throw;
    }
    return file;
}

// Takes over the stream and deletes it whether or not the move succeeds. After a failure the side
// file stays behind unlocked, and a later OpenWithRollBack on the same path can remove it.
bool JFileSocket::CloseUpdateWithRollBack(JFileSocket* file, const char* path) {
    const std::string side = sidePath(path);
    bool flushed = true;
    if (file) {
        try {
            file->flushFileBuffers();
        } catch (JError* e) {
            zt_utils::streamCaught(e, __FILE__, __LINE__);
            flushed = false;
        }
    }
    // The side file is moved while its stream (and with it the writer's
    // lock) is still open, so that a clean-up running meanwhile cannot take
    // it for a leftover. The move writes through, the directory included.
    // An update whose data may not have reached the disk is not moved: the
    // previous version is better than a file that may be cut short.
    bool moved = false;
    if (flushed) {
        try {
            moveFile(side.c_str(), path, true);
            moved = true;
        } catch (JError* e) {
            zt_utils::streamCaught(e, __FILE__, __LINE__);
        }
    }
    delete file;
    return moved;
}

// ============================================================== path texts

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

// With rootWhenEmptied, a path made of separators only, or an empty one, becomes a single
// backslash; without it the result is empty. "dir\/" becomes "dir" either way.
void JFileSocket::removeTrailingSeparators(std::string& path, bool rootWhenEmptied) {
    while (!path.empty() && isSeparator(path.back())) path.pop_back();
    if (rootWhenEmptied && path.empty()) path = "\\";
}

// Existing separators are stripped first, so the result ends in exactly one backslash: "dir//"
// becomes "dir\". An empty path turns into the root unless leaveEmptyAlone is set.
void JFileSocket::addTrailingSeparator(std::string& path, bool leaveEmptyAlone) {
    if (leaveEmptyAlone && path.empty()) return;
    removeTrailingSeparators(path, false);
    path += '\\';
}

// Cuts at the last separator of either kind: "C:\dir\f.txt" gives "C:\dir" (or "C:\dir\" with
// withSeparator) and "f.txt". A path ending in a separator gives an empty name. The directory must
// not be the same string as path, because it is overwritten before the name is read.
void JFileSocket::splitPath(const std::string& path, std::string& directory, std::string& name, bool withSeparator) {
    const auto cut = path.find_last_of("/\\");
    if (cut == std::string::npos) {
        directory.clear();
        name = path;
        return;
    }
    directory = path.substr(0, cut);
    name = path.substr(cut + 1);
    if (withSeparator)
        addTrailingSeparator(directory, false);
    else
        removeTrailingSeparators(directory, false);
}

// Creates each level from the top down. For "C:\a\b" it tries "C:\", then "C:\a\", then "C:\a\b".
void JFileSocket::createDirectories(const char* path) {
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '/', '\\');
    while (!p.empty() && p.back() == '\\') p.pop_back();
    std::size_t start = 0;
    bool walk = true;
    // In a network path the server name is not a directory, so the search starts behind it: for
    // "\\server\share\x" the first level tried is "\\server\share\". A bare "\\server" has nothing
    // to create.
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
                // Levels that already exist make createDirectory fail, which is normal here, so
                // errors are logged and the walk goes on.
                try {
                    createDirectory(p.substr(0, pos + 1).c_str());
                } catch (JError* e) {
                    zt_utils::streamCaught(e, __FILE__, __LINE__);
                }
            }
            if (pos == p.size() - 1) break;
            const std::size_t nextPos = p.find('\\', pos + 1);
            // The last level has no separator after it, so its last character stands in for one;
            // substr then takes the whole path and the check above ends the loop.
            pos = nextPos == std::string::npos ? p.size() - 1 : nextPos;
        }
    }
    // With all outputs null this serves only as the final check: since errors in the walk were
    // swallowed, a path that still cannot be queried is reported to the caller here.
    getFileInformation(p.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ============================================================== JLineIO

JLineIO::JLineIO() : m_pRead(new char[256]), m_pWrite(new char[256]) {}

// The buffers come from the delegated constructor, so they exist before the socket is set.
JLineIO::JLineIO(JSocket* socket, bool owns) : JLineIO() { setSocket(socket, owns); }

JLineIO::~JLineIO() {
    if (m_bOwns) delete m_pSocket;
    delete[] m_pRead;
    delete[] m_pWrite;
}

// Passing the current socket again only changes who owns it. Bytes read ahead but not yet
// delivered are dropped, since they belong to the earlier stream position.
void JLineIO::setSocket(JSocket* socket, bool owns) {
    if (m_bOwns && m_pSocket != socket) delete m_pSocket;
    m_pSocket = socket;
    m_bOwns = owns;
    m_iReadPos = m_iReadEnd = 0;
}

// Does not return, so callers use m_pSocket right after the check.
void JLineIO::nullSocket() const {
    throw new JTextError(__FILE__, __LINE__, "Null socket pointer in JLineIO::writeLine instance %p",
                         static_cast<const void*>(this));
}

// Text and line end go out in one write, and the answer is that write's result, which counts the
// CR and LF too. Null text sends an empty line.
int JLineIO::writeLine(const char* text) {
    if (!m_pSocket) nullSocket();
    const std::size_t n = std::strlen(text ? text : "");
    if (n + 3 > static_cast<std::size_t>(m_iWriteSize)) {
        // Keeps the doubled size within int, which is the type of m_iWriteSize. A text of 300
        // bytes that does not fit gets a buffer of (300 + 3) * 2 = 606 bytes.
        if ((n + 3) * 2 > 0x7FFFFFFF) throw new JTextError("JLineIO::writeLine - line too long", __FILE__, __LINE__);
        char* bigger = new char[(n + 3) * 2];
        delete[] m_pWrite;
        m_pWrite = bigger;
        m_iWriteSize = static_cast<int>((n + 3) * 2);
    }
    std::memcpy(m_pWrite, text ? text : "", n);
    m_pWrite[n] = '\r';
    m_pWrite[n + 1] = '\n';
    return m_pSocket->write(m_pWrite, static_cast<int>(n + 2));
}

// The returned text lies inside m_pRead and is valid only until the next call that moves, refills
// or replaces the buffer. Null means the end with nothing held. After "ab\r\ncd" arrives, the
// first call returns "ab" and sets m_iReadPos to 4; the next moves "cd" to the front and reads on.
char* JLineIO::readLine() {
    if (!m_pSocket) nullSocket();
    if (m_iReadPos > 0) {
        std::memmove(m_pRead, m_pRead + m_iReadPos, static_cast<std::size_t>(m_iReadEnd - m_iReadPos));
        m_iReadEnd -= m_iReadPos;
        m_iReadPos = 0;
    }
    int scan = 0;
    for (;;) {
        for (int i = scan; i < m_iReadEnd; ++i) {
            if (m_pRead[i] != '\n') continue;
            m_pRead[i] = '\0';
            // A lone LF ends a line as well; the CR is removed only directly before it.
            if (i > 0 && m_pRead[i - 1] == '\r') m_pRead[i - 1] = '\0';
            m_iReadPos = i + 1;
            return m_pRead;
        }
        // Bytes already searched are not searched again after the next read.
        scan = m_iReadEnd;
        if (m_iReadEnd > m_iMaxLine)
            throw new JTextError(__FILE__, __LINE__, "JLineIO::readLine - line longer than %d bytes", m_iMaxLine);
        // One byte always stays free for the terminator of an unterminated
        // last line.
        if (m_iReadEnd > m_iReadSize / 2 || m_iReadEnd + 1 >= m_iReadSize) {
            char* bigger = new char[static_cast<std::size_t>(m_iReadSize) * 2];
            std::memcpy(bigger, m_pRead, static_cast<std::size_t>(m_iReadEnd));
            delete[] m_pRead;
            m_pRead = bigger;
            m_iReadSize *= 2;
        }
        const int n = m_pSocket->read(m_pRead + m_iReadEnd, m_iReadSize - m_iReadEnd - 1);
        // At the end of the stream the remaining bytes count as a last line. Marking them all
        // consumed makes the next call start with an empty buffer.
        if (n <= 0) {
            if (m_iReadEnd == 0) return nullptr;
            m_pRead[m_iReadEnd] = '\0';
            m_iReadPos = m_iReadEnd;
            return m_pRead;
        }
        m_iReadEnd += n;
    }
}

// Bytes that readLine fetched ahead are delivered first, so text lines and binary data can be
// mixed on one stream. It then keeps reading until n bytes are there; a smaller answer means the
// socket gave no more.
int JLineIO::read(void* destination, int n) {
    char* out = static_cast<char*>(destination);
    int delivered = 0;
    const int held = m_iReadEnd - m_iReadPos;
    if (held > 0 && n > 0) {
        const int take = std::min(held, n);
        std::memcpy(out, m_pRead + m_iReadPos, static_cast<std::size_t>(take));
        m_iReadPos += take;
        if (m_iReadPos == m_iReadEnd) m_iReadPos = m_iReadEnd = 0;
        delivered = take;
    }
    while (delivered < n) {
        if (!m_pSocket) nullSocket();
        const int r = m_pSocket->read(out + delivered, n - delivered);
        if (r < 1) break;
        delivered += r;
    }
    return delivered;
}

// ============================================================== paced and monitored files

JFileLimitedSocket::JFileLimitedSocket(const char* fileName, int mode, int limit)
    : JFileSocket(fileName, mode, true), m_iLimit(limit) {}

int JFileLimitedSocket::read(void* buffer, int size) {
    const int n = JFileSocket::read(buffer, size);
    if (n >= 1 && m_iLimit > 0) JTime(static_cast<std::uint64_t>(m_iLimit)).sleep();
    return n;
}

// Holds the average rate down by sleeping for what is left of the time the written bytes are
// allowed. With a limit of 1000, 1500 bytes get 1000000 + 500000 = 1500000 units; if the write
// itself took 200000, the sleep is 1300000. A limit of 0 or less turns pacing off.
int JFileLimitedSocket::write(const void* buffer, int size) {
    const JTime start = JTime::preciseNow();
    const int n = JFileSocket::write(buffer, size);
    if (n >= 1 && m_iLimit > 0) {
        const std::int64_t budget = static_cast<std::int64_t>(n / m_iLimit) * 1000000 +
                                    static_cast<std::int64_t>(n % m_iLimit) * 1000000 / m_iLimit;
        const std::int64_t rest = budget - (JTime::preciseNow() - start);
        if (rest > 0) JTime(static_cast<std::uint64_t>(rest)).sleep();
    }
    return n;
}

void JOverHeatingError::getMessage(char* buffer, unsigned size) {
    const std::string text = "OverHeating error on disk " + zt_utils::toString(m_iDisk);
    copyMessage(text.c_str(), buffer, size);
}

JHeatFileSocket::JHeatFileSocket(const char* fileName, int mode, bool share, JHeatMonitor* monitor)
    : JFileSocket(fileName, mode, share), m_pMonitor(monitor) {}

// The check comes before the write, so a refused block leaves the file unchanged. Without a
// monitor, or with m_bCheck off, it is a plain file write.
int JHeatFileSocket::write(const void* buffer, int size) {
    if (m_bCheck && m_pMonitor && m_pMonitor->isOverheated(m_iDisk))
        throw new JOverHeatingError(__FILE__, __LINE__, m_iDisk);
    return JFileSocket::write(buffer, size);
}

// Does not return: it logs, then throws.
void jvectorReallocFailed() {
    zt_utils::streamLog(zt_utils::STREAM_LOG_DEBUG, nullptr, nullptr, nullptr, 0, "JVector[] : realloc chie.\n");
    throw new JTextError("JVector : out of memory", __FILE__, __LINE__);
}
