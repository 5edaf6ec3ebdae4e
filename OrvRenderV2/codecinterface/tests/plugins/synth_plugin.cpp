// A plug-in module of the host tests, built with zt_add_plugin in several
// variants (SYNTH_VARIANT) that differ in what they export and how their
// factories answer:
//   SYNTH_GOOD           a video decoder, an audio decoder and a scalability
//                        extractor for "x-zt-synth", and test hooks;
//   SYNTH_NOT_SUPPORTED  advertises the video decoder (and an empty type
//                        string), its factory answers ZTCI_ERROR_NOT_SUPPORTED;
//   SYNTH_WRONG_VERSION  the factory answers ZTCI_ERROR_WRONG_VERSION;
//   SYNTH_NULL_INSTANCE  the factory answers success without an instance;
//   SYNTH_NO_TYPES       no ZTCIGetSupportedTypes: a working decoder factory
//                        that must never be asked, and a raw converter
//                        factory that counts its calls and refuses;
//   SYNTH_NO_RELEASE     no ZTCIGetReleaseDescription.
//
// The video decoder writes a synthetic IYUV picture whose samples follow
// from the position and the bitstream's sequence number (synth_picture.h),
// so a test can tell every picture, and each of its fields, apart.
#include <strings.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "VideoInfoNoXml.h"
#include "ZTCommonGeneric.h"
#include "ZTScalabilityExtractorGeneric.h"
#include "ZTVideoDecoderGeneric.h"
#include "factory_contract.h"
#include "kind_record.h"
#include "plugin_entries.h"
#include "plugin_module.h"
#include "RawVideoFrame.h"
#include "synth_picture.h"

// Exports factories that hand a plug-in host decoders and an extractor with predictable output or,
// in other variants, that answer in one chosen unusual way. An instance goes through init, setup
// and start before it takes data, with its progress kept in m_dwState, and release() deletes it.
// Decoded data goes into frames the host has handed over beforehand with setOutputRawFrame; the
// decoders allocate none. Faults and scripted answers live in module-wide state that the ZTCITest
// hooks write and the instances read at call time, so a test can steer an instance it holds only
// through the plug-in interface.
#define SYNTH_GOOD 1
#define SYNTH_NOT_SUPPORTED 2
#define SYNTH_WRONG_VERSION 3
#define SYNTH_NULL_INSTANCE 4
#define SYNTH_NO_TYPES 5
#define SYNTH_NO_RELEASE 6

#ifndef SYNTH_VARIANT
#error "SYNTH_VARIANT selects the variant"
#endif

namespace {

// ---- module-wide test state ----------------------------------------------------

struct Faults {
    // Wins over a script: getState() returns before it reaches scripted(), so no scripted code is
    // used up while this is on.
    bool getState = false;
    bool getLastError = false;
    bool getFrameFormat = false;
    // Turns a plain success of getOutputVideoInfo() into ZTCI_RET_PICTURE, so a host that compares
    // with ZTCI_RET_OK instead of testing for a negative code shows itself.
    bool outputInfoPositive = false;
    bool outputInfoBadXml = false;
    bool nativeBgr32 = false;  // the decoder's own colour is bgr4, not IYUV
};
// Shared by the decoders of this module and read at each call, so a switch also takes effect on
// instances that already exist.
Faults g_faults;
// Counts across the instance kinds; each release() adds one before the object goes away.
unsigned g_releases = 0;
// Copies of the last pointers accepted by a video decoder, for comparison by address only; the
// module does not own the frames.
const void* g_heldFrames[2] = {nullptr, nullptr};

// Scripted answers, per entry ("video.decodePicture", "extractor.setInputVideoInfo",
// "audio.getFrameFormat", ...): each call takes the next code. A negative
// code is answered in place of the work; any other after the work, unless
// the work failed.
std::map<std::string, std::deque<int>> g_scripts;

// Runs work under the script of the entry. With the codes -1 and 7 queued, the first call returns
// -1 and work never runs, the second runs work and returns 7 if work did not fail, and the third
// returns whatever work returns.
template <class Work>
int scripted(const char* entry, Work&& work) {
    // find() rather than operator[] keeps an unscripted entry from gaining an empty queue with
    // each name asked for.
    auto it = g_scripts.find(entry);
    if (it == g_scripts.end() || it->second.empty()) return work();
    const int code = it->second.front();
    // The code is used up before work runs, so a call whose work fails still consumes its code and
    // the next call sees the one after it.
    it->second.pop_front();
    if (code < 0) return code;
    const int r = work();
    // A real failure outranks the scripted success; otherwise a script could hide a wrong state or
    // a bad parameter.
    return r < 0 ? r : code;
}

// ---- video decoder ------------------------------------------------------------

class SynthDecoder : public ZTVideoDecoderGeneric {
public:
    SynthDecoder() { setName("Synth CI Decoder"); }

