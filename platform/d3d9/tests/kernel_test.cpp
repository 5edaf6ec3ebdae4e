// The kernels of the five kinds of program through the API, against the
// programs' formulas evaluated in double with the same sample positions;
// line parities, the deinterlacers' thresholds, exact weaving, and every
// vectorised variant against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "d3d9_fixture.h"
#include "platform/d3d9/kernels.h"

namespace {

using d3dtest::CornerSet;
using d3dtest::DeviceTest;
namespace k = zt_platform::d3d9::kernels;

// ---- the programs' side, in double ------------------------------------------

// A texture as the formulas read it.
struct Tex {
    int w = 0, h = 0;
    D3DFORMAT format = D3DFMT_L8;
    std::vector<std::uint8_t> bytes;  // rows of w * bytes per pixel
    // L8 is the one format with a single byte per pixel here; the other one in use takes 4.
    int bpp() const { return format == D3DFMT_L8 ? 1 : 4; }
    // Channel c counts red, green, blue from 0, so red is byte 2 of the pixel. An L8 texture
    // answers its one value for any c. The position is not checked, so callers clamp it first.
    double texel(int x, int y, int c) const {
        const std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * w + x) * bpp()];
        if (format == D3DFMT_L8) return p[0] / 255.0;
        return p[2 - c] / 255.0;  // X8R8G8B8: B, G, R in memory
    }
};

// The rows are packed without padding, so w times the bytes per pixel is also the pitch with which
// they are uploaded.
Tex randomTex(int w, int h, D3DFORMAT format, unsigned seed) {
    Tex t;
    t.w = w;
    t.h = h;
    t.format = format;
    t.bytes = d3dtest::randomBytes(static_cast<std::size_t>(w) * h * t.bpp(), seed);
    return t;
}

// The value is written low byte first: 0xC80A14 becomes the bytes 14, 0A, C8, 00, which texel
// reads back as red C8, green 0A, blue 14. For L8 just the low 8 bits are used.
Tex constantTex(int w, int h, D3DFORMAT format, std::uint32_t value) {
    Tex t;
    t.w = w;
    t.h = h;
    t.format = format;
    for (int i = 0; i < w * h; ++i) {
        if (format == D3DFMT_L8) {
            t.bytes.push_back(static_cast<std::uint8_t>(value));
        } else {
            for (int b = 0; b < 4; ++b) t.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
        }
    }
    return t;
}

// The sampler states the renderer sets: linear magnification, point
// minification, clamp.
struct Draw {
    int width = 0, height = 0;    // the render target
    std::vector<CornerSet> sets;  // the vertex table
    const Tex* samplers[8] = {};  // bound textures
    bool linear = true;           // the magnification filter
};

// Sampler s read at coordinate set k for pixel (i, j), channel c.
double sample(const Draw& d, int s, int k, int i, int j, int c) {
    const Tex* t = d.samplers[s];
    // An unbound sampler reads as black with an alpha of 1.
    if (!t) return c == 3 ? 1.0 : 0.0;
    const CornerSet& set = d.sets[k];
    // Coordinates are taken at pixel centres. On a target 4 wide with u from 0 to 1, pixel 0 reads
    // at 0.125 and pixel 3 at 0.875.
    const double u = set.u0 + (set.u1 - set.u0) * (i + 0.5) / d.width;
    const double v = set.v0 + (set.v1 - set.v0) * (j + 0.5) / d.height;
    // Magnified means a step of at most one texel per pixel on both axes. A field of 6 lines on a
    // target of 12 moves half a texel per line and counts as magnified; otherwise the point filter
    // is used.
    const bool magnified =
        std::fabs(set.u1 - set.u0) * t->w / d.width <= 1.0 && std::fabs(set.v1 - set.v0) * t->h / d.height <= 1.0;
    const bool linear = magnified && d.linear;
    auto clampX = [&](long long x) { return static_cast<int>(std::clamp<long long>(x, 0, t->w - 1)); };
    auto clampY = [&](long long y) { return static_cast<int>(std::clamp<long long>(y, 0, t->h - 1)); };
    if (!linear)
        return t->texel(clampX(std::llround(std::floor(u * t->w))), clampY(std::llround(std::floor(v * t->h))), c);
    // Texel centres lie at halves, so half a texel is taken off. With 4 texels, u = 0.125 gives x
    // = 0, which is texel 0 at full weight.
    const double x = u * t->w - 0.5, y = v * t->h - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double wx = x - fx, wy = y - fy;
    // The two neighbours are clamped separately. Past an edge they become the same texel, and the
    // weight between them no longer matters.
    const int x0 = clampX(static_cast<long long>(fx)), x1 = clampX(static_cast<long long>(fx) + 1);
    const int y0 = clampY(static_cast<long long>(fy)), y1 = clampY(static_cast<long long>(fy) + 1);
    const double a = t->texel(x0, y0, c) + wy * (t->texel(x0, y1, c) - t->texel(x0, y0, c));
    const double b = t->texel(x1, y0, c) + wy * (t->texel(x1, y1, c) - t->texel(x1, y0, c));
    return a + wx * (b - a);
}

