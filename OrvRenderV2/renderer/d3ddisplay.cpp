// Direct3DDisplay and its frames (d3ddisplay.h).
#include "d3ddisplay.h"

#include <algorithm>
#include <cstring>

#include "JLog.h"
#include "debug_switches.h"
#include "drawosd.h"
#include "jdiag.h"
#include "platform/graphics/win_monitor.h"

using zt_renderer::RankedLock;

namespace {

// Separate fields make 2 whatever dwNbBuffers says; otherwise the buffer count is passed on as it
// is, so a caller that can only handle 1 or 2 has to check, as the D3DFrame constructor does.
int fieldCountOf(const ZTCIRawFrameFormat& format, int interlace) {
    return interlace == ZTCI_SEPARATE_FIELDS ? 2 : static_cast<int>(format.dwNbBuffers);
}

}  // namespace

// --- frames ----------------------------------------------------------------------

Direct3DDisplay::D3DFrame::D3DFrame(Direct3DDevice* device, const ZTCIRawFrameFormat& format, int interlace,
                                    int deinterlacingMode)
    : m_device(device),
      m_planes(Direct3DDevice::isPlanar(format.dwFormat) ? 3 : 1),
      m_deinterlacingMode(deinterlacingMode) {
    const int fields = fieldCountOf(format, interlace);
    if (fields != 1 && fields != 2) {
        ZT_ASSERT_TEXT(false, "uFields == 1 || uFields == 2");
        ZT_LOG(JLOG_ERROR, "Direct3DDisplay::D3DFrame::D3DFrame(): uFields = %u", static_cast<unsigned>(fields));
        m_bValid = false;
        return;
    }
    m_iWidth = static_cast<int>(format.dwWidth);
    // dwHeight counts the rows of one field: 2 fields with a dwHeight of 288 give a frame of 576
    // rows.
    m_iRows = fields * static_cast<int>(format.dwHeight);
    if (!m_device) {
        m_bValid = false;
        return;
    }
    // Fills one set of textures plane by plane and stops at the first failure. Textures already
    // made stay in the set for releaseTextures() to drop; the slots not reached are still null
    // from the member initialisers.
    const auto allocate = [&](IDirect3DTexture9** set, bool fullHeight) {
        for (unsigned i = 0; i < m_planes; ++i) {
            set[i] = m_device->allocateTexture(true, fullHeight, i == 0 ? 1 : 2);
            if (!set[i]) return false;
        }
        return true;
    };
    bool ok;
    if (fields == 1) {
        ok = allocate(m_topTextures, false);
    } else {
        // With two fields the mode decides the layout. Bob, and weave with a pixel shader, keep
        // each field in textures of its own. Weave without a shader puts both fields into one
        // full-height top set, line by line in turn. Other modes get a top set only, not of full
        // height.
        const bool shader = m_device->hasPixelShader();
        const bool fullHeight = deinterlacingMode == DEM_WEAVE_OR_HYBRID && !shader;
        ok = allocate(m_topTextures, fullHeight);
        if (ok && (deinterlacingMode == DEM_BOB_OR_HYBRID || (deinterlacingMode == DEM_WEAVE_OR_HYBRID && shader)))
            ok = allocate(m_bottomTextures, false);
    }
    // A constructor that fails part way leaves an object marked invalid rather than throwing;
    // createFrame() tests isValid() and deletes it.
    if (!ok) {
        releaseTextures();
        m_bValid = false;
    }
}

Direct3DDisplay::D3DFrame::~D3DFrame() {
    delete m_pTopField;
    delete m_pBottomField;
    m_pTopField = m_pBottomField = nullptr;
    releaseTextures();
}

// Walks all three slots rather than m_planes, as unused ones are null. Clearing the pointers lets
// the destructor call this again after a failed constructor has already done so.
void Direct3DDisplay::D3DFrame::releaseTextures() {
    for (int i = 0; i < 3; ++i) {
        if (m_topTextures[i]) m_topTextures[i]->Release();
        if (m_bottomTextures[i]) m_bottomTextures[i]->Release();
        m_topTextures[i] = m_bottomTextures[i] = nullptr;
    }
}

