// Internal to libztprocess.so: rectangles and lists of disjoint rectangles,
// the form that clip areas and update regions take. Rectangles are
// half-open: right and bottom are outside.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/graphics/gdi_handles.h"

namespace ztproc {

inline bool emptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

inline RECT intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (emptyRect(r)) r = RECT{0, 0, 0, 0};
    return r;
}

inline RECT offsetRect(RECT r, LONG dx, LONG dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    return r;
}

inline bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Every rectangle of the list clipped to r; empty pieces dropped.
inline std::vector<RECT> clipList(const std::vector<RECT>& list, const RECT& r) {
    std::vector<RECT> out;
    for (const RECT& a : list) {
        const RECT c = intersect(a, r);
        if (!emptyRect(c)) out.push_back(c);
    }
    return out;
}

// The list less r: each rectangle it touches splits into up to four bands.
inline std::vector<RECT> subtractRect(const std::vector<RECT>& list, const RECT& r) {
    if (emptyRect(r)) return list;
    std::vector<RECT> out;
    for (const RECT& a : list) {
        const RECT c = intersect(a, r);
        if (emptyRect(c)) {
            out.push_back(a);
            continue;
        }
        if (a.top < c.top) out.push_back(RECT{a.left, a.top, a.right, c.top});
        if (c.bottom < a.bottom) out.push_back(RECT{a.left, c.bottom, a.right, a.bottom});
        if (a.left < c.left) out.push_back(RECT{a.left, c.top, c.left, c.bottom});
        if (c.right < a.right) out.push_back(RECT{c.right, c.top, a.right, c.bottom});
    }
    return out;
}

// The list with r added, kept disjoint.
inline std::vector<RECT> addRect(const std::vector<RECT>& list, const RECT& r) {
    if (emptyRect(r)) return list;
    std::vector<RECT> out = subtractRect(list, r);
    out.push_back(r);
    return out;
}

inline RECT boundingRect(const std::vector<RECT>& list) {
    RECT b{0, 0, 0, 0};
    bool any = false;
    for (const RECT& a : list) {
        if (emptyRect(a)) continue;
        if (!any) {
            b = a;
            any = true;
            continue;
        }
        b.left = std::min(b.left, a.left);
        b.top = std::min(b.top, a.top);
        b.right = std::max(b.right, a.right);
        b.bottom = std::max(b.bottom, a.bottom);
    }
    return b;
}

}  // namespace ztproc
