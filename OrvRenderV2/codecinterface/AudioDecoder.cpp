/*
 * Forwards each decoder call to the matching entry of the plug-in's function table, together with
 * the plug-in instance and the raw pointer behind the argument. Each call runs inside
 * guardedEntry, which is given ZTCI_ERROR_LOCAL, and a missing table hands callEntry a null
 * function instead of being dereferenced. The plug-in's code goes back to the caller unchanged.
 */
#include "AudioDecoder.h"

namespace zt_ci {

int AudioDecoder::getFrameFormat(RawAudioFrameFormat& format) {
    // The plug-in fills a local, so a failed call cannot leave a half-written format with the
    // caller: a negative code clears it, while 0 or a positive code copies the announced values.
    RawAudioFrameFormat announced;
    const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->getFrameFormat : nullptr, static_cast<void*>(&announced));
    });
    if (rc < 0)
        format.clear();
    else
        format = announced;
    return rc;
}

int AudioDecoder::start() {
    return guardedEntry(ZTCI_ERROR_LOCAL,
                        [&]() -> int { return host::callEntry(m_pInstance, kind() ? kind()->start : nullptr); });
}

int AudioDecoder::stop() {
    return guardedEntry(ZTCI_ERROR_LOCAL,
                        [&]() -> int { return host::callEntry(m_pInstance, kind() ? kind()->stop : nullptr); });
}

int AudioDecoder::setOutputRawFrame(RawAudioFrame* frame) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->setOutputRawFrame : nullptr, static_cast<void*>(frame));
    });
}

int AudioDecoder::decodeFrame(const ConstBitstream& frame) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->decodeFrame : nullptr, frame.getConstZTCIBitstreamPtr());
    });
}

int AudioDecoder::setInputAudioInfo(ZTAudioInfo& info) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->setInputAudioInfo : nullptr, info.getZTCIAudioInfoPtr());
    });
}

}  // namespace zt_ci
