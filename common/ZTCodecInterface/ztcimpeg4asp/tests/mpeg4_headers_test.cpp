// MPEG-4 header parsing: the bit reader, the VOL readers against
// hand-built headers and ffmpeg's, VOP classification against ffprobe, and
// the coding-parameter comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "Mpeg4ASPCodec.h"
#include "VideoInfo.h"
#include "jdiag.h"
#include "log_capture.h"
#include "m4v_stream.h"
#include "tests/support/thrown_error.h"

namespace {

// Checks how MPEG-4 headers are read, marked and compared, mostly on headers built bit by bit so
// that every expected value can be worked out by hand. BitWriter packs the fields, Vol holds a
// valid default header, and makeConfig() turns a Vol into bytes; a test case usually changes one
// or two fields of the default, so a wrong result points at them. Streams made by ffmpeg then
// confirm the same readers on real data, and pictures are wrapped in Bitstream records for VOP
// classification. LogCapture objects are created just before the calls they watch, since many
// cases also require that nothing is logged. The last tests compare whole stream descriptions and
// exercise the codec's XML parameters.
class BitWriter {
public:
    // Writes the lowest bits of value, highest of them first, and ignores anything above. For
    // example put(5, 3) on an empty writer appends 101 and leaves the byte 0xA0.
    void put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // Zero means that there is no byte yet or that the last one is full. New bytes start
            // as 0, so only 1 bits have to be set.
            if (m_used == 0) m_bytes.push_back(0);
            if ((value >> i) & 1u) m_bytes.back() |= static_cast<uint8_t>(0x80u >> m_used);
            m_used = (m_used + 1) % 8;
        }
    }
    void bytes(std::initializer_list<uint8_t> b) {
        // Goes through put(), so the bytes may start in the middle of a byte, as the last two do
        // in the default configuration of makeConfig().
        for (uint8_t x : b) put(x, 8);
    }
    const std::vector<uint8_t>& data() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    // Bits already taken in the last byte, 0 to 7.
    int m_used = 0;
};

// The fields of a VOL header up to the VBV occupancy, and what follows.
struct Vol {
    unsigned randomAccessible = 0;
    unsigned objectType = 17;  // Advanced Simple
    bool layerIdentifier = false;
    unsigned aspectRatio = 1;
    bool controlParameters = true;
    unsigned lowDelay = 1;
    bool vbvParameters = true;
    // Two 15-bit halves in units of 400 bit/s: ((0 << 15) | 1250) * 400 = 500,000.
    unsigned bitRateHigh = 0, bitRateLow = 1250;
    // The low part has only 3 bits, so the high part counts eightfold, in units of 16384 bits: (1
    // * 8 + 4) * 16384 = 196,608.
    unsigned vbvSizeHigh = 1, vbvSizeLow = 4;
    unsigned occupancyHigh = 5, occupancyLow = 6;
    unsigned badMarker = 0;  // 1..4: that marker bit of the VBV parameters is 0
    unsigned tail = 0x2A5;   // 10 bits standing for the rest of the header
};

