// The flat bitstream record read from bytes (ConstBitstream, and the header's
// network byte order of Bitstream): a record whose counts, sizes, offsets
// and data offset lie.
//
// Input: a selector byte (low bits: the format, packet list, substream list,
// padded linear, chunked or the record's own; bit 3: data offset 48), then
// the record's bytes. The record lives in a heap block of exactly those
// bytes; its allocated size may claim less, never more (that much memory is
// what the boundary promises).
//
// Oracles: every descriptor, substream and linear picture a reader hands out
// lies inside the allocated size, a count never passes the descriptors the
// record holds, the data size is the sum of the sizes the reader gives, the
// room of a packet stays inside the record, a run of one layer is no longer
// than the list; the header written in network order and read back is the
// header (version normalised).
#include <string.h>

#include <vector>

#include "Bitstream.h"
#include "fuzz_check.h"

namespace {

using zt_ci::ConstBitstream;

const uint32_t kFormats[4] = {ZTCI_FMT_PACKET, ZTCI_FMT_SUBSTREAM, ZTCI_FMT_PADDEDLINEAR, ZTCI_FMT_CHUNKED};

bool inside(const uint8_t* p, uint64_t n, const uint8_t* begin, uint64_t size) {
    return p >= begin && p <= begin + size && n <= (uint64_t)(begin + size - p);
}

void check_reader(const ZTCIBitstream* bs) {
    const ConstBitstream r(bs);
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(bs);
    const uint32_t size = bs->dwAllocatedSize;
    const bool list = bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM;
    const int count = r.getNbPackets();
    FUZZ_CHECK(list ? count >= 0 : count == -1, "count %d for format %08x", count, bs->dwFormat);

    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += (unsigned)r.getPacketSize(i);
        if (bs->dwFormat == ZTCI_FMT_PACKET) {
            const ZTCIPacketDescriptor* d = r.getPacket((unsigned)i);
            FUZZ_CHECK(d && inside(reinterpret_cast<const uint8_t*>(d), sizeof *d, begin, size),
                       "descriptor %d outside the record", i);
            const int room = r.getMaxPacketBufferSize(i);
            const uint8_t* start = reinterpret_cast<const uint8_t*>((uintptr_t)d->qwData);
            if (room >= 0) FUZZ_CHECK(inside(start, (unsigned)room, begin, size), "room of packet %d passes", i);
        } else {
            const ZTCISubstreamDescriptor* d = r.getSubstream((unsigned)i);
            FUZZ_CHECK(d && inside(reinterpret_cast<const uint8_t*>(d), sizeof *d, begin, size),
                       "descriptor %d outside the record", i);
            const uint8_t* data = r.getPacketData(i);
            if (data) FUZZ_CHECK(inside(data, d->dwSize, begin, size), "substream %d outside the record", i);
            const int room = r.getMaxPacketBufferSize(i);
            if (room >= 0)
                FUZZ_CHECK(d->dwOffset <= size && (uint64_t)d->dwOffset + (unsigned)room <= size,
                           "room of substream %d passes", i);
            // Every byte the reader points at is read, so that a bad bound
            // is seen as a read outside the block.
            if (data) {
                volatile uint8_t x = 0;
                for (uint32_t k = 0; k < d->dwSize; ++k) x ^= data[k];
            }
        }
    }
    if (list) {
        FUZZ_CHECK(r.getDataSize() == (unsigned)sum, "data size %u, entries %llu", r.getDataSize(),
                   (unsigned long long)sum);
        FUZZ_CHECK(r.getPacketSize(count) == -1 && r.getPacketSize(-2) == -1, "a size outside the list");
        FUZZ_CHECK(count == 0 ? r.getPacketSize(-1) == -1 : r.getPacketSize(-1) == r.getPacketSize(count - 1),
                   "the last entry's size");
        if (bs->dwFormat == ZTCI_FMT_PACKET)
            for (unsigned layer : {0u, 1u, 2u})
                FUZZ_CHECK(r.countPacketsOfLayer(layer) <= (unsigned)count, "a run longer than the list");
    }

    const uint8_t* linear = r.getLinearData();
    const unsigned linearSize = r.getLinearSize();
    if (bs->dwFormat == ZTCI_FMT_PADDEDLINEAR) {
        if (linearSize > 0) {
            FUZZ_CHECK(linear && inside(linear, linearSize, begin, size), "linear picture passes the record");
            volatile uint8_t x = 0;
            for (unsigned k = 0; k < linearSize; ++k) x ^= linear[k];
        }
        FUZZ_CHECK(r.getDataSize() == linearSize + ZTCI_PADDED_LINEAR_PADDING_SIZE, "linear data size");
        // The room leaves space for the count word and the padding.
        const int room = r.getMaxPacketBufferSize(0);
        FUZZ_CHECK(
            room == 0 || (room > 0 && (uint64_t)room + bs->dwDataOffset + 4 + ZTCI_PADDED_LINEAR_PADDING_SIZE <= size),
            "linear room %d", room);
    } else {
        FUZZ_CHECK(linear == nullptr && linearSize == 0, "linear data of another format");
    }
    FUZZ_CHECK(r.getMaxDataSize() <= size, "more data room than the record");
}

void check_network_order(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy(bytes);
    auto* bs = reinterpret_cast<ZTCIBitstream*>(copy.data());
    zt_ci::Bitstream b(bs);
    const bool sent = b.headerToNetworkOrder();
    if (!sent) {
        FUZZ_CHECK(copy == bytes, "a refused header changed");
        b.releaseStream();
        return;
    }
    FUZZ_CHECK(b.headerFromNetworkOrder(), "a header sent is not read back");
    ZTCIBitstream expected;
    memcpy(&expected, bytes.data(), ZTCI_BITSTREAM_HEADER_SIZE);
    expected.dwVersion = ZTCI_API_VERSION;
    FUZZ_CHECK(memcmp(&expected, copy.data(), ZTCI_BITSTREAM_HEADER_SIZE) == 0, "header differs after the round trip");
    FUZZ_CHECK(memcmp(copy.data() + ZTCI_BITSTREAM_HEADER_SIZE, bytes.data() + ZTCI_BITSTREAM_HEADER_SIZE,
                      bytes.size() - ZTCI_BITSTREAM_HEADER_SIZE) == 0,
               "the round trip changed the data");
    b.releaseStream();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + sizeof(ZTCIBitstream) || size > 65536) return 0;
    const uint8_t mode = data[0];
    // An exact block: a read past the record is a read past the block.
    uint8_t* block = new uint8_t[size - 1];
    memcpy(block, data + 1, size - 1);
    auto* bs = reinterpret_cast<ZTCIBitstream*>(block);
    if ((mode & 7) < 4) bs->dwFormat = kFormats[mode & 7];
    if (mode & 8) bs->dwDataOffset = ZTCI_BITSTREAM_HEADER_SIZE;
    if (bs->dwAllocatedSize > size - 1) bs->dwAllocatedSize = (uint32_t)(size - 1);
    // Packet addresses that point into the record, from offsets.
    if (bs->dwFormat == ZTCI_FMT_PACKET && (mode & 16)) {
        const ConstBitstream r(bs);
        for (int i = 0; i < r.getNbPackets(); ++i) {
            auto* d = const_cast<ZTCIPacketDescriptor*>(r.getPacket((unsigned)i));
            d->qwData = (uint64_t)(uintptr_t)(block + (uint32_t)d->qwData % (bs->dwAllocatedSize + 1));
        }
    }
    check_reader(bs);
    check_network_order(std::vector<uint8_t>(block, block + size - 1));
    delete[] block;
    return 0;
}
