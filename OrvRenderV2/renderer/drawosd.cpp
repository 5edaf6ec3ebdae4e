// The OSD lists, their drawing into the packed layer, and the layer's
// pixels.
#include "drawosd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "JLog.h"
#include "debug_switches.h"
#include "platform/win_error.h"

using zt_renderer::RankedLock;

// ---- WindowDib ----

bool WindowDib::create(HWND window, int width, int height) {
    // The old section goes first, so after any failure below the object is empty rather than left
    // with a stale size.
    release();
    // One dimension of 0 is enough to take both from the client area. An empty client area then
    // fails the range check below.
    if (width == 0 || height == 0) {
        RECT client{};
        if (!window || !GetClientRect(window, &client)) return false;
        width = client.right - client.left;
        height = client.bottom - client.top;
    }
    if (width <= 0 || height <= 0) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the section top-down: the first row in memory is the top row of the
    // picture.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // With explicit dimensions the window may be null; GetDC then returns the screen's context.
    HDC dc = GetDC(window);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc) ReleaseDC(window, dc);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        return false;
    }
    m_hBitmap = bitmap;
    m_pBits = static_cast<std::uint32_t*>(bits);
    m_width = width;
    m_height = height;
    return true;
}

bool WindowDib::resizeToClient(HWND window) {
    RECT client{};
    // An unchanged client size keeps the bitmap together with its pixels. Anything else, an
    // unreadable client area included, goes through create, which drops the old bitmap.
    if (window && GetClientRect(window, &client) && m_pBits && client.right - client.left == m_width &&
        client.bottom - client.top == m_height)
        return true;
    return create(window);
}

void WindowDib::release() {
    // The pixels are the section's own memory and vanish with it, so m_pBits must be cleared along
    // with the handle.
    if (m_hBitmap) DeleteObject(m_hBitmap);
    m_hBitmap = nullptr;
    m_pBits = nullptr;
    m_width = m_height = 0;
}

void WindowDib::clear() {
    if (m_pBits) std::memset(m_pBits, 0, static_cast<std::size_t>(m_width) * m_height * 4);
}

// Turns a drawn layer from packed words into alpha, red, green, blue in place. It may run only
// once per drawing: a second pass would misread the result as packed words.
void WindowDib::convertOsdPixels() {
    if (!m_pBits) return;
    std::uint32_t* p = m_pBits;
    const std::size_t n = static_cast<std::size_t>(m_width) * m_height;
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) p[i] = unpackOsdPixel(p[i]);
}

// ---- pixels ----

std::uint32_t packOsdPixel(std::uint32_t pixel, int alpha) {
    // GDI colours carry only 24 bits, so alpha is fitted in by cutting each channel to six: red in
    // bits 0 to 5, then green, blue and alpha. For example, 0x00FF8040 with alpha 255 gives 63,
    // 32, 16 and 63, packed as 0xFD083F.
    const std::uint32_t b = (pixel & 0xFF) >> 2, g = ((pixel >> 8) & 0xFF) >> 2, r = ((pixel >> 16) & 0xFF) >> 2;
    const std::uint32_t a = static_cast<std::uint32_t>(std::clamp(alpha, 0, 255)) >> 2;
    return r | (g << 6) | (b << 12) | (a << 18);
}

