// The native interface of "ntdll.dll", a module built into this layer: load
// it with LoadLibraryExA and bind the functions with GetProcAddress. Its
// message table holds the English texts of the NT status codes.
#pragma once

#include "platform/win_types.h"

using NTSTATUS = LONG;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);

struct UNICODE_STRING {
    USHORT Length;         // bytes, without the terminating zero
    USHORT MaximumLength;  // bytes, with it
    char16_t* Buffer;
};

using NtQuerySystemInformationFn = NTSTATUS (*)(ULONG infoClass, void* info, ULONG length, ULONG* returnLength);
using RtlInitUnicodeStringFn = void (*)(UNICODE_STRING* target, const char16_t* source);
using NtQueryDirectoryFileFn = NTSTATUS (*)(HANDLE file, HANDLE event, void* apcRoutine, void* apcContext,
                                            void* ioStatus, void* info, ULONG length, ULONG infoClass,
                                            BOOL single, UNICODE_STRING* fileName, BOOL restart);
