// IPv4 addresses, interfaces and sockets over the platform's Winsock and
// name-lookup facilities.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jip.h"
#include "jstreamlog.h"
#include "platform/name_lookup.h"
#include "platform/win_error.h"
#include "ztstring.h"

using namespace winsock;

namespace {

// Builds the exception for a failed socket call and leaves the throw to the caller. Code 0 means
// "read WSAGetLastError now", so no other Winsock call may come between the failure and this one.
// A call that returns its error directly passes that code instead. The kJErrorSocket bit marks the
// number as a socket code.
JSysError* wsaError(const char* function, const char* file, int line, int code = 0) {
    return new JSysError(static_cast<unsigned>(code ? code : WSAGetLastError()) | kJErrorSocket, function, file, line,
                         0);
}

// A macro rather than a function, so that the error carries the file and line of the failing call.
#define THROW_WSA(fn) throw wsaError((fn), __FILE__, __LINE__)

// The address goes in as it stands, already in network order, while the port comes in host order
// and is swapped here. Port 554 is 0x022A and ends up as the bytes 02 2A. Address 0 stands for any
// local interface, port 0 for one the system picks.
SOCKADDR_IN inet(std::uint32_t address, unsigned short port) {
    SOCKADDR_IN a{};
    a.sin_family = WS_AF_INET;
    a.sin_port = ws_htons(port);
    a.sin_addr.s_addr_value = address;
    return a;
}

// Whether text is a dotted address that inet_addr would take, including
// "255.255.255.255" itself (which inet_addr cannot tell from a failure).
bool parseDotted(const char* text, std::uint32_t& address) {
    // A null text returns before address is written, so callers may read it only after true.
    if (!text) return false;
    address = winsock::inet_addr(text);
    // Any value but all ones is a sure success. All ones is either the failure mark or the real
    // broadcast address, which the scan below settles.
    if (address != WS_INADDR_NONE) return true;
    unsigned a, b, c, d;
    char tail;
    return std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 255 && b == 255 && c == 255 &&
           d == 255;
}

}  // namespace

// ============================================================== JSockAddr (IPv4 parts)

void JSockAddr::getHostName(char* buffer, int size) {
    // The text is emptied first, so a missing address or a family not handled below gives an empty
    // string. With a size of 0 or less the buffer is left alone.
    if (size > 0) buffer[0] = '\0';
    if (!m_pAddr) return;
    const int family = getFamily();
    if (family == 22) {
        toString(buffer, size);
    } else if (family == 2) {
        // Family 2 is IPv4. The temporary copy is a JInetAddr, so its own override runs and does
        // the reverse lookup that this base class lacks.
        JInetAddr(*this).getHostName(buffer, size);
    }
}

JSockAddr* JSockAddr::fromUrl(const char* url) {
    const char* u = url ? url : "";
    // A port out of 0 to 65535 is refused rather than cut to 16 bits into
    // another port; so is one of more digits than a number holds, which
    // "%d" would wrap into any value (0 among them).
    auto readPort = [](const char* text, int& port) {
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise refuse a good port.
        errno = 0;
        const long long value = std::strtoll(text, &end, 10);
        if (end == text || errno == ERANGE || value < 0 || value > 65535) return false;
        port = static_cast<int>(value);
        return true;
    };
    if (std::strncmp(u, "udp://", 6) == 0 || std::strncmp(u, "tcp://", 6) == 0) {
        const char* rest = u + 6;
        // At most 255 characters pass, which with the terminator just fill the work buffer that
        // strcpy writes to.
        if (std::strlen(rest) >= 256) throw new JTextError("bad ip url format", __FILE__, __LINE__);
        char work[256];
        std::strcpy(work, rest);
        char* colon = std::strchr(work, ':');
        int port = 0;
        // The colon is tested first, since colon + 1 means nothing without one. Unlike rtsp, these
        // two schemes have no default port.
        if (!colon || !readPort(colon + 1, port)) throw new JTextError("bad ip url format", __FILE__, __LINE__);
        *colon = '\0';
        return new JInetAddr(work, static_cast<unsigned short>(port));
    }
    if (std::strncmp(u, "svc://", 6) == 0) return nullptr;
    // All that follows the scheme is taken as the host, without looking for a colon, and the port
    // stays 0.
    if (std::strncmp(u, "ipmq://", 7) == 0) return new JInetAddr(u + 7, 0);
    if (std::strncmp(u, "rtsp://", 7) == 0) {
        const char* rest = u + 7;
        if (std::strlen(rest) >= 256) throw new JTextError("bad ip url format", __FILE__, __LINE__);
        char work[256];
        std::strcpy(work, rest);
        char* slash = std::strchr(work, '/');
        if (!slash) throw new JTextError("bad rtsp url format, missing mediafile", __FILE__, __LINE__);
        *slash = '\0';
        const char* media = slash + 1;
        // The standard RTSP port, kept when the host part has no colon.
        int port = 554;
        if (char* colon = std::strchr(work, ':')) {
            if (!readPort(colon + 1, port)) throw new JTextError("bad ip url format", __FILE__, __LINE__);
            *colon = '\0';
        }
        return new JRTSPAddr(work, static_cast<unsigned short>(port), media);
    }
    throw new JTextError("unknown url type", __FILE__, __LINE__);
}

