// The tooltip class: a list of tools (a rectangle of a window, or a whole
// window), fed with the owner's mouse messages through TTM_RELAYEVENT, and
// the pop-up that shows a tool's text once the pointer rested on it for
// the initial delay. While a tool is under the pointer a poll timer checks
// that it still is, so that leaving the owner's window (which relays
// nothing more) hides the tip too. All timing is on the thread's timers,
// and so on the message clock.
#include <algorithm>

#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

using namespace ui;

// Follows the pointer over registered tools and drives one pop-up window from three timers. A
// relayed mouse move or a poll tick finds the tool under the pointer, and a change of tool goes
// through enter, which clears the old one with leave and starts the show and poll timers. When the
// show timer fires, show measures, places and displays the tip and starts the hide timer. The
// current tool is kept as an index into the tool list, so edits to that list must keep the index
// right.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kHideTimer = 2;
constexpr UINT_PTR kPollTimer = 3;
constexpr UINT kPollMs = 100;
constexpr int kPadding = 3;
constexpr int kBelowPointer = 20;

struct Tool {
    UINT flags = 0;
    HWND window = nullptr;
    UINT_PTR id = 0;
    RECT rect{0, 0, 0, 0};
    std::string text;
    // False for a null text or a callback text; show then displays nothing for the tool.
    bool hasText = false;
};

// The index in current is -1 or valid in tools. It can stay set while shown is false: during the
// delay, after the tip timed out, or after a click. shownText is a copy, so painting does not look
// into the tool list.
struct TipState : ControlState {
    std::vector<Tool> tools;
    bool active = true;
    // Milliseconds. TTM_SETDELAYTIME returns to these same values when given a negative time.
    UINT initial = 500, autopop = 5000, reshow = 100;
    int current = -1;  // the tool under the pointer
    bool shown = false;
    bool suppressed = false;  // a button went down on the current tool: no tip until it is left
    std::string shownText;
};

// A tool is identified by window and id together; its flags, rectangle and text play no part.
bool sameTool(const Tool& t, HWND window, UINT_PTR id) { return t.window == window && t.id == id; }

int findTool(const TipState* s, const TOOLINFOA* info) {
    for (std::size_t i = 0; i < s->tools.size(); ++i)
        if (sameTool(s->tools[i], info->hwnd, info->uId)) return static_cast<int>(i);
    return -1;
}

void setText(Tool* t, HMODULE instance, const char* text) {
    t->hasText = false;
    t->text.clear();
    // The callback marker is a special pointer value, not an address of text, so it must be caught
    // before anything reads through it.
    if (!text || text == LPSTR_TEXTCALLBACKA) return;
    // A pointer value below 65536 is a string resource number. It is looked up in the given
    // module, or in the program's own when none is given, and a failed lookup leaves the tool
    // without text.
    if (IS_INTRESOURCE(text)) {
        const zt_platform::StringResource* r = findStringResource(
            instance ? instance : programModule(), static_cast<UINT>(reinterpret_cast<std::uintptr_t>(text)));
        takeError();
        if (!r || !r->text) return;
        text = r->text;
    }
    t->text = text;
    t->hasText = true;
}

// The tool under a screen point, -1 for none.
int toolAt(HWND tip, const TipState* s, POINT screen) {
    POINT p = screen;
    // Asks by message instead of calling windowFromPoint directly, so that a procedure subclassing
    // the tip can answer for itself. It gets a copy of the point, and the rectangle test below
    // still uses the original.
    const auto window = reinterpret_cast<HWND>(send(tip, TTM_WINDOWFROMPOINT, 0, reinterpret_cast<LPARAM>(&p)));
    if (!window) return -1;
    for (std::size_t i = 0; i < s->tools.size(); ++i) {
        const Tool& t = s->tools[i];
        // For these tools the id is itself a window handle: the whole window counts and the
        // rectangle is ignored.
        if (t.flags & TTF_IDISHWND) {
            if (reinterpret_cast<HWND>(t.id) == window) return static_cast<int>(i);
            continue;
        }
        if (t.window != window) continue;
        // Tool rectangles are in client coordinates of their window. Where tools overlap, the one
        // earliest in the list wins.
        POINT local = screen;
        screenToClient(window, &local);
        takeError();
        if (contains(t.rect, local)) return static_cast<int>(i);
    }
    return -1;
}

// Leaves current alone. A tip that timed out therefore stays away while the pointer remains on the
// same tool, because relay and the poll act on a change of tool.
void hide(HWND tip, TipState* s) {
    killTimer(tip, kHideTimer);
    takeError();
    if (!s->shown) return;
    s->shown = false;
    showWindow(tip, SW_HIDE);
    takeError();
}

// Forgets the current tool.
void leave(HWND tip, TipState* s) {
    // Stops the poll as well, so no timer of this class is left running once no tool is current.
    killTimer(tip, kShowTimer);
    killTimer(tip, kPollTimer);
    takeError();
    hide(tip, s);
    s->current = -1;
    s->suppressed = false;
}

