// The LISTBOX class, one selection: strings (kept in order, case-blind,
// with LBS_SORT) or owner-drawn entries of one height (LBS_OWNERDRAWFIXED:
// WM_MEASUREITEM once at creation, WM_DRAWITEM for every entry painted and
// for each change of selection and focus), the selection by mouse and
// keys, and scroll bars drawn inside the client area. A scroll bar sends
// WM_VSCROLL or WM_HSCROLL to the list box itself, which scrolls on them,
// so that a subclass sees every scroll.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/cp1252.h"
#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

using namespace ui;

// Keeps the entries, one selection, a caret and two scroll positions per window, and works the
// geometry out afresh from them whenever it paints, scrolls or tests a point. layoutOf splits the
// client area into entries and bars, barGeometry places the thumb, and drawing and mouse handling
// both read these, so what is seen is what is hit. Selection changes by key, mouse or program run
// through choose, which redraws, scrolls and, if asked, notifies. Bar presses and the Left and
// Right keys become scroll messages to the window, answered in onScroll. A mouse press lasts until
// WM_CAPTURECHANGED, where its end is handled.
constexpr int kBar = 17;        // the width of a scroll bar, the side of its arrow buttons
// A track shorter than this gets no thumb at all.
constexpr int kMinThumb = 8;    // the shortest thumb
constexpr int kWheelLines = 3;  // entries scrolled per wheel notch

struct Entry {
    std::string text;
    // The program's own value. Without strings it is the entry itself, taken from the lParam of
    // the insertion, and text stays empty.
    ULONG_PTR data = 0;
};

// The names follow a vertical bar; on a horizontal one up means left and down means right. none
// also stands for no press at all.
enum class Part { none, items, lineUp, lineDown, pageUp, pageDown, thumb };

// The part of a scroll bar being pressed.
struct BarPress {
    bool vertical = true;
    Part part = Part::none;
    int grab = 0;  // pointer to the thumb's start along the bar, for drags
    // Whether the pointer is still over the pressed part. It only decides if the button looks
    // pushed.
    bool inside = true;
};

struct ListState : ControlState {
    std::vector<Entry> entries;
    // -1 means none. Otherwise it must be an index into entries, so insertion and deletion adjust
    // it along with the caret.
    int selection = -1;
    int caret = 0;  // the entry with the focus rectangle
    // Kept between 0 and maxTop by scrollTo. Whatever changes the number of entries, the height or
    // the window's size must have it clamped again.
    int top = 0;    // the first entry shown
    int scrollX = 0;
    int extent = 0;      // LB_SETHORIZONTALEXTENT
    // A cache filled by heightOf. WM_SETFONT empties it, except in an owner-drawn list, whose
    // height was agreed with the parent.
    int itemHeight = 0;  // 0: the font's height
    bool focused = false;
    bool selecting = false;     // a press on the entries is held
    // Compared with the selection when the press ends, so a drag across many entries gives at most
    // one LBN_SELCHANGE, and none if it comes back to where it began.
    int pressedSelection = -1;  // the selection when it began
    BarPress bar;               // a press on a scroll bar is held
};

bool ownerDrawn(HWND window) { return (styleOf(window) & LBS_OWNERDRAWFIXED) != 0; }
// An owner-drawn list holds strings only with LBS_HASSTRINGS; otherwise the lParam of an insertion
// is a value, not a pointer, and must not be read as text.
bool hasStrings(HWND window) { return !ownerDrawn(window) || (styleOf(window) & LBS_HASSTRINGS); }
bool notifies(HWND window) { return (styleOf(window) & LBS_NOTIFY) != 0; }

int fontHeight(HWND window, const ListState* s) {
    const HDC dc = getDc(window, FALSE);
    takeError();
    if (!dc) return 16;
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    TEXTMETRICW metrics{};
    getTextMetricsW(dc, &metrics);
    select(dc, oldFont);
    releaseDc(window, dc);
    takeError();
    // At least 1, because the layout and the hit test divide by the height.
    return std::max(1, static_cast<int>(metrics.tmHeight));
}

int heightOf(HWND window, ListState* s) {
    if (s->itemHeight <= 0) s->itemHeight = fontHeight(window, s);
    return s->itemHeight;
}

// Where the entries and the bars lie.
struct Layout {
    RECT view{};  // the entries
    RECT vbar{};  // empty without a vertical bar
    RECT hbar{};
    int rows = 0;  // whole entries in the view, at least 1
};