// The first sets of the field tables are line counters and address no texture. Their bare v is
// what the parity tests need, without sampling anything.
double coordinateV(const Draw& d, int k, int j) {
    const CornerSet& set = d.sets[k];
    return set.v0 + (set.v1 - set.v0) * (j + 0.5) / d.height;
}

struct Rgb {
    double r, g, b;
    bool ambiguous = false;  // a threshold test too close to call
};

// Inputs and results run from 0 to 1. The clamp matters at both ends: all inputs at 0 give red
// -0.817, cut to 0, and full Y and V give red 1.75, cut to 1.
Rgb yuvToRgb(double y, double u, double v) {
    auto unit = [](double x) { return std::clamp(x, 0.0, 1.0); };
    return {unit(1.06666667 * y + 1.50133333 * v - 0.81733333),
            unit(1.06666667 * y - 0.36853333 * u - 0.76469333 * v + 0.5),
            unit(1.06666667 * y + 1.8976 * u - 1.01546667)};
}

// The strict test |a - b| < t, and whether it is too close to call in float.
bool below(double a, double b, double t, bool* ambiguous) {
    // The flag is set but not cleared here, so several tests can share one that starts as false.
    // Within 1e-5 of the threshold, float and double may land on different sides.
    if (std::fabs(std::fabs(a - b) - t) < 1e-5) *ambiguous = true;
    return std::fabs(a - b) < t;
}

// Weaving needs either a still picture, where the bottom and both neighbouring top samples match
// their old fields, or a new bottom sample close to one of its new neighbours. Comparisons skipped
// by the short circuit cannot change the outcome, so they need not mark it ambiguous.
bool weaveTest(double nb, double ob, double ntUp, double otUp, double ntDown, double otDown, bool* ambiguous) {
    const bool still =
        below(nb, ob, 0.03, ambiguous) && below(ntUp, otUp, 0.03, ambiguous) && below(ntDown, otDown, 0.03, ambiguous);
    const bool similar = below(nb, ntUp, 0.04, ambiguous) || below(nb, ntDown, 0.04, ambiguous);
    return still || similar;
}

// What each kind of program computes for pixel (i, j), as its description says.
Rgb program(int kind, const Draw& d, int i, int j) {
    // The channel defaults to 0, which is all that an L8 plane needs.
    auto s = [&](int sampler, int set, int c = 0) { return sample(d, sampler, set, i, j, c); };
    auto frac = [](double x) { return x - std::floor(x); };
    // In the first presentation set 0 has v = j / 2 at row j. Row 0 gives 0.25 after the shift and
    // is even; row 1 gives 0.75 and is odd. The quarter added keeps the values away from the 0.5
    // they are compared with.
    const bool odd = frac(coordinateV(d, 0, j) + 0.25) > 0.5;
    // Set 1 moves by a quarter per row, so this parity changes every two rows. In the first
    // presentation rows 0 to 3 give 0.125, 0.375, 0.625 and 0.875, which makes rows 2 and 3 odd.
    const bool oddHalf = d.sets.size() > 1 && frac(coordinateV(d, 1, j) + 0.125) > 0.5;
    auto luma = [&](int sampler, int set) {
        return 0.299 * s(sampler, set, 0) + 0.587 * s(sampler, set, 1) + 0.114 * s(sampler, set, 2);
    };
    switch (kind) {
        case 0: return yuvToRgb(s(0, 0), s(1, 1), s(2, 1));
        // Plain weaving of RGB fields: odd rows read sampler 1 through set 2, the others sampler 0
        // through set 1, with no test for motion.
        case 3: {
            const int sampler = odd ? 1 : 0, set = odd ? 2 : 1;
            return {s(sampler, set, 0), s(sampler, set, 1), s(sampler, set, 2)};
        }
        // Luma and chroma choose their field separately. A row can take luma from one field and
        // chroma from the other, as row 1 does in the first presentation.
        case 4: return yuvToRgb(odd ? s(3, 4) : s(0, 2), oddHalf ? s(4, 5) : s(1, 3), oddHalf ? s(5, 5) : s(2, 3));
        // Even rows show sampler 0. An odd row shows the other field if the weave test passes and
        // otherwise fills in from sampler 0. The test works on luma made from the three channels.
        case 1: {
            bool ambiguous = false;
            const bool weave =
                odd && weaveTest(luma(1, 2), luma(3, 2), luma(0, 4), luma(2, 4), luma(0, 3), luma(2, 3), &ambiguous);
            const int sampler = weave ? 1 : 0, set = weave ? 2 : 1;
            Rgb out{s(sampler, set, 0), s(sampler, set, 1), s(sampler, set, 2)};
            out.ambiguous = odd && ambiguous;
            return out;
        }
        // One test on Y decides for luma and chroma together. It runs on every row, because a row
        // that is even for luma, such as row 2, can still be odd for chroma.
        case 2: {
            bool ambiguous = false;
            const bool weave = weaveTest(s(3, 4), s(7, 4), s(0, 7), s(6, 7), s(0, 6), s(6, 6), &ambiguous);
            Rgb out = yuvToRgb(odd && weave ? s(3, 4) : s(0, 2), oddHalf && weave ? s(4, 5) : s(1, 3),
                               oddHalf && weave ? s(5, 5) : s(2, 3));
            // A doubtful test matters only where one of the parities lets it choose the source. On
            // other rows the result is the same either way.
            out.ambiguous = ambiguous && (odd || oddHalf);
            return out;
        }
    }
    return {0, 0, 0};
}