    // The object must come from new, as the factory makes it, and nothing may touch a member after
    // the delete. The counter is a global, and is raised first.
    int release() override {
        ++g_releases;
        delete this;
        return ZTCI_RET_OK;
    }
    int getState(unsigned* state) override {
        // Leaves *state unwritten, so a caller has to look at the return code.
        if (g_faults.getState) return ZTCI_ERROR_NOT_AVAILABLE;
        return scripted("video.getState", [&] { return ZTVideoDecoderGeneric::getState(state); });
    }
    int getLastError(const char** text) override {
        if (g_faults.getLastError) return ZTCI_ERROR_NOT_AVAILABLE;
        return ZTVideoDecoderGeneric::getLastError(text);
    }
    // The text is a string literal with static lifetime, so the pointer stays valid after the call
    // and the caller must not free it.
    int getSetupSchema(const char** schema) override {
        if (!schema) return ZTCI_ERROR_WRONG_PARAM;
        *schema = "<grammar/>";
        return ZTCI_RET_OK;
    }
    int getSetup(const char** setup) override {
        if (!setup) return ZTCI_ERROR_WRONG_PARAM;
        *setup = "<ConfigParams/>";
        return ZTCI_RET_OK;
    }
    int setup(const char*) override {
        // READY is allowed as well, so setup can be repeated before start(); a running decoder
        // must be stopped first. The configuration text itself is ignored.
        if (int r = checkStateAllowed(ZTCI_ST_NOT_SETUP | ZTCI_ST_READY, "SynthDecoder::setup(): ")) return r;
        m_dwState = ZTCI_ST_READY;
        return ZTCI_RET_OK;
    }
    int init(const ZTCIVideoInfo* info) override {
        // Only a fresh instance passes, since no method here leads back to NOT_INITIALIZED. A
        // later change of the video goes through setInputVideoInfo() instead.
        if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "SynthDecoder::init(): ")) return r;
        if (!info) {
            logError("SynthDecoder::init(): pCIVideoInfo is NULL");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        // The input is stored before the state moves on, because the methods that are open from
        // NOT_SETUP onwards dereference the records made here.
        takeInput(info);
        m_dwState = ZTCI_ST_NOT_SETUP;
        return ZTCI_RET_OK;
    }
    int getOutputVideoInfo(const ZTCIVideoInfo** info) override {
        // A null info skips the fault and falls through to the base method, which gives its own
        // answer.
        if (g_faults.outputInfoBadXml && info) {
            // A record whose stream parameters are no XML at all.
            m_oBadOutput = zt_ci::ZTVideoInfoNoXml(m_poOutputVideoInfo->getZTCIVideoInfoPtr(), nullptr, nullptr, 0);
            // The tag is never closed, so an XML parser must reject it. The record lives in a
            // member, not in a local, because the caller reads it through *info after this method
            // has returned.
            m_oBadOutput.setXMLStreamParams("<StreamParams><unclosed");
            *info = m_oBadOutput.getZTCIVideoInfoPtr();
            return ZTCI_RET_OK;
        }
        const int rc = ZTVideoDecoderGeneric::getOutputVideoInfo(info);
        // Only an exact ZTCI_RET_OK is replaced; errors of the base method pass through unchanged.
        return rc == ZTCI_RET_OK && g_faults.outputInfoPositive ? ZTCI_RET_PICTURE : rc;
    }
    // The scripted wrapper and the work are separate methods, so that a negative code can skip the
    // work as a whole. decodePicture() and decode() are split in the same way.
    int getFrameFormat(ZTCIRawFrameFormat* format) override {
        return scripted("video.getFrameFormat", [&] { return frameFormat(format); });
    }
    int frameFormat(ZTCIRawFrameFormat* format) {
        if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "SynthDecoder::getFrameFormat(): ")) return r;
        // Checked after the state, so an instance that was never initialised reports the state
        // error and not this fault. The logged text gives the host something to fetch with
        // getLastError().
        if (g_faults.getFrameFormat) {
            logError("SynthDecoder::getFrameFormat(): failing as the test asked");
            return ZTCI_ERROR_NOT_AVAILABLE;
        }
        if (!format) return ZTCI_ERROR_WRONG_PARAM;
        // The interlace mode decides both the number of buffers and the height of each, so the
        // format describes one buffer and not the whole picture. decode() later insists on the
        // same colour, width and line count.
        const int interlace = m_poOutputVideoInfo->getInterlace();
        *format = zt_ci::RawFrameFormat(
            nativeColour(), zt_ci::RawVideoFrame::buffersForInterlace(interlace), m_poOutputVideoInfo->getWidth(),
            zt_ci::RawVideoFrame::getFieldHeight(m_poOutputVideoInfo->getHeight(), interlace), 1, 32, 1, 32, 1, 32);
        return ZTCI_RET_OK;
    }
    int start() override {
        // The lambdas given to scripted() declare no return type, so all their returns must deduce
        // to the same one; int{...} matches the int returned for r.
        return scripted("video.start", [&] {
            if (int r = checkStateAllowed(ZTCI_ST_READY, "SynthDecoder::start(): ")) return r;
            m_dwState = ZTCI_ST_RUNNING;
            return int{ZTCI_RET_OK};
        });
    }
    int stop() override {
        return scripted("video.stop", [&] {
            if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "SynthDecoder::stop(): ")) return r;
            // Back to READY, not NOT_SETUP: the decoder can be started again without another
            // setup, and it keeps its output frames.
            m_dwState = ZTCI_ST_READY;
            return int{ZTCI_RET_OK};
        });
    }
    // Borrows the frames: they must stay alive while pictures are decoded, and they serve every
    // picture until the next call replaces them. A null second frame is accepted here, and
    // decode() refuses it only when the interlace mode needs two buffers.
    int setOutputRawFrame(ZTCIRawFrame* first, ZTCIRawFrame* second) override {
        if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "SynthDecoder::setOutputRawFrame(): ")) return r;
        if (!first) {
            logError("SynthDecoder::setOutputRawFrame(): no frame");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        m_apFrames[0] = first;
        m_apFrames[1] = second;
        // Recorded only once the call is accepted, so a refused call leaves the hooks showing the
        // frames from before.
        g_heldFrames[0] = first;
        g_heldFrames[1] = second;
        return ZTCI_RET_OK;
    }
    int decodePicture(const ZTCIBitstream* in) override {
        return scripted("video.decodePicture", [&] { return decode(in); });
    }
    // Writes one picture or field from the formulas in synth_picture.h. The early answers come in
    // a fixed order: state, null input, empty input, preroll, missing output frame. A preroll
    // picture therefore works even before the host has set a frame.
    int decode(const ZTCIBitstream* in) {
        if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "SynthDecoder::decodePicture(): ")) return r;
        if (!in) return ZTCI_ERROR_WRONG_PARAM;
        // Empty and preroll inputs count as input pictures too; a null input or a call in the
        // wrong state does not.
        ++m_dwNrInputPics;
        if (in->wFlags == ZTCI_PICFLAG_EMPTY) {
            ++m_dwNrInEmptyPics;
            // The held frames are marked as empty while their samples and timestamps stay as they
            // were, so the host must go by the flag or the return code.
            for (ZTCIRawFrame* f : m_apFrames)
                if (f) f->wFlags = ZTCI_PICFLAG_EMPTY;
            return ZTCI_RET_MISS_DATA;
        }
        if (in->dwPictureType == synth::kPrerollPicture) return ZTCI_RET_PREROLL;
        if (!m_apFrames[0]) {
            logError("SynthDecoder::decodePicture(): no output frame");
            return ZTCI_ERROR_NOT_AVAILABLE;
        }
        const int interlace = m_poOutputVideoInfo->getInterlace();
        const unsigned width = m_poOutputVideoInfo->getWidth();
        const unsigned height = m_poOutputVideoInfo->getHeight();
        // The seed takes the low bits of the sequence number and the samples keep only 8 bits, so
        // contents repeat: luma moves by 7 per picture and comes round again after 256 sequence
        // numbers.
        const unsigned seed = static_cast<unsigned>(in->qwSequenceNumber);
        const bool twoFields = zt_ci::RawVideoFrame::buffersForInterlace(interlace) == 2;
        // One field per bitstream: the even sequence numbers are first fields.
        const bool separate = interlace == ZTCI_SEPARATE_FIELDS;
        // Refused before the loop, which would otherwise dereference the missing second frame
        // after filling the first.
        if (twoFields && !m_apFrames[1]) return ZTCI_ERROR_WRONG_PARAM;
        if (separate)
            m_apFrames[0]->dwFieldType = seed % 2 ? 2 : 1;  // bottom, top
        else
            zt_ci::RawVideoFrame::setFieldTypes(m_apFrames[0], m_apFrames[1], interlace);
        // Two buffers mean both fields come from this one bitstream, with the same seed; otherwise
        // a single pass fills the first frame with a whole picture or a separate field.
        for (unsigned field = 0; field < (twoFields ? 2u : 1u); ++field) {
            ZTCIRawFrame* f = m_apFrames[field];
            // Lines in this buffer: a picture 288 lines high gives 144 per field, or 288 when
            // progressive.
            const unsigned lines = twoFields || separate ? height / 2 : height;
            // Offset of the field's first row in the whole picture. Separate fields take it from
            // the sequence number, so number 4 fills rows 0, 2, 4 and number 5 fills rows 1, 3, 5;
            // two buffers take it from the loop index.
            const unsigned parity = separate ? seed % 2 : field;
            // Guards the writes below, which trust these dimensions. The test runs per buffer, so
            // a second frame that does not fit is reported after the first has been written.
            // Switching nativeBgr32 after the host fixed its frame format ends here too, because
            // the colour no longer matches.
            if (f->dwFormat != nativeColour() || f->dwWidth != width || f->dwHeight != lines) {
                logErrorF("SynthDecoder::decodePicture(): frame %u x %u does not fit %u x %u", f->dwWidth, f->dwHeight,
                          width, lines);
                return ZTCI_ERROR_NO_SPACE;
            }
            // Timestamp and flags are carried over from the bitstream, so a test can match each
            // output frame to its input; both fields of a pair get the same values.
            f->qwTimestamp = in->qwTimestamp;
            f->wSystemFlags = in->wSystemFlags;
            f->wFlags = in->wFlags;
            // Field rows are the picture's even (first field) or odd rows.
            if (g_faults.nativeBgr32) {
                // Grey pixels of the luma samples.
                for (unsigned r = 0; r < lines; ++r) {
                    // Maps the buffer row to its row in the whole picture: row 2 of the second
                    // field is 2 * 2 + 1 = 5.
                    const unsigned y = twoFields || separate ? 2 * r + parity : r;
                    // The pitch counts bytes, not pixels, and may exceed 4 * width; bytes beyond
                    // the last pixel are left alone.
                    unsigned char* row = f->apPlanes[0] + r * f->aiPitches[0];
                    for (unsigned x = 0; x < width; ++x) {
                        const unsigned char v = synth::luma(x, y, seed);
                        // Equal blue, green and red give grey, so the order of the colour bytes
                        // cannot affect the result.
                        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                        row[4 * x + 3] = 0;
                    }
                }
                // This format is packed in plane 0, so the planar writes below must be skipped.
                continue;
            }
            for (unsigned r = 0; r < lines; ++r) {
                const unsigned y = twoFields || separate ? 2 * r + parity : r;
                // With seed 2, column 3 of row 2 in the second field is whole-picture row 5 and
                // holds 2 * 3 + 5 + 7 * 2 = 25.
                for (unsigned x = 0; x < width; ++x) f->apPlanes[0][r * f->aiPitches[0] + x] = synth::luma(x, y, seed);
            }
            for (unsigned r = 0; r < lines / 2; ++r) {
                // Chroma rows interleave between the fields just as luma rows do. For a picture 8
                // lines high each field has 4 luma and 2 chroma rows, and chroma row 1 of the
                // second field is row 3 of the whole chroma plane.
                const unsigned cy = twoFields || separate ? 2 * r + parity : r;
                for (unsigned x = 0; x < width / 2; ++x) {
                    // Planes 1 and 2 are U and V, each with its own pitch. At column 1, chroma row
                    // 3 and seed 2, U is 1 + 6 + 6 + 64 = 77 and V is 3 + 3 + 10 + 128 = 144.
                    f->apPlanes[1][r * f->aiPitches[1] + x] = synth::chromaU(x, cy, seed);
                    f->apPlanes[2][r * f->aiPitches[2] + x] = synth::chromaV(x, cy, seed);
                }
            }
        }
        return ZTCI_RET_PICTURE;
    }
    int setRegion(int, int, int, int) override { return refuse("setRegion"); }
    int getRegion(int*, int*, int*, int*) override { return refuse("getRegion"); }
    int setInputVideoInfo(const ZTCIVideoInfo* info) override {
        return scripted("video.setInputVideoInfo", [&] {
            if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "SynthDecoder::setInputVideoInfo(): ")) return r;
            if (!info) return int{ZTCI_ERROR_WRONG_PARAM};
            // Must be compared before takeInput(), which replaces the stored record; afterwards
            // the two would always describe the same video.
            const bool same = m_poInputVideoInfo->isSameAs(info, false);
            takeInput(info);
            // The new record is taken in both cases and the state does not change; the return code
            // alone tells the host whether to ask for the output format again.
            return same ? int{ZTCI_RET_OK} : int{ZTCI_RET_VIDEO_INFO_CHANGE};
        });
    }