// Nothing here is stored, so a caller must ask again after anything that changes the entries, the
// extent or the size.
Layout layoutOf(HWND window, ListState* s) {
    Layout l;
    const DWORD style = styleOf(window);
    int border = 0;
    if (exStyleOf(window) & WS_EX_CLIENTEDGE)
        border = 2;
    else if (style & WS_BORDER)
        border = 1;
    const RECT inner = inset(clientOf(window), border);
    const int height = heightOf(window, s);
    const int count = static_cast<int>(s->entries.size());
    const bool always = (style & LBS_DISABLENOSCROLL) != 0;
    const int fullWidth = std::max(0, static_cast<int>(inner.right - inner.left));
    const int fullHeight = std::max(0, static_cast<int>(inner.bottom - inner.top));
    bool v = false, h = false;
    // Each bar takes room from the other, hence two passes. With 5 entries of 20 in a height of
    // 100, the first pass needs no vertical bar; if the extent calls for a horizontal one, the
    // second has 100 - 17 = 83 left, and 100 > 83 turns the vertical bar on. A bar once on stays
    // on, so a third pass would change nothing.
    for (int pass = 0; pass < 2; ++pass) {
        const int w = fullWidth - (v ? kBar : 0), hh = fullHeight - (h ? kBar : 0);
        v = (style & WS_VSCROLL) && (always || count * height > hh);
        h = (style & WS_HSCROLL) && (always || s->extent > w);
    }
    l.view = inner;
    if (v) l.view.right = std::max(l.view.left, l.view.right - kBar);
    if (h) l.view.bottom = std::max(l.view.top, l.view.bottom - kBar);
    if (v) l.vbar = RECT{l.view.right, inner.top, inner.right, l.view.bottom};
    // Ends where the entries end, which leaves a square free between the two bars; paint fills it.
    if (h) l.hbar = RECT{inner.left, l.view.bottom, l.view.right, inner.bottom};
    // Counts whole entries only: 83 pixels at 20 each give 4. The minimum of 1 keeps paging and
    // revealing working in a very low window.
    l.rows = std::max(1, static_cast<int>((l.view.bottom - l.view.top) / height));
    return l;
}

// The largest top that still fills the view: 10 entries with 4 rows give 6. Zero when everything
// fits, which also means no thumb.
int maxTop(HWND window, ListState* s, const Layout& l) {
    (void)window;
    return std::max(0, static_cast<int>(s->entries.size()) - l.rows);
}

int maxScrollX(const ListState* s, const Layout& l) {
    return std::max(0, s->extent - static_cast<int>(l.view.right - l.view.left));
}

// Not clipped: an entry scrolled out gets a rectangle outside the view, and callers rely on that
// to tell. The sideways scroll is not in it either; drawStringEntry shifts its text itself.
RECT entryRect(HWND window, ListState* s, const Layout& l, int index) {
    const int height = heightOf(window, s);
    const int y = l.view.top + (index - s->top) * height;
    return RECT{l.view.left, y, l.view.right, y + height};
}

// A scroll bar's geometry along its length.
struct BarGeometry {
    int start = 0, length = 0;            // the bar
    int arrow = 0;                        // each arrow button's length
    int thumbStart = 0, thumbLength = 0;  // 0 length: no thumb
};

BarGeometry barGeometry(const RECT& bar, bool vertical, int position, int maximum, int page) {
    BarGeometry g;
    g.start = vertical ? bar.top : bar.left;
    g.length = vertical ? bar.bottom - bar.top : bar.right - bar.left;
    // In a bar too short for two full buttons they share its length, so they never overlap.
    g.arrow = std::min(kBar, g.length / 2);
    const int track = g.length - 2 * g.arrow;
    if (maximum <= 0 || track < kMinThumb) return g;
    const int total = maximum + page;
    // The thumb is to the track as the page is to the whole. A bar 134 long has a track of 134 -
    // 34 = 100; with a page of 4 and a maximum of 6 the thumb is 100 * 4 / 10 = 40 long.
    g.thumbLength = std::max(kMinThumb, track * page / std::max(1, total));
    g.thumbLength = std::min(g.thumbLength, track);
    // The thumb travels over what it leaves free of the track, so it touches the end exactly at
    // the maximum. With 60 free, position 3 of 6 lies 30 past the first button.
    g.thumbStart = g.start + g.arrow + (track - g.thumbLength) * position / maximum;
    return g;
}

BarGeometry verticalBar(HWND window, ListState* s, const Layout& l) {
    return barGeometry(l.vbar, true, s->top, maxTop(window, s, l), l.rows);
}

BarGeometry horizontalBar(ListState* s, const Layout& l) {
    return barGeometry(l.hbar, false, s->scrollX, maxScrollX(s, l), l.view.right - l.view.left);
}

// The buttons are tested first, so what remains lies on the track. Each part includes its first
// pixel and leaves out its end, so neighbours do not overlap.
Part partOf(const BarGeometry& g, int along) {
    if (along < g.start + g.arrow) return Part::lineUp;
    if (along >= g.start + g.length - g.arrow) return Part::lineDown;
    if (g.thumbLength == 0) return Part::none;
    if (along < g.thumbStart) return Part::pageUp;
    if (along >= g.thumbStart + g.thumbLength) return Part::pageDown;
    return Part::thumb;
}

// --- drawing ---

UINT entryState(HWND window, const ListState* s, int index) {
    UINT state = 0;
    if (index == s->selection) state |= ODS_SELECTED;
    if (s->focused && index == s->caret) state |= ODS_FOCUS;
    if (!enabled(window)) state |= ODS_DISABLED;
    return state;
}

// The parent does the drawing, synchronously, while the message is sent; the caller has set clip
// and font. An index of -1 stands for an empty list and reaches the parent as an itemID with every
// bit set.
void drawOwnerEntry(HWND window, ListState* s, const Layout& l, HDC dc, int index, UINT action) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_LISTBOX;
    item.CtlID = static_cast<UINT>(idOf(window));
    item.itemID = static_cast<UINT>(index);
    item.itemAction = action;
    item.itemState = entryState(window, s, index);
    item.hwndItem = window;
    item.hDC = dc;
    item.rcItem = entryRect(window, s, l, index);
    if (index >= 0 && index < static_cast<int>(s->entries.size()))
        item.itemData = s->entries[static_cast<std::size_t>(index)].data;
    else  // the focus of an empty list
        item.rcItem = RECT{l.view.left, l.view.top, l.view.right, l.view.top + heightOf(window, s)};
    if (const HWND parent = parentOf(window))
        send(parent, WM_DRAWITEM, static_cast<WPARAM>(item.CtlID), reinterpret_cast<LPARAM>(&item));
}

