// The bitmap-button base: hover tracking, sizing and painting over the
// system button.
#include "OrvPlayer/skin/bitmap_button.h"

DWORD CBitmapButtonBase::SetBitmapButtonExtendedStyle(DWORD style) {
    const DWORD old = m_dwExtendedStyle;
    m_dwExtendedStyle = style;
    // Without hover tracking no mouse move would maintain the flag, so IsHot must not keep an old
    // true.
    if (!(style & BMPBTN_HOVER)) m_bMouseOver = false;
    SizeToImage();
    return old;
}

void CBitmapButtonBase::SetImageList(HBITMAP strip, int cellWidth) {
    // A cell width of zero or less drops the strip, so drawing and sizing treat the button as
    // having no pictures. The bitmap stays the caller's and must outlive its use here.
    m_hImages = cellWidth > 0 ? strip : nullptr;
    m_imageCell = cellWidth;
    SizeToImage();
}

// Index and strip are checked first, so a cell is drawn whole or not at all. With 20-pixel cells
// in a 60-pixel strip, index 2 ends at 60 and is drawn; index 3 would end at 80 and is skipped.
void CBitmapButtonBase::DrawImage(HDC dc, int index) const {
    BITMAP b{};
    if (!m_hImages || !GetObjectA(m_hImages, sizeof b, &b) || index < 0 || (index + 1) * m_imageCell > b.bmWidth)
        return;
    const HDC source = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(source, m_hImages);
    BitBlt(dc, 0, 0, m_imageCell, b.bmHeight, source, index * m_imageCell, 0, SRCCOPY);
    // The strip must be deselected before the DC goes, since a bitmap can be selected into only
    // one DC at a time.
    SelectObject(source, old);
    DeleteDC(source);
}

bool CBitmapButtonBase::IsPressed() const {
    // The system button owns the pushed state, so it is asked each time and no copy can fall out
    // of step.
    return m_hWnd && (SendMessageA(m_hWnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
}

bool CBitmapButtonBase::HasFocus() const { return m_hWnd && GetFocus() == m_hWnd; }

SIZE CBitmapButtonBase::ImageSize() const {
    BITMAP b{};
    if (!m_hImages || !GetObjectA(m_hImages, sizeof b, &b)) return SIZE{0, 0};
    return SIZE{m_imageCell, b.bmHeight};
}

void CBitmapButtonBase::SizeToImage() {
    // Before the window exists there is nothing to resize; WM_CREATE calls this again.
    if (!m_hWnd || !(m_dwExtendedStyle & BMPBTN_AUTOSIZE)) return;
    const SIZE size = ImageSize();
    if (size.cx > 0 && size.cy > 0)
        SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CBitmapButtonBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            // The system button finishes its own creation before it is resized.
            const LRESULT r = DefWindowProc(message, wParam, lParam);
            SizeToImage();
            return r;
        }
        // Nonzero reports the background as erased. DoPaint covers the whole client area, so
        // erasing first would only flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            // The caller supplies the DC in wParam here; BeginPaint and EndPaint belong to
            // WM_PAINT alone.
            if (message == WM_PRINTCLIENT) {
                DoPaint(reinterpret_cast<HDC>(wParam));
                return 0;
            }
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(m_hWnd, &ps);
            if (dc) DoPaint(dc);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        case WM_MOUSEMOVE:
            // TrackMouseEvent reports one leave and then expires, so it is armed on the first move
            // only; the leave clears the flag and the next move arms it again.
            if ((m_dwExtendedStyle & BMPBTN_HOVER) && !m_bMouseOver) {
                m_bMouseOver = true;
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
                TrackMouseEvent(&track);
                InvalidateRect(m_hWnd, nullptr, FALSE);
            }
            break;
        case WM_MOUSELEAVE:
            // If hover was switched off while tracking was armed, the late message finds the flag
            // clear and repaints nothing.
            if (m_bMouseOver) {
                m_bMouseOver = false;
                InvalidateRect(m_hWnd, nullptr, FALSE);
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE: {
            // The system button may draw itself while handling these, so the repaint is requested
            // afterwards to cover it with the skin's picture.
            const LRESULT r = DefWindowProc(message, wParam, lParam);
            InvalidateRect(m_hWnd, nullptr, FALSE);
            return r;
        }
        default: break;
    }
    return DefWindowProc(message, wParam, lParam);
}
