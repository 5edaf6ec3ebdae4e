// Raised exceptions, over the process-wide library (the filter is the
// process's, whichever module installs it).
#include "platform/win_exception.h"

#include "platform/process_wide/process_api.h"

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    return ztproc::setUnhandledFilter(filter);
}

void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments) {
    ztproc::raise(code, flags, argumentCount, arguments);
}
