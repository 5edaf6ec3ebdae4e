// Direct3DDevice (d3ddevice.h): creation, the surfaces and textures, the
// frame locks, the drawing pass, backup and snapshot, reset, the parameters.
// The shader programs, vertex tables and sampler binding are in
// d3ddevice_shaders.cpp, the OSD overlay in d3ddevice_osd.cpp.
#include "d3ddevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "JLog.h"
#include "d3ddisplay.h"
#include "debug_switches.h"
#include "jdiag.h"

namespace {

constexpr std::uint32_t kIYUV = ZTCI_IYUV;
constexpr std::uint32_t kYU16 = ZTCI_YU16;
constexpr std::uint32_t kYUV9 = ZTCI_YUV9;
constexpr std::uint32_t kY800 = ZTCI_Y800;
constexpr std::uint32_t kYUY2 = ZTCI_YUY2;
constexpr std::uint32_t kBGR3 = ZTCI_BGR24;
constexpr std::uint32_t kRGB4 = ZTCI_RGB32;
constexpr std::uint32_t kBGR4 = ZTCI_BGR32;
constexpr std::uint32_t kY41P = ZTCI_Y41P;

// Throws the failure of a call inside an operation.
void check(HRESULT result, const char* call) {
    // Throws a pointer, so handlers have to catch Direct3DException* and delete it; the ones here
    // wrap it in a unique_ptr as their first step. A catch by reference would not match. Raise
    // nothing through check outside such a try block.
    if (FAILED(result)) throw new Direct3DException(result, call);
}

// For an unlisted type the returned pointer is into scratch, so the caller must keep scratch alive
// and unchanged while it uses the name. The listed types return literals, which need no such care.
const char* deviceTypeName(D3DDEVTYPE type, std::string& scratch) {
    switch (static_cast<unsigned>(type)) {
        case 1: return "HAL";
        case 2: return "REF";
        case 3: return "SW";
        case 0x7FFFFFFFu: return "FORCE_DWORD";
        default: scratch = std::to_string(static_cast<unsigned>(type)); return scratch.c_str();
    }
}

std::string formatName(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_R8G8B8: return "R8G8B8";
        case D3DFMT_A8R8G8B8: return "A8R8G8B8";
        case D3DFMT_X8R8G8B8: return "X8R8G8B8";
        case D3DFMT_R5G6B5: return "R5G6B5";
        case D3DFMT_X1R5G5B5: return "X1R5G5B5";
        case D3DFMT_A1R5G5B5: return "A1R5G5B5";
        case D3DFMT_X8B8G8R8: return "X8B8G8R8";
        case D3DFMT_A2R10G10B10: return "A2R10G10B10";
        case D3DFMT_L8: return "L8";
        case D3DFMT_YUY2: return "YUY2";
        case D3DFMT_UYVY: return "UYVY";
        default: return std::to_string(static_cast<unsigned>(format));
    }
}

std::string filterName(D3DTEXTUREFILTERTYPE filter) {
    switch (static_cast<unsigned>(filter)) {
        case 0: return "NONE";
        case 1: return "POINT";
        case 2: return "LINEAR";
        case 3: return "ANISOTROPIC";
        case 6: return "PYRAMIDALQUAD";
        case 7: return "GAUSSIANQUAD";
        case 0x7FFFFFFFu: return "FORCE_DWORD";
        default: return std::to_string(static_cast<unsigned>(filter));
    }
}

}  // namespace

// Decides between three textures per field and one: the constructor derives m_texturesPerField
// from it. Y800 is not planar here, since it has a luma plane alone and fits in one L8 texture.
bool Direct3DDevice::isPlanar(std::uint32_t colour) { return colour == kIYUV || colour == kYU16 || colour == kYUV9; }

// A planar picture becomes separate 8-bit textures, one per plane, so this is the format of a
// plane and not of the whole picture. Direct3D names its channels from the high bits down:
// X8B8G8R8 lies in memory as R, G, B, X, which is why RGB4 maps to it and BGR4 to X8R8G8B8. An
// unlisted colour gives D3DFMT_UNKNOWN.
D3DFORMAT Direct3DDevice::textureFormatOf(std::uint32_t colour) {
    if (isPlanar(colour) || colour == kY800) return D3DFMT_L8;
    if (colour == kYUY2) return D3DFMT_YUY2;
    if (colour == kBGR3) return D3DFMT_R8G8B8;
    if (colour == kRGB4) return D3DFMT_X8B8G8R8;
    if (colour == kBGR4) return D3DFMT_X8R8G8B8;
    if (colour == kY41P) return D3DFMT_UYVY;
    return D3DFMT_UNKNOWN;
}