// The device returns the field views through the two out pointers, and unlock() deletes them. A
// non-null top view is the mark of a locked frame, so calls must come in pairs and do not nest.
void Direct3DDisplay::D3DFrame::lock() {
    ZT_ASSERT_TEXT(!m_pTopField, "m_pTopField == NULL && m_oDeviceContext == NULL");
    if (!m_device) return;
    m_device->lockFrameTextures(m_topTextures, m_bottomTextures, &m_pTopField, &m_pBottomField, m_deinterlacingMode);
}

void Direct3DDisplay::D3DFrame::unlock() {
    ZT_ASSERT_TEXT(m_pTopField, "m_pTopField != NULL");
    if (m_device) m_device->unlockFrameTextures(m_topTextures, m_bottomTextures);
    delete m_pTopField;
    delete m_pBottomField;
    m_pTopField = m_pBottomField = nullptr;
}

// --- the display -------------------------------------------------------------------

Direct3DDisplay::Direct3DDisplay(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate,
                                 double zoomLeft, double zoomTop, double zoomRight, double zoomBottom,
                                 COLORREF backgroundColor, int aspectRatio, int deinterlacingMode,
                                 int pixelShaderVersion)
    : IDisplay(recipient, window, playRate, zoomLeft, zoomTop, zoomRight, zoomBottom, backgroundColor, aspectRatio,
               deinterlacingMode),
      m_pixelShaderVersion(pixelShaderVersion) {
    // Only the IDirect3D9 is made here, and its failure shows only as a null m_d3d. The device
    // itself waits for allocateFrameBuffer(), when the stream format is known.
    m_d3d = Direct3DCreate9(31);
    if (!m_d3d) ZT_LOG(JLOG_ERROR, "Direct3DDisplay::Direct3DDisplay - Direct3DCreate9 failed");
}

Direct3DDisplay::~Direct3DDisplay() {
    // Rendering must end before the device goes. Both calls belong in this destructor: once the
    // base destructor runs, the overrides of this class can no longer be reached.
    stopForWindowUpdate();
    // The device goes with the frame buffer; a display never started has
    // none, one whose thread left has freed it.
    freeFrameBuffer();
    if (m_d3d) {
        // Release() returns the references left. A Direct3D device holds one on its IDirect3D9, so
        // a count above 0 here means that a device or another user outlived the display.
        const ULONG references = m_d3d->Release();
        ZT_ASSERT_TEXT(references == 0, "uReferences == 0");
        m_d3d = nullptr;
    }
}

bool Direct3DDisplay::isDirect3DAvailable() {
    IDirect3D9* d3d = Direct3DCreate9(31);
    if (!d3d) return false;
    d3d->Release();
    return true;
}

bool Direct3DDisplay::windowToAdapter(HWND window, unsigned& adapter) {
    if (!m_d3d) {
        ZT_LOG(JLOG_ERROR, "Direct3DDisplay::windowToAdapter - IDirect3D9 interface not created");
        return false;
    }
    MONITORINFOEXA mine{};
    // The size tells GetMonitorInfoA that the extended structure is passed; with the plain
    // MONITORINFO size it would not fill szDevice, which the match below compares.
    mine.cbSize = sizeof mine;
    if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &mine)) return false;
    for (UINT i = 0; i < m_d3d->GetAdapterCount(); ++i) {
        MONITORINFOEXA theirs{};
        theirs.cbSize = sizeof theirs;
        // An adapter whose monitor cannot be queried is passed over, so that it does not end the
        // search for the others.
        if (!GetMonitorInfoA(m_d3d->GetAdapterMonitor(i), &theirs)) continue;
        if (std::strcmp(theirs.szDevice, mine.szDevice) == 0) {
            adapter = i;
            return true;
        }
    }
    return false;
}

void Direct3DDisplay::setBackgroundColor(COLORREF color) {
    IDisplay::setBackgroundColor(color);
    RankedLock g(m_deviceLock);
    // With no device there is nothing to tell: allocateFrameBuffer() hands m_backgroundColor to
    // the next one it builds.
    if (m_device) m_device->setBackgroundColor(color);
}