private:
    // Rebuilds both records together, so the output always follows the latest input. Earlier
    // record objects are destroyed here, so pointers into them must not be kept across init() or
    // setInputVideoInfo().
    void takeInput(const ZTCIVideoInfo* info) {
        m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(info, nullptr, nullptr, 0);
        m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(*m_poInputVideoInfo);
        // The output is raw pictures, so the parameters of the coding are dropped from the copy
        // while size and interlace remain for frameFormat() and decode().
        m_poOutputVideoInfo->clearCodingParams();
    }
    // Read from the fault at every call rather than stored, so frameFormat() and decode() agree as
    // long as the switch is not moved between them.
    static unsigned nativeColour() { return g_faults.nativeBgr32 ? ZTCI_WINDOWS_BGR32 : ZTCI_IYUV; }
    // Logs the name of the method as well as failing, so the host finds a matching text in
    // getLastError().
    int refuse(const char* what) {
        logErrorF("SynthDecoder::%s(): not offered", what);
        return ZTCI_ERROR_NOT_AVAILABLE;
    }

    // Borrowed from the host and never freed here. The second stays null when there is one buffer
    // per picture.
    ZTCIRawFrame* m_apFrames[2] = {nullptr, nullptr};
    zt_ci::ZTVideoInfoNoXml m_oBadOutput;
};