// The order of the steps matters: the pixel shader comes before the surfaces, because
// initializeSurfaces chooses the number and height of the textures by whether m_pixelShader
// exists. Construction does not throw for Direct3D failures; the caller has to look at m_ok, and
// at windowSizeZero for the case of an empty window. resetDevice repeats the same sequence after a
// reset.
Direct3DDevice::Direct3DDevice(IDirect3D9* d3d, HWND window, zt_renderer::RankedMutex* osdLock, WindowDib* osdBitmap,
                               unsigned adapter, unsigned width, unsigned height, std::uint32_t colour, int fields,
                               COLORREF backgroundColor, int deinterlacingMode, int pixelShaderVersion, bool weave,
                               float deintT1, float deintT2, bool& windowSizeZero)
    : m_d3d(d3d),
      m_osdLock(osdLock),
      m_osdBitmap(osdBitmap),
      m_adapter(adapter),
      m_width(width),
      m_height(height),
      m_colour(colour),
      m_fields(fields),
      m_backgroundColor(backgroundColor),
      m_deinterlacingMode(deinterlacingMode),
      m_texturesPerField(isPlanar(colour) ? 3 : 1),
      m_textureFormat(textureFormatOf(colour)),
      m_pixelShaderVersion(pixelShaderVersion),
      m_weave(weave),
      m_deintT1(deintT1),
      m_deintT2(deintT2) {
    windowSizeZero = false;
    if (!m_d3d) {
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::Direct3DDevice - IDirect3D9 interface not created");
        m_ok = false;
        return;
    }
    // Room for one field at four bytes a pixel, the widest layout lockTextures describes with it.
    // It is plain memory, so it stays valid across a device reset.
    m_scratch.reset(new std::uint8_t[static_cast<std::size_t>(width) * height * 4]());
    initializeDevice(window, windowSizeZero);
    if (!m_ok) return;
    initializePixelShader();
    initializeSurfaces();
    initializeVertexData();
    initializeOsd();
    initializeSamplerStates();
}

Direct3DDevice::~Direct3DDevice() { releaseDeviceObjects(true); }

// m_height is the height of one field when m_fields is 2. Weave and bob draw both fields' lines,
// so 288 lines per field give a target of 576 rows; showing a single field leaves it at 288. The
// render target, the backup and the snapshot must all take their height from here.
unsigned Direct3DDevice::getRenderTargetHeight() const {
    return m_fields == 2 && (m_deinterlacingMode == DEM_WEAVE_OR_HYBRID || m_deinterlacingMode == DEM_BOB_OR_HYBRID)
               ? 2 * m_height
               : m_height;
}

void Direct3DDevice::getBackBufferSize(int& width, int& height) const {
    // The size is requested as 0, and CreateDevice or Reset writes the real one into
    // m_presentParameters, so these fields are meaningful once a device exists.
    width = m_device ? static_cast<int>(m_presentParameters.BackBufferWidth) : 0;
    height = m_device ? static_cast<int>(m_presentParameters.BackBufferHeight) : 0;
}

// --- creation --------------------------------------------------------------

void Direct3DDevice::initializeDevice(HWND window, bool& windowSizeZero) {
    D3DCAPS9 caps{};
    if (FAILED(m_d3d->GetDeviceCaps(m_adapter, D3DDEVTYPE_HAL, &caps))) {
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeDevice - D3DDEVTYPE_HAL not supported on adapter %d",
               static_cast<int>(m_adapter));
        m_ok = false;
        return;
    }
    m_deviceType = caps.DeviceType;
    // The zeroed fields carry meaning in windowed mode: a back buffer width and height of 0 take
    // the window's client size, and format 0 (D3DFMT_UNKNOWN) takes the display's current format.
    m_presentParameters = D3DPRESENT_PARAMETERS{};
    m_presentParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    m_presentParameters.Windowed = TRUE;
    m_presentParameters.Flags = D3DPRESENTFLAG_VIDEO;
    m_presentParameters.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    RECT r{};
    GetWindowRect(window, &r);
    const bool empty = r.top >= r.bottom || r.left >= r.right;
    // D3DCREATE_MULTITHREADED makes the runtime serialise calls on the device, which is needed if
    // frames are locked on one thread while another draws. Software vertex processing costs little
    // here, as the picture is a strip of four vertices.
    const HRESULT hr = m_d3d->CreateDevice(m_adapter, m_deviceType, window,
                                           D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                           &m_presentParameters, &m_device);
    if (SUCCEEDED(hr)) {
        reinitializeDevice();
    } else {
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeDevice - %s failed (hResult = 0x%x), window size %d %d",
               "CreateDevice", static_cast<unsigned>(hr), static_cast<int>(r.bottom - r.top),
               static_cast<int>(r.right - r.left));
        m_device = nullptr;
        releaseDeviceObjects(false);
        m_ok = false;
    }
    // An empty window is reported only when creation failed; if CreateDevice accepted it,
    // windowSizeZero stays false. The flag lets the caller tell a window without area from a
    // device that cannot be made.
    if (empty && !m_ok) {
        ZT_LOG(JLOG_WARNING, "Direct3DDevice::initializeDevice - window size 0, CreateDevice failed");
        windowSizeZero = true;
    }
}

// Sets up what belongs to a fresh device and is lost in a Reset, so it runs after creation and
// again after each successful reset. m_backBufferDesc, filled here, must be known before
// initializeSurfaces, which tests render target formats against it.
void Direct3DDevice::reinitializeDevice() {
    IDirect3DSurface9* backBuffer = nullptr;
    try {
        D3DCAPS9 caps{};
        check(m_device->GetDeviceCaps(&caps), "GetDeviceCaps");
        const DWORD f = caps.StretchRectFilterCaps;
        // Both shrinking and enlarging must be supported, because the same filter serves whatever
        // ratio the window has to the picture. With neither pair present, m_stretchFilter keeps
        // its earlier value.
        if ((f & D3DPTFILTERCAPS_MINFLINEAR) && (f & D3DPTFILTERCAPS_MAGFLINEAR)) {
            m_stretchFilter = D3DTEXF_LINEAR;
        } else if ((f & D3DPTFILTERCAPS_MINFPOINT) && (f & D3DPTFILTERCAPS_MAGFPOINT)) {
            m_stretchFilter = D3DTEXF_POINT;
        }
        m_shaderVersionCaps = caps.PixelShaderVersion;
        // The picture is one flat strip: there is nothing to test depth against, and with culling
        // off the winding order of its vertices cannot make it vanish. Reset puts these states
        // back to their defaults, hence the setting here.
        check(m_device->SetRenderState(D3DRS_ZENABLE, FALSE), "SetRenderState(D3DRS_ZENABLE)");
        check(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), "SetRenderState(D3DRS_CULLMODE)");
        check(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), "SetRenderState(D3DRS_LIGHTING)");
        m_backBufferDesc = D3DSURFACE_DESC{};
        check(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), "GetBackBuffer");
        check(backBuffer->GetDesc(&m_backBufferDesc), "GetDesc");
        // GetBackBuffer added a reference. It has to be given back, as a back buffer still
        // referenced makes a later Reset fail. Nothing after this line in the block can throw, so
        // the handler cannot release it twice.
        backBuffer->Release();
    } catch (Direct3DException* e) {
        const std::unique_ptr<Direct3DException> owned(e);
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::reinitializeDevice - %s failed (hResult = 0x%x)", e->call().c_str(),
               static_cast<unsigned>(e->result()));
        if (backBuffer) backBuffer->Release();
        releaseDeviceObjects(false);
    }
}