// ---- the vertex tables, written as the renderer writes them ------------------

// W and H of the render target; "v k" moves a 0..1 coordinate by k / H.
std::vector<CornerSet> table(const std::string& which, bool second, float w, float h) {
    // The shift is counted in lines of the target: -1 on a height of 12 moves v from 0..1 to
    // -1/12..11/12.
    auto unitV = [&](float shift) { return CornerSet{0, 1, shift / h, 1 + shift / h}; };
    const CornerSet x{-0.5f, w - 0.5f, 0, 0};
    auto withV = [](CornerSet c, float v0, float v1) {
        c.v0 = v0;
        c.v1 = v1;
        return c;
    };
    // Over the whole height v grows by h / 2, so by 0.5 per row. At row j's centre it is j / 2 in
    // the first presentation and j / 2 + 0.5 in the second, which turns the parity round.
    const CornerSet half = second ? withV(x, 0.25f, (h + 0.5f) / 2) : withV(x, -0.25f, (h - 0.5f) / 2);
    // The same construction with steps of a quarter: v is j / 4 at row j, or j / 4 + 0.25 in the
    // second presentation.
    const CornerSet quarter = second ? withV(x, 0.125f, (h + 0.5f) / 4) : withV(x, -0.125f, (h - 0.5f) / 4);
    if (which == "yuv") return {unitV(0), unitV(-0.5f)};
    if (which == "rgbField") {
        // After the counter come the positions for sampler 0 and sampler 1, then one line below
        // and one above for the motion test. The shift of -1 lets row 3 read its field where row 2
        // reads the other one.
        if (!second) return {half, unitV(0), unitV(-1), unitV(1), unitV(-1)};
        return {half, unitV(-1), unitV(0), unitV(0), unitV(-2)};
    }
    // Sets 2 and 3 place luma and chroma of the first three samplers, 4 and 5 those of the next
    // three, and 6 and 7 the neighbours for the motion test. Bottom chroma is shifted two lines
    // further, so row 2 reads it where row 0 reads top chroma.
    if (!second) return {half, quarter, unitV(0), unitV(-0.5f), unitV(-1), unitV(-2.5f), unitV(1), unitV(-1)};
    return {half, quarter, unitV(-1), unitV(-2.5f), unitV(0), unitV(-0.5f), unitV(0), unitV(-2)};
}

// The body is the same short read for every kind. What differs is the number of declared inputs
// and samplers, and that is what the device has to tell the kinds by, so the pairs must stay
// distinct.
std::string programText(int inputs, int samplers) {
    std::string text = "ps_2_0\n";
    for (int i = 0; i < inputs; ++i) text += "dcl t" + std::to_string(i) + ".xy\n";
    for (int i = 0; i < samplers; ++i) text += "dcl_2d s" + std::to_string(i) + "\n";
    return text + "texld r0, t0, s0\nmov oC0, r0\n";
}

// Indexed by kind, together with the samplers below. Kinds 3 and 4 declare fewer inputs than their
// vertex table has sets: 3 of 5 and 6 of 8.
constexpr int kInputs[] = {2, 5, 8, 3, 6};
constexpr int kSamplers[] = {3, 4, 8, 2, 6};