// Copies plane 0 only, and does nothing while the fields per frame are still 0 or when either
// plane has no memory. The device lock covers just the choice of the copy method, not the copying.
void Direct3DDisplay::duplicateField(zt_ci::RawVideoFrame* destination, zt_ci::RawVideoFrame* source) {
    if (!destination || !source || m_fieldsPerFrame.load() == 0) return;
    std::uint8_t* d = destination->getPlane(0);
    const std::uint8_t* s = source->getPlane(0);
    if (!d || !s) return;
    const int dPitch = destination->getPitch(0), sPitch = source->getPitch(0);
    const int rows = static_cast<int>(destination->getHeight());
    bool woven;
    {
        RankedLock g(m_deviceLock);
        woven = m_fieldsPerFrame.load() == 2 && m_deinterlacingMode.load() == DEM_WEAVE_OR_HYBRID && m_device &&
                !m_device->hasPixelShader();
    }
    // With a texture pitch of 1536 bytes the view's pitch is 3072, and each row copies 3072 / 2 =
    // 1536 bytes. Copying the full pitch would also overwrite the line of the other field that
    // lies in between.
    if (woven) {
        // Views with doubled pitch into one texture: one texture line each.
        for (int y = 0; y < rows; ++y)
            std::memcpy(d + static_cast<std::ptrdiff_t>(dPitch) * y, s + static_cast<std::ptrdiff_t>(sPitch) * y,
                        static_cast<std::size_t>(dPitch / 2));
    } else if (dPitch == sPitch) {
        std::memcpy(d, s, static_cast<std::size_t>(dPitch) * rows);
    } else {
        // The smaller pitch bounds each row: from 1536 to 1440 bytes, 1440 are copied, so neither
        // buffer is overrun.
        const int bytes = std::min(dPitch, sPitch);
        for (int y = 0; y < rows; ++y)
            std::memcpy(d + static_cast<std::ptrdiff_t>(dPitch) * y, s + static_cast<std::ptrdiff_t>(sPitch) * y,
                        static_cast<std::size_t>(bytes));
    }
}

// Says no while recently reset, although drawLastImage() can then still show the saved picture
// through GDI: this asks for an image on the device.
bool Direct3DDisplay::hasLastImage() {
    RankedLock display(m_displayLock);
    RankedLock g(m_deviceLock);
    return m_device && m_pLastDisplayedFrame && !m_recentlyReset;
}

bool Direct3DDisplay::drawLastImage() {
    // Tested before any lock is taken, and reported as success. resetDisplayDevice() raises this
    // flag for the length of a reset.
    if (m_bRenderingDisabled) return true;
    RankedLock display(m_displayLock);
    RankedLock g(m_deviceLock);
    if (!m_device || !m_pLastDisplayedFrame) return false;
    const int width = m_pLastDisplayedFrame->getWidth();
    // Frame width with render target height is the same pair updateSurface() uses, so a redraw
    // gets its rectangles from the same inputs as the first draw.
    const int height = static_cast<int>(m_device->getRenderTargetHeight());
    calculateRatioRectangles(width, height);
    ZT_FULL_TRACE(JLOG_DEBUG,
                  "Direct3DDisplay::drawLastImage - width=%d, height=%d, frame number=%llu, recently reset=%s", width,
                  height, static_cast<unsigned long long>(m_pLastDisplayedFrame->getFrameNumber()),
                  m_recentlyReset ? "true" : "false");
    if (m_recentlyReset) {
        // Nothing drawable on the device: the picture saved before the
        // reset, with GDI.
        int w = 0, h = 0, bitCount = 0;
        std::uint8_t* bits = nullptr;
        bool owns = false;
        BITMAPINFO header{};
        if (!getFrameImage(m_pLastDisplayedFrame, false, w, h, bits, bitCount, header, owns)) return false;
        int windowWidth = 0, windowHeight = 0;
        getWindowSize(windowWidth, windowHeight);
        int rows = header.bmiHeader.biHeight;
        const bool drawn = drawDibToWindow(false, header, m_sourceRect, m_destinationRect, windowWidth, windowHeight,
                                           m_aspectRatio, HALFTONE, false, bits, owns, rows);
        // getFrameImage() says through owns whether the pixels are this caller's to free.
        if (owns) delete[] bits;
        requestOsdRedraw();
        return drawn;
    }
    bool osdVisible = false, osdChanged = false;
    // The OSD has to be in its DIB before the redraw, which is told whether it is visible and
    // whether it has changed.
    drawOsdIntoDib(m_osdLayer, false, osdVisible, osdChanged);
    bool needsReset = false;
    if (m_device->redrawLastFrame(m_pLastDisplayedFrame, &m_sourceRect, &m_destinationRect, osdVisible, osdChanged,
                                  needsReset))
        return true;
    // The reset is only requested. resetDisplayDevice() takes the queue lock, which comes before
    // the device lock held here, so calling it directly would break the lock order.
    if (needsReset) requestDeviceReset();
    return false;
}