// Fills the twelve slots of m_textures in groups of three planes: 0 to 2 the current top field, 3
// to 5 the current bottom field, 6 to 8 the previous top field, 9 to 11 the previous bottom field.
// A packed format uses the first slot of a group. Which groups exist depends on the mode, the
// number of fields and the shader, and empty slots are a normal state that the upload skips.
void Direct3DDevice::initializeSurfaces() {
    if (!m_device) return;
    // In order of preference; the first that can be a render target and be converted to the back
    // buffer's format wins. backupRenderTarget has to understand each entry: a format added here
    // needs a case there, unless it has 8-bit channels in four bytes, which the default case
    // reads.
    static constexpr D3DFORMAT kCandidates[] = {D3DFMT_A2R10G10B10, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,
                                                D3DFMT_A1R5G5B5,    D3DFMT_X1R5G5B5, D3DFMT_R5G6B5};
    m_renderTargetFormat = D3DFMT_UNKNOWN;
    for (D3DFORMAT f : kCandidates) {
        if (SUCCEEDED(m_d3d->CheckDeviceFormat(m_adapter, m_deviceType, m_backBufferDesc.Format, D3DUSAGE_RENDERTARGET,
                                               D3DRTYPE_SURFACE, f)) &&
            SUCCEEDED(m_d3d->CheckDeviceFormatConversion(m_adapter, m_deviceType, f, m_backBufferDesc.Format))) {
            m_renderTargetFormat = f;
            break;
        }
    }
    if (m_renderTargetFormat == D3DFMT_UNKNOWN) {
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::Direct3DDevice - No compatible color format for render target");
        releaseDeviceObjects(false);
        return;
    }
    try {
        check(m_device->CreateRenderTarget(m_width, getRenderTargetHeight(), m_renderTargetFormat, D3DMULTISAMPLE_NONE,
                                           0, FALSE, &m_renderTarget, nullptr),
              "CreateRenderTarget");
        // Drawing goes to this surface and not to the back buffer; updateSurface scales it over
        // afterwards. SetRenderTarget also sets the viewport to the full surface, so the double
        // height of weave and bob needs no further call.
        check(m_device->SetRenderTarget(0, m_renderTarget), "SetRenderTarget");
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0, 0);
    } catch (Direct3DException* e) {
        const std::unique_ptr<Direct3DException> owned(e);
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeSurfaces - %s failed (hResult = 0x%x)", e->call().c_str(),
               static_cast<unsigned>(e->result()));
        releaseDeviceObjects(false);
        return;
    }
    // Weaving without a shader is done by memory layout: one texture holds the lines of both
    // fields alternately. With a shader, the fields stay in separate textures and are joined while
    // drawing.
    const bool fullHeight = m_deinterlacingMode == DEM_WEAVE_OR_HYBRID && !m_pixelShader;
    for (unsigned j = 0; j < m_texturesPerField; ++j) {
        m_textures[j] = allocateTexture(false, fullHeight, j == 0 ? 1 : 2);
        if (!m_textures[j]) {
            ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeSurfaces - Could not allocate current top field texture");
            releaseDeviceObjects(false);
            return;
        }
    }
    // The bottom field gets its own textures when it is shown separately (bob) or joined by the
    // shader (weave). The remaining case, weave without a shader, already has it in the
    // full-height top textures.
    if (m_fields == 2 &&
        (m_deinterlacingMode == DEM_BOB_OR_HYBRID || (m_deinterlacingMode == DEM_WEAVE_OR_HYBRID && m_pixelShader))) {
        for (unsigned j = 0; j < m_texturesPerField; ++j) {
            m_textures[3 + j] = allocateTexture(false, false, j == 0 ? 1 : 2);
            if (!m_textures[3 + j]) {
                ZT_LOG(JLOG_ERROR,
                       "Direct3DDevice::initializeSurfaces - Could not allocate current bottom field texture");
                releaseDeviceObjects(false);
                return;
            }
        }
        const auto releasePrevious = [this] {
            for (int i = 6; i < 12; ++i) releaseObject(m_textures[i]);
        };
        // The previous fields serve the shader alone, so a device without one saves the six
        // textures.
        if (!m_pixelShader) {
            releasePrevious();
        } else {
            // A failure in allocateTexture for a device texture also clears m_ok. Here that is not
            // final: the previous fields are optional, and the branch below falls back to drawing
            // without the shader.
            bool all = true;
            for (unsigned j = 0; j < m_texturesPerField && all; ++j) {
                m_textures[6 + j] = allocateTexture(false, false, j == 0 ? 1 : 2);
                m_textures[9 + j] = allocateTexture(false, false, j == 0 ? 1 : 2);
                all = m_textures[6 + j] && m_textures[9 + j];
            }
            if (!all) {
                ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeSurfaces - could not allocate textures for pixel shader");
                releasePrevious();
                releasePixelShader();
                // Drawing goes on without the shader, in the layout of a
                // device without one: weaving needs the current top field
                // textures at full height (the frames are made so, seeing
                // no shader).
                m_ok = true;
                if (m_deinterlacingMode == DEM_WEAVE_OR_HYBRID) {
                    for (int i = 0; i < 6; ++i) releaseObject(m_textures[i]);
                    for (unsigned j = 0; j < m_texturesPerField; ++j) {
                        m_textures[j] = allocateTexture(false, true, j == 0 ? 1 : 2);
                        if (!m_textures[j]) {
                            ZT_LOG(JLOG_ERROR,
                                   "Direct3DDevice::initializeSurfaces - Could not allocate current top field texture");
                            releaseDeviceObjects(false);
                            return;
                        }
                    }
                }
            }
        }
    } else {
        // One field is shown, or both lie in one texture, so the current top group is enough. A
        // planar format keeps its shader even so, since its planes are three separate luminance
        // textures that must be combined into a colour; a packed format holds the pixel in one
        // texture.
        for (int i = 3; i < 12; ++i) releaseObject(m_textures[i]);
        if (!isPlanar(m_colour)) releasePixelShader();
    }
}

