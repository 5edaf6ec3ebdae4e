// The flat audio description that crosses the plug-in boundary, owned and
// kept consistent by one object: the record (36-byte header and three texts
// found by offsets) and authoritative copies of its texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTCodecInterface.h"
#include "ci_buffer.h"
#include "platform/wave_format.h"

namespace zt_ci {

namespace flat {
template <class Record>
struct Held;
}

class ZTAudioInfoNoXml {
public:
    ZTAudioInfoNoXml();
    ZTAudioInfoNoXml(const ZTCIAudioInfo* info, const char* mimeType, const char* packetizedFormat, int minAllocation);
    ZTAudioInfoNoXml(const ZTAudioInfoNoXml& other);
    ZTAudioInfoNoXml& operator=(const ZTAudioInfoNoXml& other);
    virtual ~ZTAudioInfoNoXml();

    // Copies a record; null texts keep the record's own. The given record's
    // texts are read only within its dwAudioInfoSize. A null record gives
    // the default description.
    virtual void init(const ZTCIAudioInfo* info, const char* mimeType = nullptr, const char* packetizedFormat = nullptr,
                      int minAllocation = 0);
    // A zeroed 136-byte record with empty texts at 36, 106 and 135.
    virtual void reset();
    // Keeps a copy of the bytes; the caller's memory is not referenced later.
    virtual void setBinaryStreamParam(const Buffer* data, const char* name, const char* subpath, int flag);
    void setBinaryStreamParam(const void* data, unsigned size, const char* name, const char* subpath, int flag);
    Buffer getBinaryStreamParam() const;

    // Packs the texts and answers the record (created first when absent).
    const ZTCIAudioInfo* getZTCIAudioInfoPtr();
    void updateCIInfoStrings();

    unsigned getAudioInfoSize() const { return m_psCIInfo ? m_psCIInfo->dwAudioInfoSize : 0; }
    int getAllocatedSize() const { return m_iCIInfoAllocatedSize; }
    unsigned getSamplingRate() const { return m_psCIInfo ? m_psCIInfo->dwSamplingRate : 0; }
    void setSamplingRate(unsigned rate) { record()->dwSamplingRate = rate; }
    uint16_t getBitsPerSample() const { return m_psCIInfo ? m_psCIInfo->wBitsPerSample : 0; }
    void setBitsPerSample(uint16_t bits) { record()->wBitsPerSample = bits; }
    uint16_t getNumberOfChannels() const { return m_psCIInfo ? m_psCIInfo->wNumberOfChannels : 0; }
    void setNumberOfChannels(uint16_t channels) { record()->wNumberOfChannels = channels; }
    unsigned getSamplingsPerFrame() const { return m_psCIInfo ? m_psCIInfo->dwSamplingsPerFrame : 0; }
    void setSamplingsPerFrame(unsigned samplings) { record()->dwSamplingsPerFrame = samplings; }
    unsigned getNomMaxBitstreamSize() const { return m_psCIInfo ? m_psCIInfo->dwNomMaxBitstreamSize : 0; }
    void setNomMaxBitstreamSize(unsigned size) { record()->dwNomMaxBitstreamSize = size; }

    const char* getMIMEType() const { return m_sMIMEType.c_str(); }
    const char* getPacketizedFormat() const { return m_sPacketizedFormat.c_str(); }
    const std::string& getXMLStreamParams() const { return m_sXMLStreamParams; }
    const std::string& getMIMESubtype() const { return m_sMIMESubtype; }
    void setMIMEType(const std::string& mimeType) { m_sMIMEType = mimeType; }
    void setPacketizedFormat(const std::string& format) { m_sPacketizedFormat = format; }
    void setXMLStreamParams(const std::string& params);
    // The first `length` bytes of text, cut at an embedded NUL.
    void setXMLStreamParams(const char* text, unsigned length);

    // The texts of a record; empty when the offset breaks the record's rules
    // (logged as a failed check).
    static std::string getMIMEType(const ZTCIAudioInfo& info);
    static std::string getPacketizedFormat(const ZTCIAudioInfo& info);
    static std::string getXMLStreamParams(const ZTCIAudioInfo& info);

    // A malloc'ed PCM wave format (free() it) followed by the binary
    // parameter's bytes; null when memory runs out.
    WAVEFORMATEX* createWaveFormatEx();
    bool initFromWaveFormatEx(const WAVEFORMATEX* wf);
    bool isSameAs(const ZTCIAudioInfo& other, bool compareSize);

protected:
    ZTCIAudioInfo* record();
    // The record and texts as the shared flat-record helpers take them.
    flat::Held<ZTCIAudioInfo> held();

    ZTCIAudioInfo* m_psCIInfo = nullptr;
    int m_iCIInfoAllocatedSize = 0;
    std::string m_sMIMEType;
    std::string m_sPacketizedFormat;
    std::string m_sXMLStreamParams;
    std::vector<unsigned char> m_abBinaryStreamParam;
    std::string m_sMIMESubtype;
};

}  // namespace zt_ci