#if SYNTH_VARIANT == SYNTH_GOOD

// ---- audio decoder ------------------------------------------------------------

// The raw audio records as an audio plug-in sees them.
struct AudioFrameFormat {
    uint32_t dwFormat, dwSamplingsPerFrame, dwNumberOfChannels, dwBytesPerSample, dwReserved, dwAlignment;
};
// Overlays memory that the host allocates: setOutputRawFrame() casts an untyped pointer to it, so
// order and width of the fields must match the host's record exactly.
struct AudioFrame {
    uint64_t qwTimestamp;
    uint16_t wSystemFlags, wFlags;
    uint32_t dwFormat, dwSamplings, dwChannels, dwSampleSize, dwReserved;
    uint8_t* pData;
};
// 8 bytes of timestamp, 2 * 2 of flags and 5 * 4 of numbers make 32, so the pointer follows
// without padding. The build stops if an edit shifts it.
static_assert(offsetof(AudioFrame, pData) == 32);

// Has no generic audio base to lean on as the video decoder does, so it fills its function tables
// itself and routes each entry to a member.
class SynthAudioDecoder : public KindRecord<ZTCIAudioCommonFunctions, ZTCIAudioDecoderFunctions> {
public:
    // Each table slot gets a kEntry instantiation that names the member to call, so a method added
    // to the class stays unreachable for the host until it is entered here. getOutputAudioInfo is
    // inherited; the other members named here are defined below.
    SynthAudioDecoder() {
        using Self = SynthAudioDecoder;
        using namespace zt_ci::entries;
        setName("Synth CI Audio Decoder");
        fillCommonTable<Self, ZTCIInstance>(m_sCommon);
        m_sCommon.initAudio = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::init>;
        m_sInfo.getOutputAudioInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getOutputAudioInfo>;
        m_sKind.getFrameFormat = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getFrameFormat>;
        m_sKind.start = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::start>;
        m_sKind.stop = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::stop>;
        m_sKind.setOutputRawFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setOutputRawFrame>;
        m_sKind.decodeFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::decodeFrame>;
        m_sKind.setInputAudioInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputAudioInfo>;
        // Comes last, once the tables are filled.
        bind(this);
    }

