// The shader pass of Direct3DDevice (d3ddevice.h): the five programs, their
// ps_3_0 rewrite, the process-wide cache of assembled programs, the choice
// of the kind, the vertex tables that feed the programs their coordinates,
// and the binding of the field textures to the samplers.
#include <algorithm>
#include <cstring>
#include <memory>

#include "JLog.h"
#include "d3ddevice.h"
#include "jdiag.h"

namespace {

// Colours: samples are 0..1, an L8 texture gives its value in r, g and b.
// The conversion of the YUV programs (c0 to c3):
//   R = 1.06666667 Y + 1.50133333 V - 0.81733333
//   G = 1.06666667 Y - 0.36853333 U - 0.76469333 V + 0.5
//   B = 1.06666667 Y + 1.8976 U - 1.01546667
// each saturated, alpha 1. Line parity: a row is odd when
// frac(row / 2 + 0.25) > 0.5, an odd half line when frac(row / 4 + 0.125)
// > 0.5; "cmp d, x, a, b" takes a where x >= 0, so x = 0.5 - frac(...) picks
// the odd rows' value from b. Comparisons are strict: |d| < T becomes
// |d| - T < 0.

#define ZT_YUV_CONSTANTS                              \
    "def c0, 1.06666667, 1.06666667, 1.06666667, 0\n" \
    "def c1, 0, -0.36853333, 1.8976, 0\n"             \
    "def c2, 1.50133333, -0.76469333, 0, 0\n"         \
    "def c3, -0.81733333, 0.5, -1.01546667, 1\n"

// r in .x (Y), u (U), v (V) into dest.
#define ZT_YUV_TO_RGB(dest, y, u, v)   \
    "mad " dest ", " y                 \
    ".x, c0, c3\n"                     \
    "mad " dest ", " u ".x, c1, " dest \
    "\n"                               \
    "mad_sat " dest ", " v ".x, c2, " dest "\n"

// Kind 0: t0 in the Y texture, t1 in the U and V textures; s0 Y, s1 U, s2 V.
const char* const kYuvToRgb =
    "ps_2_0\n"
    "// YUV-to-RGB converter\n" ZT_YUV_CONSTANTS
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "dcl_2d s2\n"
    "texld r0, t0, s0\n"
    "texld r1, t1, s1\n"
    "texld r2, t1, s2\n" ZT_YUV_TO_RGB("r3", "r0", "r1", "r2") "mov oC0, r3\n";

// Kind 1: t0 destination row / 2, t1 top field, t2 bottom field, t3 top
// field one line down, t4 one line up; s0 new top, s1 new bottom, s2 old
// top, s3 old bottom.
const char* const kRgbDeinterlacer =
    "ps_2_0\n"
    "// RGB deinterlacer\n"
    "def c0, 0.299, 0.587, 0.114, 0\n"
    "def c1, 0.03, 0.04, 0.25, 0.5\n"
    "def c2, 0, 0, 0, 1\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl t2.xy\n"
    "dcl t3.xy\n"
    "dcl t4.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "dcl_2d s2\n"
    "dcl_2d s3\n"
    "texld r0, t1, s0\n"  // new top, line-doubled
    "texld r1, t2, s1\n"  // new bottom
    "texld r2, t2, s3\n"  // old bottom
    "texld r3, t4, s0\n"  // new top, line up
    "texld r4, t4, s2\n"  // old top, line up
    "texld r5, t3, s0\n"  // new top, line down
    "texld r6, t3, s2\n"  // old top, line down
    // r7 = luma (new bottom, new up, new down), r8 = the old ones
    "dp3 r7.x, r1, c0\n"
    "dp3 r7.y, r3, c0\n"
    "dp3 r7.z, r5, c0\n"
    "dp3 r8.x, r2, c0\n"
    "dp3 r8.y, r4, c0\n"
    "dp3 r8.z, r6, c0\n"
    // still: every |new - old| below T1 (the largest less T1 negative)
    "sub r9, r7, r8\n"
    "abs r9, r9\n"
    "sub r9, r9, c1.x\n"
    "max r10, r9.x, r9.y\n"
    "max r10, r10.x, r9.z\n"
    // similar: |bottom - up| or |bottom - down| below T2
    "sub r11, r7.x, r7\n"
    "abs r11, r11\n"
    "sub r11, r11, c1.y\n"
    "min r11, r11.y, r11.z\n"
    // weave = still or similar: negative
    "min r10, r10.x, r11.x\n"
    // odd row: negative
    "add r11, t0.y, c1.z\n"
    "frc r11, r11\n"
    "sub r11, c1.w, r11\n"
    // the bottom field where both are negative
    "max r10, r10.x, r11.x\n"
    "cmp r0, r10.x, r0, r1\n"
    "mov r0.w, c2.w\n"
    "mov oC0, r0\n";

// Kind 2: t0 row / 2, t1 row / 4, t2 top Y, t3 top U and V, t4 bottom Y,
// t5 bottom U and V, t6 top Y one line down, t7 one line up; s0 to s2 new
// top Y, U, V, s3 to s5 new bottom Y, U, V, s6 old top Y, s7 old bottom Y.
// The chroma samples have registers of their own (r8 up), apart from those
// of the luma test.
const char* const kYuvDeinterlacer =
    "ps_2_0\n"
    "// YUV deinterlacer\n" ZT_YUV_CONSTANTS
    "def c4, 0.03, 0.04, 0.25, 0.5\n"
    "def c5, 0.125, 0, 0, 0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl t2.xy\n"
    "dcl t3.xy\n"
    "dcl t4.xy\n"
    "dcl t5.xy\n"
    "dcl t6.xy\n"
    "dcl t7.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "dcl_2d s2\n"
    "dcl_2d s3\n"
    "dcl_2d s4\n"
    "dcl_2d s5\n"
    "dcl_2d s6\n"
    "dcl_2d s7\n"
    "texld r0, t2, s0\n"  // new top Y, line-doubled
    "texld r1, t4, s3\n"  // new bottom Y
    "texld r2, t4, s7\n"  // old bottom Y
    "texld r3, t7, s0\n"  // new top Y, line up
    "texld r4, t7, s6\n"  // old top Y, line up
    "texld r5, t6, s0\n"  // new top Y, line down
    "texld r6, t6, s6\n"  // old top Y, line down
    // r1 = (new bottom, new up, new down), r2 = the old ones
    "mov r1.y, r3.x\n"
    "mov r1.z, r5.x\n"
    "mov r2.y, r4.x\n"
    "mov r2.z, r6.x\n"
    "sub r3, r1, r2\n"
    "abs r3, r3\n"
    "sub r3, r3, c4.x\n"
    "max r4, r3.x, r3.y\n"
    "max r4, r4.x, r3.z\n"  // still: negative
    "sub r5, r1.x, r1\n"
    "abs r5, r5\n"
    "sub r5, r5, c4.y\n"
    "min r5, r5.y, r5.z\n"  // similar: negative
    "min r4, r4.x, r5.x\n"  // weave: negative
    "add r5, t0.y, c4.z\n"
    "frc r5, r5\n"
    "sub r5, c4.w, r5\n"
    "max r6, r4.x, r5.x\n"  // odd row and weave: negative
    "cmp r7, r6.x, r0, r1\n"
    "add r5, t1.y, c5.x\n"
    "frc r5, r5\n"
    "sub r5, c4.w, r5\n"
    "max r6, r4.x, r5.x\n"  // odd half line and weave: negative
    "texld r8, t3, s1\n"
    "texld r9, t3, s2\n"
    "texld r10, t5, s4\n"
    "texld r11, t5, s5\n"
    "cmp r8, r6.x, r8, r10\n"
    "cmp r9, r6.x, r9, r11\n" ZT_YUV_TO_RGB("r10", "r7", "r8", "r9") "mov oC0, r10\n";

// Kind 3: t0 row / 2, t1 top field, t2 bottom field; s0 new top, s1 new
// bottom.
const char* const kRgbWeaver =
    "ps_2_0\n"
    "// RGB weaver\n"
    "def c0, 0.25, 0.5, 0, 1\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl t2.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "texld r0, t1, s0\n"
    "texld r1, t2, s1\n"
    "add r2, t0.y, c0.x\n"
    "frc r2, r2\n"
    "sub r2, c0.y, r2\n"
    "cmp r3, r2.x, r0, r1\n"
    "mov r3.w, c0.w\n"
    "mov oC0, r3\n";

// Kind 4: t0 row / 2, t1 row / 4, t2 top Y, t3 top U and V, t4 bottom Y,
// t5 bottom U and V; s0 to s2 top Y, U, V, s3 to s5 bottom Y, U, V.
const char* const kYuvWeaver =
    "ps_2_0\n"
    "// YUV weaver\n" ZT_YUV_CONSTANTS
    "def c4, 0.25, 0.5, 0.125, 0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl t2.xy\n"
    "dcl t3.xy\n"
    "dcl t4.xy\n"
    "dcl t5.xy\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "dcl_2d s2\n"
    "dcl_2d s3\n"
    "dcl_2d s4\n"
    "dcl_2d s5\n"
    "texld r0, t2, s0\n"
    "texld r1, t3, s1\n"
    "texld r2, t3, s2\n"
    "texld r3, t4, s3\n"
    "texld r4, t5, s4\n"
    "texld r5, t5, s5\n"
    "add r6, t0.y, c4.x\n"
    "frc r6, r6\n"
    "sub r6, c4.y, r6\n"
    "add r7, t1.y, c4.z\n"
    "frc r7, r7\n"
    "sub r7, c4.y, r7\n"
    "cmp r8, r6.x, r0, r3\n"
    "cmp r9, r7.x, r1, r4\n"
    "cmp r10, r7.x, r2, r5\n" ZT_YUV_TO_RGB("r11", "r8", "r9", "r10") "mov oC0, r11\n";

#undef ZT_YUV_TO_RGB
#undef ZT_YUV_CONSTANTS

// Every occurrence of from in text becomes to, left to right, without
// overlaps.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out += to;
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string pixelShaderText(int kind, int version) {
    const char* text = nullptr;
    switch (kind) {
        case PSK_YUV_TO_RGB: text = kYuvToRgb; break;
        case PSK_RGB_DEINTERLACER: text = kRgbDeinterlacer; break;
        case PSK_YUV_DEINTERLACER: text = kYuvDeinterlacer; break;
        case PSK_RGB_WEAVER: text = kRgbWeaver; break;
        case PSK_YUV_WEAVER: text = kYuvWeaver; break;
        default: return {};
    }
    std::string out = text;
    if (version == PSV_3_0) {
        replaceAll(out, "ps_2_0", "ps_3_0");
        for (int i = 0; i < 8; ++i) {
            const std::string n = std::to_string(i);
            replaceAll(out, "dcl t" + n, "dcl_texcoord" + n + " v" + n);
            replaceAll(out, "t" + n, "v" + n);
        }
    }
    return out;
}

std::string pixelShaderKindName(int kind) {
    switch (kind) {
        case PSK_YUV_TO_RGB: return "YUV-to-RGB converter";
        case PSK_RGB_DEINTERLACER: return "RGB deinterlacer";
        case PSK_YUV_DEINTERLACER: return "YUV deinterlacer";
        case PSK_RGB_WEAVER: return "RGB weaver";
        case PSK_YUV_WEAVER: return "YUV weaver";
        case PSK_NONE: return "No pixel shader";
        default: return std::to_string(kind);
    }
}

// --- the cache -----------------------------------------------------------------

PixelShaderCache& PixelShaderCache::instance() {
    static PixelShaderCache cache;
    return cache;
}

ID3DXBuffer* PixelShaderCache::acquire(int version, int kind, HRESULT& result, std::string& messages) {
    zt_renderer::RankedLock g(m_lock);
    auto v = std::find_if(m_versions.begin(), m_versions.end(), [&](const auto& e) { return e.first == version; });
    if (v != m_versions.end()) {
        for (auto& [k, entry] : v->second) {
            if (k == kind) {
                ++entry.references;
                result = D3D_OK;
                return entry.code;
            }
        }
    }
    const std::string text = pixelShaderText(kind, version);
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    result = D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
    if (errors) {
        messages.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
        while (!messages.empty() && messages.back() == '\0') messages.pop_back();
        errors->Release();
    }
    if (FAILED(result) || !code) {
        if (code) code->Release();
        if (SUCCEEDED(result)) result = D3DERR_INVALIDCALL;
        return nullptr;
    }
    if (v == m_versions.end()) {
        m_versions.emplace_back(version, std::vector<std::pair<int, Entry>>{});
        v = m_versions.end() - 1;
    }
    v->second.emplace_back(kind, Entry{code, 1});
    return code;
}

void PixelShaderCache::release(int version, int kind) {
    zt_renderer::RankedLock g(m_lock);
    auto v = std::find_if(m_versions.begin(), m_versions.end(), [&](const auto& e) { return e.first == version; });
    if (v == m_versions.end()) return;
    auto& kinds = v->second;
    auto k = std::find_if(kinds.begin(), kinds.end(), [&](const auto& e) { return e.first == kind; });
    if (k == kinds.end()) return;
    if (--k->second.references > 0) return;
    k->second.code->Release();
    kinds.erase(k);
    if (kinds.empty()) m_versions.erase(v);
}

int PixelShaderCache::references(int version, int kind) {
    zt_renderer::RankedLock g(m_lock);
    for (const auto& [v, kinds] : m_versions)
        if (v == version)
            for (const auto& [k, entry] : kinds)
                if (k == kind) return entry.references;
    return 0;
}

// --- the kind, its program and the shader ------------------------------------------

void Direct3DDevice::initializePixelShader() {
    if (!m_device || m_deviceType == D3DDEVTYPE_REF || m_pixelShaderVersion == PSV_DISABLED) {
        releasePixelShader();
        return;
    }
    const bool planar = isPlanar(m_colour);
    if (m_fields != 2 && !planar) {
        releasePixelShader();
        return;
    }
    const bool fieldPass =
        m_fields == 2 && (m_deinterlacingMode == DEM_WEAVE_OR_HYBRID || m_deinterlacingMode == DEM_BOB_OR_HYBRID);
    int kind;
    if (planar) {
        kind = fieldPass ? (m_weave ? PSK_YUV_WEAVER : PSK_YUV_DEINTERLACER) : PSK_YUV_TO_RGB;
    } else {
        kind = m_weave ? PSK_RGB_WEAVER : PSK_RGB_DEINTERLACER;
    }
    m_shaderKind = kind;
    HRESULT result = D3D_OK;
    std::string messages;
    const char* call = "D3DXAssembleShader";
    ID3DXBuffer* code = PixelShaderCache::instance().acquire(m_pixelShaderVersion, kind, result, messages);
    if (code) {
        call = "CreatePixelShader";
        result = m_device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &m_pixelShader);
        if (SUCCEEDED(result)) {
            call = "SetPixelShader";
            result = m_device->SetPixelShader(m_pixelShader);
        }
    } else {
        // No entry holds a reference of this device.
        m_shaderKind = PSK_NONE;
    }
    if (FAILED(result)) {
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializePixelShader - %s failed (hResult = 0x%x, error messages = %s)",
               call, static_cast<unsigned>(result), messages.empty() ? "<no error message>" : messages.c_str());
        releasePixelShader();
    }
}

