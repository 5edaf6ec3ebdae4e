// Colour-key drawing through a mask, cached per bitmap and key.
#include "OrvPlayer/skin/transparent_drawer.h"

namespace {

// The destination AND NOT the source: blackens where the mask is white.
constexpr DWORD kAndNotSource = 0x220326;

bool sizeOf(HBITMAP bitmap, SIZE* out) {
    BITMAP b{};
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP || !GetObjectA(bitmap, sizeof b, &b)) return false;
    *out = SIZE{b.bmWidth, b.bmHeight};
    return true;
}

}  // namespace

TransparentImage::~TransparentImage() {
    if (m_hImage) DeleteObject(m_hImage);
    if (m_hMask) DeleteObject(m_hMask);
}

bool TransparentImage::Prepare(HDC reference) {
    if (m_bPrepared) return true;
    if (m_clrKey == CLR_INVALID) return false;
    SIZE size{};
    if (!sizeOf(m_hSource, &size)) return false;
    const HDC source = CreateCompatibleDC(reference);
    const HDC work = CreateCompatibleDC(reference);
    const HGDIOBJ oldSource = SelectObject(source, m_hSource);
    m_hMask = CreateBitmap(size.cx, size.cy, 1, 1, nullptr);
    const HGDIOBJ oldWork = SelectObject(work, m_hMask);
    SetBkColor(source, m_clrKey);
    BitBlt(work, 0, 0, size.cx, size.cy, source, 0, 0, SRCCOPY);
    // The image: the source with its key pixels black.
    const HDC screen = reference ? reference : source;
    m_hImage = CreateCompatibleBitmap(screen, size.cx, size.cy);
    const HDC image = CreateCompatibleDC(reference);
    const HGDIOBJ oldImage = SelectObject(image, m_hImage);
    BitBlt(image, 0, 0, size.cx, size.cy, source, 0, 0, SRCCOPY);
    BitBlt(image, 0, 0, size.cx, size.cy, work, 0, 0, kAndNotSource);
    SelectObject(image, oldImage);
    DeleteDC(image);
    SelectObject(work, oldWork);
    SelectObject(source, oldSource);
    DeleteDC(work);
    DeleteDC(source);
    m_bPrepared = m_hMask && m_hImage;
    return m_bPrepared;
}

void TransparentImage::Draw(HDC target, int sx, int sy, int w, int h, int x, int y) const {
    const HDC dc = CreateCompatibleDC(target);
    const HGDIOBJ old = SelectObject(dc, m_hMask);
    // The mask is monochrome: onto a colour target its black is the
    // target's text colour and its white the background colour.
    const COLORREF ink = SetTextColor(target, RGB(0, 0, 0));
    const COLORREF paper = SetBkColor(target, RGB(255, 255, 255));
    BitBlt(target, x, y, w, h, dc, sx, sy, SRCAND);
    SelectObject(dc, m_hImage);
    BitBlt(target, x, y, w, h, dc, sx, sy, SRCPAINT);
    SetTextColor(target, ink);
    SetBkColor(target, paper);
    SelectObject(dc, old);
    DeleteDC(dc);
}

TransparentImage* CTransParentDrawer::entryFor(HBITMAP source, COLORREF key) {
    for (const auto& e : m_images)
        if (e->m_hSource == source && e->m_clrKey == key) return e.get();
    m_images.push_back(std::make_unique<TransparentImage>(source, key));
    return m_images.back().get();
}

BOOL CTransParentDrawer::Draw(HDC target, HBITMAP source, COLORREF key, int sx, int sy, int w, int h, int x, int y) {
    TransparentImage* e = entryFor(source, key);
    SIZE size{};
    if (!sizeOf(source, &size)) return TRUE;  // nothing to draw
    if (w == 0) w = size.cx;
    if (h == 0) h = size.cy;
    if (key == CLR_INVALID) {
        // No transparent colour: the part as it is.
        if (target) {
            const HDC dc = CreateCompatibleDC(target);
            const HGDIOBJ old = SelectObject(dc, source);
            BitBlt(target, x, y, w, h, dc, sx, sy, SRCCOPY);
            SelectObject(dc, old);
            DeleteDC(dc);
        }
        return TRUE;
    }
    if (!e->Prepare(target)) return TRUE;
    if (target) e->Draw(target, sx, sy, w, h, x, y);
    return TRUE;
}
