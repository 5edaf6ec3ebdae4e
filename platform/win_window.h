// Windows and messages: window classes and windows (without pixels: a window
// here is a procedure, a title, a parent, styles and a few words of data),
// the message queue of each thread, posted and sent messages, timers, the
// quit code and the message loop.
//
// Process-wide, as on Windows: windows, classes, queues and timers live once
// per process in the shared object libztprocess.so, so a window handle made
// by one module is good in every other module of the process, and a thread
// has one queue whichever module's code calls it. Errors still go to the
// calling module's last error.
//
// Threads and queues:
// - a window belongs to the thread that created it; its procedure runs only
//   on that thread;
// - a thread gets its queue on its first call of this facility (or of the
//   hooks of win_hook.h); PostThreadMessageA needs the queue to exist;
// - PostMessageA works from any thread and never waits; a queue holds at most
//   10,000 posted messages (ERROR_NOT_ENOUGH_QUOTA beyond; those the owner
//   is taking count until it has taken them all, so a queue being drained
//   may refuse a little early);
// - SendMessageA to a window of the calling thread calls its procedure
//   directly; to a window of another thread it queues the message to that
//   thread and blocks until the owner's procedure answered. While it blocks,
//   the sender serves the messages other threads send to it (so two threads
//   sending to each other do not deadlock), but nothing that was posted;
// - the owner serves sent messages inside GetMessageA, PeekMessageA,
//   WaitMessage and its own SendMessageA waits, before anything posted;
// - GetMessageA and PeekMessageA look, in this order, at sent messages,
//   posted messages (socket notifications are posted messages), the quit
//   request and due timers;
// - when a thread ends, its windows go (without messages), its timers and
//   hooks with them, and a message still sent to it answers 0.
//
// Window, timer and hook procedures are called on the thread that owns them;
// an exception escaping one passes through the call of this facility that ran
// it (GetMessageA, DispatchMessageA, SendMessageA, ...), and a thread that
// was blocked in SendMessageA for it still gets its answer (0).
//
// Timers: SetTimer on the same window and identifier again replaces the timer
// (new interval, counted from now). A due timer gives one WM_TIMER however
// late it is retrieved; the next one is due an interval after retrieval.
// Intervals are at least 10 ms. Times (MSG::time, due times) are read from the
// message clock: the steady clock in milliseconds, or a clock that a test
// installs (zt_platform::setMessageClock, below).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/win_types.h"

struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;
using HINSTANCE = HMODULE;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ATOM = WORD;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR timerId, DWORD time);

struct POINT {
    LONG x;
    LONG y;
};

// Half-open: right and bottom lie outside.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // the message clock (ms) when queued; on the steady clock at the system tick's resolution
    POINT pt;    // the pointer's place in screen coordinates when the message was queued
};

inline constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
    return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

// Messages this layer itself sends or understands.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;  // lParam: CREATESTRUCTA*; -1 refuses the window
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;  // lParam: the client area's new x, y (low, high word, signed)
inline constexpr UINT WM_SIZE = 0x0005;  // wParam: SIZE_*; lParam: the client's width, height
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;  // DefWindowProcA destroys the window
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;  // wParam: HDC; DefWindowProcA fills with the class brush
inline constexpr UINT WM_NCCREATE = 0x0081;    // lParam: CREATESTRUCTA*; 0 refuses the window
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_TIMER = 0x0113;  // wParam: timer id; lParam: its TIMERPROC or 0
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Styles are kept and answered; only WS_CHILD (the parent is a parent, not an
// owner) and WS_VISIBLE (ShowWindow) mean anything here.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Class styles: CS_DBLCLKS turns a second click in time into
// WM_LBUTTONDBLCLK; the others are kept.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// The parent of a message-only window: such a window has no parent at all.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;  // bytes of window data for GetWindowLongPtrA with an index >= 0
    HINSTANCE hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
    void* hIconSm;
};

// What WM_NCCREATE and WM_CREATE point to, valid during the call only.
struct CREATESTRUCTA {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    const char* lpszName;  // the title, never null ("" for none)
    const char* lpszClass;
    DWORD dwExStyle;
};

