/*
 * Splits probe-list texts and carries out the kind-specific calls of the scalability extractor and
 * the raw video converter. Each wrapper method takes its entry from the instance's kind table, or
 * null once the instance is released, and hands it to host::callEntry inside guardedEntry, with
 * ZTCI_ERROR_LOCAL as the fallback code. Texts and frame formats coming back from the plug-in
 * reach the caller only when the code is 0 or more.
 */
#include "CommonWrappers.h"

#include <cstring>

namespace zt_ci {

void splitProbeList(const char* text, std::vector<std::string>& names) {
    if (!text) return;
    const char* start = text;
    for (;;) {
        const char* end = std::strchr(start, ';');
        if (!end) {
            names.emplace_back(start);
            return;
        }
        // Neighbouring separators give an empty name: "a;;b" appends "a", "" and "b".
        names.emplace_back(start, static_cast<std::size_t>(end - start));
        start = end + 1;
    }
}

// ------------------------------------------------------------ ScalabilityExtractor

int ScalabilityExtractor::getNodesSupported(const std::string& request, std::string& result) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        // Emptied before the call, so a negative code cannot leave the text of an earlier request
        // behind.
        result.clear();
        const char* nodes = nullptr;
        const int rc =
            host::callEntry(m_pInstance, kind() ? kind()->getNodesSupported : nullptr, request.c_str(), &nodes);
        if (rc >= 0) result = host::copyText(nodes);
        return rc;
    });
}

int ScalabilityExtractor::getNodesSet(std::string& result) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        result.clear();
        const char* nodes = nullptr;
        const int rc = host::callEntry(m_pInstance, kind() ? kind()->getNodesSet : nullptr, &nodes);
        if (rc >= 0) result = host::copyText(nodes);
        return rc;
    });
}

int ScalabilityExtractor::setNodes(const std::string& nodes) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        // The pointer refers to the caller's string and is valid only while that string lives
        // unchanged.
        return host::callEntry(m_pInstance, kind() ? kind()->setNodes : nullptr, nodes.c_str());
    });
}

int ScalabilityExtractor::extractStream(const ConstBitstream& input, Bitstream& output) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->extractStream : nullptr, input.getConstZTCIBitstreamPtr(),
                               output.getZTCIBitstreamPtr());
    });
}

int ScalabilityExtractor::setInputVideoInfo(ZTVideoInfo& info) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->setInputVideoInfo : nullptr, info.getZTCIVideoInfoPtr());
    });
}

// --------------------------------------------------------------- RawVideoConverter

int RawVideoConverter::getFrameFormats(RawFrameFormat& input, RawFrameFormat& output) {
    // The plug-in writes into local records, so the caller's two change together: both are
    // assigned on success and both reset on a negative code, even if one had already been filled.
    RawFrameFormat in, out;
    const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->getFrameFormats : nullptr,
                               static_cast<ZTCIRawFrameFormat*>(&in), static_cast<ZTCIRawFrameFormat*>(&out));
    });
    if (rc < 0) {
        input.reset();
        output.reset();
    } else {
        input = in;
        output = out;
    }
    return rc;
}

int RawVideoConverter::setInputVideoInfo(ZTVideoInfo& info) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        return host::callEntry(m_pInstance, kind() ? kind()->setInputVideoInfo : nullptr, info.getZTCIVideoInfoPtr());
    });
}

}  // namespace zt_ci
