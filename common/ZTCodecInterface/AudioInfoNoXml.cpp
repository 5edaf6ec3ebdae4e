/*
 * Keeps an audio description as one malloc'ed record plus strings for its three texts, and
 * converts it to and from a PCM wave format. Numeric setters write straight into the record, while
 * text setters change just the strings, so the record's texts can be stale until
 * getZTCIAudioInfoPtr packs them. Incoming records pass through init, which fills record and
 * strings together and derives the MIME subtype. The binary parameter's bytes live outside the
 * record: init and reset of this class leave them alone, and copying carries them separately.
 */
#include "AudioInfoNoXml.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ci_check.h"
#include "flat_texts.h"

namespace zt_ci {

namespace {

constexpr uint32_t kHeader = sizeof(ZTCIAudioInfo);
using Reset = flat::ResetLayout<ZTCIAudioInfo>;
// Pins the default layout: the MIME type has 70 bytes from 36 to 105, the packetized format 29
// bytes from 106 to 134, and the last byte, 135, is the empty XML text's terminator.
static_assert(Reset::kPacketizedFormatOff == 106 && Reset::kXmlStreamParamsOff == 135 && Reset::kSize == 136);

// The offset rules of a valid record: every text at or behind the header and
// inside the record, the XML text strictly behind the header.
bool offsetValid(const ZTCIAudioInfo& info, uint32_t offset, bool strictlyAbove, const char* aboveText,
                 const char* belowText) {
    // Both checks run before the results are combined, so an offset that breaks both rules is
    // reported twice. In a 136-byte record offset 135 passes and 136 fails; offset 36 passes
    // unless strictlyAbove is set.
    bool above = check(strictlyAbove ? offset > kHeader : offset >= kHeader, aboveText);
    bool below = check(offset < info.dwAudioInfoSize, belowText);
    return above && below;
}

}  // namespace

ZTAudioInfoNoXml::ZTAudioInfoNoXml() = default;

ZTAudioInfoNoXml::ZTAudioInfoNoXml(const ZTCIAudioInfo* info, const char* mimeType, const char* packetizedFormat,
                                   int minAllocation) {
    ZTAudioInfoNoXml::init(info, mimeType, packetizedFormat, minAllocation);
}

ZTAudioInfoNoXml::ZTAudioInfoNoXml(const ZTAudioInfoNoXml& other) : m_abBinaryStreamParam(other.m_abBinaryStreamParam) {
    // Packing first brings texts set on the source into its record. This writes to the source
    // despite the const reference, so two threads must not copy from the same object at once.
    if (other.m_psCIInfo) ZTAudioInfoNoXml::init(const_cast<ZTAudioInfoNoXml&>(other).getZTCIAudioInfoPtr());
}

ZTAudioInfoNoXml& ZTAudioInfoNoXml::operator=(const ZTAudioInfoNoXml& other) {
    if (this == &other) return *this;
    if (other.m_psCIInfo) {
        // The qualified name runs this class's init even on a derived object, so a derived class
        // has to refresh its own state after the base assignment.
        ZTAudioInfoNoXml::init(const_cast<ZTAudioInfoNoXml&>(other).getZTCIAudioInfoPtr());
    } else {
        std::free(m_psCIInfo);
        m_psCIInfo = nullptr;
        m_iCIInfoAllocatedSize = 0;
        m_sMIMEType.clear();
        m_sPacketizedFormat.clear();
        m_sXMLStreamParams.clear();
        m_sMIMESubtype.clear();
    }
    m_abBinaryStreamParam = other.m_abBinaryStreamParam;
    return *this;
}

ZTAudioInfoNoXml::~ZTAudioInfoNoXml() { std::free(m_psCIInfo); }

flat::Held<ZTCIAudioInfo> ZTAudioInfoNoXml::held() {
    // The pointer to member tells the helpers, which are templates over the record type, which
    // field carries the record's size.
    return {m_psCIInfo,          m_iCIInfoAllocatedSize, m_sMIMEType,
            m_sPacketizedFormat, m_sXMLStreamParams,     &ZTCIAudioInfo::dwAudioInfoSize};
}

void ZTAudioInfoNoXml::init(const ZTCIAudioInfo* info, const char* mimeType, const char* packetizedFormat,
                            int minAllocation) {
    if (!info) {
        check(false, "pCIAudioInfo != NULL");
        reset();
        return;
    }
    const ZTCIAudioInfo& sCIInfo = *info;
    // The results of these three checks are not used: a zero offset is reported, and adoption
    // still goes ahead.
    check(sCIInfo.dwXMLStreamParamsOff > 0, "sCIInfo.dwXMLStreamParamsOff>0");
    check(sCIInfo.dwMIMETypeOff > 0, "sCIInfo.dwMIMETypeOff>0");
    check(sCIInfo.dwPacketizedFormatOff > 0, "sCIInfo.dwPacketizedFormatOff>0");

    flat::adoptRecord(sCIInfo, mimeType, packetizedFormat, minAllocation,
                      "m_iCIInfoAllocatedSize >= sizeof(ZTCIAudioInfo)", held());
    // Takes what follows the last slash: "audio/x-UmQ-PCM" gives "x-UmQ-PCM". A type without a
    // slash is its own subtype.
    size_t slash = m_sMIMEType.rfind('/');
    m_sMIMESubtype = slash == std::string::npos ? m_sMIMEType : m_sMIMEType.substr(slash + 1);
}

void ZTAudioInfoNoXml::reset() {
    // Allocated before the old record is freed, so an exception from the allocation would leave
    // the description as it was.
    ZTCIAudioInfo* fresh = flat::allocateRecord<ZTCIAudioInfo>(Reset::kSize);
    std::free(m_psCIInfo);
    m_psCIInfo = fresh;
    m_iCIInfoAllocatedSize = Reset::kSize;
    m_psCIInfo->dwAudioInfoSize = Reset::kSize;
    m_psCIInfo->dwVersion = ZTCI_API_VERSION;
    m_psCIInfo->dwMIMETypeOff = Reset::kMimeTypeOff;
    m_psCIInfo->dwPacketizedFormatOff = Reset::kPacketizedFormatOff;
    m_psCIInfo->dwXMLStreamParamsOff = Reset::kXmlStreamParamsOff;
    m_sMIMEType.clear();
    m_sPacketizedFormat.clear();
    m_sXMLStreamParams.clear();
}

ZTCIAudioInfo* ZTAudioInfoNoXml::record() {
    // A text may be set before any record exists, and reset() clears the strings. They are
    // therefore handed over together with the reset call, so that a numeric setter creating the
    // record does not lose an earlier setMIMEType.
    if (!m_psCIInfo) flat::resetKeepingTexts(m_sMIMEType, m_sPacketizedFormat, m_sXMLStreamParams, [this] { reset(); });
    return m_psCIInfo;
}

// This class holds a single set of bytes, so the name, subpath and flag matter just to overrides.
void ZTAudioInfoNoXml::setBinaryStreamParam(const Buffer* data, const char*, const char*, int) {
    flat::holdBytes(m_abBinaryStreamParam, data);
}

void ZTAudioInfoNoXml::setBinaryStreamParam(const void* data, unsigned size, const char* name, const char* subpath,
                                            int flag) {
    // Goes through the virtual overload, so a derived class that stores the parameter elsewhere
    // also receives calls made with pointer and size.
    Buffer pair{const_cast<void*>(data), size};
    setBinaryStreamParam(&pair, name, subpath, flag);
}

Buffer ZTAudioInfoNoXml::getBinaryStreamParam() const { return flat::bufferOver(m_abBinaryStreamParam); }

const ZTCIAudioInfo* ZTAudioInfoNoXml::getZTCIAudioInfoPtr() {
    updateCIInfoStrings();
    return m_psCIInfo;
}

void ZTAudioInfoNoXml::updateCIInfoStrings() {
    // Must come before held(), which hands the current record pointer to the helper.
    record();
    flat::storeTexts(held());
}

void ZTAudioInfoNoXml::setXMLStreamParams(const std::string& params) {
    // Cut at the first NUL because the record stores NUL-terminated text: the five characters
    // "ab", NUL, "cd" become "ab". The string and the packed record would otherwise disagree.
    m_sXMLStreamParams.assign(params.c_str(), strnlen(params.c_str(), params.size()));
}

void ZTAudioInfoNoXml::setXMLStreamParams(const char* text, unsigned length) {
    m_sXMLStreamParams = text ? std::string(text, strnlen(text, length)) : std::string();
}

std::string ZTAudioInfoNoXml::getMIMEType(const ZTCIAudioInfo& sCIInfo) {
    if (!offsetValid(sCIInfo, sCIInfo.dwMIMETypeOff, false, "sCIInfo.dwMIMETypeOff >= sizeof(sCIInfo)",
                     "sCIInfo.dwMIMETypeOff < sCIInfo.dwAudioInfoSize"))
        return std::string();
    return flat::readText(&sCIInfo, sCIInfo.dwAudioInfoSize, sCIInfo.dwMIMETypeOff, kHeader);
}

std::string ZTAudioInfoNoXml::getPacketizedFormat(const ZTCIAudioInfo& sCIInfo) {
    if (!offsetValid(sCIInfo, sCIInfo.dwPacketizedFormatOff, false, "sCIInfo.dwPacketizedFormatOff >= sizeof(sCIInfo)",
                     "sCIInfo.dwPacketizedFormatOff < sCIInfo.dwAudioInfoSize"))
        return std::string();
    return flat::readText(&sCIInfo, sCIInfo.dwAudioInfoSize, sCIInfo.dwPacketizedFormatOff, kHeader);
}

std::string ZTAudioInfoNoXml::getXMLStreamParams(const ZTCIAudioInfo& sCIInfo) {
    if (!offsetValid(sCIInfo, sCIInfo.dwXMLStreamParamsOff, true, "sCIInfo.dwXMLStreamParamsOff>sizeof(sCIInfo)",
                     "sCIInfo.dwXMLStreamParamsOff < sCIInfo.dwAudioInfoSize"))
        return std::string();
    return flat::readText(&sCIInfo, sCIInfo.dwAudioInfoSize, sCIInfo.dwXMLStreamParamsOff, kHeader);
}

WAVEFORMATEX* ZTAudioInfoNoXml::createWaveFormatEx() {
    const Buffer extra = getBinaryStreamParam();
    auto* wf = static_cast<WAVEFORMATEX*>(std::calloc(1, sizeof(WAVEFORMATEX) + extra.uSize));
    if (!wf) return nullptr;
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = getNumberOfChannels();
    wf->nSamplesPerSec = getSamplingRate();
    wf->wBitsPerSample = getBitsPerSample();
    // Block alignment comes first because the byte rate is built on it. 16 bits and 2 channels
    // give 2 * 2 = 4 bytes a block, and at 44100 Hz 176400 bytes a second.
    wf->nBlockAlign = static_cast<uint16_t>((getBitsPerSample() / 8) * getNumberOfChannels());
    wf->nAvgBytesPerSec = wf->nBlockAlign * getSamplingRate();
    wf->cbSize = static_cast<uint16_t>(extra.uSize);
    // cbSize announces format bytes behind the record: carry the held ones.
    if (extra.uSize) std::memcpy(reinterpret_cast<unsigned char*>(wf) + sizeof(WAVEFORMATEX), extra.pData, extra.uSize);
    return wf;
}

bool ZTAudioInfoNoXml::initFromWaveFormatEx(const WAVEFORMATEX* wf) {
    if (!check(wf != nullptr, "pWaveFormat != NULL")) return false;
    // A null format has returned by now with the description untouched. From here on the old
    // record and texts are gone, and fields not set below keep their reset values.
    reset();
    setSamplingRate(wf->nSamplesPerSec);
    setSamplingsPerFrame(0);
    setNumberOfChannels(wf->nChannels);
    setBitsPerSample(wf->wBitsPerSample);
    setNomMaxBitstreamSize(0);
    setMIMEType("audio/x-UmQ-PCM");
    setPacketizedFormat("linear");
    // The caller's block must hold cbSize bytes directly behind the structure. Without extra bytes
    // an empty buffer is still set, since this class's reset does not drop bytes held from an
    // earlier format.
    if (wf->cbSize > 0)
        setBinaryStreamParam(reinterpret_cast<const unsigned char*>(wf) + sizeof(WAVEFORMATEX), wf->cbSize,
                             "CodingParams", "", 1);
    else
        setBinaryStreamParam(nullptr, 0, "CodingParams", "", 1);
    return true;
}

bool ZTAudioInfoNoXml::isSameAs(const ZTCIAudioInfo& other, bool compareSize) {
    // Packs pending texts first, so the size compared below belongs to the current texts.
    const ZTCIAudioInfo* mine = getZTCIAudioInfoPtr();
    if (compareSize && mine->dwAudioInfoSize != other.dwAudioInfoSize) return false;
    // The other record is read through a full description, so its texts are compared as strings
    // and differing offsets or text areas do not matter. They count just through the total size,
    // when compareSize asks for it.
    ZTAudioInfoNoXml copy(&other, nullptr, nullptr, 0);
    // The MIME type is compared without regard to case, the packetized format exactly. Stream
    // parameters and binary bytes take no part, so descriptions that differ in those alone count
    // as the same.
    return mine->dwVersion == copy.m_psCIInfo->dwVersion &&
           mine->dwNomMaxBitstreamSize == copy.getNomMaxBitstreamSize() &&
           flat::equalsNoCase(m_sMIMEType, copy.m_sMIMEType) && m_sPacketizedFormat == copy.m_sPacketizedFormat &&
           getSamplingRate() == copy.getSamplingRate() && getSamplingsPerFrame() == copy.getSamplingsPerFrame() &&
           getNumberOfChannels() == copy.getNumberOfChannels() && getBitsPerSample() == copy.getBitsPerSample();
}

}  // namespace zt_ci
