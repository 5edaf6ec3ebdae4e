#include "AudioInfo.h"

#include <string>

#include "jerror.h"
#include "ztstring.h"

namespace zt_ci {

namespace {
std::unique_ptr<ZTXmlParams> newAdditionalParams() {
    return std::make_unique<ZTXmlParams>(false, "AdditionalParams", nullptr);
}
}  // namespace

ZTAudioInfo::ZTAudioInfo() : m_poAdditionalParams(newAdditionalParams()) {}

ZTAudioInfo::ZTAudioInfo(const ZTCIAudioInfo* info, const char* mimeType, const char* packetizedFormat,
                         int minAllocation)
    : m_poAdditionalParams(newAdditionalParams()) {
    init(info, mimeType, packetizedFormat, minAllocation);
}

ZTAudioInfo::ZTAudioInfo(const ZTAudioInfo& other) : ZTAudioInfoNoXml(), m_poAdditionalParams(newAdditionalParams()) {
    *this = other;
}

ZTAudioInfo::~ZTAudioInfo() = default;

bool ZTAudioInfo::loadStreamParams() {
    m_poAdditionalParams->resetDocument();
    std::string text = m_sXMLStreamParams;
    zt_utils::trim(text);
    if (text.size() <= 1) return true;
    return m_poAdditionalParams->setConfig(
               "<AdditionalParams><StreamParams>" + text + "</StreamParams></AdditionalParams>", true) != -1;
}

void ZTAudioInfo::init(const ZTCIAudioInfo* info, const char* mimeType, const char* packetizedFormat,
                       int minAllocation) {
    ZTAudioInfoNoXml::init(info, mimeType, packetizedFormat, minAllocation);
    if (!loadStreamParams()) throw new JTextError("ZTAudioInfo::init(): xml setConfig failed", __FILE__, __LINE__);
}

ZTAudioInfo& ZTAudioInfo::operator=(const ZTAudioInfo& other) {
    if (this == &other) return *this;
    ZTAudioInfoNoXml::operator=(other);
    if (!loadStreamParams()) throw new JTextError("ZTAudioInfo::operator = : xml setConfig failed", __FILE__, __LINE__);
    return *this;
}

}  // namespace zt_ci