// ============================================================== JInetAddr

JInetAddr::JInetAddr(int interfaceNumber, unsigned short port) {
    // The interface must come first: setInterface replaces the whole address block, port included,
    // and would wipe a port set before it.
    setInterface(interfaceNumber);
    setPort(port);
}

JInetAddr::JInetAddr(const char* host, unsigned short port) { lookup(host, port); }

// Gives the 16-byte block that lookup and setNumeric later copy their finished address into.
void JInetAddr::makeEmptyIPv4() { assign(nullptr, sizeof(SOCKADDR_IN)); }

void JInetAddr::lookup(const char* host, unsigned short port) {
    // A failed lookup leaves an all-zero block, never stale or random bytes.
    makeEmptyIPv4();
    std::uint32_t address;
    if (!parseDotted(host, address)) {
        // The resolver returns its error code, 0 for success, so the code is handed on instead of
        // being read from WSAGetLastError. A null host is looked up as an empty name.
        const int code = LookupHostAddress(host ? host : "", &address);
        if (code != 0) throw wsaError("WSALookupServiceNextW", __FILE__, __LINE__, code);
    }
    // Reached only with a valid address, so the block goes from all zeros to complete in one copy.
    const SOCKADDR_IN a = inet(address, port);
    std::memcpy(m_pAddr, &a, sizeof a);
}

// Works like lookup but stops where that would ask the resolver. The error text quotes no more
// than 200 characters of the input.
void JInetAddr::setNumeric(const char* dottedText, unsigned short port) {
    makeEmptyIPv4();
    std::uint32_t address;
    // A text that is not an address must not become the broadcast address.
    if (!parseDotted(dottedText, address))
        throw new JTextError(__FILE__, __LINE__, "not a dotted IPv4 address: '%.200s'", dottedText ? dottedText : "");
    const SOCKADDR_IN a = inet(address, port);
    std::memcpy(m_pAddr, &a, sizeof a);
}

