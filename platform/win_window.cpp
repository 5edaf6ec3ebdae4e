// The Win32 names of windows and messages, over the process-wide library;
// each moves the library's error into this module's last error.
#include "platform/win_window.h"

#include <chrono>

#include "platform/process_wide/process_api.h"
#include "platform/process_wide/ui_api.h"
#include "platform/win_error.h"
#include "platform/win_sync.h"
#include "platform/win_thread.h"

using ztproc::pass;

// Gives each module its own thin set of window and message calls over state kept once per process.
// A call hands its arguments to the ztproc function behind it, and where that one can fail the
// answer goes through pass. Checks are made here only where a wrapper itself reads a structure or
// calls a procedure. The loop helpers near the end are built from these same wrappers: they peek
// with removal, dispatch, and post a quit request again when they meet one, so that an outer loop
// still ends.
ATOM RegisterClassA(const WNDCLASSA* c) {
    if (!c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The initializers go by position, so they must follow the field order of WNDCLASSEXA. The
    // three void* handles in the middle would swap without a compile error. The two fields
    // WNDCLASSA lacks are the size in front and the small icon, null, at the end.
    const WNDCLASSEXA x{sizeof(WNDCLASSEXA), c->style,        c->lpfnWndProc,   c->cbClsExtra,
                        c->cbWndExtra,       c->hInstance,    c->hIcon,         c->hCursor,
                        c->hbrBackground,    c->lpszMenuName, c->lpszClassName, nullptr};
    return pass(ztproc::registerClass(x));
}

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
    // The null test must come first, since cbSize is read through c. The size must match exactly:
    // a structure left zeroed or sized as a WNDCLASSA is refused before the library sees it.
    if (!c || c->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return pass(ztproc::registerClass(*c));
}

BOOL UnregisterClassA(const char* className, HINSTANCE) { return pass(ztproc::unregisterClass(className)); }

BOOL GetClassInfoExA(HINSTANCE, const char* className, WNDCLASSEXA* out) {
    return pass(ztproc::getClassInfo(className, out));
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    return pass(ztproc::createWindow(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                                     param));
}

BOOL DestroyWindow(HWND window) { return pass(ztproc::destroyWindow(window)); }

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return pass(ztproc::defWindowProc(window, message, wParam, lParam));
}

// Calls the procedure directly on the calling thread, without looking at the window or switching
// to its owner. A procedure that replaced another must therefore call this from the window's own
// thread.
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return procedure(window, message, wParam, lParam);
}

// FALSE is a plain answer here, not a failure, so the result bypasses pass.
BOOL IsWindow(HWND window) { return ztproc::isWindow(window); }

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    const DWORD thread = pass(ztproc::windowThread(window));
    // Windows exist only within this process, so a found owner thread always means the current
    // process. For an invalid window the caller's variable is set to 0 rather than left as it was.
    if (processId) *processId = thread ? GetCurrentProcessId() : 0;
    return thread;
}

HWND GetParent(HWND window) { return pass(ztproc::getParent(window)); }
HWND SetParent(HWND child, HWND newParent) { return pass(ztproc::setParent(child, newParent)); }

LONG_PTR GetWindowLongPtrA(HWND window, int index) { return pass(ztproc::getWindowLong(window, index)); }
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    return pass(ztproc::setWindowLong(window, index, value));
}

int GetWindowTextA(HWND window, char* buffer, int size) { return pass(ztproc::getWindowText(window, buffer, size)); }
int GetWindowTextLengthA(HWND window) { return pass(ztproc::getWindowTextLength(window)); }
// Succeeds only if the owner answered and its answer was nonzero, so a procedure that handles
// WM_SETTEXT and answers 0 makes this FALSE. A null text is sent as "", which spares procedures a
// null lParam. The wait has no limit.
BOOL SetWindowTextA(HWND window, const char* text) {
    BOOL answered = FALSE;
    const LRESULT r = pass(ztproc::sendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""),
                                               SMTO_NORMAL, INFINITE, &answered));
    return answered && r ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int command) { return pass(ztproc::showWindow(window, command)); }
BOOL IsWindowVisible(HWND window) { return ztproc::isWindowVisible(window); }

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return pass(ztproc::postMessage(window, message, wParam, lParam));
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return pass(ztproc::postThreadMessage(threadId, message, wParam, lParam));
}

