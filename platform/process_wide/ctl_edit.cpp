// The EDIT class, one line: typing, Backspace and Delete, the caret moved
// by Home, End, Left and Right (with Shift: the selection grows), Ctrl+A,
// a click placing the caret, EN_CHANGE after each change. The text lives
// in the window's title (WM_SETTEXT, WM_GETTEXT); it scrolls sideways to
// keep the caret in view. The caret is a line that does not blink.
#include <algorithm>

#include "platform/cp1252.h"
#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

using namespace ui;

// Turns window messages into changes of a title string and of two indexes into it, the anchor and
// the caret. Keys, typed characters and programmed replacements change the text through
// replaceSelection, caret moves go through setSelection, and both end in reveal, which settles the
// scroll and invalidates. Measuring is left to placesOf, which the scroll, the hit test and the
// painting share, so they agree on where a character lies. Text is one byte per character, so an
// index is at once a byte offset and a caret place. Anchor and caret must stay within the text's
// size, because paint indexes the measured places with them.
constexpr int kMargin = 2;  // between the text and the edge (or the border)

struct EditState : ControlState {
    // May lie on either side of the caret; selStart and selEnd put the two in order. Equal values
    // mean that nothing is selected.
    std::size_t anchor = 0;  // the selection runs from the anchor to the caret
    std::size_t caret = 0;
    int scroll = 0;  // pixels of the text left of the view
    std::size_t limit = 30000;
    bool focused = false;
    bool selecting = false;  // a mouse press is held
};

std::size_t selStart(const EditState* s) { return std::min(s->anchor, s->caret); }
std::size_t selEnd(const EditState* s) { return std::max(s->anchor, s->caret); }

// The border is drawn by paint inside the client area, so the text has to make room for it. The
// client edge wins when both styles are set: the text is then inset by 2 + kMargin = 4 pixels.
int borderOf(HWND window) {
    if (exStyleOf(window) & WS_EX_CLIENTEDGE) return 2;
    return (styleOf(window) & WS_BORDER) ? 1 : 0;
}

RECT textArea(HWND window) { return inset(clientOf(window), borderOf(window) + kMargin); }

// Gives one star per byte, so indexes into the real text hold for the masked one too. Measuring
// and drawing must both use it, or the caret would drift from the stars.
std::string shown(HWND window, const std::string& s) {
    return (styleOf(window) & ES_PASSWORD) ? std::string(s.size(), '*') : s;
}

// The x of every caret place 0 .. size, from the text's left.
std::vector<int> placesOf(HWND window, EditState* s, const std::string& value) {
    // One more place than there are characters: the last is the end of the text. Without a device
    // context the places stay 0, so callers can still index them.
    std::vector<int> places(value.size() + 1, 0);
    const HDC dc = getDc(window, FALSE);
    takeError();
    if (!dc) return places;
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    const std::string text = shown(window, value);
    std::u16string wide;
    for (char c : text) wide.push_back(zt_platform::charOf1252(static_cast<unsigned char>(c)));
    // Measures each prefix from the start instead of adding up single widths, so a place is the
    // width of the whole run before it.
    for (std::size_t i = 1; i <= wide.size(); ++i) {
        SIZE size{0, 0};
        getTextExtentPoint32W(dc, reinterpret_cast<const WCHAR*>(wide.data()), static_cast<int>(i), &size);
        places[i] = size.cx;
    }
    select(dc, oldFont);
    releaseDc(window, dc);
    takeError();
    return places;
}

// Scrolls so that the caret shows.
void reveal(HWND window, EditState* s) {
    const std::string value = textOf(window);
    const std::vector<int> places = placesOf(window, s, value);
    const RECT area = textArea(window);
    const int width = std::max(1, static_cast<int>(area.right - area.left));
    const int x = places[std::min(s->caret, value.size())];
    // A caret that left the view comes back a third of the width inside it, so the next few steps
    // need no scroll. With a width of 90 and a scroll of 150, a caret at 100 gives 100 - 30 = 70
    // and shows at 30.
    if (x - s->scroll < 0) s->scroll = std::max(0, x - width / 3);
    if (x - s->scroll >= width) s->scroll = x - width + width / 3;
    const int total = places.back();
    // Leaves no needless gap after the text's end, as after a deletion, yet keeps one pixel for
    // the caret. With a width of 90 and a total of 200 the scroll is at most 111, which puts a
    // caret at the end on pixel 89, the last one in view.
    if (total - s->scroll < width) s->scroll = std::max(0, total - width + 1);
    invalidate(window);
}