void Direct3DDevice::releasePixelShader() {
    releaseObject(m_pixelShader);
    if (m_pixelShaderVersion != PSV_DISABLED && m_shaderKind != PSK_NONE)
        PixelShaderCache::instance().release(m_pixelShaderVersion, m_shaderKind);
    m_shaderKind = PSK_NONE;
    if (m_device) m_device->SetPixelShader(nullptr);
}

// --- vertex tables -------------------------------------------------------------------

namespace {

// One coordinate set of the four vertices (strip order: top-left,
// top-right, bottom-left, bottom-right).
struct Set {
    float u[4];
    float v[4];
};

// u 0..1 and v 0..1 with k/H added to v.
Set unit(float h, float k) {
    const float d = k / h;
    return {{0, 1, 0, 1}, {d, d, 1 + d, 1 + d}};
}

// u the vertex's x, v its y (plus `plus`) divided by `by`.
Set positions(float w, float h, float plus, float by) {
    const float top = (-0.5f + plus) / by, bottom = (h - 0.5f + plus) / by;
    return {{-0.5f, w - 0.5f, -0.5f, w - 0.5f}, {top, top, bottom, bottom}};
}

std::vector<float> table(float w, float h, const std::vector<Set>& sets) {
    const float xs[4] = {-0.5f, w - 0.5f, -0.5f, w - 0.5f};
    const float ys[4] = {-0.5f, -0.5f, h - 0.5f, h - 0.5f};
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) {
        out.insert(out.end(), {xs[i], ys[i], 1.0f, 1.0f});
        for (const Set& s : sets) {
            out.push_back(s.u[i]);
            out.push_back(s.v[i]);
        }
    }
    return out;
}

}  // namespace

