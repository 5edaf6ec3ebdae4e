// Views of a flat bitstream record: ConstBitstream reads one, Bitstream
// writes one and may own it. The record is plain memory that a plug-in and
// its host hand each other by pointer; a packet list's descriptors hold
// 64-bit addresses of packet bytes inside or outside the record.
#pragma once

#include <cstdint>
#include <vector>

#include "ZTCodecInterface.h"
#include "ci_buffer.h"

namespace zt_ci {

class ZTVideoInfoNoXml;

class ConstBitstream {
public:
    ConstBitstream() = default;
    explicit ConstBitstream(const ZTCIBitstream* bs) { attach(bs); }

    // Views bs (null allowed) and caches its data start.
    void attach(const ZTCIBitstream* bs);
    const ZTCIBitstream* getConstZTCIBitstreamPtr() const { return m_psConstCIStream; }

    unsigned getHeaderLength() const { return m_psConstCIStream ? m_psConstCIStream->dwDataOffset : 0; }
    unsigned getAllocatedSize() const { return m_psConstCIStream ? m_psConstCIStream->dwAllocatedSize : 0; }
    unsigned getMaxDataSize() const;
    const uint8_t* getData() const { return m_pConstData; }

    uint64_t getTimestamp() const { return m_psConstCIStream->qwTimestamp; }
    uint16_t getSystemFlags() const { return m_psConstCIStream->wSystemFlags; }
    uint16_t getFlags() const { return m_psConstCIStream->wFlags; }
    unsigned getFormat() const { return m_psConstCIStream->dwFormat; }
    unsigned getVersion() const { return m_psConstCIStream->dwVersion; }
    unsigned getRate() const { return m_psConstCIStream->dwRate; }
    uint64_t getSequenceNumber() const { return m_psConstCIStream->qwSequenceNumber; }
    unsigned getReference() const { return m_psConstCIStream->dwReference; }
    unsigned getPictureType() const { return m_psConstCIStream->dwPictureType; }
    bool isKeyPicture() const { return (getFlags() & ZTCI_PICFLAG_KEY) == ZTCI_PICFLAG_KEY; }
    bool getFlagT() const { return getFlags() & ZTCI_PICFLAG_T; }
    bool getFlagI() const { return getFlags() & ZTCI_PICFLAG_I; }
    bool isEmpty() const { return getFlags() & ZTCI_PICFLAG_EMPTY; }

    // p is not null and lies outside the record's allocation.
    bool isDataExternal(const void* p) const;

    // Entries of a packet or substream list (-1 for other formats).
    int getNbPackets() const;
    // Descriptor i, or null when the format differs or the record has no
    // room for descriptor i.
    const ZTCIPacketDescriptor* getPacket(unsigned i) const;
    const ZTCISubstreamDescriptor* getSubstream(unsigned i) const;
    // Size of entry i below the count; -1 means the last one; -1 for an
    // index outside the list or another format.
    int getPacketSize(int i) const;
    // Bytes of entry i below the count: null for an empty packet, and for a
    // substream whose bytes do not lie inside the record.
    const uint8_t* getPacketData(int i) const;
    // Packet/substream list: sum of the entry sizes; padded linear: N + 8.
    unsigned getDataSize() const;
    // Padded linear: the N picture bytes and their count.
    const uint8_t* getLinearData() const;
    unsigned getLinearSize() const;
    int getMaxPacketBufferSize(int i) const;
    // Length of the first run of consecutive packets of that layer.
    unsigned countPacketsOfLayer(unsigned layer) const;

    // Presentation time in microseconds: timestamp + decoder delay + offset,
    // scaled by the play rate. A play rate that rounds to 0 in 1/64 steps
    // throws a new JTextError "invalid play rate" (code 100).
    uint64_t getPresentationTime(unsigned rateNum, unsigned rateDen, unsigned decoderPipe, uint64_t offset,
                                 float playRate) const;
    uint64_t getPresentationTime(const ZTVideoInfoNoXml& info, uint64_t offset, float playRate) const;
    uint64_t getPresentationOffset(unsigned rateNum, unsigned rateDen, unsigned decoderPipe, uint64_t time,
                                   float playRate) const;

protected:
    // Room for descriptors of the record's list format.
    unsigned descriptorCapacity() const;
    uint64_t decoderDelay(unsigned rateNum, unsigned rateDen, unsigned decoderPipe) const;

