/*
 * Wraps a plug-in decoder and, when another output format is wanted, runs its pictures through an
 * embedded raw converter. The first successful setup records the native format, and
 * setDesiredFormat then builds or drops the converter and its intermediate frames. With a
 * converter, setOutputRawFrame gives the decoder the intermediates and keeps the caller's frames
 * for decodePicture to convert into. The record of what the plug-in holds decides when replaced
 * intermediates may be freed. The fatal flag, once set, is not cleared here.
 */
#include "VideoDecoder.h"

#include "CodecInterfaceLoader.h"
#include "JLog.h"
#include "jdiag.h"

namespace zt_ci {

namespace {
constexpr const char* kFatalText = "fatal error related to embedded raw converter";
}  // namespace

VideoDecoder::VideoDecoder(ZTCIInstance* instance, CodecInterfaceLoader* converterSource)
    : VideoWrapper(instance), m_pConverterSource(converterSource) {}

VideoDecoder::~VideoDecoder() {
    // The converter's instance lives in a plug-in of the loader; the decoder
    // is released before the frames it may still hold are freed (members,
    // after this body).
    m_poConverter.reset();
    InstanceWrapper::release();
}

// ------------------------------------------------------------- common operations

int VideoDecoder::getState(unsigned* state) {
    // In the fatal state the plug-in is not asked: the query itself succeeds and reports
    // ZTCI_ST_ERROR, and a null pointer is accepted.
    if (!m_bFatal) return VideoWrapper::getState(state);
    if (state) *state = ZTCI_ST_ERROR;
    return ZTCI_RET_OK;
}

int VideoDecoder::getLastError(std::string& text) {
    if (!m_bFatal) return VideoWrapper::getLastError(text);
    // The assignment may allocate, and so throw; the guard turns that into a code.
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        text = kFatalText;
        return ZTCI_RET_OK;
    });
}

int VideoDecoder::getSetupSchema(std::string& xml) {
    return m_bFatal ? ZTCI_ERROR_FATAL : VideoWrapper::getSetupSchema(xml);
}

int VideoDecoder::getSetup(std::string& xml) { return m_bFatal ? ZTCI_ERROR_FATAL : VideoWrapper::getSetup(xml); }

int VideoDecoder::getProbeList(const char** list) {
    return m_bFatal ? ZTCI_ERROR_FATAL : VideoWrapper::getProbeList(list);
}

int VideoDecoder::getProbeList(std::vector<std::string>& names) {
    return m_bFatal ? ZTCI_ERROR_FATAL : VideoWrapper::getProbeList(names);
}

int VideoDecoder::getProbeSize(const std::string& name, unsigned* size) {
    return m_bFatal ? ZTCI_ERROR_FATAL : VideoWrapper::getProbeSize(name, size);
}

int VideoDecoder::getProbeValue(const std::string& name, unsigned bufferSize, unsigned* size, void* buffer) {
    return m_bFatal ? ZTCI_ERROR_FATAL : VideoWrapper::getProbeValue(name, bufferSize, size, buffer);
}

int VideoDecoder::setup(const std::string& xml) {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    const int rc = VideoWrapper::setup(xml);
    // Only ZTCI_RET_OK leads on to reading the formats. Any other code, a positive one included,
    // leaves the decoder unconfigured, and the next successful setup does the reading.
    if (rc != ZTCI_RET_OK) return rc;
    // A later setup must not touch the desired format, or it would undo what setDesiredFormat
    // chose.
    if (m_bConfigured) return ZTCI_RET_OK;
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        ZTVideoInfo output;
        // Both readings describe the plug-in itself; no converter can exist yet, since
        // setDesiredFormat refuses to work before m_bConfigured is set.
        if (getFrameFormat(m_oOrigFormat, true) < 0 || readDecoderOutput(output) < 0) {
            setFatal();
            return ZTCI_ERROR_FATAL;
        }
        m_iOrigInterlace = output.getInterlace();
        m_uDesiredColor = m_oOrigFormat.getColor();
        m_iDesiredInterlace = m_iOrigInterlace;
        m_bConfigured = true;
        return ZTCI_RET_OK;
    });
}

// ---------------------------------------------------------------- decoder operations

int VideoDecoder::getOutputVideoInfo(ZTVideoInfo& info) {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    // The converter's description is the one that fits the frames the caller receives; the
    // decoder's own would describe the intermediates.
    return m_poConverter ? m_poConverter->getOutputVideoInfo(info) : readDecoderOutput(info);
}

