// The picture's geometry in the window (the vertical factor, the source and
// destination rectangles), the window-sized buffers' tracking of the window,
// the drawing of a DIB with its bands and the OSD layer, and the capture of
// the displayed picture.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "JLog.h"
#include "idisplay.h"
#include "jdiag.h"
#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_paint.h"

using zt_renderer::RankedLock;

namespace {

// Rounding of the geometry: half up, then toward zero.
LONG roundHalf(double v) { return static_cast<LONG>(v + 0.5); }

// An empty span becomes one pixel wide, inside [0, limit) where it can.
void widenEmptySpan(LONG& low, LONG& high, int limit) {
    // Tries to grow upward first, then downward: an empty span at 720 with limit 720 becomes 719
    // to 720. With a limit of 0 and a span at 0 nothing can move and it stays empty.
    if (low != high) return;
    if (high < limit)
        ++high;
    else if (low > 0)
        --low;
}

// An untouched axis, meaning neither zoom nor visible region has narrowed it, lets the modes below
// centre their crop directly.
bool spans(LONG low, LONG high, int limit) { return low == 0 && high == limit; }

// No-resize shows part of the picture: a source span of length `length`
// taken out of [low, high) evenly from both ends.
void shrinkEvenly(LONG& low, LONG& high, int length) {
    // The halving drops an odd pixel, so the result can be one longer than asked: 0 to 101 shrunk
    // to 50 gives d = 25 and 25 to 76.
    const int d = (high - length - low) / 2;
    low += d;
    high -= d;
}

}  // namespace

// The result multiplies the picture's rows to get its height on the screen; the rectangle code
// divides by it to go from screen lines back to picture rows.
double verticalFactor(int width, int height, int fields, int deinterlacingMode, int interlace, double pictureRate) {
    double x = 1;
    if (fields == 2)
        x = deinterlacingMode == DEM_TOP_FIELDS_ONLY || deinterlacingMode == DEM_BOTTOM_FIELDS_ONLY ? 2 : 1;
    // Multiplies rather than assigns, so the cases combine: two fields per frame with only the top
    // ones shown, at width 352 and rate 50, gives 2 * 0.5 = 1.
    if (width < 690 && ((fields == 2 && pictureRate >= 50) || interlace == ZTCI_SEPARATE_FIELDS)) x *= 0.5;
    // Here x is still 1, because one field per frame rules out the doubling and a width of 690 or
    // more rules out the halving. A progressive 720x240 picture therefore gets 2.
    if (fields == 1 && interlace == ZTCI_PROGRESSIVE && width >= 690 && height < 480) return 2 * x;
    return x;
}

