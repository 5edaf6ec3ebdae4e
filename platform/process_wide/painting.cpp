// Painting: update regions (kept with each window's thread), WM_PAINT and
// WM_ERASEBKGND, BeginPaint and EndPaint, and the DCs onto windows.
#include <algorithm>

#include "platform/graphics/surface_internal.h"
#include "platform/process_wide/graphics_api.h"
#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/window_tree.h"

namespace ztproc {
namespace {

// One window that a redraw reaches, with the rectangle in its own client
// coordinates.
struct Reached {
    HWND hwnd;
    // Keeps the thread's state alive once windowsLock is released, since changeRegion locks it
    // only afterwards.
    std::shared_ptr<ThreadState> owner;
    RECT rect;
};

// Under windowsLock: the window and, as the flags say, its shown children.
void reachLocked(const Window& w, const RECT& rect, UINT flags, std::vector<Reached>* out, int depth) {
    const RECT client{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    // Clipping to the client area ends the walk early: where nothing is left, the children cannot
    // be reached either.
    const RECT r = intersect(rect, client);
    if (emptyRect(r)) return;
    out->push_back(Reached{w.handle, w.owner, r});
    // RDW_ALLCHILDREN wins over RDW_NOCHILDREN. With neither, the children are included unless the
    // parent has WS_CLIPCHILDREN.
    const bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w.style & WS_CLIPCHILDREN));
    if (!children || depth > 100) return;
    // The rectangle moves into the child's coordinates: with the child at (10, 20), a left top of
    // (15, 25) becomes (5, 5).
    for (const Window* c : childrenLocked(w.handle))
        if (c->style & WS_VISIBLE) reachLocked(*c, offsetRect(r, -c->rect.left, -c->rect.top), flags, out, depth + 1);
}

// Under q.lock.
PaintEntry* entryLocked(ThreadState& q, HWND h) {
    // The pointer leads into q.paints, so it is good only while the lock is held and until an
    // entry is added or erased.
    for (PaintEntry& p : q.paints)
        if (p.hwnd == h) return &p;
    return nullptr;
}

// An entry in q.paints means that the window has painting due. Invalidating creates it when
// missing, and validating removes it once its region is empty.
void changeRegion(const Reached& at, UINT flags) {
    ThreadState& q = *at.owner;
    QueueGuard g(q.lock);
    if (!q.alive) return;
    PaintEntry* p = entryLocked(q, at.hwnd);
    if (flags & RDW_INVALIDATE) {
        // Later rectangles merge into the existing entry without another count or wake.
        if (!p) {
            q.paints.push_back(PaintEntry{at.hwnd, {}, false});
            p = &q.paints.back();
            // Something new for WaitMessage, and a wake for a blocked
            // GetMessage.
            ++q.postedCount;
            wakeLocked(q);
        }
        p->region = addRect(p->region, at.rect);
        // Sticky: a later invalidation without RDW_ERASE does not withdraw an erase already asked
        // for.
        if (flags & RDW_ERASE) p->erase = true;
    } else if ((flags & RDW_VALIDATE) && p) {
        p->region = subtractRect(p->region, at.rect);
        if (flags & RDW_NOERASE) p->erase = false;
        if (p->region.empty()) q.paints.erase(q.paints.begin() + (p - q.paints.data()));
    }
}

// Takes the window's update region out of its thread's list: its bounding
// rectangle and whether an erase was pending. False when there was none.
bool takeRegion(HWND h, RECT* bounds, bool* erase) {
    std::shared_ptr<ThreadState> owner;
    {
        // The owner is copied out and windowsLock released before the thread's lock is taken, so
        // the two are not held together here.
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(h);
        if (!w) return false;
        owner = w->owner;
    }
    QueueGuard g(owner->lock);
    PaintEntry* p = entryLocked(*owner, h);
    if (!p) return false;
    *bounds = boundingRect(p->region);
    *erase = p->erase;
    owner->paints.erase(owner->paints.begin() + (p - owner->paints.data()));
    return true;
}

// Like takeRegion but leaves the entry in place. Both outputs may be null when the caller just
// asks whether anything is pending.
bool peekRegion(HWND h, RECT* bounds, bool* erase) {
    std::shared_ptr<ThreadState> owner;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(h);
        if (!w) return false;
        owner = w->owner;
    }
    QueueGuard g(owner->lock);
    PaintEntry* p = entryLocked(*owner, h);
    if (!p) return false;
    if (bounds) *bounds = boundingRect(p->region);
    if (erase) *erase = p->erase;
    return true;
}

// Drops the pending erase but keeps the region, so the window is still due a WM_PAINT.
void clearErase(HWND h) {
    std::shared_ptr<ThreadState> owner;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(h);
        if (!w) return;
        owner = w->owner;
    }
    QueueGuard g(owner->lock);
    if (PaintEntry* p = entryLocked(*owner, h)) p->erase = false;
}

bool knownWindow(HWND h) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    if (lookupLocked(h)) return true;
    setError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// Waits without limit for the window procedure, which may call back into this code; callers must
// hold neither windowsLock nor a thread's lock.
LRESULT sendNow(HWND h, UINT message, WPARAM wParam) {
    BOOL answered = FALSE;
    return sendMessage(h, message, wParam, 0, SMTO_NORMAL, INFINITE, &answered);
}

}  // namespace