// Runs the same Draw along two paths: render sends it through the device and reads the pixels
// back, and expectFormula evaluates program in double for those pixels and compares.
class Kernels : public DeviceTest {
protected:
    // Draws `d` with the kind's program (textures uploaded, states as the
    // renderer sets them) and answers the target's pixels.
    std::vector<std::uint32_t> render(int kind, const Draw& d) {
        const std::string text = programText(kInputs[kind], kSamplers[kind]);
        ID3DXBuffer* code = nullptr;
        // EXPECT is used throughout because the fatal ASSERT macros of GoogleTest need a function
        // that returns void.
        EXPECT_EQ(D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, nullptr),
                  D3D_OK);
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
        EXPECT_EQ(device->SetPixelShader(shader), D3D_OK);
        std::vector<IDirect3DTexture9*> made;
        // All eight samplers are set, bound or not, because a test calls this several times on one
        // device and states persist between the draws.
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
            EXPECT_EQ(device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP), D3D_OK);
            // The minification filter is left at Direct3D's default, point, which is what the
            // reference sampler assumes.
            EXPECT_EQ(device->SetSamplerState(s, D3DSAMP_MAGFILTER, d.linear ? D3DTEXF_LINEAR : D3DTEXF_POINT), D3D_OK);
            if (!d.samplers[s]) continue;
            const Tex& t = *d.samplers[s];
            made.push_back(texture(t.w, t.h, t.format, t.bytes, t.w * t.bpp()));
            EXPECT_EQ(device->SetTexture(s, made.back()), D3D_OK);
        }
        EXPECT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        IDirect3DSurface9* rt = renderTarget(d.width, d.height);
        // The quad carries all sets of the table, even those that the program does not declare.
        drawQuad(d3dtest::quad(static_cast<float>(d.width), static_cast<float>(d.height), d.sets),
                 static_cast<int>(d.sets.size()));
        std::vector<std::uint32_t> out = readPixels(rt);
        // The textures have to be unbound before they are released, or the device would keep them
        // alive past a count of 0.
        for (int s = 0; s < 8; ++s) EXPECT_EQ(device->SetTexture(s, nullptr), D3D_OK);
        EXPECT_EQ(device->SetPixelShader(nullptr), D3D_OK);
        for (IDirect3DTexture9* t : made) EXPECT_EQ(t->Release(), 0u);
        EXPECT_EQ(rt->Release(), 0u);
        EXPECT_EQ(shader->Release(), 0u);
        EXPECT_EQ(code->Release(), 0u);
        return out;
    }

    // The target against the program's formula at every pixel; answers the
    // number of pixels checked.
    int expectFormula(int kind, const Draw& d, const std::vector<std::uint32_t>& got) {
        int checked = 0;
        for (int j = 0; j < d.height; ++j) {
            for (int i = 0; i < d.width; ++i) {
                const Rgb want = program(kind, d, i, j);
                // Close to a threshold the device's float and this double may choose different
                // fields, and the two colours can be far apart, so no tolerance would help.
                if (want.ambiguous) continue;
                const std::uint32_t p = got[j * d.width + i];
                const double channels[3] = {want.r, want.g, want.b};
                for (int c = 0; c < 3; ++c) {
                    const double e = channels[c] * 255.0;
                    // The shift is 16, 8 and 0 for c = 0, 1 and 2, which picks red, green and
                    // blue.
                    const int g = d3dtest::channelOf(p, 16 - 8 * c);
                    // A value within 0.001 of a half may round either way: for 99.5 both 99 and
                    // 100 are accepted, and the bound of 0.51 shuts out anything further off.
                    const bool tie = std::fabs(e - std::floor(e) - 0.5) < 1e-3;
                    EXPECT_TRUE(g == std::lround(e) || (tie && std::abs(g - e) < 0.51))
                        << "kind " << kind << " pixel " << i << "," << j << " channel " << c << ": " << g << " for "
                        << e;
                }
                ++checked;
            }
        }
        // Callers compare this with the picture's size, so that a run which skipped most pixels as
        // ambiguous does not pass unnoticed.
        return checked;
    }
};

