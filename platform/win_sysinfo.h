// Figures of the machine: memory status and the processors that are online.
// Read afresh from the kernel (/proc/meminfo, /sys/devices/system/cpu) on
// every call; nothing is cached.
#pragma once

#include "platform/win_types.h"

// The memory status. The "page file" pair is the commit space as this
// system sees it: physical memory plus swap. Total physical memory is
// MemTotal; available physical memory is MemAvailable (the kernel's
// estimate of what can be had without swapping; where the kernel does not
// give one, free plus buffers plus page cache). The virtual pair describes
// the calling process's address space.
struct MEMORYSTATUSEX {
    DWORD dwLength;      // must be sizeof(MEMORYSTATUSEX) on entry
    DWORD dwMemoryLoad;  // percent of physical memory in use, 0 to 100
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;  // always 0
};
static_assert(sizeof(MEMORYSTATUSEX) == 64, "the memory status record is 64 bytes");

// ERROR_INVALID_PARAMETER for a null record or a wrong dwLength; the
// errno's code when /proc/meminfo cannot be read.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_PPC = 3;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    // Bit n set: processor n is online. Processors beyond the mask's width
    // are counted in dwNumberOfProcessors only.
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;     // processors online
    DWORD dwProcessorType;          // 0: not told
    DWORD dwAllocationGranularity;  // 65536, the step of file-mapping view offsets
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

// Never fails. The online set comes from /sys/devices/system/cpu/online;
// without it, the first sysconf(_SC_NPROCESSORS_ONLN) processors.
void GetSystemInfo(SYSTEM_INFO* info);

// The version of the system. Windows fills it for its own platforms; here
// the platform is VER_PLATFORM_LINUX, major, minor and build are the first
// three numbers of the kernel's release (uname), and szCSDVersion holds that
// release text whole. No service pack, suite or product type.
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr DWORD VER_PLATFORM_LINUX = 0x4C4E;

inline constexpr WORD VER_SUITE_ENTERPRISE = 0x0002;
inline constexpr WORD VER_SUITE_DATACENTER = 0x0080;
inline constexpr WORD VER_SUITE_PERSONAL = 0x0200;
inline constexpr WORD VER_SUITE_EMBEDDEDNT = 0x0040;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;  // must be sizeof(OSVERSIONINFOEXA) on entry
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "the extended version record is 156 bytes");

// ERROR_INVALID_PARAMETER for a null record or a wrong size; the errno's
// code when uname fails.
BOOL GetVersionExA(OSVERSIONINFOEXA* info);
