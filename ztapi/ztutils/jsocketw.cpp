// The socket base, the datagram and stream sockets, the file streams and
// the static file and directory operations, over the platform's Winsock and
// file facilities.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "JLog.h"
#include "build_flavour.h"
#include "jntdll.h"
#include "jsocket.h"
#include "jstreamlog.h"
#include "jthread.h"
#include "jutf8codec.h"
#include "platform/win_memory.h"
#include "platform/win_computer_name.h"
#include "platform/win_error.h"
#include "platform/win_sockerr.h"
#include "platform/win_sync.h"
#include "platform/win_thread.h"
#include "platform/win_time.h"
#include "ztstring.h"

using namespace winsock;

namespace {

constexpr const char* kSocketClass = "JSocket *";

// A null pointer becomes an empty string here, so the path functions below can hand their argument
// over unchecked.
std::u16string wide(const char* utf8) { return JUTF8Codec::utf8ToWide(utf8 ? utf8 : ""); }

// The error code is read when this runs, so a cleanup call made between the failure and the throw
// can replace it. Places that must clean up first save the code or build the error object
// beforehand.
JSysError* sysError(const char* function, const char* file, int line) {
    return new JSysError(GetLastError(), function, file, line, 0);
}

}  // namespace

// Errors are thrown as pointers to heap objects, so whoever catches one and doesn't rethrow it has
// to dispose of it, as tryRead() does. This macro calls a member function and needs a JSocket
// object, while THROW_SYS also works in static functions.
#define THROW_SOCKET(fn) throw socketError((fn), __FILE__, __LINE__)
#define THROW_SYS(fn) throw sysError((fn), __FILE__, __LINE__)

// ============================================================== JIOVecArray

JIOVecArray::JIOVecArray(const JIOVec* buffers, unsigned count) {
    // A null array or a count above kMaxBuffers adds no buffers at all; the list is not cut down
    // to the part that would fit.
    if (count > kMaxBuffers || !buffers) return;
    for (unsigned i = 0; i < count; ++i) {
        m_aVecs[i] = buffers[i];
        m_uRemaining += buffers[i].length;
    }
    m_uEnd = count;
}

// Marks n bytes as done after a partial transfer. With buffers of 10 and 20 bytes, advance(15)
// steps over the first, moves the second on by 5 and leaves 15 bytes remaining. An n beyond the
// total ends with nothing remaining and the excess ignored.
void JIOVecArray::advance(unsigned n) {
    // The comparison is strict, so a buffer used up exactly stays current with length 0. With
    // lengths 10 and 20, advance(10) leaves the index on the first buffer and 20 bytes remaining.
    while (m_uCurrent != m_uEnd && n > m_aVecs[m_uCurrent].length) {
        n -= m_aVecs[m_uCurrent].length;
        m_uRemaining -= m_aVecs[m_uCurrent].length;
        ++m_uCurrent;
    }
    if (m_uCurrent == m_uEnd) return;
    JIOVec& v = m_aVecs[m_uCurrent];
    const unsigned step = std::min(n, v.length);
    v.buffer = static_cast<char*>(v.buffer) + step;
    v.length -= step;
    m_uRemaining -= n;
}

// ============================================================== JSocketSet

JSocketSet JSocketSet::empty;

// Keeps each handle at most once, which lets the wait functions add their socket before every
// select. A handle that arrives when the array is full is dropped without an error.
void JSocketSet::addHandle(SOCKET h) {
    for (unsigned i = 0; i < m_oSet.fd_count; ++i)
        if (m_oSet.fd_array[i] == h) return;
    if (m_oSet.fd_count < WS_FD_SETSIZE) m_oSet.fd_array[m_oSet.fd_count++] = h;
}

// Returns how many handles are left, whether or not h was found.
unsigned JSocketSet::removeHandle(SOCKET h) {
    for (unsigned i = 0; i < m_oSet.fd_count; ++i) {
        if (m_oSet.fd_array[i] != h) continue;
        // Closes the gap so that the used entries stay contiguous from index 0, as select expects.
        // The ranges overlap, hence memmove; removing the first of three handles moves two.
        std::memmove(&m_oSet.fd_array[i], &m_oSet.fd_array[i + 1], (m_oSet.fd_count - i - 1) * sizeof(SOCKET));
        return --m_oSet.fd_count;
    }
    return m_oSet.fd_count;
}

void JSocketSet::add(const JSocket& socket) { addHandle(socket.getHandle()); }
void JSocketSet::add(const JSocket* socket) {
    if (socket) addHandle(socket->getHandle());
}
unsigned JSocketSet::remove(const JSocket& socket) { return removeHandle(socket.getHandle()); }
unsigned JSocketSet::remove(const JSocket* socket) {
    return socket ? removeHandle(socket->getHandle()) : m_oSet.fd_count;
}
// Meant to be asked after select, which cuts a set down to the sockets that are ready.
bool JSocketSet::isSet(const JSocket& socket) const {
    for (unsigned i = 0; i < m_oSet.fd_count; ++i)
        if (m_oSet.fd_array[i] == socket.getHandle()) return true;
    return false;
}

// ============================================================== JSocket

namespace {
// Swaps the base class's placeholder for "JSocket", so that an unnamed socket can still be
// recognised in the trace.
std::string socketName(const std::string& name) { return name == JTraceableObject::kUnnamed ? "JSocket" : name; }
}  // namespace

JSocket::JSocket(unsigned* traceFlags, const std::string& name) : JTraceableObject(traceFlags, socketName(name)) {}

// The object takes over the handle: close() or the destructor closes it, so the caller must not.
JSocket::JSocket(SOCKET handle, unsigned* traceFlags, const std::string& name)
    : JTraceableObject(traceFlags, socketName(name)), m_hSocket(handle) {}

void JSocket::trace(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    JLog::vlog(JLOG_TRACE, static_cast<const JTraceableObject*>(this), format, args);
    va_end(args);
}

// The calls are qualified because a destructor runs only its own class's part; JFileSocket
// releases its file handle in its own destructor before this one runs.
JSocket::~JSocket() {
    JSocket::close();
    JSocket::clearQoS();
}

// The kJErrorSocket bit marks the code as coming from Winsock, which keeps it apart from the plain
// system codes that sysError() stores.
JSysError* JSocket::socketError(const char* function, const char* file, int line) const {
    return new JSysError(static_cast<unsigned>(WSAGetLastError()) | kJErrorSocket, function, file, line, 0);
}

// On entry length holds the size of the value buffer, and on return the number of bytes written to
// it.
void JSocket::getSockOpt(int level, int option, char* value, int* length) {
    if (winsock::getsockopt(m_hSocket, level, option, value, length) == SOCKET_ERROR) THROW_SOCKET("getsockopt");
}

void JSocket::setSockOpt(int level, int option, const void* value, int length) {
    if (winsock::setsockopt(m_hSocket, level, option, static_cast<const char*>(value), length) == SOCKET_ERROR)
        THROW_SOCKET("setsockopt");
}