// Works on its argument alone and touches no display state. The source is in picture pixels and
// the destination in window pixels; zoom and visible region choose the source first, then the
// aspect mode crops it or moves the destination.
PictureRectangles computeRatioRectangles(const PictureGeometry& g) {
    PictureRectangles r;
    const int W = g.frameWidth, H = g.frameHeight, winW = g.windowWidth, winH = g.windowHeight;
    RECT& s = r.source;
    RECT& d = r.destination;
    // The starting value is also the final one for stretch and for pan and scan, which change only
    // the source.
    d = RECT{0, 0, winW, winH};
    // A picture of no size has nothing to place (and every ratio below
    // would divide by zero).
    if (W <= 0 || H <= 0 || g.factor <= 0) return r;
    const double factor = g.factor;
    double zl = g.zoom[0], zt = g.zoom[1];
    const double zr = g.zoom[2], zb = g.zoom[3];
    // Crossed edges collapse into an empty span, which widenEmptySpan later turns into one pixel.
    // setZoom already stores its edges in order.
    if (zl > zr) zl = zr;
    if (zt > zb) zt = zb;

    bool regionUsed = false;
    if (g.visibleRegionValid) {
        const int x = g.visibleRegion[0], y = g.visibleRegion[1], w = g.visibleRegion[2], h = g.visibleRegion[3];
        // The region's top and height are in screen lines, so they are divided by the factor: a
        // height of 480 with factor 2 covers 240 picture rows. Its left and width need no
        // conversion, as the factor is vertical only.
        const int u = static_cast<int>(h / factor), v = static_cast<int>(y / factor);
        if (u + v > H) {
            ZT_LOG_FREE(JLOG_ERROR,
                        "IDisplay::calculateRatioRectangles - error with visible region (calculated top, height and "
                        "factor %d %d %f, real height %d). Ignore visible region.",
                        v, u, 1 / factor, H);
        } else {
            // Zoom percentages count inside the region, not the whole picture: x = 10, w = 700 and
            // a zoom of 25 to 75 give 185 to 535.
            s = RECT{x + roundHalf(w * zl / 100), v + roundHalf(u * zt / 100), x + roundHalf(w * zr / 100),
                     v + roundHalf(u * zb / 100)};
            regionUsed = true;
        }
    }
    // Also reached when a region was set but rejected, so the zoom then applies to the full
    // picture.
    if (!regionUsed)
        s = RECT{roundHalf(W * zl / 100), roundHalf(H * zt / 100), roundHalf(W * zr / 100), roundHalf(H * zb / 100)};
    widenEmptySpan(s.left, s.right, W);
    widenEmptySpan(s.top, s.bottom, H);

    // A rectangle the mode cannot honour: logged, the mode's step finished,
    // then the picture stretched over the whole window.
    bool stretch = false;
    switch (g.aspectRatio) {
        case AR_PAN_AND_SCAN: {
            // Both sizes are divisors below. Leaving here keeps the zoomed source and the
            // window-sized destination.
            if (winW == 0 || winH == 0) {
                ZT_LOG_FREE(JLOG_ERROR, "IDisplay::calculateRatioRectangles - window width or height (%dx%d) is zero",
                            winW, winH);
                break;
            }
            // Compared as ratios: in integers W / winW would be 0 for any
            // window wider than the picture.
            if (static_cast<double>(W) / winW >= factor * H / winH) {
                // The number of columns that fill the window at full height. For 720x480 with
                // factor 1 in a 640x640 window, n = 480 and o = 120, so columns 120 to 600 are
                // shown.
                int n = static_cast<int>(static_cast<double>(winW) * H * factor) / winH;
                int o;
                if (n > W) {
                    ZT_LOG_FREE(JLOG_ERROR,
                                "IDisplay::calculateRatioRectangles - pan_scan: error with width  %d greater than "
                                "frame; doing a stretch",
                                n);
                    stretch = true;
                    o = 0;
                    n = W;
                } else {
                    o = (W - n) / 2;
                }
                // With a zoom the percentages are applied again, this time inside the crop: n =
                // 480, o = 120 and 25 to 75 give 240 to 480.
                if (spans(s.left, s.right, W)) {
                    s.left = o;
                    s.right = o + n;
                } else {
                    s.left = o + roundHalf(n * zl / 100);
                    s.right = o + roundHalf(n * zr / 100);
                }
            } else {
                // The same for rows, multiplying before the integer division to keep precision.
                // For 720x480 with factor 1 in 1280x720, n = 405 and o = 37, so rows 37 to 442 are
                // shown.
                int n = static_cast<int>((W * winH / winW) / factor);
                int o;
                if (n > H) {
                    ZT_LOG_FREE(JLOG_ERROR,
                                "IDisplay::calculateRatioRectangles - pan_scan: error with height  %d greater than "
                                "frame; doing a stretch",
                                n);
                    stretch = true;
                    o = 0;
                    n = H;
                } else {
                    o = (H - n) / 2;
                }
                if (spans(s.top, s.bottom, H)) {
                    s.top = o;
                    s.bottom = o + n;
                } else {
                    s.top = o + roundHalf(n * zt / 100);
                    s.bottom = o + roundHalf(n * zb / 100);
                }
            }
            // Applying the zoom to a small crop can round both edges to the same pixel, so the
            // spans are checked a second time.
            widenEmptySpan(s.left, s.right, W);
            widenEmptySpan(s.top, s.bottom, H);
            break;
        }
        case AR_LETTERBOX: {
            int dw = winW;
            // Tries the full window width first. 720x576 with factor 1 in 1280x720 would need 1024
            // lines, too many, so the step below fixes the height at 720 and gets a width of 900,
            // placed from 190 to 1090.
            int dh = static_cast<int>(static_cast<double>(winW) * H * factor / W);
            // Happens with a window of no width, or one so narrow that the height truncates to 0.
            if (dh < 1) {
                ZT_LOG_FREE(JLOG_ERROR,
                            "IDisplay::calculateRatioRectangles - letterbox: error with height %d; doing a stretch",
                            dh);
                stretch = true;
            }
            if (dh > winH) {
                dw = static_cast<int>((W * winH) / (H * factor));
                if (dw <= 0) {
                    ZT_LOG_FREE(JLOG_ERROR,
                                "IDisplay::calculateRatioRectangles - letterbox: error with width %d; doing a stretch",
                                dw);
                    stretch = true;
                }
                dh = winH;
            }
            // The shape comes from the whole picture, not from the zoomed source, so a zoom fills
            // the same area and the bands do not move.
            d.top = (winH - dh) / 2;
            d.bottom = std::min(d.top + dh, static_cast<LONG>(winH));
            d.left = (winW - dw) / 2;
            d.right = d.left + dw;
            break;
        }
        case AR_NORESIZE: {
            // Height on screen at one window pixel per column. Each axis is then handled alone: it
            // is centred if it fits and cropped if it does not.
            const double sh = H * factor;
            if (sh <= winH) {
                d.top = static_cast<LONG>((winH - sh) * 0.5);
                d.bottom = static_cast<LONG>(sh + d.top);
            } else {
                d.top = 0;
                d.bottom = winH;
                // Window lines converted to picture rows. With H = 240, factor 2 and a window 360
                // high, vh = 180 and rows 30 to 210 are shown.
                const int vh = factor != 1 ? static_cast<int>(winH / factor) : winH;
                if (!spans(s.top, s.bottom, H)) {
                    // A zoomed span is cut in the proportion that fits, keeping its centre: in the
                    // same window rows 60 to 180 become h2 = 90, taken from 75 to 165.
                    const int h2 = (s.bottom - s.top) * vh / H;
                    if (h2 > H) {
                        ZT_LOG_FREE(JLOG_ERROR,
                                    "IDisplay::calculateRatioRectangles - no_resize: error with zoom height %d; doing "
                                    "a stretch",
                                    h2);
                        stretch = true;
                    }
                    shrinkEvenly(s.top, s.bottom, h2);
                } else {
                    s.top = (H - vh) / 2;
                    s.bottom = s.top + vh;
                }
            }
            // Columns follow the same steps without the factor. A 720 wide picture in a 640 wide
            // window shows columns 40 to 680, or 200 to 520 when the zoom had chosen 180 to 540.
            if (winW < W) {
                d.left = 0;
                d.right = winW;
                if (!spans(s.left, s.right, W)) {
                    const int w2 = (s.right - s.left) * winW / W;
                    if (w2 > W) {
                        ZT_LOG_FREE(JLOG_ERROR,
                                    "IDisplay::calculateRatioRectangles - no_resize: error with zoom width %d; doing "
                                    "a stretch",
                                    w2);
                        stretch = true;
                    }
                    shrinkEvenly(s.left, s.right, w2);
                } else {
                    s.left = (W - winW) / 2;
                    s.right = s.left + winW;
                }
            } else {
                d.left = (winW - W) / 2;
                d.right = W + d.left;
            }
            break;
        }
        default: break;  // AR_STRETCH and any other value: the whole window
    }
    // Only the destination is replaced; the source stays as the mode's step left it.
    if (stretch) d = RECT{0, 0, winW, winH};
    return r;
}

