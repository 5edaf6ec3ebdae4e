/*
 * Joins the packets of one picture into a single record: a 32-bit byte count, the picture bytes,
 * then zero padding. An instance goes through init(), which reads the descriptions, and setup(),
 * which makes it ready; unpacketize() is refused before both have succeeded. For each picture,
 * unpacketize() copies the input's header, sorts out empty and malformed input, and then either
 * joins the packets itself or leaves that to unpacketizeZtsp(), which also rebuilds the header
 * from the first packet. Both ways check the room with fitsOutput(), close the record with
 * finishPicture() and end in classifyVop().
 */
#include "Mpeg4ASPUnpacketizer.h"

#include <strings.h>

#include <cstring>

#include "Bitstream.h"
#include "JLog.h"
#include "VideoInfo.h"
#include "ci_check.h"

namespace {

constexpr unsigned kNotInitOrSetup = ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP;
constexpr uint64_t kHeader = ZTCI_BITSTREAM_HEADER_SIZE;
// Bytes from the start of the data area to the first descriptor; the descriptor offset counts from
// the start of the record, so the header is taken off.
constexpr uint64_t kListHead = ZTCI_PACKET_DESCRIPTORS_OFFSET - ZTCI_BITSTREAM_HEADER_SIZE;
// A padded-linear picture takes its count word and the zero padding beside
// its bytes.
constexpr uint64_t kLinearOverhead = sizeof(uint32_t) + ZTCI_PADDED_LINEAR_PADDING_SIZE;
// Where the network-order header keeps its own length (dwDataOffset).
constexpr unsigned kHeaderLengthAt = offsetof(ZTCIBitstream, dwDataOffset);

// Works at any alignment and on any host byte order: the bytes 00 00 01 00 give 256. Each byte is
// widened before its shift because a promoted int would overflow for a top byte of 0x80 or more.
uint32_t readBigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Sum of the packet sizes of a packet or substream list (in 64 bits: the
// sizes come from the network), or the data size of another format.
uint64_t totalDataSize(const zt_ci::ConstBitstream& in) {
    const unsigned format = in.getFormat();
    if (format != ZTCI_FMT_PACKET && format != ZTCI_FMT_SUBSTREAM) return in.getDataSize();
    uint64_t total = 0;
    const int count = in.getNbPackets();
    // Through unsigned, a size with its top bit set adds as a large positive number, whatever the
    // sign of the getter's type.
    for (int i = 0; i < count; ++i) total += static_cast<unsigned>(in.getPacketSize(i));
    return total;
}

// Whether a packet-list record holds what it claims: a whole header, a
// packet count within the descriptors the record has room for, and an
// address for every packet that has bytes.
bool isWellFormedPacketList(const zt_ci::ConstBitstream& in) {
    const uint64_t offset = in.getHeaderLength();
    const uint64_t allocated = in.getAllocatedSize();
    // Must come before the count is read: it puts the list head inside the record and keeps the
    // subtraction below from wrapping.
    if (offset < kHeader || offset + kListHead > allocated) return false;
    uint32_t count = 0;
    std::memcpy(&count, in.getData(), sizeof count);
    // Dividing the room instead of multiplying the count leaves nothing to overflow: with room for
    // 40 descriptors, a count of 41 is refused.
    if (count > (allocated - offset - kListHead) / sizeof(ZTCIPacketDescriptor)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const ZTCIPacketDescriptor* d = in.getPacket(i);
        if (!d || (d->dwSize != 0 && d->qwData == 0)) return false;
    }
    return true;
}

// Room for a picture of `size` bytes behind the output's header: the count
// word, the bytes and the padding all inside the record.
bool fitsOutput(const zt_ci::Bitstream& out, uint64_t size) {
    // Summed in 64 bits, so a size near 4 GiB cannot wrap and seem to fit. A picture of 1000 bytes
    // needs the header length, 4 bytes of count, 1000 bytes and the padding.
    return uint64_t(out.getHeaderLength()) + kLinearOverhead + size <= out.getAllocatedSize();
}

// Expects the picture bytes already in place behind the count word and a size that fitsOutput()
// has accepted. The padding is written each time because the caller's buffer may hold anything.
void finishPicture(zt_ci::Bitstream& out, uint32_t size) {
    uint8_t* data = out.getData();
    std::memcpy(data, &size, sizeof size);
    std::memset(data + sizeof size + size, 0, ZTCI_PADDED_LINEAR_PADDING_SIZE);
}

}  // namespace

// The mode is stored unchecked; any text other than the ztsp one takes the linear path.
Mpeg4ASPUnpacketizer::Mpeg4ASPUnpacketizer(const std::string& mode)
    : Mpeg4ASPPacketStage("Mpeg4ASPUnpacketizer"), m_sMode(mode) {
    setName("MPEG4ASP CI Unpacketizer");
}

Mpeg4ASPUnpacketizer::~Mpeg4ASPUnpacketizer() = default;

// Leaves the caller's pointer untouched, so it must not be read after this call.
int Mpeg4ASPUnpacketizer::getSetupSchema(const char**) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("getSetupSchema"))) return r;
    return ZTCI_ERROR_NO_CFG_PARAMS;
}

