/*
 * Finds the running program's path through the /proc/self/exe link and copies it, cut and
 * terminated, into the caller's buffer.
 */
#include "platform/program_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/win_error.h"

DWORD GetProgramFileNameA(char* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        SetLastErrorFromErrno(errno);
        buffer[0] = 0;
        return 0;
    }
    // With size 5, a 9-character path gives 4 characters and the terminator.
    const DWORD length = static_cast<DWORD>(n) < size ? static_cast<DWORD>(n) : size - 1;
    std::memcpy(buffer, path, length);
    buffer[length] = 0;
    return length;
}