// System memory textures are the frames' own, which the decoder writes through a lock;
// default-pool textures are the device's. UpdateTexture demands exactly this pairing of source and
// destination. The caller owns the returned reference. Default-pool textures must be released
// before a Reset.
IDirect3DTexture9* Direct3DDevice::allocateTexture(bool systemMemory, bool fullHeight, unsigned divisor) {
    if (!m_device) return nullptr;
    // The chroma planes: IYUV's half width and half height; YU16's half
    // width and full height; YUV9's quarter width and quarter height.
    unsigned w = m_width / divisor;
    // For a 720 by 288 field in a two-field texture of full height, the first plane is 720 by 576.
    // A chroma plane is then 360 by 288 for IYUV, 360 by 576 for YU16 and 180 by 144 for YUV9.
    // Division drops a remainder, so an odd size loses its last chroma column or row.
    unsigned h = (fullHeight ? static_cast<unsigned>(m_fields) * m_height : m_height) / divisor;
    if (divisor != 1 && m_colour == kYU16) h = fullHeight ? static_cast<unsigned>(m_fields) * m_height : m_height;
    if (divisor != 1 && m_colour == kYUV9) {
        w = m_width / 4;
        h = (fullHeight ? static_cast<unsigned>(m_fields) * m_height : m_height) / 4;
    }
    IDirect3DTexture9* texture = nullptr;
    const HRESULT hr = m_device->CreateTexture(w, h, 1, 0, m_textureFormat,
                                               systemMemory ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT, &texture, nullptr);
    if (FAILED(hr)) {
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::allocateTexture - %s failed (hResult = 0x%x)", "CreateTexture",
               static_cast<unsigned>(hr));
        // A frame's texture refused leaves one frame fewer, the device
        // usable; a texture of the device's own leaves it unusable.
        if (!systemMemory) m_ok = false;
        return nullptr;
    }
    return texture;
}

void Direct3DDevice::initializeSamplerStates() {
    if (!m_device) return;
    try {
        // Clamping keeps the linear filter from mixing in pixels of the opposite edge at the
        // picture's border. A Reset undoes these states, so resetDevice calls this again. A
        // failure is only logged and m_ok stays as it was: the picture can still be drawn.
        for (DWORD s = 0; s < 8; ++s) {
            check(m_device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP),
                  "SetSamplerState(D3DSAMP_ADDRESSU)");
            check(m_device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP),
                  "SetSamplerState(D3DSAMP_ADDRESSV)");
            check(m_device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR),
                  "SetSamplerState(D3DSAMP_MAGFILTER)");
        }
    } catch (Direct3DException* e) {
        const std::unique_ptr<Direct3DException> owned(e);
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeSamplerStates - %s failed (hResult = 0x%x)", e->call().c_str(),
               static_cast<unsigned>(e->result()));
    }
}

// --- the frames' textures ------------------------------------------------------

