// The STATIC class: a text, left, centred or right, broken between words
// onto the lines of the control, in the colours and on the brush that the
// parent answers to WM_CTLCOLORSTATIC.
#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

using namespace ui;

// Paints a label from the window's own text and style, so the attached state adds nothing to the
// common control state. The procedure creates that state at WM_NCCREATE, frees it at WM_NCDESTROY
// and repaints when the text or the enabled state changes.
struct StaticState : ControlState {};

void paint(HWND window, HDC dc, StaticState* s) {
    const RECT client = clientOf(window);
    // Comes before the text is drawn, since the parent may set text and background colours on this
    // same dc while it answers.
    fillRect(dc, &client, controlBrush(window, dc, WM_CTLCOLORSTATIC));
    const DWORD style = styleOf(window);
    UINT format = DT_WORDBREAK;
    // The type bits hold one number, not separate flags, so they are compared as a whole after
    // masking. Types without a case are drawn as left-aligned text.
    switch (style & SS_TYPEMASK) {
        case SS_CENTER: format |= DT_CENTER; break;
        case SS_RIGHT: format |= DT_RIGHT; break;
        default: break;
    }
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    // DT_VCENTER takes effect for single-line text, so word breaking has to go when the text is
    // centred vertically.
    if (style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    const HGDIOBJ oldFont = select(dc, fontOf(s));
    text(dc, textOf(window), client, format, !enabled(window));
    select(dc, oldFont);
}

LRESULT staticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    StaticState* s = stateOf<StaticState>(window);
    LRESULT result = 0;
    if (fontMessage(window, s, message, wParam, lParam, &result)) return result;
    switch (message) {
        case WM_NCCREATE: attachState(window, new StaticState); break;
        case WM_NCDESTROY: dropState<StaticState>(window); break;
        case WM_GETDLGCODE: return DLGC_STATIC;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            Painting painting(window, message, wParam);
            if (painting.dc()) paint(window, painting.dc(), s);
            return 0;
        }
        case WM_LBUTTONDOWN:
            // The parent hears of clicks if the control was created with SS_NOTIFY; otherwise the
            // press is swallowed.
            if (styleOf(window) & SS_NOTIFY) notifyParent(window, STN_CLICKED);
            return 0;
        case WM_ENABLE: invalidate(window); return 0;
        case WM_SETTEXT: {
            // The default procedure stores the new text, which paint later reads back through
            // textOf.
            const LRESULT r = defWindowProc(window, message, wParam, lParam);
            invalidate(window);
            return r;
        }
        default: break;
    }
    return defWindowProc(window, message, wParam, lParam);
}

}  // namespace

void registerStaticClass() { ui::registerStateClass(WC_STATIC, CS_HREDRAW | CS_VREDRAW, &staticProcedure); }

}  // namespace ztproc