void JSocket::bind(const JSockAddr& address) {
    if (winsock::bind(m_hSocket, address.getSockAddr(), address.getLength()) == SOCKET_ERROR) THROW_SOCKET("bind");
}

namespace {
// The values go into JFlowSpec by position, so their order here has to match the order of its
// fields.
void fill(JFlowSpec& f, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
          std::uint32_t g, std::uint32_t h, std::uint32_t i) {
    f = JFlowSpec{a, b, c, d, e, g, h, i};
}
}  // namespace

// Only stores the values. They reach the system through applyQoS(), or through connect(), which
// passes m_pQoS along. The structure is created by whichever of the two setters runs first and is
// shared by both directions.
void JSocket::setSendingFlowSpec(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                                 std::uint32_t f, std::uint32_t g, std::uint32_t h) {
    if (!m_pQoS) m_pQoS = new JQoS{};
    fill(m_pQoS->sending, a, b, c, d, e, f, g, h);
}

void JSocket::setReceivingFlowSpec(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                                   std::uint32_t f, std::uint32_t g, std::uint32_t h) {
    if (!m_pQoS) m_pQoS = new JQoS{};
    fill(m_pQoS->receiving, a, b, c, d, e, f, g, h);
}

void JSocket::clearQoS() {
    if (!m_pQoS) return;
    // The provider buffer is released with delete[], so whatever is stored there must come from
    // new[] or be null.
    delete[] m_pQoS->providerBuffer;
    delete m_pQoS;
    m_pQoS = nullptr;
}

// Does nothing until a flow spec has been set. With no overlapped structure given, the request
// completes before WSAIoctl returns.
void JSocket::applyQoS() {
    if (!m_pQoS) return;
    DWORD returned = 0;
    if (WSAIoctl(m_hSocket, SIO_SET_QOS, m_pQoS, sizeof(JQoS), nullptr, 0, &returned, nullptr, nullptr) == SOCKET_ERROR)
        THROW_SOCKET("WSAIoctl(SIO_SET_QOS)");
    zt_utils::streamLog(zt_utils::STREAM_LOG_DEBUG, nullptr, nullptr, nullptr, 0, "applied\n");
}

// Stored for the next connect(). A negative value selects a plain blocking connect there, and 0
// checks for completion once without waiting.
void JSocket::setConnectTimeout(int ms) {
    ZT_STREAM_TRACE(this, kSocketClass, "Connect timeout set to '%d' on socket '%d'", ms, static_cast<int>(m_hSocket));
    m_iConnectTimeout = ms;
}
int JSocket::getConnectTimeout() { return m_iConnectTimeout; }

// Used by acceptConnection() as the longest wait for a client, in milliseconds; a negative value
// skips the wait and leaves the blocking to accept itself.
void JSocket::setAcceptTimeout(int ms) {
    ZT_STREAM_TRACE(this, kSocketClass, "Accept timeout set to '%d' on socket '%d'", ms, static_cast<int>(m_hSocket));
    m_iAcceptTimeout = ms;
}
int JSocket::getAcceptTimeout() { return m_iAcceptTimeout; }

int JSocket::setReadTimeout(int ms) {
    m_iReadTimeout = ms;
    return ms;
}

// Zero is logged as an error but stored all the same. It makes waitWritable() poll, so a write
// throws a JTimeoutError at once whenever the send buffer has no room.
void JSocket::setWriteTimeout(int ms) {
    if (ms != 0)
        ZT_STREAM_TRACE(this, kSocketClass, "Write timeout set to '%d' on socket '%d'", ms,
                        static_cast<int>(m_hSocket));
    else
        ZT_STREAM_ERROR(this, kSocketClass,
                        "WARNING: Write timeout set to 0 on socket '%d'. This is usually abnormal!!!\n",
                        static_cast<int>(m_hSocket));
    m_iWriteTimeout = ms;
}

// The option exists for message-oriented sockets such as UDP; on other kinds the query can fail
// and throw.
int JSocket::getMaxMessageSize() {
    int value = 0, length = sizeof value;
    getSockOpt(WS_SOL_SOCKET, WS_SO_MAX_MSG_SIZE, reinterpret_cast<char*>(&value), &length);
    return value;
}

void JSocket::setSendBufferSize(int bytes) { setSockOpt(WS_SOL_SOCKET, WS_SO_SNDBUF, &bytes, sizeof bytes); }
void JSocket::setReceiveBufferSize(int bytes) { setSockOpt(WS_SOL_SOCKET, WS_SO_RCVBUF, &bytes, sizeof bytes); }
int JSocket::getSendBufferSize() {
    int v = 0, n = sizeof v;
    getSockOpt(WS_SOL_SOCKET, WS_SO_SNDBUF, reinterpret_cast<char*>(&v), &n);
    return v;
}
int JSocket::getReceiveBufferSize() {
    int v = 0, n = sizeof v;
    getSockOpt(WS_SOL_SOCKET, WS_SO_RCVBUF, reinterpret_cast<char*>(&v), &n);
    return v;
}

// The caller owns the returned object. The first address is just a large, zeroed buffer; the
// second is built from it with the length that getsockname reported.
JSockAddr* JSocket::getLocalAddress() {
    unsigned char zero[128] = {};
    JSockAddr* a = new JSockAddr(zero, sizeof zero);
    int n = sizeof zero;
    if (winsock::getsockname(m_hSocket, const_cast<SOCKADDR*>(a->getSockAddr()), &n) == SOCKET_ERROR) {
        // The error object is made before the delete, so that freeing memory cannot disturb the
        // code it reads.
        JSysError* e = socketError("getsockname", __FILE__, __LINE__);
        delete a;
        throw e;
    }
    JSockAddr* result = new JSockAddr(a->getSockAddr(), n);
    delete a;
    return result;
}

// The caller owns the result. An unconnected socket has no peer, so getpeername fails and this
// throws.
JSockAddr* JSocket::getPeerAddress() {
    unsigned char buffer[128] = {};
    int n = sizeof buffer;
    if (winsock::getpeername(m_hSocket, reinterpret_cast<SOCKADDR*>(buffer), &n) == SOCKET_ERROR)
        THROW_SOCKET("getpeername");
    return new JSockAddr(buffer, n);
}

void JSocket::shutdown(int how) {
    if (winsock::shutdown(m_hSocket, how) == SOCKET_ERROR) THROW_SOCKET("shutdown");
    ZT_STREAM_TRACE(this, kSocketClass, "Shut down socket '%d'", static_cast<int>(m_hSocket));
}

// Returns once data, a pending connection or a close can be picked up, and throws a JTimeoutError
// when the time runs out. A negative time returns at once and leaves any blocking to the call that
// follows.
void JSocket::waitReadable(int ms) {
    if (ms < 0) return;
    // select rewrites the set it is given and empties it on a time-out, so the socket is put back
    // before every wait.
    m_oReadSet.add(*this);
    // The milliseconds are split into seconds and microseconds: 2500 becomes 2 and 500000. Winsock
    // ignores the first argument of select, so 0 will do for the highest handle.
    select(m_oReadSet, JSocketSet::empty, JSocketSet::empty, JTime(ms / 1000, (ms % 1000) * 1000), 0);
}

