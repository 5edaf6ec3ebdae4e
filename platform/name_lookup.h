// Host-name lookup for IPv4 (getaddrinfo and getnameinfo underneath), with
// the resolver's failures as WSA codes: EAI_NONAME and EAI_NODATA give
// WSAHOST_NOT_FOUND, EAI_AGAIN WSATRY_AGAIN, EAI_FAIL WSANO_RECOVERY,
// EAI_MEMORY WSAENOBUFS, other failures WSANO_DATA.
#pragma once

#include <cstdint>

namespace winsock {

// The first IPv4 address of host, in network order. Answers 0 or a WSA
// code (also set as the last error).
int LookupHostAddress(const char* host, std::uint32_t* address);

// The name of an IPv4 address (network order) by reverse lookup, a name
// only (never the numeric text). Answers 0 or a WSA code; the name is
// always terminated and cut to size - 1 characters.
int LookupHostName(std::uint32_t address, char* name, int size);

}  // namespace winsock
