// The Direct3D device of a Direct3D display: one IDirect3DDevice9 for one
// window and one stream format (size, colour, field count, deinterlacing
// mode), with everything drawn through it.
//
// The device owns the video-memory textures every frame's fields are
// uploaded into (current and previous frame, per field and plane), a render
// target of the picture's own size, the vertex buffers and the pixel shader
// of the shader pass, the OSD overlay texture, a backup of the last picture
// and a scratch buffer for fields that are not shown. A frame goes: upload,
// shader pass into the render target, stretch into the back buffer over
// the background, OSD blend, Present.
//
// Threads and locks: updateSurface runs on the display thread; the frame
// locks (lockFrameTextures, unlockFrameTextures) on the decoding thread over
// the frame's own textures; everything else under the display's device
// lock. The drawing lock serialises a drawing pass against setWeave; the
// process-wide shader cache lock is taken inside it. The OSD DIB lock is
// taken and released inside updateSurface, before the drawing lock.
//
// No Direct3D failure leaves the class: each is logged with the call's name
// and handled where it happened. updateSurface answers 0 (drawn), -1 (not
// usable or a call failed), -2 (the device must be reset) or -3 (lost, or
// nothing to draw with).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RawVideoFrame.h"
#include "display_modes.h"
#include "idisplay.h"
#include "jdiag.h"
#include "jparams.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9.h"
#include "ranked_mutex.h"

class WindowDib;

// The kinds of pixel-shader program; -1 none.
enum PixelShaderKind : int {
    PSK_NONE = -1,
    PSK_YUV_TO_RGB = 0,
    PSK_RGB_DEINTERLACER = 1,
    PSK_YUV_DEINTERLACER = 2,
    PSK_RGB_WEAVER = 3,
    PSK_YUV_WEAVER = 4,
};

// A failed Direct3D call inside an operation of the device: thrown by
// pointer and caught (and deleted) in the same operation.
class Direct3DException {
public:
    Direct3DException(HRESULT result, std::string call) : m_result(result), m_call(std::move(call)) {}
    HRESULT result() const { return m_result; }
    const std::string& call() const { return m_call; }

private:
    HRESULT m_result;
    std::string m_call;
};

// The program text of a kind for a version setting (PSV_2_0 as written,
// PSV_3_0 rewritten for that profile); empty for another kind.
std::string pixelShaderText(int kind, int version);
// The name of a kind as the parameters report it.
std::string pixelShaderKindName(int kind);

// The assembled programs of the process, by version setting and kind; an
// entry holds one reference per device using it.
class PixelShaderCache {
public:
    static PixelShaderCache& instance();

    // The entry's program with one more reference, assembling it first
    // when there is none; null with the call's name, code and the
    // assembler's messages when assembly failed.
    ID3DXBuffer* acquire(int version, int kind, HRESULT& result, std::string& messages);
    // One reference fewer; the entry goes with its last one.
    void release(int version, int kind);
    // The references an entry holds (0: no entry). For tests.
    int references(int version, int kind);

private:
    struct Entry {
        ID3DXBuffer* code = nullptr;
        int references = 0;
    };
    zt_renderer::RankedMutex m_lock{zt_renderer::LockRank::PixelShaderCache, "pixel shader cache"};
    // version -> kind -> entry; a version without entries has no map.
    std::vector<std::pair<int, std::vector<std::pair<int, Entry>>>> m_versions;
};

class Direct3DDevice {
public:
    // d3d, osdLock and osdBitmap are the display's and stay its own.
    Direct3DDevice(IDirect3D9* d3d, HWND window, zt_renderer::RankedMutex* osdLock, WindowDib* osdBitmap,
                   unsigned adapter, unsigned width, unsigned height, std::uint32_t colour, int fields,
                   COLORREF backgroundColor, int deinterlacingMode, int pixelShaderVersion, bool weave, float deintT1,
                   float deintT2, bool& windowSizeZero);
    ~Direct3DDevice();
    Direct3DDevice(const Direct3DDevice&) = delete;
    Direct3DDevice& operator=(const Direct3DDevice&) = delete;

    // A texture for one plane of a field: system memory for frames, the
    // default pool for the device's own; fullHeight holds both fields;
    // divisor divides both sizes. Null (and the device unusable) on failure.
    IDirect3DTexture9* allocateTexture(bool systemMemory, bool fullHeight, unsigned divisor);

    // The decoder's raw frames over a frame's textures (decoding thread):
    // where each field lands follows the field count and the mode.
    void lockFrameTextures(IDirect3DTexture9* const* top, IDirect3DTexture9* const* bottom,
                           zt_ci::RawVideoFrame** topFrame, zt_ci::RawVideoFrame** bottomFrame, int mode);
    void unlockFrameTextures(IDirect3DTexture9* const* top, IDirect3DTexture9* const* bottom);

    // Draws the frame (a Direct3DDisplay::D3DFrame): 0, -1, -2 or -3.
    int updateSurface(IDisplay::IFrame* frame, const RECT* source, const RECT* destination, bool clear, bool osdVisible,
                      bool osdChanged, bool skipUpload, bool& secondFieldPending);
    // Draws the textures already on the device again; needsReset when the
    // device must be reset first.
    bool redrawLastFrame(IDisplay::IFrame* frame, const RECT* source, const RECT* destination, bool osdVisible,
                         bool osdChanged, bool& needsReset);

    // Saves the render target's picture as 0x00RRGGBB pixels.
    void backupRenderTarget();
    // A copy of the saved picture (after backing up the current one unless
    // recentlyReset) that the caller frees with delete[].
    bool getSnapshot(bool recentlyReset, int& width, int& height, std::uint8_t*& pixels, int& pitch, int& bitsPerPixel,
                     bool& mustFree);

