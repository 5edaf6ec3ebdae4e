// Memory figures from /proc/meminfo and the online processors from sysfs.
#include "platform/win_sysinfo.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win_error.h"

namespace {

// Figures start at 0, so one that /proc/meminfo does not list reads as 0; haveAvailable tells a
// missing MemAvailable from one that is really 0.
struct MemInfo {
    ULONGLONG total = 0, free = 0, available = 0, buffers = 0, cached = 0, swapTotal = 0, swapFree = 0;
    bool haveAvailable = false;
};

// The kB figures of /proc/meminfo that the status needs, in bytes.
bool readMemInfo(MemInfo& m) {
    FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    char line[256];
    bool haveTotal = false;
    while (std::fgets(line, sizeof line, f)) {
        char key[64];
        unsigned long long kb = 0;
        // A line counts only with a key, a colon and a number: "MemTotal: 16384 kB" gives the key
        // MemTotal and 16384 * 1024 = 16777216 bytes. Keys are compared whole, so SwapCached is
        // not taken for Cached.
        if (std::sscanf(line, "%63[^:]: %llu", key, &kb) != 2) continue;
        const ULONGLONG bytes = static_cast<ULONGLONG>(kb) * 1024;
        if (std::strcmp(key, "MemTotal") == 0) {
            m.total = bytes;
            haveTotal = true;
        } else if (std::strcmp(key, "MemFree") == 0) {
            m.free = bytes;
        } else if (std::strcmp(key, "MemAvailable") == 0) {
            m.available = bytes;
            m.haveAvailable = true;
        } else if (std::strcmp(key, "Buffers") == 0) {
            m.buffers = bytes;
        } else if (std::strcmp(key, "Cached") == 0) {
            m.cached = bytes;
        } else if (std::strcmp(key, "SwapTotal") == 0) {
            m.swapTotal = bytes;
        } else if (std::strcmp(key, "SwapFree") == 0) {
            m.swapFree = bytes;
        }
    }
    std::fclose(f);
    // MemTotal is the one figure that must be present, since the memory load is a share of it.
    if (!haveTotal) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // Done after the loop, when all three parts have been seen, so the order of the lines does not
    // matter.
    if (!m.haveAvailable) m.available = m.free + m.buffers + m.cached;
    // GlobalMemoryStatusEx subtracts available from total in unsigned arithmetic; without this cap
    // a larger value would wrap.
    if (m.available > m.total) m.available = m.total;
    return true;
}

// The calling process's address space: its limit when one is set, else
// what user space spans on this architecture.
ULONGLONG addressSpaceSize() {
    struct rlimit limit {};
    // The soft limit is used because it is the one the kernel enforces. Without it the answer is
    // 2^47 bytes (128 TiB) for 64-bit pointers, else 3 GiB.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<ULONGLONG>(limit.rlim_cur);
    if (sizeof(void*) == 8) return 1ULL << 47;
    return 3ULL << 30;
}

// VmSize of the calling process in bytes, 0 when unreadable.
ULONGLONG processVirtualSize() {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return 0;
    char line[256];
    ULONGLONG bytes = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "VmSize: %llu", &kb) == 1) {
            bytes = static_cast<ULONGLONG>(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

// Parses a sysfs processor list such as "0-3,5,7-8" into a mask and a
// count; false when the text is not such a list.
bool parseCpuList(const char* text, DWORD_PTR& mask, DWORD& count) {
    mask = 0;
    count = 0;
    const char* p = text;
    // Each turn takes one number or range and the comma behind it. "0-3,5,7-8" adds 4, 1 and 2
    // processors: count 7, mask 0x1AF. After a false return mask and count may hold part of the
    // list.
    while (*p && *p != '\n') {
        char* end = nullptr;
        // strtoul reports overflow through errno and does not clear it on success, so an old value
        // has to be wiped first.
        errno = 0;
        const unsigned long first = std::strtoul(p, &end, 10);
        if (end == p || errno) return false;
        unsigned long last = first;
        p = end;
        if (*p == '-') {
            ++p;
            last = std::strtoul(p, &end, 10);
            if (end == p || errno || last < first) return false;
            p = end;
        }
        for (unsigned long cpu = first; cpu <= last; ++cpu) {
            ++count;
            // Shifting by the mask's width or more is undefined, so with a 64-bit mask processor
            // 64 is counted but sets no bit.
            if (cpu < sizeof(DWORD_PTR) * 8) mask |= static_cast<DWORD_PTR>(1) << cpu;
        }
        if (*p == ',')
            ++p;
        else if (*p && *p != '\n')
            return false;
    }
    // An empty list counts as a failure, which sends GetSystemInfo to its sysconf fallback.
    return count > 0;
}

// Chosen when compiling, so a 32-bit build running on a 64-bit kernel reports the 32-bit
// architecture.
WORD architecture() {
#if defined(__x86_64__)
    return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__i386__)
    return PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__aarch64__)
    return PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__arm__)
    return PROCESSOR_ARCHITECTURE_ARM;
