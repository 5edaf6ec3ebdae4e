/*
 * Reads and builds flat codec records: a fixed header followed, at dwDataOffset, by a packet list,
 * a substream list or a length-prefixed block of bytes. ConstBitstream caches the record and its
 * payload address, and bounds the counts stored in the record by dwAllocatedSize before
 * descriptors are read. Bitstream adds ownership and writing on top of that view: allocate(),
 * attachStream() and setFormat() prepare a record, m_dwAllocatedPacket limits how many descriptors
 * may be filled, and m_pNextFreeData marks where the next copied packet goes. Packet descriptors
 * hold memory addresses, inside the record or elsewhere, while substream descriptors hold offsets
 * from the record's start. Code that changes dwDataOffset has to call attach() afterwards, or the
 * cached payload address goes stale.
 */
#include "Bitstream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VideoInfoNoXml.h"
#include "build_flavour.h"
#include "ci_check.h"
#include "jerror.h"

namespace zt_ci {

namespace {

// Doubles as the smallest record that holds a whole header and as the data offset given to new or
// reformatted records.
constexpr uint32_t kHeader = ZTCI_BITSTREAM_HEADER_SIZE;
constexpr uint32_t kListHead = offsetof(ZTCIPacketList, asPacket);  // count and total before the descriptors
// The length word that precedes the bytes of a padded-linear payload.
constexpr uint32_t kLinearCount = sizeof(uint32_t);

// Condition texts passed to check(). The A, B and C variants state the same condition and differ
// only in the spacing round ||, so merging them would change the text that some callers pass.
const char* const kListFormatsA =
    "m_psConstCIStream->dwFormat==ZTCI_FMT_PACKET || m_psConstCIStream->dwFormat==ZTCI_FMT_SUBSTREAM";
const char* const kListFormatsB =
    "m_psConstCIStream->dwFormat==ZTCI_FMT_PACKET ||m_psConstCIStream->dwFormat==ZTCI_FMT_SUBSTREAM";
const char* const kListFormatsC =
    "m_psConstCIStream->dwFormat==ZTCI_FMT_PACKET|| m_psConstCIStream->dwFormat==ZTCI_FMT_SUBSTREAM";
const char* const kPacketFormat = "m_psConstCIStream->dwFormat==ZTCI_FMT_PACKET";
const char* const kSubstreamFormat = "m_psConstCIStream->dwFormat==ZTCI_FMT_SUBSTREAM";

// Throws a pointer, so a handler has to catch JTextError*; a catch by value or reference does not
// match.
[[noreturn]] void fail(const char* text) { throw new JTextError(text, 100); }

// Drops const so that both views can share the address arithmetic; code in the read-only view must
// not write through the result.
uint8_t* bytesOf(const ZTCIBitstream* bs) { return reinterpret_cast<uint8_t*>(const_cast<ZTCIBitstream*>(bs)); }

// Copies the word out with memcpy because a data offset stated in the record need not be a
// multiple of four. There is no bounds check: off + 4 must lie within the record.
uint32_t readU32(const ZTCIBitstream* bs, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, bytesOf(bs) + off, sizeof v);
    return v;
}

void writeU32(ZTCIBitstream* bs, uint32_t off, uint32_t v) { std::memcpy(bytesOf(bs) + off, &v, sizeof v); }

// Packet descriptors store addresses as 64-bit words whatever the pointer width, so a packet list
// means something only in the address space it was built in.
uint8_t* addressOf(uint64_t word) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(word)); }
uint64_t wordOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Takes the size in 64 bits so that the callers' sums of header, descriptors and payload cannot
// wrap before the test below; dwAllocatedSize itself holds 32 bits. The caller owns the result and
// releases it with std::free.
ZTCIBitstream* createRecord(uint64_t size, uint32_t format) {
    if (size > UINT32_MAX) fail("out of memory");
    // Zeroed memory matters here: packet counts, descriptors and the header fields not set below
    // all start at zero.
    auto* bs = static_cast<ZTCIBitstream*>(std::calloc(1, static_cast<size_t>(size)));
    if (!bs) fail("out of memory");
    bs->dwFormat = format;
    bs->dwVersion = ZTCI_API_VERSION;
    bs->dwRate = 1;
    bs->dwAllocatedSize = static_cast<uint32_t>(size);
    bs->dwDataOffset = kHeader;
    return bs;
}

// Big-endian rewriting of one header field in place.
template <class T>
void swapField(ZTCIBitstream* bs, uint32_t off) {
    uint8_t* p = bytesOf(bs) + off;
    std::reverse(p, p + sizeof(T));
}

// Swapping twice restores the header. dwAllocatedSize is left out on purpose of the list below in
// effect: it stays in host order, describing the local memory block on either side of the
// conversion.
void swapHeader(ZTCIBitstream* bs) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian in memory");
    swapField<uint64_t>(bs, offsetof(ZTCIBitstream, qwTimestamp));
    swapField<uint16_t>(bs, offsetof(ZTCIBitstream, wSystemFlags));
    swapField<uint16_t>(bs, offsetof(ZTCIBitstream, wFlags));
    swapField<uint32_t>(bs, offsetof(ZTCIBitstream, dwFormat));
    swapField<uint32_t>(bs, offsetof(ZTCIBitstream, dwVersion));
    swapField<uint32_t>(bs, offsetof(ZTCIBitstream, dwRate));
    swapField<uint32_t>(bs, offsetof(ZTCIBitstream, dwDataOffset));
    swapField<uint64_t>(bs, offsetof(ZTCIBitstream, qwSequenceNumber));
    swapField<uint32_t>(bs, offsetof(ZTCIBitstream, dwReference));
    swapField<uint32_t>(bs, offsetof(ZTCIBitstream, dwPictureType));
}

}  // namespace

// ---------------------------------------------------------------------------
// Read-only view

