// The host tests' raw video converter plug-in, built with zt_add_plugin: it
// converts IYUV pictures into the colours a display asks for ("Y800",
// "YUY2", "BGR3", "bgr3", "BGR4", "bgr4"; the lower-case ones with their
// rows bottom-up) and weaves two fields into one progressive frame, with the
// factory rules of the system's raw converter (other colour or interlace
// pairs are not supported, another API major version is refused).
// RGB values follow ITU-R BT.601 for video-range samples.
#include <algorithm>
#include <cctype>
#include <memory>

#include "RawVideoFrame.h"
#include "VideoInfo.h"
#include "ZTCommonGeneric.h"
#include "factory_contract.h"
#include "kind_record.h"
#include "plugin_entries.h"
#include "plugin_module.h"

namespace {

// Counts across all converters in this module. ZTCITestConverterReleases() reads it after the
// objects are gone, which is why it isn't a member.
unsigned g_releases = 0;

// IYUV is missing from this list, so the factory refuses a pure copy or a weave that keeps IYUV.
bool isOutputColor(unsigned c) {
    return c == ZTCI_Y800 || c == ZTCI_YUY2 || c == ZTCI_BGR24 || c == ZTCI_WINDOWS_BGR24 || c == ZTCI_BGR32 ||
           c == ZTCI_WINDOWS_BGR32;
}

// The interlace pairs a converter handles: a single field or a frame stays
// as it is; two fields stay two fields or are woven into one frame.
bool isInterlacePair(int in, int out) {
    // Two progressive sides pass, for example, but a top field cannot become a progressive frame,
    // since one field holds half the rows.
    if (in == ZTCI_TOP_FIELD || in == ZTCI_BOTTOM_FIELD || in == ZTCI_PROGRESSIVE) return out == in;
    if (in == ZTCI_TWO_FIELDS_TOP_FIRST) return out == ZTCI_TWO_FIELDS_TOP_FIRST || out == ZTCI_PROGRESSIVE;
    return false;
}

// Conversion results can leave the byte range, and a bare cast would wrap them: 256 would turn
// into 0 and -1 into 255.
uint8_t clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One converter for a fixed colour and interlace pair. Calls run init(), setup(), both buffer
// setters, then convert() for each picture. init() and setInputVideoInfo() pass through
// takeInput(), which forgets the frames, so buffers have to be set after them. The object is
// created by the factory and ends in release().
class TestRawConverter : public KindRecord<ZTCIVideoCommonFunctions, ZTCIRawConverterFunctions> {
public:
    TestRawConverter(unsigned outColor, int inInterlace, int outInterlace)
        : m_uOutColor(outColor), m_iInInterlace(inInterlace), m_iOutInterlace(outInterlace) {
        using Self = TestRawConverter;
        using namespace zt_ci::entries;
        setName("Test CI Raw Converter");
        fillVideoTables<Self>(m_sCommon, m_sInfo);
        m_sKind.getFrameFormats = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getFrameFormats>;
        m_sKind.setInputFrameBuffer = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputFrameBuffer>;
        m_sKind.setOutputFrameBuffer = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setOutputFrameBuffer>;
        m_sKind.convert = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::convert>;
        m_sKind.setInputVideoInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputVideoInfo>;
        // The entries get their object back from an untyped pointer, so this has to be the
        // TestRawConverter itself, and the tables above must be filled first.
        bind(this);
    }

