// The flat video description that crosses the plug-in boundary, owned and
// kept consistent by one object: the record (88-byte header and three texts
// found by offsets) and authoritative copies of its texts, which are packed
// into the record whenever its address is handed out.
#pragma once

#include <string>
#include <vector>

#include "ZTCodecInterface.h"
#include "ci_buffer.h"
#include "platform/bitmap_info.h"

namespace zt_ci {

namespace flat {
template <class Record>
struct Held;
}

class ZTVideoInfoNoXml {
public:
    ZTVideoInfoNoXml();
    // The empty state, then init() with the same arguments.
    ZTVideoInfoNoXml(const ZTCIVideoInfo* info, const char* mimeType, const char* packetizedFormat, int minAllocation);
    ZTVideoInfoNoXml(const ZTVideoInfoNoXml& other);
    ZTVideoInfoNoXml& operator=(const ZTVideoInfoNoXml& other);
    virtual ~ZTVideoInfoNoXml();

    // Copies a record. A null MIME type or packetized format keeps the
    // record's own text. Texts of the given record are read only within its
    // dwVideoInfoSize. A null record gives the default description.
    virtual void init(const ZTCIVideoInfo* info, const char* mimeType = nullptr, const char* packetizedFormat = nullptr,
                      int minAllocation = 0);
    // A new default record: 188 bytes, empty texts, GDR period -1, stream
    // index step 1, aspect ratio 99/99, every other number 0.
    virtual void reset();
    // Keeps a copy of the given bytes as the binary stream parameter (the
    // caller's memory is not referenced afterwards). Name, subpath and flag
    // are for descriptions that store the parameter elsewhere.
    virtual void setBinaryStreamParam(const Buffer* data, const char* name, const char* subpath, int flag);
    void setBinaryStreamParam(const void* data, unsigned size, const char* name, const char* subpath, int flag);
    // The held copy (null, 0 when there is none).
    Buffer getBinaryStreamParam() const;

    // Packs the texts and answers the record; the address stays valid until
    // the next packing that grows the record, init, reset or destruction.
    // Creates the default record first when there is none yet.
    const ZTCIVideoInfo* getZTCIVideoInfoPtr();
    void updateCIInfoStrings();

    unsigned getVideoInfoSize() const { return m_psCIInfo ? m_psCIInfo->dwVideoInfoSize : 0; }
    int getAllocatedSize() const { return m_iCIInfoAllocatedSize; }
    unsigned getWidth() const { return field(&ZTCIVideoInfo::dwFrameWidth); }
    unsigned getHeight() const { return field(&ZTCIVideoInfo::dwFrameHeight); }
    unsigned getPictureRateNum() const { return field(&ZTCIVideoInfo::dwPictureRateNum); }
    unsigned getPictureRateDen() const { return field(&ZTCIVideoInfo::dwPictureRateDen); }
    unsigned getNomMaxBitstreamSize() const { return field(&ZTCIVideoInfo::dwNomMaxBitstreamSize); }
    int getInterlace() const { return m_psCIInfo ? m_psCIInfo->eInterlace : 0; }
    unsigned getPARNum() const { return field(&ZTCIVideoInfo::dwOrigPARNum); }
    unsigned getPARDen() const { return field(&ZTCIVideoInfo::dwOrigPARDen); }
    unsigned getVisibleLeft() const { return field(&ZTCIVideoInfo::dwOrigVisLeft); }
    unsigned getVisibleTop() const { return field(&ZTCIVideoInfo::dwOrigVisTop); }
    unsigned getVisibleWidth() const { return field(&ZTCIVideoInfo::dwOrigVisWidth); }
    unsigned getVisibleHeight() const { return field(&ZTCIVideoInfo::dwOrigVisHeight); }
    unsigned getMaxNonDisposableAccLvl() const { return field(&ZTCIVideoInfo::dwMaxNonDisposableAccLvl); }
    unsigned getStreamIndexStep() const { return field(&ZTCIVideoInfo::dwStreamIndexStep); }
    int getGDRPeriod() const { return m_psCIInfo ? m_psCIInfo->iGDRPeriod : -1; }
    unsigned getDecoderPipe() const { return field(&ZTCIVideoInfo::dwDecoderPipe); }
    unsigned getTimeReversed() const { return field(&ZTCIVideoInfo::dwTimeReversed); }
    const std::string& getMIMEType() const { return m_sMIMEType; }
    const std::string& getPacketizedFormat() const { return m_sPacketizedFormat; }
    const std::string& getXMLStreamParams() const { return m_sXMLStreamParams; }
    const std::string& getCompressionName() const { return m_sCompressionName; }
    std::string getInterlaceText() const;