    int release() override {
        ++g_releases;
        delete this;
        return ZTCI_RET_OK;
    }
    // An empty text rather than an error: the call succeeds and there is simply nothing to
    // configure.
    int getSetupSchema(const char** schema) override { return answer(schema, ""); }
    int getSetup(const char** setup) override { return answer(setup, ""); }
    int setup(const char*) override {
        if (int r = checkStateAllowed(ZTCI_ST_NOT_SETUP | ZTCI_ST_READY, "SynthAudioDecoder::setup(): ")) return r;
        m_dwState = ZTCI_ST_READY;
        return ZTCI_RET_OK;
    }
    int init(const ZTCIAudioInfo* info) {
        if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "SynthAudioDecoder::init(): ")) return r;
        if (!info) return ZTCI_ERROR_WRONG_PARAM;
        m_poInputAudioInfo = std::make_unique<zt_ci::ZTAudioInfo>(info, nullptr, nullptr, 0);
        // The decoded audio keeps the sampling layout of the input, so the output record starts as
        // a plain copy.
        m_poOutputAudioInfo = std::make_unique<zt_ci::ZTAudioInfo>(*m_poInputAudioInfo);
        m_dwState = ZTCI_ST_NOT_SETUP;
        return ZTCI_RET_OK;
    }
    int getFrameFormat(void* p) {
        return scripted("audio.getFrameFormat", [&] { return frameFormat(p); });
    }
    int frameFormat(void* p) {
        if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "SynthAudioDecoder::getFrameFormat(): ")) return r;
        auto* f = static_cast<AudioFrameFormat*>(p);
        if (!f) return ZTCI_ERROR_WRONG_PARAM;
        f->dwSamplingsPerFrame = m_poInputAudioInfo->getSamplingsPerFrame();
        f->dwNumberOfChannels = m_poInputAudioInfo->getNumberOfChannels();
        // The info counts bits, the frame format counts bytes: 16 bits become 2.
        f->dwBytesPerSample = m_poInputAudioInfo->getBitsPerSample() / 8u;
        f->dwReserved = 1;
        // An alignment of 1 byte puts no demand on the host's buffer, which decode() writes byte
        // by byte.
        f->dwAlignment = 1;
        return ZTCI_RET_OK;
    }
    int start() {
        return scripted("audio.start", [&] {
            if (int r = checkStateAllowed(ZTCI_ST_READY, "SynthAudioDecoder::start(): ")) return r;
            m_dwState = ZTCI_ST_RUNNING;
            return int{ZTCI_RET_OK};
        });
    }
    int stop() {
        return scripted("audio.stop", [&] {
            if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "SynthAudioDecoder::stop(): ")) return r;
            m_dwState = ZTCI_ST_READY;
            return int{ZTCI_RET_OK};
        });
    }
    // Stores even a null pointer before refusing it, so after a refused call decode() has no frame
    // and answers ZTCI_ERROR_WRONG_PARAM. The frame is borrowed and needs no particular state.
    int setOutputRawFrame(void* frame) {
        m_pFrame = static_cast<AudioFrame*>(frame);
        return m_pFrame ? ZTCI_RET_OK : ZTCI_ERROR_WRONG_PARAM;
    }
    int decodeFrame(const ZTCIBitstream* in) {
        return scripted("audio.decodeFrame", [&] { return decode(in); });
    }
    int decode(const ZTCIBitstream* in) {
        if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "SynthAudioDecoder::decodeFrame(): ")) return r;
        // The data pointer is checked at each decode and not when the frame is set, so the host
        // may attach the buffer in between.
        if (!in || !m_pFrame || !m_pFrame->pData) return ZTCI_ERROR_WRONG_PARAM;
        // Leaves the frame untouched, unlike the video decoder, which marks its frames as empty.
        if (in->wFlags == ZTCI_PICFLAG_EMPTY) return ZTCI_RET_MISS_DATA;
        const unsigned samples = m_poInputAudioInfo->getSamplingsPerFrame();
        // The caller's buffer must hold this many bytes: 1024 samplings of 2 channels at 16 bits
        // are 1024 * 2 * 2 = 4096.
        const unsigned bytes =
            samples * m_poInputAudioInfo->getNumberOfChannels() * (m_poInputAudioInfo->getBitsPerSample() / 8u);
        // Byte i holds i plus the sequence number modulo 256, so with number 3 byte 254 is 257 -
        // 256 = 1. Successive frames differ by one in each byte.
        for (unsigned i = 0; i < bytes; ++i) m_pFrame->pData[i] = static_cast<uint8_t>(i + in->qwSequenceNumber);
        m_pFrame->dwSamplings = samples;
        // Given in bits here, whereas frameFormat() reports the size of a sample in bytes.
        m_pFrame->dwSampleSize = m_poInputAudioInfo->getBitsPerSample();
        m_pFrame->qwTimestamp = in->qwTimestamp;
        return ZTCI_RET_PICTURE;
    }
    int setInputAudioInfo(const ZTCIAudioInfo* info) {
        if (!info) return ZTCI_ERROR_WRONG_PARAM;
        // Compared before the stored record is replaced. Without an earlier record the answer is a
        // change, so the call also works before init().
        const bool same = m_poInputAudioInfo && m_poInputAudioInfo->isSameAs(*info, false);
        m_poInputAudioInfo = std::make_unique<zt_ci::ZTAudioInfo>(info, nullptr, nullptr, 0);
        m_poOutputAudioInfo = std::make_unique<zt_ci::ZTAudioInfo>(*m_poInputAudioInfo);
        return same ? ZTCI_RET_OK : ZTCI_RET_AUDIO_INFO_CHANGE;
    }

