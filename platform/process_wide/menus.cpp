// Menus: the process-wide menu objects and their entries, a window's kept
// menu, and the tracking of pop-up menus (one pop-up window for each open
// level, the capture on the first, the modal loop taking the thread's
// input while it lasts).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/cp1252.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/state.h"
#include "platform/process_wide/ui_internal.h"
#include "platform/process_wide/window_tree.h"

namespace ztproc {
namespace {

using namespace ui;

const char* const kMenuClass = "#32768";

// One entry. A non-null popup marks an entry that opens another menu; its id then stays 0, as
// insertMenu sets id for plain commands alone. Separators keep id 0 and an empty text. The flags
// never hold MF_BYPOSITION.
struct Item {
    UINT flags = 0;
    UINT id = 0;
    HMENU popup = nullptr;
    std::string text;
};

// A horizontal strip of equally wide cells, with the cell to show for a command. The strip is held
// as a plain handle and is not deleted here, so whoever passed it must keep it alive while menus
// show it. CLR_INVALID means that no colour is left out.
struct Pictures {
    HBITMAP strip = nullptr;
    int cell = 0;
    COLORREF transparent = CLR_INVALID;
    std::map<UINT, int> cellOf;  // command -> cell
};

struct Menu {
    bool popup = true;
    std::vector<Item> items;
    // Shared by a menu and its pop-ups, and by any open pop-up window, so replacing the set during
    // tracking leaves the old one alive for the window still painting from it.
    std::shared_ptr<const Pictures> pictures;
};

// Guards the menu table, the menus in it, the handle counter and the chooser. It is allocated once
// and not freed, so it stays usable while static objects are destroyed at exit.
std::recursive_mutex& menusLock() {
    static auto* m = new std::recursive_mutex;
    return *m;
}
std::map<HMENU, std::shared_ptr<Menu>>& menus() {
    static auto* t = new std::map<HMENU, std::shared_ptr<Menu>>;
    return *t;
}
// createMenu adds 4 before using the value, so the first handle is 0x7004. Handles of destroyed
// menus are not given out again, and a stale one finds nothing in the table.
std::uintptr_t g_nextMenu = 0x7000;

zt_platform::MenuChooser& chooser() {
    static auto* c = new zt_platform::MenuChooser;
    return *c;
}

// Under menusLock.
Menu* menuLocked(HMENU handle) {
    // The pointer is good only while the lock is held: once it is released, another thread may
    // erase the entry and free the menu.
    auto it = menus().find(handle);
    return it == menus().end() ? nullptr : it->second.get();
}

Menu* menuOrError(HMENU handle) {
    Menu* m = menuLocked(handle);
    if (!m) setError(ERROR_INVALID_MENU_HANDLE);
    return m;
}

// Under menusLock: the entry of a command (searched through the pop-ups,
// depth first) or of a position.
Item* findItem(HMENU handle, UINT item, UINT flags, int depth = 0) {
    Menu* m = menuLocked(handle);
    // insertMenu refuses a menu placed directly in itself, but A inside B inside A can be built.
    // The depth limit ends the recursion in such a ring.
    if (!m || depth > 32) return nullptr;
    // A position counts in this one menu and does not reach into pop-ups; past the end it gives
    // null.
    if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
    // Entries are tried in order and a pop-up is searched where it stands, so with duplicate
    // commands the first in reading order wins.
    for (Item& i : m->items) {
        if (!i.popup && !(i.flags & MF_SEPARATOR) && i.id == item) return &i;
        if (i.popup)
            if (Item* found = findItem(i.popup, item, flags, depth + 1)) return found;
    }
    // A pop-up's own entry by the pop-up's handle, as Windows allows.
    for (Item& i : m->items)
        if (i.popup && reinterpret_cast<UINT_PTR>(i.popup) == item) return &i;
    return nullptr;
}

void destroyLocked(HMENU handle, int depth = 0) {
    auto it = menus().find(handle);
    if (it == menus().end() || depth > 32) return;
    // The local reference keeps the entries alive for the loop after the table entry is gone.
    // Erasing before descending also means that a menu reached again through a ring is no longer
    // found, and the recursion stops there.
    std::shared_ptr<Menu> m = it->second;
    menus().erase(it);
    for (const Item& i : m->items)
        if (i.popup) destroyLocked(i.popup, depth + 1);
}

// Finds the letter after the first single ampersand, folded by fold1252 as the typed character is
// in Tracking::mnemonic, so the two can be compared. "A && &B" skips the doubled pair and gives
// the folded B. Without a mnemonic the answer is 0.
char mnemonicOf(const std::string& text) {
    // Comparing i + 1 keeps an empty text from wrapping the unsigned size, and leaves out an
    // ampersand at the very end, which has no letter after it.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(zt_platform::fold1252(static_cast<unsigned char>(text[i + 1])));
    }
    return 0;
}

// --- the pop-up windows ---

constexpr int kEdge = 3;  // the raised frame
constexpr int kItemHeight = 19;
constexpr int kSeparatorHeight = 9;
// The least width: layout widens the gutter when the picture cells need more.
constexpr int kGutter = 20;      // left of the text: checks and pictures
constexpr int kArrowWidth = 16;  // right of the text: a pop-up's arrow
constexpr int kShortcutGap = 16;

// A snapshot of a menu's entries, as a pop-up window shows them.
struct Shown {
    // A copy, so changes made to the menu while the window is open neither show in it nor disturb
    // the indexes used by Tracking.
    Item item;
    RECT rect{};
    bool enabled = true;
};

// What one pop-up window shows. popupProcedure attaches it on WM_NCCREATE and drops it on
// WM_NCDESTROY, so pointers to it last as long as the window.
struct PopupState : ControlState {
    HMENU menu = nullptr;
    std::vector<Shown> entries;
    std::shared_ptr<const Pictures> pictures;
    int gutter = kGutter;
    // Covers the label column, the gap and the shortcut column together.
    int textWidth = 0;
    // The index of the highlighted entry in entries, or -1 for none.
    int hot = -1;
};

// A disabled entry still counts as selectable: it can be highlighted and stepped onto, but
// choosable keeps it from ending the tracking.
bool selectable(const Shown& e) { return !(e.item.flags & MF_SEPARATOR); }
bool choosable(const Shown& e) { return selectable(e) && e.enabled && !e.item.popup; }

// Parts the label from the shortcut at the first tab: "Open\tCtrl+O" gives "Open" and "Ctrl+O".
// Without a tab the shortcut is empty.
std::pair<std::string, std::string> split(const std::string& text) {
    const std::size_t tab = text.find('\t');
    if (tab == std::string::npos) return {text, std::string()};
    return {text.substr(0, tab), text.substr(tab + 1)};
}

// Lays a pop-up's entries out; answers its size.
SIZE layout(HWND window, PopupState* s) {
    {
        // Held just for the copying; the measuring below works on the snapshot and needs no lock.
        std::lock_guard<std::recursive_mutex> g(menusLock());
        s->entries.clear();
        // A handle that is no longer in the table leaves the list empty, and the result is a bare
        // frame.
        if (Menu* m = menuLocked(s->menu)) {
            s->pictures = m->pictures;
            for (const Item& i : m->items)
                s->entries.push_back(Shown{i, RECT{}, !(i.flags & (MF_GRAYED | MF_DISABLED))});
        }
    }
    s->gutter = kGutter;
    // Leaves three pixels on either side of a picture: cells 16 wide make the gutter 22, while
    // cells of 14 or less keep the usual 20.
    if (s->pictures) s->gutter = std::max(kGutter, s->pictures->cell + 6);
    const HDC dc = getDc(window, FALSE);
    takeError();
    int textWidth = 0, shortcutWidth = 0;
    if (dc) {
        const HGDIOBJ oldFont = select(dc, fontOf(s));
        for (const Shown& e : s->entries) {
            if (e.item.flags & MF_SEPARATOR) continue;
            const auto [label, shortcut] = split(e.item.text);
            RECT r{0, 0, 0, 0};
            // DT_CALCRECT draws nothing and writes the needed size into the rectangle. As that
            // starts at 0, its right edge is the width. The prefix is processed here, so a
            // mnemonic's ampersand takes no room.
            drawTextA(dc, label.data(), static_cast<int>(label.size()), &r, DT_SINGLELINE | DT_CALCRECT);
            textWidth = std::max(textWidth, static_cast<int>(r.right));
            if (!shortcut.empty()) {
                r = RECT{0, 0, 0, 0};
                // DT_NOPREFIX counts an ampersand in a shortcut as a plain character, matching how
                // paintPopup draws it.
                drawTextA(dc, shortcut.data(), static_cast<int>(shortcut.size()), &r,
                          DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
                shortcutWidth = std::max(shortcutWidth, static_cast<int>(r.right));
            }
        }
        // The old font goes back before the DC is released, so the DC is not handed back with this
        // window's font selected.
        select(dc, oldFont);
        releaseDc(window, dc);
        takeError();
    }
    // The widest label and the widest shortcut may come from different entries; adding both keeps
    // the columns apart in all rows. Labels up to 80 and shortcuts up to 40 give 80 + 16 + 40 =
    // 136, and a window width of 6 + 20 + 136 + 16 = 178.
    s->textWidth = textWidth + (shortcutWidth ? kShortcutGap + shortcutWidth : 0);
    const int width = kEdge * 2 + s->gutter + s->textWidth + kArrowWidth;
    int y = kEdge;
    for (Shown& e : s->entries) {
        const int h = (e.item.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
        // Client coordinates, stacked without gaps below the top edge. Two commands and a
        // separator take 3 to 22, 22 to 41 and 41 to 50, which makes the window 53 high.
        e.rect = RECT{kEdge, y, width - kEdge, y + h};
        y += h;
    }
    return SIZE{width, y + kEdge};
}

// Copies one cell of the strip to x, y. Without a transparent colour the cell goes over in one
// block; otherwise it goes pixel by pixel, leaving the background, highlight included, where the
// transparent colour stands.
void drawPicture(HDC dc, const Pictures& p, int cell, int x, int y) {
    BITMAP b{};
    // Supplies the cell height, and ends the drawing when the strip is not a usable bitmap.
    if (!getObjectA(p.strip, sizeof b, &b)) return;
    const HDC source = createCompatibleDC(dc);
    const HGDIOBJ old = selectObject(source, p.strip);
    if (p.transparent == CLR_INVALID) {
        bitBlt(dc, x, y, p.cell, b.bmHeight, source, cell * p.cell, 0, SRCCOPY);
    } else {
        for (int row = 0; row < b.bmHeight; ++row)
            for (int col = 0; col < p.cell; ++col) {
                const COLORREF c = getPixel(source, cell * p.cell + col, row);
                // getPixel answers CLR_INVALID for a point outside the bitmap, so such points are
                // skipped as well.
                if (c != p.transparent && c != CLR_INVALID) setPixel(dc, x + col, y + row, c);
            }
    }
    // The strip has to leave the memory DC before that is deleted. A bitmap can be in only one DC
    // at a time, so this also frees it for the next entry's drawing.
    selectObject(source, old);
    deleteDC(source);
    takeError();
}

void drawCheck(HDC dc, const RECT& r, COLORREF ink) {
    // A tick: down three pixels to the right, then up four.
    const int x = r.left + (r.right - r.left - 7) / 2, y = r.top + (r.bottom - r.top - 7) / 2;
    // The top of each of the seven columns, every column three pixels high. The lowest starts at 4
    // and ends at 7, so the tick fills the 7 by 7 box centred above.
    static const int rows[7] = {2, 3, 4, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i) fillColour(dc, RECT{x + i, y + rows[i], x + i + 1, y + rows[i] + 3}, ink);
}

// Paints the whole client area from the snapshot, frame and background included. The rectangles
// come from layout, which must have run with the same font and pictures for the texts to fit.
void paintPopup(HWND window, HDC dc, PopupState* s) {
    const RECT client = clientOf(window);
    fillSystem(dc, client, COLOR_MENU);
    raisedEdge(dc, client);
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    for (std::size_t i = 0; i < s->entries.size(); ++i) {
        const Shown& e = s->entries[i];
        if (e.item.flags & MF_SEPARATOR) {
            // A two-pixel groove in the middle of the row: for a separator from 41 to 50 it covers
            // 44 to 46, shadow colour with highlight colour.
            const int y = (e.rect.top + e.rect.bottom) / 2 - 1;
            frame(dc, RECT{e.rect.left + 1, y, e.rect.right - 1, y + 2}, getSysColor(COLOR_BTNSHADOW),
                  getSysColor(COLOR_BTNHIGHLIGHT));
            continue;
        }
        const bool hot = static_cast<int>(i) == s->hot;
        if (hot) fillSystem(dc, e.rect, COLOR_HIGHLIGHT);
        const COLORREF ink = getSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
        const COLORREF oldInk = setTextColor(dc, ink);
        const RECT gutter{e.rect.left, e.rect.top, e.rect.left + s->gutter, e.rect.bottom};
        int cell = -1;
        if (s->pictures) {
            auto it = s->pictures->cellOf.find(e.item.id);
            // A pop-up's entry has id 0 and gets no picture, whatever the map holds.
            if (it != s->pictures->cellOf.end() && !e.item.popup) cell = it->second;
        }
        if (cell >= 0) {
            BITMAP b{};
            getObjectA(s->pictures->strip, sizeof b, &b);
            const int px = gutter.left + (s->gutter - s->pictures->cell) / 2;
            const int py = gutter.top + (kItemHeight - static_cast<int>(b.bmHeight)) / 2;
            // The picture takes the place where the tick would be, so a checked entry is shown by
            // a sunken frame two pixels around it.
            if (e.item.flags & MF_CHECKED)
                sunkenEdge(dc, RECT{px - 2, py - 2, px + s->pictures->cell + 2, py + b.bmHeight + 2});
            drawPicture(dc, *s->pictures, cell, px, py);
        } else if (e.item.flags & MF_CHECKED) {
            drawCheck(dc, gutter, e.enabled ? ink : getSysColor(COLOR_GRAYTEXT));
        }
        const auto [label, shortcut] = split(e.item.text);
        const RECT textRect{e.rect.left + s->gutter, e.rect.top, e.rect.left + s->gutter + s->textWidth, e.rect.bottom};
        const UINT format = DT_SINGLELINE | DT_VCENTER;
        const bool grey = !e.enabled;
        // On the highlight, a disabled entry gets its grey from the text colour set here, and the
        // grey argument of the calls below is false; off the highlight it is the other way round.
        if (grey && hot) setTextColor(dc, getSysColor(COLOR_GRAYTEXT));
        text(dc, label, textRect, format | DT_LEFT, grey && !hot);
        if (!shortcut.empty()) text(dc, shortcut, textRect, format | DT_RIGHT | DT_NOPREFIX, grey && !hot);
        if (e.item.popup)
            arrow(dc, RECT{e.rect.right - kArrowWidth, e.rect.top, e.rect.right, e.rect.bottom}, Arrow::right,
                  grey ? getSysColor(COLOR_GRAYTEXT) : ink);
        setTextColor(dc, oldInk);
    }
    select(dc, oldFont);
}

// Handles the state's lifetime and the painting. Mouse and keyboard input is not treated here,
// since Tracking::onMessage takes it from the modal loop first.
LRESULT popupProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PopupState* s = stateOf<PopupState>(window);
    LRESULT result = 0;
    if (fontMessage(window, s, message, wParam, lParam, &result)) return result;
    switch (message) {
        // Goes on to defWindowProc after attaching, whose answer lets the creation continue.
        case WM_NCCREATE: attachState(window, new PopupState); break;
        case WM_NCDESTROY: dropState<PopupState>(window); break;
        // paintPopup fills the client area itself; erasing first would only add flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            Painting painting(window, message, wParam);
            if (s && painting.dc()) paintPopup(window, painting.dc(), s);
            return 0;
        }
        default: break;
    }
    return defWindowProc(window, message, wParam, lParam);
}

// --- tracking ---

struct Level {
    // The window owns the state, so the two are valid together and end together in
    // Tracking::closeLevel.
    HWND window = nullptr;
    PopupState* state = nullptr;
};

// One run of pop-up tracking. The levels form a chain: the front is the menu asked for, and each
// later one was opened from an entry of the one before. Keys go to the last level, the mouse to
// whichever level lies under it. Call open first and run only if it succeeded; the destructor
// closes what is left, deepest first.
class Tracking {
public:
    Tracking(HWND owner, UINT flags) : m_owner(owner), m_flags(flags) {}
    ~Tracking() {
        while (!m_levels.empty()) closeLevel();
    }