void Direct3DDevice::initializeVertexData() {
    if (!m_device) return;
    const float w = static_cast<float>(m_width), h = static_cast<float>(getRenderTargetHeight());
    const bool planar = isPlanar(m_colour);
    if (!m_pixelShader) {
        computePlainVertices(w, h);
    } else if (planar && m_fields == 2 &&
               (m_deinterlacingMode == DEM_WEAVE_OR_HYBRID || m_deinterlacingMode == DEM_BOB_OR_HYBRID)) {
        computeYuvFieldVertices(w, h);
    } else if (planar) {
        computeYuvVertices(w, h);
    } else {
        computeRgbFieldVertices(w, h);
    }
}

void Direct3DDevice::computePlainVertices(float w, float h) {
    m_vertexFormat = D3DFVF_XYZRHW | D3DFVF_TEX1;
    m_vertexSize = 24;
    initializeVertices(table(w, h, {unit(h, 0)}), table(w, h, {unit(h, -1)}));
}

void Direct3DDevice::computeYuvVertices(float w, float h) {
    m_vertexFormat = D3DFVF_XYZRHW | D3DFVF_TEX2;
    m_vertexSize = 32;
    const std::vector<float> first = table(w, h, {unit(h, 0), unit(h, -0.5f)});
    initializeVertices(first, first);
}

