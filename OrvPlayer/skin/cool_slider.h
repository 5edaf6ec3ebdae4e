// The skinned slider: a background bitmap and a thumb bitmap, both drawn
// through the colour-key cache, a range and a position. Horizontal by
// default; a vertical slider's value grows upwards. Its parent hears of it
// by posted WM_HSCROLL or WM_VSCROLL (SB_THUMBTRACK while the thumb is
// dragged, SB_THUMBPOSITION at the release, then SB_ENDSCROLL), the
// position in the high word, the slider's window in lParam.
//
// Every position the slider takes from the mouse is clamped to its range
// before it is stored or told: a drag released beyond either end gives the
// end's value, never one outside the range.
#pragma once

#include "OrvPlayer/skin/bitmap_button.h"
#include "OrvPlayer/skin/transparent_drawer.h"

class CCoolSlider : public CBitmapButtonBase {
public:
    CCoolSlider() : CBitmapButtonBase(BMPBTN_HOVER | BMPBTN_AUTOSIZE) {}
    ~CCoolSlider() override;

    // Takes both bitmaps (the slider deletes them, and the previous ones).
    BOOL SetBitmaps(HBITMAP background, HBITMAP thumb, COLORREF key);
    // Stores the range; no repaint.
    void SetRange(int minimum, int maximum);
    // Clamps to the range and repaints at once.
    void SetPos(int position);
    int GetPos() const;
    void SetHorizontal(bool horizontal) { m_bHorizontal = horizontal; }
    bool IsHorizontal() const { return m_bHorizontal; }
    bool IsDragging() const { return m_bDragging; }

    // The value at a client point (not clamped): the span times x over the
    // client width (y over the height), truncated, plus the minimum.
    int ValueAt(POINT p) const;
    // Where the thumb is drawn: its left (or top) edge in the client area.
    int ThumbOffset() const;

protected:
    const char* ClassName() const override { return "WTL_Slider"; }
    const char* BaseClassName() const override { return "BUTTON"; }
    void DoPaint(HDC dc) override;
    SIZE ImageSize() const override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    int clamped(int value) const;
    void notify(WORD code, int position) const;
    void moveTo(int value);

    CTransParentDrawer m_drawer;
    COLORREF m_clrKey = CLR_INVALID;
    HBITMAP m_hBackground = nullptr;
    HBITMAP m_hThumb = nullptr;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nCurrent = 0;
    int m_nBackgroundWidth = 0, m_nBackgroundHeight = 0;
    int m_nThumbWidth = 0, m_nThumbHeight = 0;
    bool m_bHorizontal = true;
    bool m_bDragging = false;
};