// Clamps both ends to the text, so callers may pass places past the end. The order is kept: an
// anchor behind the caret is a selection made leftwards.
void setSelection(HWND window, EditState* s, std::size_t anchor, std::size_t caret) {
    const std::size_t size = textOf(window).size();
    s->anchor = std::min(anchor, size);
    s->caret = std::min(caret, size);
    reveal(window, s);
}

// Puts text in place of the selection (cut to the limit); answers whether
// anything changed.
bool replaceSelection(HWND window, EditState* s, std::string text, bool notify) {
    std::string value = textOf(window);
    const std::size_t from = std::min(selStart(s), value.size()), to = std::min(selEnd(s), value.size());
    // The selected characters make room, as they are about to go. With a limit of 10, 8 characters
    // and 3 of them selected, 5 stay and 5 may come in. A text already over the limit gives 0
    // instead of wrapping below zero.
    const std::size_t room = s->limit > value.size() - (to - from) ? s->limit - (value.size() - (to - from)) : 0;
    bool cut = false;
    if (text.size() > room) {
        text.resize(room);
        cut = true;
    }
    // Nothing to put in and nothing to take out: the text stays and no EN_CHANGE goes out. A
    // character typed into a full edit ends here, with EN_MAXTEXT alone.
    if (text.empty() && from == to) {
        if (cut && notify) notifyParent(window, EN_MAXTEXT);
        return false;
    }
    value.replace(from, to - from, text);
    // Goes straight to the default procedure: the WM_SETTEXT case of editProcedure would put the
    // caret and the scroll back to 0 and send an EN_CHANGE of its own.
    defWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
    takeError();
    s->anchor = s->caret = from + text.size();
    reveal(window, s);
    // The parent is told last, when text, caret and scroll agree, since it may read or change the
    // edit from its handler.
    if (notify) {
        if (cut) notifyParent(window, EN_MAXTEXT);
        notifyParent(window, EN_CHANGE);
    }
    return true;
}

std::size_t placeAt(HWND window, EditState* s, int x) {
    const std::string value = textOf(window);
    const std::vector<int> places = placesOf(window, s, value);
    // From client coordinates to the text's own, the reverse of the shift in paint. It may be
    // negative during a drag to the left, and then place 0 is the nearest.
    const int at = x - textArea(window).left + s->scroll;
    std::size_t best = 0;
    // Takes the nearest place, so a click on the right half of a character lands after it. The
    // strict comparison gives a tie to the left one: with places 0 and 10, 5 answers 0 and 6
    // answers 1.
    for (std::size_t i = 0; i < places.size(); ++i)
        if (std::abs(places[i] - at) < std::abs(places[best] - at)) best = i;
    return best;
}