void Direct3DDevice::lockTextures(IDirect3DTexture9* const* set, zt_ci::RawVideoFrame** first,
                                  zt_ci::RawVideoFrame** second) {
    const unsigned planes = m_texturesPerField;
    bool complete = true;
    // A set counts as present only when each plane of the field has a texture; one missing plane
    // sends the whole field to scratch. unlockTextures applies the same test, and the two must
    // agree or a texture would be unlocked without a lock.
    for (unsigned i = 0; i < planes; ++i) complete = complete && set[i];
    if (!complete) {
        // A field that is not shown: the decoder writes it into scratch.
        std::uint8_t* s = m_scratch.get();
        // The first plane fills the buffer exactly: 720 by 288 gives a pitch of 2880 and 829440
        // bytes. The chroma planes use half that pitch and at most as many rows, so they fit too.
        // The three planes may overlap because nobody reads what is written here.
        const int pitch = static_cast<int>(m_width) * 4;
        if (planes == 3) {
            *first = new zt_ci::RawVideoFrame(m_colour, m_width, m_height, s, pitch, s, static_cast<int>(m_width) * 2,
                                              s, static_cast<int>(m_width) * 2);
        } else {
            *first = new zt_ci::RawVideoFrame(m_colour, m_width, m_height, s, pitch, nullptr, 0, nullptr, 0);
        }
        return;
    }
    D3DLOCKED_RECT locked[3] = {};
    for (unsigned i = 0; i < planes; ++i) {
        const HRESULT hr = set[i]->LockRect(0, &locked[i], nullptr, 0);
        if (FAILED(hr)) {
            // Takes back the locks already made, so that no plane stays locked. *first and *second
            // are left as the caller passed them, so they have to be null beforehand for a failure
            // to be noticed.
            for (unsigned k = 0; k < i; ++k) set[k]->UnlockRect(0);
            ZT_LOG(JLOG_ERROR, "Direct3DDevice::lockTextures - %s failed (hResult = 0x%x)", "LockRect",
                   static_cast<unsigned>(hr));
            return;
        }
    }
    ZT_ASSERT_TEXT(planes == 1 || planes == 3, "m_uTexturesPerField == 1 || m_uTexturesPerField == 3");
    std::uint8_t* p[3] = {};
    int pitch[3] = {};
    for (unsigned i = 0; i < planes; ++i) {
        p[i] = static_cast<std::uint8_t*>(locked[i].pBits);
        pitch[i] = locked[i].Pitch;
    }
    // Doubling the pitch makes each frame step over the other field's line. With a pitch of 768,
    // the first frame's lines start at 0, 1536, 3072 and the second's at 768, 2304, 3840. The null
    // tests keep the absent planes of a packed format null instead of offsetting them.
    if (second) {
        // One texture holds both fields: the even lines and the odd lines.
        *first = new zt_ci::RawVideoFrame(m_colour, m_width, m_height, p[0], 2 * pitch[0], p[1], 2 * pitch[1], p[2],
                                          2 * pitch[2]);
        *second = new zt_ci::RawVideoFrame(m_colour, m_width, m_height, p[0] + pitch[0], 2 * pitch[0],
                                           p[1] ? p[1] + pitch[1] : nullptr, 2 * pitch[1],
                                           p[2] ? p[2] + pitch[2] : nullptr, 2 * pitch[2]);
    } else {
        *first = new zt_ci::RawVideoFrame(m_colour, m_width, m_height, p[0], pitch[0], p[1], pitch[1], p[2], pitch[2]);
    }
}

void Direct3DDevice::unlockTextures(IDirect3DTexture9* const* set) {
    // An incomplete set was given scratch memory by lockTextures and holds no lock, so there is
    // nothing to undo.
    for (unsigned i = 0; i < m_texturesPerField; ++i)
        if (!set[i]) return;
    for (unsigned i = 0; i < m_texturesPerField; ++i) {
        const HRESULT hr = set[i]->UnlockRect(0);
        if (FAILED(hr)) {
            ZT_LOG(JLOG_ERROR, "Direct3DDevice::unlockTextures - %s failed (hResult = 0x%x)", "UnlockRect",
                   static_cast<unsigned>(hr));
            return;
        }
    }
}

// Judges by the texture itself and not by the present mode, since the frame may have been made
// under another one. With two fields of 288 lines, a height of 576 passes and 288 does not. A null
// texture or a failed query counts as no.
bool Direct3DDevice::holdsBothFields(IDirect3DTexture9* texture) const {
    D3DSURFACE_DESC desc{};
    return texture && SUCCEEDED(texture->GetLevelDesc(0, &desc)) &&
           desc.Height >= static_cast<unsigned>(m_fields) * m_height;
}

void Direct3DDevice::lockFrameTextures(IDirect3DTexture9* const* top, IDirect3DTexture9* const* bottom,
                                       zt_ci::RawVideoFrame** topFrame, zt_ci::RawVideoFrame** bottomFrame, int mode) {
    // Both fields go into one texture only when the frame's textures were
    // made that high: a shader lost since (a failed switch of setWeave)
    // must not have the decoder write a second field past their end.
    if (m_fields == 2 && mode == DEM_WEAVE_OR_HYBRID && !m_pixelShader && holdsBothFields(top[0])) {
        lockTextures(top, topFrame, bottomFrame);
    } else if (m_fields == 2 && mode == DEM_BOTTOM_FIELDS_ONLY) {
        // The fields trade places: the bottom field is written into the top set. In this mode the
        // device has just the current top group, which updateSurface loads from the frame's top
        // set, so this swap is what brings the bottom field to the screen. The top field goes to
        // the bottom set, or to scratch if that set is incomplete.
        lockTextures(top, bottomFrame, nullptr);
        lockTextures(bottom, topFrame, nullptr);
    } else {
        lockTextures(top, topFrame, nullptr);
        if (m_fields == 2) {
            lockTextures(bottom, bottomFrame, nullptr);
        } else {
            *bottomFrame = nullptr;
        }
    }
}

void Direct3DDevice::unlockFrameTextures(IDirect3DTexture9* const* top, IDirect3DTexture9* const* bottom) {
    unlockTextures(top);
    unlockTextures(bottom);
}

void Direct3DDevice::updateTexture(IDirect3DTexture9* source, IDirect3DTexture9* destination) {
    // Not an error: the single-field modes have no bottom textures on the device, and
    // updateSurface calls this for both fields regardless.
    if (!source || !destination) return;
    const HRESULT hr = m_device->UpdateTexture(source, destination);
    if (FAILED(hr))
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::updateTexture - %s failed (hResult = 0x%x)", "UpdateTexture",
               static_cast<unsigned>(hr));
}