// A real-sized configuration: a VO start code, then the VOL header and a
// few bytes, with no slack behind it.
std::vector<uint8_t> makeConfig(const Vol& v) {
    BitWriter w;
    w.bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20});
    w.put(v.randomAccessible, 1);
    w.put(v.objectType, 8);
    w.put(v.layerIdentifier, 1);
    // These 7 bits exist only when the flag is set. A reader that does not skip them takes every
    // later field from the wrong position.
    if (v.layerIdentifier) {
        w.put(2, 4);
        w.put(1, 3);
    }
    w.put(v.aspectRatio, 4);
    // The code 15 announces an explicit ratio, so two more 8-bit values follow; other codes add
    // nothing.
    if (v.aspectRatio == 15) {
        w.put(12, 8);
        w.put(11, 8);
    }
    w.put(v.controlParameters, 1);
    if (v.controlParameters) {
        w.put(1, 2);
        w.put(v.lowDelay, 1);
        w.put(v.vbvParameters, 1);
        if (v.vbvParameters) {
            w.put(v.bitRateHigh, 15);
            // Marker bits are 1 in a valid header. badMarker clears one of the four, and the
            // fields around it keep their values and positions.
            w.put(v.badMarker == 1 ? 0 : 1, 1);
            w.put(v.bitRateLow, 15);
            w.put(v.badMarker == 2 ? 0 : 1, 1);
            w.put(v.vbvSizeHigh, 15);
            w.put(v.badMarker == 3 ? 0 : 1, 1);
            // No marker separates these 3 bits from the occupancy that follows, unlike the other
            // split fields.
            w.put(v.vbvSizeLow, 3);
            w.put(v.occupancyHigh, 11);
            w.put(v.badMarker == 4 ? 0 : 1, 1);
            w.put(v.occupancyLow, 15);
        }
    }
    // The tail, six zero bits and two bytes give 32 bits behind the last parsed field, so the
    // comparison tests have something to differ in that the readers do not interpret.
    w.put(v.tail, 10);
    w.put(0, 6);
    w.bytes({0x9C, 0x41});
    return w.data();
}

unsigned vbvSize(const std::vector<uint8_t>& d) {
    return Mpeg4ASPCodec::getVbvBufferSize(d.data(), static_cast<unsigned>(d.size()));
}
unsigned bitRate(const std::vector<uint8_t>& d) {
    return Mpeg4ASPCodec::getBitRate(d.data(), static_cast<unsigned>(d.size()));
}
bool sameVol(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return Mpeg4ASPCodec::sameVolHeader(a.data(), static_cast<unsigned>(a.size()), b.data(),
                                        static_cast<unsigned>(b.size()));
}

TEST(Mpeg4BitReader, ReadsMostSignificantBitFirstToTheLastByte) {
    const uint8_t data[] = {0xA5, 0x0F, 0xC3};
    Mpeg4BitReader r(data, sizeof data);
    // Peeking does not advance: the read on the next line returns the same four bits.
    EXPECT_EQ(r.peekBits(4), 0xAu);
    EXPECT_EQ(r.readBits(4), 0xAu);
    // Crosses a byte border: the low half of 0xA5 and the high half of 0x0F give 0x50. The 12 bits
    // after it use up the 24-bit window exactly.
    EXPECT_EQ(r.readBits(8), 0x50u);
    EXPECT_EQ(r.readBits(12), 0xFC3u);
    EXPECT_EQ(zt_test::messageOf(zt_test::thrown([&] { r.readBits(1); })), "end of file!") << "read past the window";
}

