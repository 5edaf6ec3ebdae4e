// The Win32 names of window hooks, over the process-wide library.
#include "platform/win_hook.h"

#include "platform/process_wide/process_api.h"
#include "platform/win_error.h"

using ztproc::pass;

// The module handle is left unnamed and dropped; only kind, procedure and thread reach setHook.
HHOOK SetWindowsHookExA(int hookKind, HOOKPROC procedure, HINSTANCE, DWORD threadId) {
    return pass(ztproc::setHook(hookKind, procedure, threadId));
}

BOOL UnhookWindowsHookEx(HHOOK hook) { return pass(ztproc::unhook(hook)); }

// Returned without pass, unlike the two calls above: 0 is also an ordinary hook result here.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    return ztproc::callNextHook(hook, code, wParam, lParam);
}
