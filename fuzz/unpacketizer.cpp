// The MPEG-4 unpacketizer (linear and ztsp) on packet lists built from any
// bytes, with lying counts and sizes, and a packetize/unpacketize round trip
// of any picture through the packetizer of the same mode.
//
// Input: flags, a mode byte, the output room (2 bytes), a packet count,
// then per packet a size byte; the rest is the packets' bytes, then the
// round trip's picture. Flags bit 0 makes the list claim another packet
// count, bit 1 another total size, bit 2 a smaller record than it is.
//
// Oracles: whatever the list claims, nothing is read past a packet or the
// list, nor written past the output record (the sanitizers see each as a
// block of its own); an accepted picture fits its record with its count
// word and padding, the padding is zero, and in linear mode its bytes are
// the packets' bytes in order; a picture packetized and unpacketized in the
// same mode comes back byte for byte.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "Mpeg4ASPPacketizer.h"
#include "Mpeg4ASPUnpacketizer.h"
#include "VideoInfo.h"
#include "fuzz_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A record of exactly `size` bytes with an empty header.
struct Record {
    explicit Record(unsigned size, unsigned format = ZTCI_FMT_NONE) : size(size) {
        bs = static_cast<ZTCIBitstream*>(calloc(1, std::max<unsigned>(size, 1)));
        if (size >= ZTCI_BITSTREAM_HEADER_SIZE) {
            bs->dwFormat = format;
            bs->dwVersion = ZTCI_API_VERSION;
            bs->dwRate = 1;
            bs->dwAllocatedSize = size;
            bs->dwDataOffset = ZTCI_BITSTREAM_HEADER_SIZE;
        }
    }
    ~Record() { free(bs); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ZTCIBitstream* bs;
    unsigned size;
};

struct Instance {
    ZTCIInstance* p = nullptr;
    ~Instance() {
        if (p) p->psCommon->release(p);
    }
};

std::unique_ptr<zt_ci::ZTVideoInfo> description(const char* mime) {
    auto info = std::make_unique<zt_ci::ZTVideoInfo>();
    info->setMIMEType(mime);
    info->setWidth(352);
    info->setHeight(288);
    info->setPictureRate(25u, 1u);
    info->setNomMaxBitstreamSize(200000);
    info->setDecoderPipe(0);
    return info;
}

Instance* g_unpacketizer[2];
Instance* g_packetizer[2];
const char* const kModes[2] = {"linear", "ztsp"};

const ZTCIUnpacketizerFunctions* unpacketizer_of(const Instance& u) {
    return static_cast<const ZTCIUnpacketizerFunctions*>(u.p->psFunctions);
}

const ZTCIPacketizerFunctions* packetizer_of(const Instance& p) {
    return static_cast<const ZTCIPacketizerFunctions*>(p.p->psFunctions);
}

Bytes linear_bytes(const ZTCIBitstream* bs) {
    const zt_ci::ConstBitstream view(bs);
    const uint8_t* d = view.getLinearData();
    return d ? Bytes(d, d + view.getLinearSize()) : Bytes();
}

// Checks an accepted picture against its record; answers its bytes.
Bytes check_picture(const Record& out) {
    const zt_ci::ConstBitstream view(out.bs);
    FUZZ_CHECK(out.bs->dwFormat == ZTCI_FMT_PADDEDLINEAR, "format %u", out.bs->dwFormat);
    const uint64_t need =
        (uint64_t)ZTCI_BITSTREAM_HEADER_SIZE + 4 + view.getLinearSize() + ZTCI_PADDED_LINEAR_PADDING_SIZE;
    FUZZ_CHECK(need <= out.size, "a picture of %u bytes in a record of %u", view.getLinearSize(), out.size);
    const uint8_t* end = view.getLinearData() + view.getLinearSize();
    for (unsigned i = 0; i < ZTCI_PADDED_LINEAR_PADDING_SIZE; ++i) FUZZ_CHECK(end[i] == 0, "padding not zero");
    return linear_bytes(out.bs);
}

// Packets as received: each in a block of its own, listed in a record of
// exactly the list's size.
struct Received {
    std::vector<std::unique_ptr<Bytes>> blocks;
    std::unique_ptr<Record> list;
    Bytes joined;
    explicit Received(const std::vector<Bytes>& packets) {
        const unsigned n = (unsigned)std::max<size_t>(packets.size(), 1);
        list = std::make_unique<Record>(ZTCI_PACKET_BITSTREAM_SIZE(0, n), ZTCI_FMT_PACKET);
        zt_ci::Bitstream b(list->bs);
        b.setFormat(ZTCI_FMT_PACKET, n);
        for (const Bytes& p : packets) {
            blocks.push_back(std::make_unique<Bytes>(p));
            b.addPacket(blocks.back()->data(), (unsigned)p.size(), 0);
            joined.insert(joined.end(), p.begin(), p.end());
        }
    }
};

void round_trip(int mode, const Bytes& picture, unsigned mtu_byte) {
    if (picture.size() < 5) return;
    Record in((unsigned)(ZTCI_BITSTREAM_HEADER_SIZE + 4 + picture.size() + ZTCI_PADDED_LINEAR_PADDING_SIZE),
              ZTCI_FMT_PADDEDLINEAR);
    zt_ci::Bitstream b(in.bs);
    FUZZ_CHECK(b.setLinearData(picture.data(), (unsigned)picture.size()), "setLinearData");
    b.setTimestamp(1000 + mtu_byte);
    const Instance& p = *g_packetizer[mode];
    unsigned size = 0;
    FUZZ_CHECK(packetizer_of(p)->getOutBitstreamAllocSize(p.p, &size) == ZTCI_RET_OK, "alloc size");
    Record out(size);
    if (packetizer_of(p)->packetize(p.p, in.bs, out.bs) != ZTCI_RET_OK) return;

    // The pieces joined into network packets by their packet number.
    const zt_ci::ConstBitstream view(out.bs);
    std::vector<Bytes> packets;
    for (int i = 0; i < view.getNbPackets(); ++i) {
        const unsigned number = view.getPacket(i)->dwLayer;
        FUZZ_CHECK(number == packets.size() || number + 1 == packets.size(), "packet numbers out of order");
        if (number == packets.size()) packets.emplace_back();
        const uint8_t* d = view.getPacketData(i);
        packets.back().insert(packets.back().end(), d, d + view.getPacketSize(i));
    }
    Received received(packets);
    Record rebuilt((unsigned)(ZTCI_BITSTREAM_HEADER_SIZE + 4 + picture.size() + ZTCI_PADDED_LINEAR_PADDING_SIZE));
    const Instance& u = *g_unpacketizer[mode];
    const int r = unpacketizer_of(u)->unpacketize(u.p, received.list->bs, rebuilt.bs);
    FUZZ_CHECK(r == ZTCI_RET_OK, "a packetized picture of %zu bytes (%s) not unpacketized: %d", picture.size(),
               kModes[mode], r);
    FUZZ_CHECK(check_picture(rebuilt) == picture, "the picture came back other (%s)", kModes[mode]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto unpacked = description("video/x-zt-mp4v-es");
    auto packed = description("video/mp4v-es");
    for (int m = 0; m < 2; ++m) {
        g_unpacketizer[m] = new Instance;
        g_unpacketizer[m]->p = (new Mpeg4ASPUnpacketizer(kModes[m]))->getInstance();
        ZTCIInstance* u = g_unpacketizer[m]->p;
        if (u->psCommon->initVideo(u, packed->getZTCIVideoInfoPtr()) != ZTCI_RET_OK ||
            u->psCommon->setup(u, "") != ZTCI_RET_OK)
            abort();
        g_packetizer[m] = new Instance;
        g_packetizer[m]->p = (new Mpeg4ASPPacketizer(kModes[m]))->getInstance();
        ZTCIInstance* p = g_packetizer[m]->p;
        if (p->psCommon->initVideo(p, unpacked->getZTCIVideoInfoPtr()) != ZTCI_RET_OK ||
            p->psCommon->setup(
                p, "<ConfigParams><PACKETIZER_OPTIONS><MTU>500</MTU></PACKETIZER_OPTIONS></ConfigParams>") !=
                ZTCI_RET_OK)
            abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const int mode = in.byte() & 1;
    // A record always holds its header; the room beyond it is the input's.
    const unsigned room = ZTCI_BITSTREAM_HEADER_SIZE + ((unsigned)in.byte() << 8 | in.byte());
    const unsigned count = in.byte() % 17;
    std::vector<unsigned> sizes;
    for (unsigned i = 0; i < count; ++i) sizes.push_back(in.byte() * 4u);
    const uint32_t claimed_count = in.u32();
    const uint32_t claimed_total = in.u32();
    const uint8_t shrink = in.byte();
    std::string rest = in.rest();

    std::vector<Bytes> packets;
    size_t at = 0;
    for (unsigned s : sizes) {
        const size_t n = std::min<size_t>(s, rest.size() - at);
        packets.emplace_back(rest.begin() + (long)at, rest.begin() + (long)(at + n));
        at += n;
    }
    Received received(packets);
    ZTCIBitstream* list = received.list->bs;
    if (flags & 1) list->sData.sPacket.dwNumPackets = claimed_count % 64;
    if (flags & 2) list->sData.sPacket.dwTotalPacketSize = claimed_total;
    if (flags & 4) list->dwAllocatedSize -= std::min<uint32_t>(list->dwAllocatedSize, shrink);
    const bool honest = !(flags & 7);

    Record out(room);
    const Instance& u = *g_unpacketizer[mode];
    const int r = unpacketizer_of(u)->unpacketize(u.p, list, out.bs);
    if (r == ZTCI_RET_OK) {
        const Bytes picture = check_picture(out);
        if (honest && mode == 0)
            FUZZ_CHECK(picture == received.joined, "linear picture is not the packets' bytes in order");
    }

    // The round trip of what is left after the packets.
    const Bytes picture(rest.begin() + (long)at, rest.end());
    round_trip(flags >> 7, picture, flags);
    return 0;
}