std::uint32_t unpackOsdPixel(std::uint32_t packed) {
    const std::uint32_t r = (packed & 0x3F) << 2, g = ((packed >> 6) & 0x3F) << 2, b = ((packed >> 12) & 0x3F) << 2;
    const std::uint32_t a6 = (packed >> 18) & 0x3F;
    // Shifting alone would turn 63 into 252 and leave opaque items slightly see-through, so the
    // top value maps to 255. Colours do lose their low two bits: 0xFD083F comes back as
    // 0xFFFC8040.
    const std::uint32_t a = a6 == 63 ? 255 : a6 << 2;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

COLORREF packColor(COLORREF colour, int transparency) {
    // The drawing keeps the low 16 bits of the item's word. Beyond 100 the
    // alpha would go below 0 and spill into the bits above it: it stays 0.
    const int t = static_cast<std::int16_t>(transparency & 0xFFFF);
    // A transparency of 50 gives 64 - 32 = 32, which unpacks to an alpha of 128. Small values such
    // as 1 still compute 64, one more than six bits hold, hence the upper clamp.
    const int alpha = t <= 0 ? 63 : std::clamp(64 - 64 * t / 100, 0, 63);
    const std::uint32_t packed = (static_cast<std::uint32_t>(GetRValue(colour)) >> 2) |
                                 ((static_cast<std::uint32_t>(GetGValue(colour)) >> 2) << 6) |
                                 ((static_cast<std::uint32_t>(GetBValue(colour)) >> 2) << 12) |
                                 (static_cast<std::uint32_t>(alpha) << 18);
    // A COLORREF has red in its low byte, a 32-bit DIB pixel has blue there, and GDI swaps the two
    // when it draws. Swapping the outer bytes beforehand makes the packed word arrive in the pixel
    // unchanged.
    return (packed & 0xFF00FF00u) | ((packed & 0xFF) << 16) | ((packed >> 16) & 0xFF);
}

void convertDibForTransparency(std::uint32_t* pixels, int count, int bitCount, int type, std::uint32_t key,
                               int transparency) {
    if (bitCount != 32) {
        ZT_LOG_FREE(JLOG_ERROR, "DrawOsd::convertDibForTransparency - error, bit count is %d, instead of 32", bitCount);
        return;
    }
    if (!pixels || count <= 0) {
        ZT_LOG_FREE(JLOG_ERROR, "DrawOsd::convertDibForTransparency - bad buffer %p or wrong size %d",
                    static_cast<void*>(pixels), count);
        return;
    }
    // 255 - trunc(2.55 t) in exact integers (2.55 * 100 is just below 255
    // in doubles, which would leave an invisible item an alpha of 1).
    const int t = std::clamp(static_cast<int>(static_cast<std::int16_t>(transparency & 0xFFFF)), 0, 100);
    // A transparency of 50 gives 255 - 127 = 128, and 100 gives 0.
    const int alpha = 255 - 255 * t / 100;
    switch (type) {
        case 0:
            for (int i = 0; i < count; ++i) pixels[i] = packOsdPixel(pixels[i], alpha);
            break;
        case 1:
            // The key is compared with the unpacked pixel and over all 32 bits, so the top byte
            // has to match too.
            for (int i = 0; i < count; ++i) pixels[i] = pixels[i] == key ? 0 : packOsdPixel(pixels[i], alpha);
            break;
        case 2:
            for (int i = 0; i < count; ++i) {
                // Here each pixel brings its own alpha in the top byte and the item's transparency
                // is not used. With alpha 0 the colour is cleared as well, because drawOsd ORs the
                // words into the layer and leftover colour bits would change what is already
                // there.
                const int own = static_cast<int>(pixels[i] >> 24);
                pixels[i] = own == 0 ? 0 : packOsdPixel(pixels[i], own);
            }
            break;
        default:
            ZT_LOG_FREE(JLOG_ERROR, "DrawOsd::convertDibForTransparency - wrong transparency type %d", type);
            break;
    }
}

void blendOsdLayer(const WindowDib& osd, WindowDib& target, int width, int height) {
    if (!osd.bits() || !target.bits()) return;
    // Clipped to the smallest of the request and the two bitmaps, so neither row is read or
    // written past its end.
    const int columns = std::min({width, osd.width(), target.width()});
    const int rows = std::min({height, osd.height(), target.height()});
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* o = osd.row(y);
        std::uint32_t* t = target.row(y);
        for (int x = 0; x < columns; ++x) {
            const std::uint32_t a = o[x] >> 24;
            if (a == 0) continue;
            const std::uint32_t over = o[x], under = t[x];
            // Colours are not premultiplied. Each channel is weighted by the layer's alpha, with
            // 127 added to round to nearest: 200 over 100 at alpha 128 gives (25600 + 12700 + 127)
            // / 255 = 150. The stored alpha is the layer's own.
            std::uint32_t out = a << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t c =
                    (((over >> shift) & 0xFF) * a + ((under >> shift) & 0xFF) * (255 - a) + 127) / 255;
                out |= c << shift;
            }
            t[x] = out;
        }
    }
}

POINT toWindowPoint(const OsdPlace& place, bool relative, double px, double py) {
    // Both branches take percentages; the flag only chooses between the picture's rectangle and
    // the bitmap's. With pictureX 10 and pictureWidth 640, a px of 25 lands at 10 + 160 = 170.
    if (relative)
        return POINT{place.pictureX + static_cast<LONG>(px * place.pictureWidth / 100 + 0.5),
                     place.pictureY + static_cast<LONG>(py * place.pictureHeight / 100 + 0.5)};
    return POINT{place.originX + static_cast<LONG>(px * place.bitmapWidth / 100 + 0.5),
                 place.originY + static_cast<LONG>(py * place.bitmapHeight / 100 + 0.5)};
}

