// The skinned button: a picture strip (normal, hover, pushed, disabled,
// side by side, each a cell wide) drawn through the colour-key cache over a
// background bitmap of its own.
#pragma once

#include "OrvPlayer/skin/bitmap_button.h"
#include "OrvPlayer/skin/transparent_drawer.h"

class CCoolButton : public CBitmapButtonBase {
public:
    CCoolButton() : CBitmapButtonBase(BMPBTN_HOVER | BMPBTN_AUTOSIZE) {}
    ~CCoolButton() override;

    // Takes both bitmaps (the button deletes them). A strip narrower than
    // one cell is deleted and refused (FALSE), and the button goes on
    // drawing its image list; otherwise the picture count is the strip's
    // width / cell width, and the previous strip and background are deleted.
    BOOL SetBitmaps(HBITMAP strip, HBITMAP background, int cellWidth, COLORREF key);
    // While latched the button shows its pushed picture; the caller repaints.
    void SetLatched(bool latched) { m_bLatched = latched; }
    bool IsLatched() const { return m_bLatched; }

    // The picture the button shows now (kPicture*), as the painting chooses it.
    int PictureIndex() const;
    int PictureCount() const { return m_nImageCount; }

    static constexpr int kPictureNormal = 0;
    static constexpr int kPictureHover = 1;
    static constexpr int kPicturePushed = 2;
    static constexpr int kPictureDisabled = 3;

protected:
    const char* ClassName() const override { return "WTL_CCoolButton"; }
    const char* BaseClassName() const override { return "BUTTON"; }
    void DoPaint(HDC dc) override;
    SIZE ImageSize() const override;

private:
    void releaseBitmaps();

    CTransParentDrawer m_drawer;
    bool m_bLatched = false;
    bool m_bStripInUse = false;
    COLORREF m_clrKey = CLR_INVALID;
    HBITMAP m_hStrip = nullptr;
    int m_nImageCount = 0;
    int m_nCellWidth = 0;
    int m_nStripHeight = 0;
    HBITMAP m_hBackground = nullptr;
    int m_nBackgroundWidth = 0;
    int m_nBackgroundHeight = 0;
};
