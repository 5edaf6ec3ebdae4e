/*
 * Drives one raw converter plug-in for the renderer. The RawVideoConverter operations forward to
 * the plug-in's function table; RawFrameConverter puts them in the order the plug-in needs: init,
 * setup and reading both formats once in create, then input frames, output frames and convert for
 * each picture. Negative codes count as failures and go through refused, which logs them with the
 * plug-in's last error text. The two cached formats size the output frames and are read again when
 * the input description changes.
 */
#include "RawFrameConverter.h"

#include "CodecInterfaceLoader.h"
#include "JLog.h"

namespace zt_ci {

// ------------------------------------------------- RawVideoConverter's frames

int RawVideoConverter::setInputFrames(ZTCIRawFrame* first, ZTCIRawFrame* second) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        // With no function table the entry passed on is null, so callEntry is left to answer for a
        // missing operation and nothing here dereferences it.
        return host::callEntry(m_pInstance, kind() ? kind()->setInputFrameBuffer : nullptr, first, second);
    });
}

int RawVideoConverter::setOutputFrames(ZTCIRawFrame* first, ZTCIRawFrame* second) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->setOutputFrameBuffer : nullptr, first, second);
    });
}

int RawVideoConverter::convert() {
    return guardedEntry(ZTCI_ERROR_LOCAL,
                        [&]() -> int { return host::callEntry(m_pInstance, kind() ? kind()->convert : nullptr); });
}

// ---------------------------------------------------------- RawFrameConverter

RawFrameConverter::RawFrameConverter(std::unique_ptr<RawVideoConverter> converter)
    : m_poConverter(std::move(converter)) {}

std::unique_ptr<RawFrameConverter> RawFrameConverter::create(CodecInterfaceLoader& loader, unsigned inColor,
                                                             int inInterlace, unsigned outColor, int outInterlace,
                                                             ZTVideoInfo& input, int* code) {
    // Stays the answer when no module of the loader gives a wrapper; otherwise init overwrites it.
    int rc = ZTCI_ERROR_NOT_SUPPORTED;
    std::unique_ptr<RawFrameConverter> made;
    if (auto wrapper = loader.createRawConverter(inColor, inInterlace, outColor, outInterlace)) {
        made.reset(new RawFrameConverter(std::move(wrapper)));
        rc = made->m_poConverter->init(input);
        // A step runs only if the one before gave no negative code, so rc ends as the code of the
        // first failure.
        if (rc >= 0) rc = made->m_poConverter->setup("");
        if (rc >= 0) rc = made->readFormats();
        if (rc < 0) {
            // The error text lives in the converter, so it is logged before made is reset.
            made->refused("create", rc);
            made.reset();
        }
    }
    // A positive code from the last step is reported as ZTCI_RET_OK once the converter exists.
    if (code) *code = made ? ZTCI_RET_OK : rc;
    return made;
}

int RawFrameConverter::readFormats() { return m_poConverter->getFrameFormats(m_oInput, m_oOutput); }

int RawFrameConverter::refused(const char* step, int code) {
    std::string text;
    m_poConverter->getLastError(text);
    ZT_LOG(JLOG_WARNING, "RawFrameConverter: %s() failed (%d): '%s'", step, code, text.c_str());
    return code;
}

bool RawFrameConverter::allocateOutput(std::unique_ptr<RawVideoFrame> (&frames)[2]) const {
    frames[0].reset();
    frames[1].reset();
    // A buffer count of 0 or 1 gives one frame and leaves frames[1] null; 2 or more gives two.
    const unsigned count = m_oOutput.getNbBuffers() > 1 ? 2 : 1;
    for (unsigned i = 0; i < count; ++i) {
        frames[i] = std::make_unique<RawVideoFrame>(m_oOutput, false);
        if (!frames[i]->allocateBuffers(m_oOutput)) {
            frames[0].reset();
            frames[1].reset();
            return false;
        }
    }
    return true;
}

int RawFrameConverter::convert(RawVideoFrame* inFirst, RawVideoFrame* inSecond, RawVideoFrame* outFirst,
                               RawVideoFrame* outSecond) {
    // Both registrations precede the conversion, and a refusal of either ends the call, so a
    // conversion never runs on frames left from an earlier picture.
    int rc = m_poConverter->setInputFrames(inFirst, inSecond);
    if (rc < 0) return refused("setInputFrames", rc);
    rc = m_poConverter->setOutputFrames(outFirst, outSecond);
    if (rc < 0) return refused("setOutputFrames", rc);
    rc = m_poConverter->convert();
    if (rc < 0) return refused("convert", rc);
    return rc;
}

int RawFrameConverter::setInputVideoInfo(ZTVideoInfo& input) {
    const int rc = m_poConverter->setInputVideoInfo(input);
    if (rc < 0) return refused("setInputVideoInfo", rc);
    // Without this reading, allocateOutput would go on sizing frames by the old description.
    if (rc == ZTCI_RET_VIDEO_INFO_CHANGE) {
        const int fc = readFormats();
        if (fc < 0) return refused("getFrameFormats", fc);
    }
    return rc;
}

}  // namespace zt_ci