private:
    static int answer(const char** out, const char* text) {
        if (!out) return ZTCI_ERROR_WRONG_PARAM;
        *out = text;
        return ZTCI_RET_OK;
    }

    AudioFrame* m_pFrame = nullptr;
};

// ---- scalability extractor ------------------------------------------------------

// Passes every picture through; supports one scalability node: the input's
// size at 25 pictures per second.
class SynthExtractor : public ZTScalabilityExtractorGeneric {
public:
    SynthExtractor() { setName("Synth CI Extractor"); }
    int release() override {
        ++g_releases;
        delete this;
        return ZTCI_RET_OK;
    }
    int getSetupSchema(const char** schema) override {
        if (!schema) return ZTCI_ERROR_WRONG_PARAM;
        *schema = "";
        return ZTCI_RET_OK;
    }
    // Schema and setup are both the empty text, so one method serves for both, including the check
    // for null.
    int getSetup(const char** setup) override { return getSetupSchema(setup); }
    int setup(const char*) override {
        if (int r = checkStateAllowed(ZTCI_ST_NOT_SETUP | ZTCI_ST_READY, "SynthExtractor::setup(): ")) return r;
        // Setup may be repeated in READY; without the clear each round would add the same node
        // again.
        m_oSupportedNodes.clear();
        // Takes the size from the input record, so init() must have run, which the state check
        // above ensures.
        m_oSupportedNodes.addNode(zt_ci::ScalNode(static_cast<int>(m_poInputVideoInfo->getWidth()),
                                                  static_cast<int>(m_poInputVideoInfo->getHeight()), 25, 1, false, 0,
                                                  false, false, -1));
        m_dwState = ZTCI_ST_READY;
        return ZTCI_RET_OK;
    }
    int init(const ZTCIVideoInfo* info) override {
        if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "SynthExtractor::init(): ")) return r;
        if (!info) return ZTCI_ERROR_WRONG_PARAM;
        m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(info, nullptr, nullptr, 0);
        m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(*m_poInputVideoInfo);
        m_dwState = ZTCI_ST_NOT_SETUP;
        return ZTCI_RET_OK;
    }
    int start() override {
        return scripted("extractor.start", [&] {
            if (int r = checkStateAllowed(ZTCI_ST_READY, "SynthExtractor::start(): ")) return r;
            m_dwState = ZTCI_ST_RUNNING;
            return int{ZTCI_RET_OK};
        });
    }
    int stop() override {
        return scripted("extractor.stop", [&] {
            m_dwState = ZTCI_ST_READY;
            return int{ZTCI_RET_OK};
        });
    }
    int extractStream(const ZTCIBitstream* in, ZTCIBitstream* out) override {
        return scripted("extractor.extractStream", [&] { return extract(in, out); });
    }
    // Copies the record and what follows it in one block: dwAllocatedSize counts from the start of
    // the bitstream record itself. Null pointers and a too small output share the answer
    // ZTCI_ERROR_NO_SPACE.
    int extract(const ZTCIBitstream* in, ZTCIBitstream* out) {
        if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "SynthExtractor::extractStream(): ")) return r;
        if (!in || !out || out->dwAllocatedSize < in->dwAllocatedSize) return ZTCI_ERROR_NO_SPACE;
        const uint32_t room = out->dwAllocatedSize;
        std::memcpy(out, in, in->dwAllocatedSize);
        // The copy has overwritten the output's own capacity. With 4096 bytes of room and an input
        // of 1000 the field reads 1000 after the copy; without this line the next, larger picture
        // would be refused.
        out->dwAllocatedSize = room;
        ++m_dwNrInputPics;
        return ZTCI_RET_STREAM;
    }
    // Access level 0 is the only one, as there is a single node and nothing to reduce. A null
    // pointer is tolerated and the call still succeeds.
    int getMaxAccessLevel(unsigned* level) override {
        if (level) *level = 0;
        return ZTCI_RET_OK;
    }
    int getNextPictureHint(uint64_t*) override { return ZTCI_ERROR_NOT_AVAILABLE; }
    int isRateReduced(unsigned* reduced) override {
        if (reduced) *reduced = 0;
        return ZTCI_RET_OK;
    }
    int setInputVideoInfo(const ZTCIVideoInfo* info) override {
        return scripted("extractor.setInputVideoInfo", [&] {
            if (!info) return int{ZTCI_ERROR_WRONG_PARAM};
            // Replaces the input record only; the supported node is worked out from it in setup().
            m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(info, nullptr, nullptr, 0);
            return int{ZTCI_RET_OK};
        });
    }
};