int VideoDecoder::getFrameFormat(RawFrameFormat& format, bool native) {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    if (!m_poConverter || native) {
        // Read into a local, so that the caller's format is either a complete answer or reset,
        // never half written. Callers here pass m_oOrigFormat itself, which is therefore reset on
        // failure; they turn fatal in that case.
        RawFrameFormat announced;
        const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
            return host::callEntry(m_pInstance, kind() ? kind()->getFrameFormat : nullptr,
                                   static_cast<ZTCIRawFrameFormat*>(&announced));
        });
        if (rc < 0)
            format.reset();
        else
            format = announced;
        return rc;
    }
    RawFrameFormat input, output;
    const int rc = m_poConverter->getFrameFormats(input, output);
    // The converter's own code is replaced by ZTCI_ERROR_LOCAL, and the caller's format is left as
    // it was.
    if (rc < 0) return ZTCI_ERROR_LOCAL;
    format = output;
    return rc;
}

int VideoDecoder::start() {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    return guardedEntry(ZTCI_ERROR_LOCAL,
                        [&]() -> int { return host::callEntry(m_pInstance, kind() ? kind()->start : nullptr); });
}

int VideoDecoder::stop() {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    return guardedEntry(ZTCI_ERROR_LOCAL,
                        [&]() -> int { return host::callEntry(m_pInstance, kind() ? kind()->stop : nullptr); });
}

int VideoDecoder::setOutputRawFrame(RawVideoFrame* first, RawVideoFrame* second) {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        // Remembered with or without a converter: the caller keeps only its
        // latest frames alive, so a converter embedded later must write into
        // these and never into frames handed before them.
        m_apOutput[0] = first;
        m_apOutput[1] = second;
        ZTCIRawFrame* given[2] = {first, second};
        // The decoder must write its native format into the intermediates; the caller's frames
        // have the converter's output format and are used only in decodePicture.
        if (m_poConverter) {
            given[0] = m_apIntermediate[0].get();
            given[1] = m_apIntermediate[1].get();
        }
        const int rc = host::callEntry(m_pInstance, kind() ? kind()->setOutputRawFrame : nullptr, given[0], given[1]);
        // The record moves only when the plug-in accepts. After a refusal it may still write into
        // the earlier frames, so they stay recorded and the retired ones stay alive.
        if (rc >= 0) {
            m_apHeldByPlugin[0] = given[0];
            m_apHeldByPlugin[1] = given[1];
            // The plug-in has let go of every frame retired before.
            m_vecRetiredFrames.clear();
        }
        return rc;
    });
}

int VideoDecoder::decodePicture(const ConstBitstream& picture) {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const int rc =
            host::callEntry(m_pInstance, kind() ? kind()->decodePicture : nullptr, picture.getConstZTCIBitstreamPtr());
        // Only these two codes lead to a conversion. Any other result, such as an error, goes back
        // unchanged and leaves the caller's frames untouched by the converter.
        if (!m_poConverter || (rc != ZTCI_RET_PICTURE && rc != ZTCI_RET_MISS_DATA)) return rc;

        ZTCIInstance* converter = m_poConverter->getInstance();
        const ZTCIRawConverterFunctions* c = m_poConverter->kind();
        const char* step = "setInputRawFrame";
        // Both sides are registered for every picture, because the intermediates and the caller's
        // frames can have been replaced since the last one.
        int sc = host::callEntry(converter, c ? c->setInputFrameBuffer : nullptr, m_apIntermediate[0].get(),
                                 m_apIntermediate[1].get());
        // Each step needs exactly ZTCI_RET_OK. Another code, even a positive one, skips the
        // remaining steps, and step then names the call that gave it for the log.
        if (sc == ZTCI_RET_OK) {
            step = "setOutputRawFrame";
            sc = host::callEntry(converter, c ? c->setOutputFrameBuffer : nullptr, m_apOutput[0], m_apOutput[1]);
        }
        if (sc == ZTCI_RET_OK) {
            step = "convert";
            sc = host::callEntry(converter, c ? c->convert : nullptr);
        }
        // The decoder's code is kept, so a picture decoded with ZTCI_RET_MISS_DATA is still
        // reported as such after a successful conversion.
        if (sc == ZTCI_RET_OK) return rc;
        std::string text;
        m_poConverter->getLastError(text);
        ZT_LOG(JLOG_WARNING, "VideoDecoder::decodePicture(): RawConverter failed in %s(): '%s'", step, text.c_str());
        return sc;
    });
}