// Answers with the back buffer's size and falls back to the client area when there is no device or
// either dimension is 0. drawLastImage() calls this with the device lock held, so that lock has to
// allow re-entry by the same thread.
void Direct3DDisplay::getWindowSize(int& width, int& height) {
    RankedLock g(m_deviceLock);
    RECT client{};
    GetClientRect(m_hWindow, &client);
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    if (!m_device) {
        ZT_LOG(JLOG_ERROR, "Direct3DDisplay::getWindowSize - no device");
        width = cw;
        height = ch;
        return;
    }
    m_device->getBackBufferSize(width, height);
    if (width == 0 || height == 0) {
        ZT_LOG(JLOG_ERROR, "Direct3DDisplay::getWindowSize - device returns wrong size");
        width = cw;
        height = ch;
    }
    // A mismatch, as after the window was resized, is only traced: the back buffer's size remains
    // the answer.
    if (width != cw || height != ch)
        ZT_FULL_TRACE(JLOG_DEBUG, "Direct3DDisplay::getWindowSize - window %d %d,  back buffer %d %d", cw, ch, width,
                      height);
}

// Appends to the caller's list in the order of kCandidates; when the adapter or its display mode
// cannot be found, the list stays as it came.
void Direct3DDisplay::retrieveSupportedColors(std::vector<std::uint32_t>& colors) {
    unsigned adapter = m_adapter;
    // Success here also means that m_d3d is not null, which the calls below rely on.
    if (!windowToAdapter(m_hWindow, adapter)) {
        ZT_LOG(JLOG_ERROR, "Direct3DDisplay::retrieveSupportedColors - Could not retrieve current adapter");
        return;
    }
    m_adapter = adapter;
    D3DDISPLAYMODE mode{};
    if (FAILED(m_d3d->GetAdapterDisplayMode(m_adapter, &mode))) {
        ZT_LOG(JLOG_ERROR,
               "Direct3DDisplay::retrieveSupportedColors - Could not retrieve current adapter display mode");
        return;
    }
    // Y41P is not offered: its layout is not UYVY's, and the device has no
    // texture format that holds it.
    static constexpr std::uint32_t kCandidates[] = {ZTCI_YUY2, ZTCI_RGB32, ZTCI_BGR32, ZTCI_BGR24, ZTCI_Y800};
    bool l8 = false;
    for (std::uint32_t colour : kCandidates) {
        const D3DFORMAT format = Direct3DDevice::textureFormatOf(colour);
        // Support depends on the adapter's current display mode as well as on the texture format,
        // so the answer can differ after a mode change or on another monitor.
        if (SUCCEEDED(m_d3d->CheckDeviceFormat(m_adapter, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_TEXTURE, format))) {
            colors.push_back(colour);
            l8 = l8 || format == D3DFMT_L8;
        }
    }
    // IYUV is planar, so it is offered only if L8 textures are supported and pixel shaders are not
    // switched off by the setting.
    if (l8 && m_pixelShaderVersion != PSV_DISABLED) colors.push_back(ZTCI_IYUV);
}

