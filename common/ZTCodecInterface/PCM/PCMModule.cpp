// The PCM plug-in module's own exports beside its two factories (in
// PCMDecoder.cpp and PCMEncoder.cpp) and ZTCIGetDLLVersion (the module
// skeleton).
#include "PCMTypes.h"
#include "plugin_module.h"

namespace {

const char* const kSupportedTypes[] = {"decoder/audio/x-ztpcm-internal", "encoder/audio/x-ztpcm", nullptr};

}  // namespace

ZTCI_EXPORT int ZTCIGetReleaseDescription(const char** ppText) {
    if (!ppText) return ZTCI_ERROR_WRONG_PARAM;
    *ppText = "PCM CI version 0.0.0.1";
    return ZTCI_RET_OK;
}

ZTCI_EXPORT int ZTCIGetSupportedTypes(const char*** pppTypes) {
    if (!pppTypes) return ZTCI_ERROR_WRONG_PARAM;
    *pppTypes = const_cast<const char**>(kSupportedTypes);
    return ZTCI_RET_OK;
}