TEST_F(Kernels, EveryKindComputesItsFormulaInBothPresentations) {
    const int w = 22, h = 12;  // fields of 6 lines, chroma fields of 3
    const Tex y = randomTex(w, h, D3DFMT_L8, 1), u = randomTex(w / 2, h / 2, D3DFMT_L8, 2),
              v = randomTex(w / 2, h / 2, D3DFMT_L8, 3);
    Draw d0;
    d0.width = w;
    d0.height = h;
    d0.sets = table("yuv", false, w, h);
    d0.samplers[0] = &y;
    d0.samplers[1] = &u;
    d0.samplers[2] = &v;
    // The plain conversion has no threshold, so no pixel may be skipped and the count is exact.
    EXPECT_EQ(expectFormula(0, d0, render(0, d0)), w * h);

    // Field textures: new top and bottom, old top and bottom, per plane.
    Tex rgb[4], fy[4], fu[4], fv[4];
    for (int f = 0; f < 4; ++f) {
        rgb[f] = randomTex(w, h / 2, D3DFMT_X8R8G8B8, 10 + f);
        fy[f] = randomTex(w, h / 2, D3DFMT_L8, 20 + f);
        fu[f] = randomTex(w / 2, h / 4, D3DFMT_L8, 30 + f);
        fv[f] = randomTex(w / 2, h / 4, D3DFMT_L8, 40 + f);
    }
    // Old fields close to the new ones in part of the picture, so that
    // both branches of the deinterlacers are taken.
    for (int f = 2; f < 4; ++f)
        for (std::size_t b = 0; b < rgb[f].bytes.size() / 2; ++b) {
            // Copying the first half of the bytes makes the upper lines of the old field equal the
            // new ones, which passes the still test. The lower half stays random and mostly counts
            // as moving.
            rgb[f].bytes[b] = rgb[f - 2].bytes[b];
            // The loop runs over RGB bytes, four for each luma byte, so the luma copy needs its
            // own limit.
            if (b < fy[f].bytes.size() / 2) fy[f].bytes[b] = fy[f - 2].bytes[b];
        }
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second presentation" : "first presentation");
        // The bindings of the two presentations: the second exchanges the
        // fields' roles.
        const int top = second ? 1 : 0, bottom = 1 - top;
        for (int kind : {1, 3}) {
            Draw d;
            d.width = w;
            d.height = h;
            d.sets = table("rgbField", second, w, h);
            d.samplers[top] = &rgb[0];
            d.samplers[bottom] = &rgb[1];
            // Only the deinterlacer compares with the past, so the weaver is left without old
            // fields in samplers 2 and 3.
            if (kind == 1) {
                d.samplers[2 + top] = &rgb[2];
                d.samplers[2 + bottom] = &rgb[3];
            }
            EXPECT_GT(expectFormula(kind, d, render(kind, d)), w * h * 3 / 4) << kind;
        }
        for (int kind : {2, 4}) {
            Draw d;
            d.width = w;
            d.height = h;
            d.sets = table("yuvField", second, w, h);
            // The three planes of a field take consecutive samplers, starting at 0 for one field
            // and 3 for the other.
            const int t0 = second ? 3 : 0, b0 = 3 - t0;
            d.samplers[t0] = &fy[0];
            d.samplers[t0 + 1] = &fu[0];
            d.samplers[t0 + 2] = &fv[0];
            d.samplers[b0] = &fy[1];
            d.samplers[b0 + 1] = &fu[1];
            d.samplers[b0 + 2] = &fv[1];
            // Sampler 6 holds the old Y of the field in sampler 0, and 7 that of the field in
            // sampler 3. When the fields change places, the old ones must follow.
            if (kind == 2) {
                d.samplers[second ? 7 : 6] = &fy[2];
                d.samplers[second ? 6 : 7] = &fy[3];
            }
            // A few random pixels may be ambiguous, so more than three quarters of the picture is
            // asked for rather than all of it.
            EXPECT_GT(expectFormula(kind, d, render(kind, d)), w * h * 3 / 4) << kind;
        }
    }
}

TEST_F(Kernels, TheConversionAtTheCornersAndItsClamps) {
    // Every corner of Y, U and V, and the video range's black and white.
    const std::uint8_t values[][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},     {0, 0, 255},    {255, 255, 0},
                                      {255, 0, 255}, {0, 255, 255}, {255, 255, 255}, {16, 128, 128}, {235, 128, 128}};
    for (const auto& value : values) {
        SCOPED_TRACE(testing::Message() << int(value[0]) << " " << int(value[1]) << " " << int(value[2]));
        // Flat planes make filtering and sample position irrelevant, so one pixel can stand for
        // the whole picture.
        const Tex y = constantTex(4, 2, D3DFMT_L8, value[0]), u = constantTex(2, 1, D3DFMT_L8, value[1]),
                  v = constantTex(2, 1, D3DFMT_L8, value[2]);
        Draw d;
        d.width = 4;
        d.height = 2;
        d.sets = table("yuv", false, 4, 2);
        d.samplers[0] = &y;
        d.samplers[1] = &u;
        d.samplers[2] = &v;
        const std::vector<std::uint32_t> got = render(0, d);
        expectFormula(0, d, got);
        // R = 1.06666667 Y + 1.50133333 V - 0.81733333, clamped: full V at
        // no Y is 0.684 (174); all three at 1 saturate red and blue.
        if (value[0] == 0 && value[1] == 0 && value[2] == 255) {
            EXPECT_EQ(d3dtest::channelOf(got[0], 16), 174);
        }
        // Green is 1.06666667 - 0.36853333 - 0.76469333 + 0.5 = 0.43344 here, which times 255 is
        // 110.5 and rounds to 111.
        if (value[0] == 255 && value[1] == 255 && value[2] == 255) {
            EXPECT_EQ(d3dtest::channelOf(got[0], 16), 255);
            EXPECT_EQ(d3dtest::channelOf(got[0], 0), 255);
            EXPECT_EQ(d3dtest::channelOf(got[0], 8), 111);
        }
        // Red would be -0.817 without the clamp. A missing lower clamp could wrap round to a
        // bright value.
        if (value[0] == 0 && value[1] == 0 && value[2] == 0) {
            EXPECT_EQ(d3dtest::channelOf(got[0], 16), 0);
        }
    }
}