void enter(HWND tip, TipState* s, int tool) {
    // Must be read before leave, which hides the tip and clears the flag. With the defaults, the
    // next tool then waits 100 ms instead of 500.
    const bool wasShown = s->shown;
    leave(tip, s);
    if (tool < 0 || !s->active) return;
    s->current = tool;
    // From one shown tip straight to the next tool: the shorter delay.
    setTimer(tip, kShowTimer, wasShown ? s->reshow : s->initial, nullptr);
    setTimer(tip, kPollTimer, kPollMs, nullptr);
    takeError();
}

void show(HWND tip, TipState* s) {
    // Window timers repeat until killed; this one is meant to fire once per entered tool.
    killTimer(tip, kShowTimer);
    takeError();
    if (s->current < 0 || s->suppressed || !s->active) return;
    const Tool& t = s->tools[static_cast<std::size_t>(s->current)];
    if (!t.hasText || t.text.empty()) return;
    s->shownText = t.text;
    const HDC dc = getDc(tip, FALSE);
    RECT extent{0, 0, 0, 0};
    if (dc) {
        const HGDIOBJ oldFont = select(dc, fontOf(s));
        drawTextA(dc, t.text.data(), static_cast<int>(t.text.size()), &extent,
                  DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
        select(dc, oldFont);
        releaseDc(tip, dc);
    }
    takeError();
    // A text of 60 by 13 gives a window of 68 by 19: padding on both sides, and 2 more in width.
    const int width = extent.right + 2 * kPadding + 2, height = extent.bottom + 2 * kPadding;
    POINT at{0, 0};
    getCursorPos(&at);
    takeError();
    RECT r{at.x, at.y + kBelowPointer, at.x + width, at.y + kBelowPointer + height};
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (getMonitorInfo(monitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &mi)) {
        const RECT& m = mi.rcMonitor;
        // The left edge is corrected after the right one, so a tip wider than the monitor keeps
        // the start of its text visible.
        if (r.right > m.right) r = offsetRect(r, m.right - r.right, 0);
        if (r.left < m.left) r = offsetRect(r, m.left - r.left, 0);
        // With the pointer at y 590, a height of 19 and a monitor ending at 600, the tip would
        // span 610 to 629. It moves up by 41 to span 569 to 588, clear of the pointer.
        if (r.bottom > m.bottom) r = offsetRect(r, 0, (at.y - height - 2) - r.top);  // above the pointer
    }
    takeError();
    // The handle value -1 is HWND_TOPMOST. Neither this call nor the next activates the tip, so
    // the owner keeps the keyboard focus.
    setWindowPos(tip, reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)), r.left, r.top, width, height,
                 SWP_NOACTIVATE);
    showWindow(tip, SW_SHOWNOACTIVATE);
    s->shown = true;
    invalidate(tip);
    updateWindow(tip);
    setTimer(tip, kHideTimer, s->autopop, nullptr);
    takeError();
}

