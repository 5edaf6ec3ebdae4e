/*
 * Counts the live instances of the module, runs logging while the count is above zero, and answers
 * the questions common to all kinds of instance. The state checks end in admit, and refusals with
 * a text go through logError, which logs the text and keeps it for getLastError. Probe questions
 * share one work probe: askProbe renames it and lets the virtual fillProbe fill it again, so a
 * size question and the value question after it are answered independently. The kind base must
 * have implemented updateInstanceName before setName is called.
 */
#include "ZTCommonGeneric.h"

#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <typeindex>

#include "JLog.h"
#include "code_texts.h"
#include "jthread.h"
#include "module_logging.h"

namespace {

// One set per module: the utility library and this code are linked into
// every module with hidden visibility.
struct ModuleState {
    // Guards both fields below; they change together, so that logging runs exactly while instances
    // are counted.
    JMutex lock;
    unsigned instances = 0;
    bool loggingInitialised = false;
};

// Destroyed when the module is unloaded, after the host has released every
// instance.
ModuleState& module() {
    // Built on first use, which the language makes safe when several threads construct instances
    // at once.
    static ModuleState state;
    return state;
}

// The test of c comes first because strchr also finds the terminating zero, which would make an
// empty name look typed.
bool isTypeLetter(char c) { return c && std::strchr("bdipsx", c) != nullptr; }

}  // namespace

ZTCommonGeneric::ZTCommonGeneric() {
    ModuleState& m = module();
    JAutoLock guard(m.lock);
    ++m.instances;
    if (!m.loggingInitialised) {
        // Runs with the lock held, so a second constructor on another thread waits until logging
        // is up.
        zt_ci::startModuleLogging();
        m.loggingInitialised = true;
    }
}

ZTCommonGeneric::~ZTCommonGeneric() {
    // The descriptions go first, so that whatever they log on the way out
    // still reaches the module's outputs.
    m_poOutputVideoInfo.reset();
    m_poInputVideoInfo.reset();
    m_poOutputAudioInfo.reset();
    m_poInputAudioInfo.reset();

    ModuleState& m = module();
    JAutoLock guard(m.lock);
    if (m.instances) --m.instances;
    // Clearing the flag lets a later first instance start logging again: counts going 1, 0, 1 give
    // start, stop, start.
    if (m.instances == 0 && m.loggingInitialised) {
        zt_ci::stopModuleLogging();
        m.loggingInitialised = false;
    }
}

unsigned ZTCommonGeneric::getInstanceCount() {
    ModuleState& m = module();
    JAutoLock guard(m.lock);
    return m.instances;
}

bool ZTCommonGeneric::isLoggingInitialised() {
    ModuleState& m = module();
    JAutoLock guard(m.lock);
    return m.loggingInitialised;
}

// ---- names, state, errors ------------------------------------------------------

void ZTCommonGeneric::setName(std::string name) {
    m_sInstanceName = std::move(name);
    // Must follow the assignment, since storing the new name may move its characters and the
    // record's name has to point at the current ones.
    updateInstanceName();
}

void ZTCommonGeneric::setName(const char* name) { setName(std::string(name ? name : "")); }