TEST(Mpeg4BitReader, RefusesAnEmptyWindowAndReportsOversizedReads) {
    const uint8_t data[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The constructor itself refuses the window, before any bit is asked for.
    EXPECT_EQ(zt_test::messageOf(zt_test::thrown([&] { Mpeg4BitReader empty(data, 0); })),
              "search start position past end of internal buffer");
    LogCapture reports;
    Mpeg4BitReader r(data, sizeof data);
    // A negative count is reported and answered with 0, while the oversized count further down
    // throws.
    EXPECT_EQ(r.peekBits(-3), 0u);
    EXPECT_TRUE(reports.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (iNrBits >= 0 && iNrBits <= 24)"));
    // The window holds 32 bits, so there is enough data; it is the limit of 24 bits per request
    // that is exceeded.
    EXPECT_NE(zt_test::thrown([&] { r.peekBits(25); }), nullptr);  // more than the cache is refilled to
    EXPECT_EQ(zt_test::messageOf(zt_test::thrown([&] {
                  r.checkMarkerBit();
                  r.readBits(7);
                  uint8_t zero[] = {0x00};
                  Mpeg4BitReader z(zero, 1);
                  // The first marker, taken from 0xFF, is 1 and passes. This one is 0 and throws.
                  z.checkMarkerBit();
              })),
              "invalid marker_bit");
}

TEST(VolHeader, ReadsVbvBufferSizeAndBitRateOfRealSizedHeaders) {
    struct Case {
        const char* what;
        Vol vol;
        unsigned vbv;
        unsigned rate;
    } cases[] = {
        {"halves 1,4 and 0,1250", Vol{}, (1 * 8 + 4) * 16384u, 500000u},
        {"layer identifier and extended aspect ratio",
         [] {
             Vol v;
             // Both options together insert 7 + 16 = 23 bits in front of the control parameters,
             // yet the results must equal those of the default header.
             v.layerIdentifier = true;
             v.aspectRatio = 15;
             return v;
         }(),
         (1 * 8 + 4) * 16384u, 500000u},
        {"no control parameters",
         [] {
             Vol v;
             // A missing optional block is a valid header: both values are 0 and nothing is
             // logged, unlike the unreadable headers of the next test.
             v.controlParameters = false;
             return v;
         }(),
         0, 0},
        {"no VBV parameters",
         [] {
             Vol v;
             v.vbvParameters = false;
             return v;
         }(),
         0, 0},
        {"high bit-rate half",
         [] {
             Vol v;
             // (3 << 15) + 7 = 98,311, and times 400 that is 39,324,400 bit/s.
             v.bitRateHigh = 3;
             v.bitRateLow = 7;
             return v;
         }(),
         (1 * 8 + 4) * 16384u, ((3u << 15) | 7u) * 400u},
        {"largest bit rate is held, not wrapped",
         [] {
             Vol v;
             // All 30 bits set give 1,073,741,823 * 400, about 429 billion, which does not fit 32
             // bits. The result stays at the largest unsigned value.
             v.bitRateHigh = 0x7FFF;
             v.bitRateLow = 0x7FFF;
             return v;
         }(),
         (1 * 8 + 4) * 16384u, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> config = makeConfig(c.vol);
        // The default header comes to 25 bytes. Being this short matters, because a reader that
        // fetches ahead in larger units meets the end of the data early.
        ASSERT_LT(config.size(), 40u) << "as short as a real header";
        LogCapture reports;
        EXPECT_EQ(vbvSize(config), c.vbv);
        EXPECT_EQ(bitRate(config), c.rate);
        EXPECT_TRUE(reports.empty());
    }
}

TEST(VolHeader, UnreadableHeadersGiveZeroAndAreLogged) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        unsigned vbv, rate;
        const char* logged;  // null: nothing logged
    } cases[] = {
        {"bad marker between the bit-rate halves", makeConfig([] {
             Vol v;
             // This marker comes before the buffer size, so the buffer-size reader has to pass it
             // too and both values are 0.
             v.badMarker = 1;
             return v;
         }()),
         0, 0, "invalid marker_bit"},
        // The bit rate is read before that marker.
        {"bad marker inside the buffer size", makeConfig([] {
             Vol v;
             // Only the buffer-size reader gets as far as this marker, so the log entry comes from
             // that call alone.
             v.badMarker = 3;
             return v;
         }()),
         0, 500000, "invalid marker_bit"},
        {"header cut inside the control parameters", {0, 0, 1, 0x20, 0x08, 0x8A}, 0, 0, "end of file!"},
        {"start code and nothing after it", {0, 0, 1, 0x20}, 0, 0, nullptr},
        {"no VOL start code", {0, 0, 1, 0xB6, 0x12, 0x34, 0x56}, 0, 0, nullptr},
        {"fewer than 4 bytes", {0, 0, 1}, 0, 0, "invalide data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One capture spans both calls, so the expected text may come from either of them, and a
        // case without text requires both to be silent.
        LogCapture reports;
        EXPECT_EQ(vbvSize(c.data), c.vbv);
        EXPECT_EQ(bitRate(c.data), c.rate);
        if (c.logged)
            EXPECT_TRUE(reports.contains(zt_utils::DIAG_EXCEPTION, c.logged));
        else
            EXPECT_TRUE(reports.empty());
    }
    LogCapture reports;
    // A null pointer is treated like data that is too short, whatever size comes with it.
    EXPECT_EQ(Mpeg4ASPCodec::getVbvBufferSize(nullptr, 10), 0u);
    EXPECT_TRUE(reports.contains(zt_utils::DIAG_EXCEPTION, "invalide data"));
}

TEST(VolHeader, FfmpegConfigurationsAreReadWhole) {
    const m4v_test::Stream plain = m4v_test::load("cif_progressive");
    const m4v_test::Stream withB = m4v_test::load("cif_progressive_bframes");
    LogCapture reports;
    // ffmpeg writes control parameters without VBV parameters.
    EXPECT_EQ(vbvSize(plain.config), 0u);
    EXPECT_EQ(bitRate(plain.config), 0u);
    // low_delay stands before the VBV flag, so it is readable even though the bit rate is not
    // there. It is 1 for the stream without B pictures and 0 for the one with them.
    EXPECT_EQ(Mpeg4ASPCodec::getLowDelay(plain.config.data(), static_cast<unsigned>(plain.config.size())), 1);
    EXPECT_EQ(Mpeg4ASPCodec::getLowDelay(withB.config.data(), static_cast<unsigned>(withB.config.size())), 0);
    EXPECT_TRUE(reports.empty());
    const std::vector<uint8_t> none = makeConfig([] {
        Vol v;
        v.controlParameters = false;
        return v;
    }());
    // Without control parameters there is no low_delay bit, and -1 keeps that apart from a bit
    // that is 0.
    EXPECT_EQ(Mpeg4ASPCodec::getLowDelay(none.data(), static_cast<unsigned>(none.size())), -1);
}

TEST(VolHeader, ComparisonIgnoresRandomAccessAndOccupancyOnly) {
    const std::vector<uint8_t> base = makeConfig(Vol{});
    struct Case {
        const char* what;
        std::vector<uint8_t> other;
        bool same;
    } cases[] = {
        {"itself", base, true},
        {"random_accessible_vol", makeConfig([] {
             Vol v;
             // This flag is the first bit behind the VOL start code.
             v.randomAccessible = 1;
             return v;
         }()),
         true},
        {"first_half_vbv_occupancy", makeConfig([] {
             Vol v;
             v.occupancyHigh = 99;
             return v;
         }()),
         true},
        {"latter_half_vbv_occupancy", makeConfig([] {
             Vol v;
             v.occupancyLow = 1234;
             return v;
         }()),
         true},
        {"low_delay", makeConfig([] {
             Vol v;
             v.lowDelay = 0;
             return v;
         }()),
         false},
        {"bit rate", makeConfig([] {
             Vol v;
             v.bitRateLow = 1251;
             return v;
         }()),
         false},
        {"object type", makeConfig([] {
             Vol v;
             v.objectType = 1;
             return v;
         }()),
         false},
        // The bits right behind the fields read are still compared.
        {"the header's next bits", makeConfig([] {
             Vol v;
             // Differs from the default 0x2A5 in the last of the ten bits, so a comparison that
             // stops at the occupancy would miss it.
             v.tail = 0x2A4;
             return v;
         }()),
         false},
        {"another length",
         [&] {
             auto d = base;
             d.push_back(0);
             return d;
         }(),
         false},
        {"a byte before the header",
         [&] {
             auto d = base;
             // Changes the VO start code in front of the VOL header; bytes before the header count
             // as well.
             d[3] = 1;
             return d;
         }(),
         false},
        {"another VOL start code",
         [&] {
             auto d = base;
             // 0x20 and 0x21 are both valid VOL start codes, but they name different layers.
             d[7] = 0x21;
             return d;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sameVol(base, c.other), c.same);
    }

    const m4v_test::Stream plain = m4v_test::load("cif_progressive");
    const m4v_test::Stream withB = m4v_test::load("cif_progressive_bframes");
    std::vector<uint8_t> marked = plain.config;
    Mpeg4ASPCodec::setRandomAccessibleVol(marked.data(), static_cast<unsigned>(marked.size()));
    // Proves that the marking changed the bytes. Otherwise the next check would only compare equal
    // arrays.
    EXPECT_NE(marked, plain.config);
    EXPECT_TRUE(sameVol(plain.config, marked));
    EXPECT_EQ(sameVol(plain.config, withB.config), false);

    // A header that cannot be read to its end (cut short, a broken marker)
    // is the same configuration when only random_accessible_vol differs.
    const std::vector<uint8_t> cut(base.begin(), base.begin() + 9);
    const std::vector<uint8_t> broken = makeConfig([] {
        Vol v;
        v.badMarker = 2;
        return v;
    }());
    for (const std::vector<uint8_t>& config : {cut, broken}) {
        std::vector<uint8_t> flagged = config;
        Mpeg4ASPCodec::setRandomAccessibleVol(flagged.data(), static_cast<unsigned>(flagged.size()));
        ASSERT_NE(flagged, config);
        EXPECT_TRUE(sameVol(config, flagged));
        std::vector<uint8_t> other = flagged;
        // Differs from the original in the flag and in one more bit, so an ignored flag must not
        // hide a real difference.
        other.back() ^= 1;
        EXPECT_FALSE(sameVol(config, other));
    }
}

TEST(VolHeader, MarkingRandomAccessSetsTheFlagOrThrows) {
    std::vector<uint8_t> d = makeConfig(Vol{});
    Mpeg4ASPCodec::setRandomAccessibleVol(d.data(), static_cast<unsigned>(d.size()));
    // Bytes 0 to 7 are the two start codes, so the flag is the top bit of byte 8.
    EXPECT_EQ(d[8] & 0x80, 0x80);

    // Takes the data by value because the call writes into it, and passes null for an empty
    // vector.
    auto thrown = [](std::vector<uint8_t> data) {
        return zt_test::messageOf(zt_test::thrown([&] {
            Mpeg4ASPCodec::setRandomAccessibleVol(data.empty() ? nullptr : data.data(),
                                                  static_cast<unsigned>(data.size()));
        }));
    };
    // A start code that ends the data leaves no byte behind it to carry the flag, so it counts as
    // not found.
    EXPECT_EQ(thrown({0x12, 0x34, 0, 0, 1, 0x20}), "start code not found") << "only in the last four bytes";
    EXPECT_EQ(thrown({0, 0, 1, 0xB6, 0x55}), "start code not found");
    EXPECT_EQ(thrown({0, 0, 1}), "invalide data");
    EXPECT_EQ(thrown({}), "invalide data");
}

// The caller owns the result and must hand it to freePicture(), since wrapper and record are
// released separately.
zt_ci::Bitstream* pictureOf(const std::vector<uint8_t>& bytes) {
    auto* b = new zt_ci::Bitstream(zt_ci::Bitstream::createPaddedLinear(static_cast<unsigned>(bytes.size())));
    b->setLinearData(bytes.data(), static_cast<unsigned>(bytes.size()));
    return b;
}

void freePicture(zt_ci::Bitstream* b) {
    // The record pointer has to be fetched while the wrapper exists. Deleting the wrapper leaves
    // the record allocated, so it is freed afterwards.
    ZTCIBitstream* record = b->getZTCIBitstreamPtr();
    delete b;
    free(record);
}

// ffmpeg's pictures classified by their VOP headers: the same key flags and
// types as ffprobe reports for the same coded pictures.
TEST(VopHeader, ClassifiesPicturesAsFfprobeDoes) {
    for (const m4v_test::Stream& s : m4v_test::allStreams()) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.pictures.size(), s.type.size());
        std::vector<char> types;
        for (const std::vector<uint8_t>& bytes : s.pictures) {
            zt_ci::Bitstream* b = pictureOf(bytes);
            // Leftover flags, so the key flag has to be set or cleared by the classification and
            // cannot be right by chance.
            b->setFlags(0x55);
            ASSERT_TRUE(Mpeg4ASPCodec::classifyVop(*b, true));
            const unsigned type = b->getPictureType();
            // Types 0, 1 and 2 index the letters I, P and B.
            types.push_back("IPB"[type]);
            EXPECT_EQ(b->isKeyPicture(), type == 0);
            // B pictures are the ones marked as not used for reference.
            EXPECT_EQ(b->getReference(), type == 2 ? 0u : 1u);
            freePicture(b);
        }
        // ffprobe's types, from display order into coding order.
        std::vector<char> expected(s.type.size(), '?');
        for (std::size_t k = 0; k < s.type.size(); ++k) {
            ASSERT_LT(s.coded[k], expected.size());
            // coded[k] is the coding position of the k-th displayed picture. For a display order I
            // B P coded as I P B it is 0, 2, 1, which puts the B last. A position that nobody
            // fills keeps its '?' and fails the comparison.
            expected[s.coded[k]] = s.type[k];
            EXPECT_EQ(s.key[k], s.type[k] == 'I');
        }
        EXPECT_EQ(types, expected);
    }
}

TEST(VopHeader, LeavesPicturesWithoutAVopHeaderAsTheyWere) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    zt_ci::Bitstream* b = pictureOf(s.pictures[0]);
    EXPECT_TRUE(Mpeg4ASPCodec::classifyVop(*b, false));
    EXPECT_EQ(b->getFlags(), ZTCI_PICFLAG_KEY);
    EXPECT_EQ(b->getPictureType(), 0u);
    EXPECT_EQ(b->getReference(), 0u);
    freePicture(b);

    // In turn: no VOP start code at all, a start code with no byte behind it to hold the type, and
    // a type of 3 in the top two bits of 0xC0.
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{0, 0, 1, 0xB3, 0, 0, 1, 0xB2}, std::vector<uint8_t>{0, 0, 1, 0xB6},
          std::vector<uint8_t>{0, 0, 1, 0xB6, 0xC0, 0x00} /* sprite */}) {
        zt_ci::Bitstream* p = pictureOf(bytes);
        p->setFlags(0x55);
        // The classification yields 0, 1 or 2, so a surviving 9 proves that the type was not
        // written.
        p->setPictureType(9);
        EXPECT_FALSE(Mpeg4ASPCodec::classifyVop(*p, true));
        EXPECT_EQ(p->getFlags(), 0x55);
        EXPECT_EQ(p->getPictureType(), 9u);
        freePicture(p);
    }
}