    // The instance record is a member of this object, so the caller's instance pointer is dead
    // once this returns.
    int release() override {
        ++g_releases;
        delete this;
        return ZTCI_RET_OK;
    }
    int getSetupSchema(const char** schema) override { return answer(schema); }
    int getSetup(const char** setup) override { return answer(setup); }
    int setup(const char* xml) override {
        // A second setup() in the ready state is accepted. A refused text leaves the state as it
        // was.
        if (int r = checkStateAllowed(ZTCI_ST_NOT_SETUP | ZTCI_ST_READY, "TestRawConverter::setup(): ")) return r;
        if (xml && *xml) {
            logError("setup(): only the empty setup is accepted");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        m_dwState = ZTCI_ST_READY;
        return ZTCI_RET_OK;
    }
    int init(const ZTCIVideoInfo* info) {
        if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "TestRawConverter::init(): ")) return r;
        if (!info) {
            logError("init(): pCIVideoInfo is NULL, make sure you set it later\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        // The interlace pair was fixed at creation and decides buffer counts and weaving, so a
        // differing description is refused before any of it is stored.
        if (info->eInterlace != m_iInInterlace) {
            logErrorF("init(): interlace %d, the converter was made for %d", info->eInterlace, m_iInInterlace);
            return ZTCI_ERROR_WRONG_PARAM;
        }
        takeInput(info);
        // convert() stays refused until setup() moves the state on to ready.
        m_dwState = ZTCI_ST_NOT_SETUP;
        return ZTCI_RET_OK;
    }
    int getFrameFormats(ZTCIRawFrameFormat* in, ZTCIRawFrameFormat* out) {
        if (!in || !out) return ZTCI_ERROR_LOCAL;
        if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "TestRawConverter::getFrameFormats(): ")) return r;
        *in = format(ZTCI_IYUV, m_iInInterlace);
        *out = format(m_uOutColor, m_iOutInterlace);
        return ZTCI_RET_OK;
    }
    int setInputFrameBuffer(ZTCIRawFrame* first, ZTCIRawFrame* second) {
        return takeFrames(format(ZTCI_IYUV, m_iInInterlace), first, second, m_apIn);
    }
    int setOutputFrameBuffer(ZTCIRawFrame* first, ZTCIRawFrame* second) {
        return takeFrames(format(m_uOutColor, m_iOutInterlace), first, second, m_apOut);
    }
    int convert() {
        if (int r = checkStateAllowed(ZTCI_ST_READY, "TestRawConverter::convert(): ")) return r;
        // Checking the first frames is enough: takeFrames() rejects a missing second frame
        // whenever the format asks for two buffers.
        if (!m_apIn[0] || !m_apOut[0]) {
            logError("convert(): frame buffers not set");
            return ZTCI_ERROR_NOT_AVAILABLE;
        }
        const bool weave = m_iInInterlace == ZTCI_TWO_FIELDS_TOP_FIRST && m_iOutInterlace == ZTCI_PROGRESSIVE;
        if (weave) {
            convertRows(m_apIn[0], m_apIn[1], m_apOut[0]);
        } else {
            // Without weaving, input and output interlace are equal, so a second input field goes
            // to the second output field and a single picture has neither.
            convertRows(m_apIn[0], nullptr, m_apOut[0]);
            if (m_apIn[1] && m_apOut[1]) convertRows(m_apIn[1], nullptr, m_apOut[1]);
        }
        for (int i = 0; i < 2; ++i)
            if (m_apOut[i]) {
                // When weaving, just the first output exists, and it takes the timestamp and flags
                // of the first field; those of the second field are dropped.
                const ZTCIRawFrame* src = m_apIn[i] ? m_apIn[i] : m_apIn[0];
                m_apOut[i]->qwTimestamp = src->qwTimestamp;
                m_apOut[i]->wSystemFlags = src->wSystemFlags;
                m_apOut[i]->wFlags = src->wFlags;
            }
        return ZTCI_RET_OK;
    }
    int setInputVideoInfo(const ZTCIVideoInfo* info) {
        if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "TestRawConverter::setInputVideoInfo(): ")) return r;
        if (!info) return ZTCI_ERROR_WRONG_PARAM;
        // The comparison has to come before takeInput() replaces the stored description. The
        // frames are dropped even when the answer is "same", so the caller must set both buffers
        // again before the next convert().
        const bool same = m_poInputVideoInfo->isSameAs(info, false);
        takeInput(info);
        return same ? ZTCI_RET_OK : ZTCI_RET_VIDEO_INFO_CHANGE;
    }