void ConstBitstream::attach(const ZTCIBitstream* bs) {
    // Only borrows the record. The payload address is computed once here, so it reflects
    // dwDataOffset as it was at the time of this call.
    m_psConstCIStream = bs;
    m_pConstData = bs ? bytesOf(bs) + bs->dwDataOffset : nullptr;
}

// Counts everything behind the data offset, list head and descriptors included, and gives 0 when
// the offset lies at or beyond the record's end.
unsigned ConstBitstream::getMaxDataSize() const {
    if (!m_psConstCIStream) return 0;
    const ZTCIBitstream* bs = m_psConstCIStream;
    return bs->dwAllocatedSize > bs->dwDataOffset ? bs->dwAllocatedSize - bs->dwDataOffset : 0;
}

// Null counts as not external, while without a record any other address is external. The range is
// half open: the address just past the last byte is already outside.
bool ConstBitstream::isDataExternal(const void* p) const {
    if (!p) return false;
    if (!m_psConstCIStream) return true;
    const uint8_t* begin = bytesOf(m_psConstCIStream);
    const uint8_t* q = static_cast<const uint8_t*>(p);
    return q < begin || q >= begin + m_psConstCIStream->dwAllocatedSize;
}

// How many descriptors fit between the list head and the record's end, whatever the stored count
// says. A data offset of 0 marks a record without payload and gives 0, as do formats that have no
// list.
unsigned ConstBitstream::descriptorCapacity() const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!bs || bs->dwDataOffset == 0) return 0;
    // Added in 64 bits, since a data offset close to the 32-bit limit would otherwise wrap and
    // pass the size test below.
    const uint64_t first = uint64_t(bs->dwDataOffset) + kListHead;
    if (bs->dwAllocatedSize < first) return 0;
    const uint64_t room = bs->dwAllocatedSize - first;
    // Descriptors are handed out by address, and callers read them in
    // place: a list that a stated data offset puts off their alignment
    // holds none that can be read.
    const auto list = reinterpret_cast<std::uintptr_t>(bytesOf(bs) + first);
    if (bs->dwFormat == ZTCI_FMT_PACKET)
        return list % alignof(ZTCIPacketDescriptor) ? 0 : static_cast<unsigned>(room / sizeof(ZTCIPacketDescriptor));
    if (bs->dwFormat == ZTCI_FMT_SUBSTREAM)
        return list % alignof(ZTCISubstreamDescriptor) ? 0
                                                       : static_cast<unsigned>(room / sizeof(ZTCISubstreamDescriptor));
    return 0;
}

// Gives -1 for a record without a list and 0 for a list that has no room for its head, so callers
// that add or compare must test the format first.
int ConstBitstream::getNbPackets() const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!check(bs && (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM), kListFormatsA)) return -1;
    if (bs->dwDataOffset == 0 || bs->dwAllocatedSize < uint64_t(bs->dwDataOffset) + kListHead) return 0;
    // A count beyond the descriptors the record holds would read past it.
    return static_cast<int>(std::min(readU32(bs, bs->dwDataOffset), descriptorCapacity()));
}

// The index is limited by capacity and not by the current count. That lets addPacket() and its
// relatives fetch the slot behind the last packet before they raise the count.
const ZTCIPacketDescriptor* ConstBitstream::getPacket(unsigned i) const {
    if (!check(m_psConstCIStream && m_psConstCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return nullptr;
    if (i >= descriptorCapacity()) return nullptr;
    return reinterpret_cast<const ZTCIPacketDescriptor*>(m_pConstData + kListHead) + i;
}

const ZTCISubstreamDescriptor* ConstBitstream::getSubstream(unsigned i) const {
    if (!check(m_psConstCIStream && m_psConstCIStream->dwFormat == ZTCI_FMT_SUBSTREAM, kSubstreamFormat))
        return nullptr;
    if (i >= descriptorCapacity()) return nullptr;
    return reinterpret_cast<const ZTCISubstreamDescriptor*>(m_pConstData + kListHead) + i;
}

// An index of -1 means the last packet: with three packets it becomes 2. On an empty list it stays
// -1 and the range test refuses it.
int ConstBitstream::getPacketSize(int i) const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!check(bs && (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM), kListFormatsB)) return -1;
    const int count = getNbPackets();
    if (i == -1) i = count - 1;
    if (i < 0 || i >= count) return -1;
    // getPacket() cannot return null here, because getNbPackets() never exceeds the descriptor
    // capacity that getPacket() tests.
    if (bs->dwFormat == ZTCI_FMT_PACKET) return static_cast<int>(getPacket(i)->dwSize);
    return static_cast<int>(getSubstream(i)->dwSize);
}

const uint8_t* ConstBitstream::getPacketData(int i) const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!check(bs && (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM), kListFormatsB))
        return nullptr;
    if (i < 0 || i >= getNbPackets()) return nullptr;
    if (bs->dwFormat == ZTCI_FMT_PACKET) {
        const ZTCIPacketDescriptor* d = getPacket(i);
        // The address is returned as stored, without a range test, because a packet may
        // legitimately live outside the record. A packet of size 0 gives null.
        return d->dwSize == 0 ? nullptr : addressOf(d->qwData);
    }
    // Substream offsets count from the start of the record, header included, and not from the data
    // offset.
    const ZTCISubstreamDescriptor* d = getSubstream(i);
    // Both ends of the substream must lie inside the record.
    if (d->dwOffset >= bs->dwAllocatedSize || uint64_t(d->dwOffset) + d->dwSize > bs->dwAllocatedSize) return nullptr;
    return bytesOf(bs) + d->dwOffset;
}

