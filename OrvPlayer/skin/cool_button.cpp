// The skinned button.
#include "OrvPlayer/skin/cool_button.h"

// Picks a picture from the button's state and draws it over the background. SetBitmaps stores the
// strip, cell size and key; PictureIndex turns press, latch, hover and enabled state into a cell
// number; DoPaint multiplies that by the cell width, or hands it to the base's image list while
// m_bStripInUse is false. The destructor destroys the window first, while the bitmaps that a paint
// would use still exist.
CCoolButton::~CCoolButton() {
    DestroyWindow();
    releaseBitmaps();
}

void CCoolButton::releaseBitmaps() {
    if (m_hStrip) DeleteObject(m_hStrip);
    if (m_hBackground) DeleteObject(m_hBackground);
    m_hStrip = m_hBackground = nullptr;
}

BOOL CCoolButton::SetBitmaps(HBITMAP strip, HBITMAP background, int cellWidth, COLORREF key) {
    if (m_hStrip && m_hStrip != strip) DeleteObject(m_hStrip);
    m_hStrip = strip;
    BITMAP s{};
    // Tested ahead of the division below, which a cellWidth of 0 would break. A 40-pixel strip
    // with 10-pixel cells gives 4 pictures, and so does a 45-pixel one.
    if (!strip || !GetObjectA(strip, sizeof s, &s) || cellWidth <= 0 || s.bmWidth < cellWidth) {
        // Refused: the button keeps drawing from its image list.
        if (strip) DeleteObject(strip);
        m_hStrip = nullptr;
        m_bStripInUse = false;
        m_nImageCount = 0;
        return FALSE;
    }
    m_bStripInUse = true;
    m_nImageCount = s.bmWidth / cellWidth;
    m_nCellWidth = cellWidth;
    m_clrKey = key;
    m_nStripHeight = s.bmHeight;
    if (m_hBackground && m_hBackground != background) DeleteObject(m_hBackground);
    m_hBackground = background;
    BITMAP b{};
    if (background && GetObjectA(background, sizeof b, &b)) {
        m_nBackgroundWidth = b.bmWidth;
        m_nBackgroundHeight = b.bmHeight;
    } else {
        m_nBackgroundWidth = m_nBackgroundHeight = 0;
    }
    SizeToImage();
    return TRUE;
}

SIZE CCoolButton::ImageSize() const {
    // One cell, not the whole strip: 40 x 8 with 10-pixel cells reports 10 x 8.
    if (m_bStripInUse) return SIZE{m_nCellWidth, m_nStripHeight};
    return CBitmapButtonBase::ImageSize();
}

int CCoolButton::PictureIndex() const {
    // Without BMPBTN_HOVER the keyboard focus stands in for the pointer.
    const bool hover = (m_dwExtendedStyle & BMPBTN_HOVER) ? IsHot() : HasFocus();
    // The order is the priority: a latched button that is also disabled shows its pushed picture.
    if (IsPressed() || m_bLatched) return kPicturePushed;
    if (hover) return kPictureHover;
    if (m_hWnd && !IsWindowEnabled(m_hWnd)) return kPictureDisabled;
    return kPictureNormal;
}

void CCoolButton::DoPaint(HDC dc) {
    const int index = PictureIndex();
    if (m_hBackground) {
        const HDC source = CreateCompatibleDC(dc);
        const HGDIOBJ old = SelectObject(source, m_hBackground);
        BitBlt(dc, 0, 0, m_nBackgroundWidth, m_nBackgroundHeight, source, 0, 0, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
    }
    if (m_bStripInUse)
        m_drawer.Draw(dc, m_hStrip, m_clrKey, index * m_nCellWidth, 0, m_nCellWidth, m_nStripHeight, 0, 0);
    else
        DrawImage(dc, index);
}