void Direct3DDevice::computeRgbFieldVertices(float w, float h) {
    m_vertexFormat = D3DFVF_XYZRHW | D3DFVF_TEX5;
    m_vertexSize = 56;
    initializeVertices(table(w, h, {positions(w, h, 0, 2), unit(h, 0), unit(h, -1), unit(h, 1), unit(h, -1)}),
                       table(w, h, {positions(w, h, 1, 2), unit(h, -1), unit(h, 0), unit(h, 0), unit(h, -2)}));
}

void Direct3DDevice::computeYuvFieldVertices(float w, float h) {
    m_vertexFormat = D3DFVF_XYZRHW | D3DFVF_TEX8;
    m_vertexSize = 80;
    initializeVertices(table(w, h,
                             {positions(w, h, 0, 2), positions(w, h, 0, 4), unit(h, 0), unit(h, -0.5f), unit(h, -1),
                              unit(h, -2.5f), unit(h, 1), unit(h, -1)}),
                       table(w, h,
                             {positions(w, h, 1, 2), positions(w, h, 1, 4), unit(h, -1), unit(h, -2.5f), unit(h, 0),
                              unit(h, -0.5f), unit(h, 0), unit(h, -2)}));
}

void Direct3DDevice::initializeVertices(const std::vector<float>& first, const std::vector<float>& second) {
    const UINT bytes = 4 * m_vertexSize;
    try {
        for (int which = 0; which < 2; ++which) {
            IDirect3DVertexBuffer9*& buffer = which == 0 ? m_verticesFirst : m_verticesSecond;
            const std::vector<float>& data = which == 0 ? first : second;
            releaseObject(buffer);
            if (FAILED(m_device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, m_vertexFormat, D3DPOOL_DEFAULT, &buffer,
                                                    nullptr)))
                buffer = nullptr;
            const HRESULT created = buffer ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
            if (FAILED(created)) throw new Direct3DException(created, "CreateVertexBuffer");
            void* p = nullptr;
            HRESULT hr = buffer->Lock(0, bytes, &p, 0);
            if (FAILED(hr)) throw new Direct3DException(hr, "Lock");
            std::memcpy(p, data.data(), std::min<std::size_t>(bytes, data.size() * sizeof(float)));
            hr = buffer->Unlock();
            if (FAILED(hr)) throw new Direct3DException(hr, "Unlock");
        }
    } catch (Direct3DException* e) {
        const std::unique_ptr<Direct3DException> owned(e);
        ZT_LOG(JLOG_ERROR, "Direct3DDevice::initializeVertices - %s failed (hResult = 0x%x)", e->call().c_str(),
               static_cast<unsigned>(e->result()));
        releaseDeviceObjects(false);
        m_ok = false;
    }
}