    bool open(HMENU menu, POINT at, const RECT* exclude, bool cascade);
    UINT run();

private:
    void closeLevel();
    void closeAbove(std::size_t level);
    void setHot(std::size_t level, int index);
    // The level and entry under a screen point; false when it is over none
    // of the pop-ups.
    bool hit(POINT screen, std::size_t* level, int* index) const;
    void openPopupOf(std::size_t level, int index, bool selectFirst);
    void activate(std::size_t level, int index, bool fromKey);
    bool onMessage(MSG& m);
    void move(int step);
    void mnemonic(WPARAM character);

    HWND m_owner;
    UINT m_flags;
    std::vector<Level> m_levels;
    // Set once tracking is to end, by a choice or a dismissal; run notices it between messages.
    bool m_done = false;
    // Stays 0 when nothing was chosen, so an entry whose command is 0 looks the same to the caller
    // as a dismissal.
    UINT m_chosen = 0;
};

// Creates the window tiny and hidden, since layout needs a window for its DC and font, then sizes,
// places and shows it. The level is added at the very end, so a failure leaves the chain as it
// was.
bool Tracking::open(HMENU menu, POINT at, const RECT* exclude, bool cascade) {
    const HWND ownerTop = topLevelOf(m_owner);
    const HWND w = createWindow(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMenuClass, "", WS_POPUP, at.x, at.y, 1, 1, ownerTop,
                                nullptr, nullptr, nullptr);
    if (!w) return false;
    // Attached by popupProcedure while createWindow was running; without it there is nothing to
    // lay out or paint.
    auto* s = stateOf<PopupState>(w);
    if (!s) {
        destroyWindow(w);
        takeError();
        return false;
    }
    s->menu = menu;
    const SIZE size = layout(w, s);
    // Placed against the point as the flags ask, then kept on its monitor.
    RECT r{at.x, at.y, at.x + size.cx, at.y + size.cy};
    // The alignment flags concern the point the caller gave. A cascade's place follows from its
    // parent entry, so they are not applied to it.
    if (!cascade) {
        if (m_flags & TPM_RIGHTALIGN)
            r = offsetRect(r, -size.cx, 0);
        else if (m_flags & TPM_CENTERALIGN)
            r = offsetRect(r, -size.cx / 2, 0);
        if (m_flags & TPM_BOTTOMALIGN)
            r = offsetRect(r, 0, -size.cy);
        else if (m_flags & TPM_VCENTERALIGN)
            r = offsetRect(r, 0, -size.cy / 2);
    }
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // The right and bottom overflows are treated first and the left and top last, so a menu larger
    // than the monitor keeps its top left corner visible.
    if (getMonitorInfo(monitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &mi)) {
        const RECT& area = mi.rcMonitor;
        // A menu 178 wide opened at x 1900 on a monitor ending at 1920 would reach 2078, so its
        // left edge moves to 1900 - 178 = 1722.
        if (r.right > area.right) {
            // A cascade opens to the left of its parent instead; a menu at
            // a point turns to the point's left.
            const int left = cascade && exclude ? exclude->left - size.cx : at.x - size.cx;
            r = offsetRect(r, left - r.left, 0);
        }
        // A cascade slides up just far enough to end at the monitor's bottom, while a menu at a
        // point flips to lie above that point.
        if (r.bottom > area.bottom) r = offsetRect(r, 0, (cascade ? area.bottom - size.cy : at.y - size.cy) - r.top);
        if (r.left < area.left) r = offsetRect(r, area.left - r.left, 0);
        if (r.top < area.top) r = offsetRect(r, 0, area.top - r.top);
    }
    takeError();
    // Neither this nor the showing activates the pop-up, so the owner's window stays the active
    // one.
    setWindowPos(w, nullptr, r.left, r.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    showWindow(w, SW_SHOWNOACTIVATE);
    updateWindow(w);
    takeError();
    m_levels.push_back(Level{w, s});
    return true;
}

// Needs at least one level. The level leaves the chain before its window is destroyed, so the
// chain never holds a window that is going away.
void Tracking::closeLevel() {
    const Level l = m_levels.back();
    m_levels.pop_back();
    destroyWindow(l.window);
    takeError();
}

// Keeps the levels from 0 to the given one, so the first window is never closed through this.
void Tracking::closeAbove(std::size_t level) {
    while (m_levels.size() > level + 1) closeLevel();
}

// The index must be -1 or one of the level's entries. An unchanged index returns early, which
// spares a repaint on every small mouse move over the same entry.
void Tracking::setHot(std::size_t level, int index) {
    PopupState* s = m_levels[level].state;
    if (s->hot == index) return;
    s->hot = index;
    invalidate(m_levels[level].window);
    updateWindow(m_levels[level].window);
    takeError();
}

// Answers true with index -1 over a frame or a separator: the point is on a menu, yet on nothing
// that can be highlighted.
bool Tracking::hit(POINT screen, std::size_t* level, int* index) const {
    // Deepest first, because a cascade overlaps its parent by the edge width and the upper window
    // must win. Testing before the decrement lets the unsigned index visit 0 and stop.
    for (std::size_t l = m_levels.size(); l-- > 0;) {
        const RECT r = screenRectOf(m_levels[l].window);
        if (!contains(r, screen)) continue;
        *level = l;
        *index = -1;
        // The pop-up has no non-client border, so window coordinates serve as the client
        // coordinates used by the entries' rectangles.
        const POINT p{screen.x - r.left, screen.y - r.top};
        const auto& entries = m_levels[l].state->entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (contains(entries[i].rect, p) && selectable(entries[i])) *index = static_cast<int>(i);
        return true;
    }
    return false;
}

// Opens the pop-up of an entry after closing anything deeper; a disabled or plain entry just
// closes the deeper ones. The index must be a real entry. With selectFirst, used for the keyboard,
// the first selectable entry becomes hot; the mouse leaves none hot.
void Tracking::openPopupOf(std::size_t level, int index, bool selectFirst) {
    closeAbove(level);
    const Shown& e = m_levels[level].state->entries[static_cast<std::size_t>(index)];
    if (!e.item.popup || !e.enabled) return;
    const HMENU sub = e.item.popup;
    // Sent before open takes its snapshot, so checks and greying that the owner sets in reply are
    // shown.
    if (!(m_flags & TPM_NONOTIFY))
        send(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(static_cast<WORD>(index), 0));
    // The owner's handler can run any code. If tracking ended or the chain changed meanwhile, the
    // new pop-up no longer has its place.
    if (m_done || m_levels.size() != level + 1) return;
    const RECT parent = screenRectOf(m_levels[level].window);
    const RECT entry = m_levels[level].state->entries[static_cast<std::size_t>(index)].rect;
    const RECT exclude{parent.left, parent.top + entry.top, parent.right, parent.top + entry.bottom};
    // Raised by the edge width so that the first row lines up with the parent entry: with the
    // parent at 200 and the entry at 22, it opens at 219, and its first row starts at 222.
    if (!open(sub, POINT{parent.right - kEdge, parent.top + entry.top - kEdge}, &exclude, true)) return;
    if (selectFirst) {
        const auto& entries = m_levels.back().state->entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (selectable(entries[i])) {
                setHot(m_levels.size() - 1, static_cast<int>(i));
                break;
            }
    }
}

// Acts on an entry as a click or Return does. An entry with a pop-up opens it, or does nothing if
// a deeper level is already open. A disabled entry leaves the menu standing; a plain command
// records its id and ends the tracking.
void Tracking::activate(std::size_t level, int index, bool fromKey) {
    if (index < 0) return;
    const Shown& e = m_levels[level].state->entries[static_cast<std::size_t>(index)];
    if (e.item.popup) {
        if (m_levels.size() == level + 1) openPopupOf(level, index, fromKey);
        return;
    }
    if (!choosable(e)) return;
    m_chosen = e.item.id;
    m_done = true;
}

// Moves the highlight of the deepest level to the next selectable entry, wrapping round and
// passing over separators. At most n steps are tried, so a menu without selectable entries ends
// the loop unchanged.
void Tracking::move(int step) {
    const std::size_t level = m_levels.size() - 1;
    const auto& entries = m_levels[level].state->entries;
    const int n = static_cast<int>(entries.size());
    int i = m_levels[level].state->hot;
    for (int k = 0; k < n; ++k) {
        // With nothing hot, down starts at 0 and up at n - 1. Adding n keeps the remainder from
        // going negative: of four entries, up from 0 gives (0 - 1 + 4) % 4 = 3, and down from 3
        // gives 0.
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (selectable(entries[static_cast<std::size_t>(i)])) {
            setHot(level, i);
            return;
        }
    }
}

void Tracking::mnemonic(WPARAM character) {
    const std::size_t level = m_levels.size() - 1;
    const auto& entries = m_levels[level].state->entries;
    const auto c = static_cast<char>(
        zt_platform::fold1252(static_cast<unsigned char>(zt_platform::byteOf1252(static_cast<char16_t>(character)))));
    std::vector<int> matches;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (selectable(entries[i]) && mnemonicOf(entries[i].item.text) == c) matches.push_back(static_cast<int>(i));
    if (matches.empty()) return;
    // A single match acts at once, as if Return had been pressed on it.
    if (matches.size() == 1) {
        setHot(level, matches[0]);
        activate(level, matches[0], true);
        return;
    }
    // Several entries share it: the next of them becomes the hot one.
    const int hot = m_levels[level].state->hot;
    // The matches are in ascending order. With matches 1 and 4, a hot entry of -1 gives 1, a hot 1
    // gives 4, and a hot 4 finds no later one and wraps to 1.
    auto next = std::upper_bound(matches.begin(), matches.end(), hot);
    setHot(level, next == matches.end() ? matches[0] : *next);
}

// Answers true for input used up here, including mouse and key messages that have no effect, and
// false for the rest, such as painting, which the loop must still handle.
bool Tracking::onMessage(MSG& m) {
    const bool right = (m_flags & TPM_RIGHTBUTTON) != 0;
    switch (m.message) {
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP: {
            POINT p = pointOf(m.lParam);
            // The position is relative to the window that received the message, while the pop-ups
            // are compared in screen coordinates.
            clientToScreen(m.hwnd, &p);
            takeError();
            std::size_t level = 0;
            int index = -1;
            const bool over = hit(p, &level, &index);
            const bool down = m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN ||
                              m.message == WM_MBUTTONDOWN || m.message == WM_LBUTTONDBLCLK ||
                              m.message == WM_RBUTTONDBLCLK;
            if (!over) {
                // A release outside does not end tracking, so letting go of the button that
                // brought up the menu leaves it open.
                if (down) m_done = true;  // a press outside: nothing chosen
                if (m.message == WM_MOUSEMOVE && !m_levels.empty()) {
                    // Off the menus the deepest one loses its hot entry,
                    // unless that entry's pop-up is open.
                    const std::size_t last = m_levels.size() - 1;
                    setHot(last, -1);
                }
                return true;
            }
            // Without this case openPopupOf would close and reopen the same pop-up on every mouse
            // move over its parent entry.
            if (index >= 0 && level + 1 < m_levels.size() && m_levels[level].state->hot == index &&
                m_levels[level].state->entries[index].item.popup) {
                // Back on the entry whose pop-up is open: it stays.
                setHot(level + 1, -1);
                return true;
            }
            if (m.message == WM_MOUSEMOVE || down) {
                setHot(level, index);
                // Over a separator or the frame the deeper levels stay open; moving onto another
                // entry closes or replaces them.
                if (index >= 0) {
                    if (m_levels[level].state->entries[static_cast<std::size_t>(index)].item.popup)
                        openPopupOf(level, index, false);
                    else
                        closeAbove(level);
                }
                return true;
            }
            // The right button chooses only if the caller asked for it with TPM_RIGHTBUTTON; the
            // middle button's release never does.
            const bool chooses = m.message == WM_LBUTTONUP || (right && m.message == WM_RBUTTONUP);
            if (chooses && index >= 0) activate(level, index, false);
            return true;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            if (m_levels.empty()) return true;
            const std::size_t level = m_levels.size() - 1;
            const int hot = m_levels[level].state->hot;
            switch (m.wParam) {
                case VK_UP: move(-1); break;
                case VK_DOWN: move(1); break;
                case VK_RETURN: activate(level, hot, true); break;
                // Both keys go back one level. On the first menu Escape ends the tracking and Left
                // does nothing, so the first window stays in place while run is going.
                case VK_ESCAPE:
                case VK_LEFT:
                    if (level > 0)
                        closeLevel();
                    else if (m.wParam == VK_ESCAPE)
                        m_done = true;
                    break;
                case VK_RIGHT:
                    if (hot >= 0 && m_levels[level].state->entries[static_cast<std::size_t>(hot)].item.popup)
                        openPopupOf(level, hot, true);
                    break;
                case VK_MENU: m_done = true; break;
                default: break;
            }
            return true;
        }
        case WM_CHAR:
        case WM_SYSCHAR:
            if (!m_levels.empty()) mnemonic(m.wParam);
            return true;
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_MOUSEWHEEL: return true;
        case WM_CANCELMODE: m_done = true; return true;
        default: return false;
    }
}

// Needs a successful open, as the first window takes the capture. With the capture there, mouse
// messages outside the pop-ups arrive too, and onMessage can see a press elsewhere.
UINT Tracking::run() {
    const HWND root = m_levels.front().window;
    setCapture(root);
    takeError();
    runModalLoop(
        [&] {
            // Someone took the capture away, or the owner went: it ends.
            return m_done || getCapture() != root || !isWindow(m_owner);
        },
        [&](MSG& m) { return onMessage(m); });
    // If another window has taken the capture, it is left with that window.
    if (getCapture() == root) releaseCapture();
    takeError();
    return m_chosen;
}

// One tracking at a time in the whole process, whichever thread starts it.
std::atomic<bool> g_tracking{false};

}  // namespace

// --- menu objects ---

HMENU createMenu(bool popup) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    const auto handle = reinterpret_cast<HMENU>(g_nextMenu += 4);
    auto m = std::make_shared<Menu>();
    m->popup = popup;
    menus()[handle] = m;
    return handle;
}