    void setWidth(unsigned width);
    void setHeight(unsigned height);
    void setInterlace(int interlace);
    void setPixelAspectRatio(unsigned num, unsigned den);
    void setVisibleRegion(unsigned left, unsigned top, unsigned width, unsigned height);
    // Stores the fraction reduced; a zero denominator is refused (false).
    bool setPictureRate(unsigned num, unsigned den);
    // Stores the rational approximation of rate to the given absolute
    // precision; a rate or precision the approximation refuses is logged and
    // leaves the rate as it was (false).
    bool setPictureRate(double rate, double precision);
    void setNomMaxBitstreamSize(unsigned size);
    void setMaxNonDisposableAccLvl(unsigned level);
    void setStreamIndexStep(unsigned step);
    void setGDRPeriod(int period);
    void setDecoderPipe(unsigned pipe);
    void setTimeReversed(unsigned reversed);
    void setMIMEType(const std::string& mimeType);
    void setPacketizedFormat(const std::string& format);
    void setXMLStreamParams(const std::string& params);
    // A copy of `size` bytes of data (cut at an embedded NUL).
    void setXMLStreamParams(const char* data, unsigned size);

    static int interlaceFromText(const std::string& text);
    // The text at the record's offset, or empty when the offset lies outside
    // the record (logged as a failed check).
    static std::string getPacketizedFormat(const ZTCIVideoInfo& info);
    static std::string getXMLStreamParams(const ZTCIVideoInfo& info);
    static std::string getMIMEType(const ZTCIVideoInfo& info);

    // Sets the frame size and recomputes the visible region and the aspect
    // ratio from a reference description (an extractor changing the
    // resolution). A reference or new size with a zero dimension is refused
    // (false, nothing changed).
    bool adaptToFrameSize(unsigned newWidth, unsigned newHeight, const ZTCIVideoInfo* reference);
    bool adaptToFrameSize(unsigned newWidth, unsigned newHeight, ZTVideoInfoNoXml& reference);

    bool isSameAs(const ZTCIVideoInfo* other, bool compareSizes);

    // Conversions to and from a bitmap information header.
    bool updateVideoInfoFromBMI(const BITMAPINFOHEADER* bmi, int interlace);
    // A malloc'ed header (free() it), or null for a MIME type that names no
    // bit count.
    BITMAPINFOHEADER* createBMInotZTCI();

protected:
    // Creates the default record when there is none yet.
    ZTCIVideoInfo* record();
    // The record and texts as the shared flat-record helpers take them.
    flat::Held<ZTCIVideoInfo> held();
    // Stores a stream-parameter text as this build keeps it: trimmed at both
    // ends in the renderer's build, as given in the plug-ins'.
    void storeXMLStreamParams(std::string text);

    ZTCIVideoInfo* m_psCIInfo = nullptr;
    int m_iCIInfoAllocatedSize = 0;
    std::string m_sMIMEType;
    std::string m_sPacketizedFormat;
    std::string m_sXMLStreamParams;
    std::vector<unsigned char> m_abBinaryStreamParam;
    std::string m_sCompressionName;

private:
    unsigned field(uint32_t ZTCIVideoInfo::*member) const { return m_psCIInfo ? m_psCIInfo->*member : 0; }
    void setCompressionNameFromMIMEType();
};

}  // namespace zt_ci