#elif defined(__powerpc__)
    return PROCESSOR_ARCHITECTURE_PPC;
#else
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

}  // namespace

// The record is written only once /proc/meminfo has been read, so a failed call leaves it as it
// was.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MemInfo m;
    if (!readMemInfo(m)) return FALSE;
    // Whole percent, rounded down: total 8000 and available 3000 give 5000 * 100 / 8000 = 62.
    status->dwMemoryLoad = m.total ? static_cast<DWORD>((m.total - m.available) * 100 / m.total) : 0;
    status->ullTotalPhys = m.total;
    status->ullAvailPhys = m.available;
    status->ullTotalPageFile = m.total + m.swapTotal;
    // Free swap is capped at the swap total, so the available figure cannot exceed
    // ullTotalPageFile.
    status->ullAvailPageFile = m.available + (m.swapFree < m.swapTotal ? m.swapFree : m.swapTotal);
    const ULONGLONG space = addressSpaceSize();
    const ULONGLONG used = processVirtualSize();
    status->ullTotalVirtual = space;
    // The size in use can exceed a limit that was lowered after the memory was mapped; the
    // difference would wrap, so it becomes 0.
    status->ullAvailVirtual = used < space ? space - used : 0;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

void GetSystemInfo(SYSTEM_INFO* info) {
    if (!info) return;
    // Fields not assigned below, such as dwProcessorType and wProcessorLevel, stay 0.
    std::memset(info, 0, sizeof *info);
    const long page = sysconf(_SC_PAGESIZE);
    info->wProcessorArchitecture = architecture();
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    // Views of file mappings begin at multiples of this (win_memory.h).
    info->dwAllocationGranularity = 65536;
    // The lowest page is left out of the range, so null lies outside it.
    info->lpMinimumApplicationAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(info->dwPageSize));
    info->lpMaximumApplicationAddress =
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(addressSpaceSize() - info->dwPageSize - 1));

    DWORD_PTR mask = 0;
    DWORD count = 0;
    bool parsed = false;
    if (FILE* f = std::fopen("/sys/devices/system/cpu/online", "re")) {
        char text[4096];
        if (std::fgets(text, sizeof text, f)) parsed = parseCpuList(text, mask, count);
        std::fclose(f);
    }
    // A failed parse may leave part of a list behind, so count and mask are both set anew: 4
    // processors online give the mask 0xF.
    if (!parsed) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<DWORD>(online) : 1;
        mask = 0;
        for (DWORD cpu = 0; cpu < count && cpu < sizeof(DWORD_PTR) * 8; ++cpu) mask |= static_cast<DWORD_PTR>(1) << cpu;
    }
    info->dwActiveProcessorMask = mask;
    info->dwNumberOfProcessors = count;
}

BOOL GetVersionExA(OSVERSIONINFOEXA* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct utsname names {};
    if (::uname(&names) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    // Clears everything behind the size field, which keeps the caller's value.
    std::memset(reinterpret_cast<char*>(info) + sizeof info->dwOSVersionInfoSize, 0,
                sizeof *info - sizeof info->dwOSVersionInfoSize);
    unsigned numbers[3] = {0, 0, 0};
    const char* p = names.release;
    for (unsigned& n : numbers) {
        char* end = nullptr;
        n = static_cast<unsigned>(std::strtoul(p, &end, 10));
        // The number is stored before this test, so the last one counts even without a dot behind
        // it: "6.1.7-13" gives 6, 1, 7, and "5.15-rc1" gives 5, 15 and a build of 0.
        if (end == p || *end != '.') break;
        p = end + 1;
    }
    info->dwMajorVersion = numbers[0];
    info->dwMinorVersion = numbers[1];
    info->dwBuildNumber = numbers[2];
    info->dwPlatformId = VER_PLATFORM_LINUX;
    std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", names.release);
    return TRUE;
}