// --- drawing -------------------------------------------------------------------

int Direct3DDevice::updateSurface(IDisplay::IFrame* frame, const RECT* source, const RECT* destination, bool clear,
                                  bool osdVisible, bool osdChanged, bool skipUpload, bool& secondFieldPending) {
    // The results: 0 the frame was presented, -1 the device is unusable or a call failed, -2 the
    // device is ready to be reset, -3 nothing can be drawn at present (no device, a lost device or
    // a foreign frame).
    if (!m_ok) return -1;
    // Null for a null frame as well as for a frame of another display, so the test below covers
    // both before getFrameNumber is called.
    auto* d3dFrame = dynamic_cast<Direct3DDisplay::D3DFrame*>(frame);
    if (!m_device || !d3dFrame) {
        secondFieldPending = false;
        return -3;
    }
    const HRESULT cooperation = m_device->TestCooperativeLevel();
    if (cooperation != D3D_OK) {
        secondFieldPending = false;
        // A lost device cannot be reset yet, so the caller can just try again later;
        // D3DERR_DEVICENOTRESET means it has come back and resetDevice may run.
        if (cooperation == D3DERR_DEVICELOST) return -3;
        if (cooperation == D3DERR_DEVICENOTRESET) return -2;
    }
    const std::uint64_t number = frame->getFrameNumber();
    // In bob mode a frame is passed twice, and a repeated number marks the second field. After
    // frame 41, frame 42 is primary with no jump and sets secondFieldPending; 42 again is the
    // second pass and clears it; 45 after that is a jump, as 3 exceeds 1. The subtraction is
    // unsigned, so a number that goes backwards wraps to a huge value and counts as a jump too.
    const bool bob = m_fields == 2 && m_deinterlacingMode == DEM_BOB_OR_HYBRID;
    const bool primary = !(bob && number == m_lastFrameNumber);
    const bool jump = number - m_lastFrameNumber > 1;
    m_lastFrameNumber = number;
    secondFieldPending = m_fields == 2 && primary && m_deinterlacingMode == DEM_BOB_OR_HYBRID;
    if (primary && !skipUpload) {
        // The second bob pass skips this because the primary pass uploaded both fields. Swapping
        // moves pointers, not pixels: the texture of the oldest field becomes the current one and
        // is overwritten by the upload. Running it twice for one frame would make the frame its
        // own predecessor.
        for (unsigned i = 0; i < m_texturesPerField; ++i) {
            // The current fields become the previous ones.
            if (m_textures[i] && m_textures[6 + i]) std::swap(m_textures[i], m_textures[6 + i]);
            if (m_textures[3 + i] && m_textures[9 + i]) std::swap(m_textures[3 + i], m_textures[9 + i]);
            updateTexture(d3dFrame->getTopTexture(i), m_textures[i]);
            updateTexture(d3dFrame->getBottomTexture(i), m_textures[3 + i]);
        }
    }
    if (osdVisible && osdChanged) copyOsd();

    IDirect3DSurface9* backBuffer = nullptr;
    bool inScene = false;
    // Locked just before the textures and shader are bound and held until the function returns,
    // Present included. setWeave takes the same lock, so it cannot replace the shader in the
    // middle of a pass.
    std::unique_lock<zt_renderer::RankedMutex> drawing(m_lock, std::defer_lock);
    try {
        check(m_device->SetFVF(m_vertexFormat), "SetFVF");
        check(m_device->SetStreamSource(0, primary ? m_verticesFirst : m_verticesSecond, 0, m_vertexSize),
              "SetStreamSource");
        drawing.lock();
        bindTextures(primary, jump);
        check(m_device->BeginScene(), "BeginScene");
        inScene = true;
        // Two triangles of a strip cover the render target with the picture at its own size;
        // scaling to the window is left to StretchRect.
        check(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), "DrawPrimitive");
        check(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), "GetBackBuffer");
        if (clear) {
            // A COLORREF keeps red in its low byte and a D3DCOLOR keeps blue there, so the
            // channels are taken apart and put in order: 0x00FF8000 (red 0, green 0x80, blue 0xFF)
            // becomes 0xFF0080FF.
            const D3DCOLOR colour = D3DCOLOR_ARGB(255, m_backgroundColor & 0xFF, (m_backgroundColor >> 8) & 0xFF,
                                                  (m_backgroundColor >> 16) & 0xFF);
            // Must precede StretchRect, which then covers the destination rectangle and leaves
            // this colour in the borders around it.
            check(m_device->ColorFill(backBuffer, nullptr, colour), "ColorFill back buffer");
        }
        check(m_device->StretchRect(m_renderTarget, source, backBuffer, destination, m_stretchFilter), "StretchRect");
        if (osdVisible && m_osdReady) drawOsd(backBuffer);
        backBuffer->Release();
        backBuffer = nullptr;
        // Cleared before the call, so that a failing EndScene is not repeated by the handler.
        // backBuffer is set to null above for the same reason: the handler would release it again.
        inScene = false;
        check(m_device->EndScene(), "EndScene");
        const HRESULT presented = m_device->Present(nullptr, nullptr, nullptr, nullptr);
        // These two results are told apart before check, which would turn a lost device into -1.
        // Losing the device is an ordinary event, and -3 lets the caller carry on.
        if (presented == D3DERR_DRIVERINTERNALERROR) {
            ZT_LOG(JLOG_ERROR, "Direct3DDevice::updateSurface - internal driver error, setting critical flag");
            return -1;
        }
        if (presented == D3DERR_DEVICELOST) {
            ZT_LOG(JLOG_ERROR, "Direct3DDevice::updateSurface - lost device");
            return -3;
        }
        check(presented, "Present");
        return 0;
    } catch (Direct3DException* e) {
        const std::unique_ptr<Direct3DException> owned(e);
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::updateSurface - %s failed (hResult = 0x%x)", e->call().c_str(),
               static_cast<unsigned>(e->result()));
        if (backBuffer) backBuffer->Release();
        if (inScene && FAILED(m_device->EndScene()))
            ZT_LOG(JLOG_ERROR, "Direct3DDevice::updateSurface - Error, EndScene failed");
        return -1;
    }
}