struct Params {
    std::vector<uint8_t> coding = {0, 0, 1, 0x20, 1, 2, 3};
    int gop = 12, sbr = 512000, mbs = 768000, intra = 90000;
    bool gov = true;
    // These decide whether a parameter is written at all, so a case can tell an absent value from
    // a different one. withBandwidth covers both bandwidths.
    bool withGop = true, withBandwidth = true, withIntra = true, withGov = true;
};

void describe(zt_ci::ZTVideoInfo& info, const Params& p) {
    info.setMIMEType("video/x-zt-mp4v-es");
    info.setBinaryStreamParam(p.coding.data(), static_cast<unsigned>(p.coding.size()), "CodingParams", "", 0);
    if (p.withGop) info.setIntegerStreamParam(p.gop, "FixedGOPSize", "");
    if (p.withBandwidth) {
        info.setIntegerStreamParam(p.sbr, "Bandwidth_SBR", "ActualBandwidth");
        info.setIntegerStreamParam(p.mbs, "Bandwidth_MBS", "ActualBandwidth");
    }
    if (p.withIntra) info.setIntegerStreamParam(p.intra, "EstimatedAvgIntraPicSizeBits", "");
    if (p.withGov) info.setBoolStreamParam(p.gov, "GOVHeaderInEachGOP", "");
}

