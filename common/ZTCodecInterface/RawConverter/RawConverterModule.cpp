// The exports of ZTCIRawConverterProduct: the converter factory and the
// release description (ZTCIGetDLLVersion comes with the module skeleton).
#include <new>

#include "ZTCIRawConverter.h"
#include "plugin_module.h"

ZTCI_EXPORT int ZTCIRawConverterFactory(unsigned dwInFourCC, int eInInterlace, unsigned dwOutFourCC, int eOutInterlace,
                                        unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    if ((dwApiVersion & ZTCI_API_MAJOR_MASK) != (ZTCI_API_VERSION & ZTCI_API_MAJOR_MASK))
        return ZTCI_ERROR_WRONG_VERSION;
    if (!ppInstance) return ZTCI_ERROR_WRONG_PARAM;
    *ppInstance = nullptr;
    // A pair the converter cannot convert is refused here, not at the first
    // picture.
    if (!ZTCIRawConverter::isSupported(dwInFourCC, eInInterlace, dwOutFourCC, eOutInterlace))
        return ZTCI_ERROR_NOT_SUPPORTED;
    auto* converter = new (std::nothrow) ZTCIRawConverter(dwInFourCC, eInInterlace, dwOutFourCC, eOutInterlace);
    if (!converter) return ZTCI_ERROR_NOT_SUPPORTED;
    *ppInstance = converter->getInstance();
    return ZTCI_RET_OK;
}

ZTCI_EXPORT int ZTCIGetReleaseDescription(const char** pszText) {
    if (!pszText) return ZTCI_ERROR_WRONG_PARAM;
    *pszText = "Velarion Raw Converter (product)";
    return ZTCI_RET_OK;
}