bool Direct3DDevice::redrawLastFrame(IDisplay::IFrame* frame, const RECT* source, const RECT* destination,
                                     bool osdVisible, bool osdChanged, bool& needsReset) {
    needsReset = false;
    if (!frame) return false;
    // A primary presentation without a jump, from the textures on the device.
    m_lastFrameNumber = frame->getFrameNumber() - 1;
    // Received and dropped: a redraw shows the first field alone. Setting the last number one
    // below the frame's makes the difference exactly 1, even for frame 0, where the unsigned value
    // wraps. Afterwards the last number equals the frame's again.
    bool secondField = false;
    const int result = updateSurface(frame, source, destination, true, osdVisible, osdChanged, true, secondField);
    if (result == -2) needsReset = true;
    return result == 0;
}

// --- backup, snapshot, reset ------------------------------------------------------

void Direct3DDevice::backupRenderTarget() {
    // Drops the old copy first, so a failure further down leaves no backup rather than an outdated
    // picture. The result is a tightly packed array of 0x00RRGGBB values, whatever the target's
    // format.
    m_backup.reset();
    if (!m_device || !m_renderTarget) return;
    const unsigned rows = getRenderTargetHeight();
    IDirect3DSurface9* surface = nullptr;
    bool locked = false;
    try {
        // The render target was created as not lockable, so its pixels have to be copied to a
        // system memory surface first. GetRenderTargetData requires that surface to have the same
        // size and format.
        check(m_device->CreateOffscreenPlainSurface(m_width, rows, m_renderTargetFormat, D3DPOOL_SYSTEMMEM, &surface,
                                                    nullptr),
              "CreateOffscreenPlainSurface");
        check(m_device->GetRenderTargetData(m_renderTarget, surface), "GetRenderTargetData");
        D3DLOCKED_RECT lr{};
        check(surface->LockRect(&lr, nullptr, 0), "LockRect");
        locked = true;
        std::unique_ptr<std::uint32_t[]> backup(new std::uint32_t[static_cast<std::size_t>(m_width) * rows]);
        for (unsigned y = 0; y < rows; ++y) {
            // The surface's pitch can exceed the bytes of a row, so rows are found through it,
            // while the output has no gaps.
            const auto* row = static_cast<const std::uint8_t*>(lr.pBits) + static_cast<std::ptrdiff_t>(lr.Pitch) * y;
            std::uint32_t* out = backup.get() + static_cast<std::size_t>(m_width) * y;
            for (unsigned x = 0; x < m_width; ++x) {
                std::uint32_t v;
                switch (m_renderTargetFormat) {
                    case D3DFMT_R5G6B5: {
                        std::uint16_t p;
                        std::memcpy(&p, row + 2 * x, 2);
                        // Moves each channel to the top of its byte and leaves the low bits 0:
                        // white, 0xFFFF, becomes 0xF8FCF8.
                        v = ((p & 0xF800u) << 8) | ((p & 0x07E0u) << 5) | ((p & 0x001Fu) << 3);
                        break;
                    }
                    case D3DFMT_X1R5G5B5:
                    case D3DFMT_A1R5G5B5: {
                        std::uint16_t p;
                        std::memcpy(&p, row + 2 * x, 2);
                        // The top bit, alpha or unused, is masked away. Five bits per channel go
                        // to the top of their bytes, so 0x7FFF becomes 0xF8F8F8.
                        v = ((p & 0x7C00u) << 9) | ((p & 0x03E0u) << 6) | ((p & 0x001Fu) << 3);
                        break;
                    }
                    case D3DFMT_A2R10G10B10: {
                        std::uint32_t p;
                        std::memcpy(&p, row + 4 * x, 4);
                        // Keeps the upper eight of each channel's ten bits and drops the two alpha
                        // bits: a red of 512 out of 1023 becomes 128.
                        v = (((p >> 22) & 0xFFu) << 16) | (((p >> 12) & 0xFFu) << 8) | ((p >> 2) & 0xFFu);
                        break;
                    }
                    default: {
                        std::uint32_t p;
                        std::memcpy(&p, row + 4 * x, 4);
                        v = p & 0x00FFFFFFu;
                        break;
                    }
                }
                out[x] = v;
            }
        }
        // Cleared before the unlock, so the handler does not unlock a second time if this call
        // fails. m_backup is set after it, and so holds either a complete picture or none.
        locked = false;
        check(surface->UnlockRect(), "UnlockRect");
        m_backup = std::move(backup);
        surface->Release();
    } catch (Direct3DException* e) {
        const std::unique_ptr<Direct3DException> owned(e);
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::backupRenderTarget - %s failed (hResult = 0x%x)", e->call().c_str(),
               static_cast<unsigned>(e->result()));
        if (surface) {
            if (locked) surface->UnlockRect();
            surface->Release();
        }
        m_backup.reset();
    }
}