// The counterpart of waitReadable() for sending, with its own set, so that a wait for one
// direction doesn't alter the set of the other.
void JSocket::waitWritable(int ms) {
    if (ms < 0) return;
    m_oWriteSet.add(*this);
    select(JSocketSet::empty, m_oWriteSet, JSocketSet::empty, JTime(ms / 1000, (ms % 1000) * 1000), 0);
}

// A result of 0 means that the peer has closed a stream in an orderly way, or that an empty
// datagram arrived. Time-outs and failures are thrown.
int JSocket::read(void* buffer, int size) {
    waitReadable(m_iReadTimeout);
    const int n = winsock::recv(m_hSocket, static_cast<char*>(buffer), size, 0);
    if (n == SOCKET_ERROR) THROW_SOCKET("recv");
    return n;
}

int JSocket::readv(const JIOVec* buffers, int count) {
    waitReadable(m_iReadTimeout);
    // Only the descriptors are copied, because WSABUF orders its fields its own way; the data
    // still lands straight in the caller's buffers. A negative count is treated as none.
    std::vector<WSABUF> b(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int i = 0; i < count; ++i)
        b[static_cast<std::size_t>(i)] = {buffers[i].length, static_cast<char*>(buffers[i].buffer)};
    DWORD received = 0, flags = 0;
    if (WSARecv(m_hSocket, b.data(), static_cast<DWORD>(b.size()), &received, &flags, nullptr, nullptr) ==
        SOCKET_ERROR) {
        // A datagram too big for all the buffers together gets its own error type, so callers can
        // tell it from a failed connection.
        if (WSAGetLastError() == WSAEMSGSIZE)
            throw new JBufferSizeError(__FILE__, __LINE__, static_cast<unsigned>(WSAEMSGSIZE) | kJErrorSocket);
        THROW_SOCKET("WSARecv");
    }
    return static_cast<int>(received);
}

// The variant for callers that don't want exceptions: every JError, a time-out included, becomes
// -1, while 0 keeps its meaning from read().
int JSocket::tryRead(void* buffer, int size) {
    try {
        return read(buffer, size);
    } catch (JError* e) {
        // The error was thrown as a pointer and ends here, so it has to be freed here.
        delete e;
        return -1;
    }
}

// May be called repeatedly: INVALID_SOCKET marks the closed state, and the destructor relies on
// that after an explicit close.
void JSocket::close() {
    if (m_hSocket == INVALID_SOCKET) return;
    ZT_STREAM_TRACE(this, kSocketClass, "Closed socket '%d'", static_cast<int>(m_hSocket));
    winsock::closesocket(m_hSocket);
    m_hSocket = INVALID_SOCKET;
}

// No counts are kept here, so each result asked for is set to zero; null pointers are skipped.
void JSocket::getCounters(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) {
    if (a) *a = 0;
    if (b) *b = 0;
    if (c) *c = 0;
}

// Returns the number of bytes that send accepted. On a non-blocking socket this can be less than
// size, so the caller has to compare the two and send the rest.
int JSocket::write(const void* buffer, int size) {
    waitWritable(m_iWriteTimeout);
    const int n = winsock::send(m_hSocket, static_cast<const char*>(buffer), size, 0);
    if (n == SOCKET_ERROR) THROW_SOCKET("send");
    return n;
}

// Gathers the buffers into one send, so on a datagram socket they go out as a single message
// rather than one for each buffer.
int JSocket::writev(const JIOVec* buffers, int count) {
    waitWritable(m_iWriteTimeout);
    std::vector<WSABUF> b(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int i = 0; i < count; ++i)
        b[static_cast<std::size_t>(i)] = {buffers[i].length, static_cast<char*>(buffers[i].buffer)};
    DWORD sent = 0;
    if (WSASend(m_hSocket, b.data(), static_cast<DWORD>(b.size()), &sent, 0, nullptr, nullptr) == SOCKET_ERROR)
        THROW_SOCKET("WSASend");
    return static_cast<int>(sent);
}

int JSocket::tryWrite(const void* buffer, int size) {
    try {
        return write(buffer, size);
    } catch (JError* e) {
        delete e;
        return -1;
    }
}

// Reports the outcome through the notifier instead of returning or throwing it. notifyWritten()
// runs inside the try block, so a JError thrown by it leads to notifyFailed() as well.
void JSocket::writeNotify(const void* buffer, int size, JWriteNotifier* notifier) {
    try {
        const int n = write(buffer, size);
        if (notifier) notifier->notifyWritten(n);
    } catch (JError* e) {
        zt_utils::streamCaught(e, __FILE__, __LINE__);
        if (notifier) notifier->notifyFailed();
    }
}

void JSocket::writevNotify(const JIOVec* buffers, int count, JWriteNotifier* notifier) {
    try {
        const int n = writev(buffers, count);
        if (notifier) notifier->notifyWritten(n);
    } catch (JError* e) {
        zt_utils::streamCaught(e, __FILE__, __LINE__);
        if (notifier) notifier->notifyFailed();
    }
}

// Returns the number of ready sockets, which is above zero: a time-out and a failure are both
// thrown. The sets passed in are changed to hold only the ready sockets.
int JSocket::select(JSocketSet& readSet, JSocketSet& writeSet, JSocketSet& exceptSet, const JTime& timeout,
                    int highest) {
    TIMEVAL tv{};
    const TIMEVAL* ptv = nullptr;
    // A time with all bits set stands for no limit; it leaves ptv null, and select then waits
    // until something happens.
    if (timeout.getValue() != ~std::uint64_t{0}) {
        tv.tv_sec = static_cast<long>(timeout.getSeconds());
        tv.tv_usec = static_cast<long>(timeout.getMicroseconds());
        ptv = &tv;
    }
    // JSocketSet::empty is recognised by its address, not by its contents, and becomes a null set.
    // Passing the shared object itself would let select write to it.
    auto setOf = [](JSocketSet& s) { return &s == &JSocketSet::empty ? nullptr : s.raw(); };
    const int r = winsock::select(highest, setOf(readSet), setOf(writeSet), setOf(exceptSet), ptv);
    if (r == SOCKET_ERROR)
        throw new JSysError(static_cast<unsigned>(WSAGetLastError()) | kJErrorSocket, "select", __FILE__, __LINE__, 0);
    // Zero ready sockets means that the time has passed. Callers can therefore take a normal
    // return as success without checking the count.
    if (r == 0) throw new JTimeoutError(__FILE__, __LINE__, 0);
    return r;
}

void JSocket::wsaStartup() {
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before the
    // library has been started.
    const int r = WSAStartup(0x0002, &data);
    if (r != 0) throw new JSysError(static_cast<unsigned>(r) | kJErrorSocket, "WSAStartup", __FILE__, __LINE__, 0);
}

std::string JSocket::getLocalHostName() {
    char16_t name[256];
    // Counted in characters, not bytes: the capacity on entry and the length of the name on
    // return.
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) THROW_SYS("GetComputerNameExW");
    return JUTF8Codec::wideToUtf8(name);
}