// ---- the display's geometry ----

void IDisplay::setZoom(double left, double top, double right, double bottom) {
    // Edges may come in either order and are stored sorted. The rectangles are not touched here:
    // the flag makes the next calculateRatioRectangles work them out.
    RankedLock display(m_displayLock);
    m_zoom[0] = std::min(left, right);
    m_zoom[1] = std::min(top, bottom);
    m_zoom[2] = std::max(left, right);
    m_zoom[3] = std::max(top, bottom);
    m_bRecalculateRects = true;
}

void IDisplay::getZoom(double zoom[4]) const { std::copy(m_zoom, m_zoom + 4, zoom); }

double IDisplay::getVerticalFactor(int width, int height) {
    return verticalFactor(width, height, m_fieldsPerFrame, m_deinterlacingMode, m_interlace, m_pictureRate);
}

// Gathers the display's state into a PictureGeometry and stores the result. Without a raised flag
// it returns at once, so whatever changes the window size or the zoom must raise
// m_bRecalculateRects, or the old rectangles stay in use.
void IDisplay::calculateRatioRectangles(int frameWidth, int frameHeight) {
    // Taken before the work: a request made meanwhile stays for the next draw.
    if (!m_bRecalculateRects.exchange(false)) return;
    PictureGeometry g;
    getWindowSize(g.windowWidth, g.windowHeight);
    g.frameWidth = m_lastFrameWidth = frameWidth;
    g.frameHeight = m_lastFrameHeight = frameHeight;
    g.factor = getVerticalFactor(frameWidth, frameHeight);
    std::copy(m_zoom, m_zoom + 4, g.zoom);
    g.visibleRegionValid = m_bVisibleRegionValid;
    std::copy(m_visibleRegion, m_visibleRegion + 4, g.visibleRegion);
    g.aspectRatio = m_aspectRatio;
    const PictureRectangles r = computeRatioRectangles(g);
    m_sourceRect = r.source;
    m_destinationRect = r.destination;
    setChanged();
}