void JInetAddr::setInterface(int interfaceNumber) {
    if (interfaceNumber < 1) {
        // The any-address with port 0, made without asking the system.
        const SOCKADDR_IN a = inet(0, 0);
        assign(&a, sizeof a);
        return;
    }
    // This socket carries no data; it exists because the address list can only be asked for
    // through one. It is closed on the failure path and on the success path.
    const SOCKET s = winsock::socket(WS_AF_INET, WS_SOCK_DGRAM, WS_IPPROTO_UDP);
    if (s == INVALID_SOCKET) THROW_WSA("socket(AF_INET,SOCK_DGRAM,IPPROTO_UDP)");
    alignas(8) unsigned char buffer[1024];
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_ADDRESS_LIST_QUERY, nullptr, 0, buffer, sizeof buffer, &returned, nullptr, nullptr) ==
        SOCKET_ERROR) {
        // The error object is made before closesocket, which may change the last error code.
        JSysError* e = wsaError("WSAIoctl(SIO_ADDRESS_LIST_QUERY)", __FILE__, __LINE__);
        closesocket(s);
        throw e;
    }
    closesocket(s);
    const auto* list = reinterpret_cast<const SOCKET_ADDRESS_LIST*>(buffer);
    if (interfaceNumber > list->iAddressCount)
        throw new JTextError(__FILE__, __LINE__, "invalid interface number : %d/%d", interfaceNumber,
                             list->iAddressCount);
    // Numbers start at 1 and the array at 0, so number 1 reads Address[0]. The test above has
    // ruled out numbers past the end, and the early return those below 1.
    const SOCKET_ADDRESS& entry = list->Address[interfaceNumber - 1];
    assign(entry.lpSockaddr, entry.iSockaddrLength);
}

void JInetAddr::setPort(unsigned short port) {
    // The port lies in bytes 2 and 3 of the address, so a missing block, or one under 4 bytes, is
    // replaced by an all-zero one before the write.
    if (!m_pAddr || m_iLength < 4) makeEmptyIPv4();
    const std::uint16_t p = ws_htons(port);
    std::memcpy(m_pAddr + 2, &p, sizeof p);
}

// Answers in host order, and 0 both for port 0 and for a missing or too short address.
unsigned short JInetAddr::getPort() const {
    if (!m_pAddr || m_iLength < 4) return 0;
    std::uint16_t p;
    std::memcpy(&p, m_pAddr + 2, sizeof p);
    return ws_ntohs(p);
}

std::uint32_t JInetAddr::getAddress() const {
    // The address fills bytes 4 to 7, hence the 8 byte minimum. memcpy avoids reading an integer
    // through a byte pointer that may not be aligned for it.
    if (!m_pAddr || m_iLength < 8) return 0;
    std::uint32_t a;
    std::memcpy(&a, m_pAddr + 4, sizeof a);
    return a;
}

std::string JInetAddr::getIPString() const { return winsock::inet_ntoa(IN_ADDR{getAddress()}); }

void JInetAddr::toString(char* buffer, int size) {
    if (size <= 0) return;
    buffer[0] = '\0';
    if (!m_pAddr || m_iLength < 8) return;
    zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%d.%d.%d.%d:%d", m_pAddr[4], m_pAddr[5],
                                 m_pAddr[6], m_pAddr[7], getPort());
}

void JInetAddr::getHostName(char* buffer, int size) {
    if (size <= 0) return;
    buffer[0] = '\0';
    if (!m_pAddr || m_iLength < 8) return;
    char name[256];
    // 0 means a name was found. Any other answer falls back to the numeric text, so a failed
    // reverse lookup is not an error for the caller.
    if (LookupHostName(getAddress(), name, sizeof name) == 0)
        zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%s:%d", name, getPort());
    else
        toString(buffer, size);
}

namespace {
// Fills records, which must have space for room entries, and returns how many were written. Both
// public interface queries go through here.
int interfaceRecords(winsock::INTERFACE_INFO* records, int room) {
    const SOCKET s = winsock::socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) THROW_WSA("WSASocket(AF_INET, SOCK_DGRAM, 0, 0, 0, 0)");
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, records, static_cast<DWORD>(room * sizeof *records), &returned,
                 nullptr, nullptr) == SOCKET_ERROR) {
        JSysError* e = wsaError("WSAIoctl()", __FILE__, __LINE__);
        closesocket(s);
        throw e;
    }
    closesocket(s);
    // The call reports bytes, so dividing by the record size gives the count.
    return static_cast<int>(returned / sizeof *records);
}
}  // namespace

int JInetAddr::getInterfaceCount() {
    winsock::INTERFACE_INFO records[20];
    return interfaceRecords(records, 20);
}

