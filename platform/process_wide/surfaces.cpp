// Window surfaces: one 32-bit top-down BGRX surface per visible top-level
// window, the clip of every window drawing into it, and presenting.
//
// Locks: the table's lock is a leaf. A surface's own lock is taken without
// windowsLock held, and windowsLock may be taken (shared) while holding it;
// nobody takes a surface's lock while holding windowsLock, so the two never
// wait on each other.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/graphics/presenter.h"
#include "platform/graphics/surface_internal.h"
#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/window_tree.h"
#include "platform/graphics/win_paint.h"

namespace ztproc {
namespace {

struct Surface {
    // Held by a drawing call from lockWindowTarget to unlockWindowTarget,
    // by presenting and by resizing. Recursive: a window procedure that
    // draws while another of its DCs is locked on the same thread goes on.
    std::recursive_mutex lock;
    HWND window = nullptr;
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    bool changed = false;  // drawn into since last presented
    std::uint64_t presented = 0;
};

std::mutex& tableLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<std::uintptr_t, std::shared_ptr<Surface>>& surfaces() {
    static auto* t = new std::unordered_map<std::uintptr_t, std::shared_ptr<Surface>>;
    return *t;
}

std::shared_ptr<Surface> surfaceOf(HWND top) {
    std::lock_guard<std::mutex> g(tableLock());
    auto it = surfaces().find(key(top));
    return it == surfaces().end() ? nullptr : it->second;
}

// What this thread holds locked, latest last.
thread_local std::vector<std::pair<HWND, std::shared_ptr<Surface>>> t_locked;

// Under windowsLock: the clip of a window on its top-level surface.
std::vector<RECT> clipLocked(const Window& w) {
    if (!shownLocked(w)) return {};
    std::vector<RECT> clip{rectInTopLocked(w)};
    // Within every ancestor's client area.
    for (const Window* up = isChild(w) ? lookupLocked(w.parent) : nullptr; up;
         up = isChild(*up) ? lookupLocked(up->parent) : nullptr)
        clip = clipList(clip, rectInTopLocked(*up));
    // Less its visible children.
    if (w.style & WS_CLIPCHILDREN)
        for (const Window* c : childrenLocked(w.handle))
            if (c->style & WS_VISIBLE) clip = subtractRect(clip, rectInTopLocked(*c));
    // Less the siblings above it, and above each ancestor that clips its
    // siblings too.
    for (const Window* at = &w; at && isChild(*at); at = lookupLocked(at->parent)) {
        if (!(at->style & WS_CLIPSIBLINGS)) continue;
        for (const Window* s : childrenLocked(at->parent))
            if (s != at && (s->style & WS_VISIBLE) && aboveLocked(*s, *at))
                clip = subtractRect(clip, rectInTopLocked(*s));
    }
    return clip;
}

// Fills the given client rectangles of a top-level window with its class
// brush, through a DC (the drawing itself is GDI's).
void fillWithClassBrush(HWND top, const std::vector<RECT>& area) {
    if (area.empty()) return;
    HBRUSH brush = nullptr;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(top);
        if (!w) return;
        brush = static_cast<HBRUSH>(w->windowClass->info.hbrBackground);
    }
    if (!brush) return;
    HDC dc = createWindowDc(top, TRUE);
    if (!dc) {
        takeError();
        return;
    }
    for (const RECT& r : area) fillRect(dc, &r, brush);
    releaseWindowDc(top, dc);
    takeError();
}

}  // namespace