void drawStringEntry(HWND window, ListState* s, const Layout& l, HDC dc, int index) {
    const RECT r = entryRect(window, s, l, index);
    const bool selected = index == s->selection;
    const bool on = enabled(window);
    if (selected) fillSystem(dc, r, COLOR_HIGHLIGHT);
    // The call returns the former colour, which is put back after the text. An ordinary entry sets
    // the colour it already had, so one path serves each case.
    const COLORREF ink = setTextColor(
        dc, selected ? getSysColor(COLOR_HIGHLIGHTTEXT) : (on ? getTextColor(dc) : getSysColor(COLOR_GRAYTEXT)));
    const std::string& value = s->entries[static_cast<std::size_t>(index)].text;
    RECT at{r.left + 2 - s->scrollX, r.top, r.right + std::max(s->extent, 0), r.bottom};
    text(dc, value, at, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP);
    setTextColor(dc, ink);
    if (s->focused && index == s->caret) drawFocusRect(dc, &r);
}

void drawArrowButton(HDC dc, const RECT& r, Arrow direction, bool pushed, bool on) {
    fillSystem(dc, r, COLOR_BTNFACE);
    if (pushed)
        frame(dc, r, getSysColor(COLOR_BTNSHADOW), getSysColor(COLOR_BTNSHADOW));
    else
        raisedEdge(dc, r);
    RECT glyph = r;
    // Moves the arrow one pixel down and right, which makes the button look pressed in.
    if (pushed) glyph = RECT{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    arrow(dc, glyph, direction, getSysColor(on ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
}

void drawBar(HDC dc, const RECT& bar, const BarGeometry& g, bool vertical, const ListState* s, bool on) {
    // A missing bar has an empty rectangle, so paint need not ask which bars exist.
    if (bar.right <= bar.left || bar.bottom <= bar.top) return;
    fillSystem(dc, bar, COLOR_SCROLLBAR);
    // Turns a stretch along the bar into a rectangle across its full width, so the code below is
    // the same for both directions.
    auto span = [&](int from, int length) {
        return vertical ? RECT{bar.left, from, bar.right, from + length}
                        : RECT{from, bar.top, from + length, bar.bottom};
    };
    const bool mine = s->bar.part != Part::none && s->bar.vertical == vertical && s->bar.inside;
    // Without a thumb there is nothing to scroll, and the arrows turn grey, as they do when the
    // window is disabled. LBS_DISABLENOSCROLL shows such bars.
    drawArrowButton(dc, span(g.start, g.arrow), vertical ? Arrow::up : Arrow::left, mine && s->bar.part == Part::lineUp,
                    on && g.thumbLength);
    drawArrowButton(dc, span(g.start + g.length - g.arrow, g.arrow), vertical ? Arrow::down : Arrow::right,
                    mine && s->bar.part == Part::lineDown, on && g.thumbLength);
    if (g.thumbLength) {
        const RECT thumb = span(g.thumbStart, g.thumbLength);
        fillSystem(dc, thumb, COLOR_BTNFACE);
        raisedEdge(dc, thumb);
    }
}

void paint(HWND window, HDC dc, ListState* s) {
    const Layout l = layoutOf(window, s);
    const RECT client = clientOf(window);
    HBRUSH background = controlBrush(window, dc, WM_CTLCOLORLISTBOX);
    fillRect(dc, &client, background);
    if (exStyleOf(window) & WS_EX_CLIENTEDGE)
        sunkenEdge(dc, client);
    else if (styleOf(window) & WS_BORDER)
        frame(dc, client, getSysColor(COLOR_WINDOWFRAME), getSysColor(COLOR_WINDOWFRAME));
    const bool on = enabled(window);
    drawBar(dc, l.vbar, verticalBar(window, s, l), true, s, on);
    drawBar(dc, l.hbar, horizontalBar(s, l), false, s, on);
    if (l.vbar.right > l.vbar.left && l.hbar.right > l.hbar.left)  // the corner between the bars
        fillSystem(dc, RECT{l.vbar.left, l.hbar.top, l.vbar.right, l.hbar.bottom}, COLOR_BTNFACE);
    // Set only after the bars are drawn, since they lie outside the view. It keeps entries cut off
    // at the bottom, and text shifted sideways, from running over them.
    ClipGuard clip(dc, l.view);
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    const int height = heightOf(window, s);
    const int count = static_cast<int>(s->entries.size());
    // Rounds up, unlike rows in the layout, so the partly visible last entry is painted too: 83
    // pixels at 20 each give (83 + 19) / 20 = 5 entries.
    const int last = std::min(count, s->top + (l.view.bottom - l.view.top + height - 1) / height);
    for (int i = s->top; i < last; ++i) {
        if (ownerDrawn(window))
            drawOwnerEntry(window, s, l, dc, i, ODA_DRAWENTIRE);
        else
            drawStringEntry(window, s, l, dc, i);
    }
    // An empty list has no entry to carry the focus, so the parent is asked to draw it on its own,
    // with index -1.
    if (ownerDrawn(window) && count == 0 && s->focused) drawOwnerEntry(window, s, l, dc, -1, ODA_FOCUS);
    select(dc, oldFont);
}

// Draws one entry again now: the owner-drawn ones with the action that
// changed, the string ones whole.
void redrawEntry(HWND window, ListState* s, int index, UINT action) {
    // A hidden window needs nothing now; it is painted in full when shown.
    if (!visible(window)) return;
    // Strings are drawn from the state at paint time, so invalidating is enough. An owner-drawn
    // entry has to be drawn at once, since its action would be lost by the next WM_PAINT.
    if (!ownerDrawn(window)) {
        invalidate(window);
        return;
    }
    const Layout l = layoutOf(window, s);
    const int count = static_cast<int>(s->entries.size());
    // A negative index is let through only for an empty list, where it means the focus.
    if (index >= count || (index < 0 && count > 0)) return;
    if (index >= 0) {
        const RECT r = entryRect(window, s, l, index);
        if (r.bottom <= l.view.top || r.top >= l.view.bottom) return;
    }
    const HDC dc = getDc(window, FALSE);
    takeError();
    if (!dc) return;
    {
        // The guard stands in a block of its own so that it ends while the device context is still
        // held, before the release.
        ClipGuard clip(dc, l.view);
        const HGDIOBJ oldFont = select(dc, fontOf(s));
        drawOwnerEntry(window, s, l, dc, index, action);
        select(dc, oldFont);
    }
    releaseDc(window, dc);
    takeError();
}

// --- selection and scrolling ---

void scrollTo(HWND window, ListState* s, int top) {
    const Layout l = layoutOf(window, s);
    // Callers may pass a position out of range, such as one before 0 or the current one after a
    // change of size; clamping here makes them right.
    top = std::clamp(top, 0, maxTop(window, s, l));
    // Compared after clamping, so scrolling on at either end does not repaint.
    if (top == s->top) return;
    s->top = top;
    invalidate(window);
}

void scrollXTo(HWND window, ListState* s, int x) {
    const Layout l = layoutOf(window, s);
    x = std::clamp(x, 0, maxScrollX(s, l));
    if (x == s->scrollX) return;
    s->scrollX = x;
    invalidate(window);
}

// Scrolls no further than needed: an entry above becomes the first, one below the last whole one.
// With top 0 and 4 rows, entry 6 gives a top of 3.
void reveal(HWND window, ListState* s, int index) {
    const Layout l = layoutOf(window, s);
    if (index < s->top)
        scrollTo(window, s, index);
    else if (index >= s->top + l.rows)
        scrollTo(window, s, index - l.rows + 1);
}

// Selects an entry (-1: none) and moves the focus there.
void choose(HWND window, ListState* s, int index, bool notify) {
    const int count = static_cast<int>(s->entries.size());
    // Past the end means the last entry, and in an empty list that becomes -1.
    if (index >= count) index = count - 1;
    const int oldSelection = s->selection, oldCaret = s->caret;
    if (index == oldSelection && (index < 0 || index == oldCaret)) return;
    const int newCaret = index >= 0 ? index : oldCaret;
    if (s->focused && newCaret != oldCaret) {
        // No entry has this index, so entryState finds no focus on the old one while it is
        // redrawn.
        s->caret = -2;  // drawn without the focus
        redrawEntry(window, s, oldCaret, ODA_FOCUS);
    }
    s->caret = newCaret;
    if (oldSelection != index) {
        // Cleared while the old entry is drawn, so that it comes out unselected. This comes before
        // reveal, as the old entry's rectangle still depends on the present top.
        s->selection = -1;
        if (oldSelection >= 0) redrawEntry(window, s, oldSelection, ODA_SELECT);
        s->selection = index;
    }
    if (index >= 0) {
        reveal(window, s, index);
        if (oldSelection != index) redrawEntry(window, s, index, ODA_SELECT);
        if (s->focused && newCaret != oldCaret) redrawEntry(window, s, index, ODA_FOCUS);
    }
    if (notify && notifies(window) && oldSelection != index) notifyParent(window, LBN_SELCHANGE);
}

int entryAt(HWND window, ListState* s, const Layout& l, POINT p, bool* outside) {
    const int height = heightOf(window, s);
    const int count = static_cast<int>(s->entries.size());
    *outside = !contains(l.view, p);
    // An empty list has no nearest entry; it answers 0 and leaves it to the caller to heed
    // outside.
    if (count == 0) {
        *outside = true;
        return 0;
    }
    // Rounds down, not towards zero: 5 pixels above the view at a height of 20 is row -1, where an
    // integer division would give row 0.
    int index = s->top + static_cast<int>(std::floor((p.y - l.view.top) / static_cast<double>(height)));
    // A point can be inside the view and still miss, below the last entry of a short list. The
    // answer is then the nearest entry.
    if (index < 0 || index >= count) *outside = true;
    return std::clamp(index, 0, count - 1);
}

// Orders by folded byte values, not by a language's rules. When one string begins the other, the
// shorter comes first; strings that differ only in case are equal.
int compareFolded(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = zt_platform::fold1252(static_cast<unsigned char>(a[i]));
        const unsigned char y = zt_platform::fold1252(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

LRESULT insert(HWND window, ListState* s, int index, LPARAM lParam, bool sorted) {
    Entry e;
    if (hasStrings(window)) {
        const char* text = reinterpret_cast<const char*>(lParam);
        e.text = text ? text : "";
    } else {
        e.data = static_cast<ULONG_PTR>(lParam);
    }
    const int count = static_cast<int>(s->entries.size());
    // upper_bound puts the new entry after its equals, so they keep the order in which they came.
    // It counts on the entries being in order already. Without strings there is nothing to
    // compare, and the entry goes by index.
    if (sorted && hasStrings(window)) {
        index = static_cast<int>(
            std::upper_bound(s->entries.begin(), s->entries.end(), e,
                             [](const Entry& a, const Entry& b) { return compareFolded(a.text, b.text) < 0; }) -
            s->entries.begin());
    } else if (index < 0 || index > count) {
        if (index > count) return LB_ERR;
        index = count;
    }
    s->entries.insert(s->entries.begin() + index, std::move(e));
    // The selection stays with its entry, not its index: with 3 selected, an insertion at 3 makes
    // it 4. None, as -1, is below each index and stays.
    if (s->selection >= index) ++s->selection;
    // In an empty list the caret already stands at 0, where the first entry arrives, so it must
    // not move.
    if (s->caret >= index && count > 0) ++s->caret;
    invalidate(window);
    return index;
}

LRESULT find(const ListState* s, WPARAM start, LPARAM lParam, bool exact) {
    const char* text = reinterpret_cast<const char*>(lParam);
    if (!text) return LB_ERR;
    const std::string wanted = text;
    const int count = static_cast<int>(s->entries.size());
    // An index that is no entry counts as -1, so the search starts at the first entry.
    const int first = static_cast<int>(start) < -1 || static_cast<int>(start) >= count ? -1 : static_cast<int>(start);
    // Begins after the start and wraps round, testing the start itself last: with 3 entries and a
    // start of 1 the order is 2, 0, 1. So repeating a search from its own answer walks through the
    // matches.
    for (int k = 1; k <= count; ++k) {
        const int i = (first + k) % count;
        const std::string& t = s->entries[static_cast<std::size_t>(i)].text;
        // A prefix match cuts the entry to the wanted length first; an entry shorter than that
        // stays shorter and does not match.
        if (exact ? compareFolded(t, wanted) == 0 : compareFolded(t.substr(0, wanted.size()), wanted) == 0) return i;
    }
    return LB_ERR;
}

// --- the mouse on a scroll bar ---

void scrollMessage(HWND window, bool vertical, WORD code, int position = 0) {
    send(window, vertical ? WM_VSCROLL : WM_HSCROLL,
         static_cast<WPARAM>(code) | (static_cast<WPARAM>(static_cast<WORD>(position)) << 16), 0);
}

// Answers whether the point was on a bar. That includes a bar with nothing to scroll, so a press
// there does not fall through to the entries.
bool pressBar(HWND window, ListState* s, const Layout& l, POINT p) {
    bool vertical;
    if (contains(l.vbar, p))
        vertical = true;
    else if (contains(l.hbar, p))
        vertical = false;
    else
        return false;
    const BarGeometry g = vertical ? verticalBar(window, s, l) : horizontalBar(s, l);
    const int along = vertical ? p.y : p.x;
    const Part part = g.thumbLength ? partOf(g, along) : Part::none;
    if (part == Part::none) return true;
    // The grab keeps the thumb from jumping under the pointer: pressed at 55 with the thumb's
    // start at 47, it stays 8 pixels behind. It means nothing for the other parts.
    s->bar = BarPress{vertical, part, along - g.thumbStart, true};
    setCapture(window);
    takeError();
    // One step per press, as no timer repeats it. The thumb sends nothing until it is dragged.
    switch (part) {
        case Part::lineUp: scrollMessage(window, vertical, SB_LINEUP); break;
        case Part::lineDown: scrollMessage(window, vertical, SB_LINEDOWN); break;
        case Part::pageUp: scrollMessage(window, vertical, SB_PAGEUP); break;
        case Part::pageDown: scrollMessage(window, vertical, SB_PAGEDOWN); break;
        default: break;
    }
    invalidate(window);
    return true;
}

void dragBar(HWND window, ListState* s, POINT p) {
    const Layout l = layoutOf(window, s);
    const bool vertical = s->bar.vertical;
    const BarGeometry g = vertical ? verticalBar(window, s, l) : horizontalBar(s, l);
    // A held button or page area does not scroll again as the pointer moves; leaving it or coming
    // back only changes how it looks.
    if (s->bar.part != Part::thumb) {
        const RECT& bar = vertical ? l.vbar : l.hbar;
        const bool inside = contains(bar, p) && partOf(g, vertical ? p.y : p.x) == s->bar.part;
        if (inside != s->bar.inside) {
            s->bar.inside = inside;
            invalidate(window);
        }
        return;
    }
    // The free travel of the thumb, the same length that barGeometry spreads the positions over.
    const int track = g.length - 2 * g.arrow - g.thumbLength;
    const int maximum = vertical ? maxTop(window, s, l) : maxScrollX(s, l);
    if (track <= 0 || maximum <= 0) return;
    const int offset = (vertical ? p.y : p.x) - s->bar.grab - (g.start + g.arrow);
    // The reverse of the thumb's placing, rounded to the nearest position. With a travel of 60 and
    // a maximum of 6, an offset of 34 gives (204 + 30) / 60 = 3, and 35 gives 4. Dragging past
    // either end holds at the limit.
    const int position = std::clamp((offset * maximum + track / 2) / track, 0, maximum);
    scrollMessage(window, vertical, SB_THUMBTRACK, position);
}

void releaseBar(HWND window, ListState* s) {
    const BarPress press = s->bar;
    // Cleared before anything is sent, so that the messages find no press held; the copy tells
    // what was pressed.
    s->bar = BarPress{};
    if (press.part == Part::thumb)
        scrollMessage(window, press.vertical, SB_THUMBPOSITION, press.vertical ? s->top : s->scrollX);
    scrollMessage(window, press.vertical, SB_ENDSCROLL);
    invalidate(window);
}

void onScroll(HWND window, ListState* s, bool vertical, WPARAM wParam) {
    const Layout l = layoutOf(window, s);
    const int position = vertical ? s->top : s->scrollX;
    // In entries for the vertical bar, in pixels for the horizontal one.
    const int page = vertical ? l.rows : std::max(1, static_cast<int>(l.view.right - l.view.left));
    int line = 1;
    if (!vertical) {
        TEXTMETRICW metrics{};
        const HDC dc = getDc(window, FALSE);
        if (dc) {
            const HGDIOBJ oldFont = select(dc, fontOf(s));
            getTextMetricsW(dc, &metrics);
            select(dc, oldFont);
            releaseDc(window, dc);
        }
        takeError();
        // An arrow scrolls sideways by an average character. The minimum of 1 also covers a
        // missing device context, where the metrics are still zero.
        line = std::max(1, static_cast<int>(metrics.tmAveCharWidth));
    }
    int to = position;
    // The left and right codes have the same values as the up and down ones, so one switch serves
    // both bars.
    switch (LOWORD(wParam)) {
        case SB_LINEUP: to = position - line; break;
        case SB_LINEDOWN: to = position + line; break;
        case SB_PAGEUP: to = position - page; break;
        case SB_PAGEDOWN: to = position + page; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: to = HIWORD(wParam); break;
        case SB_TOP: to = 0; break;
        // Simply past any end; the clamping in scrollTo and scrollXTo brings it back.
        case SB_BOTTOM: to = 1 << 30; break;
        // SB_ENDSCROLL lands here: it moves nothing.
        default: return;
    }
    if (vertical)
        scrollTo(window, s, to);
    else
        scrollXTo(window, s, to);
}

// --- keys ---

bool key(HWND window, ListState* s, WPARAM vk) {
    const int count = static_cast<int>(s->entries.size());
    if (count == 0) return false;
    const Layout l = layoutOf(window, s);
    // With nothing selected the keys start from the caret, which outlives a cleared selection.
    const int from = s->selection >= 0 ? s->selection : s->caret;
    int to;
    switch (vk) {
        case VK_UP: to = from - 1; break;
        // With no selection, Down takes the caret's own entry, so in a fresh list it selects 0 and
        // not 1.
        case VK_DOWN: to = s->selection < 0 ? from : from + 1; break;
        // A page is one entry short of the view, so one stays in sight as a landmark: with 4 rows,
        // Page Down from 3 goes to 6.
        case VK_PRIOR: to = from - (l.rows - 1); break;
        case VK_NEXT: to = from + (l.rows - 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = count - 1; break;
        // Left and Right scroll sideways and leave the selection alone.
        case VK_LEFT: scrollMessage(window, false, SB_LINELEFT); return true;
        case VK_RIGHT: scrollMessage(window, false, SB_LINERIGHT); return true;
        default: return false;
    }
    choose(window, s, std::clamp(to, 0, count - 1), true);
    return true;
}

// A character goes to the next entry it starts.
void typed(HWND window, ListState* s, WPARAM character) {
    if (!hasStrings(window) || character < 0x20) return;
    const char c = zt_platform::byteOf1252(static_cast<char16_t>(character));
    const LRESULT found =
        find(s, static_cast<WPARAM>(s->caret), reinterpret_cast<LPARAM>(std::string(1, c).c_str()), false);
    if (found != LB_ERR) choose(window, s, static_cast<int>(found), true);
}

LRESULT listBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ListState* s = stateOf<ListState>(window);
    if (!s && message != WM_NCCREATE) return defWindowProc(window, message, wParam, lParam);
    if (message == WM_SETFONT) {
        s->font = reinterpret_cast<HFONT>(wParam);
        // A list of strings takes its height from the new font at the next use; an owner-drawn one
        // keeps what the parent answered.
        if (!ownerDrawn(window)) s->itemHeight = 0;
        if (lParam) invalidate(window);
        return 0;
    }
    if (message == WM_GETFONT) return reinterpret_cast<LRESULT>(s->font);
    const int count = s ? static_cast<int>(s->entries.size()) : 0;
    // Looks at the index as a signed int, so -1 is refused.
    auto valid = [&](WPARAM index) { return static_cast<int>(index) >= 0 && static_cast<int>(index) < count; };
    switch (message) {
        case WM_NCCREATE: attachState(window, new ListState); break;
        case WM_NCDESTROY: dropState<ListState>(window); break;
        case WM_CREATE:
            if (ownerDrawn(window)) {
                MEASUREITEMSTRUCT measure{};
                measure.CtlType = ODT_LISTBOX;
                measure.CtlID = static_cast<UINT>(idOf(window));
                measure.itemWidth = static_cast<UINT>(clientOf(window).right);
                // The font's height is only a proposal, which the parent may overwrite in its
                // answer. It stands if there is no parent or the parent leaves it.
                measure.itemHeight = static_cast<UINT>(fontHeight(window, s));
                if (const HWND parent = parentOf(window))
                    send(parent, WM_MEASUREITEM, static_cast<WPARAM>(measure.CtlID),
                         reinterpret_cast<LPARAM>(&measure));
                s->itemHeight = std::max(1, static_cast<int>(measure.itemHeight));
            }
            return 0;
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            Painting painting(window, message, wParam);
            if (painting.dc()) paint(window, painting.dc(), s);
            return 0;
        }
        case WM_SIZE:
            // Scrolls to where it already is, for the clamping: with 10 entries at top 6, growing
            // from 4 rows to 8 lowers the top to 2.
            scrollTo(window, s, s->top);
            scrollXTo(window, s, s->scrollX);
            invalidate(window);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // Set before the redraw, because entryState takes the focus from it.
            s->focused = message == WM_SETFOCUS;
            redrawEntry(window, s, count ? s->caret : -1, ODA_FOCUS);
            if (notifies(window)) notifyParent(window, s->focused ? LBN_SETFOCUS : LBN_KILLFOCUS);
            return 0;
        case WM_ENABLE: invalidate(window); return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const POINT p = pointOf(lParam);
            const Layout l = layoutOf(window, s);
            if (getFocus() != window) setFocus(window);
            takeError();
            // The bars come first, as a point on one would otherwise be taken for the nearest
            // entry.
            if (pressBar(window, s, l, p)) return 0;
            bool outside = false;
            const int index = entryAt(window, s, l, p, &outside);
            if (outside) return 0;
            s->pressedSelection = s->selection;
            // Without notifying: the parent hears of the change when the press ends, with the
            // entry finally chosen.
            choose(window, s, index, false);
            setCapture(window);
            takeError();
            s->selecting = getCapture() == window;
            if (message == WM_LBUTTONDBLCLK && notifies(window)) {
                // The parent must know the new selection before it hears of the double click.
                // Updating pressedSelection then keeps the release from reporting the same change
                // again.
                if (s->selection != s->pressedSelection) notifyParent(window, LBN_SELCHANGE);
                s->pressedSelection = s->selection;
                notifyParent(window, LBN_DBLCLK);
            }
            return 0;
        }
        case WM_MOUSEMOVE: {
            const POINT p = pointOf(lParam);
            if (s->bar.part != Part::none) {
                dragBar(window, s, p);
                return 0;
            }
            if (!s->selecting || count == 0) return 0;
            const Layout l = layoutOf(window, s);
            const int height = heightOf(window, s);
            int index = s->top + static_cast<int>(std::floor((p.y - l.view.top) / static_cast<double>(height)));
            // Past the ends the list scrolls one entry a move.
            if (p.y < l.view.top) index = s->top - 1;
            if (p.y >= l.view.bottom) index = s->top + l.rows;
            choose(window, s, std::clamp(index, 0, count - 1), false);
            return 0;
        }
        case WM_LBUTTONUP:
            // Only gives up the capture; the WM_CAPTURECHANGED that follows finishes the press, so
            // a capture lost in any other way ends it alike.
            if (s->bar.part != Part::none || s->selecting) releaseCapture();
            takeError();
            return 0;
        case WM_CAPTURECHANGED:
            if (s->bar.part != Part::none) releaseBar(window, s);
            if (s->selecting) {
                // Cleared before the parent is told, so its handler finds the press over.
                s->selecting = false;
                if (notifies(window) && s->selection != s->pressedSelection) notifyParent(window, LBN_SELCHANGE);
            }
            return 0;
        case WM_MOUSEWHEEL: {
            // Whole notches only: a smaller turn gives 0 and does not scroll. A turn of 240 is 2
            // notches and moves 6 entries up, while the selection stays.
            const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            scrollTo(window, s, s->top - notches * kWheelLines);
            return 0;
        }
        case WM_VSCROLL:
        case WM_HSCROLL: onScroll(window, s, message == WM_VSCROLL, wParam); return 0;
        case WM_KEYDOWN:
            if (key(window, s, wParam)) return 0;
            break;
        case WM_CHAR: typed(window, s, wParam); return 0;

        case LB_ADDSTRING: return insert(window, s, -1, lParam, (styleOf(window) & LBS_SORT) != 0);
        case LB_INSERTSTRING: return insert(window, s, static_cast<int>(wParam), lParam, false);
        case LB_DELETESTRING: {
            if (!valid(wParam)) return LB_ERR;
            const int i = static_cast<int>(wParam);
            s->entries.erase(s->entries.begin() + i);
            // Deleting the selected entry leaves none selected, and no LBN_SELCHANGE is sent; a
            // later selection moves down with its entry.
            if (s->selection == i)
                s->selection = -1;
            else if (s->selection > i)
                --s->selection;
            // count is still the number from before the deletion. Of 5 entries, deleting 4 with
            // the caret on it moves the caret to 3; deleting 2 with the caret on 2 leaves it
            // there, on the entry that moved up.
            if (s->caret > i || s->caret >= count - 1) s->caret = std::max(0, s->caret - 1);
            // A shorter list may have a smaller largest top. The invalidation after it is still
            // needed, since scrollTo does nothing when the top stays.
            scrollTo(window, s, s->top);
            invalidate(window);
            return count - 1;
        }
        case LB_RESETCONTENT:
            s->entries.clear();
            s->selection = -1;
            s->caret = 0;
            s->top = 0;
            invalidate(window);
            return 0;
        case LB_GETCOUNT: return count;
        case LB_SETCURSEL:
            // -1 clears the selection, and answers LB_ERR as any index
            // that is not an entry.
            if (!valid(wParam)) {
                choose(window, s, -1, false);
                return LB_ERR;
            }
            choose(window, s, static_cast<int>(wParam), false);
            return static_cast<LRESULT>(wParam);
        case LB_GETCURSEL: return s->selection >= 0 ? s->selection : LB_ERR;
        case LB_GETSEL: return valid(wParam) ? (static_cast<int>(wParam) == s->selection ? 1 : 0) : LB_ERR;
        case LB_GETTEXT: {
            if (!valid(wParam) || !lParam) return LB_ERR;
            const Entry& e = s->entries[wParam];
            if (!hasStrings(window)) {
                // Copied as bytes, so the caller's buffer need not be aligned for the value.
                std::memcpy(reinterpret_cast<void*>(lParam), &e.data, sizeof e.data);
                return sizeof e.data;
            }
            // The buffer must hold the terminator too: one byte more than LB_GETTEXTLEN answers.
            std::memcpy(reinterpret_cast<char*>(lParam), e.text.c_str(), e.text.size() + 1);
            return static_cast<LRESULT>(e.text.size());
        }
        case LB_GETTEXTLEN:
            if (!valid(wParam)) return LB_ERR;
            return hasStrings(window) ? static_cast<LRESULT>(s->entries[wParam].text.size())
                                      : static_cast<LRESULT>(sizeof(ULONG_PTR));
        case LB_FINDSTRING: return hasStrings(window) ? find(s, wParam, lParam, false) : LB_ERR;
        case LB_FINDSTRINGEXACT: return hasStrings(window) ? find(s, wParam, lParam, true) : LB_ERR;
        case LB_SELECTSTRING: {
            const LRESULT found = hasStrings(window) ? find(s, wParam, lParam, false) : LB_ERR;
            if (found != LB_ERR) choose(window, s, static_cast<int>(found), false);
            return found;
        }
        case LB_GETTOPINDEX: return s->top;
        case LB_SETTOPINDEX:
            // An empty list accepts each index and stays at 0 through the clamping.
            if (count && !valid(wParam)) return LB_ERR;
            scrollTo(window, s, static_cast<int>(wParam));
            return LB_OKAY;
        case LB_GETHORIZONTALEXTENT: return s->extent;
        case LB_SETHORIZONTALEXTENT:
            s->extent = std::max(0, static_cast<int>(wParam));
            // A smaller extent can leave the present scroll too far to the right.
            scrollXTo(window, s, s->scrollX);
            invalidate(window);
            return 0;
        case LB_GETITEMRECT: {
            // In an empty list index 0 is answered as well, with the place the first entry would
            // take.
            if (!lParam || (!valid(wParam) && !(count == 0 && wParam == 0))) return LB_ERR;
            *reinterpret_cast<RECT*>(lParam) = entryRect(window, s, layoutOf(window, s), static_cast<int>(wParam));
            return 1;
        }
        case LB_GETITEMDATA: return valid(wParam) ? static_cast<LRESULT>(s->entries[wParam].data) : LB_ERR;
        case LB_SETITEMDATA:
            if (!valid(wParam)) return LB_ERR;
            s->entries[wParam].data = static_cast<ULONG_PTR>(lParam);
            return 1;
        case LB_SETCARETINDEX:
            if (!valid(wParam)) return LB_ERR;
            // With a single selection the caret and the selected entry go together, so moving the
            // caret selects too.
            choose(window, s, static_cast<int>(wParam), false);
            return LB_OKAY;
        case LB_GETCARETINDEX: return s->caret;
        case LB_SETITEMHEIGHT:
            // Zero is refused because the height is a divisor, and in itemHeight it would mean not
            // yet measured.
            if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return LB_ERR;
            s->itemHeight = LOWORD(lParam);
            scrollTo(window, s, s->top);
            invalidate(window);
            return 0;
        case LB_GETITEMHEIGHT: return heightOf(window, s);
        case LB_ITEMFROMPOINT: {
            bool outside = false;
            const int index = entryAt(window, s, layoutOf(window, s), pointOf(lParam), &outside);
            // The low word holds the nearest entry even when the high word says that the point
            // missed.
            return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(index), outside ? 1 : 0));
        }
        default: break;
    }
    return defWindowProc(window, message, wParam, lParam);
}

}  // namespace

// CS_DBLCLKS makes the second press arrive as WM_LBUTTONDBLCLK, on which LBN_DBLCLK depends.
void registerListBoxClass() { ui::registerStateClass(WC_LISTBOX, CS_DBLCLKS, &listBoxProcedure); }

}  // namespace ztproc