void Direct3DDisplay::processParameters(const JParams& request, JParams& result) {
    IDisplay::processParameters(request, result);
    result.setString("display", "Direct3D");
    result.setBool("direct3D9", m_d3d != nullptr);
    result.setInt64("direct3DAdapter", m_adapter);
    D3DADAPTER_IDENTIFIER9 id{};
    if (m_d3d && SUCCEEDED(m_d3d->GetAdapterIdentifier(m_adapter, 0, &id))) {
        result.setString("direct3DAdapterDescription", id.Description);
        result.setString("direct3DAdapterDriver", id.Driver);
    }
    RankedLock g(m_deviceLock);
    if (m_device) m_device->processParameters(request, result);
    bool weave = false;
    // Only a changed value reaches the device. The member keeps it too, because
    // allocateFrameBuffer() passes it to each new device; the same goes for the two thresholds.
    if (request.getBool("weave", weave, false) && weave != m_bWeave) {
        m_bWeave = weave;
        if (m_device) m_device->setWeave(weave);
    }
    double t = 0;
    // Compared as float: the double 0.03 differs from the stored 0.03f, so without the cast an
    // unchanged threshold would count as new on every request.
    if (request.getDouble("deintT1", t, false) && static_cast<float>(t) != m_deintT1) {
        m_deintT1 = static_cast<float>(t);
        if (m_device) m_device->setDeintT1(m_deintT1);
    }
    if (request.getDouble("deintT2", t, false) && static_cast<float>(t) != m_deintT2) {
        m_deintT2 = static_cast<float>(t);
        if (m_device) m_device->setDeintT2(m_deintT2);
    }
    // Reports the values after any change above, widened from float, so 0.03 reads back as about
    // 0.0299999993.
    result.setDouble("deintT1", m_deintT1);
    result.setDouble("deintT2", m_deintT2);
}

void Direct3DDisplay::stopForWindowUpdate() {
    RankedLock g(m_formatLock);
    stopRendering();
}

unsigned Direct3DDisplay::allocateFrameBuffer(unsigned count, bool& windowSizeZero) {
    RankedLock queue(m_queueLock);
    RankedLock g(m_deviceLock);
    // The result may be ignored: when no adapter matches, m_adapter keeps its earlier value.
    windowToAdapter(m_hWindow, m_adapter);
    if (m_device) {
        ZT_ASSERT_TEXT(false, "m_pFrameBufferD3DDevice == NULL");
        delete m_device;
        m_device = nullptr;
    }
    windowSizeZero = false;
    m_device = new Direct3DDevice(m_d3d, m_hWindow, &m_osdDibLock, &m_osdLayer, m_adapter, m_format.dwWidth,
                                  m_format.dwHeight, m_format.dwFormat, fieldCountOf(m_format, m_interlace),
                                  m_backgroundColor, m_deinterlacingMode.load(), m_pixelShaderVersion, m_bWeave,
                                  m_deintT1, m_deintT2, windowSizeZero);
    unsigned got = 0;
    // The device must exist before the base class allocates, since createFrame() refuses without
    // one. The base's flag goes to a dummy, so that windowSizeZero keeps what the device
    // constructor reported.
    if (m_device->getDevice() && !windowSizeZero) {
        bool ignored = false;
        got = IDisplay::allocateFrameBuffer(count, ignored);
        // Fewer frames than asked for is logged but is not a failure here: the device stays and
        // the caller gets the real count. Without a usable device the count is 0.
        if (got < count)
            ZT_LOG(JLOG_ERROR, "Direct3DDisplay::allocateFrameBuffer - Could only allocate %u frames (out of %u)", got,
                   count);
    } else {
        ZT_LOG(JLOG_ERROR, "Direct3DDisplay::allocateFrameBuffer - Could not create Direct3D device");
        delete m_device;
        m_device = nullptr;
    }
    m_drawCount = 0;
    m_recentlyReset = true;
    m_bOsdReady = m_device && m_device->osdReady();
    return got;
}

// Takes all three locks in their fixed order. The frames go first because they hold textures and a
// plain pointer to the device; deleting the device before them would leave that pointer dangling.
void Direct3DDisplay::freeFrameBuffer() {
    RankedLock display(m_displayLock);
    RankedLock queue(m_queueLock);
    RankedLock g(m_deviceLock);
    IDisplay::freeFrameBuffer();
    delete m_device;
    m_device = nullptr;
}

