#include "Mpeg4ASPCodec.h"

#include <cstring>
#include <optional>
#include <string>

#include "Bitstream.h"
#include "VideoInfo.h"
#include "jdiag.h"

// ---- errors ------------------------------------------------------------------

void EndOfFileError::getMessage(char* buffer, unsigned size) { copyMessage("end of file!", buffer, size); }

// ---- bit reader -----------------------------------------------------------------

Mpeg4BitReader::Mpeg4BitReader(const uint8_t* start, unsigned size)
    : m_pStart(start), m_pLoad(start), m_pEnd(start ? start + size : start), m_uSize(start ? size : 0) {
    if (m_uSize == 0) throw new JTextError("search start position past end of internal buffer", 100);
    refill();
}

void Mpeg4BitReader::refill() {
    if (m_iCached >= 24) return;
    // Whole bytes that fit behind the unconsumed bits (1, 2 or 3), as far as
    // the window reaches. Unlike a reader that keeps a fixed look-ahead, the
    // last bytes of the window are read too: a real VOL header is often the
    // last thing in a decoder configuration.
    int need = (31 - m_iCached) / 8;
    while (need-- > 0 && m_pLoad < m_pEnd) {
        m_uCache = (m_uCache << 8) | *m_pLoad++;
        m_iCached += 8;
    }
}

unsigned Mpeg4BitReader::peekBits(int n) {
    ZT_ASSERT_TEXT(n >= 0 && n <= 24, "iNrBits >= 0 && iNrBits <= 24");
    if (n <= 0) return 0;
    if (n > m_iCached) refill();
    if (n > m_iCached) {
        m_iCached = 0;
        throw new EndOfFileError(__FILE__, __LINE__);
    }
    const uint32_t mask = m_iCached >= 32 ? 0xFFFFFFFFu : (1u << m_iCached) - 1u;
    return (m_uCache & mask) >> (m_iCached - n);
}

unsigned Mpeg4BitReader::readBits(int n) {
    const unsigned value = peekBits(n);
    if (n > 0) m_iCached -= n;
    return value;
}

void Mpeg4BitReader::checkMarkerBit() {
    if (readBits(1) == 0) throw new JTextError("invalid marker_bit", 100);
}

// ---- header walking ---------------------------------------------------------------

namespace {

constexpr uint8_t kVopStartCode = 0xB6;

bool isVolStartAt(const uint8_t* d, unsigned i) {
    return d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] >> 4) == 2;
}

// Position of the first VOL start code whose start code and the byte after
// it lie inside the data; -1 when there is none.
long findVolStart(const uint8_t* data, unsigned size) {
    for (unsigned i = 0; i + 4 < size; ++i)
        if (isVolStartAt(data, i)) return static_cast<long>(i);
    return -1;
}

void checkData(const uint8_t* data, unsigned size) {
    if (!data || size < 4) throw new JTextError("invalide data", 100);
}

// How far a VOL walk reads.
enum class VolStop { LowDelay, BitRate, VbvBufferSize, Occupancy };

struct VolValues {
    bool controlParameters = false;
    unsigned lowDelay = 0;
    bool vbvParameters = false;
    unsigned bitRateHigh = 0;
    unsigned bitRateLow = 0;
    unsigned vbvSizeHigh = 0;
    unsigned vbvSizeLow = 0;
};

// Reads the VOL fields from a, and in step from b when given (taking the
// branches from a); records whether a compared field differed.
class VolWalk {
public:
    VolWalk(Mpeg4BitReader& a, Mpeg4BitReader* b) : m_a(a), m_b(b) {}

    unsigned field(int bits, bool compared = true) {
        const unsigned va = m_a.readBits(bits);
        if (m_b) {
            const unsigned vb = m_b->readBits(bits);
            if (compared && va != vb) m_bDiffers = true;
        }
        return va;
    }
    void marker() {
        m_a.checkMarkerBit();
        if (m_b) m_b->checkMarkerBit();
    }
    bool differs() const { return m_bDiffers; }

    // Reads up to and including the field that `stop` names; stops early
    // after a vol_control_parameters or vbv_parameters of 0.
    VolValues run(VolStop stop) {
        VolValues v;
        field(1, false);  // random_accessible_vol
        field(8);         // video_object_type_indication
        if (field(1)) {   // is_object_layer_identifier
            field(4);     // video_object_layer_verid
            field(3);     // video_object_layer_priority
        }
        if (field(4) == 15) {  // aspect_ratio_info: extended PAR
            field(8);          // par_width
            field(8);          // par_height
        }
        v.controlParameters = field(1) != 0;
        if (!v.controlParameters) return v;
        field(2);  // chroma_format
        v.lowDelay = field(1);
        if (stop == VolStop::LowDelay) return v;
        v.vbvParameters = field(1) != 0;
        if (!v.vbvParameters) return v;
        v.bitRateHigh = field(15);
        marker();
        v.bitRateLow = field(15);
        if (stop == VolStop::BitRate) return v;
        marker();
        v.vbvSizeHigh = field(15);
        marker();
        v.vbvSizeLow = field(3);
        if (stop == VolStop::VbvBufferSize) return v;
        field(11, false);  // first_half_vbv_occupancy
        marker();
        field(15, false);  // latter_half_vbv_occupancy
        return v;
    }

private:
    Mpeg4BitReader& m_a;
    Mpeg4BitReader* m_b;
    bool m_bDiffers = false;
};

