/*
 * Binds a flat C-style record of function pointers to one C++ object. The constructor fills three
 * heap-held tables with entry thunks and stores the object's own address in the record; a call on
 * the record goes through a thunk back to that object, where virtual dispatch reaches the derived
 * converter. Methods report by return code and leave their text in the last error, which the host
 * fetches separately. An escaped exception puts the object in the error state, which the state
 * checks then refuse before they look at any mask.
 */
#include "ZTRawConverterGeneric.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "code_texts.h"

namespace {

// Each entry reads the object from the record and calls the method of the
// same name; nothing thrown ever crosses the entry, and nothing is logged:
// an escaped error only becomes the last error of an instance in
// ZTCI_ST_ERROR.
template <auto Method>
struct Entry;

// Deduces the parameter list from the member pointer, so each slot gets a plain function with the
// method's own arguments after the instance.
template <class Class, class... Args, int (Class::*Method)(Args...)>
struct Entry<Method> {
    static int call(ZTCIInstance* p, Args... args) noexcept {
        if (!p || !p->pvOwner) return ZTCI_ERROR_WRONG_PARAM;
        // The cast must name the type stored in pvOwner: the constructor stores a base pointer, so
        // a derived type here would be wrong.
        auto* owner = static_cast<ZTRawConverterGeneric*>(p->pvOwner);
        try {
            return (owner->*Method)(args...);
        } catch (const std::bad_alloc&) {
            owner->failFromEscapedError("out of memory");
        } catch (...) {
            owner->failFromEscapedError("unexpected exception");
        }
        return ZTCI_ERROR_FATAL;
    }
};

template <auto Method>
inline constexpr auto kEntry = &Entry<Method>::call;

using G = ZTRawConverterGeneric;

}  // namespace

ZTRawConverterGeneric::ZTRawConverterGeneric()
    : m_psCommon(std::make_unique<ZTCICommonFunctions>()),
      m_psVideo(std::make_unique<ZTCIVideoCommonFunctions>()),
      m_psKind(std::make_unique<ZTCIRawConverterFunctions>()) {
    ZTCICommonFunctions& c = *m_psCommon;
    c.getProbeList = kEntry<&G::getProbeList>;
    c.getProbeSize = kEntry<&G::getProbeSize>;
    c.getProbeValue = kEntry<&G::getProbeValue>;
    c.release = kEntry<&G::release>;
    c.getState = kEntry<&G::getState>;
    c.getLastError = kEntry<&G::getLastError>;
    c.getSetupSchema = kEntry<&G::getSetupSchema>;
    c.getSetup = kEntry<&G::getSetup>;
    c.setup = kEntry<&G::setup>;
    c.initVideo = kEntry<&G::init>;
    // This slot stays null, so a caller has to test it before calling.
    c.initAudio = nullptr;
    m_psVideo->getOutputVideoInfo = kEntry<&G::getOutputVideoInfo>;
    ZTCIRawConverterFunctions& k = *m_psKind;
    k.getFrameFormats = kEntry<&G::getFrameFormats>;
    k.setInputFrameBuffer = kEntry<&G::setInputFrameBuffer>;
    k.setOutputFrameBuffer = kEntry<&G::setOutputFrameBuffer>;
    k.convert = kEntry<&G::convert>;
    k.setInputVideoInfo = kEntry<&G::setInputVideoInfo>;

    // The record holds raw pointers into this object and its tables, so it is valid just as long
    // as the object; copying is deleted for the same reason.
    m_sInstance.dwApiVersion = ZTCI_API_VERSION;
    m_sInstance.psCommon = m_psCommon.get();
    m_sInstance.psInfoFunctions = m_psVideo.get();
    m_sInstance.psFunctions = m_psKind.get();
    m_sInstance.pvOwner = this;
    updateInstanceName();
}

ZTRawConverterGeneric::~ZTRawConverterGeneric() = default;

int ZTRawConverterGeneric::getState(unsigned* pdwState) {
    if (!pdwState) return ZTCI_ERROR_WRONG_PARAM;
    *pdwState = m_dwState;
    return ZTCI_RET_OK;
}

int ZTRawConverterGeneric::getLastError(const char** ppszText) {
    // The text is lent, not copied: the next logged error may overwrite or move it.
    if (!ppszText) return ZTCI_ERROR_WRONG_PARAM;
    *ppszText = m_sLastError.c_str();
    return ZTCI_RET_OK;
}

void ZTRawConverterGeneric::logError(const char* text) { m_sLastError = text ? text : ""; }

void ZTRawConverterGeneric::logErrorF(const char* format, ...) {
    // Formatting into a local buffer first lets an argument point into the current last error.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logError(text);
}

int ZTRawConverterGeneric::getSetupSchema(const char** ppszSchema) {
    if (!ppszSchema) return ZTCI_ERROR_WRONG_PARAM;
    *ppszSchema = "";
    return ZTCI_RET_OK;
}

int ZTRawConverterGeneric::getSetup(const char** ppszSetup) {
    if (!ppszSetup) return ZTCI_ERROR_WRONG_PARAM;
    *ppszSetup = "";
    return ZTCI_RET_OK;
}

int ZTRawConverterGeneric::getProbeList(const char** ppszList) {
    // Unlike the getters above, a null pointer is tolerated here, since the answer is a refusal
    // either way.
    if (ppszList) *ppszList = "";
    return ZTCI_ERROR_NOT_SUPPORTED;
}

int ZTRawConverterGeneric::getProbeSize(const char*, unsigned* pdwSize) {
    if (pdwSize) *pdwSize = 0;
    return ZTCI_ERROR_NOT_SUPPORTED;
}

int ZTRawConverterGeneric::getProbeValue(const char*, unsigned, unsigned*, void*) { return ZTCI_ERROR_NOT_SUPPORTED; }

void ZTRawConverterGeneric::setName(std::string name) {
    // Assigning can move the characters, so the record's name pointer has to be refreshed
    // afterwards.
    m_sInstanceName = std::move(name);
    updateInstanceName();
}

// The explicit std::string selects the other overload; passing the plain pointer would call this
// one again without end.
void ZTRawConverterGeneric::setName(const char* name) { setName(std::string(name ? name : kNoName)); }

void ZTRawConverterGeneric::updateInstanceName() { m_sInstance.szName = m_sInstanceName.c_str(); }

int ZTRawConverterGeneric::admit(bool admitted, const char* method) {
    // Tested first, so that even a state the mask admits is refused after a fatal error.
    if (m_dwState == ZTCI_ST_ERROR) {
        logErrorF("%s - Interface in erroneous irrecoverable state, release it", method);
        return ZTCI_ERROR_FATAL;
    }
    if (admitted) return ZTCI_RET_OK;
    logErrorF("%s: function not available in the current state: %s", method, zt_ci::stateText(m_dwState).c_str());
    return ZTCI_ERROR_NOT_AVAILABLE;
}

int ZTRawConverterGeneric::checkStateAllowed(unsigned mask, const char* method) {
    return admit((m_dwState & mask) != 0, method);
}

int ZTRawConverterGeneric::checkStateForbidden(unsigned mask, const char* method) {
    return admit((m_dwState & mask) == 0, method);
}

void ZTRawConverterGeneric::failFromEscapedError(const char* message) noexcept {
    // The state is set before the text because copying the text can itself run out of memory; the
    // instance is then still marked as failed, with the old text kept.
    m_dwState = ZTCI_ST_ERROR;
    try {
        m_sLastError = message ? message : "";
    } catch (...) {
    }
}