// The caller releases the copy with delete[]. The extra byte carries the terminator.
char* JSocket::newLocalHostName() {
    const std::string name = getLocalHostName();
    char* copy = new char[name.size() + 1];
    std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

const char* JSocket::getSocketErrorText(int markedCode) { return WinsockErrorText(markedCode); }

// ============================================================== JDatagramSocket

void JDatagramSocket::connect(const JSockAddr& peer) {
    // On a datagram socket this contacts nobody: it fixes the default destination and limits which
    // sender's packets are received. m_pQoS is null unless a flow spec was set.
    if (WSAConnect(m_hSocket, peer.getSockAddr(), peer.getLength(), nullptr, nullptr, m_pQoS, nullptr) == SOCKET_ERROR)
        THROW_SOCKET("WSAConnect");
}

// Waits under the read timeout, then takes one datagram. When from is given it receives a new
// address object that the caller owns; it is left untouched if the call throws.
int JDatagramSocket::receiveFrom(char* buffer, int size, int flags, JSockAddr** from) {
    waitReadable(m_iReadTimeout);
    // Sixteen bytes is the size of an IPv4 socket address.
    unsigned char address[16] = {};
    int n = sizeof address;
    const int r = winsock::recvfrom(m_hSocket, buffer, size, flags, reinterpret_cast<SOCKADDR*>(address), &n);
    if (r == SOCKET_ERROR) THROW_SOCKET("revfrom");
    if (from) *from = new JSockAddr(address, n);
    return r;
}

// Doesn't use the write timeout, unlike write(): there is no wait before the send.
int JDatagramSocket::sendTo(const char* buffer, int size, int flags, const JSockAddr& to) {
    const int r = winsock::sendto(m_hSocket, buffer, size, flags, to.getSockAddr(), to.getLength());
    if (r == SOCKET_ERROR) THROW_SOCKET("sendto");
    return r;
}

// ============================================================== JStreamSocket

namespace {
constexpr const char* kStreamClass = "JStreamSocket *";
}

// The renderer's build throws after logging a failed listen, so that its
// caller learns of it; the plug-ins' build only logs it.
constexpr bool kThrowsOnFailedListen = zt_build::kRendererBuild;

void JStreamSocket::listen(int backlog) {
    if (winsock::listen(m_hSocket, backlog) == SOCKET_ERROR) {
        ZT_STREAM_ERROR(this, kStreamClass, "Could not listen on socket '%d' with backlog '%d'",
                        static_cast<int>(m_hSocket), backlog);
        // No system code is taken: the error carries all bits set.
        if (kThrowsOnFailedListen) throw new JSysError(0xFFFFFFFFu, "listen", __FILE__, __LINE__, 100);
        return;
    }
    ZT_STREAM_TRACE(this, kStreamClass, "Listening on socket '%d' with backlog '%d'", static_cast<int>(m_hSocket),
                    backlog);
}

// Waits under the accept timeout and returns the raw handle of the new connection, which the
// caller then owns. INVALID_SOCKET is returned only for a cancelled wait; a time-out or any other
// failure throws.
SOCKET JStreamSocket::acceptConnection(JSockAddr** from) {
    waitReadable(m_iAcceptTimeout);
    unsigned char address[16] = {};
    int n = sizeof address;
    const SOCKET h = winsock::accept(m_hSocket, reinterpret_cast<SOCKADDR*>(address), &n);
    if (h == INVALID_SOCKET) {
        // Winsock gives this code when a blocking call is interrupted, so it is treated as a
        // request to stop, not as an error.
        if (WSAGetLastError() == WSAEINTR) {
            ZT_STREAM_TRACE(this, kStreamClass, "accept connection canceled");
            return INVALID_SOCKET;
        }
        // Built before the logging below, which might otherwise change the code that it reads.
        JSysError* e = socketError("accept", __FILE__, __LINE__);
        char message[256];
        e->getMessage(message, sizeof message);
        ZT_STREAM_ERROR(this, kStreamClass, "Could not accept connection: %s", message);
        throw e;
    }
    JSockAddr peer(address, n);
    char text[256];
    peer.toString(text, 255);
    ZT_STREAM_TRACE(this, kStreamClass, "Accepted connection on TCP socket '%d' from '%s'", static_cast<int>(h), text);
    // The keep-alive values are applied to the accepted handle, not to the listening socket. The
    // structure takes the idle time and the interval in milliseconds. If the request fails, that
    // is logged and the connection is still handed out.
    if (m_iKeepAlive > 0) {
        tcp_keepalive k{static_cast<ULONG>(m_iKeepAlive), static_cast<ULONG>(m_iKeepAliveTime),
                        static_cast<ULONG>(m_iKeepAliveInterval)};
        DWORD returned = 0;
        if (WSAIoctl(h, SIO_KEEPALIVE_VALS, &k, sizeof k, nullptr, 0, &returned, nullptr, nullptr) != 0)
            ZT_STREAM_ERROR(this, kStreamClass, "Couldn't set keepalive value on client socket '%d'!",
                            static_cast<int>(h));
        else
            ZT_STREAM_TRACE(this, kStreamClass, "Keepalive on client socket '%d' set to time=%d, interval=%d",
                            static_cast<int>(h), m_iKeepAliveTime, m_iKeepAliveInterval);
    }
    // Only a successful accept stores an address here, and the caller has to delete it.
    if (from) *from = new JSockAddr(address, n);
    return h;
}

// Null means that the wait was cancelled. The new socket, owned by the caller, takes over the
// trace mask and the name; timeouts set on the listener are not passed on.
JSocket* JStreamSocket::accept() {
    const SOCKET h = acceptConnection(nullptr);
    if (h == INVALID_SOCKET) return nullptr;
    return new JSocket(h, getTraceMask(), getName());
}

// With a timeout, the connect is started in non-blocking mode, select waits for the outcome,
// blocking mode is restored, and the socket's pending error decides between success and failure.
// The socket stays open after a failure; closing it is up to the caller.
void JStreamSocket::connect(const JSockAddr& peer) {
    std::string peerText;
    JSockAddr(peer).toString(peerText);
    const int h = static_cast<int>(m_hSocket);
    ZT_STREAM_TRACE(this, kStreamClass, "Connecting socket '%d' to '%s' with timeout '%d'", h, peerText.c_str(),
                    m_iConnectTimeout);
    // Logs the error and gives it back, so one throw expression can do both.
    auto failed = [&](JSysError* e) {
        char message[1024];
        e->getMessage(message, sizeof message);
        ZT_STREAM_ERROR(this, kStreamClass, "Failed to connect socket '%d' to '%s': %s", h, peerText.c_str(), message);
        return e;
    };
    // A negative timeout leaves the waiting to the system, and WSAConnect itself returns the final
    // result.
    if (m_iConnectTimeout < 0) {
        if (WSAConnect(m_hSocket, peer.getSockAddr(), peer.getLength(), nullptr, nullptr, m_pQoS, nullptr) ==
            SOCKET_ERROR)
            throw failed(socketError("WSAConnect", __FILE__, __LINE__));
        ZT_STREAM_TRACE(this, kStreamClass, "Connected socket '%d' to '%s'", h, peerText.c_str());
        return;
    }
    // In blocking mode WSAConnect would return only when the attempt had ended, and the timeout
    // could not cut it short.
    ULONG on = 1;
    if (ioctlsocket(m_hSocket, WS_FIONBIO, &on) == SOCKET_ERROR) {
        JSysError* e = socketError("ioctlsocket(FIONBIO)", __FILE__, __LINE__);
        char message[1024];
        e->getMessage(message, sizeof message);
        ZT_STREAM_ERROR(this, kStreamClass, "Failed to put socket '%d' into non-blocking mode: %s", h, message);
        throw e;
    }
    ULONG off = 0;
    // WSAEWOULDBLOCK is the expected answer here: the attempt is under way. Any other failure is
    // final, and the wait is skipped.
    if (WSAConnect(m_hSocket, peer.getSockAddr(), peer.getLength(), nullptr, nullptr, m_pQoS, nullptr) ==
            SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        // The error is captured before the mode is switched back, because that ioctlsocket call
        // may overwrite the last error.
        JSysError* e = socketError("WSAConnect", __FILE__, __LINE__);
        ioctlsocket(m_hSocket, WS_FIONBIO, &off);
        throw failed(e);
    }
    // Winsock reports a failed connect in the exception set: watch it too,
    // so that a refused connection is reported as such at once instead of
    // as a time-out once the whole wait has passed.
    JSocketSet failures;
    failures.add(*this);
    // A non-blocking connect that succeeds makes the socket writable, so the write set is the one
    // to watch for success.
    m_oWriteSet.add(*this);
    try {
        select(JSocketSet::empty, m_oWriteSet, failures,
               JTime(m_iConnectTimeout / 1000, (m_iConnectTimeout % 1000) * 1000), 0);
    } catch (JError*) {
        // Later reads and writes expect a blocking socket, so the mode is restored on a time-out
        // too. The bare throw passes the same error object on.
        ioctlsocket(m_hSocket, WS_FIONBIO, &off);
        throw;
    }
    if (ioctlsocket(m_hSocket, WS_FIONBIO, &off) == SOCKET_ERROR) THROW_SOCKET("ioctlsocket(FIONBIO)");
    int pending = 0, length = sizeof pending;
    // select returns normally for a refused connection as well, so only this query tells how the
    // attempt ended. Zero means connected; a refusal gives 10061 (WSAECONNREFUSED), which is
    // marked as a socket code and thrown.
    getSockOpt(WS_SOL_SOCKET, WS_SO_ERROR, reinterpret_cast<char*>(&pending), &length);
    if (pending != 0)
        throw failed(
            new JSysError(static_cast<unsigned>(pending) | kJErrorSocket, "WSAConnect", __FILE__, __LINE__, 0));
    ZT_STREAM_TRACE(this, kStreamClass, "Connected socket '%d' to '%s'", h, peerText.c_str());
}

// ============================================================== JFileSocket

JFileSocket::JFileSocket() : JSocket(nullptr, "JSocket") {}

JFileSocket::JFileSocket(const char* fileName, int mode, bool share) : JSocket(nullptr, "JSocket") {
    open(fileName, mode, share, false);
}

// The handle is tested before it is taken over. If the test throws, it still belongs to the
// caller; afterwards this object closes it.
JFileSocket::JFileSocket(HANDLE handle) : JSocket(nullptr, "JSocket") {
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) THROW_SYS("JFileSocket(HANDLE)");
    m_hFile = handle;
}

