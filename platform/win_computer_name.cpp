#include "platform/win_computer_name.h"

#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

BOOL GetComputerNameExW(int format, WCHAR* buffer, DWORD* size) {
    if (format != ComputerNameDnsHostname || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    // The host name is ASCII by the rules of DNS; anything else is kept
    // byte for byte.
    DWORD n = 0;
    while (name[n]) ++n;
    if (!buffer || *size < n + 1) {
        *size = n + 1;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    for (DWORD i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(name[i]);
    buffer[n] = 0;
    *size = n;
    return TRUE;
}
