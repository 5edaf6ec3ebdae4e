// The MPEG-4 ASP plug-in module: its supported-types tables, its release
// text and its factories. The module exports exactly the nine ZTCI* entry
// points below (ZTCIGetDLLVersion comes with the module skeleton); it has no
// global set-up of its own: logging starts with the first object, and the
// FFmpeg lock is a static object of the module.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Mpeg4ASPKinds.h"
#include "ZTInterfaceFFMPEG.h"
#include "ci_check.h"
#include "plugin_module.h"

namespace {

const char* const kFullTypes[] = {
    "decoder/video/x-zt-mp4v-es",
    "packetizer/linear/video/x-zt-mp4v-es",
    "packetizer/ztsp/video/x-zt-mp4v-es",
    "unpacketizer/linear/video/mp4v-es",
    "unpacketizer/ztsp/video/mp4v-es",
    "scalabilityextractor/video/x-zt-mp4v-es",
    "constrainedextractor/video/x-zt-mp4v-es",
    "authhelper/video/x-zt-mp4v-es",
    nullptr,
};
// Without FFmpeg: the same without the decoder.
const char* const* const kReducedTypes = kFullTypes + 1;

const char kReleaseText[] = "MPEG4ASP CI Beta version 0.0.1.0";
const char kStreamMime[] = "video/x-zt-mp4v-es";
const char kPacketizedMime[] = "video/mp4v-es";

// Logs before + argument + after (a MIME type from the caller, never used
// as a format).
void logWith(int level, const char* before, const char* argument, const char* after) {
    try {
        zt_ci::logText(level, (std::string(before) + (argument ? argument : "(null)") + after).c_str());
    } catch (...) {
    }
}

// The texts of one factory's checks of the factory contract.
struct FactoryTexts {
    const char* wrongVersion;  // null: the factory formats its own
    const char* minorDiffers;
    const char* nullResult;
};

// Steps 1 to 3 of every factory; ZTCI_RET_OK to go on.
int checkCall(const FactoryTexts& texts, unsigned apiVersion, ZTCIInstance** ppInstance) {
    if ((apiVersion & ZTCI_API_MAJOR_MASK) != (ZTCI_API_VERSION & ZTCI_API_MAJOR_MASK)) {
        if (texts.wrongVersion) zt_ci::logText(zt_utils::DIAG_WARNING, texts.wrongVersion);
        return ZTCI_ERROR_WRONG_VERSION;
    }
    if (apiVersion != ZTCI_API_VERSION) zt_ci::logText(zt_utils::DIAG_DEBUG, texts.minorDiffers);
    if (!ppInstance) {
        zt_ci::logText(zt_utils::DIAG_WARNING, texts.nullResult);
        return ZTCI_ERROR_WRONG_PARAM;
    }
    return ZTCI_RET_OK;
}

// Whether the full table announces "<kind>/<mimeType>".
bool announced(const char* kindPrefix, const char* mimeType, bool ignoreCase) {
    if (!mimeType) return false;
    const std::size_t n = std::strlen(kindPrefix);
    for (const char* const* t = kFullTypes; *t; ++t) {
        if (std::strncmp(*t, kindPrefix, n) != 0) continue;
        const char* rest = *t + n;
        if (ignoreCase ? strcasecmp(rest, mimeType) == 0 : std::strcmp(rest, mimeType) == 0) return true;
    }
    return false;
}

bool isMode(const char* mode) {
    return mode && (std::strcmp(mode, ZTCI_MODE_LINEAR) == 0 || std::strcmp(mode, ZTCI_MODE_ZTSP) == 0);
}

// Hands out a created object, or refuses when there is none.
int handOut(ZTCIInstance* created, ZTCIInstance** ppInstance) {
    *ppInstance = created;
    return created ? ZTCI_RET_OK : ZTCI_ERROR_NOT_SUPPORTED;
}

}  // namespace