JFileSocket::~JFileSocket() { JFileSocket::close(); }

// Mode 0 needs an existing file and only reads. Mode 2 writes to a new or emptied file. Mode 3
// does the same with read access and makes a scratch file. Any other value opens the file for
// both, creating it if missing and keeping its contents.
void JFileSocket::open(const char* fileName, int mode, bool share, bool direct) {
    DWORD access, creation, flags = FILE_FLAG_SEQUENTIAL_SCAN;
    switch (mode) {
        case 0:
            access = GENERIC_READ;
            creation = OPEN_EXISTING;
            break;
        case 2:
            access = GENERIC_WRITE;
            creation = CREATE_ALWAYS;
            break;
        case 3:
            access = GENERIC_READ | GENERIC_WRITE;
            creation = CREATE_ALWAYS;
            // The system removes the file when its last handle is closed, so nothing else has to
            // clean up.
            flags |= FILE_FLAG_DELETE_ON_CLOSE;
            break;
        default:
            access = GENERIC_READ | GENERIC_WRITE;
            creation = OPEN_ALWAYS;
            break;
    }
    DWORD shareMode;
    if (direct) {
        shareMode = share ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0;
        // Unbuffered access requires file offsets, transfer sizes and buffer addresses to be
        // multiples of the device's sector size. The aligned allocators of JDirectIOSocket serve
        // this.
        flags |= FILE_FLAG_NO_BUFFERING;
    } else {
        // Delete sharing is granted even when share is false, so others may rename or delete the
        // file while it is open but not read or write it.
        shareMode = share ? (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) : FILE_SHARE_DELETE;
    }
    const char* name = fileName ? fileName : "";
    m_hFile = CreateFileW(wide(name).c_str(), access, shareMode, nullptr, creation, flags, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        const std::string text = std::string("CreateFile(\"") + name + "\")";
        THROW_SYS(text.c_str());
    }
}

// Hands back only the low 32 bits of the new position: 0x100000005 would come back as 5. Use the
// 64-bit overload for files of 4 GB or more.
unsigned JFileSocket::seek(int offset, int whence) {
    return static_cast<unsigned>(seek(static_cast<std::int64_t>(offset), whence));
}

std::int64_t JFileSocket::seek(std::int64_t offset, int whence) {
    LARGE_INTEGER d, n;
    d.QuadPart = offset;
    // The values follow the C library: 1 is relative to the current position and 2 to the end.
    // Everything else counts from the start.
    const DWORD method = whence == 1 ? FILE_CURRENT : (whence == 2 ? FILE_END : FILE_BEGIN);
    if (!SetFilePointerEx(m_hFile, d, &n, method)) THROW_SYS("SetFilePointer");
    return n.QuadPart;
}

// A move by zero from the current position changes nothing and returns the position. The cast
// picks the 64-bit overload; a plain 0 would choose the one with the 32-bit result.
std::int64_t JFileSocket::tell() { return seek(static_cast<std::int64_t>(0), 1); }

// SetEndOfFile cuts or extends the file at the current position, so the seek has to come first.
// The position stays at length afterwards.
void JFileSocket::truncate(std::int64_t length) {
    seek(length, 0);
    if (!SetEndOfFile(m_hFile)) THROW_SYS("SetEndOfFile");
}

