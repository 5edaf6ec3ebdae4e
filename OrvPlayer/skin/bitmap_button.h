// The bitmap-button behaviour that the skinned buttons and sliders share,
// over a superclass of the system's BUTTON: the system button presses
// (with the mouse captured), answers Space and sends BN_CLICKED; this base
// adds the hover tracking (TrackMouseEvent), the size taken from the
// picture, and painting of its own on WM_PAINT and WM_PRINTCLIENT, where a
// kit class draws its pictures (DoPaint). The pictures of the base itself
// are an image list: a strip of cells drawn as they are.
#pragma once

#include "OrvPlayer/skin/skin_window.h"

// Extended bitmap-button styles. The player's buttons and sliders use 9:
// hover tracking and auto-size. The three-dimensional edges are accepted
// and not drawn.
inline constexpr DWORD BMPBTN_HOVER = 0x00000001;
inline constexpr DWORD BMPBTN_AUTO3D_SINGLE = 0x00000002;
inline constexpr DWORD BMPBTN_AUTO3D_DOUBLE = 0x00000004;
inline constexpr DWORD BMPBTN_AUTOSIZE = 0x00000008;

class CBitmapButtonBase : public CSkinWindow {
public:
    explicit CBitmapButtonBase(DWORD extendedStyle = BMPBTN_AUTOSIZE) : m_dwExtendedStyle(extendedStyle) {}
    ~CBitmapButtonBase() override { DestroyWindow(); }

    DWORD GetBitmapButtonExtendedStyle() const { return m_dwExtendedStyle; }
    DWORD SetBitmapButtonExtendedStyle(DWORD style);

    // The image list's strip (the caller's) and the width of its cells;
    // null takes it away.
    void SetImageList(HBITMAP strip, int cellWidth);
    // The image list's picture `index` at (0, 0); nothing when there is
    // none.
    void DrawImage(HDC dc, int index) const;

    // Whether the button is pushed now (pressed with the mouse over it, or
    // with Space), has the focus, and has the pointer over it (known only
    // with hover tracking).
    bool IsPressed() const;
    bool HasFocus() const;
    bool IsHot() const { return m_bMouseOver; }

protected:
    // Draws the whole client area into dc.
    virtual void DoPaint(HDC dc) = 0;
    // The size the window takes with BMPBTN_AUTOSIZE; 0 x 0: none.
    virtual SIZE ImageSize() const;
    // Resizes the window to ImageSize() when BMPBTN_AUTOSIZE asks for it.
    void SizeToImage();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    DWORD m_dwExtendedStyle;
    bool m_bMouseOver = false;

private:
    HBITMAP m_hImages = nullptr;
    int m_imageCell = 0;
};
