// The GDI display and its frames.
#include "gdidisplay.h"

#include <cstring>

#include "JLog.h"
#include "jdiag.h"
#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_paint.h"
#include "platform/win_error.h"

using zt_renderer::RankedLock;

// ---- frames ----

GDIDisplay::GDIFrame::GDIFrame(const ZTCIRawFrameFormat& format, int interlace, int deinterlacingMode)
    : m_deinterlacingMode(deinterlacingMode) {
    // The format and interlace setting decide whether a frame carries one field or two; the
    // branches below handle no other count.
    m_fields = getFieldCount(format, interlace);
    ZT_ASSERT_TEXT(m_fields == 1 || m_fields == 2, "uFields == 1 || uFields == 2");
    const int width = static_cast<int>(format.dwWidth);
    const int height = static_cast<int>(format.dwHeight);
    // Only a woven frame doubles the DIB's height. Two fields of 288 rows give biHeight -576 in
    // weave or bob, but -288 in a single-field mode, where the DIB holds just the field that is
    // shown.
    const bool woven =
        m_fields == 2 && (deinterlacingMode == DEM_WEAVE_OR_HYBRID || deinterlacingMode == DEM_BOB_OR_HYBRID);
    // A format other than BGR24 is treated as 32-bit, so m_rowBytes and every field pitch below
    // follow from this choice.
    const int bitCount = format.dwFormat == ZTCI_WINDOWS_BGR24 ? 24 : 32;
    auto* info = reinterpret_cast<BITMAPINFOHEADER*>(m_header);
    info->biSize = sizeof m_header;
    info->biWidth = width;
    info->biHeight = -(woven ? height * m_fields : height);
    info->biPlanes = 1;
    info->biBitCount = static_cast<WORD>(bitCount);
    info->biCompression = BI_RGB;
    // Rows are DWORD-aligned as a DIB's are, so that the decoder's pitch and
    // the DIB's agree (an even row length is not enough for 'bgr3').
    m_rowBytes = dibRowBytes(width, bitCount);
    m_iWidth = width;
    // Both fields count here even in the single-field modes, so this can be twice the number of
    // rows in the DIB. lockFields passes it to the writer as the row count.
    m_iRows = m_fields * height;

    // From here to the selection, a failure returns before any field is made. header() then
    // answers null, updateSurface answers -3, and the destructor frees whatever was already
    // created.
    m_dc = CreateCompatibleDC(nullptr);
    if (!m_dc) {
        ZT_LOG(JLOG_ERROR, "GDIDisplay::GDIFrame::GDIFrame - CreateCompatibleDC failed (last error = %d)",
               static_cast<int>(GetLastError()));
        m_bValid = false;
        return;
    }
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(m_dc, reinterpret_cast<const BITMAPINFO*>(m_header), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!m_bitmap || !bits) {
        ZT_LOG(JLOG_ERROR, "GDIDisplay::GDIFrame::GDIFrame - CreateDIBSection failed (last error = %d)",
               static_cast<int>(GetLastError()));
        m_bValid = false;
        return;
    }
    // The DC's original bitmap is kept because GDI does not delete a bitmap that is still
    // selected; the destructor selects the old one back first.
    m_previous = SelectObject(m_dc, m_bitmap);
    if (!m_previous) {
        ZT_LOG(JLOG_ERROR, "GDIDisplay::GDIFrame::GDIFrame - SelectObject failed (last error = %d)",
               static_cast<int>(GetLastError()));
        m_bValid = false;
        return;
    }
    m_pBits = static_cast<std::uint8_t*>(bits);

    const unsigned colour = format.dwFormat;
    auto field = [&](std::uint8_t* plane, int pitch) {
        return new zt_ci::RawVideoFrame(colour, static_cast<unsigned>(width), static_cast<unsigned>(height), plane,
                                        pitch);
    };
    auto extra = [&] {
        // The buffer holds one whole field plus 32 bytes and starts zeroed. For 288 rows of 2160
        // bytes that is 622080 + 32 = 622112 bytes.
        const std::size_t bytes = ((static_cast<std::size_t>(height) * m_rowBytes) & ~std::size_t{3}) + 32;
        m_extra.reset(new std::uint8_t[bytes]());
        return m_extra.get();
    };
    if (m_fields == 1) {
        m_pTopField = field(m_pBits, m_rowBytes);
    } else if (woven) {
        // Doubling the pitch makes each field step over the other's rows. With 2880 bytes per row,
        // row 1 of the bottom field starts at 2880 + 5760 = 8640, which is DIB row 3.
        m_pTopField = field(m_pBits, 2 * m_rowBytes);
        m_pBottomField = field(m_pBits + m_rowBytes, 2 * m_rowBytes);
    } else if (deinterlacingMode == DEM_TOP_FIELDS_ONLY) {
        // The decoder still gets two fields to write: the shown one lands in the DIB, the other in
        // the extra buffer, which is not drawn.
        m_pTopField = field(m_pBits, m_rowBytes);
        m_pBottomField = field(extra(), m_rowBytes);
    } else if (deinterlacingMode == DEM_BOTTOM_FIELDS_ONLY) {
        m_pTopField = field(extra(), m_rowBytes);
        m_pBottomField = field(m_pBits, m_rowBytes);
    }
}