TEST_F(Kernels, LineParitiesOfRowsZeroToThreeInEachPresentation) {
    // The YUV weaver over fields that tell the sources apart: top Y 0 and
    // neutral chroma, bottom Y 255 and full blue chroma.
    const Tex topY = constantTex(8, 4, D3DFMT_L8, 0), botY = constantTex(8, 4, D3DFMT_L8, 255);
    const Tex neutral = constantTex(4, 2, D3DFMT_L8, 128), blue = constantTex(4, 2, D3DFMT_L8, 255);
    struct Row {
        // Whether the row takes its luma, and its chroma, from the bottom field.
        bool bottomLuma, bottomChroma;
    };
    // Luma alternates on every row and chroma on every second one. For row 2 the counters give 1 +
    // 0.25, fraction 0.25 and so top luma, and 0.5 + 0.125 = 0.625, so bottom chroma.
    const Row first[4] = {{false, false}, {true, false}, {false, true}, {true, true}};
    // Half a step more in the luma counter and a quarter in the chroma counter. Row 0 gets 0.75,
    // bottom luma, and 0.375, top chroma; row 3 passes a whole number and is back at top for both.
    const Row second[4] = {{true, false}, {false, true}, {true, true}, {false, false}};
    // The bindings are the same in both passes, so the difference between the two patterns comes
    // from the vertex table alone.
    for (bool isSecond : {false, true}) {
        Draw d;
        d.width = 8;
        d.height = 8;
        d.sets = table("yuvField", isSecond, 8, 8);
        d.samplers[0] = &topY;
        d.samplers[1] = &neutral;
        d.samplers[2] = &neutral;
        d.samplers[3] = &botY;
        d.samplers[4] = &blue;
        d.samplers[5] = &neutral;
        const std::vector<std::uint32_t> got = render(4, d);
        for (int row = 0; row < 4; ++row) {
            const Row want = (isSecond ? second : first)[row];
            const Rgb e = yuvToRgb(want.bottomLuma ? 1.0 : 0.0, want.bottomChroma ? 1.0 : 128 / 255.0, 128 / 255.0);
            // Both channels are needed. With luma 0, blue tells the chroma apart, 0 against 225,
            // while green is 0 in both cases; with luma 255, blue is saturated and green tells,
            // 254 against 208.
            EXPECT_EQ(d3dtest::channelOf(got[row * 8 + 3], 0), std::lround(e.b * 255)) << row << " " << isSecond;
            EXPECT_EQ(d3dtest::channelOf(got[row * 8 + 3], 8), std::lround(e.g * 255)) << row << " " << isSecond;
        }
    }
}

