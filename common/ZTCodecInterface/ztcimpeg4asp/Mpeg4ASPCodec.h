// What every object class of the MPEG-4 plug-in shares: the setup document
// "ConfigParams", a most-significant-bit-first reader for MPEG-4 Part 2
// headers, and the functions that read or patch the stream's headers (the
// video object layer, VOL, and the video object plane, VOP; ISO/IEC
// 14496-2). Start codes are 00 00 01 and one code byte: 0x20 to 0x2F for a
// VOL, 0xB6 for a VOP.
#pragma once

#include <cstdint>
#include <memory>

#include "ZTXmlParams.h"
#include "jerror.h"

namespace zt_ci {
class Bitstream;
class ZTVideoInfo;
}  // namespace zt_ci

// Reading past the end of a header.
class EndOfFileError : public JError {
public:
    EndOfFileError(const char* file, int line) : JError(file, line) {}
    using JError::getMessage;
    // "end of file!"
    void getMessage(char* buffer, unsigned size) override;
};

// Reads a byte window most significant bit first. Bytes are loaded into a
// 32-bit cache as reads need them; the unconsumed bits are the low-order
// cachedCount() bits of the cache, the next one the highest of them.
//
// Every byte of the window can be read (a header that ends where the window
// ends is read whole); asking for more bits than remain throws
// EndOfFileError. Failures are thrown as JError*.
class Mpeg4BitReader {
public:
    // An empty window (or none) throws JTextError "search start position
    // past end of internal buffer" (code 100): there is nothing to read.
    Mpeg4BitReader(const uint8_t* start, unsigned size);

    // The next n bits (0 <= n <= 24), not consumed. Another n is reported as
    // a failed assertion and goes on (a negative n answers 0; more than 31
    // can never be cached and throws EndOfFileError).
    unsigned peekBits(int n);
    unsigned readBits(int n);
    // Reads one bit; 0 throws JTextError "invalid marker_bit" (code 100).
    void checkMarkerBit();

    // For comparing what is left: the first byte not yet loaded, the window
    // end, and the unconsumed cached bits.
    const uint8_t* loadPosition() const { return m_pLoad; }
    const uint8_t* windowEnd() const { return m_pEnd; }
    int cachedCount() const { return m_iCached; }
    uint32_t cachedBits() const { return m_iCached ? m_uCache & ((1u << m_iCached) - 1u) : 0; }

private:
    // Loads whole bytes until at least 24 bits are cached or the window is
    // exhausted.
    void refill();

    const uint8_t* m_pStart;
    const uint8_t* m_pLoad;
    const uint8_t* m_pEnd;
    unsigned m_uSize;
    uint32_t m_uCache = 0;
    int m_iCached = 0;
};

// Second base of every object class of the plug-in.
class Mpeg4ASPCodec {
public:
    Mpeg4ASPCodec();
    virtual ~Mpeg4ASPCodec();
    Mpeg4ASPCodec(const Mpeg4ASPCodec&) = delete;
    Mpeg4ASPCodec& operator=(const Mpeg4ASPCodec&) = delete;

    // Deletes the object; each object class overrides it so that it reaches
    // the whole object. Answers 0.
    virtual int release();

    // The setup document: an XML declaration and an empty ConfigParams root
    // to begin with, under a grammar that admits any well-formed element.
    ZTXmlParams& configParams() { return *m_poConfigParams; }

    // The VBV buffer size in bits of the first VOL header in the data, or 0
    // (no VOL, no VBV parameters, or a header that cannot be read: the error
    // is logged at EXCEPTION).
    static unsigned getVbvBufferSize(const uint8_t* data, unsigned size);
    // The bit rate in bits per second of that header, or 0 likewise.
    static unsigned getBitRate(const uint8_t* data, unsigned size);
    // The low_delay bit of the first VOL header's vol_control_parameters: 1
    // for a stream without reordering, 0 for one with B-pictures; -1 when
    // the header does not say (no control parameters) or cannot be read.
    static int getLowDelay(const uint8_t* data, unsigned size);
    // True when the two configurations are the same but for
    // random_accessible_vol and the VBV occupancy of the first VOL header:
    // equal sizes, equal bytes up to and including that header's start
    // code, equal header fields, and equal bits after them.
    static bool sameVolHeader(const uint8_t* dataA, unsigned sizeA, const uint8_t* dataB, unsigned sizeB);
    // Sets random_accessible_vol of the first VOL header in place. Throws
    // JTextError (code 100) "invalide data" for null or fewer than 4 bytes,
    // "start code not found" when there is no VOL header.
    static void setRandomAccessibleVol(uint8_t* data, unsigned size);
    // Sets the picture flags, type and reference word of a padded-linear
    // picture from its VOP header: I gives flags 3 (key), type 0; P flags 0,
    // type 1; both reference 1 when markReference, else 0; B flags 0, type
    // 2, reference 0. False, nothing changed, for no VOP header or a sprite
    // VOP. Never throws.
    static bool classifyVop(zt_ci::Bitstream& bitstream, bool markReference);
    // vop_coding_type of the first VOP header in the data: kVopI, kVopP,
    // kVopB or kVopS; -1 when there is none. Never throws.
    static constexpr int kVopI = 0, kVopP = 1, kVopB = 2, kVopS = 3;
    static int vopCodingType(const uint8_t* data, unsigned size);

    // True when the two descriptions carry the same coding parameters: the
    // binary "CodingParams", and the integers "FixedGOPSize",
    // "ActualBandwidth\Bandwidth_SBR", "ActualBandwidth\Bandwidth_MBS",
    // "EstimatedAvgIntraPicSizeBits" and the boolean "GOVHeaderInEachGOP".
    // A parameter missing in both is the same; missing in one only is a
    // difference. Never throws.
    bool sameCodingParams(zt_ci::ZTVideoInfo& a, zt_ci::ZTVideoInfo& b);

protected:
    // The input stream's GOP size where an object class keeps it.
    int32_t m_iInputGopSize = 0;

private:
    std::unique_ptr<ZTXmlParams> m_poConfigParams;
};
