// The display that draws with Direct3D 9 (VM_DIRECTX): frames of
// system-memory textures the decoder writes field by field, drawn through a
// Direct3DDevice built anew for every stream format, on the adapter the
// window lies on. IDisplay::create falls back to a GDI display when this one
// could not make its IDirect3D9.
//
// Locks: the display lock, the queue lock, then the device lock, which
// guards the device, the thresholds and the reset marks; the device's
// drawing lock is taken inside it.
//
// After construction, each frame-buffer allocation and each device reset
// the display is "recently reset" until a frame has been drawn: the device's
// textures hold nothing drawable then, so the last image is the picture the
// device saved before the reset, drawn with GDI.
#pragma once

#include <cstdint>
#include <vector>

#include "d3ddevice.h"
#include "idisplay.h"

class Direct3DDisplay : public IDisplay {
public:
    // A frame of the queue: one system-memory texture per plane and field.
    class D3DFrame : public IDisplay::IFrame {
    public:
        // device may be null (the frame is invalid then).
        D3DFrame(Direct3DDevice* device, const ZTCIRawFrameFormat& format, int interlace, int deinterlacingMode);
        ~D3DFrame() override;

        void lock() override;
        void unlock() override;

        // Plane i's texture of a field, null when i is not below planes.
        IDirect3DTexture9* getTopTexture(unsigned i) const { return i < m_planes ? m_topTextures[i] : nullptr; }
        IDirect3DTexture9* getBottomTexture(unsigned i) const { return i < m_planes ? m_bottomTextures[i] : nullptr; }

    private:
        void releaseTextures();

        Direct3DDevice* m_device;
        unsigned m_planes;
        int m_deinterlacingMode;
        IDirect3DTexture9* m_topTextures[3] = {};
        IDirect3DTexture9* m_bottomTextures[3] = {};
    };

    // The IDisplay settings, then the pixel shader version (PSV_*).
    Direct3DDisplay(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate, double zoomLeft,
                    double zoomTop, double zoomRight, double zoomBottom, COLORREF backgroundColor, int aspectRatio,
                    int deinterlacingMode, int pixelShaderVersion);
    ~Direct3DDisplay() override;

    bool isDirect3DCreated() const { return m_d3d != nullptr; }
    // Takes effect at the next frame-buffer allocation.
    void setPixelShaderVersion(int version) { m_pixelShaderVersion = version; }
    // Whether an IDirect3D9 can be made at all.
    static bool isDirect3DAvailable();
    // The adapter whose monitor is the window's: false (adapter unchanged)
    // without IDirect3D9 or when none matches.
    bool windowToAdapter(HWND window, unsigned& adapter);

    void setBackgroundColor(COLORREF color) override;
    void duplicateField(zt_ci::RawVideoFrame* destination, zt_ci::RawVideoFrame* source) override;
    bool hasLastImage() override;
    bool drawLastImage() override;
    void getWindowSize(int& width, int& height) override;
    void retrieveSupportedColors(std::vector<std::uint32_t>& colors) override;
    void processParameters(const JParams& request, JParams& result) override;
    void stopForWindowUpdate() override;
    unsigned allocateFrameBuffer(unsigned count, bool& windowSizeZero) override;
    void freeFrameBuffer() override;
    void resetDisplayDevice() override;
    bool getFrameInfo(IFrame* frame, int& width, int& height, std::uint8_t*& bits, int& rowBytes, int& bitCount,
                      bool& ownsBits) override;
    IFrame* createFrame() override;
    int updateSurface(IFrame* frame, bool& secondFieldPending) override;

    // What the tests read.
    Direct3DDevice* device() const { return m_device; }
    unsigned adapter() const { return m_adapter; }
    bool isRecentlyReset() const { return m_recentlyReset; }
    float deintT1() const { return m_deintT1; }
    float deintT2() const { return m_deintT2; }

private:
    IDirect3D9* m_d3d = nullptr;
    int m_pixelShaderVersion;
    unsigned m_adapter = 0;
    zt_renderer::RankedMutex m_deviceLock{zt_renderer::LockRank::Direct3DDevice, "Direct3D device"};
    Direct3DDevice* m_device = nullptr;
    float m_deintT1 = 0.03f;
    float m_deintT2 = 0.04f;
    bool m_recentlyReset = true;
    int m_drawCount = 0;
};