void Direct3DDisplay::resetDisplayDevice() {
    RankedLock queue(m_queueLock);
    RankedLock g(m_deviceLock);
    if (!m_device) return;
    // The earlier state is saved and put back, so a reset does not switch rendering on for a
    // display that had it disabled.
    const bool disabled = m_bRenderingDisabled.load();
    m_bRenderingDisabled = true;
    // After a reset with no draw since, the render target holds no picture; backing it up again
    // would replace the good picture saved earlier.
    if (!m_recentlyReset) {
        m_device->backupRenderTarget();
    } else {
        ZT_FULL_TRACE(JLOG_DEBUG, "Direct3DDisplay::resetDisplayDevice - did not backup render target");
    }
    m_device->resetDevice();
    m_recentlyReset = true;
    m_bRecalculateRects = true;
    // Back to 0, so the next successful draw counts as the first and ends the recently-reset
    // state.
    m_drawCount = 0;
    m_bRenderingDisabled = disabled;
    requestOsdRedraw();
    m_bOsdReady = m_device->osdReady();
}

bool Direct3DDisplay::getFrameInfo(IFrame*, int& width, int& height, std::uint8_t*& bits, int& rowBytes, int& bitCount,
                                   bool& ownsBits) {
    RankedLock g(m_deviceLock);
    if (!m_device) {
        ZT_LOG(JLOG_ERROR, "Direct3DDisplay::getFrameInfo - no device");
        return false;
    }
    // The frame argument is not used: the picture comes from the device, and m_recentlyReset tells
    // it which state it is in.
    if (!m_device->getSnapshot(m_recentlyReset, width, height, bits, rowBytes, bitCount, ownsBits)) return false;
    // The rows run from the top (a top-down header).
    height = -height;
    return true;
}

// Takes no lock of its own, so the caller must hold the device lock, as allocateFrameBuffer()
// does. The caller owns the frame; null means no device or no textures.
IDisplay::IFrame* Direct3DDisplay::createFrame() {
    if (!m_device) {
        ZT_ASSERT_TEXT(false, "m_pFrameBufferD3DDevice != NULL");
        return nullptr;
    }
    auto* frame = new D3DFrame(m_device, m_format, m_interlace, m_deinterlacingMode.load());
    if (!frame->isValid()) {
        delete frame;
        return nullptr;
    }
    return frame;
}

// Returns 0 when a picture was drawn and -1 without a device; other results come straight from the
// device.
int Direct3DDisplay::updateSurface(IFrame* frame, bool& secondFieldPending) {
    RankedLock g(m_deviceLock);
    if (!m_device) {
        secondFieldPending = false;
        return -1;
    }
    calculateRatioRectangles(frame ? frame->getWidth() : 0, static_cast<int>(m_device->getRenderTargetHeight()));
    // Stretch and pan-and-scan fill the window; in the other modes bars can remain beside the
    // picture, so the device is asked to clear.
    const bool clear = m_aspectRatio != AR_STRETCH && m_aspectRatio != AR_PAN_AND_SCAN;
    bool osdVisible = false, osdChanged = false;
    drawOsdIntoDib(m_osdLayer, false, osdVisible, osdChanged);
    bool secondField = false;
    const int result = m_device->updateSurface(frame, &m_sourceRect, &m_destinationRect, clear, osdVisible, osdChanged,
                                               false, secondField);
    // A second field is announced only if the device has one left and field display is on.
    secondFieldPending = secondField && m_bFieldDisplay.load();
    // Only a picture drawn ends the recently-reset state: after a failed
    // draw the device's textures still hold nothing, and the picture saved
    // before the reset stays the last image.
    if (result == 0) {
        // The count goes from 0 to 1 on the first success and then stays there, so a single drawn
        // picture is enough to clear m_recentlyReset.
        if (m_drawCount <= 0) ++m_drawCount;
        if (m_drawCount > 0) m_recentlyReset = false;
    }
    return result;
}