int Mpeg4ASPUnpacketizer::getSetup(const char** ppszSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("getSetup"))) return r;
    if (!ppszSetup) {
        logError("Mpeg4ASPUnpacketizer::getSetup(): ppszSetup is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppszSetup = configParams().getConfig(false);
    return ZTCI_RET_OK;
}

int Mpeg4ASPUnpacketizer::setup(const char* szSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("setup"))) return r;
    // A null or empty text merges nothing and still makes the instance ready.
    if (szSetup && *szSetup) {
        ZTXmlParams& params = configParams();
        const std::string saved = params.getConfig(false);
        const int merged = params.mergeFromXMLContent(szSetup);
        if (merged < 0) {
            logError("Mpeg4ASPUnpacketizer::setup(): invalid xml configuration given");
            ZT_LOG(JLOG_WARNING, "%s", "setup(): ERROR_WRONG_PARAM Could not merge XML configuration\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        if (merged == ZTXmlParams::MergeNeedsRestart) {
            ZT_LOG(JLOG_DEBUG, "%s", "setup(): Merge XML configuration OK : Codec Need Reinit if already started\n");
            // Only a ready instance refuses such a change; the first setup after init() may still
            // make it.
            if (m_dwState == ZTCI_ST_READY) {
                // Refused: the document goes back to what it was, so that a
                // failure never leaves the new content applied.
                params.mergeFromXMLContent(saved);
                logError(
                    "Mpeg4ASPUnpacketizer::setup(): a parameter needing a restart changed while ready: "
                    "setup undone");
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
        } else {
            ZT_LOG(JLOG_DEBUG, "%s", "setup(): Merge XML configuration OK\n");
        }
    }
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int Mpeg4ASPUnpacketizer::reserved2(void*) { return ZTCI_ERROR_NOT_AVAILABLE; }

std::unique_ptr<zt_ci::ZTVideoInfo> Mpeg4ASPUnpacketizer::outputFor(const ZTCIVideoInfo* psInfo) const {
    return std::make_unique<zt_ci::ZTVideoInfo>(psInfo, kOutputMimeType, "", 0);
}

int Mpeg4ASPUnpacketizer::init(const ZTCIVideoInfo* psInfo) {
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, method("init"))) return r;
    if (!psInfo) {
        logError("Mpeg4ASPUnpacketizer::init(): VideoInfo given was NULL\n");
        ZT_LOG(JLOG_DEBUG, "%s", "init(): ERROR_WRONG_PARAM: pCIVideoInfo is NULL, make sure you set it later\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Compared without regard to case, and before the descriptions are read, so a wrong type
    // leaves both members as they were.
    if (strcasecmp(zt_ci::ZTVideoInfoNoXml::getMIMEType(*psInfo).c_str(), kInputMimeType) != 0) {
        logError("Mpeg4ASPUnpacketizer::init(): Wrong input videoInfo MimeType (should be video/mp4v-es)\n");
        return ZTCI_ERROR_BAD_FORMAT;
    }
    // On failure the state stays at not initialized, so init() can be called again.
    if (!readDescriptions(psInfo, m_poInputVideoInfo, m_poOutputVideoInfo, method("init")))
        return ZTCI_ERROR_WRONG_PARAM;
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

int Mpeg4ASPUnpacketizer::unpacketize(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) {
    if (int r = checkStateForbidden(kNotInitOrSetup, method("unpacketize"))) return r;
    if (!psIn) {
        logError("Mpeg4ASPUnpacketizer::unpacketize(): No input stream");
        ZT_LOG(JLOG_WARNING, "%s", "unpacketize(): ERROR_WRONGPARAM: No input stream");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!psOut) {
        logError("Mpeg4ASPUnpacketizer::unpacketize(): No output stream");
        ZT_LOG(JLOG_WARNING, "%s", "unpacketize(): ERROR_WRONGPARAM: No output stream");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Counts each call that has both streams, including those that end as empty or refused.
    ++m_dwNrInputPics;
    const zt_ci::ConstBitstream in(psIn);
    zt_ci::Bitstream out(psOut);
    const uint64_t total = totalDataSize(in);
    // An output too small for a header and an empty picture cannot even
    // carry the answer.
    if (!out.copyHeaderFrom(in) || !out.setFormat(ZTCI_FMT_PADDEDLINEAR, 0)) return ZTCI_ERROR_NO_SPACE;

    // Tested before the format, so empty input of another format is missing data and not an error.
    // Past this point a packet list has at least one packet with bytes.
    if (in.getFlags() == ZTCI_PICFLAG_EMPTY || total == 0) {
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        ++m_dwNrInEmptyPics;
        return ZTCI_RET_MISS_DATA;
    }
    if (in.getFormat() != ZTCI_FMT_PACKET) {
        logError("Mpeg4ASPUnpacketizer::unpacketize(): Wrong input stream Format (should be ZTCI_FMT_PACKET)\n");
        ZT_LOG(JLOG_WARNING, "unpacketize(): ERROR_ILL_DATA: Wrong input stream Format %d (should be ZTCI_FMT_PACKET)",
               static_cast<int>(in.getFormat()));
        return refusePicture(out);
    }
    // The count word has 32 bits: two packets of 2^31 bytes add up to 2^32, which would be stored
    // as 0.
    if (!isWellFormedPacketList(in) || total > UINT32_MAX) {
        logError("Mpeg4ASPUnpacketizer::unpacketize(): packet list does not match its record");
        return refusePicture(out);
    }

    if (isZtsp()) {
        const int r = unpacketizeZtsp(in, out, total);
        if (r != ZTCI_RET_OK) return r;
    } else {
        if (!fitsOutput(out, total)) return ZTCI_ERROR_NO_SPACE;
        uint8_t* to = out.getData() + sizeof(uint32_t);
        const int count = in.getNbPackets();
        for (int i = 0; i < count; ++i) {
            const unsigned size = static_cast<unsigned>(in.getPacketSize(i));
            // An empty packet may have a null address, which memcpy must not be given even for
            // zero bytes.
            if (size) std::memcpy(to, in.getPacketData(i), size);
            to += size;
        }
        finishPicture(out, static_cast<uint32_t>(total));
    }

    // Reached only with a complete picture; a failure above returns early and leaves
    // m_dwCodedPicSize at its earlier value.
    classifyVop(out, m_poOutputVideoInfo->getDecoderPipe() != 0);
    m_dwCodedPicSize = out.getDataSize();
    return ZTCI_RET_OK;
}

// Relies on unpacketize() having checked the list and limited total to 32 bits. The first packet
// holds the header and then the first picture bytes; the other packets hold picture bytes only.
int Mpeg4ASPUnpacketizer::unpacketizeZtsp(const zt_ci::ConstBitstream& in, zt_ci::Bitstream& out, uint64_t total) {
    // The header length comes from the wire: it must name at least a whole
    // header (a shorter one would let the restored header's data area
    // overlap its own fields), lie inside the first packet and fit the
    // output.
    const unsigned first = static_cast<unsigned>(in.getPacketSize(0));
    // Comes before any read of the packet: it covers the length field read next, and an empty
    // first packet, whose address may be null.
    if (first < kHeader) return ZTCI_ERROR_ILL_DATA;
    const uint8_t* packet = in.getPacketData(0);
    const uint32_t headerLength = readBigEndian32(packet + kHeaderLengthAt);
    if (headerLength < kHeader) return ZTCI_ERROR_ILL_DATA;
    // Tested before the packet's own length, so a header too long for both is answered as lack of
    // space.
    if (out.getAllocatedSize() < headerLength) return ZTCI_ERROR_NO_SPACE;
    if (first < headerLength) return ZTCI_ERROR_ILL_DATA;

    // Restored aside first, so that a header this side refuses leaves the
    // output as the input's header made it.
    ZTCIBitstream restored{};
    zt_ci::Bitstream view(&restored);
    std::memcpy(&restored, packet, kHeader);
    restored.dwAllocatedSize = sizeof restored;
    if (!view.headerFromNetworkOrder()) return ZTCI_ERROR_WRONG_VERSION;
    if (restored.wFlags & ZTCI_PICFLAG_EMPTY) return ZTCI_ERROR_ILL_DATA;

    ZTCIBitstream* record = out.getZTCIBitstreamPtr();
    // The copied header brings a size from the wire. The caller's own is kept and put back, or the
    // room checks below would measure against the wrong buffer.
    const uint32_t allocated = record->dwAllocatedSize;
    std::memcpy(record, &restored, kHeader);
    // Header bytes beyond the fixed part are copied as they came, with no change of byte order.
    if (headerLength > kHeader)
        std::memcpy(reinterpret_cast<uint8_t*>(record) + kHeader, packet + kHeader, headerLength - kHeader);
    record->dwAllocatedSize = allocated;
    // The header was replaced underneath this view, so the record is attached again before further
    // use.
    out.attachStream(record);
    if (!out.setFormat(ZTCI_FMT_PADDEDLINEAR, 0)) return ZTCI_ERROR_NO_SPACE;
    // Refused only now, so that the refused output carries the restored header. The copy loop
    // below has no size test of its own.
    if (hasEmptyPacket(in)) return refusePicture(out);

    // Cannot wrap, as total includes the first packet, which is at least headerLength long. With a
    // headerLength of 200 and packets of 1400, 1400 and 500 bytes, size is 3100: 1200 from the
    // first packet and 1900 from the others.
    const uint64_t size = total - headerLength;
    const bool contiguous = arePacketsContiguous(in);
    if (!fitsOutput(out, size)) {
        // fitsOutput() has already decided; the conditions in these texts are not evaluated here,
        // only passed on with a plain false.
        if (contiguous) {
            zt_ci::check(false,
                         "oStreamOut.getMaxPacketBufferSize()>=(int)(dwTotalPacketSize-oStreamOut.getHeaderLength()+"
                         "ZTCI_PADDED_LINEAR_PADDING_SIZE)");
            zt_ci::check(false,
                         "(unsigned)oStreamOut.getMaxPacketBufferSize()>=dwTotalPacketSize-oStreamOut.getHeaderLength()"
                         "+ZTCI_PADDED_LINEAR_PADDING_SIZE");
        }
        return ZTCI_ERROR_NO_SPACE;
    }
    uint8_t* to = out.getData() + sizeof(uint32_t);
    if (contiguous) {
        // One copy runs on across all packet boundaries, which holds only because the packets lie
        // back to back.
        std::memcpy(to, packet + headerLength, size);
    } else {
        std::memcpy(to, packet + headerLength, first - headerLength);
        to += first - headerLength;
        const int count = in.getNbPackets();
        for (int i = 1; i < count; ++i) {
            const unsigned bytes = static_cast<unsigned>(in.getPacketSize(i));
            std::memcpy(to, in.getPacketData(i), bytes);
            to += bytes;
        }
    }
    finishPicture(out, static_cast<uint32_t>(size));
    return ZTCI_RET_OK;
}
