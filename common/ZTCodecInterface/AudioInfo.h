// The audio-stream description with its extra stream parameters as an XML
// document ("AdditionalParams" holding "StreamParams"), over the flat audio
// description. The part the plug-in bases need: the parameters follow the
// record's stream-parameter text through init, copy and assignment.
#pragma once

#include <memory>

#include "AudioInfoNoXml.h"
#include "ZTXmlParams.h"

namespace zt_ci {

class ZTAudioInfo : public ZTAudioInfoNoXml {
public:
    ZTAudioInfo();
    // Throws as init does.
    ZTAudioInfo(const ZTCIAudioInfo* info, const char* mimeType, const char* packetizedFormat, int minAllocation);
    ZTAudioInfo(const ZTAudioInfo& other);
    ~ZTAudioInfo() override;

    // Copies the record and loads its stream parameters. Throws JTextError*
    // ("ZTAudioInfo::init(): xml setConfig failed") when the stream-parameter
    // text does not parse; the record is copied already.
    void init(const ZTCIAudioInfo* info, const char* mimeType = nullptr, const char* packetizedFormat = nullptr,
              int minAllocation = 0) override;
    // Throws JTextError* ("ZTAudioInfo::operator = : xml setConfig failed")
    // in the same case.
    ZTAudioInfo& operator=(const ZTAudioInfo& other);

    ZTXmlParams& additionalParams() { return *m_poAdditionalParams; }

private:
    // false when the stream-parameter text does not parse.
    bool loadStreamParams();

    std::unique_ptr<ZTXmlParams> m_poAdditionalParams;
};

}  // namespace zt_ci