namespace {

// What a padded-linear bitstream reports beyond its byte count: the padding
// in the plug-ins' build, four bytes more in the renderer's, whose callers
// size their copies by it.
constexpr unsigned kPaddedLinearSizeExtra = zt_build::kRendererBuild ? 12u : ZTCI_PADDED_LINEAR_PADDING_SIZE;

}  // namespace

// For lists this is the sum of the packet sizes, without head or descriptors. A padded-linear
// record reports its fixed extra even when its length word is 0; other formats give 0.
unsigned ConstBitstream::getDataSize() const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!bs) return 0;
    if (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM) {
        uint64_t sum = 0;
        const int count = getNbPackets();
        // The cast undoes the int return type of getPacketSize(), so a size of 2^31 or more is
        // added at its true value instead of as a negative number.
        for (int i = 0; i < count; ++i) sum += static_cast<unsigned>(getPacketSize(i));
        return static_cast<unsigned>(sum);
    }
    if (bs->dwFormat == ZTCI_FMT_PADDEDLINEAR) return getLinearSize() + kPaddedLinearSizeExtra;
    return 0;
}

// Points just behind the length word. The pointer says nothing about how much follows;
// getLinearSize() gives the number of bytes that may be read.
const uint8_t* ConstBitstream::getLinearData() const {
    if (!m_psConstCIStream || m_psConstCIStream->dwFormat != ZTCI_FMT_PADDEDLINEAR || !m_pConstData) return nullptr;
    return m_pConstData + kLinearCount;
}

unsigned ConstBitstream::getLinearSize() const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!bs || bs->dwFormat != ZTCI_FMT_PADDEDLINEAR || bs->dwDataOffset == 0 ||
        bs->dwAllocatedSize < uint64_t(bs->dwDataOffset) + kLinearCount)
        return 0;
    // Never more than the record can hold behind the count.
    const uint64_t room = bs->dwAllocatedSize - bs->dwDataOffset - kLinearCount;
    // With 100 bytes allocated and a data offset of 48, 48 bytes remain behind the length word, so
    // a stored length of 60 is reported as 48.
    return static_cast<unsigned>(std::min<uint64_t>(readU32(bs, bs->dwDataOffset), room));
}

// Room in bytes from the start of packet i to whatever comes next, which is the limit a writer
// must keep to. Gives -1 when the room cannot be determined, for instance for a packet outside the
// record, and 0 when there simply is none.
int ConstBitstream::getMaxPacketBufferSize(int i) const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!bs || i < 0) return -1;
    const uint8_t* begin = bytesOf(bs);
    const uint8_t* end = begin + bs->dwAllocatedSize;
    if (bs->dwFormat == ZTCI_FMT_PACKET) {
        const ZTCIPacketDescriptor* di = getPacket(i);
        if (!di) return -1;
        const uint8_t* start = addressOf(di->qwData);
        // A start exactly at the end is accepted and yields 0, the state a list reaches once its
        // payload space is used up.
        if (start < begin || start > end) return -1;
        const uint8_t* limit = end;
        const int count = getNbPackets();
        for (int j = i + 1; j < count; ++j) {
            const uint8_t* other = addressOf(getPacket(j)->qwData);
            // Takes the nearest start among the later packets, whatever their order in memory. If
            // packet i starts at 200 and later ones at 600 and 400, the room is 200. Packets
            // outside the record fail one of the two comparisons and do not count.
            if (other >= start && other < limit) limit = other;
        }
        return static_cast<int>(limit - start);
    }
    if (bs->dwFormat == ZTCI_FMT_SUBSTREAM) {
        const int count = getNbPackets();
        const ZTCISubstreamDescriptor* di = getSubstream(i);
        if (!di || i >= count || di->dwOffset > bs->dwAllocatedSize) return -1;
        // Empty entries are passed over, since their offsets bound nothing, but the search stops
        // at the last entry and uses its offset even if that one is empty. With offsets 100 and
        // 300 and an empty entry between them, the first gets 200 bytes.
        int j = i + 1;
        while (j < count - 1 && getSubstream(j)->dwSize == 0) ++j;
        // An entry claimed to start beyond the record ends the room at the
        // record's end: a writer never gets room outside it.
        const uint32_t next =
            j < count ? std::min(getSubstream(j)->dwOffset, bs->dwAllocatedSize) : bs->dwAllocatedSize;
        // A following entry that starts before this one leaves no meaningful room, and the
        // unsigned difference would wrap.
        return next >= di->dwOffset ? static_cast<int>(next - di->dwOffset) : -1;
    }
    if (bs->dwFormat == ZTCI_FMT_PADDEDLINEAR) {
        // The picture takes the count word, its bytes and the zero padding.
        const uint64_t overhead = uint64_t(bs->dwDataOffset) + kLinearCount + ZTCI_PADDED_LINEAR_PADDING_SIZE;
        return bs->dwAllocatedSize > overhead ? static_cast<int>(bs->dwAllocatedSize - overhead) : 0;
    }
    return -1;
}