// Appends to the list without clearing it, so entries already there stay. Each new entry gets its
// place in this query, counted from 1.
void JInetAddr::getInterfaces(std::vector<JInetInterface>& list) {
    winsock::INTERFACE_INFO records[20];
    const int n = interfaceRecords(records, 20);
    for (int i = 0; i < n; ++i) list.push_back(JInetInterface{i + 1, records[i]});
}

// ============================================================== JRTSPAddr

JRTSPAddr::JRTSPAddr(const char* host, unsigned short port, const char* mediaFile) {
    // If the lookup throws, no media file has been allocated yet, so nothing is left to free.
    lookup(host, port);
    setMediaFile(mediaFile);
}

// Each object has its own copy of the media file text, because each destructor frees the text it
// holds.
JRTSPAddr::JRTSPAddr(const JRTSPAddr& other) : JInetAddr(other) { setMediaFile(other.m_pMediaFile); }

JRTSPAddr& JRTSPAddr::operator=(const JRTSPAddr& other) {
    if (this != &other) {
        JInetAddr::operator=(other);
        setMediaFile(other.m_pMediaFile);
    }
    return *this;
}

JRTSPAddr::~JRTSPAddr() { std::free(m_pMediaFile); }

void JRTSPAddr::setMediaFile(const char* mediaFile) {
    // The copy is made before the old text is freed, so passing this object's own getMediaFile()
    // works. Null clears the media file. strdup allocates with malloc, which is why free and not
    // delete releases it.
    char* copy = mediaFile ? ::strdup(mediaFile) : nullptr;
    std::free(m_pMediaFile);
    m_pMediaFile = copy;
}

void JRTSPAddr::set(const char* host, unsigned short port, const char* mediaFile) {
    // If the lookup throws, the old media file stays while the address is already zeroed.
    lookup(host, port);
    setMediaFile(mediaFile);
}

void JRTSPAddr::setNumeric(const char* dottedText, unsigned short port, const char* mediaFile) {
    JInetAddr::setNumeric(dottedText, port);
    setMediaFile(mediaFile);
}

// ============================================================== JUDPSocket

namespace {
constexpr const char* kUdpClass = "JUDPSocket *";
constexpr const char* kTcpClass = "JTCPSocket *";
constexpr const char* kIpmClass = "JIPMulticastSocket *";
}  // namespace

JUDPSocket::JUDPSocket(unsigned* traceFlags, const std::string& name) : JDatagramSocket(traceFlags, name) { create(); }

JUDPSocket::JUDPSocket(unsigned short port) : JDatagramSocket(nullptr, "UDPSocket") {
    create();
    bind(port);
}

JUDPSocket::JUDPSocket(const JSockAddr& peer, int firstPort, int lastPort) : JDatagramSocket(nullptr, "UDPSocket") {
    create();
    // With either port 0 there is no bind here, and the connect in setPeer lets the system choose
    // the local port.
    if (firstPort != 0 && lastPort != 0) {
        int port = firstPort;
        for (;;) {
            std::printf("Trying port %d ... ", port);
            const SOCKADDR_IN a = inet(0, static_cast<unsigned short>(port));
            // Calls Winsock directly, not the class's bind, because that would throw on the first
            // busy port instead of letting the loop go on.
            if (winsock::bind(m_hSocket, reinterpret_cast<const SOCKADDR*>(&a), sizeof a) == 0) {
                std::printf("OK\n");
                break;
            }
            // Saved at once, since the output that follows could change the last error.
            const int code = WSAGetLastError();
            std::printf("FAILED (%d)\n", code);
            ++port;
            // For the range 5000 to 5002 the loop tries all three ports, then throws with the code
            // of the last failure. A range whose end lies below its start gets one try.
            if (port > lastPort || port < firstPort) {
                std::fflush(stdout);
                throw wsaError("socket", __FILE__, __LINE__, code);
            }
        }
        std::fflush(stdout);
    }
    // Comes after the bind, so that the connection keeps the local port just found.
    setPeer(peer);
}

// Call it only on a socket that holds no handle: m_hSocket is overwritten, not closed.
void JUDPSocket::create() {
    m_hSocket = winsock::socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
    if (m_hSocket == INVALID_SOCKET) THROW_WSA("socket");
    setSendBufferSize(65535);
    setReceiveBufferSize(65535);
}