ZTCI_EXPORT int ZTCIGetReleaseDescription(const char** pszText) {
    if (!pszText) return ZTCI_ERROR_WRONG_PARAM;
    *pszText = kReleaseText;
    return ZTCI_RET_OK;
}

// The decoder is announced only while the FFmpeg library is there to be
// loaded. It is looked for where the decoder's own binding looks (the
// module's folder, then PATH): the platform's search for the bare name
// would also take today's system libavcodec, which cannot serve the
// decoder.
ZTCI_EXPORT int ZTCIGetSupportedTypes(const char*** pppTypes) {
    if (!pppTypes) return ZTCI_ERROR_WRONG_PARAM;
    if (ZTInterfaceFFMPEG::isPresent("avcodec.dll")) {
        *pppTypes = const_cast<const char**>(kFullTypes);
    } else {
        zt_ci::logText(zt_utils::DIAG_WARNING,
                       "Mpeg4ASPCodec: decoder not supported, AVCodec and AVUtil Dll missing\n");
        *pppTypes = const_cast<const char**>(kReducedTypes);
    }
    return ZTCI_RET_OK;
}

ZTCI_EXPORT int ZTCIVideoDecoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    static const FactoryTexts kTexts = {
        "ZTCIVideoDecoderFactory(): incompatible ZTCI_API_VERSION \n",
        "ZTCIVideoDecoderFactory(): ZTCI_API_VERSION minor differs\n",
        "ZTCIVideoDecoderFactory(): ZTCI_ERROR_WRONG_PARAM: ppInstance cannot be NULL !",
    };
    if (int r = checkCall(kTexts, dwApiVersion, ppInstance)) return r;
    // Always the full table: the decoder exists even without FFmpeg (its
    // init then fails).
    ZTCIInstance* created = announced("decoder/", szMIMEType, true) ? mpeg4asp::createDecoder() : nullptr;
    if (handOut(created, ppInstance) == ZTCI_RET_OK) return ZTCI_RET_OK;
    logWith(zt_utils::DIAG_WARNING, "ZTCIVideoDecoderFactory(): return NULL: No Decoder matching MIME Type '",
            szMIMEType, "' !");
    return ZTCI_ERROR_NOT_SUPPORTED;
}

ZTCI_EXPORT int ZTCIPacketizerFactory(const char* szMIMEType, const char* szMode, unsigned dwApiVersion,
                                      ZTCIInstance** ppInstance) {
    static const FactoryTexts kTexts = {
        "ZTCIPacketizerFactory(): ERROR_WRONG_VERSION: incompatible ZTCI_API_VERSION \n",
        "ZTCIPacketizerFactory(): ERROR_WRONG_VERSION: ZTCI_API_VERSION minor differs\n",
        "ZTCIPacketizerFactory(): ERROR_WRONG_PARAM: ppInstance cannot be NULL !",
    };
    if (int r = checkCall(kTexts, dwApiVersion, ppInstance)) return r;
    *ppInstance = nullptr;
    if (!isMode(szMode)) return ZTCI_ERROR_NOT_SUPPORTED;
    if (!szMIMEType || strcasecmp(szMIMEType, kStreamMime) != 0) {
        logWith(zt_utils::DIAG_WARNING, "ZTCIPacketizerFactory(): ERROR_NOT_SUPPORTED: unsupported MIMEType ",
                szMIMEType, " \n");
        return ZTCI_ERROR_NOT_SUPPORTED;
    }
    return handOut(mpeg4asp::createPacketizer(szMode), ppInstance);
}

ZTCI_EXPORT int ZTCIUnpacketizerFactory(const char* szMIMEType, const char* szMode, unsigned dwApiVersion,
                                        ZTCIInstance** ppInstance) {
    static const FactoryTexts kTexts = {
        "ZTCIUnpacketizerFactory(): ERROR_WRONG_VERSION: incompatible ZTCI_API_VERSION \n",
        "ZTCIUnpacketizerFactory(): ZTCI_API_VERSION minor differs\n",
        "ZTCIUnpacketizerFactory(): ERROR_WRONG_PARAM: ppInstance cannot be NULL !",
    };
    if (int r = checkCall(kTexts, dwApiVersion, ppInstance)) return r;
    *ppInstance = nullptr;
    if (!isMode(szMode) || !szMIMEType || strcasecmp(szMIMEType, kPacketizedMime) != 0) return ZTCI_ERROR_NOT_SUPPORTED;
    return handOut(mpeg4asp::createUnpacketizer(szMode), ppInstance);
}