// Measures the first unbroken run of the layer, not its total: for layers 0, 0, 1, 0 the answer
// for layer 0 is 2. getPacketBuffersByLayer() builds on this by taking that many consecutive
// packets.
unsigned ConstBitstream::countPacketsOfLayer(unsigned layer) const {
    if (!check(m_psConstCIStream && m_psConstCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return 0;
    unsigned n = 0;
    const int count = getNbPackets();
    for (int i = 0; i < count; ++i) {
        if (getPacket(i)->dwLayer == layer)
            ++n;
        else if (n > 0)
            break;
    }
    return n;
}

uint64_t ConstBitstream::decoderDelay(unsigned rateNum, unsigned rateDen, unsigned decoderPipe) const {
    // A reference picture past the pipe depth, or an unknown rate, has no
    // delay to add (the unsigned difference would wrap, the rate divide by 0).
    const unsigned reference = m_psConstCIStream->dwReference;
    if (rateNum == 0 || decoderPipe <= reference) return 0;
    // Multiplied before dividing to keep precision. For a pipe of 4, a reference of 1 and a rate
    // of 25/1 this is 3 * 1 * 1000000 / 25 = 120000, that is, microseconds for a rate in pictures
    // per second.
    return uint64_t(decoderPipe - reference) * rateDen * 1000000u / rateNum;
}

namespace {
// Turns the play rate into a whole number of 64ths, rounded to nearest, so that callers can scale
// with a multiplication and a shift by 6. A rate of 1.0 becomes 64 and 1.5 becomes 96.
uint64_t playRateSteps(float playRate) {
    const double steps = static_cast<double>(playRate) * 64.0 + 0.5;
    // Written as a negated comparison so that NaN is refused too. Rates that round to less than
    // one 64th, negative ones included, fail here, as do values whose conversion to 64 bits would
    // be undefined.
    if (!(steps >= 1.0) || steps >= 18446744073709551616.0) fail("invalid play rate");
    const uint64_t r = static_cast<uint64_t>(steps);
    // Also refuses step counts that are exact multiples of 2^32, whose low word is zero.
    if (static_cast<uint32_t>(r) == 0) fail("invalid play rate");
    return r;
}
}  // namespace

// Needs an attached record. Timestamp, decoder delay and offset are added first and then scaled
// together: 1000000 + 120000 + 0 at rate 2.0 gives 1120000 * 128 >> 6 = 2240000. The product is
// taken modulo 2^64.
uint64_t ConstBitstream::getPresentationTime(unsigned rateNum, unsigned rateDen, unsigned decoderPipe, uint64_t offset,
                                             float playRate) const {
    const uint64_t r = playRateSteps(playRate);
    return ((m_psConstCIStream->qwTimestamp + decoderDelay(rateNum, rateDen, decoderPipe) + offset) * r) >> 6;
}

uint64_t ConstBitstream::getPresentationTime(const ZTVideoInfoNoXml& info, uint64_t offset, float playRate) const {
    return getPresentationTime(info.getPictureRateNum(), info.getPictureRateDen(), info.getDecoderPipe(), offset,
                               playRate);
}

// At rate 1.0 this recovers the offset that getPresentationTime() was given: time 1120000 with
// timestamp 1000000 and delay 120000 gives 0. The result is unsigned, so a time earlier than
// timestamp plus delay wraps round. Needs an attached record.
uint64_t ConstBitstream::getPresentationOffset(unsigned rateNum, unsigned rateDen, unsigned decoderPipe, uint64_t time,
                                               float playRate) const {
    const uint64_t r = playRateSteps(playRate);
    return ((r * time) >> 6) - m_psConstCIStream->qwTimestamp - decoderDelay(rateNum, rateDen, decoderPipe);
}

// ---------------------------------------------------------------------------
// Writable view and owner

Bitstream::Bitstream(ZTCIBitstream* bs) {
    check(bs != nullptr, "m_psCIStream");
    attach(bs);
    m_psCIStream = bs;
    // The format is tested first because getNbPackets() treats other formats as a failed check.
    // The packets already present become the limit, so none can be appended until setFormat() or
    // allocate() sets a larger one.
    if (bs && (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM))
        m_dwAllocatedPacket = static_cast<unsigned>(std::max(0, getNbPackets()));
}

Bitstream::Bitstream(unsigned size, unsigned format, unsigned maxPackets) { allocate(size, format, maxPackets); }

// Frees only a record made by allocate(); one passed in by pointer stays with its owner.
Bitstream::~Bitstream() {
    if (m_bAllocated) std::free(m_psCIStream);
}

// Drops every pointer without freeing anything, so an owned record must be freed or handed on
// before this call.
void Bitstream::forget() {
    m_psCIStream = nullptr;
    m_bAllocated = false;
    m_pNextFreeData = nullptr;
    m_dwAllocatedPacket = 0;
    attach(nullptr);
}

// Except for ZTCI_FMT_NONE, where size is the whole record, size is payload space on top of the
// header and descriptors, which are added here. Arguments are tested before the old record is
// freed, so a refused format leaves the object as it was; running out of memory leaves it empty.
void Bitstream::allocate(unsigned size, unsigned format, unsigned maxPackets) {
    if (format != ZTCI_FMT_PACKET && format != ZTCI_FMT_SUBSTREAM && format != ZTCI_FMT_PADDEDLINEAR &&
        format != ZTCI_FMT_CHUNKED && format != ZTCI_FMT_NONE)
        fail("unknwon format");
    if (format == ZTCI_FMT_NONE && size < kHeader) fail("allocated size smaller than header");
    freeStream();

    ZTCIBitstream* bs = nullptr;
    unsigned packets = 0;
    if (format == ZTCI_FMT_PACKET) {
        bs = createPacketBitstream(size, maxPackets);
        packets = maxPackets;
    } else if (format == ZTCI_FMT_SUBSTREAM) {
        bs = createSubstreamBitstream(size, maxPackets);
        packets = maxPackets;
    } else if (format == ZTCI_FMT_PADDEDLINEAR) {
        bs = createPaddedLinear(size);
    } else if (format == ZTCI_FMT_CHUNKED) {
        // For this format maxPackets goes into the third word of the chunk data; the packet limit
        // of this object stays 0.
        bs = createChunked(size);
        bs->sData.sChunked.adwWords[0] = 0;
        bs->sData.sChunked.adwWords[1] = 0;
        bs->sData.sChunked.adwWords[2] = maxPackets;
    } else {
        bs = createRecord(size, ZTCI_FMT_NONE);
        // Offset 0 marks the record as having no payload, which the accessors and clearData() test
        // for.
        bs->dwDataOffset = 0;
    }
    m_psCIStream = bs;
    m_bAllocated = true;
    m_dwAllocatedPacket = packets;
    // attach() is avoided here: with an offset of 0 it would make the payload address point at the
    // header itself.
    if (format == ZTCI_FMT_NONE) {
        m_psConstCIStream = bs;
        m_pConstData = nullptr;
        m_pNextFreeData = nullptr;
        return;
    }
    // attach() has to come first, since clearData() finds the descriptors through the cached
    // payload address and then sets the free position behind them.
    attach(bs);
    clearData();
}

// The record is borrowed and never freed here. It must not be the one this object owns, because
// that is freed before the new pointer is stored. The packet limit starts at 0, so packets can be
// written only after setFormat() has set one.
void Bitstream::attachStream(ZTCIBitstream* bs) {
    freeStream();
    attach(bs);
    m_psCIStream = bs;
    m_pNextFreeData = bs ? bytesOf(bs) + bs->dwDataOffset : nullptr;
    m_dwAllocatedPacket = 0;
}

// Hands the record over: the destructor no longer frees it, and one that came from allocate() must
// be released by the caller with std::free.
ZTCIBitstream* Bitstream::releaseStream() {
    ZTCIBitstream* bs = m_psCIStream;
    m_psCIStream = nullptr;
    m_bAllocated = false;
    m_pNextFreeData = nullptr;
    m_dwAllocatedPacket = 0;
    return bs;
}

// forget() clears the ownership flag as well, so calling this again, or destroying the object
// afterwards, does not free the record twice.
void Bitstream::freeStream() {
    if (m_bAllocated) std::free(m_psCIStream);
    forget();
}

uint8_t* Bitstream::recordEnd() const { return bytesOf(m_psCIStream) + m_psCIStream->dwAllocatedSize; }

// First byte that copied packet data may occupy, given as the end of the reserved slots and not of
// the used ones, so later packets cannot have their descriptors overwritten. Meant for the packet
// format, whose descriptor size it uses.
uint8_t* Bitstream::descriptorsEnd() const {
    const unsigned n = std::min(m_dwAllocatedPacket, descriptorCapacity());
    return getData() + kListHead + uint64_t(n) * sizeof(ZTCIPacketDescriptor);
}

// Reinterprets the existing memory without growing it, so maxPackets descriptors have to fit in
// dwAllocatedSize; false means they do not. Changing to a list or linear format empties the
// payload. Any other format is merely stored.
bool Bitstream::setFormat(unsigned format, unsigned maxPackets) {
    if (!check(m_psCIStream != nullptr, "m_psCIStream")) return false;
    ZTCIBitstream* bs = m_psCIStream;
    bs->dwFormat = format;
    if (format == ZTCI_FMT_PACKET) {
        // The lower limit of a one-packet record applies even when maxPackets is 0.
        const uint64_t needed =
            std::max<uint64_t>(uint64_t(kHeader) + kListHead + uint64_t(maxPackets) * sizeof(ZTCIPacketDescriptor),
                               ZTCI_PACKET_BITSTREAM_MIN_SIZE(1));
        if (bs->dwAllocatedSize < needed) return false;
        bs->dwDataOffset = kHeader;
        attach(bs);
        writeU32(bs, kHeader, 0);
        // Must be set before clearData(), which zeroes this many slots and places the free
        // position behind them.
        m_dwAllocatedPacket = maxPackets;
        clearData();
        return true;
    }
    if (format == ZTCI_FMT_SUBSTREAM) {
        const uint64_t needed = uint64_t(kHeader) + kListHead + uint64_t(maxPackets) * sizeof(ZTCISubstreamDescriptor);
        if (bs->dwAllocatedSize < needed) return false;
        bs->dwRate = 0x00010000;
        bs->dwDataOffset = kHeader;
        attach(bs);
        writeU32(bs, kHeader, 0);
        m_dwAllocatedPacket = maxPackets;
        clearData();
        return true;
    }
    if (format == ZTCI_FMT_PADDEDLINEAR) {
        if (bs->dwAllocatedSize < ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(0)) return false;
        bs->dwRate = 0x00010000;
        // An existing data offset is kept. A zero one has to be replaced first, because
        // clearData() does nothing for a record without payload.
        if (bs->dwDataOffset == 0) {
            bs->dwDataOffset = kHeader;
            attach(bs);
        }
        clearData();
        return true;
    }
    return true;
}

// Empties the payload but keeps the header. For lists, both head words and the reserved
// descriptors are zeroed; packet bytes stay in memory but are no longer referenced. For
// padded-linear data only the length word is cleared.
void Bitstream::clearData() {
    ZTCIBitstream* bs = m_psCIStream;
    if (!bs || bs->dwDataOffset == 0) return;
    if (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM) {
        if (bs->dwAllocatedSize < uint64_t(bs->dwDataOffset) + kListHead) return;
        writeU32(bs, bs->dwDataOffset, 0);
        writeU32(bs, bs->dwDataOffset + 4, 0);
        // The limit may come from a caller while the record is smaller, so the clearing stops at
        // what the record can hold.
        const unsigned n = std::min(m_dwAllocatedPacket, descriptorCapacity());
        const size_t each =
            bs->dwFormat == ZTCI_FMT_PACKET ? sizeof(ZTCIPacketDescriptor) : sizeof(ZTCISubstreamDescriptor);
        std::memset(getData() + kListHead, 0, n * each);
        if (bs->dwFormat == ZTCI_FMT_PACKET) m_pNextFreeData = descriptorsEnd();
    } else if (bs->dwFormat == ZTCI_FMT_PADDEDLINEAR) {
        if (bs->dwAllocatedSize >= uint64_t(bs->dwDataOffset) + kLinearCount) writeU32(bs, bs->dwDataOffset, 0);
    }
}

// Keeps dwAllocatedSize, the one field that tells how large the memory is, and leaves dwReference
// and dwPictureType untouched. The payload bytes are not cleared.
void Bitstream::resetHeader() {
    if (!check(m_psCIStream != nullptr, "m_psCIStream")) return;
    ZTCIBitstream* bs = m_psCIStream;
    // A record too small for a header gets only its own bytes zeroed, since the assignments below
    // would write past its end.
    if (!check(bs->dwAllocatedSize >= kHeader, "m_psCIStream->dwAllocatedSize>=sizeof(ZTCIBitstream)")) {
        std::memset(bs, 0, bs->dwAllocatedSize);
        attach(bs);
        return;
    }
    bs->qwTimestamp = 0;
    bs->wSystemFlags = 0;
    bs->wFlags = 0;
    bs->dwFormat = ZTCI_FMT_NONE;
    bs->dwVersion = ZTCI_API_VERSION;
    bs->dwRate = 1;
    bs->dwDataOffset = kHeader;
    bs->qwSequenceNumber = 0x00000000FFFFFFFFull;
    attach(bs);
}

// For memory whose header does not hold usable values yet: the size comes from the caller and
// dwAllocatedSize is written, not read. The timestamp, flags and other fields not assigned here
// keep their contents.
void Bitstream::initHeader(Bitstream& b, unsigned allocatedSize) {
    ZTCIBitstream* bs = b.m_psCIStream;
    if (!check(bs != nullptr, "m_psCIStream")) return;
    if (!check(allocatedSize >= kHeader, "uAllocatedSize>=sizeof(ZTCIBitstream)")) {
        std::memset(bs, 0, allocatedSize);
        return;
    }
    bs->dwFormat = ZTCI_FMT_NONE;
    bs->dwVersion = ZTCI_API_VERSION;
    bs->dwRate = 1;
    bs->dwAllocatedSize = allocatedSize;
    bs->dwDataOffset = kHeader;
    b.attach(bs);
}

bool Bitstream::copyHeaderFrom(const ConstBitstream& ref) {
    // Both conditions are evaluated before returning, so a missing record on either side is passed
    // to check() even if the other is missing too.
    const bool mine = check(m_psCIStream != nullptr, "m_psCIStream");
    const bool theirs = check(ref.getConstZTCIBitstreamPtr() != nullptr, "oRefBitstream.getConstZTCIBitstreamPtr()");
    if (!mine || !theirs) return false;
    const ZTCIBitstream* other = ref.getConstZTCIBitstreamPtr();
    // The header proper: never more than 48 bytes nor more than the other
    // record holds.
    const uint32_t length = std::min({other->dwDataOffset, kHeader, other->dwAllocatedSize});
    // The other record's data offset is copied along, so this record must reach at least that far.
    // With an offset of 64 and a 48-byte header, 48 bytes are copied but 64 must be allocated.
    if (m_psCIStream->dwAllocatedSize < std::max(other->dwDataOffset, kHeader)) return false;
    // The copy overwrites dwAllocatedSize with the other record's size. Restoring it afterwards
    // keeps later bounds tests tied to this record's own memory.
    const uint32_t keep = m_psCIStream->dwAllocatedSize;
    std::memmove(m_psCIStream, other, length);
    if (length < kHeader) std::memset(bytesOf(m_psCIStream) + length, 0, kHeader - length);
    m_psCIStream->dwVersion = ZTCI_API_VERSION;
    m_psCIStream->dwAllocatedSize = keep;
    attach(m_psCIStream);
    return true;
}

// Afterwards the fields are byte-reversed in memory, so accessors that read the format or data
// offset must wait for headerFromNetworkOrder(). Only the header is converted, not the payload.
bool Bitstream::headerToNetworkOrder() {
    ZTCIBitstream* bs = m_psCIStream;
    if (!bs || (bs->dwVersion & ZTCI_API_MAJOR_MASK) != ZTCI_API_VERSION) return false;
    // Set before the swap so that the version is reversed with the other fields.
    bs->dwVersion = ZTCI_API_VERSION;
    swapHeader(bs);
    return true;
}

bool Bitstream::headerFromNetworkOrder() {
    ZTCIBitstream* bs = m_psCIStream;
    if (!bs) return false;
    // The version is assembled from its big-endian bytes without changing the header, so a record
    // with another major version is refused untouched.
    const uint8_t* v = bytesOf(bs) + offsetof(ZTCIBitstream, dwVersion);
    const uint32_t version = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
    if ((version & ZTCI_API_MAJOR_MASK) != ZTCI_API_VERSION) return false;
    swapHeader(bs);
    bs->dwVersion = ZTCI_API_VERSION;
    // Only after the swap is dwDataOffset readable, so the payload address has to be computed
    // again.
    attach(bs);
    return true;
}

// Replaces the whole content. A null pointer is accepted only with size 0, and data that does not
// fit is refused before anything is written.
bool Bitstream::setLinearData(const void* data, unsigned size) {
    ZTCIBitstream* bs = m_psCIStream;
    if (!bs || bs->dwFormat != ZTCI_FMT_PADDEDLINEAR || bs->dwDataOffset == 0) return false;
    const int room = getMaxPacketBufferSize(0);
    if (room < 0 || size > static_cast<unsigned>(room) || (size && !data)) return false;
    uint8_t* start = getData();
    writeU32(bs, bs->dwDataOffset, size);
    if (size) std::memmove(start + kLinearCount, data, size);
    // The room tested above already excludes this padding, so it still fits when size equals the
    // full room.
    std::memset(start + kLinearCount + size, 0, ZTCI_PADDED_LINEAR_PADDING_SIZE);
    return true;
}

ZTCIPacketDescriptor* Bitstream::getPacketDescriptor(unsigned i) {
    if (!m_psCIStream || m_psCIStream->dwFormat != ZTCI_FMT_PACKET) return nullptr;
    return const_cast<ZTCIPacketDescriptor*>(getPacket(i));
}

ZTCISubstreamDescriptor* Bitstream::getSubstreamDescriptor(unsigned i) {
    if (!m_psCIStream || m_psCIStream->dwFormat != ZTCI_FMT_SUBSTREAM) return nullptr;
    return const_cast<ZTCISubstreamDescriptor*>(getSubstream(i));
}

// Stores the address and copies nothing, so the caller must keep the bytes alive for as long as
// the list is used. The free position does not move.
bool Bitstream::addPacket(const void* data, unsigned size, unsigned layer) {
    check(isDataExternal(data), "isDataExternal(pBuf)");
    if (!check(m_psCIStream && m_psCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return false;
    const unsigned count = static_cast<unsigned>(getNbPackets());
    if (!check(count < m_dwAllocatedPacket && count < descriptorCapacity(),
               "pPacketData->dwNumPackets<m_dwAllocatedPacket"))
        return false;
    ZTCIPacketDescriptor* d = getPacketDescriptor(count);
    d->qwData = wordOf(data);
    d->dwSize = size;
    d->dwLayer = layer;
    // The count is raised last, once the descriptor is complete.
    writeU32(m_psCIStream, m_psCIStream->dwDataOffset, count + 1);
    return true;
}

// Fills slot i by address without touching the packet count, so a slot at or beyond the count does
// not become part of the list through this call. The layer is set back to 0.
bool Bitstream::setPacketExternal(const void* data, unsigned size, unsigned i) {
    if (!check(m_psCIStream && m_psCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return false;
    if (i >= m_dwAllocatedPacket || i >= descriptorCapacity()) return false;
    check(data == nullptr || isDataExternal(data), "pBuf==0 || isDataExternal(pBuf)");
    ZTCIPacketDescriptor* d = getPacketDescriptor(i);
    d->qwData = wordOf(data);
    d->dwSize = size;
    d->dwLayer = 0;
    return true;
}

// Copies the bytes to the free position and points slot i at them. Space used by an earlier packet
// in that slot is not reused. With null data the descriptor is filled in, but nothing is copied
// and the free position stays.
bool Bitstream::setPacketCopy(const void* data, unsigned size, unsigned i) {
    if (!check(m_psCIStream && m_psCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return false;
    if (i >= m_dwAllocatedPacket || i >= descriptorCapacity()) return false;
    check(data == nullptr || isDataExternal(data), "pBuf==0 || isDataExternal(pBuf)");
    uint8_t* next = m_pNextFreeData;
    // The position is tested against the record's end before the subtraction, so the remaining
    // space cannot be negative, and comparing sizes avoids forming an address past the record.
    if (!next || next < descriptorsEnd() || next > recordEnd() || size > static_cast<uint64_t>(recordEnd() - next))
        return false;
    ZTCIPacketDescriptor* d = getPacketDescriptor(i);
    d->dwSize = size;
    d->dwLayer = 0;
    d->qwData = wordOf(next);
    if (data && size) {
        std::memmove(next, data, size);
        m_pNextFreeData = next + size;
    }
    const unsigned count = static_cast<unsigned>(getNbPackets());
    // Writing beyond the count brings the slots in between into the list as they stand: with one
    // packet present, writing slot 3 makes the count 4.
    if (i >= count) writeU32(m_psCIStream, m_psCIStream->dwDataOffset, i + 1);
    return true;
}

// Hands out all remaining space as one new packet for the caller to fill. setPacketSize(-1, n)
// must follow with the real length, or the next append gets 0 bytes. With 600 bytes free, writing
// 200 and setting that size leaves 400 for the next packet.
Buffer Bitstream::appendPacketBuffer() {
    if (!check(m_psCIStream && m_psCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return Buffer{};
    const unsigned count = static_cast<unsigned>(getNbPackets());
    if (!check(count < m_dwAllocatedPacket && count < descriptorCapacity(),
               "pPacketData->dwNumPackets<m_dwAllocatedPacket"))
        return Buffer{};
    uint8_t* next = m_pNextFreeData;
    if (!next || next < descriptorsEnd() || next > recordEnd()) return Buffer{};
    ZTCIPacketDescriptor* d = getPacketDescriptor(count);
    d->qwData = wordOf(next);
    d->dwSize = 0;
    d->dwLayer = 0;
    writeU32(m_psCIStream, m_psCIStream->dwDataOffset, count + 1);
    const int room = getMaxPacketBufferSize(static_cast<int>(count));
    d->dwSize = room > 0 ? static_cast<unsigned>(room) : 0;
    m_pNextFreeData = next + d->dwSize;
    return Buffer{next, d->dwSize};
}

// Any negative index means the last packet. The new size may grow up to the start of the next
// packet or the record's end; a packet stored outside the record has no such room and is refused.
bool Bitstream::setPacketSize(int i, unsigned size) {
    if (!check(m_psCIStream && m_psCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return false;
    const int count = getNbPackets();
    if (i < 0) {
        i = count - 1;
        if (!check(i >= 0, "iIdx>=0")) return false;
    }
    if (i >= count) return false;
    const int room = getMaxPacketBufferSize(i);
    if (room < 0 || size > static_cast<unsigned>(room)) return false;
    ZTCIPacketDescriptor* d = getPacketDescriptor(i);
    d->dwSize = size;
    // Only the last packet moves the free position, which is how space reserved by
    // appendPacketBuffer() is given back.
    if (i == count - 1) m_pNextFreeData = addressOf(d->qwData) + size;
    return true;
}

void Bitstream::removeLastPacket() {
    if (!check(m_psCIStream && m_psCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return;
    int count = getNbPackets();
    if (!check(count > 0, "pPacketData->dwNumPackets>0")) return;
    --count;
    writeU32(m_psCIStream, m_psCIStream->dwDataOffset, static_cast<uint32_t>(count));
    // The free position follows the last packet whose bytes lie in the
    // record; packets elsewhere do not move it outside the record.
    m_pNextFreeData = descriptorsEnd();
    // Walks backwards past packets stored elsewhere. If none lies in the record, the position set
    // above remains and the whole data area is free again.
    for (int j = count - 1; j >= 0; --j) {
        const ZTCIPacketDescriptor* d = getPacket(j);
        uint8_t* start = addressOf(d->qwData);
        if (start >= descriptorsEnd() && start + d->dwSize <= recordEnd()) {
            m_pNextFreeData = start + d->dwSize;
            break;
        }
    }
}

// Asking for more packets than there are empties the list; the surplus calls change nothing.
void Bitstream::removeLastPackets(unsigned n) {
    for (unsigned k = 0; k < n; ++k) removeLastPacket();
}

uint8_t* Bitstream::getPacketData(int i) const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!check(bs && (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM), kListFormatsC))
        return nullptr;
    return const_cast<uint8_t*>(ConstBitstream::getPacketData(i));
}

// Refers to the packet's bytes without copying them. Pass a real index: the -1 shorthand of
// getPacketSize() is not understood by getPacketData().
Buffer Bitstream::getPacketBuffer(int i) const {
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!check(bs && (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM), kListFormatsC))
        return Buffer{};
    const int size = getPacketSize(i);
    return Buffer{getPacketData(i), size > 0 ? static_cast<unsigned>(size) : 0};
}

std::vector<Buffer> Bitstream::getPacketBuffers() const {
    std::vector<Buffer> buffers;
    if (!check(m_psConstCIStream && m_psConstCIStream->dwFormat == ZTCI_FMT_PACKET, kPacketFormat)) return buffers;
    const int count = getNbPackets();
    for (int i = 0; i < count; ++i) buffers.push_back(getPacketBuffer(i));
    return buffers;
}

int Bitstream::getPacketBuffers(Buffer* out, int maxOut, int iOff, int iStep) const {
    if (!check(iOff >= 0 && iStep >= 1, "iOff >= 0 && iStep >= 1")) return 0;
    const ZTCIBitstream* bs = m_psConstCIStream;
    if (!check(bs && (bs->dwFormat == ZTCI_FMT_PACKET || bs->dwFormat == ZTCI_FMT_SUBSTREAM), kListFormatsC)) return 0;
    const int count = getNbPackets();
    // Rounds up, so a last partial step still counts: 8 packets from offset 1 in steps of 3 give
    // (7 + 2) / 3 = 3, namely packets 1, 4 and 7. An offset beyond the count gives 0, and maxOut
    // then limits what is written to out.
    int n = count >= iOff ? (count - iOff + iStep - 1) / iStep : 0;
    n = std::min(n, std::max(0, maxOut));
    for (int k = 0; k < n; ++k) out[k] = getPacketBuffer(iOff + k * iStep);
    return n;
}

// Expects the packets in layer order starting at 0, since groups are cut from the list one after
// another. Layers 0, 0, 1 give groups of two and one; the first layer without packets ends the
// result, so anything behind a gap is left out.
std::vector<std::vector<Buffer>> Bitstream::getPacketBuffersByLayer(unsigned leading) const {
    std::vector<std::vector<Buffer>> layers;
    if (!m_psConstCIStream || m_psConstCIStream->dwFormat != ZTCI_FMT_PACKET) {
        check(false, kPacketFormat);
        return layers;
    }
    const int total = getNbPackets();
    int next = 0;
    for (unsigned layer = 0;; ++layer) {
        const unsigned count = countPacketsOfLayer(layer);
        if (count == 0) break;
        // Each group starts with this many empty buffers, which the caller can fill in front of
        // the packets.
        std::vector<Buffer> group(leading);
        for (unsigned k = 0; k < count && next < total; ++k) group.push_back(getPacketBuffer(next++));
        layers.push_back(std::move(group));
    }
    return layers;
}

// The create functions return a bare record that no object owns yet; the caller frees it with
// std::free, or allocate() takes it over. n is the payload size, to which the format's fixed
// overhead is added.
ZTCIBitstream* Bitstream::createPaddedLinear(unsigned n) {
    return createRecord(uint64_t(n) + ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(0), ZTCI_FMT_PADDEDLINEAR);
}

ZTCIBitstream* Bitstream::createChunked(unsigned n) {
    return createRecord(uint64_t(n) + ZTCI_CHUNKED_BITSTREAM_SIZE(0), ZTCI_FMT_CHUNKED);
}

// The product and sum are formed in 64 bits so that a large packet count reaches the size test in
// createRecord() unwrapped.
ZTCIBitstream* Bitstream::createPacketBitstream(unsigned dataSize, unsigned nPackets) {
    const uint64_t size =
        uint64_t(dataSize) + uint64_t(nPackets) * sizeof(ZTCIPacketDescriptor) + sizeof(ZTCIBitstream);
    return createRecord(size, ZTCI_FMT_PACKET);
}

ZTCIBitstream* Bitstream::createSubstreamBitstream(unsigned dataSize, unsigned nPackets) {
    const uint64_t size =
        uint64_t(dataSize) + uint64_t(nPackets) * sizeof(ZTCISubstreamDescriptor) + ZTCI_SUBSTREAM_BITSTREAM_SIZE(0, 0);
    return createRecord(size, ZTCI_FMT_SUBSTREAM);
}

unsigned Bitstream::getPacketBitstreamMinSize(int n) {
    // A count below 1 is raised to 1 before it is converted to unsigned, where a negative number
    // would become a huge one.
    if (!check(n >= 1, "iNbPackets>=1")) n = 1;
    return ZTCI_PACKET_BITSTREAM_MIN_SIZE(static_cast<unsigned>(n));
}

}  // namespace zt_ci