void relay(HWND tip, TipState* s, const MSG* m) {
    if (!m) return;
    switch (m->message) {
        case WM_MOUSEMOVE: {
            POINT p = pointOf(m->lParam);
            // The message carries client coordinates of its own window, while toolAt expects a
            // screen point.
            clientToScreen(m->hwnd, &p);
            takeError();
            const int tool = toolAt(tip, s, p);
            // Moves inside the current tool change nothing, so they do not restart the show delay.
            if (tool != s->current) enter(tip, s, tool);
            break;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            killTimer(tip, kShowTimer);
            takeError();
            hide(tip, s);
            // The tool stays current and the poll keeps running, so that leaving it is noticed;
            // leave then lifts the suppression. Without a current tool there is nothing to
            // suppress.
            s->suppressed = s->current >= 0;
            break;
        default: break;
    }
}

void paint(HWND tip, HDC dc, TipState* s) {
    const RECT client = clientOf(tip);
    fillSystem(dc, client, COLOR_INFOBK);
    frame(dc, client, getSysColor(COLOR_INFOTEXT), getSysColor(COLOR_INFOTEXT));
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    const COLORREF ink = setTextColor(dc, getSysColor(COLOR_INFOTEXT));
    // Uses the same padding and text flags as the measuring in show, so that the text fits the
    // window sized there.
    text(dc, s->shownText, inset(client, kPadding), DT_NOPREFIX | DT_EXPANDTABS);
    setTextColor(dc, ink);
    select(dc, oldFont);
}

LRESULT tooltipProcedure(HWND tip, UINT message, WPARAM wParam, LPARAM lParam) {
    TipState* s = stateOf<TipState>(tip);
    LRESULT result = 0;
    if (fontMessage(tip, s, message, wParam, lParam, &result)) return result;
    if (!s && message != WM_NCCREATE) return defWindowProc(tip, message, wParam, lParam);
    // Meaningful for the tool messages alone; for others lParam is something else and this pointer
    // must not be read.
    const auto* info = reinterpret_cast<const TOOLINFOA*>(lParam);
    switch (message) {
        case WM_NCCREATE: attachState(tip, new TipState); break;
        case WM_NCDESTROY: dropState<TipState>(tip); break;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            Painting painting(tip, message, wParam);
            if (painting.dc()) paint(tip, painting.dc(), s);
            return 0;
        }
        case WM_MOUSEMOVE:  // the pointer on the tip itself: it goes
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: hide(tip, s); return 0;
        case WM_TIMER:
            switch (wParam) {
                case kShowTimer: show(tip, s); return 0;
                case kHideTimer: hide(tip, s); return 0;
                case kPollTimer: {
                    POINT p{0, 0};
                    getCursorPos(&p);
                    takeError();
                    // When no tool is found, enter gets -1 and ends in leave, which also stops
                    // this poll timer.
                    if (toolAt(tip, s, p) != s->current) enter(tip, s, toolAt(tip, s, p));
                    return 0;
                }
                default: break;
            }
            break;
        case TTM_ACTIVATE:
            s->active = wParam != 0;
            // While inactive, enter returns before setting a tool, so current stays -1. After
            // reactivation the next relayed move starts the delay afresh.
            if (!s->active) leave(tip, s);
            return 0;
        case TTM_SETDELAYTIME: {
            // The time is a signed 16-bit value, so the longest delay that can be set is 32767 ms.
            const int ms = static_cast<int>(static_cast<short>(LOWORD(lParam)));
            switch (wParam) {
                case TTDT_INITIAL: s->initial = ms < 0 ? 500 : static_cast<UINT>(ms); break;
                case TTDT_AUTOPOP: s->autopop = ms < 0 ? 5000 : static_cast<UINT>(ms); break;
                case TTDT_RESHOW: s->reshow = ms < 0 ? 100 : static_cast<UINT>(ms); break;
                case TTDT_AUTOMATIC: {
                    // The other two times follow from the initial one: 500 gives 5000 for autopop
                    // and 100 for reshow.
                    const UINT base = ms < 0 ? 500 : static_cast<UINT>(ms);
                    s->initial = base;
                    s->autopop = base * 10;
                    s->reshow = base / 5;
                    break;
                }
                default: break;
            }
            return 0;
        }
        case TTM_ADDTOOLA: {
            // Requires the structure up to, but not including, its lParam field, so callers using
            // a shorter layout are accepted.
            if (!info || info->cbSize < offsetof(TOOLINFOA, lParam)) return FALSE;
            Tool t;
            t.flags = info->uFlags;
            t.window = info->hwnd;
            t.id = info->uId;
            t.rect = info->rect;
            setText(&t, info->hinst, info->lpszText);
            // Adding a known tool replaces it in place, so there are no duplicates and the current
            // index still points to the same tool.
            const int at = findTool(s, info);
            if (at >= 0)
                s->tools[static_cast<std::size_t>(at)] = t;
            else
                s->tools.push_back(t);
            return TRUE;
        }
        case TTM_DELTOOLA: {
            if (!info) return 0;
            const int at = findTool(s, info);
            if (at < 0) return 0;
            // Done before the erase, while the index still names this tool. Tools behind the
            // erased one move down by one: with 3 current, deleting 1 makes it 2.
            if (at == s->current) leave(tip, s);
            s->tools.erase(s->tools.begin() + at);
            if (s->current > at) --s->current;
            return 0;
        }
        case TTM_NEWTOOLRECTA: {
            const int at = info ? findTool(s, info) : -1;
            if (at >= 0) s->tools[static_cast<std::size_t>(at)].rect = info->rect;
            return 0;
        }
        case TTM_UPDATETIPTEXTA: {
            const int at = info ? findTool(s, info) : -1;
            if (at < 0) return 0;
            setText(&s->tools[static_cast<std::size_t>(at)], info->hinst, info->lpszText);
            if (at == s->current && s->shown) {
                s->shownText = s->tools[static_cast<std::size_t>(at)].text;
                invalidate(tip);
            }
            return 0;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(s->tools.size());
        case TTM_RELAYEVENT: relay(tip, s, reinterpret_cast<const MSG*>(lParam)); return 0;
        case TTM_WINDOWFROMPOINT: {
            const auto* p = reinterpret_cast<const POINT*>(lParam);
            return p ? reinterpret_cast<LRESULT>(windowFromPoint(*p)) : 0;
        }
        case TTM_POP: hide(tip, s); return 0;
        default: break;
    }
    return defWindowProc(tip, message, wParam, lParam);
}

}  // namespace

void registerTooltipClass() { ui::registerStateClass(TOOLTIPS_CLASS, CS_HREDRAW | CS_VREDRAW, &tooltipProcedure); }

}  // namespace ztproc