void IDisplay::onWindowSizeChanged() {
    {
        // drawDibToWindow holds this lock for its whole run, so the buffers cannot be resized
        // under a drawing. The block releases it before the reset is requested.
        RankedLock dibs(m_osdDibLock);
        m_osdLayer.resizeToClient(m_hWindow);
        m_composition.resizeToClient(m_hWindow);
    }
    m_bRecalculateRects = true;
    // A stopped display still gets its buffers and rectangles updated, but no device reset is
    // requested.
    if (m_bStopped) return;
    // The display thread serves the request on its next tick: it resets the
    // device, sets the reset-done event and asks the owner for a redraw.
    m_resetDone.reset();
    // Must follow the clearing of the event. In the opposite order the display thread could finish
    // the reset and set the event first, and the clearing would then erase that signal.
    m_bResetRequested = true;
}

// ---- drawing a DIB ----

bool IDisplay::drawDibToWindow(bool capture, BITMAPINFO& header, const RECT& src, const RECT& dst, int width,
                               int height, int aspectRatio, int stretchMode, bool osdWhole, std::uint8_t*& bits,
                               bool& ownsBits, int& rows) {
    // Held to the end, because the shared OSD layer and composition buffer are read and written
    // throughout.
    RankedLock dibs(m_osdDibLock);
    // Capturing draws into buffers of the capture's own size.
    WindowDib captureLayer, captureTarget;
    WindowDib& layer = capture ? captureLayer : m_osdLayer;
    if (capture) captureLayer.create(m_hWindow, width, height);
    bool present = false, redrawn = false;
    drawOsdIntoDib(layer, osdWhole, present, redrawn);
    // With no OSD to blend, the caller's bits already are the captured picture, so bits, header
    // and rows go back unchanged.
    if (capture && !present) return true;

    WindowDib* composed = nullptr;
    if (present) {
        composed = capture ? &captureTarget : &m_composition;
        if (capture) captureTarget.create(m_hWindow, width, height);
        if (!composed->bits()) {
            // Nothing to compose into (a window of no size, no memory).
            if (capture) return false;
            // A window draw goes on without the OSD layer, straight into the window; only a
            // capture gives up.
            composed = nullptr;
        }
    }
    HDC windowDc = GetDC(m_hWindow);
    HDC memory = nullptr;
    HGDIOBJ previous = nullptr;
    HDC target = windowDc;
    RECT area{0, 0, 0, 0};
    if (composed) {
        memory = CreateCompatibleDC(windowDc);
        if (memory) previous = SelectObject(memory, composed->bitmap());
        // If the bitmap could not be selected there is no usable target, and the null makes the
        // drawing below be skipped and false returned.
        target = previous ? memory : nullptr;
        area = RECT{0, 0, composed->width(), composed->height()};
    } else if (!GetClientRect(m_hWindow, &area)) {
        area = RECT{0, 0, width, height};
    }

    bool ok = target != nullptr;
    if (ok) {
        SetStretchBltMode(target, stretchMode);
        // These two modes cover the whole window, so there is nothing to fill around the picture.
        if (aspectRatio != AR_STRETCH && aspectRatio != AR_PAN_AND_SCAN) {
            HBRUSH brush = CreateSolidBrush(m_backgroundColor);
            const RECT bands[] = {
                {0, 0, dst.left, area.bottom},
                {dst.right, 0, area.right, area.bottom},
                {0, 0, area.right, dst.top},
                {0, dst.bottom, area.right, area.bottom},
            };
            // Bands of no size are skipped. The side bands run the full height and the others the
            // full width, so corners may be filled twice, with the same colour.
            const bool wanted[] = {dst.left > 0, dst.right<area.right, dst.top> 0, dst.bottom < area.bottom};
            for (int i = 0; i < 4; ++i)
                if (wanted[i]) FillRect(target, &bands[i], brush);
            DeleteObject(brush);
        }
        // Drawn into the window from the destination's bottom edge with a
        // negative height, which turns the frames' bottom-up rows (under a
        // header that says top-down) upright. The source rectangle counts
        // rows from the picture's top, the DIB's rows from its bottom: its
        // top in the DIB is the picture's rows less its bottom, or a zoom
        // into the top would show the bottom.
        //
        // A capture's header tells the truth (positive height, rows
        // bottom-up): there the picture is drawn unmirrored so that it stands
        // upright under the OSD layer, and the rows are handed bottom row
        // first.
        const int pictureRows = std::abs(header.bmiHeader.biHeight);
        // For a 480-row picture zoomed to its rows 0 to 240, the window draw passes 480 - 240 =
        // 240 as the source top.
        const int drawn = capture
                              ? StretchDIBits(target, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top,
                                              src.left, src.top, src.right - src.left, src.bottom - src.top, bits,
                                              &header, DIB_RGB_COLORS, SRCCOPY)
                              : StretchDIBits(target, dst.left, dst.bottom, dst.right - dst.left, dst.top - dst.bottom,
                                              src.left, pictureRows - src.bottom, src.right - src.left,
                                              src.bottom - src.top, bits, &header, DIB_RGB_COLORS, SRCCOPY);
        if (drawn < 1) ok = false;
        if (composed) {
            // Comes after the picture because the layer is blended over what the composition
            // buffer already holds.
            blendOsdLayer(layer, *composed, width, height);
            if (!capture) {
                // Picture and OSD reach the window in a single copy, so the picture never appears
                // there without its overlay.
                if (BitBlt(windowDc, 0, 0, width, height, target, 0, 0, SRCCOPY) < 1) ok = false;
            } else {
                // Four bytes per pixel, matching the 32-bit depth written into the header below.
                const int stride = composed->width() * 4;
                const int n = composed->height();
                auto* copy = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride) * n];
                // On failure bits and ownsBits keep their old values, so the caller still frees
                // the right buffer.
                if (!copy) {
                    ok = false;
                } else {
                    // Reverses the rows for a bottom-up result: with n = 480, row 0 is written to
                    // row 479.
                    for (int y = 0; y < n; ++y)
                        std::memcpy(copy + static_cast<std::size_t>(n - 1 - y) * stride, composed->row(y),
                                    static_cast<std::size_t>(stride));
                    // The old picture is no longer needed once composed. It is freed only if
                    // owned, since otherwise it still belongs to the frame's side; the new copy
                    // then becomes the caller's to delete.
                    if (ownsBits) delete[] bits;
                    bits = copy;
                    ownsBits = true;
                    // Depth and width now describe the composed buffer. The height goes back
                    // through rows, and getCurrentImage puts it into the header.
                    header.bmiHeader.biBitCount = 32;
                    header.bmiHeader.biWidth = composed->width();
                    rows = n;
                }
            }
        }
        rows = std::abs(rows);
    }
    // The composition bitmap outlives this call, so it must be out of the memory DC before that DC
    // is deleted.
    if (previous) SelectObject(memory, previous);
    if (memory) DeleteDC(memory);
    if (windowDc) ReleaseDC(m_hWindow, windowDc);
    return ok;
}

