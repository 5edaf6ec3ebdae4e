// Raising a structured exception, and the process's last word on it.
//
// There are no structured exception handlers here, so every raised exception
// is unhandled: RaiseException calls the process's unhandled-exception filter
// (one per process, shared by every module) and, unless that filter lets a
// continuable exception go on, ends the process. It ends it by abort(), so
// that the end is never taken for success whatever the exception code is
// (code 0 included): the process dies of SIGABRT after one line on standard
// error naming the code.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

using ULONG_PTR = std::uintptr_t;

inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// What a filter answers.
inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    void* ContextRecord;  // always null: no processor context is captured
};

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* exception);

// Installs the filter (null: none) and answers the previous one.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Returns only for a continuable exception (flags without
// EXCEPTION_NONCONTINUABLE) whose filter answered
// EXCEPTION_CONTINUE_EXECUTION. At most EXCEPTION_MAXIMUM_PARAMETERS
// arguments are kept.
void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments);
