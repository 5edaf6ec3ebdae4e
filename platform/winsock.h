// Windows Sockets 2 over BSD sockets, in one place. The calls keep their
// Winsock names inside the namespace winsock (the plain names are the C
// library's); constants carry a WS_ prefix where the C library defines the
// same name as a macro.
//
// Semantics kept from Winsock:
// - errors are WSA codes (WSAGetLastError), mapped from errno in one table;
// - sockets block unless WS_FIONBIO says otherwise, and a blocked call ends
//   with WSAEINTR when another thread calls closesocket on the socket
//   (every blocking call polls the socket and a wake-up descriptor that
//   closesocket signals; close() alone does not wake a blocked recv);
// - select takes Winsock fd_set records of up to 64 handles and works for
//   any descriptor number (it is built on poll);
// - a datagram larger than the buffer fills the buffer and fails with
//   WSAEMSGSIZE; sends never raise SIGPIPE;
// - SO_MAX_MSG_SIZE is 65507 on datagram sockets; QoS requests are
//   accepted and ignored.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace winsock {

using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// The WSA code for an errno value (WSAEINVAL for values without a match).
int WsaErrorFromErrno(int err);
int WSAGetLastError();
void WSASetLastError(int code);

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};
// Answers 0 (the layer needs no start-up; the versions 1.0 to 2.2 are
// accepted) or WSAVERNOTSUPPORTED for a version outside them.
inline constexpr int WSAVERNOTSUPPORTED = 10092;
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();

// Addresses: the system layouts (family 16-bit in host order).
struct IN_ADDR {
    std::uint32_t s_addr_value;  // network order
};
struct SOCKADDR {
    std::uint16_t sa_family;
    char sa_data[14];
};
struct SOCKADDR_IN {
    std::int16_t sin_family;
    std::uint16_t sin_port;  // network order
    IN_ADDR sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16);

inline constexpr int WS_AF_INET = 2;
inline constexpr int WS_SOCK_STREAM = 1;
inline constexpr int WS_SOCK_DGRAM = 2;
inline constexpr int WS_IPPROTO_IP = 0;
inline constexpr int WS_IPPROTO_TCP = 6;
inline constexpr int WS_IPPROTO_UDP = 17;
inline constexpr std::uint32_t WS_INADDR_ANY = 0;
inline constexpr std::uint32_t WS_INADDR_NONE = 0xFFFFFFFFu;

// Socket options, Winsock numbering.
inline constexpr int WS_SOL_SOCKET = 0xFFFF;
inline constexpr int WS_SO_REUSEADDR = 0x0004;
inline constexpr int WS_SO_KEEPALIVE = 0x0008;
inline constexpr int WS_SO_BROADCAST = 0x0020;
inline constexpr int WS_SO_LINGER = 0x0080;
inline constexpr int WS_SO_SNDBUF = 0x1001;
inline constexpr int WS_SO_RCVBUF = 0x1002;
inline constexpr int WS_SO_ERROR = 0x1007;
inline constexpr int WS_SO_TYPE = 0x1008;
inline constexpr int WS_SO_MAX_MSG_SIZE = 0x2003;
inline constexpr int WS_IP_TOS = 3;
inline constexpr int WS_IP_MULTICAST_TTL = 10;
inline constexpr int WS_IP_MULTICAST_LOOP = 11;
inline constexpr int WS_IP_ADD_MEMBERSHIP = 12;
inline constexpr int WS_TCP_NODELAY = 1;

struct LINGER {
    std::uint16_t l_onoff;
    std::uint16_t l_linger;
};

struct WSABUF {
    ULONG len;
    char* buf;
};

// The Winsock fd_set: a count and up to 64 handles.
inline constexpr unsigned WS_FD_SETSIZE = 64;
struct WS_FD_SET {
    std::uint32_t fd_count;
    SOCKET fd_array[WS_FD_SETSIZE];
};
struct TIMEVAL {
    long tv_sec;
    long tv_usec;
};