void paint(HWND window, HDC dc, EditState* s) {
    const RECT client = clientOf(window);
    const bool readOnly = (styleOf(window) & ES_READONLY) != 0;
    const bool on = enabled(window);
    // A read-only or disabled edit shows on the static colours.
    fillRect(dc, &client, controlBrush(window, dc, (readOnly || !on) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT));
    if (exStyleOf(window) & WS_EX_CLIENTEDGE)
        sunkenEdge(dc, client);
    else if (styleOf(window) & WS_BORDER)
        frame(dc, client, getSysColor(COLOR_WINDOWFRAME), getSysColor(COLOR_WINDOWFRAME));
    const RECT area = textArea(window);
    ClipGuard clip(dc, area);
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    const std::string value = textOf(window);
    const std::string text = shown(window, value);
    const std::vector<int> places = placesOf(window, s, value);
    TEXTMETRICW metrics{};
    getTextMetricsW(dc, &metrics);
    // Centres the line in the area; a font taller than the area starts at its top instead of above
    // it.
    const int top = area.top + std::max(0, static_cast<int>((area.bottom - area.top - metrics.tmHeight) / 2));
    const int left = area.left - s->scroll;
    if (!on) setTextColor(dc, getSysColor(COLOR_GRAYTEXT));
    ui::text(dc, text, RECT{left, top, left + places.back() + 1, top + metrics.tmHeight},
             DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    const std::size_t from = selStart(s), to = selEnd(s);
    // The selection shows only with the focus. It is painted over the plain text: the highlight
    // covers that stretch, then the same characters are drawn again in the highlight's ink.
    if (s->focused && from != to) {
        const RECT marked{left + places[from], top, left + places[to], top + metrics.tmHeight};
        fillSystem(dc, marked, COLOR_HIGHLIGHT);
        const COLORREF ink = setTextColor(dc, getSysColor(COLOR_HIGHLIGHTTEXT));
        ui::text(dc, text.substr(from, to - from), marked, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        setTextColor(dc, ink);
    }
    if (s->focused && on) {
        const int x = left + places[std::min(s->caret, value.size())];
        fillColour(dc, RECT{x, top, x + 1, top + metrics.tmHeight}, getSysColor(COLOR_WINDOWTEXT));
    }
    select(dc, oldFont);
    takeError();
}

// Answers true for a key it has dealt with; false lets the procedure pass it to the default one.
bool key(HWND window, EditState* s, WPARAM vk) {
    const bool shift = (getKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool control = (getKeyState(VK_CONTROL) & 0x8000) != 0;
    const std::size_t size = textOf(window).size();
    // With Shift the anchor stays and only the caret moves; without it both land on the same
    // place, which drops the selection.
    auto move = [&](std::size_t to) { setSelection(window, s, shift ? s->anchor : to, to); };
    switch (vk) {
        case VK_HOME: move(0); return true;
        case VK_END: move(size); return true;
        case VK_LEFT:
            // Without Shift an arrow first collapses the selection to its near end. With anchor 2
            // and caret 5, Left goes to 2 and Right to 5; with Shift, Left moves the caret to 4.
            if (!shift && s->anchor != s->caret)
                move(selStart(s));
            else
                move(s->caret > 0 ? s->caret - 1 : 0);
            return true;
        case VK_RIGHT:
            if (!shift && s->anchor != s->caret)
                move(selEnd(s));
            else
                move(std::min(size, s->caret + 1));
            return true;
        case VK_DELETE:
            if (styleOf(window) & ES_READONLY) return true;
            // Selects the character after the caret, so that one replacement by nothing serves
            // both cases. At the text's end the selection stays empty and nothing happens.
            if (s->anchor == s->caret && s->caret < size) s->caret += 1;
            replaceSelection(window, s, std::string(), true);
            return true;
        case 'A':
            if (!control) return false;
            setSelection(window, s, 0, size);
            return true;
        default: return false;
    }
}

void typed(HWND window, EditState* s, WPARAM character) {
    if (styleOf(window) & ES_READONLY) return;
    // Must come before the test for control characters below, which would drop it. An empty
    // selection is widened by one character to the left.
    if (character == '\b') {
        if (s->anchor == s->caret && s->caret > 0) s->anchor = s->caret - 1;
        replaceSelection(window, s, std::string(), true);
        return;
    }
    if (character < 0x20 || character == 0x7F) return;  // Ctrl+letters and the like
    replaceSelection(window, s, std::string(1, zt_platform::byteOf1252(static_cast<char16_t>(character))), true);
}

LRESULT editProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    EditState* s = stateOf<EditState>(window);
    LRESULT result = 0;
    if (fontMessage(window, s, message, wParam, lParam, &result)) return result;
    // Without state only WM_NCCREATE can be handled; the cases below use s unchecked.
    if (!s && message != WM_NCCREATE) return defWindowProc(window, message, wParam, lParam);
    switch (message) {
        case WM_NCCREATE: attachState(window, new EditState); break;
        case WM_NCDESTROY: dropState<EditState>(window); break;
        // Tab is not asked for, so a dialog keeps it for moving the focus. DLGC_HASSETSEL lets the
        // dialog select the text with EM_SETSEL.
        case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        // paint fills the whole client area, so erasing first would only flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            Painting painting(window, message, wParam);
            if (painting.dc()) paint(window, painting.dc(), s);
            return 0;
        }
        case WM_SETFOCUS:
            s->focused = true;
            invalidate(window);
            notifyParent(window, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            invalidate(window);
            notifyParent(window, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // Comes before the hit test and the selection, so the click has the last word over
            // what the parent does on EN_SETFOCUS.
            setFocus(window);
            const std::size_t at = placeAt(window, s, GET_X_LPARAM(lParam));
            const bool shift = (wParam & MK_SHIFT) != 0;
            if (message == WM_LBUTTONDBLCLK)
                setSelection(window, s, 0, textOf(window).size());
            else
                setSelection(window, s, shift ? s->anchor : at, at);
            setCapture(window);
            takeError();
            // Set only if the capture was really obtained: WM_CAPTURECHANGED is what ends a drag,
            // and without the capture it would not come.
            s->selecting = getCapture() == window;
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s->selecting) setSelection(window, s, s->anchor, placeAt(window, s, GET_X_LPARAM(lParam)));
            return 0;
        case WM_LBUTTONUP:
            // Releasing the capture brings WM_CAPTURECHANGED, which clears the flag; losing the
            // capture to another window ends the drag the same way.
            if (s->selecting) releaseCapture();
            takeError();
            return 0;
        case WM_CAPTURECHANGED: s->selecting = false; return 0;
        case WM_KEYDOWN:
            if (key(window, s, wParam)) return 0;
            break;
        case WM_CHAR: typed(window, s, wParam); return 0;
        case WM_ENABLE: invalidate(window); return 0;
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            std::string value = text ? text : "";
            // Too long a text is cut without EN_MAXTEXT.
            if (value.size() > s->limit) value.resize(s->limit);
            const LRESULT r = defWindowProc(window, message, 0, reinterpret_cast<LPARAM>(value.c_str()));
            s->anchor = s->caret = 0;
            s->scroll = 0;
            invalidate(window);
            // Changed by the program: the parent hears of it too.
            notifyParent(window, EN_CHANGE);
            return r;
        }
        case EM_GETSEL: {
            const auto from = static_cast<DWORD>(selStart(s)), to = static_cast<DWORD>(selEnd(s));
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = from;
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = to;
            // The packed answer has 16 bits for each end, so larger places are held at 65535; the
            // two pointers get the full values.
            return static_cast<LRESULT>(MAKELPARAM(std::min<DWORD>(from, 0xFFFF), std::min<DWORD>(to, 0xFFFF)));
        }
        case EM_SETSEL: {
            const std::size_t size = textOf(window).size();
            // Narrowed to int first, so that -1 is recognised whether it came as 32 or 64 bits.
            const auto start = static_cast<std::intptr_t>(static_cast<int>(wParam));
            const auto end = static_cast<std::intptr_t>(static_cast<int>(lParam));
            if (start < 0) {  // -1: no selection, the caret stays
                setSelection(window, s, s->caret, s->caret);
                return 0;
            }
            // A negative end means the text's end: 0 and -1 select everything. A start after the
            // end is kept as it is, with the caret in front.
            const std::size_t to = end < 0 ? size : static_cast<std::size_t>(end);
            setSelection(window, s, static_cast<std::size_t>(start), to);
            return 0;
        }
        case EM_REPLACESEL: {
            const char* text = reinterpret_cast<const char*>(lParam);
            // ES_READONLY is not looked at here: it stops the user's keys, not the program. The
            // limit holds for both.
            replaceSelection(window, s, text ? text : "", true);
            return 0;
        }
        // Zero asks for the largest limit. Text already longer is not cut; it only takes no more
        // until it has shrunk.
        case EM_LIMITTEXT: s->limit = wParam ? static_cast<std::size_t>(wParam) : 0x7FFFFFFE; return 0;
        case EM_GETLIMITTEXT: return static_cast<LRESULT>(s->limit);
        case EM_SETREADONLY:
            setStyle(window, wParam ? (styleOf(window) | ES_READONLY) : (styleOf(window) & ~ES_READONLY));
            invalidate(window);
            return TRUE;
        default: break;
    }
    return defWindowProc(window, message, wParam, lParam);
}

}  // namespace

// CS_DBLCLKS is needed for WM_LBUTTONDBLCLK, which selects the whole text; without it a second
// press would come as a plain one.
void registerEditClass() { ui::registerStateClass(WC_EDIT, CS_DBLCLKS, &editProcedure); }

}  // namespace ztproc