void PostQuitMessage(int exitCode) { ztproc::postQuitMessage(exitCode); }

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return pass(ztproc::sendMessage(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, nullptr));
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
    BOOL answered = FALSE;
    const LRESULT r = pass(ztproc::sendMessage(window, message, wParam, lParam, flags, timeoutMs, &answered));
    // Written even when the send failed, so the value alone proves nothing. A procedure may
    // rightly answer 0; the returned flag tells that from a timeout.
    if (result) *result = static_cast<DWORD_PTR>(r);
    return answered;
}

BOOL ReplyMessage(LRESULT result) { return ztproc::replyMessage(result); }
BOOL InSendMessage() { return ztproc::inSendMessage(); }

// The answer has three cases: a loop that tests only for nonzero takes the -1 of a bad filter
// window for a message and goes on with an unfilled msg.
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    return pass(ztproc::getMessage(msg, window, filterMin, filterMax));
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return pass(ztproc::peekMessage(msg, window, filterMin, filterMax, removeFlags));
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) { return pass(ztproc::dispatchMessage(msg)); }

BOOL WaitMessage() { return pass(ztproc::waitMessage(INFINITE)); }

UINT_PTR SetTimer(HWND window, UINT_PTR timerId, UINT elapseMs, TIMERPROC procedure) {
    return pass(ztproc::setTimer(window, timerId, elapseMs, procedure));
}

BOOL KillTimer(HWND window, UINT_PTR timerId) { return pass(ztproc::killTimer(window, timerId)); }

namespace zt_platform {

void setMessageClock(MessageClock* clock) { ztproc::setClock(clock); }

bool runModalLoop(const std::function<bool()>& ended, const std::function<bool(MSG&)>& filter) {
    return ztproc::runModalLoop(ended, filter);
}

void ManualMessageClock::advance(std::uint64_t ms) {
    // The time must move before the threads are woken. Woken first, a thread could read the old
    // time, find no timer due and go back to waiting.
    m_nowMs.fetch_add(ms);
    ztproc::clockAdvanced();
}

// Messages that a procedure posts while this runs are dispatched and counted too, since the loop
// ends only when a look finds nothing. With two posted messages and then a quit request of code 3,
// it answers 2 and code 3 is pending again.
int runPendingMessages() {
    int count = 0;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));  // stays pending for the caller's loop
            break;
        }
        TranslateMessage(&m);
        DispatchMessageA(&m);
        ++count;
    }
    return count;
}

bool runMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    using Clock = std::chrono::steady_clock;
    constexpr long kLookAgainMs = 5;
    // Measured on the steady clock, not the message clock, so a test whose manual clock stands
    // still can still time out.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        MSG m;
        if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));
                return done();
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
            // Goes back to done() before taking another message, so nothing more is dispatched
            // once the condition holds. The deadline is looked at only when no message is ready; a
            // timeout of 0 thus still dispatches what is waiting.
            continue;
        }
        // Serving sent messages inside the look may have done it.
        if (done()) return true;
        // Rounded up, so that 0.4 ms left counts as 1 and gets one more wait. Rounding down would
        // make it 0 and give up before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // Waits in slices, so that a condition another thread changes
        // without a message to this one is seen soon as well.
        ztproc::waitMessage(static_cast<DWORD>(left < kLookAgainMs ? left : kLookAgainMs));
        // The outcome of a slice is of no interest, as the loop looks again either way. Taking the
        // library's error here keeps it from reaching the last error through a later pass.
        ztproc::takeError();
    }
}

}  // namespace zt_platform

BOOL IsIconic(HWND window) { return ztproc::isIconic(window); }
BOOL GetClientRect(HWND window, RECT* rect) { return pass(ztproc::getClientRect(window, rect)); }
BOOL GetWindowRect(HWND window, RECT* rect) { return pass(ztproc::getWindowRect(window, rect)); }
BOOL ClientToScreen(HWND window, POINT* point) { return pass(ztproc::clientToScreen(window, point)); }
BOOL ScreenToClient(HWND window, POINT* point) { return pass(ztproc::screenToClient(window, point)); }
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return pass(ztproc::moveWindow(window, x, y, width, height, repaint));
}
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    return pass(ztproc::setWindowPos(window, insertAfter, x, y, width, height, flags));
}

// The request is held by the process-wide library, not by this module.
void zt_platform::failNextCall(const char* functionName) { ztproc::failNextCall(functionName); }