#endif  // SYNTH_GOOD

// ---- announced types ----------------------------------------------------------

#if SYNTH_VARIANT == SYNTH_GOOD
// The audio type is announced in capitals: hosts compare without regard to
// case.
const char* const kTypes[] = {"decoder/video/x-zt-synth", "DECODER/AUDIO/X-ZT-SYNTH",
                              "scalabilityextractor/video/x-zt-synth", nullptr};
#elif SYNTH_VARIANT == SYNTH_NOT_SUPPORTED
// An empty string where the array should end: the rest is not announced.
const char* const kTypes[] = {"decoder/video/x-zt-synth", "", "decoder/audio/x-zt-synth", nullptr};
#else
// Used by the remaining variants. SYNTH_NO_TYPES does not export the list, but its decoder factory
// still checks the requested type against it.
const char* const kTypes[] = {"decoder/video/x-zt-synth", nullptr};
#endif

}  // namespace

#if SYNTH_VARIANT != SYNTH_NO_TYPES
ZTCI_EXPORT int ZTCIGetSupportedTypes(const char*** pppTypes) {
    // The list is static and belongs to the module: the host must neither free nor change it, and
    // it is valid only while the module is loaded. The const_cast merely fits the constant array
    // to the entry's signature.
    if (!pppTypes) return ZTCI_ERROR_WRONG_PARAM;
    *pppTypes = const_cast<const char**>(kTypes);
    return ZTCI_RET_OK;
}
#endif

#if SYNTH_VARIANT != SYNTH_NO_RELEASE
ZTCI_EXPORT int ZTCIGetReleaseDescription(const char** pszText) {
    if (!pszText) return ZTCI_ERROR_WRONG_PARAM;
    *pszText = "ZTCI host test plug-in";
    return ZTCI_RET_OK;
}
#endif

ZTCI_EXPORT int ZTCIVideoDecoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    // Runs ahead of the variant's own behaviour, so a call that fails this common check gets the
    // same answer from every variant.
    if (int r = zt_ci::checkFactoryCall("ZTCIVideoDecoderFactory", dwApiVersion, ppInstance)) return r;
#if SYNTH_VARIANT == SYNTH_NOT_SUPPORTED
    return zt_ci::refuseFactoryType("ZTCIVideoDecoderFactory", szMIMEType, ppInstance);
#elif SYNTH_VARIANT == SYNTH_WRONG_VERSION
    (void)szMIMEType;
    // Answered for whatever version has passed the check above, so the host meets this refusal
    // even when it asks correctly.
    return ZTCI_ERROR_WRONG_VERSION;
#elif SYNTH_VARIANT == SYNTH_NULL_INSTANCE
    (void)szMIMEType;
    *ppInstance = nullptr;
    // Success together with a null instance: a host must test the pointer as well as the return
    // code before it calls anything.
    return ZTCI_RET_OK;
#else
    if (!zt_ci::isAnnouncedType(kTypes, ZTCI_KIND_DECODER, nullptr, szMIMEType))
        return zt_ci::refuseFactoryType("ZTCIVideoDecoderFactory", szMIMEType, ppInstance);
    // The host receives the instance record rather than the C++ object, and from then on owns it
    // until it calls release(), which deletes the object.
    return zt_ci::guardedEntry(ZTCI_ERROR_NOT_SUPPORTED, [&]() -> int {
        *ppInstance = (new SynthDecoder)->getInstance();
        return ZTCI_RET_OK;
    });
#endif
}

#if SYNTH_VARIANT == SYNTH_NO_TYPES
namespace {
unsigned g_converterCalls = 0;
}

ZTCI_EXPORT int ZTCIRawConverterFactory(unsigned, int, unsigned, int, unsigned, ZTCIInstance** ppInstance) {
    // Counted before anything is looked at, so calls with a null ppInstance show up in
    // ZTCITestConverterCalls() too.
    ++g_converterCalls;
    if (ppInstance) *ppInstance = nullptr;
    return ZTCI_ERROR_NOT_SUPPORTED;
}

