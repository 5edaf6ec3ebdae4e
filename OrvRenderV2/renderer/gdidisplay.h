// The display that draws with plain GDI: every frame is a DIB section in a
// memory DC, and StretchDIBits puts the chosen part of it into the window,
// through the composition buffer when OSD data is present. The display of
// VM_GDI and the fallback where Direct3D cannot be used.
//
// Frames hold 'bgr4' (32-bit) or 'bgr3' (24-bit) pictures as the decoder
// wrapper's raw converter writes them: rows bottom-up in a DIB whose header
// says top-down, so that drawing from the destination's bottom edge turns
// them upright. Two fields are woven into one DIB (even rows the first
// field) for weave and bob; in the single-field modes the shown field has
// the DIB and the other one a buffer of its own, and the picture is
// stretched by the vertical factor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "idisplay.h"

class GDIDisplay : public IDisplay {
public:
    class GDIFrame : public IDisplay::IFrame {
    public:
        // A frame for the format: valid is cleared (no fields) when its DIB
        // could not be made.
        GDIFrame(const ZTCIRawFrameFormat& format, int interlace, int deinterlacingMode);
        ~GDIFrame() override;

        void lock() override {}
        void unlock() override {}

        BITMAPINFO* header() { return m_bValid ? reinterpret_cast<BITMAPINFO*>(m_header) : nullptr; }
        // The field drawn: the bottom one in DEM_BOTTOM_FIELDS_ONLY of two
        // fields, else the top one.
        zt_ci::RawVideoFrame* shownField() const;
        int fields() const { return m_fields; }
        int rowBytes() const { return m_rowBytes; }

    private:
        // A header with room for the three masks of the 52-byte form.
        alignas(4) std::uint8_t m_header[52] = {};
        HDC m_dc = nullptr;
        HBITMAP m_bitmap = nullptr;
        HGDIOBJ m_previous = nullptr;
        std::uint8_t* m_pBits = nullptr;
        std::unique_ptr<std::uint8_t[]> m_extra;  // the field not shown
        int m_fields = 1;
        int m_deinterlacingMode = DEM_WEAVE_OR_HYBRID;
        int m_rowBytes = 0;
    };

    GDIDisplay(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate, double zoomLeft,
               double zoomTop, double zoomRight, double zoomBottom, COLORREF backgroundColor, int aspectRatio,
               int deinterlacingMode, int gdiMode);
    ~GDIDisplay() override;

    // GM_FAST or GM_SLOW, from the next frame drawn.
    void setGdiMode(int mode) { m_gdiMode = mode; }
    int getGdiMode() const { return m_gdiMode.load(); }

    void duplicateField(zt_ci::RawVideoFrame* destination, zt_ci::RawVideoFrame* source) override;
    bool hasLastImage() override;
    bool drawLastImage() override;
    void getWindowSize(int& width, int& height) override;
    void retrieveSupportedColors(std::vector<std::uint32_t>& colors) override;
    void stopForWindowUpdate() override {}
    bool getFrameInfo(IFrame* frame, int& width, int& height, std::uint8_t*& bits, int& rowBytes, int& bitCount,
                      bool& ownsBits) override;
    IFrame* createFrame() override;
    // 0 drawn, -3 not (no frame, no picture, a blit failed); never a draw
    // error, so the GDI display never reaches the error limit.
    int updateSurface(IFrame* frame, bool& secondFieldPending) override;

private:
    std::atomic<int> m_gdiMode;
};