// ---- capture ----

bool IDisplay::getFrameImage(IFrame* frame, bool rescale, int& width, int& height, std::uint8_t*& bits, int& bitCount,
                             BITMAPINFO& header, bool& ownsBits) {
    // Clears the fields that are not set below, such as the image size and colour counts.
    std::memset(&header, 0, sizeof header);
    bitCount = 0;
    int rowBytes = 0;
    bits = nullptr;
    ownsBits = false;
    // From here on ownsBits decides whether the caller must delete bits. Every later replacement
    // of the buffer has to keep the two in step.
    if (!getFrameInfo(frame, width, height, bits, rowBytes, bitCount, ownsBits)) return false;
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    header.bmiHeader.biHeight = height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
    header.bmiHeader.biCompression = BI_RGB;
    if (!rescale) return true;
    // The factor of the picture's size (a frame says top-down by a negative
    // height).
    const double factor = getVerticalFactor(width, std::abs(height));
    if (factor == 1) return true;
    // The sign of the height is kept, so the row order survives scaling: -240 with factor 2
    // becomes -480.
    const int n = static_cast<int>(factor * height);
    if (n == 0) return true;
    // Differs from the frame's header in height only, so source and target share width, depth and
    // row order.
    BITMAPINFO scaled = header;
    scaled.bmiHeader.biHeight = n;
    HDC memory = CreateCompatibleDC(nullptr);
    void* scaledBits = nullptr;
    HBITMAP section = memory ? CreateDIBSection(memory, &scaled, DIB_RGB_COLORS, &scaledBits, nullptr, 0) : nullptr;
    HGDIOBJ previous = section ? SelectObject(memory, section) : nullptr;
    if (previous && scaledBits) {
        SetStretchBltMode(memory, HALFTONE);
        // Sizes are passed as positive numbers; the direction of the rows comes from the two
        // headers.
        if (StretchDIBits(memory, 0, 0, width, std::abs(n), 0, 0, width, std::abs(height), bits, &header,
                          DIB_RGB_COLORS, SRCCOPY) > 0) {
            const std::size_t bytes = static_cast<std::size_t>(dibRowBytes(width, bitCount)) * std::abs(n);
            // Copied out because the section's memory goes away with the bitmap below. bits,
            // header and height are replaced together, and only after everything succeeded.
            if (auto* copy = new (std::nothrow) std::uint8_t[bytes]) {
                std::memcpy(copy, scaledBits, bytes);
                if (ownsBits) delete[] bits;
                bits = copy;
                ownsBits = true;
                header.bmiHeader.biHeight = n;
                height = n;
            }
        }
    }
    // A bitmap still selected into a DC cannot be deleted, hence this order.
    if (previous) SelectObject(memory, previous);
    if (section) DeleteObject(section);
    if (memory) DeleteDC(memory);
    // Also returned when scaling failed: the caller then has the unscaled picture with a header
    // that matches it.
    return true;
}