// The base destructor deletes the field objects after this body, when the DIB and the extra buffer
// are already gone, so destroying a field must not touch its pixels.
GDIDisplay::GDIFrame::~GDIFrame() {
    if (m_previous) SelectObject(m_dc, m_previous);
    if (m_bitmap) DeleteObject(m_bitmap);
    if (m_dc) DeleteDC(m_dc);
}

zt_ci::RawVideoFrame* GDIDisplay::GDIFrame::shownField() const {
    // A one-field frame has no bottom field, so the field count is tested before the mode.
    if (m_fields != 1 && m_deinterlacingMode == DEM_BOTTOM_FIELDS_ONLY) return m_pBottomField;
    return m_pTopField;
}

// ---- the display ----

GDIDisplay::GDIDisplay(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate, double zoomLeft,
                       double zoomTop, double zoomRight, double zoomBottom, COLORREF backgroundColor, int aspectRatio,
                       int deinterlacingMode, int gdiMode)
    : IDisplay(recipient, window, playRate, zoomLeft, zoomTop, zoomRight, zoomBottom, backgroundColor, aspectRatio,
               deinterlacingMode),
      m_gdiMode(gdiMode) {
    // The base constructor has already tried to make the layer; without a window it has no bits
    // and the OSD is not marked ready. createFrame repeats this test.
    RankedLock dibs(m_osdDibLock);
    if (m_osdLayer.bits()) m_bOsdReady = true;
}

GDIDisplay::~GDIDisplay() {
    // updateSurface and createFrame are this class's: the thread ends first.
    stopRendering();
}

void GDIDisplay::duplicateField(zt_ci::RawVideoFrame* destination, zt_ci::RawVideoFrame* source) {
    RankedLock queue(m_queueLock);
    const int fields = m_fieldsPerFrame;
    // A missing field or an unset field count makes the call do nothing. Only plane 0 is copied,
    // since the BGR formats are packed into a single plane.
    if (!destination || !source || fields <= 0) return;
    std::uint8_t* to = destination->getPlane(0);
    const std::uint8_t* from = source->getPlane(0);
    if (!to || !from) return;
    const int mode = m_deinterlacingMode;
    const int rows = static_cast<int>(destination->getHeight());
    if (mode == DEM_WEAVE_OR_HYBRID || mode == DEM_BOB_OR_HYBRID) {
        // The fields interleaved in one DIB: row i of each lies at i whole
        // woven rows from its own start.
        const int r = destination->getPitch(0) / fields;
        // Only r bytes are copied per step, because the bytes after them belong to the other
        // field. With a pitch of 5760 and two fields, r is 2880 and row 3 starts at 3 * 2 * 2880 =
        // 17280.
        for (int i = 0; i < rows; ++i) {
            const std::size_t at = static_cast<std::size_t>(i) * fields * r;
            std::memcpy(to + at, from + at, static_cast<std::size_t>(r));
        }
        return;
    }
    const int toPitch = destination->getPitch(0), fromPitch = source->getPitch(0);
    if (toPitch == fromPitch) {
        std::memcpy(to, from, static_cast<std::size_t>(toPitch) * rows);
        return;
    }
    // With different pitches the shorter one limits each row's copy, so no row runs past its end
    // on either side. The row count is the destination's, so the source needs at least as many
    // rows.
    const int bytes = std::min(toPitch, fromPitch);
    for (int i = 0; i < rows; ++i)
        std::memcpy(to + static_cast<std::ptrdiff_t>(i) * toPitch, from + static_cast<std::ptrdiff_t>(i) * fromPitch,
                    static_cast<std::size_t>(bytes));
}

bool GDIDisplay::hasLastImage() {
    RankedLock queue(m_queueLock);
    return m_pLastDisplayedFrame != nullptr;
}

