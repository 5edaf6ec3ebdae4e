// Socket error texts: the English text of a Winsock error number.
#pragma once

// Marks a socket error number inside the library's error-code space.
inline constexpr unsigned SOCKET_ERROR_MARK = 0x40000000u;

// The text for a socket error number OR SOCKET_ERROR_MARK; a code without the
// mark, or one the table does not know, gives "Unknown socket error". The
// texts are static; safe from any thread.
const char* WinsockErrorText(int markedCode);
