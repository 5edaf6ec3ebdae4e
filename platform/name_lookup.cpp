/*
 * Both lookups ask the C library's resolver, and every failure goes through one helper that stores
 * the WSA code as the last error and returns it too. Success returns 0 and leaves the last error
 * as it was.
 */
#include "platform/name_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/winsock.h"

namespace winsock {
namespace {

int fromEai(int eai) {
    switch (eai) {
        case 0: return 0;
        case EAI_NONAME:
#ifdef EAI_NODATA
        // Not every C library defines this code, so the case is compiled only where it exists.
        case EAI_NODATA:
#endif
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN: return WSATRY_AGAIN;
        case EAI_FAIL: return WSANO_RECOVERY;
        case EAI_MEMORY: return WSAENOBUFS;
        default: return WSANO_DATA;
    }
}

int answer(int code) {
    if (code) WSASetLastError(code);
    return code;
}

}  // namespace

int LookupHostAddress(const char* host, std::uint32_t* address) {
    if (!host || !*host) return answer(WSAHOST_NOT_FOUND);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type given, the resolver does not repeat each address for every type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int r = ::getaddrinfo(host, nullptr, &hints, &list);
    if (r != 0) return answer(fromEai(r));
    // This answer stands when no entry on the list fits, and *address is then left untouched.
    int code = WSANO_DATA;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        code = 0;
        break;
    }
    ::freeaddrinfo(list);
    return answer(code);
}

int LookupHostName(std::uint32_t address, char* name, int size) {
    if (size > 0) name[0] = '\0';
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    const int r =
        ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (r != 0) return answer(fromEai(r));
    if (size > 0) {
        // strncpy writes no terminator when the name fills the space, so the last byte is set by
        // hand: with size 4, "host" becomes "hos".
        std::strncpy(name, host, static_cast<std::size_t>(size) - 1);
        name[size - 1] = '\0';
    }
    return 0;
}

}  // namespace winsock