// Destroys the pop-ups inside as well, so their handles end along with this one.
BOOL destroyMenu(HMENU menu) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    if (!menuOrError(menu)) return FALSE;
    destroyLocked(menu);
    return TRUE;
}

BOOL isMenu(HMENU menu) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    return menuLocked(menu) ? TRUE : FALSE;
}

// Inserts before the entry named by position or command. A position of -1, one past the end, or a
// command not found appends instead of failing. The command is looked for in this menu alone, not
// in its pop-ups.
BOOL insertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char* text) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    Menu* m = menuOrError(menu);
    if (!m) return FALSE;
    Item item;
    // This bit says how to read the position argument and is no property of the entry.
    item.flags = flags & ~MF_BYPOSITION;
    if (flags & MF_POPUP) {
        item.popup = reinterpret_cast<HMENU>(id);
        // The pop-up must already exist, and a menu cannot become an entry of itself.
        if (!menuLocked(item.popup) || item.popup == menu) {
            setError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
    } else if (!(flags & MF_SEPARATOR)) {
        item.id = static_cast<UINT>(id);
    }
    if (!(flags & MF_SEPARATOR)) {
        if (flags & MF_OWNERDRAW) {
            setError(ERROR_INVALID_PARAMETER);  // owner-drawn entries are not drawn here
            return FALSE;
        }
        item.text = text ? text : "";
    }
    std::size_t at = m->items.size();
    if (position != static_cast<UINT>(-1)) {
        if (flags & MF_BYPOSITION) {
            at = std::min<std::size_t>(position, m->items.size());
        } else {
            for (std::size_t i = 0; i < m->items.size(); ++i)
                if (!m->items[i].popup && m->items[i].id == position) {
                    at = i;
                    break;
                }
        }
    }
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return TRUE;
}

