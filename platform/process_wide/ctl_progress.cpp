// The progress bar class: a position within a range, drawn as blocks (or
// one smooth bar with PBS_SMOOTH) of the highlight colour in a sunken box.
#include <algorithm>

#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

using namespace ui;

// Keeps a position inside a range and paints it as a filled share of the window's width. The
// window procedure turns range, position and step messages into changes of the attached state, and
// position changes go through moveTo, which clamps and asks for a repaint. Painting reads the
// state back and changes nothing in it. The state lives from WM_NCCREATE to WM_NCDESTROY.
struct ProgressState : ControlState {
    int minimum = 0, maximum = 100, position = 0, step = 10;
};

LRESULT rangePair(const ProgressState* s) {
    // Each limit is cut to 16 bits here, so a range set with PBM_SETRANGE32 may not survive in
    // this return value; PBM_GETRANGE reports full ints.
    return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(s->minimum), static_cast<WORD>(s->maximum)));
}

LRESULT moveTo(HWND window, ProgressState* s, int position) {
    const int old = s->position;
    // std::clamp needs its low bound not above its high one. With a reversed range, the inner max
    // makes both bounds the minimum, and the position rests there.
    s->position = std::clamp(position, s->minimum, std::max(s->minimum, s->maximum));
    if (s->position != old) invalidate(window);
    return old;
}

void paint(HWND window, HDC dc, const ProgressState* s) {
    const RECT client = clientOf(window);
    fillSystem(dc, client, COLOR_BTNFACE);
    frame(dc, client, getSysColor(COLOR_BTNSHADOW), getSysColor(COLOR_BTNHIGHLIGHT));
    const RECT inner = inset(client, 2);
    const int width = inner.right - inner.left, height = inner.bottom - inner.top;
    const int span = s->maximum - s->minimum;
    if (width <= 0 || height <= 0 || span <= 0) return;
    // Multiplied in 64 bits because width times a large range offset can exceed an int. A width of
    // 196 at position 50 of 0..100 gives 98.
    const int filled = static_cast<int>(static_cast<long long>(width) * (s->position - s->minimum) / span);
    if (styleOf(window) & PBS_SMOOTH) {
        fillSystem(dc, RECT{inner.left, inner.top, inner.left + filled, inner.bottom}, COLOR_HIGHLIGHT);
        return;
    }
    // An inner height of 16 gives blocks 10 wide at a pitch of 12. With 98 filled, the last block
    // starts at 96 and runs to 106: blocks are drawn whole and cut at the inner width, not at the
    // filled length.
    const int block = std::max(2, height * 2 / 3), gap = 2;
    for (int x = 0; x < filled; x += block + gap)
        fillSystem(dc, RECT{inner.left + x, inner.top, inner.left + std::min(x + block, width), inner.bottom},
                   COLOR_HIGHLIGHT);
}

LRESULT progressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ProgressState* s = stateOf<ProgressState>(window);
    LRESULT result = 0;
    if (fontMessage(window, s, message, wParam, lParam, &result)) return result;
    if (!s && message != WM_NCCREATE) return defWindowProc(window, message, wParam, lParam);
    switch (message) {
        case WM_NCCREATE: attachState(window, new ProgressState); break;
        case WM_NCDESTROY: dropState<ProgressState>(window); break;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            Painting painting(window, message, wParam);
            if (painting.dc()) paint(window, painting.dc(), s);
            return 0;
        }
        case PBM_SETRANGE:
        case PBM_SETRANGE32: {
            const LRESULT old = rangePair(s);
            if (message == PBM_SETRANGE) {
                s->minimum = LOWORD(lParam);
                s->maximum = HIWORD(lParam);
            } else {
                s->minimum = static_cast<int>(wParam);
                s->maximum = static_cast<int>(lParam);
            }
            // Brings the old position into the new range. moveTo repaints on a changed position
            // alone, so the invalidate after it covers a range change that leaves the position as
            // it was.
            moveTo(window, s, s->position);
            invalidate(window);
            return old;
        }
        case PBM_GETRANGE: {
            if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = PBRANGE{s->minimum, s->maximum};
            return wParam ? s->minimum : s->maximum;
        }
        case PBM_SETPOS: return moveTo(window, s, static_cast<int>(wParam));
        case PBM_DELTAPOS: return moveTo(window, s, s->position + static_cast<int>(wParam));
        case PBM_GETPOS: return s->position;
        case PBM_SETSTEP: {
            const int old = s->step;
            s->step = static_cast<int>(wParam);
            return old;
        }
        case PBM_STEPIT: {
            // Past the end it starts again from the beginning.
            int next = s->position + s->step;
            // With 0..100, position 95 and step 10 give 105, which becomes 5. A negative step
            // wraps the other way: 5 and -10 give -5, which becomes 95.
            if (next > s->maximum) next = s->minimum + (next - s->maximum);
            if (next < s->minimum) next = s->maximum - (s->minimum - next);
            return moveTo(window, s, next);
        }
        default: break;
    }
    return defWindowProc(window, message, wParam, lParam);
}

}  // namespace

void registerProgressClass() { ui::registerStateClass(PROGRESS_CLASS, CS_HREDRAW | CS_VREDRAW, &progressProcedure); }

}  // namespace ztproc