void JUDPSocket::bind(unsigned short port) {
    const SOCKADDR_IN a = inet(0, port);
    if (winsock::bind(m_hSocket, reinterpret_cast<const SOCKADDR*>(&a), sizeof a) == SOCKET_ERROR) THROW_WSA("bind");
}

void JUDPSocket::setPeer(const JSockAddr& peer) {
    // Connecting a UDP socket sends nothing. It fixes the default destination and makes the socket
    // accept datagrams from that peer alone.
    if (winsock::connect(m_hSocket, peer.getSockAddr(), peer.getLength()) == SOCKET_ERROR) THROW_WSA("connect");
}

// Asks the system rather than remembering the requested port, so it also works after a bind to
// port 0.
unsigned short JUDPSocket::getLocalPort() {
    SOCKADDR_IN a{};
    int n = sizeof a;
    if (winsock::getsockname(m_hSocket, reinterpret_cast<SOCKADDR*>(&a), &n) == SOCKET_ERROR) THROW_WSA("getsockname");
    return ws_ntohs(a.sin_port);
}

void JUDPSocket::setTypeOfService(int value) { setSockOpt(WS_IPPROTO_IP, WS_IP_TOS, &value, sizeof value); }

// ============================================================== JBroadcastSocket

JBroadcastSocket::JBroadcastSocket() : JDatagramSocket(nullptr, "BroadcastSocket") {
    const SOCKADDR_IN a = inet(0xFFFFFFFFu, 0);
    // Stored with port 0; sendTo puts the real port into a copy for each datagram.
    m_oBroadcast = JInetAddr(JSockAddr(&a, sizeof a));
    create();
}

JBroadcastSocket::JBroadcastSocket(unsigned short port) : JBroadcastSocket() {
    const SOCKADDR_IN a = inet(0, port);
    if (winsock::bind(m_hSocket, reinterpret_cast<const SOCKADDR*>(&a), sizeof a) == SOCKET_ERROR) THROW_WSA("bind");
}

void JBroadcastSocket::create() {
    m_hSocket = winsock::socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
    if (m_hSocket == INVALID_SOCKET) THROW_WSA("socket");
    // Without this option the system refuses to send to a broadcast address.
    const int on = 1;
    if (winsock::setsockopt(m_hSocket, WS_SOL_SOCKET, WS_SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) ==
        SOCKET_ERROR)
        THROW_WSA("setsockopt(SO_BROADCAST)");
}

int JBroadcastSocket::sendTo(const char* buffer, int size, unsigned short port) {
    // Works on a copy, so the stored address keeps port 0 and one call leaves no port behind for
    // the next.
    JInetAddr to(m_oBroadcast);
    to.setPort(port);
    return JDatagramSocket::sendTo(buffer, size, 0, to);
}

// ============================================================== JTCPSocket

JTCPSocket::JTCPSocket(unsigned* traceFlags, const std::string& name) : JStreamSocket(traceFlags, name) { create(); }

JTCPSocket::JTCPSocket(const JSockAddr& peer, unsigned* traceFlags, const std::string& name)
    : JStreamSocket(traceFlags, name) {
    create();
    JStreamSocket::connect(peer);
}

JTCPSocket::JTCPSocket(int port, unsigned* traceFlags, const std::string& name) : JStreamSocket(traceFlags, name) {
    create();
    bind(port);
    // This backlog is the value of SOMAXCONN, which lets the system choose a reasonable maximum
    // for waiting connections.
    listen(0x7FFFFFFF);
}

// Adopts a handle that is already connected. create does not run, so the linger setting made there
// is not applied here.
JTCPSocket::JTCPSocket(SOCKET handle, unsigned* traceFlags, const std::string& name)
    : JStreamSocket(handle, traceFlags, name) {}