TEST(CodingParams, ComparedParameterByParameter) {
    struct Case {
        const char* what;
        Params a, b;
        bool same;
    } cases[] = {
        {"equal", Params{}, Params{}, true},
        {"coding params bytes", Params{},
         [] {
             Params p;
             p.coding.back() = 9;
             return p;
         }(),
         false},
        {"coding params size", Params{},
         [] {
             Params p;
             p.coding.push_back(0);
             return p;
         }(),
         false},
        {"GOP size", Params{},
         [] {
             Params p;
             p.gop = 13;
             return p;
         }(),
         false},
        {"SBR bandwidth", Params{},
         [] {
             Params p;
             p.sbr = 1;
             return p;
         }(),
         false},
        {"MBS bandwidth", Params{},
         [] {
             Params p;
             p.mbs = 1;
             return p;
         }(),
         false},
        {"intra size", Params{},
         [] {
             Params p;
             p.intra = 1;
             return p;
         }(),
         false},
        {"GOV flag", Params{},
         [] {
             Params p;
             p.gov = false;
             return p;
         }(),
         false},
        {"GOV flag missing in one", Params{},
         [] {
             Params p;
             // Absence in one description counts as a difference, even though the other one holds
             // the default value.
             p.withGov = false;
             return p;
         }(),
         false},
        // The same stream described twice without the optional parameters
        // is the same stream.
        {"GOV flag missing in both",
         [] {
             Params p;
             p.withGov = false;
             return p;
         }(),
         [] {
             Params p;
             p.withGov = false;
             return p;
         }(),
         true},
        {"nothing but coding params in both",
         [] {
             Params p;
             p.withGop = p.withBandwidth = p.withIntra = p.withGov = false;
             return p;
         }(),
         [] {
             Params p;
             p.withGop = p.withBandwidth = p.withIntra = p.withGov = false;
             return p;
         }(),
         true},
    };
    Mpeg4ASPCodec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zt_ci::ZTVideoInfo a, b;
        describe(a, c.a);
        describe(b, c.b);
        // Created after both descriptions are filled, so only the comparisons are watched.
        LogCapture reports;
        EXPECT_EQ(codec.sameCodingParams(a, b), c.same);
        // Compared in both directions, because a parameter that only one side has must be noticed
        // whichever side that is.
        EXPECT_EQ(codec.sameCodingParams(b, a), c.same);
        EXPECT_TRUE(reports.empty()) << "absent parameters are not failed reads";
    }
    // Decoder outputs carry no coding parameters at all: the same.
    zt_ci::ZTVideoInfo x, y;
    EXPECT_TRUE(codec.sameCodingParams(x, y));
    // The same object may be passed on both sides.
    EXPECT_TRUE(codec.sameCodingParams(x, x));
}