    const ZTCIBitstream* m_psConstCIStream = nullptr;
    const uint8_t* m_pConstData = nullptr;
};

class Bitstream : public ConstBitstream {
public:
    Bitstream() = default;
    // Wraps bs (not owned). Copying packet bytes into it needs setFormat,
    // clearData or attachStream first.
    explicit Bitstream(ZTCIBitstream* bs);
    // allocate(size, format, maxPackets); throws as allocate does.
    Bitstream(unsigned size, unsigned format, unsigned maxPackets);
    virtual ~Bitstream();
    Bitstream(const Bitstream&) = delete;
    Bitstream& operator=(const Bitstream&) = delete;

    // Frees an owned record and creates one of the format. Throws a new
    // JTextError (code 100): "out of memory", "allocated size smaller than
    // header" (a header-only record below 48 bytes) or "unknwon format".
    void allocate(unsigned size, unsigned format, unsigned maxPackets);
    void attachStream(ZTCIBitstream* bs);
    // Hands an owned record over to the caller.
    ZTCIBitstream* releaseStream();
    void freeStream();

    ZTCIBitstream* getZTCIBitstreamPtr() const { return m_psCIStream; }
    uint8_t* getData() const { return const_cast<uint8_t*>(m_pConstData); }
    bool isAllocated() const { return m_bAllocated; }
    unsigned getAllocatedPackets() const { return m_dwAllocatedPacket; }
    uint8_t* getNextFreeData() const { return m_pNextFreeData; }

    void setTimestamp(const uint64_t& t) { m_psCIStream->qwTimestamp = t; }
    void setSystemFlags(uint16_t f) { m_psCIStream->wSystemFlags = f; }
    void setFlags(uint16_t f) { m_psCIStream->wFlags = f; }
    void setSequenceNumber(const uint64_t& n) { m_psCIStream->qwSequenceNumber = n; }
    void setReference(uint32_t r) { m_psCIStream->dwReference = r; }
    void setPictureType(uint32_t t) { m_psCIStream->dwPictureType = t; }

    bool setFormat(unsigned format, unsigned maxPackets);
    void clearData();
    void resetHeader();
    static void initHeader(Bitstream& b, unsigned allocatedSize);
    bool copyHeaderFrom(const ConstBitstream& ref);
    bool headerToNetworkOrder();
    bool headerFromNetworkOrder();

    // Padded linear: copies N bytes behind the count and writes the zero
    // padding; false when they do not fit in the record.
    bool setLinearData(const void* data, unsigned size);

    ZTCIPacketDescriptor* getPacketDescriptor(unsigned i);
    ZTCISubstreamDescriptor* getSubstreamDescriptor(unsigned i);
    // Appends a packet whose bytes stay where they are (outside the record).
    bool addPacket(const void* data, unsigned size, unsigned layer);
    bool addPacket(const Buffer& buffer) { return addPacket(buffer.pData, buffer.uSize, 0); }
    bool setPacketExternal(const void* data, unsigned size, unsigned i);
    bool setPacketExternal(const Buffer& buffer, unsigned i) {
        return setPacketExternal(buffer.pData, buffer.uSize, i);
    }
    // Copies the bytes into the record's free room as packet i.
    bool setPacketCopy(const void* data, unsigned size, unsigned i);
    // A new last packet taking all remaining room ({null, 0} when full).
    Buffer appendPacketBuffer();
    bool setPacketSize(int i, unsigned size);
    void removeLastPacket();
    void removeLastPackets(unsigned n);

    uint8_t* getPacketData(int i) const;
    Buffer getPacketBuffer(int i) const;
    // The buffers of all packets (empty when there are none).
    std::vector<Buffer> getPacketBuffers() const;
    int getPacketBuffers(Buffer* out, int maxOut, int iOff, int iStep) const;
    // One list per layer 0, 1, 2, ... while that layer has packets, each
    // starting with `leading` empty buffers; packets are taken in order.
    std::vector<std::vector<Buffer>> getPacketBuffersByLayer(unsigned leading) const;

    // Creators: malloc'ed records (free() them); throw a new JTextError
    // "out of memory" (code 100) when the record cannot be made.
    static ZTCIBitstream* createPaddedLinear(unsigned n);
    static ZTCIBitstream* createChunked(unsigned n);
    static ZTCIBitstream* createPacketBitstream(unsigned dataSize, unsigned nPackets);
    static ZTCIBitstream* createSubstreamBitstream(unsigned dataSize, unsigned nPackets);
    static unsigned getPacketBitstreamMinSize(int n);

private:
    void forget();
    uint8_t* recordEnd() const;
    uint8_t* descriptorsEnd() const;

    ZTCIBitstream* m_psCIStream = nullptr;
    bool m_bAllocated = false;
    uint8_t* m_pNextFreeData = nullptr;
    unsigned m_dwAllocatedPacket = 0;
};

}  // namespace zt_ci