// Window classes, once per process and compared without regard to case; the
// instance handle is kept but does not separate classes. A class name may be
// an atom that RegisterClass answered (a value below 0x10000 in the pointer).
ATOM RegisterClassA(const WNDCLASSA* windowClass);
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
// ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassA(const char* className, HINSTANCE instance);
BOOL GetClassInfoExA(HINSTANCE instance, const char* className, WNDCLASSEXA* out);

// Creates a window owned by the calling thread and sends it WM_NCCREATE and
// WM_CREATE (the hooks of win_hook.h see both); the title is set before
// either. A procedure answering 0 to WM_NCCREATE or -1 to WM_CREATE refuses
// the window: null with ERROR_CANCELLED (after WM_CREATE -1 the window gets
// WM_DESTROY and WM_NCDESTROY first). A parent, when given, must be a window
// (or HWND_MESSAGE); with WS_CHILD hMenu is the window's identifier.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
inline HWND CreateWindowA(const char* className, const char* windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Only the owner thread may destroy a window (ERROR_ACCESS_DENIED). The
// window gets WM_DESTROY, then its child and owned windows of the same
// thread are destroyed (those of other threads lose their parent), then it
// gets WM_NCDESTROY and its handle becomes invalid. Its timers, its posted
// messages still queued and its socket notifications go with it.
BOOL DestroyWindow(HWND window);

// WM_CLOSE destroys the window, WM_NCCREATE answers TRUE, WM_SETTEXT,
// WM_GETTEXT and WM_GETTEXTLENGTH work on the title; everything else 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

BOOL IsWindow(HWND window);
// The owner thread's identifier (0 for an invalid window); processId gets
// this process's.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
HWND GetParent(HWND window);
// Answers the previous parent; the new one must be a window or null.
HWND SetParent(HWND child, HWND newParent);

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
// Indexes >= 0 address the class's cbWndExtra bytes (a whole LONG_PTR must
// fit, else ERROR_INVALID_INDEX). Setting answers the previous value;
// GWLP_HINSTANCE and GWLP_HWNDPARENT are read only here.
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

// The title. GetWindowTextA copies at most size - 1 bytes and a zero and
// answers the bytes copied. SetWindowTextA sends WM_SETTEXT, so a control
// sees its new text; DefWindowProcA's WM_SETTEXT sets the title.
int GetWindowTextA(HWND window, char* buffer, int size);
int GetWindowTextLengthA(HWND window);
BOOL SetWindowTextA(HWND window, const char* text);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
// Sets or clears WS_VISIBLE; answers whether the window was visible.
// The minimizing commands also move the window to -32000, -32000 with an
// empty client area (WM_MOVE, then WM_SIZE with SIZE_MINIMIZED); SW_MAXIMIZE
// gives it its monitor's rectangle (SIZE_MAXIMIZED); SW_RESTORE and
// SW_SHOWNORMAL bring back the rectangle it had before either.
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);

// Geometry. There is no non-client area (no frame, caption or menu bar):
// the client rectangle is the window rectangle. A child's place is in its
// parent's client coordinates, any other window's in screen coordinates.
// A change of place sends WM_MOVE, a change of size WM_SIZE (in that order,
// each only when it changed), through the hooks of win_hook.h; a window of
// another thread gets them as sent messages.
BOOL GetClientRect(HWND window, RECT* rect);  // 0, 0, width, height
BOOL GetWindowRect(HWND window, RECT* rect);  // screen coordinates, through every ancestor
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);

inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<std::intptr_t>(1));
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;  // accepted: nothing is activated here
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
// Place, size and z-order at once. insertAfter: HWND_TOP, HWND_BOTTOM,
// HWND_TOPMOST (sets WS_EX_TOPMOST), HWND_NOTOPMOST (clears it), or a
// sibling to go just below.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);

// Posting. A null window posts to the calling thread (as PostThreadMessageA).
// ERROR_INVALID_WINDOW_HANDLE for an unknown window, ERROR_INVALID_THREAD_ID
// for a thread without queue, ERROR_NOT_ENOUGH_QUOTA for a full queue.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: WM_QUIT (wParam exitCode) is
// retrieved once no posted message is left.
void PostQuitMessage(int exitCode);

