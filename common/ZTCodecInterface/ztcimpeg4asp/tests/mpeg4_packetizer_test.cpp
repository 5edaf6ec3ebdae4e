// The MPEG-4 packetizer and unpacketizer through their tables: states and
// setup, the packet layout of both modes, the network-order header, and
// input that lies about its lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packetizer_support.h"

using namespace pkt_test;

namespace {

// A picture of n bytes that is a VOP of the given coding type (0 I, 1 P,
// 2 B) with a recognisable byte pattern behind its start code.
Bytes vop(unsigned n, unsigned type = 0) {
    // The pattern (i * 7) % 151 + 0x40 stays between 64 and 214, so no byte behind the start code
    // is 0 or 1: nothing there looks like a second start code or like zero padding. It repeats
    // every 151 bytes, a length that divides none of 1000, 1452 and 1500, so a packet copied to
    // the wrong place shows up when the bytes are compared.
    Bytes b(n);
    for (unsigned i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x40 + i * 7 % 151);
    // A picture of fewer than five bytes keeps the plain pattern and so has neither a start code
    // nor a coding type.
    if (n >= 5) {
        b[0] = 0;
        b[1] = 0;
        b[2] = 1;
        b[3] = 0xB6;
        // The coding type fills the top two bits of the byte behind the start code: type 0 gives
        // 0x15, type 1 gives 0x55 and type 2 gives 0x95. The unpacketizer tests expect the picture
        // type and the key flag to be worked out from these bits.
        b[4] = static_cast<uint8_t>(type << 6 | 0x15);
    }
    return b;
}

// Calls through the instance's function table, as a host does, and hands back the bare return code
// so that each test can compare it with the exact error it expects.
int packetize(const Instance& p, const ZTCIBitstream* in, ZTCIBitstream* out) {
    return p.packetizer()->packetize(p.get(), in, out);
}

// The pointers are passed on unchecked, which lets EmptyAndWrongInput give null for either record
// and see what the unpacketizer itself answers.
int unpacketize(const Instance& u, const ZTCIBitstream* in, ZTCIBitstream* out) {
    return u.unpacketizer()->unpacketize(u.get(), in, out);
}

// Leaves out the address of each piece, so a layout compares directly with a literal list of
// (size, packet number) pairs. Two entries with the same number are two descriptors of one network
// packet, as with the header and the first picture bytes in "ztsp" mode.
std::vector<std::pair<unsigned, unsigned>> layout(const ZTCIBitstream* bs) {
    std::vector<std::pair<unsigned, unsigned>> v;
    for (const Piece& piece : pieces(bs)) v.emplace_back(piece.size, piece.packet);
    return v;
}

}  // namespace

// ---- states, descriptions and setup ------------------------------------------------------------