void JTCPSocket::create() {
    m_hSocket = winsock::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    if (m_hSocket == INVALID_SOCKET) THROW_WSA("socket");
    ZT_STREAM_TRACE(this, kTcpClass, "Created TCP Socket '%d'", static_cast<int>(m_hSocket));
    // Closing drops unsent data and resets the connection.
    const LINGER l{1, 0};
    setSockOpt(WS_SOL_SOCKET, WS_SO_LINGER, &l, sizeof l);
}

void JTCPSocket::bind(int port) {
    // Port 0 lets the system choose; getLocalPort then tells which port it took.
    const SOCKADDR_IN a = inet(0, static_cast<unsigned short>(port));
    if (winsock::bind(m_hSocket, reinterpret_cast<const SOCKADDR*>(&a), sizeof a) == SOCKET_ERROR) THROW_WSA("bind");
    ZT_STREAM_TRACE(this, kTcpClass, "Bound TCP Socket '%d' to port '%d'", static_cast<int>(m_hSocket), port);
}

unsigned short JTCPSocket::getLocalPort() {
    SOCKADDR_IN a{};
    int n = sizeof a;
    if (winsock::getsockname(m_hSocket, reinterpret_cast<SOCKADDR*>(&a), &n) == SOCKET_ERROR) THROW_WSA("getsockname");
    return ws_ntohs(a.sin_port);
}

JTCPSocket* JTCPSocket::accept(JSockAddr** from) {
    const SOCKET h = acceptConnection(from);
    if (h == INVALID_SOCKET) return nullptr;
    // The new socket gets no trace flags and a fixed name, not those of the listener.
    return new JTCPSocket(h, nullptr, "JSocket");
}

int JTCPSocket::write(const void* buffer, int size) {
    const JTime start = JTime::preciseNow();
    const char* p = static_cast<const char*>(buffer);
    int done = 0;
    for (;;) {
        // One call may send less than asked, so the loop goes on with the rest: of 1000 bytes, 600
        // may go first and 400 next. A size of 0 still makes one call.
        done += JSocket::write(p + done, size - done);
        if (done >= size) return size;
        // Tested only after the check for completion, so a write that finishes late still
        // succeeds. A negative time-out means no overall limit. The product is taken in 64 bits,
        // since a time-out above 2147483 times 1000 would not fit an int.
        if (m_iWriteTimeout >= 0 && static_cast<std::int64_t>(JTime::preciseNow() - start) >
                                        static_cast<std::int64_t>(m_iWriteTimeout) * 1000) {
            ZT_STREAM_ERROR(this, kTcpClass, "JTCPSocket::write - throwing time out error...\n");
            throw new JTimeoutError(__FILE__, __LINE__, 100);
        }
    }
}

int JTCPSocket::writev(const JIOVec* buffers, int count) {
    const JTime start = JTime::preciseNow();
    // Keeps the position across partial sends. A negative count is treated as no buffers.
    JIOVecArray array(buffers, count < 0 ? 0u : static_cast<unsigned>(count));
    int total = 0;
    for (;;) {
        const int n = JSocket::writev(array.current(), static_cast<int>(array.count()));
        total += n;
        // Moves past the bytes just sent, so the next call starts with the unsent rest, which may
        // begin in the middle of a buffer.
        array.advance(static_cast<unsigned>(n));
        if (array.remaining() == 0) return total;
        if (m_iWriteTimeout >= 0 && static_cast<std::int64_t>(JTime::preciseNow() - start) >
                                        static_cast<std::int64_t>(m_iWriteTimeout) * 1000) {
            ZT_STREAM_ERROR(this, kTcpClass, "JTCPSocket::writev - throwing time out error...\n");
            throw new JTimeoutError(__FILE__, __LINE__, 100);
        }
    }
}

// ============================================================== JIPMulticastSocket