// Sending: the window procedure's answer; 0 with ERROR_INVALID_WINDOW_HANDLE
// for an unknown window (or one whose thread ended before answering).
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;        // serve nothing while waiting
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;  // accepted; nothing is judged hung here
// As SendMessageA with a limit: 0 with ERROR_TIMEOUT when the owner has not
// answered in time (a message it has not started yet is withdrawn).
LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);
// Inside the procedure serving a message sent by another thread: lets the
// sender go on at once with result; FALSE otherwise.
BOOL ReplyMessage(LRESULT result);
// Whether the message being processed was sent by another thread.
BOOL InSendMessage();

// Retrieval filters: window null: every window of the thread and thread
// messages; (HWND)-1: thread messages only; else that window only (it must
// be a window of the calling thread). Message range min..max, both 0 for all.
// GetMessageA blocks until a message comes; it answers 0 for WM_QUIT, -1 on a
// bad filter window, otherwise nonzero.
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// There is no keyboard here: nothing to translate, always FALSE.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of a posted message (a WM_TIMER carrying a
// TIMERPROC calls that instead) and answers its result. The window must
// belong to the calling thread (ERROR_WINDOW_OF_OTHER_THREAD).
LRESULT DispatchMessageA(const MSG* msg);
// Blocks until something new comes: a message posted, a quit request or a
// timer falling due since the thread last looked with GetMessageA or
// PeekMessageA. Serves sent messages meanwhile.
BOOL WaitMessage();

// Timers of the calling thread. With a window (of the calling thread) the
// identifier is the caller's and the answer is it (1 for identifier 0); with
// none, an identifier of an existing thread timer replaces it, any other
// makes a new timer whose identifier is answered. 0 on failure.
UINT_PTR SetTimer(HWND window, UINT_PTR timerId, UINT elapseMs, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR timerId);

// Driving the loop from tests, deterministically.
namespace zt_platform {

// The clock behind message times and timers, in milliseconds.
class MessageClock {
public:
    virtual ~MessageClock() = default;
    virtual std::uint64_t nowMs() = 0;
};

// Replaces the message clock for the whole process (null: the steady clock
// again). Timers keep due times of the clock they were set with: replace the
// clock while no timer is pending. The clock must outlive its use.
void setMessageClock(MessageClock* clock);

// A clock that moves only when told; advance wakes every waiting thread so
// that timers that fell due fire.
class ManualMessageClock : public MessageClock {
public:
    explicit ManualMessageClock(std::uint64_t startMs = 0) : m_nowMs(startMs) {}
    std::uint64_t nowMs() override { return m_nowMs.load(); }
    void advance(std::uint64_t ms);

private:
    std::atomic<std::uint64_t> m_nowMs;
};

// The modal loop: dispatches the calling thread's messages until ended()
// answers true (it is asked before each message is taken); filter, when
// given, sees each message first and answers true for one it took itself.
// A WM_QUIT ends it too and stays pending for the loop outside, which then
// ends as well: false. Modal dialogs, message boxes, pop-up menus and
// window drags run in it; it is the one place where a call of this layer
// runs the thread's messages before it returns.
bool runModalLoop(const std::function<bool()>& ended, const std::function<bool(MSG&)>& filter = {});

// Dispatches the messages of the calling thread that are ready now, without
// waiting; answers how many were dispatched. Stops at a pending WM_QUIT and
// leaves it pending.
int runPendingMessages();

// Dispatches the calling thread's messages until done() answers true or
// timeoutMs of real time passed (whatever message clock is in use). done()
// is asked after each message and at least every 5 ms while the thread
// waits, so a condition that another thread changes is seen as well. A
// pending WM_QUIT ends it too and stays pending. Answers done()'s last
// answer.
bool runMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Makes the next call of the named geometry, monitor or font function fail
// once (FALSE or null, with ERROR_GEN_FAILURE), in whichever thread calls it
// first: "GetWindowRect", "GetClientRect", "SetWindowPos", "MoveWindow",
// "MonitorFromWindow", "MonitorFromPoint", "GetMonitorInfoA",
// "EnumDisplayMonitors", "EnumDisplaySettingsA", and "CreateFontIndirect"
// (CreateFontIndirectA and W, CreateFontA). Calling it twice for one name
// makes two calls fail.
void failNextCall(const char* functionName);

}  // namespace zt_platform