int VideoDecoder::setRegion(int left, int top, int width, int height) {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->setRegion : nullptr, left, top, width, height);
    });
}

int VideoDecoder::getRegion(int* left, int* top, int* width, int* height) {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->getRegion : nullptr, left, top, width, height);
    });
}

int VideoDecoder::setInputVideoInfo(ZTVideoInfo& info) {
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const int rc =
            host::callEntry(m_pInstance, kind() ? kind()->setInputVideoInfo : nullptr, info.getZTCIVideoInfoPtr());
        // Without a reported change the recorded format and the converter still fit, so nothing is
        // read again.
        if (rc != ZTCI_RET_VIDEO_INFO_CHANGE) return rc;

        // Kept because the next call overwrites m_oOrigFormat. The converter was created for the
        // old native colour, so a stream change is expected to leave the colour alone.
        const RawFrameFormat oTempFormat = m_oOrigFormat;
        if (getFrameFormat(m_oOrigFormat, true) < 0) {
            setFatal();
            return ZTCI_ERROR_FATAL;
        }
        ZT_ASSERT_TEXT(m_oOrigFormat.getColor() == oTempFormat.getColor(),
                       "m_oOrigFormat.getColor() == oTempFormat.getColor()");

        // A converter is made for one input interlace and cannot follow a change of it. It is
        // dropped, and the desired format falls back to the native one until setDesiredFormat is
        // called again.
        if (info.getInterlace() != m_iOrigInterlace) {
            ZT_LOG(JLOG_WARNING, "%s",
                   "VideoDecoder::setInputVideoInfo(): Interlacing changed, new call to setDesiredFormat needed");
            // The intermediate frames stay: the plug-in writes into them
            // until the caller hands its own frames again.
            m_poConverter.reset();
            m_iOrigInterlace = info.getInterlace();
            m_uDesiredColor = m_oOrigFormat.getColor();
            m_iDesiredInterlace = m_iOrigInterlace;
            return rc;
        }
        if (!m_poConverter) return rc;

        // The converter reads what the decoder puts out, so it needs the decoder's output
        // description and not info, which describes the decoder's input.
        ZTVideoInfo decoded;
        const int dc = readDecoderOutput(decoded);
        if (dc < 0) return dc;
        const int cc = m_poConverter->setInputVideoInfo(decoded);
        if (cc < 0) {
            ZT_LOG(JLOG_WARNING, "%s", "VideoDecoder Wrapper::setInputVideoInfo() of internal rawconverter failed");
            return cc;
        }
        RawFrameFormat input, output;
        std::unique_ptr<RawVideoFrame> frames[2];
        // The order matters: the converter's input format must be known before the native one is
        // enlarged to it, and frames are allocated only for the enlarged result. The members
        // holding the current intermediates are not touched until all three succeed.
        if (m_poConverter->getFrameFormats(input, output) < 0 || m_oOrigFormat.enlargeTo(input) != 0 ||
            !allocateIntermediates(m_oOrigFormat, frames)) {
            m_poConverter.reset();
            return ZTCI_ERROR_LOCAL;
        }
        replaceIntermediates(frames);
        // While converting, the caller gets the converter's code in place of the decoder's, so it
        // learns of a format change only when the converter reports one.
        return cc;
    });
}

