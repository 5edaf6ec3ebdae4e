// The skinned slider.
#include "OrvPlayer/skin/cool_slider.h"

#include <algorithm>

namespace {

// A null handle, or one GetObjectA cannot describe, counts as 0 x 0.
SIZE sizeOf(HBITMAP bitmap) {
    BITMAP b{};
    if (!bitmap || !GetObjectA(bitmap, sizeof b, &b)) return SIZE{0, 0};
    return SIZE{b.bmWidth, b.bmHeight};
}

}  // namespace

// The window goes first, while this class's WindowProc and both bitmaps are still there for its
// last messages.
CCoolSlider::~CCoolSlider() {
    DestroyWindow();
    if (m_hBackground) DeleteObject(m_hBackground);
    if (m_hThumb) DeleteObject(m_hThumb);
}

BOOL CCoolSlider::SetBitmaps(HBITMAP background, HBITMAP thumb, COLORREF key) {
    // A handle that is set again is kept, since deleting it would destroy the bitmap being
    // installed.
    if (m_hBackground && m_hBackground != background) DeleteObject(m_hBackground);
    if (m_hThumb && m_hThumb != thumb) DeleteObject(m_hThumb);
    m_hBackground = background;
    m_hThumb = thumb;
    m_clrKey = key;
    const SIZE b = sizeOf(background), t = sizeOf(thumb);
    m_nBackgroundWidth = b.cx;
    m_nBackgroundHeight = b.cy;
    m_nThumbWidth = t.cx;
    m_nThumbHeight = t.cy;
    SizeToImage();
    return TRUE;
}

SIZE CCoolSlider::ImageSize() const { return SIZE{m_nBackgroundWidth, m_nBackgroundHeight}; }

void CCoolSlider::SetRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = maximum;
}

// std::clamp needs its bounds in order, so a range given backwards is sorted here: with
// SetRange(100, 0), 150 becomes 100.
int CCoolSlider::clamped(int value) const {
    return std::clamp(value, std::min(m_nMin, m_nMax), std::max(m_nMin, m_nMax));
}

void CCoolSlider::SetPos(int position) {
    position = clamped(position);
    // m_nCurrent counts from the left or top edge, so a vertical slider stores the mirrored value:
    // 80 in 0..100 is kept as 20, and GetPos mirrors it back.
    m_nCurrent = m_bHorizontal ? position : m_nMax + m_nMin - position;
    if (m_hWnd) {
        InvalidateRect(m_hWnd, nullptr, FALSE);
        UpdateWindow(m_hWnd);
    }
}

int CCoolSlider::GetPos() const { return clamped(m_bHorizontal ? m_nCurrent : m_nMax + m_nMin - m_nCurrent); }

// On a vertical slider the result is measured from the top, the scale of m_nCurrent and not of
// GetPos. At x = 80 of 320 with range 0..100 it is 25. With no window or no extent it is the
// minimum.
int CCoolSlider::ValueAt(POINT p) const {
    RECT client{0, 0, 0, 0};
    if (m_hWnd) GetClientRect(m_hWnd, &client);
    const double span = m_nMax - m_nMin;
    const double extent = m_bHorizontal ? client.right : client.bottom;
    if (extent <= 0) return m_nMin;
    const double along = m_bHorizontal ? p.x : p.y;
    return static_cast<int>(along * span / extent) + m_nMin;
}

int CCoolSlider::ThumbOffset() const {
    RECT client{0, 0, 0, 0};
    if (m_hWnd) GetClientRect(m_hWnd, &client);
    const int extent = m_bHorizontal ? client.right : client.bottom;
    const int thumb = m_bHorizontal ? m_nThumbWidth : m_nThumbHeight;
    const int span = m_nMax - m_nMin;
    // Centres the thumb on its value: 40 in 0..100 over 320 pixels is 128, less 8 for a 17-pixel
    // thumb, so 120. An empty range gives 0 instead of dividing by it.
    int at = span ? (m_nCurrent - m_nMin) * extent / span - thumb / 2 : 0;
    // At 100 the centred thumb would start at 312 and is pulled back to 303. The test against 0
    // comes last, so a thumb longer than the slider starts at 0.
    if (at + thumb > extent) at = extent - thumb;
    if (at < 0) at = 0;
    return at;
}