namespace {
// The system attribute is tested first, so a directory that carries it is reported as 3, not 2.
// getDirectorySize() descends only into kind 2.
std::uint32_t kindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_SYSTEM) return 3;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}
}  // namespace

// Each result is optional: a null pointer skips it.
void JFileSocket::getFileInformation(std::uint32_t* kind, std::uint64_t* size, JTime* created, JTime* lastWritten,
                                     JTime* lastAccessed) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(m_hFile, &info)) THROW_SYS("GetFileInformationByHandle");
    if (kind) *kind = kindOf(info.dwFileAttributes);
    // The system splits the size into two 32-bit halves: a high part of 1 and a low part of 0 give
    // 4294967296 bytes. The cast must precede the shift, which would not fit in 32 bits.
    if (size) *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (created) *created = JTime(info.ftCreationTime);
    if (lastWritten) *lastWritten = JTime(info.ftLastWriteTime);
    if (lastAccessed) *lastAccessed = JTime(info.ftLastAccessTime);
}

// Returns 0 at the end of the file. No select comes first, because that works on sockets only, so
// the read timeout has no effect on files.
int JFileSocket::read(void* buffer, int size) {
    DWORD done = 0;
    if (!ReadFile(m_hFile, buffer, static_cast<DWORD>(size), &done, nullptr)) THROW_SYS("ReadFile");
    return static_cast<int>(done);
}

// Returns 0 on success, not the distance moved. A negative n moves backwards.
int JFileSocket::skip(int n) {
    seek(n, 1);
    return 0;
}

int JFileSocket::rewind() {
    seek(0, 0);
    return 0;
}

void JFileSocket::close() {
    if (m_hFile == INVALID_HANDLE_VALUE) return;
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

int JFileSocket::write(const void* buffer, int size) {
    DWORD done = 0;
    if (!WriteFile(m_hFile, buffer, static_cast<DWORD>(size), &done, nullptr)) {
        // A full disk gets its own error type so that callers can react to it. The code is saved
        // first because both branches below need it.
        const DWORD code = GetLastError();
        if (code == ERROR_DISK_FULL) throw new JNoSpaceLeftError(code, "WriteFile", __FILE__, __LINE__, 0);
        throw new JSysError(code, "WriteFile", __FILE__, __LINE__, 0);
    }
    return static_cast<int>(done);
}

// Writes the buffers one after another, not as one operation. If a later one throws, the earlier
// ones are already in the file and their count is lost.
int JFileSocket::writev(const JIOVec* buffers, int count) {
    int total = 0;
    for (int i = 0; i < count; ++i) total += write(buffers[i].buffer, static_cast<int>(buffers[i].length));
    return total;
}

void JFileSocket::flushFileBuffers() {
    if (!FlushFileBuffers(m_hFile)) THROW_SYS("FlushFileBuffers");
}

namespace {
// Created at first use and not deleted, so the lock and the map below stay usable while other
// static objects are being destroyed.
JMutex& viewLock() {
    static JMutex* m = new JMutex;
    return *m;
}
// Maps each address returned by mmap() to the base address of its view, which is what
// UnmapViewOfFile needs.
std::map<void*, void*>& viewMap() {
    static auto* m = new std::map<void*, void*>;
    return *m;
}
DWORD g_granularity = 0;
}  // namespace

// Maps part of the file and returns a pointer to exactly the requested offset. The result must go
// back through munmap(). Closing the file beforehand doesn't invalidate the view.
void* JFileSocket::mmap(std::uint64_t offset, std::uint64_t length, bool writable) {
    if (g_granularity == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        g_granularity = info.dwAllocationGranularity;
        if (g_granularity == 0) THROW_SYS("GetSystemInfo");
    }
    // A view may start only at a multiple of the allocation granularity. With 65536 and offset
    // 70000, delta is 4464: the view starts at 65536, is 4464 bytes longer, and the returned
    // pointer lies 4464 bytes into it.
    const std::uint64_t delta = offset % g_granularity;
    const std::uint64_t start = offset - delta;
    if (length + delta > 0xFFFFFFFFull)
        throw new JSysError(ERROR_NOT_SUPPORTED, "mmap with length > 4GB", __FILE__, __LINE__, 0);
    // The two zeros give the mapping the file's current size, so it doesn't grow the file, and an
    // empty file cannot be mapped. A writable mapping also needs a file opened for both reading
    // and writing.
    HANDLE mapping = CreateFileMappingA(m_hFile, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) THROW_SYS("CreateFileMapping");
    void* base = MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), static_cast<SIZE_T>(length + delta));
    if (!base) {
        // CloseHandle may change the last error, so the cause of the failed mapping is kept first.
        const DWORD code = GetLastError();
        CloseHandle(mapping);
        throw new JSysError(code, "MapViewOfFile", __FILE__, __LINE__, 0);
    }
    // The view keeps the mapping object alive, so the handle is no longer needed and only the view
    // has to be released later.
    CloseHandle(mapping);
    void* address = static_cast<char*>(base) + delta;
    JAutoLock lock(viewLock());
    viewMap()[address] = base;
    return address;
}

// The length is ignored, since the system can only release a view as a whole. The address must be
// the one that mmap() returned.
void JFileSocket::munmap(void* address, std::uint64_t) {
    JAutoLock lock(viewLock());
    void* base = address;
    auto it = viewMap().find(address);
    if (it != viewMap().end()) {
        base = it->second;
        viewMap().erase(it);
    }
    // An address that no view starts at is refused by the system layer, not
    // unmapped by guesswork.
    if (!UnmapViewOfFile(base)) THROW_SYS("UnmapViewOfFile");
}

// ============================================================== JDirectIOSocket

JDirectIOSocket::JDirectIOSocket(const char* fileName, int mode, bool share) : JFileSocket() {
    open(fileName, mode, share, true);
    // The alignment is only ever raised: a file that reports a smaller value leaves the class's
    // default in place.
    const DWORD alignment = GetFileDirectIoAlignment(m_hFile);
    if (alignment > m_uAlignment) m_uAlignment = alignment;
}

// The address of the heap block is kept whole (a pointer's width) just
// before the returned address.
void* JDirectIOSocket::allocateAligned(unsigned size, unsigned alignment) {
    // The rounding below uses a bit mask and works only for powers of two. For 512, 512 & 511 is 0
    // and passes; for 48, 48 & 47 is 32 and the request is refused.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    const std::size_t extra = alignment + sizeof(void*);
    void* raw = std::malloc(static_cast<std::size_t>(size) + extra);
    if (!raw) return nullptr;
    // Room for the saved pointer is skipped before rounding up. With 8-byte pointers, alignment
    // 512 and a block at 0x1010, this gives 0x1018, then 0x1200, and the block's address is kept
    // at 0x11F8.
    std::uintptr_t p = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    p = (p + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
    // Copied bytewise because a small alignment, such as 1, can leave this slot unaligned for a
    // pointer.
    std::memcpy(reinterpret_cast<void*>(p - sizeof(void*)), &raw, sizeof raw);
    return reinterpret_cast<void*>(p);
}

// Accepts only pointers from allocateAligned(), since it reads the block's address from just
// before p. Null is ignored.
void JDirectIOSocket::freeAligned(void* p) {
    if (!p) return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof raw);
    std::free(raw);
}