HFONT createOsdFont(const OsdTextItem& item, int logPixelsY) {
    LOGFONTA font{};
    // Converts points to pixels: 12 points at 96 dots per inch give -16. The minus sign makes GDI
    // match the character height rather than the cell height.
    font.lfHeight = -MulDiv(static_cast<int>(item.fontSize), logPixelsY, 72);
    font.lfWeight = item.bold ? FW_BOLD : FW_NORMAL;
    font.lfItalic = item.italic ? 1 : 0;
    font.lfUnderline = item.underline ? 1 : 0;
    font.lfStrikeOut = item.strikeOut ? 1 : 0;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    // Smoothed edges would mix text and background colours arithmetically, and a mixture of packed
    // words has meaningless channels and alpha.
    font.lfQuality = NONANTIALIASED_QUALITY;
    // At most LF_FACESIZE - 1 bytes are copied, so the zero-initialised last byte still ends the
    // name.
    const std::size_t n = std::min<std::size_t>(item.faceName.size(), LF_FACESIZE - 1);
    std::memcpy(font.lfFaceName, item.faceName.data(), n);
    return CreateFontIndirectA(&font);
}

// ---- DrawOsd ----

DrawOsd::~DrawOsd() {
    freeTexts();
    freePolygons();
    for (auto& [source, entry] : m_bitmaps)
        if (entry.converted) DeleteObject(entry.converted);
}

void DrawOsd::freeTexts() {
    // The entries own their fonts as plain handles, so these are deleted before the list is
    // cleared. The setter calls this with m_listLock held.
    for (OsdTextEntry& e : m_texts)
        if (e.font) DeleteObject(e.font);
    m_texts.clear();
}

void DrawOsd::freePolygons() {
    for (OsdPolygonEntry& e : m_polygons) {
        if (e.pen) DeleteObject(e.pen);
        if (e.brush) DeleteObject(e.brush);
    }
    m_polygons.clear();
}

void DrawOsd::setTexts(const std::vector<OsdTextItem>& items) {
    RankedLock lock(m_listLock);
    freeTexts();
    // The font stays null until drawOsd first needs it, since its height depends on the resolution
    // of the context drawn to.
    for (const OsdTextItem& item : items) m_texts.push_back({nullptr, item});
    m_bChanged = true;
}

void DrawOsd::setPolygons(const std::vector<OsdPolygonItem>& items) {
    RankedLock lock(m_listLock);
    freePolygons();
    for (const OsdPolygonItem& item : items) m_polygons.push_back({nullptr, nullptr, item});
    m_bChanged = true;
}

void DrawOsd::setBitmaps(HDC dc, const std::vector<OsdBitmapItem>& items) {
    RankedLock lock(m_listLock);
    // Entries still in use are stamped with this number and the rest are removed at the end, so an
    // unchanged bitmap keeps its converted copy from one call to the next.
    const std::uint64_t generation = ++m_generation;
    m_visibleBitmaps = 0;
    for (const OsdBitmapItem& item : items) {
        if (!item.bitmap) continue;
        auto found = m_bitmaps.find(item.bitmap);
        if (found == m_bitmaps.end()) {
            OsdBitmapEntry entry;
            entry.item = item;
            clearAndCreateBitmapSection(dc, entry);
            // A bitmap that could not be converted is not stored, so the next call tries it again.
            if (!entry.converted) continue;
            entry.generation = generation;
            if (item.visible) ++m_visibleBitmaps;
            m_bitmaps.emplace(item.bitmap, entry);
            continue;
        }
        OsdBitmapEntry& entry = found->second;
        // Only what shapes the converted pixels is compared. A new position or visibility is taken
        // over without converting again, and the transparency counts by the 16 bits that the
        // conversion uses.
        const bool differs = (entry.item.transparency & 0xFFFF) != (item.transparency & 0xFFFF) ||
                             entry.item.transparencyType != item.transparencyType ||
                             entry.item.transparencyKey != item.transparencyKey ||
                             std::memcmp(&entry.item.bitmapInfo, &item.bitmapInfo, sizeof(OsdBitmapInfo)) != 0;
        entry.item = item;
        if (differs) clearAndCreateBitmapSection(dc, entry);
        // After a failed conversion the entry stays unstamped and the loop below erases it.
        if (entry.converted) {
            entry.generation = generation;
            if (item.visible) ++m_visibleBitmaps;
        }
    }
    for (auto it = m_bitmaps.begin(); it != m_bitmaps.end();) {
        if (it->second.generation == generation) {
            ++it;
            continue;
        }
        if (it->second.converted) DeleteObject(it->second.converted);
        it = m_bitmaps.erase(it);
    }
    m_bChanged = true;
}

