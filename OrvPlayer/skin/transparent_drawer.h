// The colour-key drawing cache that the skinned buttons and sliders share:
// a part of a bitmap drawn onto a DC leaving out the pixels of one colour,
// through a mask and a masked copy of the bitmap made once per pair of
// bitmap and colour key.
#pragma once

#include <memory>
#include <vector>

#include "platform/graphics/win_gdi.h"

// One cache entry. The source is the caller's; the image and the mask are
// the entry's, deleted with it.
struct TransparentImage {
    TransparentImage(HBITMAP source, COLORREF key) : m_hSource(source), m_clrKey(key) {}
    ~TransparentImage();
    TransparentImage(const TransparentImage&) = delete;
    TransparentImage& operator=(const TransparentImage&) = delete;

    // Makes the mask (white where the source has the key colour) and the
    // image (the source with those pixels black), with `reference` for the
    // image's format; false for the key -1 or a source that is no bitmap.
    bool Prepare(HDC reference);
    // The part (sx, sy, w, h) at (x, y): the mask with SRCAND, then the
    // image with SRCPAINT.
    void Draw(HDC target, int sx, int sy, int w, int h, int x, int y) const;

    HBITMAP m_hSource;
    HBITMAP m_hImage = nullptr;
    HBITMAP m_hMask = nullptr;
    bool m_bPrepared = false;
    COLORREF m_clrKey;  // CLR_INVALID (-1): none
};

class CTransParentDrawer {
public:
    // Draws the part (sx, sy, w, h) of `source` at (x, y) of `target`
    // without the pixels of `key`; a width or height of 0 takes the
    // bitmap's whole width or height. The key -1 draws the part as it is
    // (SRCCOPY) and leaves the entry unprepared. A null source, or one that
    // is no bitmap, draws nothing; a null target only prepares the entry.
    // Always TRUE.
    BOOL Draw(HDC target, HBITMAP source, COLORREF key, int sx, int sy, int w, int h, int x, int y);

    // The entries made so far, in the order they were made.
    std::size_t EntryCount() const { return m_images.size(); }
    const TransparentImage* Entry(std::size_t i) const { return m_images[i].get(); }

private:
    TransparentImage* entryFor(HBITMAP source, COLORREF key);

    std::vector<std::unique_ptr<TransparentImage>> m_images;
};