void* JDirectIOSocket::allocatePages(unsigned size, unsigned alignment) {
    // The alignment affects only the size: it is rounded up to a multiple of at least 4096, so
    // 5000 bytes become 8192. The 64-bit arithmetic keeps sizes near 4 GB from wrapping to a small
    // number. A size of 0 returns null.
    const std::uint64_t unit = std::max<std::uint64_t>(alignment, 4096);
    const std::uint64_t rounded = (static_cast<std::uint64_t>(size) + unit - 1) / unit * unit;
    if (rounded == 0) return nullptr;
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(rounded), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void JDirectIOSocket::freePages(void* p) {
    // With MEM_RELEASE the size has to be 0, and the whole region goes; p must be the address that
    // allocatePages() returned.
    if (p) VirtualFree(p, 0, MEM_RELEASE);
}

// ============================================================== file operations

void JFileSocket::moveFile(const char* from, const char* to, bool replace) {
    // Copying lets a file move to another volume, where a rename is impossible. Write-through
    // delays the return until the move has reached the disk.
    DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
    if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), flags)) THROW_SYS("MoveFileEx");
}

void JFileSocket::copyFile(const char* from, const char* to, bool replace) {
    if (!CopyFileExW(wide(from).c_str(), wide(to).c_str(), nullptr, nullptr, nullptr,
                     replace ? 0 : COPY_FILE_FAIL_IF_EXISTS))
        THROW_SYS("CopyFile");
}

void JFileSocket::deleteFile(const char* path) {
    if (!DeleteFileW(wide(path).c_str())) THROW_SYS("DeleteFile");
}

// Under disk quotas the amount free to the caller can be smaller than the total free space.
void JFileSocket::getDiskFreeSpace(const char* path, std::uint64_t* freeToCaller, std::uint64_t* total,
                                   std::uint64_t* totalFree) {
    if (!GetDiskFreeSpaceExW(wide(path).c_str(), freeToCaller, total, totalFree)) THROW_SYS("GetDiskFreeSpaceEx");
}

// The current directory belongs to the whole process, so this changes how relative paths resolve
// in every thread, including the names used by openTempFile().
void JFileSocket::setCurrentDirectory(const char* path) {
    if (!SetCurrentDirectoryW(wide(path).c_str())) THROW_SYS("SetCurrentDirectory");
}

std::string JFileSocket::getCurrentDirectory() {
    std::vector<char16_t> buffer(260);
    DWORD n = GetCurrentDirectoryW(260, buffer.data());
    // When the path fits, the result is its length without the terminator; otherwise it is the
    // required size including it. A value above 260 therefore serves directly as the new buffer
    // size.
    if (n > 260) {
        buffer.resize(n);
        n = GetCurrentDirectoryW(n, buffer.data());
    }
    if (n == 0) THROW_SYS("GetCurrentDirectory");
    return JUTF8Codec::wideToUtf8(buffer.data());
}

std::string JFileSocket::getTempPath() {
    char16_t probe[1];
    // Called with a one-character buffer just to learn the required size, terminator included.
    const DWORD need = GetTempPathW(1, probe);
    if (need == 0) THROW_SYS("GetTempPath");
    std::vector<char16_t> buffer(need);
    const DWORD n = GetTempPathW(need, buffer.data());
    if (n == 0) THROW_SYS("GetTempPath");
    std::u16string text(buffer.data(), n);
    // GetTempPathW ends its result with a backslash, which is removed so that callers can append a
    // separator and a name.
    if (!text.empty()) text.pop_back();
    return JUTF8Codec::wideToUtf8(text);
}

void JFileSocket::createDirectory(const char* path) {
    if (!CreateDirectoryW(wide(path).c_str(), nullptr)) {
        const std::string text = std::string("CreateDirectory(\"") + (path ? path : "") + "\")";
        THROW_SYS(text.c_str());
    }
}

// Without recursive, the directory has to be empty. With it, the shell removes the whole tree
// without asking, and as no undo flag is set, nothing is kept for recovery.
void JFileSocket::removeDirectory(const char* path, bool recursive) {
    if (!recursive) {
        if (!RemoveDirectoryW(wide(path).c_str())) THROW_SYS("RemoveDirectory");
        return;
    }
    std::u16string list = wide(path);
    list.push_back(0);  // the second terminator of the source list
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    const int r = SHFileOperationW(&op);
    // The shell call returns its code directly, so GetLastError is not consulted.
    if (r != 0) throw new JSysError(static_cast<unsigned>(r), "SHFileOperation", __FILE__, __LINE__, 0);
}

namespace {
// Shared by the query for a single path and the directory iterator, so both report the same kinds
// and sizes.
void fillFromFind(const WIN32_FIND_DATAW& d, std::uint32_t* kind, std::uint64_t* size, JTime* created,
                  JTime* lastWritten, JTime* lastAccessed) {
    if (kind) *kind = kindOf(d.dwFileAttributes);
    if (size) *size = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    if (created) *created = JTime(d.ftCreationTime);
    if (lastWritten) *lastWritten = JTime(d.ftLastWriteTime);
    if (lastAccessed) *lastAccessed = JTime(d.ftLastAccessTime);
}
}  // namespace

