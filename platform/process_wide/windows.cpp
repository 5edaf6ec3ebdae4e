// Window classes and windows: the process's tables of both, creation and
// destruction with their messages, and the window's data.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <shared_mutex>
#include <unordered_map>

#include "platform/process_wide/state.h"
#include "platform/process_wide/window_tree.h"
#include "platform/case_blind.h"
#include "platform/graphics/surface_internal.h"
#include "platform/process_wide/graphics_api.h"
#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/ui_internal.h"

namespace ztproc {

namespace {
// Keeps the process's windows in one table by handle and its classes in another by folded name,
// and runs the messages of creation and destruction. createWindow enters the record before
// WM_NCCREATE, so procedures can use the handle at once; destroyWindow goes down through the
// children and ends in retire, which takes the handle out. Shared pointers keep a record in memory
// for whoever still holds it, while its gone flag says that the handle is dead. Code that changes
// the tree lets windowsLock go before it runs procedures or touches surfaces. This counter hands
// out rising places for the top of the z-order.
std::atomic<std::int64_t> g_nextZ{1};
// Counts down from 0 while g_nextZ counts up from 1, so the two never give the same place and each
// new bottom lies below all earlier ones.
std::atomic<std::int64_t> g_bottomZ{0};
}  // namespace

std::shared_mutex& windowsLock() {
    // Never freed, so the lock still exists while other static objects are destroyed at exit. The
    // tables and classLock are kept the same way.
    static auto* m = new std::shared_mutex;
    return *m;
}
std::unordered_map<std::uintptr_t, std::shared_ptr<Window>>& windows() {
    static auto* t = new std::unordered_map<std::uintptr_t, std::shared_ptr<Window>>;
    return *t;
}
std::int64_t nextZ() { return g_nextZ.fetch_add(1); }
std::int64_t bottomZ() { return g_bottomZ.fetch_sub(1); }

// The pointer carries no reference: once the lock is released the window may be retired and its
// record freed.
Window* lookupLocked(HWND h) {
    auto it = windows().find(key(h));
    return it == windows().end() ? nullptr : it->second.get();
}

// Follows parent links only through WS_CHILD windows, so a pop-up is its own top-level window and
// its owner is not visited.
Window* topLevelLocked(Window* w) {
    // Bounded: SetParent refuses cycles, the bound only guards the walk.
    for (int depth = 0; w && depth < 1000; ++depth) {
        if (!isChild(*w)) return w;
        w = lookupLocked(w->parent);
    }
    return nullptr;
}

// Adds the positions of the child windows on the way up but not that of the top-level window. A
// child at 10, 10 inside a child at 20, 30 of a top-level window at 100, 100 comes out at 30, 40.
RECT rectInTopLocked(const Window& w) {
    if (!isChild(w)) return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    RECT r = w.rect;
    const Window* up = lookupLocked(w.parent);
    for (int depth = 0; up && isChild(*up) && depth < 1000; ++depth) {
        r = offsetRect(r, up->rect.left, up->rect.top);
        up = lookupLocked(up->parent);
    }
    return r;
}

RECT screenRectLocked(const Window& w) {
    RECT r = w.rect;
    if (!isChild(w)) return r;
    const Window* up = lookupLocked(w.parent);
    for (int depth = 0; up && depth < 1000; ++depth) {
        r = offsetRect(r, up->rect.left, up->rect.top);
        // The top-level window's screen position has just been added, and its own parent link
        // names an owner whose position must not count. The child at 30, 40 in a window at 100,
        // 100 thus ends at 130, 140.
        if (!isChild(*up)) break;
        up = lookupLocked(up->parent);
    }
    return r;
}

// A hidden owner does not hide its pop-up, because the walk ends at the first window without
// WS_CHILD. A broken chain counts as hidden.
bool shownLocked(const Window& w) {
    const Window* at = &w;
    for (int depth = 0; at && depth < 1000; ++depth) {
        if (!(at->style & WS_VISIBLE)) return false;
        if (!isChild(*at)) return true;
        at = lookupLocked(at->parent);
    }
    return false;
}

bool aboveLocked(const Window& a, const Window& b) {
    const bool ta = (a.exStyle & WS_EX_TOPMOST) != 0, tb = (b.exStyle & WS_EX_TOPMOST) != 0;
    // The topmost style decides before the numbers do: a topmost window with z 3 stands above an
    // ordinary one with z 90.
    if (ta != tb) return ta;
    return a.z > b.z;
}

// Goes through the whole table, so the cost grows with all windows of the process. Pop-ups that
// name this window as their owner are left out.
std::vector<Window*> childrenLocked(HWND parent) {
    std::vector<Window*> out;
    for (auto& [k, w] : windows())
        if (w->parent == parent && isChild(*w)) out.push_back(w.get());
    // The arguments are swapped because sort wants "comes before", which here means "stands
    // below".
    std::sort(out.begin(), out.end(), [](const Window* a, const Window* b) { return aboveLocked(*b, *a); });
    return out;
}

namespace {

// Handles are multiples of 4 from 0x10010 up and never used twice, so a
// stale handle never reaches a newer window.
std::atomic<std::uintptr_t> g_nextHandle{0x10010};
// Class atoms count up from 0xC000; unregistering a class does not give its atom back.
std::atomic<ATOM> g_nextAtom{0xC000};

std::mutex& classLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, std::shared_ptr<WindowClass>>& classes() {
    static auto* t = new std::map<std::string, std::shared_ptr<WindowClass>>;
    return *t;
}

// A class may be named by its atom in place of a string pointer, and such a value fits in 16 bits.
// Null passes this test too, so callers check for it first.
bool isAtom(const char* name) { return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF; }

// Class names are found without regard to case.
std::string folded(const char* name) { return zt_platform::lowerCase(name); }

// Under classLock.
std::shared_ptr<WindowClass> findClassLocked(const char* name) {
    if (!name) return nullptr;
    if (isAtom(name)) {
        const ATOM atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        // The table is ordered by name, so an atom needs a walk through all classes.
        for (auto& [k, c] : classes())
            if (c->atom == atom) return c;
        return nullptr;
    }
    auto it = classes().find(folded(name));
    return it == classes().end() ? nullptr : it->second;
}

// The window procedure of a window that is being created or destroyed on
// the calling thread, and of every sent message: hooks around it.
LRESULT sendOwn(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadState& q = self();
    q.serving.push_back(nullptr);
    // Takes the entry off again on every way out, an exception from the procedure included, so the
    // stack of served messages stays balanced.
    struct Pop {
        ThreadState& q;
        ~Pop() { q.serving.pop_back(); }
    } pop{q};
    return callSent(w, message, wParam, lParam, true);
}

// On the owner's thread, after WM_NCDESTROY: the handle becomes invalid and
// the window's queued messages, timers and socket notifications go.
void retire(Window& w) {
    {
        // The caller must hold a shared pointer to the window, since erasing drops the table's
        // own. The lock ends with this block because purgeWindow works on the thread's queue, and
        // windowsLock may not be held while a thread's lock is taken.
        std::unique_lock<std::shared_mutex> g(windowsLock());
        windows().erase(key(w.handle));
    }
    // Pairs with the acquire load in findWindowHere: a thread that has this window in t_last sees
    // the flag and goes back to the table, where the handle is no longer found.
    w.gone.store(true, std::memory_order_release);
    w.windowClass->windows.fetch_sub(1);
    purgeWindow(*w.owner, w.handle);
    forgetWatchesOf(nullptr, w.handle);
}

}  // namespace

namespace {
// The window this thread looked up last, so that a thread that posts to or
// dispatches for one window over and over touches neither the table's lock
// nor the window's reference count (both shared with other threads).
// Handles are never used twice, so the handle and the window's gone flag
// tell that it is still good.
thread_local std::shared_ptr<Window> t_last;
}  // namespace

// The plain pointer is kept alive by t_last alone, so it holds only until this thread looks up
// another window; code that runs procedures or further lookups in between needs findWindow's
// counted copy. A failed lookup leaves t_last as it was.
Window* findWindowHere(HWND window, bool report, WNDPROC* procedure) {
    if (!(t_last && t_last->handle == window && !t_last->gone.load(std::memory_order_acquire))) {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        auto it = windows().find(key(window));
        if (it == windows().end()) {
            if (report) setError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        t_last = it->second;
    }
    // Read afresh at each call, since setWindowLong may have replaced the procedure after the
    // window was cached.
    if (procedure) *procedure = t_last->procedure.load(std::memory_order_acquire);
    return t_last.get();
}

std::shared_ptr<Window> findWindow(HWND window, bool report, WNDPROC* procedure) {
    if (!findWindowHere(window, report, procedure)) return nullptr;
    return t_last;
}

ThreadState& ownerOf(const Window& window) { return *window.owner; }
std::shared_ptr<ThreadState> ownerShared(const Window& window) { return window.owner; }

// Calls the procedure between the two hook rounds and passes its answer on. The shared pointer
// keeps the record readable for the second round even when the procedure destroyed the window.
LRESULT callSent(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam, bool fromThisThread) {
    ThreadState& q = *w->owner;
    const WPARAM own = fromThisThread ? 1 : 0;
    if (hooksActive(0)) {
        CWPSTRUCT record{lParam, wParam, message, w->handle};
        callHooks(q, 0, own, reinterpret_cast<LPARAM>(&record));
    }
    // Loaded after the first hooks, so a procedure that a hook puts in place already gets this
    // message. Without a procedure the answer is 0.
    const WNDPROC procedure = w->procedure.load(std::memory_order_acquire);
    const LRESULT result = procedure ? procedure(w->handle, message, wParam, lParam) : 0;
    if (hooksActive(1)) {
        // The record lives on the stack, so a hook may use the pointer only during its call.
        CWPRETSTRUCT record{result, lParam, wParam, message, w->handle};
        callHooks(q, 1, own, reinterpret_cast<LPARAM>(&record));
    }
    return result;
}

// Answers the new atom, or 0 with an error for a missing, empty or atom name, a missing procedure,
// negative extra sizes or a name already taken.
ATOM registerClass(const WNDCLASSEXA& info) {
    if (!info.lpszClassName || isAtom(info.lpszClassName) || !*info.lpszClassName || !info.lpfnWndProc ||
        info.cbWndExtra < 0 || info.cbClsExtra < 0) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = info.lpszClassName;
    c->menuName = (info.lpszMenuName && !isAtom(info.lpszMenuName)) ? info.lpszMenuName : "";
    c->info = info;
    c->info.cbSize = sizeof(WNDCLASSEXA);
    // The caller's strings may go away after the call, so the stored info points at the copies in
    // the same record. A menu name given as a number stays as it is.
    c->info.lpszClassName = c->name.c_str();
    if (info.lpszMenuName && !isAtom(info.lpszMenuName)) c->info.lpszMenuName = c->menuName.c_str();
    std::lock_guard<std::mutex> g(classLock());
    // Indexing makes an empty slot for a new name, which is filled below before the lock is
    // released. Names that differ only in case share a slot, so "Panel" and "PANEL" collide.
    auto& slot = classes()[folded(info.lpszClassName)];
    if (slot) {
        setError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    c->atom = g_nextAtom.fetch_add(1);
    slot = c;
    return c->atom;
}

BOOL unregisterClass(const char* className) {
    std::lock_guard<std::mutex> g(classLock());
    std::shared_ptr<WindowClass> c = findClassLocked(className);
    if (!c) {
        setError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Each window adds one in createWindow, and retire or forgetThreadWindows takes it off, so a
    // class can go only after its last window.
    if (c->windows.load() > 0) {
        setError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Erases by the stored name because className may be an atom.
    classes().erase(folded(c->name.c_str()));
    return TRUE;
}

BOOL getClassInfo(const char* className, WNDCLASSEXA* out) {
    std::lock_guard<std::mutex> g(classLock());
    std::shared_ptr<WindowClass> c = findClassLocked(className);
    if (!c) {
        setError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (!out) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The strings stay valid while the class is registered.
    *out = c->info;
    return TRUE;
}

// Builds the record, enters it in the table, then sends WM_NCCREATE and WM_CREATE on the calling
// thread, which becomes the owner. Each failure returns null with an error set, and a window
// refused by its procedure is taken down again first.
HWND createWindow(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    std::shared_ptr<WindowClass> c;
    {
        std::lock_guard<std::mutex> g(classLock());
        c = findClassLocked(className);
    }
    if (!c) {
        setError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // A message-only window is kept as one without a parent, so asking for it together with
    // WS_CHILD fails below.
    if (parent == HWND_MESSAGE) parent = nullptr;
    if (parent && !findWindow(parent, true)) return nullptr;
    if ((style & WS_CHILD) && !parent) {
        setError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    auto w = std::make_shared<Window>();
    w->handle = reinterpret_cast<HWND>(g_nextHandle.fetch_add(4));
    w->owner = selfShared();
    w->windowClass = c;
    w->instance = instance;
    w->procedure.store(c->info.lpfnWndProc);
    w->title = windowName ? windowName : "";
    w->parent = parent;
    w->style = style;
    w->exStyle = exStyle;
    // The menu argument has two meanings: for a child it is the control's id, so 101 passed as a
    // handle becomes id 101; for any other window it is a menu, kept only if isMenu knows it.
    w->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    if (!(style & WS_CHILD) && isMenu(menu)) w->menu = menu;
    w->extra.assign(static_cast<std::size_t>(c->info.cbWndExtra), 0);
    // CW_USEDEFAULT in x places the window at 0, 0; in the width, 640 x 480.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    // A negative size becomes 0, so the rectangle never has its right edge left of its left one.
    width = std::max(width, 0);
    height = std::max(height, 0);
    w->rect = RECT{x, y, static_cast<LONG>(x + width), static_cast<LONG>(y + height)};
    w->restored = w->rect;
    w->z = nextZ();
    c->windows.fetch_add(1);
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        // From here on the handle works, which the procedure relies on when it attaches its state
        // during WM_NCCREATE.
        windows()[key(w->handle)] = w;
    }
    const std::string title = w->title;  // the record points to a copy that the procedures cannot change
    // The structure lists height before width and y before x. It and its strings serve for both
    // messages and are gone when this function returns.
    CREATESTRUCTA cs{param,         instance,        menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     title.c_str(), c->name.c_str(), exStyle};
    const HWND h = w->handle;
    // The default handling answers TRUE here; 0 means that the procedure refuses the window.
    if (sendOwn(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
        // Refused before it existed: it goes with WM_NCDESTROY only.
        if (findWindow(h, false)) {
            sendOwn(w, WM_NCDESTROY, 0, 0);
            retire(*w);
        }
        // Set last, so that an error from the clean-up does not hide it.
        setError(ERROR_CANCELLED);
        return nullptr;
    }
    // By now the window exists in full, so -1 sends it through destroyWindow with both WM_DESTROY
    // and WM_NCDESTROY.
    if (sendOwn(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        destroyWindow(h);
        takeError();
        setError(ERROR_CANCELLED);
        return nullptr;
    }
    // The procedure may have destroyed its window already.
    if (!findWindow(h, false)) {
        setError(ERROR_CANCELLED);
        return nullptr;
    }
    // Waits for WM_CREATE, so a window that fails there is never announced as shown.
    if (style & WS_VISIBLE) windowShown(h);
    return h;
}

// For a dialog with one button the order is WM_DESTROY to the dialog, both messages to the button,
// then WM_NCDESTROY to the dialog. Parents can thus still reach their children in WM_DESTROY, and
// children still have a parent.
BOOL destroyWindow(HWND h) {
    std::shared_ptr<Window> w = findWindow(h, true);
    if (!w) return FALSE;
    // Procedures run on the thread that owns the window, so only that thread may destroy it.
    if (w->owner.get() != &self()) {
        setError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        if (w->destroying) return TRUE;  // already on its way, further up this thread's stack
        w->destroying = true;
    }
    sendOwn(w, WM_DESTROY, 0, 0);
    // The windows are gathered first and destroyed after the lock is released, because their
    // procedures run then. There is no WS_CHILD test, so owned pop-ups go along with the children.
    std::vector<std::shared_ptr<Window>> children;
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        for (auto& [k, other] : windows()) {
            if (other->parent != h) continue;
            if (other->owner == w->owner)
                children.push_back(other);
            else
                other->parent = nullptr;  // another thread's window cannot be destroyed from here
        }
    }
    for (auto& child : children) {
        // One procedure may already have destroyed another window of the list; the call then fails
        // harmlessly and its error is dropped.
        destroyWindow(child->handle);
        takeError();
    }
    // The handle must still be valid here, since controls fetch and delete their state in this
    // message; only retire ends it.
    sendOwn(w, WM_NCDESTROY, 0, 0);
    windowGoing(h);
    HMENU menu = nullptr;
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        // Takes the menu out of the record under the lock, so that it can be destroyed after
        // retire and outside the lock.
        std::swap(menu, w->menu);
    }
    retire(*w);
    // The window's menu goes with it.
    if (menu) destroyMenu(menu);
    takeError();
    return TRUE;
}

// Removes all windows of a thread without sending them any message. Other threads' windows that
// had one of them as parent or owner stay and lose that link.
void forgetThreadWindows(ThreadState& q) {
    std::vector<std::shared_ptr<Window>> gone;
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        for (auto it = windows().begin(); it != windows().end();) {
            if (it->second->owner.get() == &q) {
                // Set under the same lock as the erase, so a cached pointer in another thread
                // stops being used as well.
                it->second->gone.store(true, std::memory_order_release);
                gone.push_back(it->second);
                it = windows().erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [k, other] : windows())
            for (auto& w : gone)
                if (other->parent == w->handle) other->parent = nullptr;
    }
    // The clean-up takes place outside windowsLock; the list keeps the records alive until it is
    // done.
    for (auto& w : gone) {
        w->windowClass->windows.fetch_sub(1);
        forgetWatchesOf(nullptr, w->handle);
        dropSurface(w->handle);
        inputWindowGone(w->handle);
    }
}

LRESULT defWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // createWindow takes 0 as a refusal, so a procedure that passes this message on needs
        // TRUE.
        case WM_NCCREATE: return TRUE;
        case WM_CLOSE: destroyWindow(window); return 0;
        case WM_SETTEXT: return setWindowText(window, reinterpret_cast<const char*>(lParam));
        case WM_GETTEXT: return getWindowText(window, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
        case WM_GETTEXTLENGTH: return getWindowTextLength(window);
        // Beginning and ending a paint clears the invalid area; without that the window would be
        // asked to paint again and again.
        case WM_PAINT: {
            PAINTSTRUCT ps;
            beginPaint(window, &ps);
            endPaint(window, &ps);
            takeError();
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH brush = nullptr;
            RECT client{0, 0, 0, 0};
            {
                std::shared_lock<std::shared_mutex> g(windowsLock());
                Window* w = lookupLocked(window);
                if (!w) return 0;
                brush = static_cast<HBRUSH>(w->windowClass->info.hbrBackground);
                client = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
            }
            // The answer 0 tells the sender that nothing was erased. The brush and size were
            // copied under the lock, so the fill runs without it.
            if (!brush || !wParam) return 0;
            fillRect(reinterpret_cast<HDC>(wParam), &client, brush);
            takeError();
            return 1;
        }
        default: {
            LRESULT result = 0;
            // Whether the message was known makes no difference here: result stays 0 for an
            // unknown one.
            ui::defWindowProcUi(window, message, wParam, lParam, &result);
            return result;
        }
    }
}

BOOL isWindow(HWND window) { return findWindow(window, false) ? TRUE : FALSE; }

DWORD windowThread(HWND window) {
    std::shared_ptr<Window> w = findWindow(window, true);
    return w ? w->owner->threadId : 0;
}

HWND getParent(HWND window) {
    std::shared_ptr<Window> w = findWindow(window, true);
    if (!w) return nullptr;
    std::shared_lock<std::shared_mutex> g(windowsLock());
    // A child's parent, a pop-up's owner; an overlapped window has none.
    return (w->style & (WS_CHILD | WS_POPUP)) ? w->parent : nullptr;
}

HWND setParent(HWND child, HWND newParent) {
    std::shared_ptr<Window> w = findWindow(child, true);
    if (!w) return nullptr;
    if (newParent == HWND_MESSAGE) newParent = nullptr;
    if (newParent && !findWindow(newParent, true)) return nullptr;
    // One exclusive lock covers both the check and the change, so two threads cannot build a cycle
    // between them.
    std::unique_lock<std::shared_mutex> g(windowsLock());
    // A window may not become its own ancestor: destroying it would never end.
    for (HWND up = newParent; up;) {
        // The walk follows owner links as well as parent links. With B inside A, putting A into B
        // visits B, then A, and is refused.
        if (up == child) {
            setError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto it = windows().find(key(up));
        up = it == windows().end() ? nullptr : it->second->parent;
    }
    const HWND previous = w->parent;
    w->parent = newParent;
    // Surfaces may not be locked while windowsLock is held.
    g.unlock();
    // A window that moved into another tree draws into another surface.
    syncAllSurfaces();
    if (isWindowVisible(child)) windowShown(child);
    // The old parent has to paint the area that the window covered.
    if (previous && previous != newParent) redrawInternal(previous, nullptr, RDW_INVALIDATE | RDW_ERASE);
    return previous;
}

// An answer of 0 can be a stored value or a failure; only the thread's error tells them apart.
LONG_PTR getWindowLong(HWND window, int index) {
    std::shared_ptr<Window> w = findWindow(window, true);
    if (!w) return 0;
    std::shared_lock<std::shared_mutex> g(windowsLock());
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->procedure.load());
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
        case GWLP_ID: return w->id;
        case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
        case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
        case GWLP_USERDATA: return w->userData;
        default: break;
    }
    // The negative test comes first because the cast would turn -1 into a huge number. With an
    // 8-byte LONG_PTR and 8 extra bytes only index 0 fits: 1 + 8 is more than 8.
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        setError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR v;
    // Copied byte by byte because index need not be a multiple of the value's size.
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

// Returns the value that was there before, or 0 on failure.
LONG_PTR setWindowLong(HWND window, int index, LONG_PTR value) {
    std::shared_ptr<Window> w = findWindow(window, true);
    if (!w) return 0;
    std::unique_lock<std::shared_mutex> g(windowsLock());
    LONG_PTR previous = 0;
    switch (index) {
        case GWLP_WNDPROC:
            if (!value) {
                setError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            // An atomic exchange, because callSent and findWindowHere read the procedure without
            // the lock and must see either the old or the new one.
            previous = reinterpret_cast<LONG_PTR>(w->procedure.exchange(reinterpret_cast<WNDPROC>(value)));
            return previous;
        case GWLP_ID:
            previous = w->id;
            w->id = value;
            return previous;
        case GWL_STYLE:
            previous = static_cast<LONG>(w->style);
            w->style = static_cast<DWORD>(value);
            // The exclusive or leaves just the bits that changed. Only these two styles affect
            // which surface a window draws into or whether it shows, and the lock must go before
            // the surfaces are brought up to date.
            if ((static_cast<DWORD>(previous) ^ w->style) & (WS_VISIBLE | WS_CHILD)) {
                g.unlock();
                syncAllSurfaces();
            }
            return previous;
        case GWL_EXSTYLE:
            previous = static_cast<LONG>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            return previous;
        case GWLP_USERDATA:
            previous = w->userData;
            w->userData = value;
            return previous;
        // The parent can be read through this index but is changed only by setParent, which
        // refuses cycles.
        case GWLP_HINSTANCE:
        case GWLP_HWNDPARENT: setError(ERROR_INVALID_INDEX); return 0;
        default: break;
    }
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        setError(ERROR_INVALID_INDEX);
        return 0;
    }
    std::memcpy(&previous, w->extra.data() + index, sizeof previous);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return previous;
}

// Copies at most size - 1 bytes and always ends them with a zero: the title "Hello" with size 4
// gives "Hel" and the answer 3.
int getWindowText(HWND window, char* buffer, int size) {
    std::shared_ptr<Window> w = findWindow(window, true);
    if (!w) {
        // Leaves an empty string for callers that read the buffer without looking at the answer.
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    if (!buffer || size <= 0) return 0;
    std::shared_lock<std::shared_mutex> g(windowsLock());
    const std::size_t n = std::min(w->title.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, w->title.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Counts bytes without the ending zero, so a buffer needs one more. Another thread may change the
// title before it is fetched.
int getWindowTextLength(HWND window) {
    std::shared_ptr<Window> w = findWindow(window, true);
    if (!w) return 0;
    std::shared_lock<std::shared_mutex> g(windowsLock());
    return static_cast<int>(w->title.size());
}

// Null clears the title. Only the record changes: no message is sent and nothing is repainted, so
// a control that shows its text must see to that itself.
BOOL setWindowText(HWND window, const char* text) {
    std::shared_ptr<Window> w = findWindow(window, true);
    if (!w) return FALSE;
    std::unique_lock<std::shared_mutex> g(windowsLock());
    w->title = text ? text : "";
    return TRUE;
}

}  // namespace ztproc
