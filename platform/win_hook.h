// Window-message hooks of one thread: procedures called around the window
// procedure of every message sent (SendMessageA, and the WM_NCCREATE,
// WM_CREATE, WM_DESTROY, ... that window calls send) to a window of that
// thread, on that thread. Posted messages that DispatchMessageA hands out are
// not hooked.
//
// - WH_CALLWNDPROC runs before the window procedure with a CWPSTRUCT,
//   WH_CALLWNDPROCRET after it with a CWPRETSTRUCT (result included); both
//   get code HC_ACTION, and wParam nonzero when the message was sent by the
//   thread itself.
// - Hooks of one kind and thread form a chain, the latest installed first; a
//   hook procedure passes the call on with CallNextHookEx (answering 0 after
//   the last one).
// - Only hooks of a thread of this process are supported (threadId 0, a
//   hook of every thread, is ERROR_HOOK_NEEDS_HMOD; another hook kind is
//   ERROR_INVALID_HOOK_FILTER; a thread that does not exist is
//   ERROR_INVALID_PARAMETER). The module handle is not used.
// - Hooks are process-wide like windows (win_window.h); those of a thread go
//   when the thread ends, provided it called this facility or the window
//   layer at least once (a thread that never did leaves its hooks behind
//   until UnhookWindowsHookEx).
#pragma once

#include "platform/win_window.h"

struct HHOOK__;
using HHOOK = HHOOK__*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

inline constexpr int WH_CALLWNDPROC = 4;
inline constexpr int WH_CALLWNDPROCRET = 12;
inline constexpr int HC_ACTION = 0;

struct CWPSTRUCT {
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};

struct CWPRETSTRUCT {
    LRESULT lResult;
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};

// Null on failure. The hook may be installed by another thread than the one
// it watches.
HHOOK SetWindowsHookExA(int hookKind, HOOKPROC procedure, HINSTANCE module, DWORD threadId);
// ERROR_INVALID_HOOK_HANDLE for a handle that is not (or no longer) a hook.
BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the hook after the given one in its chain; 0 when there is none (or
// the handle is not a hook).
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