void JFileSocket::getFileInformation(const char* path, std::uint32_t* kind, std::uint64_t* size, JTime* created,
                                     JTime* lastWritten, JTime* lastAccessed) {
    // FindFirstFile rejects a trailing separator, so these are removed. Three characters are kept
    // so that a drive root such as "C:\" is not cut to "C:", which means something else.
    std::string p = path ? path : "";
    while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    // A drive root has no directory entry of its own to find, so "C:\" becomes "C:\*" and the
    // details are those of the first entry found there.
    if (p.size() == 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\')) p += "*";
    // The root of this system's tree answers for itself.
    if (p == "/" || p == "\\") p = "/.";
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(wide(p.c_str()).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) THROW_SYS("FindFirstFile");
    fillFromFind(d, kind, size, created, lastWritten, lastAccessed);
    FindClose(h);
}

// Returns the number of items in the tree that are not plain directories and adds their sizes to
// *bytes, which the caller must zero first. A directory with a 100-byte file and a subdirectory
// holding a 50-byte file gives 2 and 150.
std::uint64_t JFileSocket::getDirectorySize(const std::string& directory, std::uint64_t* bytes) {
    JDirectoryIterator it(directory.c_str(), "*");
    std::uint64_t count = 0;
    std::uint32_t kind;
    std::uint64_t size;
    // Asking for kind and size makes the iterator use the search that supplies them. The name is
    // valid only until the next call to next().
    while (const char* name = it.next(&kind, &size, nullptr, nullptr, nullptr)) {
        // These entries refer to the directory itself and its parent; descending into them would
        // not end.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Entries are looked at without following links (a link is counted
        // as an item of its own), so a link to a parent cannot loop.
        if (kind == 2) {
            count += getDirectorySize(directory + "/" + name, bytes);
        } else {
            if (bytes) *bytes += size;
            ++count;
        }
    }
    return count;
}

namespace {
JMutex& tempLock() {
    static JMutex* m = new JMutex;
    return *m;
}
// Starts at the tick count of the moment the library is loaded.
std::uint32_t g_tempCounter = GetTickCount();
std::uint32_t& tempCounter() { return g_tempCounter; }
}  // namespace

int JFileSocket::makeTempFileName(char* buffer, unsigned size) {
    std::uint32_t value;
    {
        JAutoLock lock(tempLock());
        // The number is taken and advanced under the lock, so two threads cannot get the same
        // name. Names repeat within a process only after 2^32 calls.
        value = tempCounter()++;
    }
    // Eight hexadecimal digits and the suffix make 12 characters, plus the terminator: 0x1A2B
    // gives "00001A2B.tmp". It has no directory part, so it refers to the current directory.
    return zt_utils::snprintfTerminated(buffer, size, "%08X.tmp", value);
}

FILE* JFileSocket::openTempFile() {
    char name[32];
    makeTempFileName(name, sizeof name);
    // The C run time's temporary file: created new (a name that exists, or
    // a link planted under it, makes the open fail instead of being
    // followed), and gone from the directory at once so that it vanishes
    // when its last descriptor is closed.
    const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Failures here are reported as null, not thrown, unlike in the other file operations.
    if (fd < 0) return nullptr;
    ::unlink(name);
    FILE* f = ::fdopen(fd, "wb+");
    // If fdopen fails, the descriptor still belongs to this function. On success it belongs to the
    // stream, and the caller's fclose closes it.
    if (!f) ::close(fd);
    return f;
}

// ============================================================== JDirectoryIterator

namespace {
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006u);
}

JDirectoryIterator::JDirectoryIterator(const char* directory, const char* pattern)
    : m_sDirectory(wide(directory)), m_sPattern(wide(pattern)) {
    // next() adds its own separator, so "C:\" is stored as "C:" and becomes "C:\" again when used.
    while (!m_sDirectory.empty() && (m_sDirectory.back() == u'\\' || m_sDirectory.back() == u'/'))
        m_sDirectory.pop_back();
}

JDirectoryIterator::~JDirectoryIterator() {
    // Has to come before the delete: close() looks at m_pNtDll to decide how the search handle
    // must be released.
    close();
    delete m_pNtDll;
}

void JDirectoryIterator::close() {
    if (m_hSearch != INVALID_HANDLE_VALUE) {
        // One member holds two kinds of handle. A directory opened with CreateFileW needs
        // CloseHandle, a search from FindFirstFileW needs FindClose.
        if (m_pNtDll)
            CloseHandle(m_hSearch);
        else
            FindClose(m_hSearch);
        m_hSearch = INVALID_HANDLE_VALUE;
    }
    // Resets the iterator, so the next call to next() starts the listing again from the beginning.
    m_bFirst = true;
}

// Returns the next name, or null at the end; other failures throw. The text lives in m_sName and
// is overwritten by the following call.
const char* JDirectoryIterator::next(std::uint32_t* kind, std::uint64_t* size, JTime* created, JTime* lastWritten,
                                     JTime* lastAccessed) {
    // If the first call asks for names only, the native directory query is used. The choice lasts
    // as long as the object, and that path fills in no details, so a caller who wants them must
    // ask from the first call on.
    if (m_hSearch == INVALID_HANDLE_VALUE && m_bFirst && !kind && !size && !created && !lastWritten && !lastAccessed &&
        !m_pNtDll)
        m_pNtDll = new JNtDll();

    if (m_pNtDll) {
        UNICODE_STRING filter{};
        if (m_hSearch == INVALID_HANDLE_VALUE) {
            const std::u16string dir = m_sDirectory + u"\\";
            // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
            m_hSearch =
                CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (m_hSearch == INVALID_HANDLE_VALUE) THROW_SYS("CreateFileW");
        }
        // The structure points into m_sPattern without copying it, so it is set up again for each
        // call and the pattern must not change in between.
        m_pNtDll->m_pRtlInitUnicodeString(&filter, m_sPattern.c_str());
        alignas(8) unsigned char result[4094 + 2];
        unsigned char ioStatus[16] = {};
        // TRUE asks for a single entry per call, so one name at most has to be unpacked. The last
        // argument restarts the scan on the first call; later calls continue where the handle
        // stands.
        const NTSTATUS status = m_pNtDll->m_pNtQueryDirectoryFile(
            m_hSearch, nullptr, nullptr, nullptr, ioStatus, result, 4094, 12, TRUE, &filter, m_bFirst ? TRUE : FALSE);
        m_bFirst = false;
        // This status is negative as a signed number too, so it has to be tested before the
        // general failure check.
        if (status == kNoMoreFiles) return nullptr;
        if (status < 0)
            throw new JNtDllError(static_cast<unsigned>(status), "NtQueryDirectoryFile", __FILE__, __LINE__, 0);
        std::uint64_t got = 0;
        // The second half of the status block holds the number of bytes delivered. At least 12 are
        // needed, because the name's length is read at offset 8 and its text starts at 12.
        std::memcpy(&got, ioStatus + 8, sizeof got);
        if (got < 12) throw new JTextError("NtQueryDirectoryFile returned an empty result", __FILE__, __LINE__);
        std::uint32_t nameLength;
        std::memcpy(&nameLength, result + 8, sizeof nameLength);
        // The length is in bytes and the text has no terminator: 10 bytes make the 5 characters of
        // "a.txt". Halving and doubling below keeps an odd length from writing past the string.
        std::u16string name(nameLength / 2, u'\0');
        std::memcpy(name.data(), result + 12, nameLength / 2 * 2);
        m_sName = JUTF8Codec::wideToUtf8(name);
        return m_sName.c_str();
    }

    if (m_hSearch == INVALID_HANDLE_VALUE && m_bFirst) {
        const std::u16string query = m_sDirectory + u"\\" + m_sPattern;
        m_hSearch = FindFirstFileW(query.c_str(), &m_oFindData);
        // Cleared before the result is checked, so that after a failed first search another call
        // returns null instead of searching again.
        m_bFirst = false;
        if (m_hSearch == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_NO_MORE_FILES) return nullptr;
            THROW_SYS("FindFirstFile");
        }
    } else {
        // The first search opened nothing, so there is nothing to continue.
        if (m_hSearch == INVALID_HANDLE_VALUE) return nullptr;
        if (!FindNextFileW(m_hSearch, &m_oFindData)) {
            // The handle stays open at the end of the listing, so further calls return null again
            // until close() resets the iterator or the destructor runs.
            if (GetLastError() == ERROR_NO_MORE_FILES) return nullptr;
            THROW_SYS("FindNextFile");
        }
    }
    fillFromFind(m_oFindData, kind, size, created, lastWritten, lastAccessed);
    m_sName = JUTF8Codec::wideToUtf8(m_oFindData.cFileName);
    return m_sName.c_str();
}