TEST_F(Kernels, TheDeinterlacersThresholdsAreStrict) {
    // RGB deinterlacer: luma differences made of 8-bit channel steps,
    // (299 dr + 587 dg + 114 db) / 255000, the nearest to each value.
    auto nearest = [](double target, bool above) {
        int best[3] = {0, 0, 0};
        // Larger than any difference the search can reach, 39 * 1000 / 255000 or about 0.153, so
        // the first candidate on the right side is taken.
        double bestError = 1;
        for (int r = 0; r < 40; ++r)
            for (int g = 0; g < 40; ++g)
                for (int b = 0; b < 40; ++b) {
                    const double delta = (299.0 * r + 587.0 * g + 114.0 * b) / 255000.0;
                    // Candidates on the wrong side of the target, or exactly on it, are passed
                    // over, so the chosen step lies strictly above or strictly below.
                    if ((above ? delta <= target : delta >= target) || std::fabs(delta - target) >= bestError) continue;
                    bestError = std::fabs(delta - target);
                    best[0] = r, best[1] = g, best[2] = b;
                }
        // The steps are added to the grey base of 100. They end at 139, so no channel can carry
        // into its neighbour.
        return (static_cast<std::uint32_t>(100 + best[0]) << 16) | (static_cast<std::uint32_t>(100 + best[1]) << 8) |
               static_cast<std::uint32_t>(100 + best[2]);
    };
    const std::uint32_t base = 0x646464;  // 100, 100, 100
    struct Case {
        const char* what;
        std::uint32_t newBottom, oldBottom, newTop;
        bool woven;
    };
    const Case cases[] = {
        // Still: the new bottom field 0.0299 (below 0.03) from the old one,
        // the top fields unchanged, the bottom far from the top.
        {"still 0.0299", nearest(0.0299, false), base, 0xC8C8C8, true},
        {"still 0.03", nearest(0.03, true), base, 0xC8C8C8, false},
        // Similar: the new bottom field 0.0399 from the top one, moving.
        {"similar 0.0399", nearest(0.0399, false), 0x000000, base, true},
        {"similar 0.04", nearest(0.04, true), 0x000000, base, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old top field equals the new one. Two of the three still comparisons then have a
        // difference of 0, and the bottom field alone decides.
        const Tex nt = constantTex(4, 2, D3DFMT_X8R8G8B8, c.newTop), ot = nt;
        const Tex nb = constantTex(4, 2, D3DFMT_X8R8G8B8, c.newBottom),
                  ob = constantTex(4, 2, D3DFMT_X8R8G8B8, c.oldBottom);
        Draw d;
        d.width = 4;
        d.height = 4;
        d.sets = table("rgbField", false, 4, 4);
        d.samplers[0] = &nt;
        d.samplers[1] = &nb;
        d.samplers[2] = &ot;
        d.samplers[3] = &ob;
        const std::vector<std::uint32_t> got = render(1, d);
        expectFormula(1, d, got);
        // Row 1 is an odd line, where the choice is made: woven it shows the bottom field,
        // otherwise the top one. The fields are flat, so interpolation does not change the colour.
        EXPECT_EQ(got[1 * 4 + 2] & 0xFFFFFFu, (c.woven ? c.newBottom : c.newTop) & 0xFFFFFFu);
    }
    // YUV deinterlacer on Y directly: steps of 1/255 around 0.03 (7 and 8)
    // and 0.04 (10 and 11).
    struct YuvCase {
        // In each case one comparison decides. 107 against an old 100 is 7 / 255 = 0.0275 and
        // passes as still, 108 gives 0.0314 and does not; 110 against a top of 100 is 0.0392 and
        // similar, 111 gives 0.0431.
        int newBottom, oldBottom, newTop;
        bool woven;
    };
    const YuvCase yuvCases[] = {
        {107, 100, 200, true}, {108, 100, 200, false}, {110, 0, 100, true}, {111, 0, 100, false}};
    const Tex chroma = constantTex(2, 1, D3DFMT_L8, 128);
    for (const YuvCase& c : yuvCases) {
        SCOPED_TRACE(c.newBottom);
        const Tex nt = constantTex(4, 2, D3DFMT_L8, c.newTop), nb = constantTex(4, 2, D3DFMT_L8, c.newBottom),
                  ob = constantTex(4, 2, D3DFMT_L8, c.oldBottom);
        Draw d;
        d.width = 4;
        d.height = 4;
        d.sets = table("yuvField", false, 4, 4);
        d.samplers[0] = &nt;
        // The same neutral plane serves all four chroma samplers, so the field chosen for chroma
        // cannot show and the result depends on Y alone.
        d.samplers[1] = d.samplers[2] = d.samplers[4] = d.samplers[5] = &chroma;
        d.samplers[3] = &nb;
        d.samplers[6] = &nt;
        d.samplers[7] = &ob;
        const std::vector<std::uint32_t> got = render(2, d);
        expectFormula(2, d, got);
        const Rgb e = yuvToRgb((c.woven ? c.newBottom : c.newTop) / 255.0, 128 / 255.0, 128 / 255.0);
        // Green follows Y without saturating here. Even the closest pair, 110 against 100, gives
        // 100 against 89, so the wrong field cannot round to the right value.
        EXPECT_EQ(d3dtest::channelOf(got[1 * 4 + 1], 8), std::lround(e.g * 255));
    }
}

TEST_F(Kernels, WeaversInterleaveTheFieldsExactlyWithPointSampling) {
    const int w = 9, h = 10;
    const Tex top = randomTex(w, h / 2, D3DFMT_X8R8G8B8, 7), bottom = randomTex(w, h / 2, D3DFMT_X8R8G8B8, 8);
    Draw d;
    d.width = w;
    d.height = h;
    d.linear = false;
    d.sets = table("rgbField", false, w, h);
    d.samplers[0] = &top;
    d.samplers[1] = &bottom;
    const std::vector<std::uint32_t> got = render(3, d);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const Tex& field = j % 2 ? bottom : top;
            std::uint32_t want;
            // The four bytes are copied into a word instead of being read through a cast pointer,
            // which respects alignment and aliasing. The unused top byte is masked out of the
            // comparison.
            std::memcpy(&want, &field.bytes[((j / 2) * w + i) * 4], 4);
            ASSERT_EQ(got[j * w + i] & 0xFFFFFFu, want & 0xFFFFFFu) << i << "," << j;
        }
}

