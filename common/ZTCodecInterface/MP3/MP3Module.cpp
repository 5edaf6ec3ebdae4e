// The MP3 plug-in module's own exports beside its two factories (in
// MP3Decoder.cpp and MP3Encoder.cpp) and ZTCIGetDLLVersion (the module
// skeleton).
#include "MP3Types.h"
#include "plugin_module.h"

namespace {

const char* const kSupportedTypes[] = {"decoder/audio/x-ztmp3-internal", "encoder/audio/x-ztmp3", nullptr};

}  // namespace

ZTCI_EXPORT int ZTCIGetReleaseDescription(const char** ppText) {
    if (!ppText) return ZTCI_ERROR_WRONG_PARAM;
    *ppText = "MP3 CI version 0.0.0.1";
    return ZTCI_RET_OK;
}

ZTCI_EXPORT int ZTCIGetSupportedTypes(const char*** pppTypes) {
    if (!pppTypes) return ZTCI_ERROR_WRONG_PARAM;
    *pppTypes = const_cast<const char**>(kSupportedTypes);
    return ZTCI_RET_OK;
}