// Works in three steps: collect the windows under windowsLock, change each region under its
// thread's lock, then send WM_PAINT with no lock held. A null rect means the whole client area; a
// window that is not shown is left alone.
void redrawInternal(HWND window, const RECT* rect, UINT flags) {
    std::vector<Reached> reached;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        if (!w || !shownLocked(*w)) return;
        const RECT all{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
        reachLocked(*w, rect ? *rect : all, flags, &reached, 0);
    }
    if (flags & (RDW_INVALIDATE | RDW_VALIDATE))
        for (const Reached& at : reached) changeRegion(at, flags);
    // RDW_ERASENOW is served by a full WM_PAINT too. Each window is checked just before sending,
    // because an earlier WM_PAINT may have changed what is pending.
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        for (const Reached& at : reached)
            if (peekRegion(at.hwnd, nullptr, nullptr)) sendNow(at.hwnd, WM_PAINT, 0);
}

void windowShown(HWND window) {
    bool top = false;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        if (!w) return;
        top = !isChild(*w);
    }
    // Done outside the lock and ahead of the redraw, so the surface is brought up to date before
    // painting is asked for.
    if (top) syncSurface(window);
    redrawInternal(window, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void windowUncovered(HWND parent, const RECT& area) {
    redrawInternal(parent, &area, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void windowGoing(HWND window) {
    HWND parent = nullptr;
    RECT area{};
    bool top = false;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        if (!w) return;
        top = !isChild(*w);
        // A shown child leaves a hole in its parent. Its rectangle is already in the parent's
        // coordinates, as windowUncovered expects, and is noted now while the window can still be
        // looked up.
        if (!top && shownLocked(*w)) {
            parent = w->parent;
            area = w->rect;
        }
    }
    inputWindowGone(window);
    if (top) dropSurface(window);
    if (parent) {
        // Marks it going first, so that the parent's children no longer
        // reach it.
        std::unique_lock<std::shared_mutex> g(windowsLock());
        // Writing the style needs the exclusive lock, and the window is looked up again because
        // the lock was released in between.
        if (Window* w = lookupLocked(window)) w->style &= ~WS_VISIBLE;
    }
    if (parent) windowUncovered(parent, area);
}

HDC getDc(HWND window, BOOL wholeWindow) {
    if (window && !knownWindow(window)) return nullptr;
    return createWindowDc(window, wholeWindow);
}

int releaseDc(HWND window, HDC dc) { return releaseWindowDc(window, dc); }

HDC beginPaint(HWND window, PAINTSTRUCT* paint) {
    if (!knownWindow(window)) return nullptr;
    if (!paint) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT bounds{0, 0, 0, 0};
    bool erase = false;
    // Taken before WM_ERASEBKGND is sent, so whatever the window invalidates from then on starts a
    // new region instead of being lost. With nothing pending, rcPaint stays empty but a DC is
    // still handed out.
    takeRegion(window, &bounds, &erase);
    *paint = PAINTSTRUCT{};
    paint->rcPaint = bounds;
    HDC dc = createWindowDc(window, FALSE);
    paint->hdc = dc;
    // A zero answer means that the window did not erase, and fErase leaves that to the painting
    // code.
    if (erase) paint->fErase = sendNow(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc)) ? FALSE : TRUE;
    return dc;
}

BOOL endPaint(HWND window, const PAINTSTRUCT* paint) {
    if (!paint) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The DC goes back first, then the finished surface is presented.
    if (paint->hdc) releaseWindowDc(window, paint->hdc);
    presentWindow(window);
    return TRUE;
}

BOOL invalidateRect(HWND window, const RECT* rect, BOOL erase) {
    const UINT flags = RDW_INVALIDATE | (erase ? RDW_ERASE : 0);
    if (!window) {
        // Handles are gathered first because redrawInternal takes windowsLock itself, and a thread
        // must not lock a shared_mutex it already holds. The rectangle then applies in each
        // top-level window's own coordinates.
        std::vector<HWND> tops;
        {
            std::shared_lock<std::shared_mutex> g(windowsLock());
            for (auto& [k, w] : windows())
                if (!isChild(*w)) tops.push_back(w->handle);
        }
        for (HWND h : tops) redrawInternal(h, rect, flags | RDW_ALLCHILDREN);
        return TRUE;
    }
    if (!knownWindow(window)) return FALSE;
    redrawInternal(window, rect, flags);
    return TRUE;
}

BOOL validateRect(HWND window, const RECT* rect) {
    if (!knownWindow(window)) return FALSE;
    // Children keep their own update regions; validating the parent does not cancel their
    // painting.
    redrawInternal(window, rect, RDW_VALIDATE | RDW_NOCHILDREN);
    return TRUE;
}

BOOL getUpdateRect(HWND window, RECT* rect, BOOL erase) {
    if (!knownWindow(window)) return FALSE;
    RECT bounds{0, 0, 0, 0};
    bool pendingErase = false;
    const bool any = peekRegion(window, &bounds, &pendingErase);
    if (rect) *rect = bounds;
    // The erase happens here, and a nonzero answer clears the flag so that beginPaint does not
    // erase again. The region itself stays pending.
    if (any && erase && pendingErase) {
        HDC dc = createWindowDc(window, FALSE);
        if (sendNow(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc))) clearErase(window);
        if (dc) releaseWindowDc(window, dc);
    }
    takeError();
    return any ? TRUE : FALSE;
}

BOOL updateWindow(HWND window) {
    if (!knownWindow(window)) return FALSE;
    // Sends nothing when no region is pending, and does not go on to the children.
    if (peekRegion(window, nullptr, nullptr)) sendNow(window, WM_PAINT, 0);
    takeError();
    return TRUE;
}

BOOL redrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags) {
    // Region handles are refused; callers pass a rectangle, or null for the whole client area.
    if (region) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!knownWindow(window)) return FALSE;
    redrawInternal(window, rect, flags);
    return TRUE;
}

}  // namespace ztproc
