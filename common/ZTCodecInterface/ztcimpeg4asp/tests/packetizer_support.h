// Test support for the packetizer and unpacketizer: instances driven
// through their flat tables only, records of exact sizes (so that the
// sanitizers see any access past them), and the transport in between: the
// packetizer's pieces joined into network packets by their packet number,
// and received packets laid out contiguously or scattered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "Mpeg4ASPPacketizer.h"
#include "Mpeg4ASPUnpacketizer.h"
#include "VideoInfo.h"

namespace pkt_test {

using Bytes = std::vector<uint8_t>;

// A malloc'ed record of exactly `size` bytes: header fields of an empty
// record, allocation size `size`, the rest zero.
struct Record {
    explicit Record(unsigned size, unsigned format = ZTCI_FMT_NONE) : size(size) {
        bs = static_cast<ZTCIBitstream*>(std::calloc(1, std::max<unsigned>(size, 1)));
        if (size >= ZTCI_BITSTREAM_HEADER_SIZE) {
            bs->dwFormat = format;
            bs->dwVersion = ZTCI_API_VERSION;
            bs->dwRate = 1;
            bs->dwAllocatedSize = size;
            bs->dwDataOffset = ZTCI_BITSTREAM_HEADER_SIZE;
        }
    }
    ~Record() { std::free(bs); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    ZTCIBitstream* bs = nullptr;
    unsigned size = 0;
};

// A padded-linear picture in a record of exactly its size.
inline std::unique_ptr<Record> linearPicture(const Bytes& picture, uint64_t timestamp = 0, uint64_t sequence = 0,
                                             uint16_t flags = 0) {
    auto r = std::make_unique<Record>(
        static_cast<unsigned>(ZTCI_BITSTREAM_HEADER_SIZE + 4 + picture.size() + ZTCI_PADDED_LINEAR_PADDING_SIZE),
        ZTCI_FMT_PADDEDLINEAR);
    zt_ci::Bitstream b(r->bs);
    EXPECT_TRUE(b.setLinearData(picture.data(), static_cast<unsigned>(picture.size())));
    b.setTimestamp(timestamp);
    b.setSequenceNumber(sequence);
    b.setFlags(flags);
    return r;
}

// A description of the recorder's stream or of the packetized one.
inline std::unique_ptr<zt_ci::ZTVideoInfo> description(const char* mime, unsigned nominal = 200000,
                                                       unsigned decoderPipe = 0, unsigned width = 352,
                                                       unsigned height = 288) {
    auto info = std::make_unique<zt_ci::ZTVideoInfo>();
    info->setMIMEType(mime);
    info->setWidth(width);
    info->setHeight(height);
    info->setPictureRate(25u, 1u);
    info->setNomMaxBitstreamSize(nominal);
    info->setDecoderPipe(decoderPipe);
    return info;
}

inline std::string mtuSetup(unsigned mtu) {
    return "<ConfigParams><PACKETIZER_OPTIONS><MTU>" + std::to_string(mtu) +
           "</MTU></PACKETIZER_OPTIONS></ConfigParams>";
}

// One instance record, released at the end of its scope.
class Instance {
public:
    Instance() = default;
    explicit Instance(ZTCIInstance* p) : m_p(p) {}
    ~Instance() { reset(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    Instance(Instance&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }

    void reset() {
        if (m_p) m_p->psCommon->release(m_p);
        m_p = nullptr;
    }
    ZTCIInstance* get() const { return m_p; }
    ZTCIInstance** out() {
        reset();
        return &m_p;
    }
    const ZTCICommonFunctions* common() const { return m_p->psCommon; }
    const ZTCIVideoCommonFunctions* info() const {
        return static_cast<const ZTCIVideoCommonFunctions*>(m_p->psInfoFunctions);
    }
    const ZTCIPacketizerFunctions* packetizer() const {
        return static_cast<const ZTCIPacketizerFunctions*>(m_p->psFunctions);
    }
    const ZTCIUnpacketizerFunctions* unpacketizer() const {
        return static_cast<const ZTCIUnpacketizerFunctions*>(m_p->psFunctions);
    }

    unsigned state() const {
        unsigned s = 0;
        m_p->psCommon->getState(m_p, &s);
        return s;
    }
    std::string lastError() const {
        const char* text = nullptr;
        m_p->psCommon->getLastError(m_p, &text);
        return text ? text : "";
    }
    int64_t probe(const char* name) const {
        int64_t value = -1;
        unsigned size = 0;
        EXPECT_EQ(m_p->psCommon->getProbeValue(m_p, name, sizeof value, &size, &value), ZTCI_RET_OK) << name;
        return value;
    }

private:
    ZTCIInstance* m_p = nullptr;
};

// A new packetizer or unpacketizer of the mode: made by the module's
// factory when one is given, else directly.
inline Instance newPacketizer(const char* mode, ZTCIPacketizerFactoryFn factory = nullptr) {
    Instance p;
    if (factory)
        EXPECT_EQ(factory("video/x-zt-mp4v-es", mode, ZTCI_API_VERSION, p.out()), ZTCI_RET_OK);
    else
        *p.out() = (new Mpeg4ASPPacketizer(mode))->getInstance();
    return p;
}

inline Instance newUnpacketizer(const char* mode, ZTCIUnpacketizerFactoryFn factory = nullptr) {
    Instance u;
    if (factory)
        EXPECT_EQ(factory("video/mp4v-es", mode, ZTCI_API_VERSION, u.out()), ZTCI_RET_OK);
    else
        *u.out() = (new Mpeg4ASPUnpacketizer(mode))->getInstance();
    return u;
}

// A packetizer of the mode, initialised and set up with the MTU (0: the
// default setup).
inline Instance packetizer(const char* mode, unsigned mtu = 0, unsigned nominal = 200000,
                           ZTCIPacketizerFactoryFn factory = nullptr) {
    Instance p = newPacketizer(mode, factory);
    auto info = description("video/x-zt-mp4v-es", nominal);
    EXPECT_EQ(p.common()->initVideo(p.get(), info->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    EXPECT_EQ(p.common()->setup(p.get(), mtu ? mtuSetup(mtu).c_str() : ""), ZTCI_RET_OK);
    return p;
}

inline Instance unpacketizer(const char* mode, unsigned decoderPipe = 0, ZTCIUnpacketizerFactoryFn factory = nullptr) {
    Instance u = newUnpacketizer(mode, factory);
    auto info = description("video/mp4v-es", 200000, decoderPipe);
    EXPECT_EQ(u.common()->initVideo(u.get(), info->getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    EXPECT_EQ(u.common()->setup(u.get(), ""), ZTCI_RET_OK);
    return u;
}

// The output record the packetizer asks for.
inline std::unique_ptr<Record> packetizerOutput(const Instance& p) {
    unsigned size = 0;
    EXPECT_EQ(p.packetizer()->getOutBitstreamAllocSize(p.get(), &size), ZTCI_RET_OK);
    return std::make_unique<Record>(size);
}

struct Piece {
    const uint8_t* data;
    unsigned size;
    unsigned packet;
};

inline std::vector<Piece> pieces(const ZTCIBitstream* bs) {
    const zt_ci::ConstBitstream view(bs);
    std::vector<Piece> out;
    for (int i = 0; i < view.getNbPackets(); ++i)
        out.push_back(
            {view.getPacketData(i), static_cast<unsigned>(view.getPacketSize(i)), view.getPacket(i)->dwLayer});
    return out;
}

// The network packets: the bytes of the pieces of each packet number, in
// order. Packet numbers must run 0, 1, 2, ... without gaps.
inline std::vector<Bytes> networkPackets(const ZTCIBitstream* bs) {
    std::vector<Bytes> packets;
    for (const Piece& piece : pieces(bs)) {
        EXPECT_TRUE(piece.packet == packets.size() || piece.packet + 1 == packets.size())
            << "packet numbers run in order";
        if (piece.packet == packets.size()) packets.emplace_back();
        packets.back().insert(packets.back().end(), piece.data, piece.data + piece.size);
    }
    return packets;
}

// How the receiving side holds the packets it hands to the unpacketizer.
enum class Layout { Contiguous, Scattered };

// Received packets and the packet list over them; the list's header is a
// fresh record's (the receiver knows nothing of the picture but its bytes).
class Received {
public:
    Received(const std::vector<Bytes>& packets, Layout layout)
        : m_list(static_cast<unsigned>(ZTCI_PACKET_BITSTREAM_SIZE(0, std::max<size_t>(packets.size(), 1))),
                 ZTCI_FMT_PACKET) {
        zt_ci::Bitstream list(m_list.bs);
        list.setFormat(ZTCI_FMT_PACKET, static_cast<unsigned>(std::max<size_t>(packets.size(), 1)));
        if (layout == Layout::Contiguous) {
            size_t total = 0;
            for (const Bytes& p : packets) total += p.size();
            m_contiguous.resize(total);
            size_t at = 0;
            for (const Bytes& p : packets) {
                if (!p.empty()) std::memcpy(m_contiguous.data() + at, p.data(), p.size());
                list.addPacket(m_contiguous.data() + at, static_cast<unsigned>(p.size()), 0);
                at += p.size();
            }
        } else {
            // Each packet in a block of its own, as datagrams arrive.
            for (const Bytes& p : packets) {
                m_scattered.push_back(std::make_unique<uint8_t[]>(std::max<size_t>(p.size(), 1)));
                if (!p.empty()) std::memcpy(m_scattered.back().get(), p.data(), p.size());
                list.addPacket(m_scattered.back().get(), static_cast<unsigned>(p.size()), 0);
            }
        }
    }
    ZTCIBitstream* get() { return m_list.bs; }

private:
    Record m_list;
    Bytes m_contiguous;
    std::vector<std::unique_ptr<uint8_t[]>> m_scattered;
};

// The picture bytes of a padded-linear record.
inline Bytes linearBytes(const ZTCIBitstream* bs) {
    const zt_ci::ConstBitstream view(bs);
    const uint8_t* d = view.getLinearData();
    return d ? Bytes(d, d + view.getLinearSize()) : Bytes();
}

inline bool zeroPadded(const ZTCIBitstream* bs) {
    const zt_ci::ConstBitstream view(bs);
    const uint8_t* end = view.getLinearData() + view.getLinearSize();
    for (unsigned i = 0; i < ZTCI_PADDED_LINEAR_PADDING_SIZE; ++i)
        if (end[i] != 0) return false;
    return true;
}

// Output record for the unpacketizer with room for a picture of `size`
// bytes behind a 48-byte header, plus `extra` bytes.
inline std::unique_ptr<Record> unpacketizerOutput(size_t size, int extra = 0) {
    return std::make_unique<Record>(static_cast<unsigned>(int64_t(ZTCI_BITSTREAM_HEADER_SIZE) + 4 + int64_t(size) +
                                                          ZTCI_PADDED_LINEAR_PADDING_SIZE + extra));
}

}  // namespace pkt_test