void syncSurface(HWND top) {
    bool want = false;
    int width = 0, height = 0;
    RECT screen{};
    DWORD style = 0;
    bool iconic = false;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(top);
        if (w && isChild(*w)) return;
        if (w) {
            width = w->rect.right - w->rect.left;
            height = w->rect.bottom - w->rect.top;
            iconic = w->iconic && (w->style & WS_VISIBLE);
            want = (w->style & WS_VISIBLE) && width > 0 && height > 0;
            screen = w->rect;
            style = w->style;
        }
    }
    if (iconic) {
        // A minimised window keeps its surface; the presenter minimises its
        // view (an empty rectangle at the iconic place).
        if (surfaceOf(top)) presenter().placed(top, screen, style);
        return;
    }
    if (!want) {
        std::shared_ptr<Surface> gone;
        {
            std::lock_guard<std::mutex> g(tableLock());
            auto it = surfaces().find(key(top));
            if (it == surfaces().end()) return;
            gone = it->second;
            surfaces().erase(it);
        }
        presenter().gone(top);
        return;
    }
    std::shared_ptr<Surface> s;
    {
        std::lock_guard<std::mutex> g(tableLock());
        auto& slot = surfaces()[key(top)];
        if (!slot) {
            slot = std::make_shared<Surface>();
            slot->window = top;
        }
        s = slot;
    }
    std::vector<RECT> exposed;
    bool resized = false;
    {
        std::lock_guard<std::recursive_mutex> g(s->lock);
        if (s->width != width || s->height != height) {
            // The old content stays top-left; what it does not cover takes
            // the class brush below.
            std::vector<std::uint32_t> next(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
            const int keepW = std::min(width, s->width), keepH = std::min(height, s->height);
            for (int y = 0; y < keepH; ++y)
                std::memcpy(&next[static_cast<std::size_t>(y) * width],
                            &s->pixels[static_cast<std::size_t>(y) * s->width],
                            static_cast<std::size_t>(keepW) * sizeof(std::uint32_t));
            exposed = subtractRect({RECT{0, 0, width, height}}, RECT{0, 0, keepW, keepH});
            s->pixels.swap(next);
            s->width = width;
            s->height = height;
            s->changed = true;
            resized = true;
        }
    }
    presenter().placed(top, screen, style);
    if (resized) {
        fillWithClassBrush(top, exposed);
        redrawInternal(top, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
}

void dropSurface(HWND window) {
    std::shared_ptr<Surface> gone;
    {
        std::lock_guard<std::mutex> g(tableLock());
        auto it = surfaces().find(key(window));
        if (it == surfaces().end()) return;
        gone = it->second;
        surfaces().erase(it);
    }
    presenter().gone(window);
}

void syncAllSurfaces() {
    std::vector<HWND> tops;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        for (auto& [k, w] : windows())
            if (!isChild(*w)) tops.push_back(w->handle);
    }
    {
        std::lock_guard<std::mutex> g(tableLock());
        for (auto& [k, s] : surfaces()) tops.push_back(s->window);
    }
    for (HWND h : tops) syncSurface(h);
}

BOOL lockWindowTarget(HWND window, BOOL, DrawTarget* target) {
    if (!target) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HWND top = nullptr;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        if (!w) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        Window* t = topLevelLocked(w);
        if (!t) return FALSE;
        top = t->handle;
    }
    std::shared_ptr<Surface> s = surfaceOf(top);
    if (!s) return FALSE;
    s->lock.lock();
    // The tree may have changed before the surface was locked: the clip is
    // taken now, and bounded by the surface whatever it says.
    bool ok = false;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        Window* t = w ? topLevelLocked(w) : nullptr;
        if (t && t->handle == top) {
            const RECT r = rectInTopLocked(*w);
            target->origin = POINT{r.left, r.top};
            target->clip = clipList(clipLocked(*w), RECT{0, 0, s->width, s->height});
            ok = true;
        }
    }
    if (!ok) {
        s->lock.unlock();
        return FALSE;
    }
    target->pixels = s->pixels.data();
    target->width = s->width;
    target->height = s->height;
    target->stride = s->width;
    target->topLevel = top;
    t_locked.emplace_back(window, std::move(s));
    return TRUE;
}

void unlockWindowTarget(HWND window, BOOL drawn) {
    for (auto it = t_locked.rbegin(); it != t_locked.rend(); ++it) {
        if (it->first != window) continue;
        std::shared_ptr<Surface> s = std::move(it->second);
        t_locked.erase(std::next(it).base());
        if (drawn) s->changed = true;
        s->lock.unlock();
        return;
    }
}

void presentWindow(HWND window) {
    HWND top = nullptr;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        Window* t = w ? topLevelLocked(w) : nullptr;
        if (!t) return;
        top = t->handle;
    }
    std::shared_ptr<Surface> s = surfaceOf(top);
    if (!s) return;
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (!s->changed) return;
    s->changed = false;
    presenter().present(top, s->pixels.data(), s->width, s->height, s->width, ++s->presented);
}

}  // namespace ztproc

namespace zt_platform {

bool readWindowSurface(HWND window, SurfacePixels* out) {
    using namespace ztproc;
    if (!out) return false;
    HWND top = nullptr;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        Window* t = w ? topLevelLocked(w) : nullptr;
        if (!t) return false;
        top = t->handle;
    }
    std::shared_ptr<Surface> s = surfaceOf(top);
    if (!s) return false;
    std::lock_guard<std::recursive_mutex> g(s->lock);
    out->width = s->width;
    out->height = s->height;
    out->pixels = s->pixels;
    return true;
}

}  // namespace zt_platform