private:
    // The answer points to a string literal, which the caller must not free.
    static int answer(const char** out) {
        if (!out) return ZTCI_ERROR_WRONG_PARAM;
        *out = "";
        return ZTCI_RET_OK;
    }
    void takeInput(const ZTCIVideoInfo* info) {
        m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(info, nullptr, nullptr, 0);
        // The output description is the input's with the interlace changed. Frames given for the
        // earlier description may no longer fit, so the pointers are cleared.
        m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(*m_poInputVideoInfo);
        m_poOutputVideoInfo->setInterlace(m_iOutInterlace);
        m_apIn[0] = m_apIn[1] = m_apOut[0] = m_apOut[1] = nullptr;
    }
    ZTCIRawFrameFormat format(unsigned color, int interlace) const {
        // Both sides take their size from the input description: colour and interlace may change,
        // but nothing is scaled.
        const unsigned height = m_poInputVideoInfo->getHeight();
        // Alignments other than the decoder's, so that the host has to make
        // one buffer serve both.
        return zt_ci::RawFrameFormat(color, zt_ci::RawVideoFrame::buffersForInterlace(interlace),
                                     m_poInputVideoInfo->getWidth(),
                                     zt_ci::RawVideoFrame::getFieldHeight(height, interlace), 16, 16, 16, 16, 16, 16);
    }
    // Checks every frame the format needs before storing one, so a rejected call keeps the frames
    // set earlier. The frames are borrowed and must outlive the convert() calls that use them.
    int takeFrames(const ZTCIRawFrameFormat& f, ZTCIRawFrame* first, ZTCIRawFrame* second, ZTCIRawFrame* (&to)[2]) {
        if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "TestRawConverter::setFrameBuffer(): ")) return r;
        ZTCIRawFrame* given[2] = {first, second};
        for (unsigned i = 0; i < f.dwNbBuffers; ++i) {
            const ZTCIRawFrame* g = given[i];
            if (!g || g->dwFormat != f.dwFormat || g->dwWidth != f.dwWidth || g->dwHeight != f.dwHeight) {
                logErrorF("incorrect raw buffer size: %d x %d, VI: %d x %d", g ? static_cast<int>(g->dwWidth) : 0,
                          g ? static_cast<int>(g->dwHeight) : 0, static_cast<int>(f.dwWidth),
                          static_cast<int>(f.dwHeight));
                return ZTCI_ERROR_WRONG_PARAM;
            }
        }
        to[0] = first;
        // A second frame given for a one-buffer format is ignored, and null is stored because
        // convert() reads null as "no second picture".
        to[1] = f.dwNbBuffers > 1 ? second : nullptr;
        return ZTCI_RET_OK;
    }
    // Converts one IYUV picture (one frame, or two fields woven row by row)
    // into the output frame.
    void convertRows(const ZTCIRawFrame* a, const ZTCIRawFrame* b, ZTCIRawFrame* out) const {
        const unsigned width = out->dwWidth;
        const unsigned height = out->dwHeight;
        const bool bottomUp = m_uOutColor == ZTCI_WINDOWS_BGR24 || m_uOutColor == ZTCI_WINDOWS_BGR32;
        for (unsigned y = 0; y < height; ++y) {
            // When weaving, even output rows come from the first field and odd ones from the
            // second. Output row 5 reads luma row 5 / 2 = 2 of the second field, and chroma row 2
            // / 2 = 1 of that same field.
            const ZTCIRawFrame* src = b && (y & 1) ? b : a;
            const unsigned sy = b ? y / 2 : y;
            const uint8_t* Y = src->apPlanes[0] + static_cast<long>(sy) * src->aiPitches[0];
            const uint8_t* U = src->apPlanes[1] + static_cast<long>(sy / 2) * src->aiPitches[1];
            const uint8_t* V = src->apPlanes[2] + static_cast<long>(sy / 2) * src->aiPitches[2];
            // Bottom-up colours fill the buffer from its last row: with 288 rows, picture row 0
            // lands in row 287.
            const unsigned row = bottomUp ? height - 1 - y : y;
            uint8_t* d = out->apPlanes[0] + static_cast<long>(row) * out->aiPitches[0];
            for (unsigned x = 0; x < width; ++x) {
                // Chroma has half the width, so pixels 0 and 1 share sample 0, and pixels 2 and 3
                // share sample 1.
                const int y0 = Y[x], u = U[x / 2], v = V[x / 2];
                switch (m_uOutColor) {
                    case ZTCI_Y800: d[x] = static_cast<uint8_t>(y0); break;
                    case ZTCI_YUY2:
                        d[2 * x] = static_cast<uint8_t>(y0);
                        // Even pixels carry U and odd ones V, giving the byte order Y0 U0 Y1 V0
                        // for the first pair.
                        d[2 * x + 1] = static_cast<uint8_t>(x & 1 ? v : u);
                        break;
                    // The factory admits six colours, so just the four BGR layouts get here.
                    default: {
                        // Coefficients are scaled by 256; adding 128 before the shift by 8 rounds
                        // to nearest. Y 81, U 90, V 240 gives c = 19370, du = -38, dv = 112: blue
                        // is -110 >> 8 = -1, clipped to 0, green is 2 >> 8 = 0 and red is 65306 >>
                        // 8 = 255, a pure red.
                        const int c = 298 * (y0 - 16), du = u - 128, dv = v - 128;
                        const unsigned size = m_uOutColor == ZTCI_BGR32 || m_uOutColor == ZTCI_WINDOWS_BGR32 ? 4 : 3;
                        uint8_t* p = d + size * x;
                        p[0] = clip((c + 516 * du + 128) >> 8);
                        p[1] = clip((c - 100 * du - 208 * dv + 128) >> 8);
                        p[2] = clip((c + 409 * dv + 128) >> 8);
                        // Three-byte pixels have no fourth byte; writing it there would run past
                        // the row's last pixel.
                        if (size == 4) p[3] = 255;
                    }
                }
            }
        }
    }

    unsigned m_uOutColor;
    int m_iInInterlace;
    int m_iOutInterlace;
    // Borrowed frames, null until set. The second entry is used just for two-field formats.
    ZTCIRawFrame* m_apIn[2] = {nullptr, nullptr};
    ZTCIRawFrame* m_apOut[2] = {nullptr, nullptr};
};

}  // namespace