ZTCI_EXPORT int ZTCITestConverterCalls() { return static_cast<int>(g_converterCalls); }
#endif

#if SYNTH_VARIANT == SYNTH_GOOD
namespace {
// The audio type, compared without regard to case as it is announced.
bool isAudioSynth(const char* mime) { return mime && strcasecmp(mime, "audio/x-zt-synth") == 0; }
}  // namespace

ZTCI_EXPORT int ZTCIAudioDecoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    if (int r = zt_ci::checkFactoryCall("ZTCIAudioDecoderFactory", dwApiVersion, ppInstance)) return r;
    // The request names the type without its kind: DECODER/AUDIO/X-ZT-SYNTH is announced,
    // audio/x-zt-synth is asked for.
    if (!isAudioSynth(szMIMEType)) return zt_ci::refuseFactoryType("ZTCIAudioDecoderFactory", szMIMEType, ppInstance);
    return zt_ci::guardedEntry(ZTCI_ERROR_NOT_SUPPORTED, [&]() -> int {
        *ppInstance = (new SynthAudioDecoder)->getInstance();
        return ZTCI_RET_OK;
    });
}

ZTCI_EXPORT int ZTCIScalabilityExtractorFactory(const char* szMIMEType, unsigned dwApiVersion,
                                                ZTCIInstance** ppInstance) {
    if (int r = zt_ci::checkFactoryCall("ZTCIScalabilityExtractorFactory", dwApiVersion, ppInstance)) return r;
    // Passes the extractor kind, so of the three announced entries only the scalabilityextractor
    // one can match; the decoder entry for the same video type does not count.
    if (!zt_ci::isAnnouncedType(kTypes, ZTCI_KIND_SCALABILITY_EXTRACTOR, nullptr, szMIMEType))
        return zt_ci::refuseFactoryType("ZTCIScalabilityExtractorFactory", szMIMEType, ppInstance);
    return zt_ci::guardedEntry(ZTCI_ERROR_NOT_SUPPORTED, [&]() -> int {
        *ppInstance = (new SynthExtractor)->getInstance();
        return ZTCI_RET_OK;
    });
}

// ---- hooks of the tests ---------------------------------------------------------

// Switches one fault of every instance of this module on or off; 0, or -2
// for an unknown name.
ZTCI_EXPORT int ZTCITestSetFault(const char* name, int on) {
    // A null name becomes the empty string, which matches no fault and so ends in the error below
    // instead of a crash in the comparison.
    const std::string n = name ? name : "";
    // Names match exactly, including case. A new member of Faults needs its line here, or tests
    // cannot reach it.
    bool* flag = n == "getState"             ? &g_faults.getState
                 : n == "getLastError"       ? &g_faults.getLastError
                 : n == "getFrameFormat"     ? &g_faults.getFrameFormat
                 : n == "outputInfoPositive" ? &g_faults.outputInfoPositive
                 : n == "outputInfoBadXml"   ? &g_faults.outputInfoBadXml
                 : n == "nativeBgr32"        ? &g_faults.nativeBgr32
                                             : nullptr;
    if (!flag) return ZTCI_ERROR_WRONG_PARAM;
    *flag = on != 0;
    return ZTCI_RET_OK;
}

// Live instances of this module and release calls so far.
ZTCI_EXPORT int ZTCITestCounters(unsigned* instances, unsigned* releases) {
    // Either pointer may be null when a test wants only the other number.
    if (instances) *instances = ZTCommonGeneric::getInstanceCount();
    if (releases) *releases = g_releases;
    return ZTCI_RET_OK;
}

// Scripts the next answers of an entry ("video.decodePicture", "video.setInputVideoInfo",
// "video.start", "video.stop", "video.getState", "video.getFrameFormat",
// "extractor.extractStream", "extractor.setInputVideoInfo", "extractor.start",
// "extractor.stop", "audio.start", "audio.stop", "audio.getFrameFormat",
// "audio.decodeFrame"): count codes appended to what is scripted. No
// codes clear the entry's script; no entry clears every script.
ZTCI_EXPORT int ZTCITestScript(const char* entry, const int* codes, unsigned count) {
    // A null entry wipes the scripts of all entries, which lets a test start from a known state
    // since they outlive the instances.
    if (!entry) {
        g_scripts.clear();
        return ZTCI_RET_OK;
    }
    // Creates the queue if the name is new, and names are not checked: a misspelt entry is
    // accepted and then never consulted. A queue left empty behaves like none, because scripted()
    // tests for that.
    std::deque<int>& script = g_scripts[entry];
    if (count == 0 || !codes) script.clear();
    // Appends in call order: adding -1 and 7 to a waiting 3 makes the next three calls take 3, -1
    // and 7.
    for (unsigned i = 0; codes && i < count; ++i) script.push_back(codes[i]);
    return ZTCI_RET_OK;
}

// The frames the last decoder was given to write into.
ZTCI_EXPORT int ZTCITestHeldFrames(const void** first, const void** second) {
    // Shows whatever the latest accepted setOutputRawFrame() of any video decoder in the module
    // stored; both are null until then.
    if (first) *first = g_heldFrames[0];
    if (second) *second = g_heldFrames[1];
    return ZTCI_RET_OK;
}
#endif
