// The display's side of the on-screen display: the lists handed over by the
// renderer, the OSD layer redrawn when they or the picture's place changed,
// the owner's redraw while no frame comes, and the measure of a text.
#include <cstdlib>

#include "JLog.h"
#include "idisplay.h"
#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_paint.h"
#include "renderer_clock.h"

using zt_renderer::RankedLock;

namespace {

// A change of the OSD within this time of the last frame waits for the next
// frame, which draws it.
constexpr std::uint64_t kIdleForRedrawUs = 250000;

}  // namespace

int IDisplay::setOsdTexts(const std::vector<OsdTextItem>& items) {
    setTexts(items);
    requestRedrawIfIdle();
    return 0;
}

int IDisplay::setOsdPolygons(const std::vector<OsdPolygonItem>& items) {
    setPolygons(items);
    requestRedrawIfIdle();
    return 0;
}

int IDisplay::setOsdBitmaps(const std::vector<OsdBitmapItem>& items) {
    HDC dc = GetDC(m_hWindow);
    if (!dc) return 2;
    setBitmaps(dc, items);
    ReleaseDC(m_hWindow, dc);
    requestRedrawIfIdle();
    return 0;
}

void IDisplay::requestRedrawIfIdle() {
    if (zt_renderer::preciseNow() - m_lastDisplayTime.load() < kIdleForRedrawUs) return;
    if (!hasLastImage()) return;
    RankedLock notification(m_notificationLock);
    if (m_pRecipient) m_pRecipient->onRedrawNeeded();
}

bool IDisplay::shouldDrawOsd(bool& present) {
    present = false;
    if (getItemCount() <= 0) return false;
    present = true;
    const bool changed = takeChanged();
    const bool redraw = m_bOsdRedraw || changed;
    if (m_bOsdReady) return redraw;
    if (redraw) ZT_LOG(JLOG_ERROR, "IDisplay::shouldDrawOsd - OSD data available but display not ready for OSD");
    present = false;
    return false;
}

void IDisplay::drawOsdIntoDib(WindowDib& layer, bool whole, bool& present, bool& redrawn) {
    present = redrawn = false;
    redrawn = shouldDrawOsd(present);
    if (!redrawn) return;  // the layer keeps what it holds
    HDC windowDc = GetDC(m_hWindow);
    HDC memory = CreateCompatibleDC(windowDc);
    {
        RankedLock dibs(m_osdDibLock);
        HGDIOBJ previous = memory && layer.bitmap() ? SelectObject(memory, layer.bitmap()) : nullptr;
        layer.clear();
        if (previous) {
            drawOsdLayer(memory, whole);
            SelectObject(memory, previous);
        }
        layer.convertOsdPixels();
    }
    if (memory) DeleteDC(memory);
    if (windowDc) ReleaseDC(m_hWindow, windowDc);
}

void IDisplay::drawOsdLayer(HDC dc, bool whole) {
    m_bOsdRedraw = false;
    HGDIOBJ selected = GetCurrentObject(dc, OBJ_BITMAP);
    BITMAP bitmap{};
    if (!selected || !GetObjectA(selected, sizeof bitmap, &bitmap)) return;
    OsdPlace place;
    place.bitmapWidth = bitmap.bmWidth;
    place.bitmapHeight = std::abs(bitmap.bmHeight);
    if (whole) {
        place.pictureWidth = place.bitmapWidth;
        place.pictureHeight = place.bitmapHeight;
    } else {
        // The whole picture's place at the current zoom: the destination
        // widened by what the source leaves out of the frame.
        const RECT& s = m_sourceRect;
        const RECT& d = m_destinationRect;
        auto axis = [](LONG sLow, LONG sHigh, int frame, LONG dLow, LONG dHigh, int& at, int& length) {
            if ((sLow == 0 && sHigh == frame) || frame <= 0 || sHigh == sLow) {
                at = dLow;
                length = dHigh - dLow;
                return;
            }
            const double g = static_cast<double>(sHigh - sLow) / frame;
            length = static_cast<int>((dHigh - dLow) / g);
            at = dLow - sLow * length / frame;
        };
        axis(s.left, s.right, m_lastFrameWidth, d.left, d.right, place.pictureX, place.pictureWidth);
        axis(s.top, s.bottom, m_lastFrameHeight, d.top, d.bottom, place.pictureY, place.pictureHeight);
    }
    drawOsd(dc, place);
}

int IDisplay::measureOsdText(const OsdTextItem& item, double& widthPercent, double& heightPercent) {
    int windowWidth = 0, windowHeight = 0;
    getWindowSize(windowWidth, windowHeight);
    if (windowWidth <= 0 || windowHeight <= 0) return 2;
    HDC windowDc = GetDC(m_hWindow);
    if (!windowDc) return 2;
    HFONT font = createOsdFont(item, GetDeviceCaps(windowDc, LOGPIXELSY));
    ReleaseDC(m_hWindow, windowDc);
    if (!font) return 4;
    HDC memory = CreateCompatibleDC(nullptr);
    if (!memory) {
        DeleteObject(font);
        return 2;
    }
    HGDIOBJ previousFont = SelectObject(memory, font);
    SIZE extent{0, 0};
    GetTextExtentPoint32W(memory, item.text.data(), static_cast<int>(item.text.size()), &extent);
    int cx = extent.cx;
    const int cy = extent.cy;

    // The ink may reach past the advance (an italic's overhang): the text is
    // drawn red on black into twice its width and the right-most inked
    // column found. The scan bitmap is 32-bit: one compatible with a fresh
    // memory DC would be monochrome, where red lands as black.
    if (cx > 0 && cy > 0) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 2 * cx;
        info.bmiHeader.biHeight = -cy;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP scan = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ previousBitmap = scan ? SelectObject(memory, scan) : nullptr;
        HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
        HRGN region = CreateRectRgn(0, 0, 2 * cx, cy);
        if (previousBitmap && bits && black && region && FillRgn(memory, region, black)) {
            SetBkColor(memory, RGB(0, 0, 0));
            SetTextColor(memory, RGB(255, 0, 0));
            if (TextOutW(memory, 0, 0, item.text.data(), static_cast<int>(item.text.size()))) {
                const auto* pixels = static_cast<const std::uint32_t*>(bits);
                const int stride = 2 * cx;
                bool found = false;
                for (int column = 2 * cx - 1; column >= cx - 1 && !found; --column)
                    for (int row = 0; row < cy; ++row)
                        if ((pixels[static_cast<std::size_t>(row) * stride + column] & 0xFFFFFF) != 0) {
                            cx = column + 1;
                            found = true;
                            break;
                        }
            }
        }
        if (region) DeleteObject(region);
        if (black) DeleteObject(black);
        if (previousBitmap) SelectObject(memory, previousBitmap);
        if (scan) DeleteObject(scan);
    }
    widthPercent = cx * 100.0 / windowWidth;
    heightPercent = cy * 100.0 / windowHeight;
    SelectObject(memory, previousFont);
    DeleteDC(memory);
    DeleteObject(font);
    return 0;
}