// The values of the first VOL header read up to `stop`, or nothing when
// there is none. Throws what the reader throws.
std::optional<VolValues> readVol(const uint8_t* data, unsigned size, VolStop stop) {
    checkData(data, size);
    const long at = findVolStart(data, size);
    if (at < 0) return std::nullopt;
    Mpeg4BitReader reader(data + at + 4, size - static_cast<unsigned>(at) - 4);
    VolWalk walk(reader, nullptr);
    return walk.run(stop);
}

}  // namespace

// ---- Mpeg4ASPCodec ------------------------------------------------------------------

namespace {

const char kAnyElementSchema[] =
    "<?xml version=\"1.0\"?>\n"
    "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\">\n"
    "  <start><ref name=\"anyElement\"/></start>\n"
    "  <define name=\"anyElement\">\n"
    "    <element>\n"
    "      <anyName/>\n"
    "      <zeroOrMore>\n"
    "        <choice>\n"
    "          <attribute><anyName/></attribute>\n"
    "          <text/>\n"
    "          <ref name=\"anyElement\"/>\n"
    "        </choice>\n"
    "      </zeroOrMore>\n"
    "    </element>\n"
    "  </define>\n"
    "</grammar>\n";

const char kEmptyConfig[] = "<?xml version=\"1.0\"?>\n<ConfigParams/>\n";

}  // namespace

Mpeg4ASPCodec::Mpeg4ASPCodec() : m_poConfigParams(std::make_unique<ZTXmlParams>(true, "ConfigParams", nullptr)) {
    m_poConfigParams->setSchema(kAnyElementSchema);
    m_poConfigParams->setConfig(kEmptyConfig, false);
}

Mpeg4ASPCodec::~Mpeg4ASPCodec() = default;

int Mpeg4ASPCodec::release() {
    delete this;
    return 0;
}

unsigned Mpeg4ASPCodec::getVbvBufferSize(const uint8_t* data, unsigned size) {
    try {
        const std::optional<VolValues> v = readVol(data, size, VolStop::VbvBufferSize);
        if (!v || !v->controlParameters || !v->vbvParameters) return 0;
        return ((v->vbvSizeHigh << 3) | v->vbvSizeLow) << 14;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    }
    return 0;
}

unsigned Mpeg4ASPCodec::getBitRate(const uint8_t* data, unsigned size) {
    try {
        const std::optional<VolValues> v = readVol(data, size, VolStop::BitRate);
        if (!v || !v->controlParameters || !v->vbvParameters) return 0;
        // 30 bits of 400 bit/s units can exceed 32 bits: formed in 64 bits
        // and held at the largest value rather than wrapped.
        const uint64_t rate = uint64_t((v->bitRateHigh << 15) | v->bitRateLow) * 400u;
        return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(rate);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    }
    return 0;
}

int Mpeg4ASPCodec::getLowDelay(const uint8_t* data, unsigned size) {
    try {
        const std::optional<VolValues> v = readVol(data, size, VolStop::LowDelay);
        if (!v || !v->controlParameters) return -1;
        return v->lowDelay ? 1 : 0;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    }
    return -1;
}

bool Mpeg4ASPCodec::sameVolHeader(const uint8_t* dataA, unsigned sizeA, const uint8_t* dataB, unsigned sizeB) {
    try {
        if (sizeA != sizeB || !dataA || !dataB) return false;
        const long at = findVolStart(dataA, sizeA);
        if (at < 0) return false;
        // Everything before the header, and its start code, must be equal.
        const unsigned body = static_cast<unsigned>(at) + 4;
        if (std::memcmp(dataA, dataB, body) != 0) return false;
        Mpeg4BitReader a(dataA + body, sizeA - body);
        Mpeg4BitReader b(dataB + body, sizeB - body);
        VolWalk walk(a, &b);
        try {
            walk.run(VolStop::Occupancy);
        } catch (JError* e) {
            // A header cut short or with a broken marker has no fields past
            // that point: the two are the same when every byte after the
            // start code is, but for random_accessible_vol.
            delete e;
            return (dataA[body] & 0x7F) == (dataB[body] & 0x7F) &&
                   std::memcmp(dataA + body + 1, dataB + body + 1, sizeA - body - 1) == 0;
        }
        if (walk.differs()) return false;
        // What follows the fields read: the bits already in the cache as well
        // as the bytes not yet loaded.
        if (a.cachedCount() != b.cachedCount() || a.cachedBits() != b.cachedBits()) return false;
        const std::size_t restA = static_cast<std::size_t>(a.windowEnd() - a.loadPosition());
        const std::size_t restB = static_cast<std::size_t>(b.windowEnd() - b.loadPosition());
        return restA == restB && std::memcmp(a.loadPosition(), b.loadPosition(), restA) == 0;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    }
    return false;
}