// Odd sizes, where every column reads through the tables, and a target as
// wide as the textures (twice the chroma planes), straight and shifted by a
// fraction of a texel, where runs of columns read contiguous texels.
TEST(KernelVariants, EqualTheScalarReferenceOnRandomTextures) {
    const k::Variant* variants[3];
    // The array is filled with the variants and their number returned. The scalar one comes last
    // and serves as the reference, so at least two are needed for there to be anything to compare.
    const int count = k::variants(variants);
    ASSERT_GE(count, 2);
    EXPECT_STREQ(variants[count - 1]->name, "scalar");
    const int h = 22;
    bool periods[3] = {};
    // The views keep raw pointers into these buffers. Growing the outer vector moves the inner
    // ones but not their contents, so earlier views stay valid until the test ends.
    std::vector<std::vector<std::uint8_t>> store;
    auto view = [&](int tw, int th, D3DFORMAT f, int bpp, unsigned seed) {
        // Rounds up to 4 bytes: 19 pixels of 1 byte give (19 + 3) & ~3 = 20.
        const int pitch = (tw * bpp + 3) & ~3;
        // The 64 bytes beyond the last row keep a wide read at the end of the texture inside the
        // allocation.
        store.push_back(d3dtest::randomBytes(static_cast<std::size_t>(pitch) * th + 64, seed));
        return k::TextureView{store.back().data(), pitch, tw, th, f};
    };
    struct Shape {
        int width, textureWidth;
        float shift;  // of every u, in luma texels
    };
    for (const Shape shape : {Shape{37, 38, 0.0f}, Shape{38, 38, 0.0f}, Shape{38, 38, 0.3f}})
        for (int kind = -1; kind <= 4; ++kind) {
            const int w = shape.width;
            for (D3DFORMAT target : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " target " << target);
                k::SamplerInput samplers[k::kSamplers];
                for (int s = 0; s < k::kSamplers; ++s) {
                    const bool planar = kind == 0 || kind == 2 || kind == 4;
                    // Samplers 1, 2, 4 and 5 carry chroma. The limit at 6 is needed because 7 % 3
                    // is not 0 either, yet sampler 7 holds luma.
                    const bool chroma = planar && s % 3 != 0 && s < 6;
                    const D3DFORMAT f = kind == -1 ? D3DFMT_YUY2 : planar ? D3DFMT_L8 : D3DFMT_X8R8G8B8;
                    const int bpp = f == D3DFMT_L8 ? 1 : f == D3DFMT_YUY2 ? 2 : 4;
                    samplers[s].texture =
                        view(shape.textureWidth / (chroma ? 2 : 1), chroma ? 6 : 11, f, bpp, 100 + 7 * s + kind);
                    samplers[s].magLinear = true;
                    // Filters and wrapping differ from sampler to sampler, so one draw mixes
                    // linear and point minification with clamped and wrapped axes.
                    samplers[s].minLinear = s % 2 == 1;
                    samplers[s].wrapU = s % 3 == 2;
                    samplers[s].wrapV = s % 4 == 3;
                }
                // The number of sets the kind reads, which can be less than the table offers. The
                // stride below has to follow the table, not this number.
                const int sets = kind == 0 ? 2 : kind == 1 ? 5 : kind == 2 ? 8 : kind == 3 ? 3 : kind == 4 ? 6 : 1;
                const std::vector<CornerSet> corner =
                    kind == 0 || kind == -1
                        ? table("yuv", false, w, h)
                        : table(kind == 1 || kind == 3 ? "rgbField" : "yuvField", kind % 2 == 0, w, h);
                k::QuadVertex quad[4];
                const std::vector<float> data = d3dtest::quad(w, h, corner);
                const int stride = 4 + 2 * static_cast<int>(corner.size());
                for (int i = 0; i < 4; ++i) {
                    quad[i].x = data[i * stride];
                    quad[i].y = data[i * stride + 1];
                    for (int c = 0; c < sets; ++c) {
                        // Coordinates start at float 4, after x, y, z and rhw. Dividing by the
                        // luma width turns the shift from texels into u.
                        quad[i].u[c] = data[i * stride + 4 + 2 * c] + shape.shift / shape.textureWidth;
                        quad[i].v[c] = data[i * stride + 5 + 2 * c];
                    }
                }
                // The draw is prepared once and the job copied for each variant, so a difference
                // in the output can come only from the row code.
                k::PreparedDraw prepared;
                ASSERT_TRUE(k::prepareDraw(kind, quad, sets, samplers, w, h, &prepared));
                for (int f = 0; f < prepared.job.fetches; ++f) periods[prepared.job.fetch[f].period] = true;
                std::vector<std::vector<std::uint8_t>> outputs;
                for (int v = 0; v < count; ++v) {
                    // The same seed gives every variant the same starting pixels. Blending reads
                    // them, and bytes that a variant leaves alone must compare equal.
                    std::vector<std::uint8_t> pixels = d3dtest::randomBytes(static_cast<std::size_t>(w) * h * 4, 99);
                    k::DrawJob job = prepared.job;
                    job.target = pixels.data();
                    // Four bytes per pixel are more than R5G6B5 needs. The rest of each row keeps
                    // its random bytes, so a write beyond the row's pixels shows up as a
                    // difference.
                    job.targetPitch = w * 4;
                    job.targetFormat = target;
                    job.blend = kind == -1;
                    job.srcBlend = D3DBLEND_SRCALPHA;
                    job.destBlend = D3DBLEND_INVSRCALPHA;
                    // Asked for after format and blending are filled in, so that the size is
                    // worked out from the finished job.
                    std::vector<float> scratch(k::scratchFloats(job));
                    variants[v]->rows(job, 0, job.height, scratch.data());
                    outputs.push_back(pixels);
                }
                // Whole buffers are compared byte for byte, without tolerance: a vectorised
                // variant has to round exactly as the scalar one does.
                for (int v = 0; v + 1 < count; ++v) EXPECT_EQ(outputs[v], outputs[count - 1]) << variants[v]->name;
            }
        }
    // Guards the coverage of the test itself: the shapes together must have led to fetches of all
    // three periods, or one of the paths went unchecked.
    EXPECT_TRUE(periods[0] && periods[1] && periods[2]);
}

}  // namespace