SOCKET socket(int family, int type, int protocol);
// The multipoint flags are accepted; IP multicast needs nothing else.
inline constexpr DWORD WSA_FLAG_OVERLAPPED = 0x01;
inline constexpr DWORD WSA_FLAG_MULTIPOINT_C_LEAF = 0x04;
inline constexpr DWORD WSA_FLAG_MULTIPOINT_D_LEAF = 0x10;
SOCKET WSASocketA(int family, int type, int protocol, void* protocolInfo, unsigned group, DWORD flags);
// Wakes every call blocked on the socket (they fail with WSAEINTR), then
// releases it.
int closesocket(SOCKET s);
// A stream socket binds a port whose earlier connections wait in TIME_WAIT,
// as Winsock does; a port another socket listens on is WSAEADDRINUSE.
int bind(SOCKET s, const SOCKADDR* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SOCKADDR* address, int* length);
int connect(SOCKET s, const SOCKADDR* address, int length);
// Flow specs are accepted and ignored; caller and callee data must be null.
int WSAConnect(SOCKET s, const SOCKADDR* address, int length, void* callerData, void* calleeData, void* sqos,
               void* gqos);
// Flags of the receive and send calls (the same numbers as the system's).
inline constexpr int WS_MSG_OOB = 0x1;
inline constexpr int WS_MSG_PEEK = 0x2;
int recv(SOCKET s, char* buffer, int length, int flags);
int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
int send(SOCKET s, const char* buffer, int length, int flags);
int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
// Overlapped I/O is not supported (overlapped and routine must be null).
int WSARecv(SOCKET s, WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags, void* overlapped, void* routine);
int WSASend(SOCKET s, WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, void* overlapped, void* routine);
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;
int shutdown(SOCKET s, int how);
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
int setsockopt(SOCKET s, int level, int option, const char* value, int length);
int getsockname(SOCKET s, SOCKADDR* address, int* length);
int getpeername(SOCKET s, SOCKADDR* address, int* length);

inline constexpr long WS_FIONBIO = static_cast<long>(0x8004667Eu);
inline constexpr long WS_FIONREAD = 0x4004667F;
int ioctlsocket(SOCKET s, long command, ULONG* argument);

// Handles of the sets that are not ready are removed; answers the number
// of ready handles (0 on expiry). A null time-out waits without limit.
int select(int ignored, WS_FD_SET* readSet, WS_FD_SET* writeSet, WS_FD_SET* exceptSet, const TIMEVAL* timeout);

// WSAIoctl codes this layer answers.
inline constexpr DWORD SIO_KEEPALIVE_VALS = 0x98000004u;
inline constexpr DWORD SIO_SET_QOS = 0x8800000Bu;
inline constexpr DWORD SIO_MULTIPOINT_LOOPBACK = 0x88000009u;
inline constexpr DWORD SIO_MULTICAST_SCOPE = 0x8800000Au;
inline constexpr DWORD SIO_GET_INTERFACE_LIST = 0x4004747Fu;
inline constexpr DWORD SIO_ADDRESS_LIST_QUERY = 0x48000016u;
struct tcp_keepalive {
    ULONG onoff;
    ULONG keepalivetime;      // ms
    ULONG keepaliveinterval;  // ms
};
// SIO_GET_INTERFACE_LIST answers one record per IPv4 interface that is up
// (at most as many as fit), flags translated to the Winsock IFF bits.
inline constexpr ULONG WS_IFF_UP = 0x1;
inline constexpr ULONG WS_IFF_BROADCAST = 0x2;
inline constexpr ULONG WS_IFF_LOOPBACK = 0x4;
inline constexpr ULONG WS_IFF_POINTTOPOINT = 0x8;
inline constexpr ULONG WS_IFF_MULTICAST = 0x10;
struct SOCKADDR_GEN {
    SOCKADDR_IN AddressIn;
    char padding[8];
};
struct INTERFACE_INFO {
    ULONG iiFlags;
    SOCKADDR_GEN iiAddress;
    SOCKADDR_GEN iiBroadcastAddress;
    SOCKADDR_GEN iiNetmask;
};
static_assert(sizeof(INTERFACE_INFO) == 76);
// SIO_ADDRESS_LIST_QUERY answers the list head, then the addresses it
// points to, in the output buffer.
struct SOCKET_ADDRESS {
    SOCKADDR* lpSockaddr;
    int iSockaddrLength;
};
struct SOCKET_ADDRESS_LIST {
    int iAddressCount;
    SOCKET_ADDRESS Address[1];
};
int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, void* overlapped,
             void* routine);