JIPMulticastSocket::JIPMulticastSocket(const JSockAddr& group, bool sender, bool receiver,
                                       const JSockAddr& localAddress, unsigned* traceFlags, const std::string& name)
    : JUDPSocket(traceFlags, name), m_bSender(sender), m_bReceiver(receiver) {
    // The base constructor has already made a plain UDP socket. It is replaced because the
    // multipoint leaf flags can only be given when a socket is created.
    winsock::closesocket(m_hSocket);
    m_hSocket =
        WSASocketA(WS_AF_INET, WS_SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_MULTIPOINT_C_LEAF | WSA_FLAG_MULTIPOINT_D_LEAF);
    if (m_hSocket == INVALID_SOCKET) THROW_WSA("WSASocket");
    ZT_STREAM_TRACE(this, kIpmClass, "Created IP Multicast socket '%d'", static_cast<int>(m_hSocket));
    // The buffer sizes set by the base went away with the closed socket, so they are set again,
    // for the directions in use.
    if (sender) setSendBufferSize(65535);
    if (receiver) setReceiveBufferSize(65535);
    if (receiver) {
        // Lets several receivers on one machine share the same port. Only a socket that does not
        // receive is bound to localAddress.
        const int on = 1;
        setSockOpt(WS_SOL_SOCKET, WS_SO_REUSEADDR, &on, sizeof on);
    } else {
        JSocket::bind(localAddress);
    }
    if (!sender && !receiver)
        throw new JTextError("specify sender or receiver or both for ip multicast socket", __FILE__, __LINE__);
    // Having neither role was refused above, so the last branch can only mean a pure receiver.
    const DWORD flags = sender && receiver ? JL_BOTH : (sender ? JL_SENDER_ONLY : JL_RECEIVER_ONLY);
    char groupText[256];
    // toString is not const, so the text is taken from a copy of the group address.
    JSockAddr(group).toString(groupText, 255);
    // The join answers the group socket itself: there is no leaf of its own
    // to keep, and the one handle is closed once, by the socket base.
    const SOCKET leaf =
        WSAJoinLeaf(m_hSocket, group.getSockAddr(), group.getLength(), nullptr, nullptr, nullptr, nullptr, flags);
    if (leaf == INVALID_SOCKET) {
        // Made before the logging below, which could change the last error code.
        JSysError* e = wsaError("WSAJoinLeaf", __FILE__, __LINE__);
        char message[256];
        e->getMessage(message, sizeof message);
        ZT_STREAM_ERROR(this, kIpmClass, "Could not join IP multicast group '%s' on socket '%d': %s", groupText,
                        static_cast<int>(m_hSocket), message);
        throw e;
    }
    ZT_STREAM_TRACE(this, kIpmClass, "Joined IP multicast group '%s' on socket '%d', leaf socket '%d'", groupText,
                    static_cast<int>(m_hSocket), static_cast<int>(leaf));
    // A pure sender turns loopback off, so its own datagrams are not delivered back to this
    // machine.
    if (!receiver) {
        int off = 0;
        DWORD returned = 0;
        if (WSAIoctl(m_hSocket, SIO_MULTIPOINT_LOOPBACK, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr) ==
            SOCKET_ERROR)
            THROW_WSA("WSAIoctl(SIO_MULTIPOINT_LOOPBACK)");
    }
}

JIPMulticastSocket::~JIPMulticastSocket() = default;

void JIPMulticastSocket::setTTL(int ttl) {
    // Tries the Winsock multicast control first and the plain socket option only if that fails.
    // Failures of either are logged at debug level, so the caller is not told that the TTL stayed
    // as it was.
    DWORD returned = 0;
    if (WSAIoctl(m_hSocket, SIO_MULTICAST_SCOPE, &ttl, sizeof ttl, nullptr, 0, &returned, nullptr, nullptr) == 0)
        return;
    zt_utils::streamLog(zt_utils::STREAM_LOG_DEBUG, nullptr, nullptr, nullptr, 0, "WSAIoctl() failed, Err %d\n",
                        WSAGetLastError());
    if (winsock::setsockopt(m_hSocket, WS_IPPROTO_IP, WS_IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
                            sizeof ttl) == SOCKET_ERROR)
        zt_utils::streamLog(zt_utils::STREAM_LOG_DEBUG, nullptr, nullptr, nullptr, 0, "setsockopt() failed, Err %d\n",
                            WSAGetLastError());
}