void DrawOsd::clearAndCreateBitmapSection(HDC dc, OsdBitmapEntry& entry) {
    HDC source = CreateCompatibleDC(dc);
    HDC converted = CreateCompatibleDC(dc);
    if (entry.converted) DeleteObject(entry.converted);
    entry.converted = nullptr;
    entry.bits = nullptr;
    ZT_FULL_TRACE(JLOG_DEBUG, "DrawOsd::clearAndCreateBitmapSection - loading %p",
                  static_cast<void*>(entry.item.bitmap));
    HGDIOBJ previousSource = source ? SelectObject(source, entry.item.bitmap) : nullptr;
    std::memset(&entry.header, 0, sizeof entry.header);
    std::memcpy(&entry.header, &entry.item.bitmapInfo, sizeof(OsdBitmapInfo));
    // Size and row order come from the item, but the copy is forced to 32 bits; BitBlt converts
    // from the source's own depth.
    entry.header.bmiHeader.biBitCount = 32;
    entry.header.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section =
        converted ? CreateDIBSection(converted, &entry.header, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HGDIOBJ previousConverted = nullptr;
    if (section && bits) {
        entry.converted = section;
        entry.bits = static_cast<std::uint32_t*>(bits);
        previousConverted = SelectObject(converted, section);
        const int width = entry.header.bmiHeader.biWidth;
        // The height is negative for a top-down bitmap, while BitBlt and the pixel count need its
        // size.
        const int height = std::abs(entry.header.bmiHeader.biHeight);
        BitBlt(converted, 0, 0, width, height, source, 0, 0, SRCCOPY);
        convertDibForTransparency(entry.bits, height * width, 32, entry.item.transparencyType,
                                  entry.item.transparencyKey, entry.item.transparency);
    } else {
        if (section) DeleteObject(section);
        ZT_LOG(JLOG_ERROR, "DrawOsd::clearAndCreateBitmapSection - could not create DIB section %d",
               static_cast<int>(GetLastError()));
    }
    // Both bitmaps are taken out before the contexts go: GDI allows a bitmap in only one memory
    // context at a time, and the source handle belongs to the caller.
    if (previousConverted) SelectObject(converted, previousConverted);
    if (previousSource) SelectObject(source, previousSource);
    if (converted) DeleteDC(converted);
    if (source) DeleteDC(source);
}

void DrawOsd::drawOsd(HDC dc, const OsdPlace& place) {
    RankedLock lock(m_listLock);
    HGDIOBJ oldPen = nullptr, oldBrush = nullptr, oldFont = nullptr;
    bool textStateSaved = false;
    COLORREF oldBackground = 0, oldText = 0;
    UINT oldAlign = 0;

    for (OsdPolygonEntry& e : m_polygons) {
        const OsdPolygonItem& item = e.item;
        if (item.points.empty()) continue;
        const COLORREF colour = packColor(item.color, item.transparency);
        // Pen and brush are made at the first drawing and kept. Their colour cannot go stale,
        // because setPolygons replaces whole entries.
        if (!e.pen) e.pen = CreatePen(PS_SOLID, item.penWidth, colour);
        if (item.filled && !e.brush) e.brush = CreateSolidBrush(colour);
        if (!e.pen) continue;
        HGDIOBJ replaced = SelectObject(dc, e.pen);
        // Only the first selection returns the caller's object; later ones return pens of this
        // list. The same holds for brush, font and text state.
        if (!oldPen) oldPen = replaced;
        if (e.brush) {
            replaced = SelectObject(dc, e.brush);
            if (!oldBrush) oldBrush = replaced;
        }
        std::vector<POINT> points;
        points.reserve(item.points.size() + 1);
        for (const OsdPoint& p : item.points) points.push_back(toWindowPoint(place, item.inPercent, p.x, p.y));
        // Three or more points are closed into an outline; two stay a single line.
        if (points.size() > 2) points.push_back(points.front());
        BOOL drawn;
        if (item.filled) {
            // Inside the path bracket Polyline only records the outline. StrokeAndFillPath then
            // draws it with the pen and fills it with the brush in one go.
            BeginPath(dc);
            drawn = Polyline(dc, points.data(), static_cast<int>(points.size()));
            EndPath(dc);
            StrokeAndFillPath(dc);
        } else {
            drawn = Polyline(dc, points.data(), static_cast<int>(points.size()));
        }
        if (!drawn) ZT_LOG(JLOG_ERROR, "DrawOsd::drawOsd - polygon error");
    }

    for (auto& [source, e] : m_bitmaps) {
        if (!e.converted || !e.bits || !e.item.visible) continue;
        const POINT at = toWindowPoint(place, e.item.inPercent, e.item.x, e.item.y);
        // Drawn top row at the point whichever way the bitmap's rows lie.
        const int width = e.header.bmiHeader.biWidth;
        const int height = std::abs(e.header.bmiHeader.biHeight);
        // SRCPAINT ORs the packed words into the layer, so pixels of 0 leave it as it was. Source
        // and target sizes are equal, so nothing is scaled.
        StretchDIBits(dc, at.x, at.y, width, height, 0, 0, width, height, e.bits, &e.header, DIB_RGB_COLORS, SRCPAINT);
    }

    const int logPixelsY = GetDeviceCaps(dc, LOGPIXELSY);
    for (OsdTextEntry& e : m_texts) {
        const OsdTextItem& item = e.item;
        if (!e.font) e.font = createOsdFont(item, logPixelsY);
        if (!e.font) continue;
        const POINT at = toWindowPoint(place, item.inPercent, item.x, item.y);
        HGDIOBJ replaced = SelectObject(dc, e.font);
        if (!oldFont) oldFont = replaced;
        // The item's transparency applies to the background alone; the text is packed with 0 and
        // so stays opaque.
        const COLORREF background = SetBkColor(dc, packColor(item.backgroundColor, item.transparency));
        const COLORREF text = SetTextColor(dc, packColor(item.textColor, 0));
        const UINT align = SetTextAlign(dc, item.textAlign);
        if (!textStateSaved) {
            oldBackground = background;
            oldText = text;
            oldAlign = align;
            textStateSaved = true;
        }
        TextOutW(dc, at.x, at.y, item.text.data(), static_cast<int>(item.text.size()));
    }

    // The caller's objects go back in before the lock is released, because a pen, brush or font
    // still selected into a context cannot be deleted when a setter replaces the list.
    if (oldFont) SelectObject(dc, oldFont);
    if (textStateSaved) {
        SetBkColor(dc, oldBackground);
        SetTextColor(dc, oldText);
        SetTextAlign(dc, oldAlign);
    }
    if (oldPen) SelectObject(dc, oldPen);
    if (oldBrush) SelectObject(dc, oldBrush);
}

int DrawOsd::getItemCount() {
    RankedLock lock(m_listLock);
    // Texts and polygons all count, bitmaps only when visible and converted.
    return static_cast<int>(m_texts.size() + m_polygons.size()) + m_visibleBitmaps;
}

bool DrawOsd::takeChanged() {
    RankedLock lock(m_listLock);
    // Read and cleared under one lock, so a change made by another thread is either reported now
    // or kept for the next call.
    const bool changed = m_bChanged;
    m_bChanged = false;
    return changed;
}

void DrawOsd::setChanged() {
    RankedLock lock(m_listLock);
    m_bChanged = true;
}

bool DrawOsd::bitmapEntry(HBITMAP source, BitmapEntryView& view) {
    RankedLock lock(m_listLock);
    auto it = m_bitmaps.find(source);
    if (it == m_bitmaps.end()) return false;
    // The view borrows the entry's handle and pixels. They last only until a setBitmaps call
    // converts or drops that bitmap, or the object is destroyed.
    view.converted = it->second.converted;
    view.bits = it->second.bits;
    return true;
}

int DrawOsd::bitmapEntryCount() {
    RankedLock lock(m_listLock);
    // Counts hidden bitmaps too, unlike getItemCount.
    return static_cast<int>(m_bitmaps.size());
}