bool Direct3DDevice::getSnapshot(bool recentlyReset, int& width, int& height, std::uint8_t*& pixels, int& pitch,
                                 int& bitsPerPixel, bool& mustFree) {
    // After a reset the render target has been made anew and cleared, so the copy taken before the
    // reset is used instead. It must have been made by backupRenderTarget beforehand; without one
    // the snapshot fails.
    if (!recentlyReset) backupRenderTarget();
    if (!m_backup) return false;
    const std::size_t count = static_cast<std::size_t>(m_width) * getRenderTargetHeight();
    // The caller becomes the owner and frees it with delete[], which mustFree announces. m_backup
    // stays, so repeated snapshots after a reset work. Too little memory gives false, with the
    // output parameters untouched.
    auto* copy = new (std::nothrow) std::uint8_t[4 * count];
    if (!copy) return false;
    std::memcpy(copy, m_backup.get(), 4 * count);
    width = static_cast<int>(m_width);
    height = static_cast<int>(getRenderTargetHeight());
    pitch = static_cast<int>(m_width) * 4;
    bitsPerPixel = 32;
    pixels = copy;
    mustFree = true;
    return true;
}

void Direct3DDevice::resetDevice() {
    // Reset fails while a default-pool resource still exists, so everything but the device goes
    // first. m_ok is then set again to give a device that had failed a new start; the steps below
    // may clear it.
    releaseDeviceObjects(false);
    m_ok = true;
    if (!m_device) return;
    // CreateDevice or the last Reset stored the actual size here. Going back to 0 makes the
    // runtime take the window's present client size, so a resized window gets a matching back
    // buffer.
    m_presentParameters.BackBufferWidth = 0;
    m_presentParameters.BackBufferHeight = 0;
    const HRESULT hr = m_device->Reset(&m_presentParameters);
    if (FAILED(hr)) {
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::resetDevice - reset failed %x", static_cast<unsigned>(hr));
        // m_ok remains true, so the next updateSurface gets as far as TestCooperativeLevel and can
        // ask for another reset.
        return;
    }
    reinitializeDevice();
    initializePixelShader();
    initializeSurfaces();
    initializeVertexData();
    initializeOsd();
    initializeSamplerStates();
    ZT_FULL_TRACE(JLOG_DEBUG, "Direct3DDevice::resetDevice - reset succeeded");
}

// Runs from error paths, the destructor and resetDevice, so objects may be missing at this point.
// With releaseDevice false the device stays for a later Reset, and so does m_backup, from which
// getSnapshot can serve a picture after the reset.
void Direct3DDevice::releaseDeviceObjects(bool releaseDevice) {
    releaseObject(m_renderTarget);
    releaseObject(m_osdTexture);
    for (int plane = 0; plane < 3; ++plane) {
        releaseObject(m_textures[plane]);
        releaseObject(m_textures[3 + plane]);
        releaseObject(m_textures[6 + plane]);
        releaseObject(m_textures[9 + plane]);
    }
    releaseObject(m_verticesFirst);
    releaseObject(m_verticesSecond);
    releaseObject(m_osdVertices);
    releasePixelShader();
    if (releaseDevice) {
        releaseObject(m_device);
        m_backup.reset();
    }
}

void Direct3DDevice::setWeave(bool weave) {
    // Keeps the shader from being exchanged while updateSurface draws with it. The textures are
    // not remade: their layout stays as initializeSurfaces chose it, and holdsBothFields guards
    // the frames if no shader results.
    std::lock_guard<zt_renderer::RankedMutex> g(m_lock);
    m_weave = weave;
    releasePixelShader();
    initializePixelShader();
}

// --- parameters --------------------------------------------------------------------

void Direct3DDevice::processParameters(const JParams&, JParams& result) {
    // Holds the text of an unlisted device type and so has to outlive the setString call that
    // reads it. The request is ignored: the same keys are written on each call, also without a
    // device.
    std::string scratch;
    result.setBool("direct3DDevice9", m_device != nullptr);
    result.setString("direct3DDevType", deviceTypeName(m_deviceType, scratch));
    result.setInt64("direct3DWidth", m_width);
    result.setInt64("direct3DHeight", m_height);
    result.setInt64("direct3DFields", m_fields);
    result.setString("direct3DTextureFormat", formatName(m_textureFormat).c_str());
    result.setString("direct3DRenderTargetFormat", formatName(m_renderTargetFormat).c_str());
    result.setString("direct3DTextureFilterType", filterName(m_stretchFilter).c_str());
    result.setBool("direct3DPixelShaderInstantiated", m_pixelShader != nullptr);
    result.setString("direct3DPixelShaderDescription", pixelShaderKindName(m_shaderKind).c_str());
    result.setInt64("direct3DVertexType", m_vertexFormat);
    result.setInt64("direct3DVertexSize", m_vertexSize);
    result.setBool("direct3DVerticesTop", m_verticesFirst != nullptr);
    result.setBool("direct3DVerticesBottom", m_verticesSecond != nullptr);
    result.setBool("direct3DRenderTarget", m_renderTarget != nullptr);
    result.setInt64("direct3DTexturesPerField", m_texturesPerField);
    // The version word keeps the major number in its second byte and the minor in its lowest, so
    // 0xFFFF0300 reads as 3.0. It is what the device's capabilities report, not the version of the
    // shader in use.
    const std::string profile =
        std::to_string((m_shaderVersionCaps >> 8) & 0xFF) + "." + std::to_string(m_shaderVersionCaps & 0xFF);
    result.setString("direct3DPixelShaderProfile", profile.c_str());
}
