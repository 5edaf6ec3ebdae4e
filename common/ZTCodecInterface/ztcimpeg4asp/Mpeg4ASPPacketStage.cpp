/*
 * Puts state checks in front of the probe methods of the kind base and handles a changed input
 * description. A new input goes through readDescriptions, which has the derived class build the
 * matching output, and setInputVideoInfo then compares that output with the current one. The
 * current descriptions are replaced only after both new ones have been read. Calls to the base are
 * written with this-> or Kind:: because the base depends on the template parameter.
 */
#include "Mpeg4ASPPacketStage.h"

#include "JLog.h"

namespace {
constexpr unsigned kNotInitOrSetup = ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP;
}  // namespace

template <class Kind>
int Mpeg4ASPPacketStage<Kind>::release() {
    // The object must have been created with new, and nothing may touch a member after this line.
    delete this;
    return ZTCI_RET_OK;
}

template <class Kind>
std::string Mpeg4ASPPacketStage<Kind>::method(const char* name) const {
    return std::string(m_szClassName) + "::" + name + "(): ";
}

template <class Kind>
int Mpeg4ASPPacketStage<Kind>::getProbeList(const char** ppszList) {
    if (int r = this->checkStateForbidden(kNotInitOrSetup, method("getProbeList"))) return r;
    return Kind::getProbeList(ppszList);
}

template <class Kind>
int Mpeg4ASPPacketStage<Kind>::getProbeSize(const char* szName, unsigned* pdwSize) {
    if (int r = this->checkStateForbidden(kNotInitOrSetup, method("getProbeSize"))) return r;
    return Kind::getProbeSize(szName, pdwSize);
}

template <class Kind>
int Mpeg4ASPPacketStage<Kind>::getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize,
                                             void* pvBuffer) {
    if (int r = this->checkStateAllowed(ZTCI_ST_READY, method("getProbeValue"))) return r;
    return Kind::getProbeValue(szName, dwBufferSize, pdwSize, pvBuffer);
}

template <class Kind>
bool Mpeg4ASPPacketStage<Kind>::readDescriptions(const ZTCIVideoInfo* psInfo,
                                                 std::unique_ptr<zt_ci::ZTVideoInfo>& input,
                                                 std::unique_ptr<zt_ci::ZTVideoInfo>& output,
                                                 const std::string& prefix) {
    try {
        // Both descriptions are built in locals first: if outputFor throws after the input was
        // read, the caller's pointers are still unchanged.
        auto in = std::make_unique<zt_ci::ZTVideoInfo>(psInfo, nullptr, nullptr, 0);
        auto out = outputFor(psInfo);
        input = std::move(in);
        output = std::move(out);
        return true;
    } catch (JError* e) {
        // The error is thrown as a pointer, so this handler owns it and must log it before
        // deleting it.
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
    }
    this->logError((prefix + "the VideoInfo's stream parameters cannot be read").c_str());
    return false;
}

template <class Kind>
int Mpeg4ASPPacketStage<Kind>::setInputVideoInfo(const ZTCIVideoInfo* psInfo) {
    if (int r = this->checkStateForbidden(kNotInitOrSetup, method("setInputVideoInfo"))) return r;
    if (!psInfo) {
        this->logError("setInputVideoInfo(): pCIVideoInfo is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (zt_ci::ZTVideoInfoNoXml::getMIMEType(*psInfo) != this->m_poInputVideoInfo->getMIMEType()) {
        this->logError("setInputVideoInfo(): cannot change Mime Type");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    std::unique_ptr<zt_ci::ZTVideoInfo> input;
    std::unique_ptr<zt_ci::ZTVideoInfo> candidate;
    if (!readDescriptions(psInfo, input, candidate, "setInputVideoInfo(): ")) return ZTCI_ERROR_WRONG_PARAM;
    // The new input is kept even when the output turns out the same and ZTCI_RET_OK is answered.
    this->m_poInputVideoInfo = std::move(input);
    // Both comparisons must agree. When they do, the candidate is dropped and the current output
    // object stays in place, so pointers to it remain valid.
    if (this->m_poOutputVideoInfo->isSameAs(candidate->getZTCIVideoInfoPtr(), false) &&
        sameCodingParams(*this->m_poOutputVideoInfo, *candidate))
        return ZTCI_RET_OK;
    this->m_poOutputVideoInfo = std::move(candidate);
    return ZTCI_RET_VIDEO_INFO_CHANGE;
}

template <class Kind>
int Mpeg4ASPPacketStage<Kind>::refusePicture(zt_ci::Bitstream& out) {
    out.setFlags(ZTCI_PICFLAG_EMPTY);
    ++this->m_dwNrCorruptedPics;
    return ZTCI_ERROR_ILL_DATA;
}

// The member bodies are visible only in this source, so another Kind needs its own line here, or
// its users will not link.
template class Mpeg4ASPPacketStage<ZTPacketizerGeneric>;
template class Mpeg4ASPPacketStage<ZTUnpacketizerGeneric>;
