// The skinned list.
#include "OrvPlayer/skin/cool_listbox.h"

// Hit-tests a right press and selects the entry when the result's high word is 0; the press then
// still reaches LISTBOX.
LRESULT CCoolListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_RBUTTONDOWN) {
        const LRESULT hit = SendMessageA(m_hWnd, LB_ITEMFROMPOINT, 0, lParam);
        if (HIWORD(static_cast<DWORD>(hit)) == 0)
            SendMessageA(m_hWnd, LB_SETCURSEL, LOWORD(static_cast<DWORD>(hit)), 0);
    }
    return DefWindowProc(message, wParam, lParam);
}