// --- samplers -------------------------------------------------------------------------

void Direct3DDevice::bindTextures(bool primary, bool jump) {
    const auto bind = [this](DWORD sampler, IDirect3DTexture9* texture, const char* name) {
        const HRESULT hr = m_device->SetTexture(sampler, texture);
        if (FAILED(hr)) throw new Direct3DException(hr, name);
    };
    IDirect3DTexture9* const* current = m_textures;
    IDirect3DTexture9* const* previous = jump ? m_textures : m_textures + 6;
    if (!m_pixelShader) {
        bind(0, primary ? current[0] : current[3], "SetTexture(0)");
        return;
    }
    const bool planar = isPlanar(m_colour);
    const bool fieldPass =
        m_fields == 2 && (m_deinterlacingMode == DEM_WEAVE_OR_HYBRID || m_deinterlacingMode == DEM_BOB_OR_HYBRID);
    if (planar && !fieldPass) {
        bind(0, current[0], "SetTexture(0)");
        bind(1, current[1], "SetTexture(1)");
        bind(2, current[2], "SetTexture(2)");
    } else if (planar) {
        bind(primary ? 0 : 3, current[0], "SetTexture(0/3)");
        bind(primary ? 1 : 4, current[1], "SetTexture(1/4)");
        bind(primary ? 2 : 5, current[2], "SetTexture(2/5)");
        bind(primary ? 3 : 0, current[3], "SetTexture(3/0)");
        bind(primary ? 4 : 1, current[4], "SetTexture(4/1)");
        bind(primary ? 5 : 2, current[5], "SetTexture(5/2)");
        bind(primary ? 6 : 7, previous[0], "SetTexture(6/7)");
        bind(primary ? 7 : 6, previous[3], "SetTexture(7/6)");
    } else {
        bind(primary ? 0 : 1, current[0], "SetTexture(0/1)");
        bind(primary ? 1 : 0, current[3], "SetTexture(1/0)");
        bind(primary ? 2 : 3, previous[0], "SetTexture(2/3)");
        bind(primary ? 3 : 2, previous[3], "SetTexture(3/2)");
    }
}