TEST(Mpeg4Packetizer, StatesDescriptionsAndSetup) {
    Instance p = newPacketizer("ztsp");
    EXPECT_STREQ(p.get()->szName, "MPEG4ASP CI Packetizer");
    Record in(100), out(1000);
    unsigned size = 0;
    // The two records hold no picture yet. The state is checked first, so the call reports the
    // missing init and not a fault in its input.
    EXPECT_EQ(packetize(p, in.bs, out.bs), ZTCI_ERROR_NOT_AVAILABLE) << "not before init";
    EXPECT_EQ(p.lastError(),
              "Mpeg4ASPPacketizer::packetize(): : function not available in the current state: "
              "ZTCI_ST_NOT_INITIALIZED");
    EXPECT_EQ(p.common()->initVideo(p.get(), nullptr), ZTCI_ERROR_WRONG_PARAM);
    // This is the type the packetizer gives out, not the one it takes in. Each stage turns one of
    // the two MIME types into the other, so handing over the output type is the likely mix-up.
    auto wrong = description("video/mp4v-es");
    EXPECT_EQ(p.common()->initVideo(p.get(), wrong->getZTCIVideoInfoPtr()), ZTCI_ERROR_BAD_FORMAT);
    EXPECT_EQ(p.lastError(),
              "Mpeg4ASPPacketizer::init(): Wrong VideoInfo input MimeType (should be video/x-zt-mp4v-es)\n");

    // The upper-case "VIDEO" shows that init ignores case. The spelling given here still matters
    // later: setInputVideoInfo compares a new type exactly with this one.
    auto info = description("VIDEO/x-zt-mp4v-es", 100000);
    ASSERT_EQ(p.common()->initVideo(p.get(), info->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    EXPECT_EQ(p.state(), unsigned(ZTCI_ST_NOT_SETUP));
    const ZTCIVideoInfo* output = nullptr;
    ASSERT_EQ(p.info()->getOutputVideoInfo(p.get(), &output), ZTCI_RET_OK);
    EXPECT_EQ(zt_ci::ZTVideoInfoNoXml::getMIMEType(*output), "video/mp4v-es");
    EXPECT_EQ(zt_ci::ZTVideoInfoNoXml::getPacketizedFormat(*output), "ztsp");
    // The limit of 100,000 bytes passes to the output unchanged. The room for the header is added
    // when the descriptor count is worked out, not here.
    EXPECT_EQ(output->dwNomMaxBitstreamSize, 100000u);
    EXPECT_EQ(p.packetizer()->getOutBitstreamAllocSize(p.get(), &size), ZTCI_ERROR_NOT_AVAILABLE) << "not before setup";
    const char* list = nullptr;
    EXPECT_EQ(p.common()->getProbeList(p.get(), &list), ZTCI_ERROR_NOT_AVAILABLE);

    // The schema can be read before setup, unlike the probe list and the allocation size, because
    // a caller needs it to write the setup document.
    const char* schema = nullptr;
    ASSERT_EQ(p.common()->getSetupSchema(p.get(), &schema), ZTCI_RET_OK);
    EXPECT_NE(std::string(schema).find("MTU"), std::string::npos);
    ASSERT_EQ(p.common()->setup(p.get(), mtuSetup(1500).c_str()), ZTCI_RET_OK);
    EXPECT_EQ(p.state(), unsigned(ZTCI_ST_READY));
    const char* setupText = nullptr;
    ASSERT_EQ(p.common()->getSetup(p.get(), &setupText), ZTCI_RET_OK);
    EXPECT_NE(std::string(setupText).find(">1500</MTU>"), std::string::npos) << setupText;
    ASSERT_EQ(p.packetizer()->getOutBitstreamAllocSize(p.get(), &size), ZTCI_RET_OK);
    // One descriptor per packet of the largest picture with the largest
    // header (ceil(100,100 / 1,500) = 67), plus 7 for the split first packet,
    // the header and the list head.
    EXPECT_EQ(size, 74u * sizeof(ZTCIPacketDescriptor));
    ASSERT_EQ(p.common()->getProbeList(p.get(), &list), ZTCI_RET_OK);
    EXPECT_STREQ(list,
                 "iwKAR_ztci_Coded_Pic_Size_nby;iwKAR_ztci_Nr_Input_Pics;iwKAR_ztci_Nr_In_Empty_Pics;"
                 "iwKAR_ztci_Nr_Corrupted_Pics");

    // The MTU is dynamic: a new one applies to the next picture.
    EXPECT_EQ(p.common()->setup(p.get(), mtuSetup(99).c_str()), ZTCI_ERROR_WRONG_PARAM) << "below the least MTU";
    // This call succeeds straight after the refused one, so a refused MTU leaves the instance able
    // to take another. The layout test below uses an MTU of 100, the neighbour of the refused 99.
    ASSERT_EQ(p.common()->setup(p.get(), mtuSetup(4000).c_str()), ZTCI_RET_OK);
    ASSERT_EQ(p.packetizer()->getOutBitstreamAllocSize(p.get(), &size), ZTCI_RET_OK);
    // The same sum as before with the larger MTU: 100,100 / 4,000 is 25.025, rounded up to 26
    // packets, plus the fixed 7.
    EXPECT_EQ(size, (26u + 7u) * sizeof(ZTCIPacketDescriptor));

    // A new description with the same numbers is no change; another size is.
    auto same = description("VIDEO/x-zt-mp4v-es", 100000);
    EXPECT_EQ(p.packetizer()->setInputVideoInfo(p.get(), same->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    auto larger = description("VIDEO/x-zt-mp4v-es", 100000, 0, 704, 576);
    // Only the frame size differs from the description before it (704 by 576), and that is enough
    // for the return code that tells the caller to read the output description again.
    EXPECT_EQ(p.packetizer()->setInputVideoInfo(p.get(), larger->getZTCIVideoInfoPtr()), ZTCI_RET_VIDEO_INFO_CHANGE);
    ASSERT_EQ(p.info()->getOutputVideoInfo(p.get(), &output), ZTCI_RET_OK);
    EXPECT_EQ(output->dwFrameWidth, 704u);
    // The output is built anew from the changed input, so its MIME type has to be replaced again;
    // without that step the input's own type would show here.
    EXPECT_EQ(zt_ci::ZTVideoInfoNoXml::getMIMEType(*output), "video/mp4v-es");
    // Init accepted "VIDEO/x-zt-mp4v-es", so the lower-case spelling counts as another type here
    // although init would take either.
    auto otherCase = description("video/x-zt-mp4v-es", 100000);
    EXPECT_EQ(p.packetizer()->setInputVideoInfo(p.get(), otherCase->getZTCIVideoInfoPtr()), ZTCI_ERROR_WRONG_PARAM)
        << "the MIME type is compared exactly";
    EXPECT_EQ(p.lastError(), "setInputVideoInfo(): cannot change Mime Type");

    // Linear mode puts a picture in a single packet, so 72 bytes are enough where the "ztsp"
    // instance above asked for 33 descriptors.
    Instance linear = packetizer("linear");
    ASSERT_EQ(linear.packetizer()->getOutBitstreamAllocSize(linear.get(), &size), ZTCI_RET_OK);
    EXPECT_EQ(size, 72u);
}

TEST(Mpeg4Unpacketizer, StatesDescriptionsAndSetup) {
    Instance u = newUnpacketizer("ztsp");
    EXPECT_STREQ(u.get()->szName, "MPEG4ASP CI Unpacketizer");
    const char* text = nullptr;
    // Setup needs an initialised instance; the order of calls is initVideo, then setup, then
    // unpacketize.
    EXPECT_EQ(u.common()->setup(u.get(), ""), ZTCI_ERROR_NOT_AVAILABLE) << "not before init";
    auto wrong = description("video/x-zt-mp4v-es");
    EXPECT_EQ(u.common()->initVideo(u.get(), wrong->getZTCIVideoInfoPtr()), ZTCI_ERROR_BAD_FORMAT);
    EXPECT_EQ(u.lastError(),
              "Mpeg4ASPUnpacketizer::init(): Wrong input videoInfo MimeType (should be video/mp4v-es)\n");
    auto info = description("video/mp4v-es", 50000, 2);
    ASSERT_EQ(u.common()->initVideo(u.get(), info->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    const ZTCIVideoInfo* output = nullptr;
    ASSERT_EQ(u.info()->getOutputVideoInfo(u.get(), &output), ZTCI_RET_OK);
    // The reverse of the packetizer's mapping: "video/mp4v-es" comes in and "video/x-zt-mp4v-es"
    // goes out. The packetized format is cleared as well, since what leaves this stage is no
    // longer in packets.
    EXPECT_EQ(zt_ci::ZTVideoInfoNoXml::getMIMEType(*output), "video/x-zt-mp4v-es");
    EXPECT_EQ(zt_ci::ZTVideoInfoNoXml::getPacketizedFormat(*output), "");
    EXPECT_EQ(u.common()->getSetupSchema(u.get(), &text), ZTCI_ERROR_NO_CFG_PARAMS);
    EXPECT_EQ(u.unpacketizer()->reserved2(u.get(), nullptr), ZTCI_ERROR_NOT_AVAILABLE);
    Record in(200), out(200);
    // An instance that has been initialised but not set up still refuses pictures, even though it
    // has no parameter of its own to configure.
    EXPECT_EQ(unpacketize(u, in.bs, out.bs), ZTCI_ERROR_NOT_AVAILABLE) << "not before setup";

    // The elements are not closed, so the text is not well-formed XML. The refusal leaves the
    // instance ready for the valid setup that follows.
    EXPECT_EQ(u.common()->setup(u.get(), "<ConfigParams><Unknown>"), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(u.lastError(), "Mpeg4ASPUnpacketizer::setup(): invalid xml configuration given");
    ASSERT_EQ(u.common()->setup(u.get(), ""), ZTCI_RET_OK);
    EXPECT_EQ(u.state(), unsigned(ZTCI_ST_READY));
    // Setup may be repeated in the ready state. An empty document has nothing to merge and is
    // accepted.
    EXPECT_EQ(u.common()->setup(u.get(), "<ConfigParams/>"), ZTCI_RET_OK) << "nothing to change";
    // The document has no parameter: one it does not know does not merge.
    EXPECT_EQ(u.common()->setup(u.get(), "<ConfigParams><Extra>1</Extra></ConfigParams>"), ZTCI_ERROR_WRONG_PARAM);
    ASSERT_EQ(u.common()->getSetup(u.get(), &text), ZTCI_RET_OK);
    // The refused document must leave no trace in the stored one: the "Extra" element is not
    // there, and the state is still ready.
    EXPECT_EQ(std::string(text).find("Extra"), std::string::npos) << text;
    EXPECT_EQ(u.state(), unsigned(ZTCI_ST_READY));

    auto same = description("video/mp4v-es", 50000, 2);
    EXPECT_EQ(u.unpacketizer()->setInputVideoInfo(u.get(), same->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    auto faster = description("video/mp4v-es", 50000, 2);
    // Type, size limit and frame size match the description in use. The picture rate alone makes
    // this a change and not a repeat.
    faster->setPictureRate(50u, 1u);
    EXPECT_EQ(u.unpacketizer()->setInputVideoInfo(u.get(), faster->getZTCIVideoInfoPtr()), ZTCI_RET_VIDEO_INFO_CHANGE);
    auto other = description("video/x-zt-mp4v-es");
    // A wrong type gives ZTCI_ERROR_WRONG_PARAM here but ZTCI_ERROR_BAD_FORMAT from init, so a
    // caller can't test for one code in both places.
    EXPECT_EQ(u.unpacketizer()->setInputVideoInfo(u.get(), other->getZTCIVideoInfoPtr()), ZTCI_ERROR_WRONG_PARAM);
}

// A description whose stream parameters do not parse is the caller's fault:
// refused by init and by setInputVideoInfo of both kinds, with the
// instance left as it was.
TEST(Mpeg4PacketStages, UnreadableDescriptionsAreRefusedAndChangeNothing) {
    // The MIME type is the right one for the stage under test, so the unclosed "<open>" element is
    // the one reason left for a refusal.
    auto unreadable = [](const char* mime) {
        auto info = description(mime);
        info->setXMLStreamParams("<open>");
        return info;
    };
    // The class name goes in as text because each stage puts its own name before the message.
    // Staying in the not-initialised state means the same instance may be given a readable
    // description afterwards.
    auto refusedByInit = [](const Instance& fresh, zt_ci::ZTVideoInfo& info, const std::string& cls) {
        EXPECT_EQ(fresh.common()->initVideo(fresh.get(), info.getZTCIVideoInfoPtr()), ZTCI_ERROR_WRONG_PARAM) << cls;
        EXPECT_EQ(fresh.lastError(), cls + "::init(): the VideoInfo's stream parameters cannot be read");
        EXPECT_EQ(fresh.state(), unsigned(ZTCI_ST_NOT_INITIALIZED)) << cls;
    };
    // Returns the pointer itself and not a copy. The comparisons with "before" are therefore of
    // addresses: the instance still hands out the same description object after the refusal.
    auto outputOf = [](const Instance& i) {
        const ZTCIVideoInfo* output = nullptr;
        EXPECT_EQ(i.info()->getOutputVideoInfo(i.get(), &output), ZTCI_RET_OK);
        return output;
    };

    auto forPacketizer = unreadable("video/x-zt-mp4v-es");
    refusedByInit(newPacketizer("ztsp"), *forPacketizer, "Mpeg4ASPPacketizer");
    Instance p = packetizer("ztsp");
    const ZTCIVideoInfo* before = outputOf(p);
    EXPECT_EQ(p.packetizer()->setInputVideoInfo(p.get(), forPacketizer->getZTCIVideoInfoPtr()), ZTCI_ERROR_WRONG_PARAM);
    // Unlike the message from init, the one from setInputVideoInfo carries no class name, so the
    // text is the same for both kinds of stage.
    EXPECT_EQ(p.lastError(), "setInputVideoInfo(): the VideoInfo's stream parameters cannot be read");
    EXPECT_EQ(outputOf(p), before);
    EXPECT_EQ(p.state(), unsigned(ZTCI_ST_READY));

    auto forUnpacketizer = unreadable("video/mp4v-es");
    refusedByInit(newUnpacketizer("linear"), *forUnpacketizer, "Mpeg4ASPUnpacketizer");
    Instance u = unpacketizer("linear");
    before = outputOf(u);
    EXPECT_EQ(u.unpacketizer()->setInputVideoInfo(u.get(), forUnpacketizer->getZTCIVideoInfoPtr()),
              ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(u.lastError(), "setInputVideoInfo(): the VideoInfo's stream parameters cannot be read");
    EXPECT_EQ(outputOf(u), before);
    EXPECT_EQ(u.state(), unsigned(ZTCI_ST_READY));
}

// ---- packet layout ---------------------------------------------------------------------------

TEST(Mpeg4Packetizer, LinearMakesOnePacketOverThePictureBytes) {
    Instance p = packetizer("linear");
    const Bytes picture = vop(5000);
    auto in = linearPicture(picture, 123456, 77, ZTCI_PICFLAG_KEY);
    auto out = packetizerOutput(p);
    ASSERT_EQ(packetize(p, in->bs, out->bs), ZTCI_RET_OK);
    const std::vector<Piece> got = pieces(out->bs);
    ASSERT_EQ(got.size(), 1u);
    // The packet points into the input record. That record must stay alive and unchanged for as
    // long as the packet list is used.
    EXPECT_EQ(got[0].data, zt_ci::ConstBitstream(in->bs).getLinearData()) << "no byte is copied";
    EXPECT_EQ(got[0].size, 5000u);
    EXPECT_EQ(out->bs->dwFormat, ZTCI_FMT_PACKET);
    EXPECT_EQ(out->bs->qwTimestamp, 123456u);
    EXPECT_EQ(out->bs->qwSequenceNumber, 77u);
    // The input's header is copied to the output, but the allocated size describes the output's
    // own memory. Copying it too would make later room checks use the size of the wrong record.
    EXPECT_EQ(out->bs->dwAllocatedSize, out->size) << "the output keeps its own allocation";
    // Linear mode counts the picture bytes alone. In "ztsp" mode the same counter also holds the
    // 48 header bytes.
    EXPECT_EQ(p.probe("wKAR_ztci_Coded_Pic_Size_nby"), 5000);
    EXPECT_EQ(p.probe("wKAR_ztci_Nr_Input_Pics"), 1);

    // Not enough room for the one descriptor.
    Record small(ZTCI_PACKET_BITSTREAM_MIN_SIZE(1) - 1);
    EXPECT_EQ(packetize(p, in->bs, small.bs), ZTCI_ERROR_NO_SPACE);
    EXPECT_EQ(p.lastError(), "packetize(): Not enough space allocated in output bitstream");
}

TEST(Mpeg4Packetizer, ZtspPacketsCarryTheHeaderThenAtMostOneMtuEach) {
    struct Case {
        unsigned mtu;
        unsigned pictureSize;
        std::vector<std::pair<unsigned, unsigned>> pieces;  // size, packet number
    };
    // The 48-byte header is a piece of its own but shares packet 0 with the first MTU - 48 picture
    // bytes. With MTU 1500 and 5000 bytes that is 1452 bytes, and the remaining 3548 make 1500,
    // 1500 and 548. Sizes that fill a packet exactly (1452, 2952) must not bring an empty packet
    // behind them, and one byte more (1453) must open a new one.
    const Case cases[] = {
        {1500, 5000, {{48, 0}, {1452, 0}, {1500, 1}, {1500, 2}, {548, 3}}},
        {1500, 2952, {{48, 0}, {1452, 0}, {1500, 1}}},  // the last packet a full MTU
        {1500, 1452, {{48, 0}, {1452, 0}}},
        {1500, 1453, {{48, 0}, {1452, 0}, {1, 1}}},
        {65000, 100, {{48, 0}, {100, 0}}},
        {100, 52, {{48, 0}, {52, 0}}},
        {100, 53, {{48, 0}, {52, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("MTU " + std::to_string(c.mtu) + ", " + std::to_string(c.pictureSize) + " bytes");
        // Each case has its own instance, because the MTU is part of the setup.
        Instance p = packetizer("ztsp", c.mtu);
        const Bytes picture = vop(c.pictureSize);
        auto in = linearPicture(picture, 1, 2);
        auto out = packetizerOutput(p);
        ASSERT_EQ(packetize(p, in->bs, out->bs), ZTCI_RET_OK);
        EXPECT_EQ(layout(out->bs), c.pieces);
        // Joins the pieces that share a packet number, which gives the buffers as they would
        // travel. Strung together they must be the header and then the picture with no gap,
        // overlap or swap.
        const std::vector<Bytes> packets = networkPackets(out->bs);
        Bytes sent;
        for (const Bytes& packet : packets) sent.insert(sent.end(), packet.begin(), packet.end());
        EXPECT_EQ(Bytes(sent.begin() + 48, sent.end()), picture) << "the picture follows the header in order";
        EXPECT_EQ(p.probe("wKAR_ztci_Coded_Pic_Size_nby"), 48 + c.pictureSize);
    }
}

TEST(Mpeg4Packetizer, ZtspHeaderTravelsInNetworkByteOrder) {
    Instance p = packetizer("ztsp", 1500);
    // The bytes of each number differ from one another, so a field written in the wrong byte order
    // or at the wrong place cannot match by chance.
    auto in = linearPicture(vop(300), 0x0102030405060708ull, 0x1112131415161718ull, ZTCI_PICFLAG_KEY);
    in->bs->wSystemFlags = 0x2122;
    in->bs->dwReference = 1;
    in->bs->dwPictureType = 0x31323334;
    in->bs->dwVersion = 0x00010005;  // a newer minor version goes out as 1.0
    auto out = packetizerOutput(p);
    ASSERT_EQ(packetize(p, in->bs, out->bs), ZTCI_RET_OK);
    // With 300 picture bytes everything fits in packet 0, which is 348 bytes long; its first 48
    // are the header under test.
    const Bytes header = networkPackets(out->bs).at(0);
    // The allocated size is the one field sent without a byte swap. The list below gives its low
    // byte first, so it describes a little-endian host.
    const uint32_t allocated = in->bs->dwAllocatedSize;
    // The offsets matter to the unpacketizer tests, which patch a sent header by byte: the flags
    // end at byte 11, the version fills bytes 16 to 19 and the header length bytes 28 to 31.
    const Bytes expected = {
        1,
        2,
        3,
        4,
        5,
        6,
        7,
        8,  // timestamp
        0x21,
        0x22,
        0x00,
        0x03,  // system flags, flags
        'p',
        'n',
        'i',
        'l',  // "linp" as a big-endian word
        0x00,
        0x01,
        0x00,
        0x00,  // version
        0x00,
        0x00,
        0x00,
        0x01,  // rate word
        uint8_t(allocated),
        uint8_t(allocated >> 8),
        uint8_t(allocated >> 16),
        uint8_t(allocated >> 24),  // host order
        0,
        0,
        0,
        48,  // header length
        0x11,
        0x12,
        0x13,
        0x14,
        0x15,
        0x16,
        0x17,
        0x18,  // sequence number
        0,
        0,
        0,
        1,  // reference
        0x31,
        0x32,
        0x33,
        0x34,  // picture type
    };
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 48), expected);

    // The major version is the upper half of the word. A minor version of 5 was sent as 1.0 above,
    // but a major version of 2 is refused.
    in->bs->dwVersion = 0x00020000;
    EXPECT_EQ(packetize(p, in->bs, out->bs), ZTCI_ERROR_WRONG_VERSION) << "a header of another major version";
}

TEST(Mpeg4Packetizer, EmptyWrongAndLyingInputIsRefused) {
    for (const char* mode : {"linear", "ztsp"}) {
        SCOPED_TRACE(mode);
        Instance p = packetizer(mode, 1500);
        Record out0(5000);  // room for any header the lies below name
        Record* out = &out0;

        // The record holds 100 good bytes, yet the flag decides: the picture is treated as missing
        // and is not packetized.
        auto empty = linearPicture(vop(100), 5, 6, ZTCI_PICFLAG_EMPTY);
        EXPECT_EQ(packetize(p, empty->bs, out->bs), ZTCI_RET_MISS_DATA);
        EXPECT_EQ(out->bs->wFlags, ZTCI_PICFLAG_EMPTY);
        EXPECT_EQ(out->bs->qwTimestamp, 5u) << "the output carries the input's header";
        EXPECT_EQ(p.probe("wKAR_ztci_Nr_In_Empty_Pics"), 1);

        // This refusal also counts as a corrupted picture, which is why the counter below starts
        // from 1.
        Record packetList(200, ZTCI_FMT_PACKET);
        EXPECT_EQ(packetize(p, packetList.bs, out->bs), ZTCI_ERROR_ILL_DATA);
        EXPECT_EQ(p.lastError(), "packetize(): Wrong input stream format (should be ZTCI_FMT_PADDEDLINEAR)");
        EXPECT_EQ(out->bs->wFlags, ZTCI_PICFLAG_EMPTY);

        // Byte counts and header lengths that point past the record: the
        // records are exactly as long as they say, so the sanitizers see
        // any byte read beyond them.
        struct Lie {
            const char* what;
            uint32_t count;
            uint32_t dataOffset;
        };
        // A record for 100 bytes is 160 long: 48 header, 4 count word, 100 picture, 8 padding. The
        // largest count that fits is 160 - 52 = 108, so 109 is one too many. 0xFFFFFFF0 + 52 would
        // wrap to 36 in 32 bits and seem to fit. A header of 157 bytes leaves 3 bytes where the
        // count word needs 4, even with a count of 0.
        const Lie lies[] = {
            {"count one past the record", 109, 48},   {"count near 4 GB", 0xFFFFFFF0u, 48},
            {"header shorter than 48 bytes", 10, 20}, {"header past the record", 10, 4000},
            {"header leaving no count word", 0, 157},
        };
        int corrupted = 1;
        for (const Lie& lie : lies) {
            SCOPED_TRACE(lie.what);
            // A new record for each lie, so that no damage carries over to the next one.
            auto in = linearPicture(vop(100));
            ASSERT_EQ(in->size, 160u);
            in->bs->sData.sLinear.dwSize = lie.count;
            in->bs->dwDataOffset = lie.dataOffset;
            EXPECT_EQ(packetize(p, in->bs, out->bs), ZTCI_ERROR_ILL_DATA);
            // A refused picture still leaves the output marked empty, so a caller who passes it on
            // does not send a stale packet list.
            EXPECT_EQ(out->bs->wFlags, ZTCI_PICFLAG_EMPTY);
            EXPECT_EQ(p.probe("wKAR_ztci_Nr_Corrupted_Pics"), ++corrupted);
        }
        auto exact = linearPicture(vop(100));
        exact->bs->sData.sLinear.dwSize = 108;  // the padding counted in: still inside the record
        EXPECT_EQ(packetize(p, exact->bs, out->bs), ZTCI_RET_OK);
    }

    // "ztsp" sends the header whole: one longer than the header buffer is
    // refused; one that fits is sent as it is.
    Instance p = packetizer("ztsp", 1500);
    auto out = packetizerOutput(p);
    for (unsigned length : {101u, 100u}) {
        // Built by hand because the header is longer than the usual 48 bytes: header, 4 bytes of
        // count, 20 of picture and 8 of padding, which makes 132 bytes for a header of 100.
        Record in(length + 4 + 20 + 8, ZTCI_FMT_PADDEDLINEAR);
        in.bs->dwDataOffset = length;
        uint32_t count = 20;
        // Copied with memcpy because the count word sits at offset 101 in the first round, where a
        // 32-bit write would be misaligned.
        std::memcpy(reinterpret_cast<uint8_t*>(in.bs) + length, &count, 4);
        const int r = packetize(p, in.bs, out->bs);
        if (length > Mpeg4ASPPacketizer::kHeaderBufferSize) {
            EXPECT_EQ(r, ZTCI_ERROR_ILL_DATA);
        } else {
            ASSERT_EQ(r, ZTCI_RET_OK);
            EXPECT_EQ(layout(out->bs), (std::vector<std::pair<unsigned, unsigned>>{{100, 0}, {20, 0}}));
        }
    }
}

// ---- unpacketizer -----------------------------------------------------------------------------

TEST(Mpeg4Unpacketizer, RebuildsTheZtspExampleWithItsHeader) {
    Instance p = packetizer("ztsp", 1500);
    const Bytes picture = vop(5000, 0);
    auto in = linearPicture(picture, 987654321, 4242, 0);
    in->bs->wSystemFlags = 0x55;
    auto out = packetizerOutput(p);
    ASSERT_EQ(packetize(p, in->bs, out->bs), ZTCI_RET_OK);
    // The packets are made once and fed to every combination below, so each rebuild starts from
    // the same bytes.
    const std::vector<Bytes> packets = networkPackets(out->bs);

    for (unsigned pipe : {0u, 2u}) {
        Instance u = unpacketizer("ztsp", pipe);
        // The same packets once laid end to end and once in separate places: the unpacketizer must
        // follow the descriptors and not rely on one packet starting where the last one ended.
        for (Layout layout : {Layout::Contiguous, Layout::Scattered}) {
            SCOPED_TRACE(std::string(layout == Layout::Contiguous ? "contiguous" : "scattered") + ", pipe " +
                         std::to_string(pipe));
            Received received(packets, layout);
            auto rebuilt = unpacketizerOutput(picture.size());
            ASSERT_EQ(unpacketize(u, received.get(), rebuilt->bs), ZTCI_RET_OK);
            EXPECT_EQ(linearBytes(rebuilt->bs), picture);
            EXPECT_TRUE(zeroPadded(rebuilt->bs));
            EXPECT_EQ(rebuilt->bs->dwFormat, ZTCI_FMT_PADDEDLINEAR);
            EXPECT_EQ(rebuilt->bs->qwTimestamp, 987654321u);
            EXPECT_EQ(rebuilt->bs->qwSequenceNumber, 4242u);
            EXPECT_EQ(rebuilt->bs->wSystemFlags, 0x55u);
            EXPECT_EQ(rebuilt->bs->dwAllocatedSize, rebuilt->size);
            // The picture was sent with flags 0, so the key flag cannot come from the restored
            // header. It is worked out from the coding type in the picture's own bytes.
            EXPECT_EQ(rebuilt->bs->wFlags, ZTCI_PICFLAG_KEY) << "an I picture is a key picture";
            EXPECT_EQ(rebuilt->bs->dwPictureType, 0u);
            EXPECT_EQ(rebuilt->bs->dwReference, pipe ? 1u : 0u) << "a reference only when the decoder has a pipe";
            // Eight more than the 5000 picture bytes, whereas the packetizer's counter would show
            // 5048. The value is the same after the second layout, so it is the size of the last
            // picture and not a running total.
            EXPECT_EQ(u.probe("wKAR_ztci_Coded_Pic_Size_nby"), 5008);
        }
    }
}

TEST(Mpeg4Unpacketizer, EmptyAndWrongInput) {
    for (const char* mode : {"linear", "ztsp"}) {
        SCOPED_TRACE(mode);
        Instance u = unpacketizer(mode);
        auto out = unpacketizerOutput(1000);
        // Three ways to be empty: no packets at all, packets without a byte, and real bytes under
        // the empty flag. Each gives the same answer and adds one to the same counter.
        Received none({}, Layout::Scattered);
        EXPECT_EQ(unpacketize(u, none.get(), out->bs), ZTCI_RET_MISS_DATA);
        Received zeroBytes({Bytes(), Bytes()}, Layout::Scattered);
        EXPECT_EQ(unpacketize(u, zeroBytes.get(), out->bs), ZTCI_RET_MISS_DATA);
        Received flagged({vop(100)}, Layout::Scattered);
        flagged.get()->wFlags = ZTCI_PICFLAG_EMPTY;
        EXPECT_EQ(unpacketize(u, flagged.get(), out->bs), ZTCI_RET_MISS_DATA);
        EXPECT_EQ(out->bs->wFlags, ZTCI_PICFLAG_EMPTY);
        EXPECT_EQ(u.probe("wKAR_ztci_Nr_In_Empty_Pics"), 3);

        auto linear = linearPicture(vop(100));
        EXPECT_EQ(unpacketize(u, linear->bs, out->bs), ZTCI_ERROR_ILL_DATA);
        EXPECT_EQ(u.lastError(),
                  "Mpeg4ASPUnpacketizer::unpacketize(): Wrong input stream Format (should be ZTCI_FMT_PACKET)\n");
        EXPECT_EQ(u.probe("wKAR_ztci_Nr_Corrupted_Pics"), 1);
        EXPECT_EQ(unpacketize(u, nullptr, out->bs), ZTCI_ERROR_WRONG_PARAM);
        // This record also has the wrong format, but the missing output is reported first: the
        // pointers are checked before the content.
        EXPECT_EQ(unpacketize(u, linear->bs, nullptr), ZTCI_ERROR_WRONG_PARAM);
        // Three empty pictures and the one of the wrong format. The two calls with a null pointer
        // are turned away before anything is counted.
        EXPECT_EQ(u.probe("wKAR_ztci_Nr_Input_Pics"), 4);
    }
}

TEST(Mpeg4Unpacketizer, LinearJoinsThePacketsAndNeedsRoomForCountAndPadding) {
    Instance u = unpacketizer("linear");
    const Bytes picture = vop(3000, 1);
    const std::vector<Bytes> packets = {Bytes(picture.begin(), picture.begin() + 1000),
                                        Bytes(picture.begin() + 1000, picture.end())};
    Received received(packets, Layout::Scattered);
    // In linear mode no header travels with the picture, so a timestamp on the received list is
    // the one source the output has.
    received.get()->qwTimestamp = 31;
    // Exactly the room a picture needs: its count word, its bytes and the
    // padding; one or two bytes less is refused before any byte is written.
    for (int extra : {-2, -1, 0}) {
        // A new output for each round, shorter than needed by -extra bytes; the last round has
        // exactly the room required.
        auto out = unpacketizerOutput(picture.size(), extra);
        const int r = unpacketize(u, received.get(), out->bs);
        if (extra < 0) {
            EXPECT_EQ(r, ZTCI_ERROR_NO_SPACE) << extra;
            continue;
        }
        ASSERT_EQ(r, ZTCI_RET_OK);
        EXPECT_EQ(linearBytes(out->bs), picture);
        EXPECT_TRUE(zeroPadded(out->bs));
        EXPECT_EQ(out->bs->qwTimestamp, 31u) << "linear keeps the list's own header";
        EXPECT_EQ(out->bs->wFlags, 0u);
        EXPECT_EQ(out->bs->dwPictureType, 1u) << "a P picture";
    }
}

// The header length, packet sizes and packet count all come from outside:
// every lie is refused without reading or writing past a packet or record.
TEST(Mpeg4Unpacketizer, ZtspRefusesHeadersThatLieAboutTheirLength) {
    Instance p = packetizer("ztsp", 1500);
    // The 4000 bytes behind a 48-byte header travel as packets of 1500, 1500 and 1048 bytes. The
    // cases below depend on the first one being exactly 1500 long.
    const Bytes picture = vop(4000, 2);
    auto in = linearPicture(picture, 99, 7);
    auto pk = packetizerOutput(p);
    ASSERT_EQ(packetize(p, in->bs, pk->bs), ZTCI_RET_OK);
    const std::vector<Bytes> good = networkPackets(pk->bs);
    Instance u = unpacketizer("ztsp");

    // Writes the length into bytes 28 to 31 of the first packet, high byte first, and works on a
    // copy so that "good" stays intact. A length of 1501 becomes 00 00 05 DD.
    auto withLength = [&](uint32_t length) {
        std::vector<Bytes> packets = good;
        packets[0][28] = uint8_t(length >> 24);
        packets[0][29] = uint8_t(length >> 16);
        packets[0][30] = uint8_t(length >> 8);
        packets[0][31] = uint8_t(length);
        return packets;
    };
    struct Case {
        const char* what;
        std::vector<Bytes> packets;
        int extraRoom;
        int expected;
    };
    // A first packet of 31 bytes ends inside the length field; one of 47 has the field but not the
    // whole header. The length 1501 is one past the first packet, and the 4000 extra bytes of room
    // make sure that a short output is not the reason for its refusal. 0xFFFFFFF0 fits neither
    // packet nor output, and the expected code is the one for the output.
    std::vector<Case> cases = {
        {"first packet of 31 bytes", {Bytes(good[0].begin(), good[0].begin() + 31)}, 0, ZTCI_ERROR_ILL_DATA},
        {"first packet of 47 bytes", {Bytes(good[0].begin(), good[0].begin() + 47), good[1]}, 0, ZTCI_ERROR_ILL_DATA},
        {"header length 0", withLength(0), 0, ZTCI_ERROR_ILL_DATA},
        {"header length 47", withLength(47), 0, ZTCI_ERROR_ILL_DATA},
        {"header length past the first packet", withLength(1501), 4000, ZTCI_ERROR_ILL_DATA},
        {"header length past the output", withLength(0xFFFFFFF0u), 0, ZTCI_ERROR_NO_SPACE},
        {"output two bytes short", good, -2, ZTCI_ERROR_NO_SPACE},
        {"output one byte short", good, -1, ZTCI_ERROR_NO_SPACE},
        {"output exact", good, 0, ZTCI_RET_OK},
    };
    {
        std::vector<Bytes> emptyFlag = good;
        // Byte 11 is the low byte of the flags. The list itself is not marked empty; the mark
        // appears when the header is restored, and the picture then counts as damaged and not as
        // missing.
        emptyFlag[0][11] |= ZTCI_PICFLAG_EMPTY;
        cases.push_back({"restored header marks an empty picture", emptyFlag, 0, ZTCI_ERROR_ILL_DATA});
        std::vector<Bytes> version = good;
        version[0][17] = 2;  // version 0x00020000
        cases.push_back({"another major version", version, 0, ZTCI_ERROR_WRONG_VERSION});
        std::vector<Bytes> hole = good;
        // The picture's bytes are still complete and in order. The packet without a byte in the
        // middle is enough for a refusal.
        hole.insert(hole.begin() + 1, Bytes());
        cases.push_back({"an empty packet", hole, 0, ZTCI_ERROR_ILL_DATA});
        // A longer header is taken when the packet and the output hold it:
        // the picture then starts behind it.
        std::vector<Bytes> longer = withLength(60);
        cases.push_back({"header of 60 bytes", longer, 0, ZTCI_RET_OK});
    }
    // One unpacketizer takes every case in both layouts, so the cases that succeed also show that
    // an earlier refusal leaves nothing behind.
    for (Layout layout : {Layout::Contiguous, Layout::Scattered}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (layout == Layout::Contiguous ? ", contiguous" : ", scattered"));
            Received received(c.packets, layout);
            auto out = unpacketizerOutput(picture.size(), c.extraRoom);
            const int r = unpacketize(u, received.get(), out->bs);
            EXPECT_EQ(r, c.expected);
            // Holds for refused pictures too: a header restored from the network brings an
            // allocated size of its own, which must not replace the real one.
            EXPECT_EQ(out->bs->dwAllocatedSize, out->size);
            if (r == ZTCI_RET_OK) {
                const unsigned header = out->bs->dwDataOffset;
                EXPECT_EQ(out->bs->qwTimestamp, 99u);
                const Bytes rebuilt = linearBytes(out->bs);
                // With the usual header all 4000 bytes come back. With a length of 60 the first 12
                // picture bytes count as header, so 4000 + 48 - 60 = 3988 are left, and they match
                // the picture from offset 12 on.
                EXPECT_EQ(rebuilt.size(), picture.size() + 48 - header);
                EXPECT_TRUE(std::equal(rebuilt.begin(), rebuilt.end(), picture.begin() + (header - 48)));
            } else if (r == ZTCI_ERROR_WRONG_VERSION) {
                // The version is checked before the header is taken over, so the output still
                // carries the timestamp of the received list and not the 99 that was sent.
                EXPECT_EQ(out->bs->qwTimestamp, received.get()->qwTimestamp) << "the refused header is not applied";
                EXPECT_EQ(out->bs->dwFormat, ZTCI_FMT_PADDEDLINEAR);
            }
        }
    }
}

TEST(Mpeg4Unpacketizer, PacketListsThatDoNotFitTheirRecordAreRefused) {
    for (const char* mode : {"linear", "ztsp"}) {
        SCOPED_TRACE(mode);
        Instance u = unpacketizer(mode);
        Bytes bytes = vop(200);
        auto out = unpacketizerOutput(1000);

        // A count beyond the descriptors the record has room for.
        Received tooMany({bytes}, Layout::Scattered);
        // The record has room for one descriptor. Trusting the count would mean reading 999 more
        // from behind it.
        tooMany.get()->sData.sPacket.dwNumPackets = 1000;
        EXPECT_EQ(unpacketize(u, tooMany.get(), out->bs), ZTCI_ERROR_ILL_DATA);

        // Packet sizes whose sum passes 32 bits, over a few real bytes.
        Record list(ZTCI_PACKET_BITSTREAM_SIZE(0, 2), ZTCI_FMT_PACKET);
        zt_ci::Bitstream view(list.bs);
        view.setFormat(ZTCI_FMT_PACKET, 2);
        // The two sizes add up to 0x100000F00, which a 32-bit sum would turn into 3840. The
        // refusal has to come before any copying, because there are just 200 real bytes behind
        // each address.
        view.addPacket(bytes.data(), 0xFFFFFF00u, 0);
        view.addPacket(bytes.data(), 0x00001000u, 0);
        EXPECT_EQ(unpacketize(u, list.bs, out->bs), ZTCI_ERROR_ILL_DATA);

        // One huge packet: refused for the output's room, not read.
        Record one(ZTCI_PACKET_BITSTREAM_SIZE(0, 1), ZTCI_FMT_PACKET);
        zt_ci::Bitstream oneView(one.bs);
        oneView.setFormat(ZTCI_FMT_PACKET, 1);
        oneView.addPacket(bytes.data(), 0x7FFFFFFFu, 0);
        const int r = unpacketize(u, one.bs, out->bs);
        // Either code will do. What matters is that the call refuses a size of 2 GB - 1 without
        // touching bytes that are not there.
        EXPECT_TRUE(r == ZTCI_ERROR_NO_SPACE || r == ZTCI_ERROR_ILL_DATA) << r;

        // A packet with bytes but no address.
        Received nullData({bytes}, Layout::Scattered);
        // The address is kept as a 64-bit number in the descriptor, so 0 stands for a null pointer
        // while the packet's size still says 200.
        nullData.get()->sData.sPacket.asPacket[0].qwData = 0;
        EXPECT_EQ(unpacketize(u, nullData.get(), out->bs), ZTCI_ERROR_ILL_DATA);
        // Three of the four refusals above count as corrupted pictures.
        EXPECT_EQ(u.probe("wKAR_ztci_Nr_Corrupted_Pics"), 3);
    }
}
