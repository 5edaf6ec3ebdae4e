// The native interface of "ntdll.dll", a module built into this layer: load
// it with LoadLibraryExA and bind the functions with GetProcAddress. Its
// message table holds the English texts of the NT status codes.
#pragma once

#include "platform/win_types.h"

using NTSTATUS = LONG;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);

struct UNICODE_STRING {
    USHORT Length;         // bytes, without the terminating zero
    USHORT MaximumLength;  // bytes, with it
    char16_t* Buffer;
};

// NtQuerySystemInformation classes answered by this layer.
inline constexpr ULONG SystemProcessInformation = 5;

// One process of the SystemProcessInformation answer: a chain of these
// records, each followed by its image name's characters, every record at
// an 8-byte boundary. The first record is the idle process (id 0, no image
// name, one thread per online processor); the others are the processes
// under /proc in the order the kernel lists them. A process that ends while
// the answer is made is left out. The image name is the file name of the
// process's program (its command name when the program cannot be read, as
// for kernel threads); Buffer points into the caller's buffer, and is null
// when there is no name. Sizes are in bytes; a figure the process does not
// let us read is 0.
struct SYSTEM_PROCESS_INFORMATION {
    ULONG NextEntryOffset;  // from this record to the next, 0 for the last
    ULONG NumberOfThreads;
    UNICODE_STRING ImageName;
    ULONG UniqueProcessId;
    ULONG InheritedFromUniqueProcessId;  // the parent's id, 0 for none
    ULONG HandleCount;                   // open file descriptors
    ULONG Reserved;
    SIZE_T PeakWorkingSetSize;  // peak resident set
    SIZE_T WorkingSetSize;      // resident set
};
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == (sizeof(void*) == 8 ? 56 : 40),
              "the process record has no hidden padding");

// SystemProcessInformation: STATUS_INFO_LENGTH_MISMATCH with *returnLength
// set to the bytes needed when length is too small (the need can grow before
// the next call as processes start), STATUS_INVALID_PARAMETER for a buffer
// that is null or not aligned for the records.
using NtQuerySystemInformationFn = NTSTATUS (*)(ULONG infoClass, void* info, ULONG length, ULONG* returnLength);
using RtlInitUnicodeStringFn = void (*)(UNICODE_STRING* target, const char16_t* source);
using NtQueryDirectoryFileFn = NTSTATUS (*)(HANDLE file, HANDLE event, void* apcRoutine, void* apcContext,
                                            void* ioStatus, void* info, ULONG length, ULONG infoClass, BOOL single,
                                            UNICODE_STRING* fileName, BOOL restart);
