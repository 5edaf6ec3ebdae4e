// The audio-stream description every audio plug-in uses: the flat audio
// description with its extra stream parameters as an XML document
// ("AdditionalParams" holding "StreamParams"), the "AudioInfo" XML text of
// a whole description both ways with its Relax NG grammar, and the way to a
// wave format block. Source name "AudioInfo".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AudioInfoNoXml.h"
#include "ZTXmlParams.h"

namespace zt_ci {

class ZTAudioInfo : public ZTAudioInfoNoXml {
public:
    // The smallest areas the MIME type and the packetized format get in a
    // record read from an AudioInfo text.
    static constexpr uint32_t kMinMimeTypeArea = 70;
    static constexpr uint32_t kMinPacketizedFormatArea = 30;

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
    void reset() override;

    // The base64 stream parameter `name` below "StreamParams" (and subpath),
    // decoded. The bytes stay owned by the description until the next call,
    // init, assignment, reset or destruction; empty when the parameter is
    // missing or shorter than 2 characters. Never throws.
    Buffer getBinaryStreamParam(const char* name, const char* subpath);
    using ZTAudioInfoNoXml::getBinaryStreamParam;
    // Writes the bytes as base64 text into that parameter.
    void setBinaryStreamParam(const Buffer* data, const char* name, const char* subpath, int flag) override;
    using ZTAudioInfoNoXml::setBinaryStreamParam;

    // Reads an AudioInfo text (length 0: NUL-terminated), validated against
    // the grammar. False, logged, and the description unchanged (record and
    // texts) when it is refused. Never throws.
    bool updateAudioInfoFromXMLDesc(const char* xml, unsigned length);
    // The AudioInfo text of the description; texts are escaped.
    std::string getXMLDesc();
    // A malloc'ed PCM wave format (free() it) followed by the AudioInfo
    // text, its size even; null when the text does not fit the 16-bit extra
    // size or memory runs out.
    WAVEFORMATEX* createWaveFormat();

    // The record an AudioInfo text with these texts is read into: the MIME
    // type in max(length + 1, 70) bytes at 36, the packetized format in
    // max(length + 1, 30) bytes behind it, the stream parameters behind
    // that; zeroed, numbers 0. malloc'ed (free() it); null without memory.
    static ZTCIAudioInfo* packDescription(const std::string& mimeType, const std::string& packetizedFormat,
                                          const std::string& streamParams);

    // The grammar of the AudioInfo text.
    const char* getAudioInfoSchema() { return m_poAudioInfoParams ? m_poAudioInfoParams->getSchema() : ""; }
    ZTXmlParams& additionalParams() { return *m_poAdditionalParams; }

private:
    bool buildSchema();
    // false when the stream-parameter text does not parse.
    bool loadStreamParams();
    void releaseDecoded() { m_abBinaryStreamParam.clear(); }

    std::unique_ptr<ZTXmlParams> m_poAudioInfoParams;
    std::unique_ptr<ZTXmlParams> m_poAdditionalParams;
};

}  // namespace zt_ci