int ZTCommonGeneric::getState(unsigned* pdwState) {
    if (!pdwState) {
        logError("getState(): pdwState is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *pdwState = m_dwState;
    return ZTCI_RET_OK;
}

int ZTCommonGeneric::getLastError(const char** ppszText) {
    if (!ppszText) return ZTCI_ERROR_WRONG_PARAM;  // logging it would replace the text asked for
    *ppszText = m_sLastError.c_str();
    return ZTCI_RET_OK;
}

const char* ZTCommonGeneric::runtimeTypeName() const {
    // Demangled once per type; refusals of one type share the text.
    static std::mutex lock;
    // The returned pointer is used after the lock is released. That holds because a map does not
    // move its elements and nothing here erases one.
    static std::map<std::type_index, std::string> names;
    std::lock_guard<std::mutex> guard(lock);
    const std::type_info& type = typeid(*this);
    auto it = names.find(type);
    if (it == names.end()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
        // The text is copied into the map before the demangled buffer, which belongs to the
        // caller, is freed. If demangling fails, the raw type name is stored instead.
        it = names.emplace(type, status == 0 && demangled ? demangled : type.name()).first;
        std::free(demangled);
    }
    return it->second.c_str();
}

void ZTCommonGeneric::logError(const char* text) {
    const char* message = text ? text : "";
    try {
        if (JLog::wouldLog(JLOG_WARNING, nullptr))
            JLog::log(JLOG_WARNING, JLog::format("%s [context: %s]", message, m_sInstanceName.c_str()), __FILE__,
                      __LINE__, runtimeTypeName(), nullptr);
    } catch (...) {
        // A refusal is answered by its code whether or not it could be logged.
    }
    // Stored after the try block, so the last error is set even when logging threw.
    m_sLastError = message;
}

void ZTCommonGeneric::logErrorF(const char* format, ...) {
    // Empty unless a format writes into it: a null format logs an empty
    // text, never what the stack held.
    char buffer[1024];
    buffer[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        // A negative result means the formatting failed and the buffer's content cannot be relied
        // on.
        if (n < 0) buffer[0] = '\0';
    }
    logError(buffer);
}

void ZTCommonGeneric::failFromEscapedError(const char* message) noexcept {
    // Set before any text is built, so the instance is refused from now on even if building or
    // storing the text throws.
    m_dwState = ZTCI_ST_ERROR;
    try {
        logError((std::string("unexpected error: ") + (message ? message : "")).c_str());
    } catch (...) {
    }
}

// ---- state checks ----------------------------------------------------------------

int ZTCommonGeneric::admit(bool admitted, const std::string& method) {
    // The error state comes first, whatever the caller's mask admits.
    if (m_dwState == ZTCI_ST_ERROR) {
        logError((method + " - Interface in erroneous irrecoverable state, release it").c_str());
        return ZTCI_ERROR_FATAL;
    }
    // With a mask that forbids only ZTCI_ST_NOT_INITIALIZED, an instance in ZTCI_ST_ERROR arrives
    // here as admitted, yet the test above has already answered ZTCI_ERROR_FATAL.
    if (admitted) return ZTCI_RET_OK;
    logError((method + ": function not available in the current state: " + zt_ci::stateText(m_dwState)).c_str());
    return ZTCI_ERROR_NOT_AVAILABLE;
}

// States are tested as bits, so one mask can name several of them joined with "or".
int ZTCommonGeneric::checkStateAllowed(unsigned mask, const std::string& method) {
    return admit((m_dwState & mask) != 0, method);
}

int ZTCommonGeneric::checkStateForbidden(unsigned mask, const std::string& method) {
    return admit((m_dwState & mask) == 0, method);
}

// ---- output descriptions ------------------------------------------------------------

int ZTCommonGeneric::getOutputVideoInfo(const ZTCIVideoInfo** ppsInfo) {
    // The order of the checks decides the answer: a null ppsInfo on an instance that is not
    // initialised gets the state refusal, not ZTCI_ERROR_WRONG_PARAM.
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "getOutputVideoInfo()")) return r;
    if (!m_poOutputVideoInfo) {
        logError("getOutputVideoInfo(): ERROR_NOT_AVAILABLE: OutputZTVideoInfo is NULL");
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
    if (!ppsInfo) {
        logError("getOutputVideoInfo(): ppsInfo is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppsInfo = m_poOutputVideoInfo->getZTCIVideoInfoPtr();
    return ZTCI_RET_OK;
}

int ZTCommonGeneric::getOutputAudioInfo(const ZTCIAudioInfo** ppsInfo) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "getOutputAudioInfo()")) return r;
    if (!m_poOutputAudioInfo) {
        logError("getOutputAudioInfo(): ERROR_NOT_AVAILABLE: OutputZTAudioInfo is NULL");
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
    if (!ppsInfo) {
        logError("getOutputAudioInfo(): ppsInfo is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppsInfo = m_poOutputAudioInfo->getZTCIAudioInfoPtr();
    return ZTCI_RET_OK;
}

// ---- probes ------------------------------------------------------------------------

void ZTCommonGeneric::fillProbe(ZTProbe&) {}

void ZTCommonGeneric::askProbe(const char* name) {
    const char* asked = name ? name : "";
    // First tries the name without its letter. "iMTU" asks for "MTU"; if that is filled as 'u',
    // listLetter gives 'i' and the answer stands. "size" asks for "ize", finds nothing and is
    // asked again whole.
    if (isTypeLetter(asked[0]) && asked[1]) {
        m_oProbe.setName(asked + 1);
        fillProbe(m_oProbe);
        // An unanswered probe has type 'x', whose list letter is also 'x'. Without the first test
        // an unknown name after a leading x would count as found.
        if (m_oProbe.getType() != 'x' && ZTProbe::listLetter(m_oProbe.getType()) == asked[0]) return;
    }
    m_oProbe.setName(asked);
    fillProbe(m_oProbe);
}

int ZTCommonGeneric::getProbeList(const char** ppszList) {
    if (!ppszList) {
        logError("getProbeList(): ppszList is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    m_oProbe.setName(ZTProbe::kListName);
    fillProbe(m_oProbe);
    // getListText appends, so the previous list has to go first.
    m_sProbeList.clear();
    m_oProbe.getListText(m_sProbeList);
    *ppszList = m_sProbeList.c_str();
    return ZTCI_RET_OK;
}

int ZTCommonGeneric::getProbeSize(const char* szName, unsigned* pdwSize) {
    if (!pdwSize) {
        logError("getProbeSize(): pdwSize is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    askProbe(szName);
    *pdwSize = m_oProbe.getSize();
    // Size 0 means that no value was filled in, as for an unknown name. An empty string value
    // still has size 1 for its terminator.
    if (*pdwSize == 0) {
        logError("getProbeSize(): Probe size was 0.\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    return ZTCI_RET_OK;
}

int ZTCommonGeneric::getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) {
    if (!pdwSize) {
        logError("getProbeValue(): pdwSize is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Asks afresh instead of relying on an earlier getProbeSize, so the buffer is measured against
    // the value about to be copied, even if a string has grown since.
    askProbe(szName);
    *pdwSize = m_oProbe.getSize();
    if (dwBufferSize < *pdwSize) {
        *pdwSize = 0;
        return ZTCI_ERROR_NO_SPACE;
    }
    // An unknown name has size 0 and passes the space check with any buffer; getValue then returns
    // false and it is refused here.
    if (!pvBuffer || !m_oProbe.getValue(pvBuffer)) {
        logError("getProbeValue(): failed.\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    return ZTCI_RET_OK;
}
