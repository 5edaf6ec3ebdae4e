// Raised exceptions: the process's filter, then the end of the process.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process_wide/state.h"

namespace ztproc {
namespace {

// Builds an exception record, shows it to the filter kept here, and aborts the process unless the
// filter asks to continue and the exception allows it. The filter is atomic, so one thread can
// replace it while another raises.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};

}  // namespace

// Returns the previous filter, so that a caller can put it back.
LPTOP_LEVEL_EXCEPTION_FILTER setUnhandledFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    return g_filter.exchange(filter);
}

void raise(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments) {
    EXCEPTION_RECORD record;
    std::memset(&record, 0, sizeof record);
    record.ExceptionCode = code;
    record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = __builtin_return_address(0);
    // Surplus arguments are dropped: 20 are cut to 15. A null array makes the count 0 below.
    record.NumberParameters =
        argumentCount < EXCEPTION_MAXIMUM_PARAMETERS ? argumentCount : EXCEPTION_MAXIMUM_PARAMETERS;
    if (arguments)
        for (DWORD i = 0; i < record.NumberParameters; ++i) record.ExceptionInformation[i] = arguments[i];
    else
        record.NumberParameters = 0;
    // There is no context record, so a filter finds a null pointer there.
    EXCEPTION_POINTERS pointers{&record, nullptr};
    LONG answer = EXCEPTION_CONTINUE_SEARCH;
    if (LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load()) answer = filter(&pointers);
    if (answer == EXCEPTION_CONTINUE_EXECUTION && !(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE)) return;
    std::fprintf(stderr, "Unhandled exception 0x%08X%s: the process ends.\n", static_cast<unsigned>(code),
                 (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) ? " (non-continuable)" : "");
    std::fflush(stderr);
    std::abort();
}

}  // namespace ztproc