void Mpeg4ASPCodec::setRandomAccessibleVol(uint8_t* data, unsigned size) {
    checkData(data, size);
    const long at = findVolStart(data, size);
    if (at < 0) throw new JTextError("start code not found", 100);
    data[at + 4] |= 0x80;
}

int Mpeg4ASPCodec::vopCodingType(const uint8_t* d, unsigned n) {
    if (!d) return -1;
    for (unsigned i = 0; i + 4 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == kVopStartCode) return d[i + 4] >> 6;
    return -1;
}

bool Mpeg4ASPCodec::classifyVop(zt_ci::Bitstream& bitstream, bool markReference) {
    if (!bitstream.getZTCIBitstreamPtr()) return false;
    switch (vopCodingType(bitstream.getLinearData(), bitstream.getLinearSize())) {
        case kVopI:
            bitstream.setFlags(ZTCI_PICFLAG_KEY);
            bitstream.setPictureType(0);
            bitstream.setReference(markReference ? 1 : 0);
            return true;
        case kVopP:
            bitstream.setFlags(0);
            bitstream.setPictureType(1);
            bitstream.setReference(markReference ? 1 : 0);
            return true;
        case kVopB:
            bitstream.setFlags(0);
            bitstream.setPictureType(2);
            bitstream.setReference(0);
            return true;
        default:  // S (sprite), or no VOP header
            return false;
    }
}

namespace {

// Whether a stream parameter is there at all, so that an expected absence
// is not read (and reported) as a failed read.
bool hasStreamParam(zt_ci::ZTVideoInfo& info, const char* name, const char* subpath) {
    const std::string path = subpath && *subpath ? std::string("StreamParams\\") + subpath : "StreamParams";
    return info.additionalParams().findNode(name, ZTXmlParams::splitSubNodePath(path.c_str())) != nullptr;
}

bool sameInteger(zt_ci::ZTVideoInfo& a, zt_ci::ZTVideoInfo& b, const char* name, const char* subpath) {
    const bool inA = hasStreamParam(a, name, subpath);
    const bool inB = hasStreamParam(b, name, subpath);
    if (!inA || !inB) return inA == inB;
    int va = 0, vb = 0;
    const bool readA = a.getIntegerStreamParam(&va, name, subpath);
    const bool readB = b.getIntegerStreamParam(&vb, name, subpath);
    return readA && readB && va == vb;
}

bool sameBoolean(zt_ci::ZTVideoInfo& a, zt_ci::ZTVideoInfo& b, const char* name, const char* subpath) {
    const bool inA = hasStreamParam(a, name, subpath);
    const bool inB = hasStreamParam(b, name, subpath);
    if (!inA || !inB) return inA == inB;
    bool va = false, vb = false;
    const bool readA = a.getBoolStreamParam(&va, name, subpath);
    const bool readB = b.getBoolStreamParam(&vb, name, subpath);
    return readA && readB && va == vb;
}

}  // namespace

bool Mpeg4ASPCodec::sameCodingParams(zt_ci::ZTVideoInfo& a, zt_ci::ZTVideoInfo& b) {
    if (&a == &b) return true;
    try {
        // Each description keeps its decoded bytes until its next read.
        const zt_ci::Buffer ca = a.getBinaryStreamParam("CodingParams", "");
        const zt_ci::Buffer cb = b.getBinaryStreamParam("CodingParams", "");
        if (ca.uSize != cb.uSize) return false;
        if (ca.uSize && std::memcmp(ca.pData, cb.pData, ca.uSize) != 0) return false;
        return sameInteger(a, b, "FixedGOPSize", "") && sameInteger(a, b, "Bandwidth_SBR", "ActualBandwidth") &&
               sameInteger(a, b, "Bandwidth_MBS", "ActualBandwidth") &&
               sameInteger(a, b, "EstimatedAvgIntraPicSizeBits", "") && sameBoolean(a, b, "GOVHeaderInEachGOP", "");
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    } catch (...) {
    }
    return false;
}