// Batch receive on a datagram socket (not a Winsock call: recvmmsg
// underneath). Each slot names a buffer and its capacity; a datagram goes
// into the next slot with its length, its source and whether it was longer
// than the buffer (then length is the capacity and the rest is lost). In
// blocking mode the call waits for the first datagram and then takes only
// what is waiting, up to count; like recvfrom it ends with WSAEINTR when
// another thread calls closesocket. Answers the number of slots filled, or
// SOCKET_ERROR (WSAEWOULDBLOCK in non-blocking mode with nothing waiting).
struct DatagramSlot {
    char* buffer;
    int capacity;
    int length;
    bool truncated;
    SOCKADDR_IN from;
};
int RecvDatagrams(SOCKET s, DatagramSlot* slots, int count);

// IP multicast: joins the group given by address on the socket and answers
// the socket itself (INVALID_SOCKET on failure).
inline constexpr DWORD JL_SENDER_ONLY = 0x01;
inline constexpr DWORD JL_RECEIVER_ONLY = 0x02;
inline constexpr DWORD JL_BOTH = 0x04;
SOCKET WSAJoinLeaf(SOCKET s, const SOCKADDR* address, int length, void* callerData, void* calleeData, void* sqos,
                   void* gqos, DWORD flags);

// ATM (family 22): no ATM provider is installed here, as on a machine
// without ATM hardware. Creating an ATM socket fails with WSAEAFNOSUPPORT
// (as every family but WS_AF_INET does), and the ATM control codes of
// WSAIoctl are refused (WSAEINVAL) on the sockets that can be made. The
// address record and its text form need no provider and are carried.
inline constexpr int WS_AF_ATM = 22;
inline constexpr int WS_SOCK_RAW = 3;
inline constexpr int ATMPROTO_AAL5 = 5;
inline constexpr DWORD ATM_E164 = 1;
inline constexpr DWORD ATM_NSAP = 2;
inline constexpr DWORD SAP_FIELD_ANY = 0xFFFFFFFFu;
inline constexpr DWORD SAP_FIELD_ABSENT = 0xFFFFFFFEu;
inline constexpr unsigned ATM_ADDR_SIZE = 20;
inline constexpr DWORD SIO_GET_ATM_ADDRESS = 0xD0160002u;
inline constexpr DWORD SIO_ASSOCIATE_PVC = 0x90160003u;
inline constexpr DWORD SIO_GET_ATM_CONNECTION_ID = 0x50160004u;
struct ATM_ADDRESS {
    DWORD AddressType;  // ATM_NSAP: 20 address bytes; ATM_E164: NumofDigits ASCII digits
    DWORD NumofDigits;
    unsigned char Addr[ATM_ADDR_SIZE];
};
struct ATM_BLLI {
    DWORD Layer2Protocol;
    DWORD Layer2UserSpecifiedProtocol;
    DWORD Layer3Protocol;
    DWORD Layer3UserSpecifiedProtocol;
    DWORD Layer3IPI;
    unsigned char SnapID[5];
};
struct ATM_BHLI {
    DWORD HighLayerInfoType;
    DWORD HighLayerInfoLength;
    unsigned char HighLayerInfo[8];
};
struct SOCKADDR_ATM {
    std::uint16_t satm_family;
    ATM_ADDRESS satm_number;
    ATM_BLLI satm_blli;
    ATM_BHLI satm_bhli;
};
static_assert(sizeof(ATM_ADDRESS) == 28 && sizeof(SOCKADDR_ATM) == 76);

// Text to a socket address of the family: WS_AF_INET "a.b.c.d" with an
// optional ":port"; WS_AF_ATM an NSAP address of 40 hexadecimal digits
// (either case, "." anywhere between them) or an E.164 number of 1 to 15
// decimal digits after an optional "+", the other fields of the record
// absent (layer 2 "any"). WSAEINVAL for a text that is neither and for any
// other family; WSAEFAULT, with *length set to the size needed, for a
// record that does not fit. No provider record is supported (null).
int WSAStringToAddressA(const char* text, int family, void* protocolInfo, SOCKADDR* address, int* length);

// Dotted text to an address in network order; WS_INADDR_NONE when the text
// is not a dotted address (as inet_addr).
std::uint32_t inet_addr(const char* text);
// Dotted text of an address in network order, in a per-thread buffer.
const char* inet_ntoa(IN_ADDR address);
std::uint16_t ws_htons(std::uint16_t v);
std::uint16_t ws_ntohs(std::uint16_t v);
std::uint32_t ws_htonl(std::uint32_t v);
std::uint32_t ws_ntohl(std::uint32_t v);

}  // namespace winsock