ZTCI_EXPORT int ZTCIGetReleaseDescription(const char** pszText) {
    if (!pszText) return ZTCI_ERROR_WRONG_PARAM;
    *pszText = "ZTCI host test raw converter";
    return ZTCI_RET_OK;
}

ZTCI_EXPORT int ZTCIRawConverterFactory(unsigned dwInFourCC, int eInInterlace, unsigned dwOutFourCC, int eOutInterlace,
                                        unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    // A failed check returns before the output pointer is touched. After it, the pointer is
    // cleared first, so an unsupported pair leaves the caller with null.
    if (int r = zt_ci::checkFactoryCall("ZTCIRawConverterFactory", dwApiVersion, ppInstance)) return r;
    *ppInstance = nullptr;
    if (dwInFourCC != ZTCI_IYUV || !isOutputColor(dwOutFourCC) || !isInterlacePair(eInInterlace, eOutInterlace))
        return ZTCI_ERROR_NOT_SUPPORTED;
    // The caller receives the record inside the new object and owns it until release().
    return zt_ci::guardedEntry(ZTCI_ERROR_NOT_SUPPORTED, [&]() -> int {
        *ppInstance = (new TestRawConverter(dwOutFourCC, eInInterlace, eOutInterlace))->getInstance();
        return ZTCI_RET_OK;
    });
}

// Release calls so far.
ZTCI_EXPORT int ZTCITestConverterReleases() { return static_cast<int>(g_releases); }