// Removes one entry: by position from the given menu itself, by command from it or its pop-ups,
// depth first. With destroy set, an entry's pop-up is destroyed along with it; otherwise the
// pop-up lives on and stays usable by its handle.
BOOL removeMenu(HMENU menu, UINT position, UINT flags, bool destroy) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    if (!menuOrError(menu)) return FALSE;
    // The entry's own menu: a command can sit in a pop-up.
    std::function<bool(HMENU, int)> remove = [&](HMENU h, int depth) -> bool {
        Menu* m = menuLocked(h);
        if (!m || depth > 32) return false;
        for (std::size_t i = 0; i < m->items.size(); ++i) {
            const Item& it = m->items[i];
            const bool match = (flags & MF_BYPOSITION) ? (depth == 0 && i == position)
                                                       : (!it.popup && !(it.flags & MF_SEPARATOR) && it.id == position);
            if (match) {
                // Taken out first, since the erase ends the entry that the reference points to.
                const HMENU popup = it.popup;
                m->items.erase(m->items.begin() + static_cast<std::ptrdiff_t>(i));
                if (destroy && popup) destroyLocked(popup);
                return true;
            }
            if (!(flags & MF_BYPOSITION) && it.popup && remove(it.popup, depth + 1)) return true;
        }
        return false;
    };
    if (!remove(menu, 0)) {
        setError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

// Builds the menu from the resource's flat list of entries with depths. Depths 0 (a pop-up), 1, 1,
// 0 put two entries into the first pop-up and the last one back into the top menu.
HMENU loadMenu(HMODULE instance, const char* name) {
    const zt_platform::MenuResource* r = findMenuResource(instance ? instance : programModule(), name);
    if (!r) return nullptr;
    // Each depth's current menu: entries of depth n + 1 go into the pop-up
    // of the last entry of depth n.
    std::vector<HMENU> stack{createMenu(false)};
    for (const zt_platform::MenuItemResource& e : r->items) {
        // An entry may be at most one deeper than the pop-up just before it. On bad data,
        // destroying the top menu frees the pop-ups too, since each was inserted as soon as it was
        // made.
        if (e.depth < 0 || static_cast<std::size_t>(e.depth) >= stack.size()) {
            destroyMenu(stack.front());
            setError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        // Drops the menus of deeper levels, so the last one left is the menu this entry belongs
        // to.
        stack.resize(static_cast<std::size_t>(e.depth) + 1);
        const HMENU into = stack.back();
        if (e.flags & MF_POPUP) {
            const HMENU sub = createMenu(true);
            insertMenu(into, static_cast<UINT>(-1), e.flags | MF_BYPOSITION, reinterpret_cast<UINT_PTR>(sub), e.text);
            stack.push_back(sub);
        } else if (!e.text) {
            insertMenu(into, static_cast<UINT>(-1), MF_SEPARATOR | MF_BYPOSITION, 0, nullptr);
        } else {
            insertMenu(into, static_cast<UINT>(-1), e.flags | MF_BYPOSITION, e.id, e.text);
        }
    }
    takeError();
    return stack.front();
}

HMENU getSubMenu(HMENU menu, int position) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    Menu* m = menuLocked(menu);
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return nullptr;
    return m->items[static_cast<std::size_t>(position)].popup;
}

int getMenuItemCount(HMENU menu) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    Menu* m = menuOrError(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

// Answers -1 for a pop-up's entry as well as for a bad position, and 0 for a separator.
UINT getMenuItemID(HMENU menu, int position) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    Menu* m = menuLocked(menu);
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
    const Item& i = m->items[static_cast<std::size_t>(position)];
    return i.popup ? static_cast<UINT>(-1) : ((i.flags & MF_SEPARATOR) ? 0 : i.id);
}

// Sets or clears the check and answers the previous state, 0 or MF_CHECKED; -1 means that there is
// no such entry. A pop-up already open shows its snapshot and does not change.
DWORD checkMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    if (!menuOrError(menu)) return static_cast<DWORD>(-1);
    Item* i = findItem(menu, item, flags);
    if (!i) return static_cast<DWORD>(-1);
    const DWORD old = i->flags & MF_CHECKED;
    i->flags = (i->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

// Replaces both disabling bits together, so flags without either of them enable the entry. The old
// bits are the answer, which makes 0 mean it was enabled and -1 that it was not found.
BOOL enableMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    if (!menuOrError(menu)) return -1;
    Item* i = findItem(menu, item, flags);
    if (!i) return -1;
    const UINT old = i->flags & (MF_GRAYED | MF_DISABLED);
    i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(old);
}

UINT getMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    if (!menuOrError(menu)) return static_cast<UINT>(-1);
    Item* i = findItem(menu, item, flags);
    if (!i) return static_cast<UINT>(-1);
    UINT state = i->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_HILITE | MF_DEFAULT |
                             MF_MENUBREAK | MF_MENUBARBREAK | MF_OWNERDRAW);
    if (i->popup) {
        const Menu* sub = menuLocked(i->popup);
        // The pop-up's entry count goes into the bits above the low byte, capped at 255 so it fits
        // in eight: five entries give 5 << 8 = 0x500, combined with MF_POPUP.
        state |= MF_POPUP | (static_cast<UINT>(sub ? std::min<std::size_t>(sub->items.size(), 255) : 0) << 8);
    }
    return state;
}

int getMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    if (!menuOrError(menu)) return 0;
    Item* i = findItem(menu, item, flags);
    if (!i) return 0;
    const int length = static_cast<int>(i->text.size());
    // Without a buffer the full length is answered, so a caller can ask for the size first and add
    // one for the terminator.
    if (!buffer || size <= 0) return length;
    // Leaves room for the terminator: "Paste" into a buffer of 4 becomes "Pas", and the answer is
    // 3.
    const int n = std::min(length, size - 1);
    std::memcpy(buffer, i->text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

HMENU getMenu(HWND window) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    const Window* w = lookupLocked(window);
    return w && !isChild(*w) ? w->menu : nullptr;
}

BOOL setMenu(HWND window, HMENU menu) {
    // Checked before windowsLock is taken, so the menu lock and the window lock are not held
    // together here. A null menu passes and clears the window's menu.
    if (menu && !isMenu(menu)) {
        setError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    std::unique_lock<std::shared_mutex> g(windowsLock());
    Window* w = lookupLocked(window);
    if (!w || isChild(*w)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->menu = menu;
    return TRUE;
}

void setMenuChooser(zt_platform::MenuChooser c) {
    std::lock_guard<std::recursive_mutex> g(menusLock());
    chooser() = std::move(c);
}

// Gives the menu and the pop-ups now inside it one shared picture set, replacing any earlier one.
// Pop-ups inserted later do not receive it.
BOOL setMenuPictures(HMENU menu, HBITMAP strip, int cellWidth, COLORREF transparent, const UINT* commands,
                     std::size_t count) {
    BITMAP b{};
    if (!strip || cellWidth <= 0 || !getObjectA(strip, sizeof b, &b) || (count && !commands)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto p = std::make_shared<Pictures>();
    p->strip = strip;
    p->cell = cellWidth;
    p->transparent = transparent;
    // Counts whole cells: a strip 64 wide with cells of 16 has 4, so a fifth command is ignored. A
    // command of 0 leaves its cell unused, and of a repeated command the last cell counts.
    const std::size_t cells = static_cast<std::size_t>(b.bmWidth / cellWidth);
    for (std::size_t i = 0; i < count && i < cells; ++i)
        if (commands[i]) p->cellOf[commands[i]] = static_cast<int>(i);
    std::lock_guard<std::recursive_mutex> g(menusLock());
    if (!menuOrError(menu)) return FALSE;
    std::function<void(HMENU, int)> give = [&](HMENU h, int depth) {
        Menu* m = menuLocked(h);
        if (!m || depth > 32) return;
        m->pictures = p;
        for (const Item& i : m->items)
            if (i.popup) give(i.popup, depth + 1);
    };
    give(menu, 0);
    return TRUE;
}

// Shows the menu at a screen point and waits for a choice. Under TPM_RETURNCMD the answer is the
// command itself, 0 for none; otherwise the command is posted to the owner and the answer tells
// whether there was one.
BOOL trackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner, const RECT* exclude) {
    (void)exclude;
    if (!isMenu(menu)) {
        setError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!isWindow(owner)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Window input and the capture belong to a thread, so the modal loop has to run on the one
    // that owns the window.
    if (windowThread(owner) != currentThreadId()) {
        setError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    // The exchange tests and sets in one step, so of two threads arriving together just one goes
    // on.
    if (g_tracking.exchange(true)) {
        setError(ERROR_POPUP_ALREADY_ACTIVE);
        return FALSE;
    }
    // Clears the flag on each way out below, the early return after a failed open included.
    struct Done {
        ~Done() { g_tracking = false; }
    } done;
    if (!(flags & TPM_NONOTIFY)) send(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    UINT chosen = zt_platform::kShowMenu;
    {
        zt_platform::MenuChooser c;
        {
            std::lock_guard<std::recursive_mutex> g(menusLock());
            // Copied so that it is called without the lock: the chooser may take its time, or be
            // replaced during the call, without holding up other threads' menu calls.
            c = chooser();
        }
        if (c) chosen = c(zt_platform::MenuTracking{menu, owner, POINT{x, y}, flags});
    }
    // kShowMenu, also the value when no chooser is set, asks for the real pop-up. Any other answer
    // is taken as the user's choice, and no window is opened.
    if (chosen == zt_platform::kShowMenu) {
        Tracking t(owner, flags);
        if (!t.open(menu, POINT{x, y}, nullptr, false)) return FALSE;
        chosen = t.run();
    }
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    if (!chosen) return FALSE;
    // Posted rather than sent, so the owner handles it after this call has returned and may open
    // another menu then. The command is cut to its low 16 bits, as WM_COMMAND carries it.
    post(owner, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(chosen)), 0);
    return TRUE;
}

// Has to run before the first tracking, since Tracking::open creates windows of this class. With
// CS_DBLCLKS a quick second press arrives as a double-click message, which is why onMessage counts
// those as presses.
void registerMenuClass() { ui::registerStateClass(kMenuClass, CS_DBLCLKS, &popupProcedure); }

}  // namespace ztproc