void CCoolSlider::notify(WORD code, int position) const {
    const HWND parent = GetParent(m_hWnd);
    if (!parent) return;
    WPARAM w = code;
    // The cast to WORD keeps a negative position from spreading its sign over the upper bits of
    // the WPARAM.
    if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) w |= static_cast<WPARAM>(static_cast<WORD>(position)) << 16;
    // Posted, not sent, so the parent handles it after the mouse message is done.
    PostMessageA(parent, m_bHorizontal ? WM_HSCROLL : WM_VSCROLL, w, reinterpret_cast<LPARAM>(m_hWnd));
}

// The thumb to a value from the mouse, clamped, repainted at once and told.
void CCoolSlider::moveTo(int value) {
    m_nCurrent = value;
    InvalidateRect(m_hWnd, nullptr, FALSE);
    UpdateWindow(m_hWnd);
    // GetPos, not value, is what the parent hears: a vertical press 20 units from the top of
    // 0..100 stores 20 and tells 80.
    notify(SB_THUMBTRACK, GetPos());
}

void CCoolSlider::DoPaint(HDC dc) {
    m_drawer.Draw(dc, m_hBackground, m_clrKey, 0, 0, m_nBackgroundWidth, m_nBackgroundHeight, 0, 0);
    RECT client{0, 0, 0, 0};
    GetClientRect(m_hWnd, &client);
    const int at = ThumbOffset();
    if (m_bHorizontal)
        m_drawer.Draw(dc, m_hThumb, m_clrKey, 0, 0, m_nThumbWidth, m_nThumbHeight, at,
                      (client.bottom - m_nThumbHeight) / 2);
    else
        m_drawer.Draw(dc, m_hThumb, m_clrKey, 0, 0, m_nThumbWidth, m_nThumbHeight, (client.right - m_nThumbWidth) / 2,
                      at);
}

LRESULT CCoolSlider::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Decoded for each message but used by the mouse cases alone. The macros keep the sign, which
    // matters when a captured pointer is left of or above the client area.
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        case WM_CREATE:
            // Swaps the button type for owner-draw, so the system class does not paint a face of
            // its own.
            SetWindowLongPtrA(
                m_hWnd, GWL_STYLE,
                (GetWindowLongPtrA(m_hWnd, GWL_STYLE) & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
            return CBitmapButtonBase::WindowProc(message, wParam, lParam);
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONDOWN: {
            const int value = clamped(ValueAt(p));
            SetCapture(m_hWnd);
            m_bDragging = true;
            // A press at the value already held posts no SB_THUMBTRACK. The press is not passed
            // on, so BUTTON does not start a click from it.
            if (value != m_nCurrent) moveTo(value);
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (GetCapture() != m_hWnd) break;  // the base's hover tracking
            // Only while the pointer is over the slider: a drag that leaves
            // it stops the thumb until the pointer comes back.
            POINT screen = p;
            ClientToScreen(m_hWnd, &screen);
            RECT r{};
            GetWindowRect(m_hWnd, &r);
            if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) return 0;
            const int value = clamped(ValueAt(p));
            if (m_bDragging && value != m_nCurrent) moveTo(value);
            return 0;
        }
        case WM_LBUTTONUP: {
            const int value = clamped(ValueAt(p));
            // Stored without a repaint; during a drag, the capture change below invalidates the
            // window.
            if (value != m_nCurrent) m_nCurrent = value;
            if (GetCapture() == m_hWnd) {
                // Sends WM_CAPTURECHANGED before it returns, and that case clears m_bDragging.
                ReleaseCapture();
                notify(SB_THUMBPOSITION, GetPos());
                m_bDragging = false;
            }
            notify(SB_ENDSCROLL, 0);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Also reached when another window takes the capture in mid-drag: the thumb stays at
            // its last value and no SB_THUMBPOSITION is posted.
            if (m_bDragging) {
                m_bDragging = false;
                InvalidateRect(m_hWnd, nullptr, FALSE);
            }
            return 0;
        default: break;
    }
    return CBitmapButtonBase::WindowProc(message, wParam, lParam);
}
