// Internal to the platform layer: the interface of libztprocess.so, the
// process-wide half of the layer. What Windows keeps once per process lives
// there, once, for every module of the process: windows and window classes,
// each thread's message queue and timers, window hooks, the descriptors that
// socket notifications watch, and the unhandled-exception filter. Everything
// else of the platform layer is a static copy per module.
//
// Only the layer's own wrappers (win_window.cpp, win_hook.cpp,
// win_exception.cpp, winsock_async.cpp) call it; they give the calls their
// Win32 names. A call that fails leaves its Win32 error code here, for the
// wrapper to move into the calling module's last error with takeError();
// calls that succeed leave none. Nothing here throws, except that an
// exception escaping a window, hook or timer procedure passes through.
#pragma once

#include <cstdint>

#include "platform/win_error.h"
#include "platform/win_exception.h"
#include "platform/win_hook.h"
#include "platform/win_window.h"

#define ZTPROC_API __attribute__((visibility("default")))

namespace ztproc {

// The error the calling thread's last failing call left, which is cleared.
ZTPROC_API DWORD takeError();

// For the wrappers: answers a call's result after moving the error it left,
// if any, into the last error of the wrapper's module (inline, so that it
// is that module's copy of the last error that is set).
template <class R>
R pass(R result) {
    if (const DWORD e = takeError()) SetLastError(e);
    return result;
}

ZTPROC_API ATOM registerClass(const WNDCLASSEXA& windowClass);
ZTPROC_API BOOL unregisterClass(const char* className);
ZTPROC_API BOOL getClassInfo(const char* className, WNDCLASSEXA* out);

ZTPROC_API HWND createWindow(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                             int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
ZTPROC_API BOOL destroyWindow(HWND window);
ZTPROC_API LRESULT defWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZTPROC_API BOOL isWindow(HWND window);
ZTPROC_API DWORD windowThread(HWND window);
ZTPROC_API HWND getParent(HWND window);
ZTPROC_API HWND setParent(HWND child, HWND newParent);
ZTPROC_API LONG_PTR getWindowLong(HWND window, int index);
ZTPROC_API LONG_PTR setWindowLong(HWND window, int index, LONG_PTR value);
ZTPROC_API int getWindowText(HWND window, char* buffer, int size);
ZTPROC_API int getWindowTextLength(HWND window);
ZTPROC_API BOOL setWindowText(HWND window, const char* text);
ZTPROC_API BOOL showWindow(HWND window, int command);
ZTPROC_API BOOL isWindowVisible(HWND window);
ZTPROC_API BOOL isIconic(HWND window);

ZTPROC_API BOOL getClientRect(HWND window, RECT* rect);
ZTPROC_API BOOL getWindowRect(HWND window, RECT* rect);
ZTPROC_API BOOL clientToScreen(HWND window, POINT* point);
ZTPROC_API BOOL screenToClient(HWND window, POINT* point);
ZTPROC_API BOOL setWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
ZTPROC_API BOOL moveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
ZTPROC_API void failNextCall(const char* functionName);

ZTPROC_API BOOL postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZTPROC_API BOOL postThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
ZTPROC_API void postQuitMessage(int exitCode);
// timeoutMs INFINITE for SendMessageA; flags SMTO_*.
ZTPROC_API LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
                               BOOL* answered);
ZTPROC_API BOOL replyMessage(LRESULT result);
ZTPROC_API BOOL inSendMessage();
// 1 found, 0 WM_QUIT (getMessage) or nothing (peekMessage), -1 bad filter.
ZTPROC_API int getMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
ZTPROC_API int peekMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
ZTPROC_API LRESULT dispatchMessage(const MSG* msg);
// WaitMessage with a limit: TRUE when something new came, FALSE when the
// milliseconds ran out (INFINITE: never).
ZTPROC_API BOOL waitMessage(DWORD timeoutMs);
ZTPROC_API UINT_PTR setTimer(HWND window, UINT_PTR timerId, UINT elapseMs, TIMERPROC procedure);
ZTPROC_API BOOL killTimer(HWND window, UINT_PTR timerId);

ZTPROC_API void setClock(zt_platform::MessageClock* clock);
// A manual clock moved: every waiting thread looks at its timers again.
ZTPROC_API void clockAdvanced();

ZTPROC_API HHOOK setHook(int hookKind, HOOKPROC procedure, DWORD threadId);
ZTPROC_API BOOL unhook(HHOOK hook);
ZTPROC_API LRESULT callNextHook(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// Descriptors that a window's thread watches from its message loop, for
// socket notifications. A watch is one-shot: once its descriptor was found
// ready it stays quiet until armDescriptor arms it again. `ready` runs on the
// window's thread, from inside its message calls, with no lock of this
// library held; it gets the key given here and the epoll events seen.
// ERROR_INVALID_WINDOW_HANDLE when the window is unknown.
using DescriptorReady = void (*)(std::uint64_t key, std::uint32_t events);
// Answers the watch (0 on failure); the watch starts unarmed except for
// EPOLLERR and EPOLLHUP, which epoll always reports. The descriptor must
// stay open until the watch is gone.
ZTPROC_API std::uint64_t watchDescriptor(HWND window, int fd, DescriptorReady ready, std::uint64_t key);
// Arms the watch for the epoll events given (EPOLLERR and EPOLLHUP are
// always included). False when the watch is gone: its window or thread ended
// or it was removed.
ZTPROC_API bool armDescriptor(std::uint64_t watch, std::uint32_t events);
ZTPROC_API void unwatchDescriptor(std::uint64_t watch);
// PostMessage without the queue's limit: a notification is never dropped
// for a full queue (their number is bounded by the watches).
ZTPROC_API BOOL postNotification(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

ZTPROC_API LPTOP_LEVEL_EXCEPTION_FILTER setUnhandledFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
ZTPROC_API void raise(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments);

}  // namespace ztproc