ZTCI_EXPORT int ZTCIScalabilityExtractorFactory(const char* szMIMEType, unsigned dwApiVersion,
                                                ZTCIInstance** ppInstance) {
    static const FactoryTexts kTexts = {
        nullptr,
        "ZTCIScalabilityExtractorFactory(): ZTCI_API_VERSION minor differs\n",
        "ZTCIScalabilityExtractorFactory(): ERROR_WRONG_PARAM: ppInstance cannot be NULL !",
    };
    if ((dwApiVersion & ZTCI_API_MAJOR_MASK) != (ZTCI_API_VERSION & ZTCI_API_MAJOR_MASK)) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "ZTCIScalabilityExtractorFactory(): ERROR_WRONG_VERSION: incompatible ZTCI_API_VERSION (%d %d)\n",
                      static_cast<int>(dwApiVersion & ZTCI_API_MAJOR_MASK), static_cast<int>(ZTCI_API_VERSION));
        zt_ci::logText(zt_utils::DIAG_WARNING, text);
    }
    if (int r = checkCall(kTexts, dwApiVersion, ppInstance)) return r;
    ZTCIInstance* created =
        announced("scalabilityextractor/", szMIMEType, false) ? mpeg4asp::createScalabilityExtractor() : nullptr;
    if (handOut(created, ppInstance) == ZTCI_RET_OK) return ZTCI_RET_OK;
    logWith(zt_utils::DIAG_WARNING,
            "ZTCIScalabilityExtractorFactory(): ERROR_NOT_SUPPORTED: unsupported MIMEType: ", szMIMEType, " !");
    return ZTCI_ERROR_NOT_SUPPORTED;
}

ZTCI_EXPORT int ZTCIConstrainedExtractorFactory(const char* szMIMEType, unsigned dwApiVersion,
                                                ZTCIInstance** ppInstance) {
    static const FactoryTexts kTexts = {
        "ZTCIConstrainedExtractorFactory: incompatible ZTCI_API_VERSION \n",
        "ZTCIConstrainedExtractorFactory: ZTCI_API_VERSION minor differs\n",
        "ZTCIConstrainedExtractorFactory: return NULL: ppInstance cannot be NULL !",
    };
    if (int r = checkCall(kTexts, dwApiVersion, ppInstance)) return r;
    ZTCIInstance* created =
        announced("constrainedextractor/", szMIMEType, false) ? mpeg4asp::createConstrainedExtractor() : nullptr;
    return handOut(created, ppInstance);
}

ZTCI_EXPORT int ZTCIAuthHelperFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    static const FactoryTexts kTexts = {
        "ZTCIAuthHelperFactory: ERROR_WRONG_VERSION incompatible ZTCI_API_VERSION \n",
        "ZTCIAuthHelperFactory: ERROR_WRONG_VERSION ZTCI_API_VERSION minor differs\n",
        "ZTCIAuthHelperFactory: ERROR_WRONG_PARAM return NULL: ppInstance cannot be NULL !",
    };
    if (int r = checkCall(kTexts, dwApiVersion, ppInstance)) return r;
    ZTCIInstance* created = announced("authhelper/", szMIMEType, false) ? mpeg4asp::createAuthHelper() : nullptr;
    if (handOut(created, ppInstance) == ZTCI_RET_OK) return ZTCI_RET_OK;
    logWith(zt_utils::DIAG_WARNING, "ZTCIAuthHelperFactory(): return NULL: No Encoder matching MIMEType (", szMIMEType,
            ") !");
    return ZTCI_ERROR_NOT_SUPPORTED;
}