    // Resets a lost device and rebuilds every object.
    void resetDevice();
    void setWeave(bool weave);
    void setBackgroundColor(COLORREF color) { m_backgroundColor = color; }
    void setDeintT1(float value) { m_deintT1 = value; }
    void setDeintT2(float value) { m_deintT2 = value; }

    IDirect3DDevice9* getDevice() const { return m_device; }
    void getBackBufferSize(int& width, int& height) const;
    bool hasPixelShader() const { return m_pixelShader != nullptr; }
    unsigned getRenderTargetHeight() const;
    bool isOk() const { return m_ok; }
    bool osdReady() const { return m_osdReady; }
    float deintT1() const { return m_deintT1; }
    float deintT2() const { return m_deintT2; }
    int shaderKind() const { return m_shaderKind; }
    DWORD vertexFormat() const { return m_vertexFormat; }
    unsigned vertexSize() const { return m_vertexSize; }
    unsigned texturesPerField() const { return m_texturesPerField; }
    D3DFORMAT textureFormat() const { return m_textureFormat; }
    D3DFORMAT renderTargetFormat() const { return m_renderTargetFormat; }
    // Slot i of the twelve device textures (current top, current bottom,
    // previous top, previous bottom; three planes each).
    IDirect3DTexture9* texture(int i) const { return i >= 0 && i < 12 ? m_textures[i] : nullptr; }
    IDirect3DSurface9* renderTarget() const { return m_renderTarget; }
    IDirect3DTexture9* osdTexture() const { return m_osdTexture; }
    const std::uint8_t* scratch() const { return m_scratch.get(); }

    // The direct3D* keys.
    void processParameters(const JParams& request, JParams& result);

    // Whether a colour has one texture per plane.
    static bool isPlanar(std::uint32_t colour);
    // The texture format of a colour (D3DFMT_UNKNOWN for one without).
    static D3DFORMAT textureFormatOf(std::uint32_t colour);

private:
    void initializeDevice(HWND window, bool& windowSizeZero);
    void reinitializeDevice();
    void initializeSurfaces();
    void initializeSamplerStates();
    void initializePixelShader();
    void releasePixelShader();
    void initializeVertexData();
    void computePlainVertices(float w, float h);
    void computeYuvVertices(float w, float h);
    void computeRgbFieldVertices(float w, float h);
    void computeYuvFieldVertices(float w, float h);
    void initializeVertices(const std::vector<float>& first, const std::vector<float>& second);
    void initializeOsd();
    void copyOsd();
    void drawOsd(IDirect3DSurface9* backBuffer);
    void bindTextures(bool primary, bool jump);
    void releaseDeviceObjects(bool releaseDevice);
    void lockTextures(IDirect3DTexture9* const* set, zt_ci::RawVideoFrame** first, zt_ci::RawVideoFrame** second);
    void unlockTextures(IDirect3DTexture9* const* set);
    void updateTexture(IDirect3DTexture9* source, IDirect3DTexture9* destination);
    // Releases a Direct3D object (a count left is logged) and nulls it.
    template <class T>
    void releaseObject(T*& object) {
        if (!object) return;
        const ULONG references = object->Release();
        ZT_ASSERT_TEXT(references == 0, "uReferences == 0");
        object = nullptr;
    }
    bool holdsBothFields(IDirect3DTexture9* texture) const;

    bool m_ok = true;
    IDirect3D9* m_d3d;
    zt_renderer::RankedMutex* m_osdLock;
    WindowDib* m_osdBitmap;
    unsigned m_adapter;
    unsigned m_width;
    unsigned m_height;  // of one field
    std::uint32_t m_colour;
    int m_fields;
    COLORREF m_backgroundColor;
    int m_deinterlacingMode;
    IDirect3DDevice9* m_device = nullptr;
    D3DDEVTYPE m_deviceType = static_cast<D3DDEVTYPE>(0x7FFFFFFF);
    D3DTEXTUREFILTERTYPE m_stretchFilter = D3DTEXF_NONE;
    unsigned m_texturesPerField;
    D3DFORMAT m_textureFormat;
    D3DFORMAT m_renderTargetFormat = D3DFMT_UNKNOWN;
    D3DSURFACE_DESC m_backBufferDesc{};
    D3DPRESENT_PARAMETERS m_presentParameters{};
    std::uint64_t m_lastFrameNumber = 0;
    zt_renderer::RankedMutex m_lock{zt_renderer::LockRank::Direct3DDrawing, "Direct3D drawing"};
    DWORD m_shaderVersionCaps = 0;
    int m_pixelShaderVersion;
    int m_shaderKind = PSK_NONE;
    bool m_weave;
    float m_deintT1;
    float m_deintT2;
    IDirect3DPixelShader9* m_pixelShader = nullptr;
    DWORD m_vertexFormat = 0;
    unsigned m_vertexSize = 0;
    IDirect3DVertexBuffer9* m_verticesFirst = nullptr;
    IDirect3DVertexBuffer9* m_verticesSecond = nullptr;
    IDirect3DTexture9* m_textures[12] = {};
    std::unique_ptr<std::uint8_t[]> m_scratch;
    IDirect3DTexture9* m_osdTexture = nullptr;
    IDirect3DVertexBuffer9* m_osdVertices = nullptr;
    bool m_osdReady = false;
    IDirect3DSurface9* m_renderTarget = nullptr;
    std::unique_ptr<std::uint32_t[]> m_backup;
};
