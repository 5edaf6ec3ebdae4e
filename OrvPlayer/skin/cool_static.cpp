// The skinned label.
#include "OrvPlayer/skin/cool_static.h"

#include "platform/graphics/win_msgbox.h"
#include "platform/graphics/win_resource.h"

// Draws a caption over a bitmap by way of an off-screen copy. WindowProc keeps its own copy of the
// text from WM_CREATE and WM_SETTEXT and makes the font once at creation; SetBackground supplies
// the picture and the size to draw. Both WM_PAINT and WM_PRINTCLIENT end in paint, which draws
// nothing until a picture is loaded. The window is destroyed before the font and picture it paints
// with.
CCoolStatic::~CCoolStatic() {
    DestroyWindow();
    if (m_hFont) DeleteObject(m_hFont);
    if (m_hPicture) DeleteObject(m_hPicture);
}

void CCoolStatic::SetBackground(HBITMAP bitmap, const char* fileName) {
    const std::string name = fileName ? fileName : "";
    BITMAP b{};
    if (bitmap && GetObjectA(bitmap, sizeof b, &b)) {
        m_nWidth = b.bmWidth;
        m_nHeight = b.bmHeight;
    }
    // The size above is taken even when the picture is kept. After a failed load m_hPicture is
    // null, so the same name is tried again.
    if (m_hPicture && name == m_strBackground) return;  // the same picture: kept
    m_strBackground = name;
    if (m_hPicture) DeleteObject(m_hPicture);
    m_hPicture = static_cast<HBITMAP>(LoadImageA(nullptr, name.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ++m_nLoads;
    if (!m_hPicture) MessageBoxA(m_hWnd, ("Unable to load label bkgnd:" + name).c_str(), "", MB_OK);
    if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CCoolStatic::paint(HDC dc) {
    if (!m_hPicture) return;
    // The text goes onto a copy of the picture, then the copy to the window.
    const HDC picture = CreateCompatibleDC(dc);
    const HGDIOBJ oldPicture = SelectObject(picture, m_hPicture);
    const HDC work = CreateCompatibleDC(dc);
    // Made compatible with the DC that holds the picture: a new memory DC holds a monochrome
    // bitmap, and a copy made from work would lose the colours.
    const HBITMAP copy = CreateCompatibleBitmap(picture, m_nWidth, m_nHeight);
    const HGDIOBJ oldCopy = SelectObject(work, copy);
    BitBlt(work, 0, 0, m_nWidth, m_nHeight, picture, 0, 0, SRCCOPY);
    const HGDIOBJ oldFont = SelectObject(work, m_hFont);
    SetTextColor(work, RGB(255, 255, 255));
    SetBkMode(work, TRANSPARENT);
    TextOutA(work, 0, 0, m_strText.data(), static_cast<int>(m_strText.size()));
    SelectObject(work, oldFont);
    BitBlt(dc, 0, 0, m_nWidth, m_nHeight, work, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
    SelectObject(work, oldCopy);
    DeleteObject(copy);
    DeleteDC(work);
    SelectObject(picture, oldPicture);
    DeleteDC(picture);
}

LRESULT CCoolStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            m_strText = cs->lpszName ? cs->lpszName : "";
            const HDC screen = GetDC(nullptr);
            const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
            ReleaseDC(nullptr, screen);
            // A negative height asks for the character height without internal leading; at 96 dpi
            // it is -13, from 10 x 96 / 72.
            m_hFont = CreateFontA(-MulDiv(10, dpi, 72), 0, 0, 0, 700, FALSE, FALSE, FALSE, 255, 1, 2, 3, 0x31, "Arial");
            if (!m_hFont) MessageBoxA(m_hWnd, "Could not create font", "TXRCtl", MB_OK);
            return DefWindowProc(message, wParam, lParam);
        }
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            // paint reads this copy, while the call below lets the system class keep its own text
            // in step.
            m_strText = text ? text : "";
            return DefWindowProc(message, wParam, lParam);
        }
        // Reports the erase as done, so nothing is filled in before the picture covers it.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(m_hWnd, &ps);
            if (dc) paint(dc);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT: paint(reinterpret_cast<HDC>(wParam)); return 0;
        default: break;
    }
    return DefWindowProc(message, wParam, lParam);
}