bool GDIDisplay::drawLastImage() {
    // Disabled rendering counts as success, so the caller is not told that an image is missing.
    if (m_bRenderingDisabled) return true;
    // Held for the whole draw: freeFrameBuffer takes the same lock and so cannot delete the frame
    // meanwhile. The queue lock is held just to read the pointer, which lets writers carry on
    // during the blit.
    RankedLock display(m_displayLock);
    IFrame* last;
    {
        RankedLock queue(m_queueLock);
        last = m_pLastDisplayedFrame;
    }
    if (!last) return false;
    bool secondFieldPending = false;
    return updateSurface(last, secondFieldPending) == 0;
}

void GDIDisplay::getWindowSize(int& width, int& height) {
    RECT client{};
    // Without a window, or when the query fails, both sizes become 0 instead of keeping the
    // caller's old values.
    if (!m_hWindow || !GetClientRect(m_hWindow, &client)) {
        width = height = 0;
        return;
    }
    width = client.right - client.left;
    height = client.bottom - client.top;
}

void GDIDisplay::retrieveSupportedColors(std::vector<std::uint32_t>& colors) {
    colors.clear();
    colors.push_back(ZTCI_WINDOWS_BGR32);
    colors.push_back(ZTCI_WINDOWS_BGR24);
}

bool GDIDisplay::getFrameInfo(IFrame* frame, int& width, int& height, std::uint8_t*& bits, int& rowBytes, int& bitCount,
                              bool& ownsBits) {
    // The cast also yields null for a null frame, so both cases end in the same error.
    auto* gdi = dynamic_cast<GDIFrame*>(frame);
    if (!gdi) {
        ZT_LOG(JLOG_ERROR, "GDIDisplay::getFrameInfo - could not cast GDI frame");
        return false;
    }
    const BITMAPINFO* header = gdi->header();
    if (!header) {
        ZT_LOG(JLOG_ERROR, "GDIDisplay::getFrameInfo - no bitmap info");
        return false;
    }
    // The picture shown is the DIB's: in DEM_BOTTOM_FIELDS_ONLY that is the
    // bottom field (the top one lies in the extra buffer).
    const zt_ci::RawVideoFrame* field = gdi->shownField();
    if (!field) {
        ZT_LOG(JLOG_ERROR, "GDIDisplay::getFrameInfo - no top field");
        return false;
    }
    // The pixels stay the frame's and the caller must not free them. The height is passed on as
    // the header has it, negative for a top-down DIB, so callers have to take its absolute value
    // for a row count.
    ownsBits = false;
    width = header->bmiHeader.biWidth;
    height = header->bmiHeader.biHeight;
    bitCount = header->bmiHeader.biBitCount;
    bits = field->getPlane(0);
    rowBytes = gdi->rowBytes();
    return true;
}

IDisplay::IFrame* GDIDisplay::createFrame() {
    {
        RankedLock dibs(m_osdDibLock);
        if (m_osdLayer.bits()) m_bOsdReady = true;
    }
    // A frame whose DIB could not be made is still returned, not null; its null header() is what
    // marks it.
    return new GDIFrame(m_format, m_interlace, m_deinterlacingMode);
}

int GDIDisplay::updateSurface(IFrame* frame, bool& secondFieldPending) {
    secondFieldPending = false;
    auto* gdi = dynamic_cast<GDIFrame*>(frame);
    if (!gdi || !gdi->header()) return -3;
    zt_ci::RawVideoFrame* field = gdi->shownField();
    if (!field) return -3;
    BITMAPINFO& header = *gdi->header();
    // The rectangles must be worked out before the draw call that reads them. biHeight is
    // negative, hence the absolute value.
    calculateRatioRectangles(gdi->getWidth(), std::abs(header.bmiHeader.biHeight));
    int width = 0, height = 0;
    getWindowSize(width, height);
    std::uint8_t* bits = field->getPlane(0);
    bool owns = false;
    int rows = header.bmiHeader.biHeight;
    // HALFTONE averages source pixels when shrinking and costs more time; COLORONCOLOR simply
    // drops them. The mode is read on each draw, so a change takes effect without rebuilding
    // frames.
    const int stretchMode = m_gdiMode == GM_SLOW ? HALFTONE : COLORONCOLOR;
    return drawDibToWindow(false, header, m_sourceRect, m_destinationRect, width, height, m_aspectRatio, stretchMode,
                           false, bits, owns, rows)
               ? 0
               : -3;
}