int VideoDecoder::setDesiredFormat(unsigned color, int interlace) {
    if (!m_bConfigured) return ZTCI_ERROR_NOT_AVAILABLE;
    if (m_bFatal) return ZTCI_ERROR_FATAL;
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const unsigned nativeColor = m_oOrigFormat.getColor();
        // The placeholders are resolved first, so asking for the native format by placeholder or
        // by value takes the same branch below.
        if (color == ZTCI_NOT_INITIALIZED_COLOR) color = nativeColor;
        if (interlace == ZTCI_NOT_INITIALIZED_INTERLACE) interlace = m_iOrigInterlace;

        // Going native needs no loader and no allocation. The intermediates are replaced by
        // nothing; if the plug-in still writes into them they are retired, and they are freed when
        // it next accepts frames from the caller.
        if (color == nativeColor && interlace == m_iOrigInterlace) {
            m_poConverter.reset();
            std::unique_ptr<RawVideoFrame> none[2];
            replaceIntermediates(none);
            m_uDesiredColor = color;
            m_iDesiredInterlace = interlace;
            return ZTCI_RET_OK;
        }

        // What the converter converts from is the plug-in decoder's own
        // output, whatever an existing converter makes of it.
        ZTVideoInfo description;
        if (readDecoderOutput(description) < 0) return ZTCI_ERROR_LOCAL;
        if (!m_pConverterSource) {
            ZT_LOG(JLOG_WARNING, "%s", "VideoDecoder::setDesiredFormat(): no loader to create a raw converter with");
            return ZTCI_ERROR_NOT_SUPPORTED;
        }
        // The converter is held in a local until everything about it has been checked, so each
        // early return below destroys it and leaves the one in use working.
        std::unique_ptr<RawVideoConverter> converter =
            m_pConverterSource->createRawConverter(nativeColor, description.getInterlace(), color, interlace);
        if (!converter) return ZTCI_ERROR_NOT_SUPPORTED;
        if (converter->init(description) < 0 || converter->setup("") < 0) return ZTCI_ERROR_LOCAL;

        RawFrameFormat input, output;
        if (converter->getFrameFormats(input, output) < 0) return ZTCI_ERROR_LOCAL;
        // Worked on a copy: a converter that does not fit leaves the previous
        // state whole.
        RawFrameFormat enlarged = m_oOrigFormat;
        // An intermediate frame is written by the decoder and read by the converter, so its format
        // has to satisfy both; a non-zero result means that no common format was found.
        if (enlarged.enlargeTo(input) != 0) return ZTCI_ERROR_LOCAL;
        std::unique_ptr<RawVideoFrame> frames[2];
        if (!allocateIntermediates(enlarged, frames)) return ZTCI_ERROR_LOCAL;

        // Nothing below can refuse any more, so the members change together here. If the plug-in
        // held the caller's frames until now, it keeps them until setOutputRawFrame is called
        // again, since only old intermediates are exchanged by replaceIntermediates.
        m_oOrigFormat = enlarged;
        m_poConverter = std::move(converter);
        replaceIntermediates(frames);
        m_uDesiredColor = color;
        m_iDesiredInterlace = interlace;
        return ZTCI_RET_OK;
    });
}

// ------------------------------------------------------------------- intermediates

bool VideoDecoder::allocateIntermediates(const RawFrameFormat& format, std::unique_ptr<RawVideoFrame> (&frames)[2]) {
    const unsigned count = format.getNbBuffers() > 1 ? 2 : 1;
    for (unsigned i = 0; i < count; ++i) {
        frames[i] = std::make_unique<RawVideoFrame>(format, false);
        // A frame already made stays in the caller's array. The callers pass local arrays, so it
        // is freed when they return.
        if (!frames[i]->allocateBuffers(format)) return false;
    }
    return true;
}

bool VideoDecoder::pluginHolds(const RawVideoFrame* frame) const {
    // The null test matters: an unused second frame would otherwise equal an empty slot of
    // m_apHeldByPlugin and count as held.
    return frame && (m_apHeldByPlugin[0] == frame || m_apHeldByPlugin[1] == frame);
}

void VideoDecoder::replaceIntermediates(std::unique_ptr<RawVideoFrame> (&frames)[2]) {
    // The old frames are moved out but stay alive until the end of this method, so the plug-in can
    // be given the new ones before the old memory goes.
    std::unique_ptr<RawVideoFrame> old[2] = {std::move(m_apIntermediate[0]), std::move(m_apIntermediate[1])};
    m_apIntermediate[0] = std::move(frames[0]);
    m_apIntermediate[1] = std::move(frames[1]);
    if (!pluginHolds(old[0].get()) && !pluginHolds(old[1].get())) return;  // freed on return

    // With no new first frame, as when going back to the native format, there is nothing to hand
    // over and the old frames are retired below.
    if (m_apIntermediate[0] && m_pInstance && kind() && kind()->setOutputRawFrame) {
        ZTCIRawFrame* first = m_apIntermediate[0].get();
        ZTCIRawFrame* second = m_apIntermediate[1].get();
        // Once the plug-in accepts the new pair it no longer uses the old one, so old is freed on
        // return together with the frames retired earlier.
        if (kind()->setOutputRawFrame(m_pInstance, first, second) >= 0) {
            m_apHeldByPlugin[0] = first;
            m_apHeldByPlugin[1] = second;
            m_vecRetiredFrames.clear();
            return;
        }
    }
    // Both old frames are kept even if the plug-in holds just one. They wait until it accepts
    // other frames, or until the decoder is destroyed.
    for (std::unique_ptr<RawVideoFrame>& frame : old)
        if (frame) m_vecRetiredFrames.push_back(std::move(frame));
}

}  // namespace zt_ci