// Meant to be called twice: with a null buffer it only reports the size needed, then with a buffer
// it copies the picture. size is the capacity on the way in and the bytes copied on the way out.
int IDisplay::getCurrentImage(std::uint8_t* buffer, int& size, BITMAPINFO& header) {
    // Locks are taken in the order display, queue, and then the OSD buffers' lock inside
    // drawDibToWindow. The queue lock is kept so that the last displayed frame stays put while its
    // bits are read.
    RankedLock display(m_displayLock);
    RankedLock queue(m_queueLock);
    IFrame* last = m_pLastDisplayedFrame;
    // Without a displayed frame the code tells a stopped display (15) from one that is not stopped
    // (19).
    if (!last) return m_bStopped ? 15 : 19;
    int width = 0, height = 0, bitCount = 0;
    std::uint8_t* bits = nullptr;
    bool owns = false;
    if (!getFrameImage(last, true, width, height, bits, bitCount, header, owns)) return 2;
    // From here on the rows are described as bottom-up, which is what drawDibToWindow expects of a
    // capture's header.
    height = std::abs(height);
    header.bmiHeader.biHeight = height;
    if (!buffer) {
        // A capture composed with OSD data is 32-bit whatever the frame's depth.
        const bool composed = m_bOsdReady && getItemCount() > 0;
        // For 720x480 with OSD data this is 720 * 4 * 480 = 1382400 bytes.
        size = dibRowBytes(width, composed ? 32 : bitCount) * height;
        if (owns) delete[] bits;
        return 0;
    }
    // The capture draws the OSD into a new, empty layer, so a full redraw is requested. It is
    // requested again afterwards for the window's own layer.
    m_bOsdRedraw = true;
    int rows = height;
    const RECT whole{0, 0, width, height};
    // bits, owns, header and rows may all come back changed, so nothing computed from them earlier
    // may be used below.
    drawDibToWindow(true, header, whole, whole, width, height, AR_STRETCH, HALFTONE, true, bits, owns, rows);
    header.bmiHeader.biHeight = rows;
    m_bOsdRedraw = true;
    const int needed = dibRowBytes(header.bmiHeader.biWidth, header.bmiHeader.biBitCount) * rows;
    // A buffer that is too small gets only the first rows, and a negative size copies nothing.
    const int copied = std::max(0, std::min(needed, size));
    if (bits && copied > 0) std::memcpy(buffer, bits, static_cast<std::size_t>(copied));
    size = copied;
    // Frees whichever buffer is current by now: the frame's copy, the scaled one or the composed
    // one.
    if (owns) delete[] bits;
    return 0;
}