TEST(ConfigParams, StartsEmptyUnderAGrammarThatAdmitsAnyElement) {
    Mpeg4ASPCodec codec;
    ZTXmlParams& params = codec.configParams();
    const std::string initial = params.getConfig(false);
    EXPECT_NE(initial.find("<?xml version=\"1.0\""), std::string::npos);
    EXPECT_NE(initial.find("<ConfigParams/>"), std::string::npos);
    // The second text has another root element, a namespace and mixed content, so the grammar does
    // not even insist on ConfigParams as the root.
    for (const char* text : {"<ConfigParams><Any a=\"1\"><Deeper>text</Deeper></Any><More/></ConfigParams>",
                             "<Other xmlns=\"urn:x\">t<y/></Other>"}) {
        const std::string xml = text;
        xmlDocPtr doc = params.read(xml.data(), static_cast<int>(xml.size()));
        ASSERT_NE(doc, nullptr);
        EXPECT_TRUE(params.validate(doc)) << text;
        // The document that read() returns belongs to the caller.
        xmlFreeDoc(doc);
    }
    EXPECT_GE(params.mergeFromXMLContent("<ConfigParams/>"), 0);
    // The mismatched end tag makes this malformed XML, so the merge fails with a negative result
    // even though the grammar admits any element.
    EXPECT_LT(params.mergeFromXMLContent("<ConfigParams><Unclosed></ConfigParams>"), 0);
}

}  // namespace
