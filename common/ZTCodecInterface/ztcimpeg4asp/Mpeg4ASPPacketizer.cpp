/*
 * Turns one coded picture into a list of packet descriptors, either one descriptor for the whole
 * picture or a run of MTU-sized pieces led by a byte-swapped copy of the picture's header. init
 * checks the input description and builds the output one; packetize and the size query are refused
 * until setup has followed it. packetize copies the header, checks the picture's byte count
 * against its record, then describes the bytes itself or hands over to packetizeZtsp. Both paths
 * store pointers, so the input and the shared header buffer must outlive the use of the output.
 */
#include "Mpeg4ASPPacketizer.h"

#include <strings.h>

#include <cstring>

#include "Bitstream.h"
#include "JLog.h"
#include "VideoInfo.h"

namespace {

constexpr unsigned kNotInitOrSetup = ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP;
// Rounds the byte size up to whole 64-bit words: (100 + 7) / 8 = 13 words, or 104 bytes.
constexpr unsigned kHeaderWords = (Mpeg4ASPPacketizer::kHeaderBufferSize + 7) / 8;

}  // namespace

Mpeg4ASPPacketizer::Mpeg4ASPPacketizer(const std::string& mode) : Mpeg4ASPPacketStage("Mpeg4ASPPacketizer") {
    m_sMode = mode;
    setName("MPEG4ASP CI Packetizer");
}

Mpeg4ASPPacketizer::~Mpeg4ASPPacketizer() = default;

int Mpeg4ASPPacketizer::getSetupSchema(const char** ppszSchema) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("getSetupSchema"))) return r;
    if (!ppszSchema) {
        logError("Mpeg4ASPPacketizer::getSetupSchema(): ppszSchema is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppszSchema = m_poSetupParams->getSchema();
    return ZTCI_RET_OK;
}

int Mpeg4ASPPacketizer::getSetup(const char** ppszSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("getSetup"))) return r;
    if (!ppszSetup) {
        logError("Mpeg4ASPPacketizer::getSetup(): ppszSetup is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppszSetup = m_poSetupParams->getConfig(false);
    return ZTCI_RET_OK;
}

std::unique_ptr<zt_ci::ZTVideoInfo> Mpeg4ASPPacketizer::outputFor(const ZTCIVideoInfo* psInfo) const {
    return std::make_unique<zt_ci::ZTVideoInfo>(psInfo, kOutputMimeType, m_sMode.c_str(), 0);
}

// The state moves on in the last step, so a failed init leaves the object not initialized and the
// call can be repeated with a better description.
int Mpeg4ASPPacketizer::init(const ZTCIVideoInfo* psInfo) {
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, method("init"))) return r;
    if (!psInfo) {
        logError("Mpeg4ASPPacketizer()::init(): pCIVideoInfo is NULL, make sure you set it later\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // The type is compared without regard to case, and before the full description is read, so a
    // wrong type is reported as a bad format and not as a wrong parameter.
    if (strcasecmp(zt_ci::ZTVideoInfoNoXml::getMIMEType(*psInfo).c_str(), kInputMimeType) != 0) {
        logError("Mpeg4ASPPacketizer::init(): Wrong VideoInfo input MimeType (should be video/x-zt-mp4v-es)\n");
        return ZTCI_ERROR_BAD_FORMAT;
    }
    if (!readDescriptions(psInfo, m_poInputVideoInfo, m_poOutputVideoInfo, method("init")))
        return ZTCI_ERROR_WRONG_PARAM;
    // packetizeZtsp writes to this buffer without testing it, so it has to exist before the state
    // lets packetize through. The linear mode has no use for it.
    if (isZtsp()) m_pHeaderBuffer = std::make_unique<uint64_t[]>(kHeaderWords);
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

int Mpeg4ASPPacketizer::getOutBitstreamAllocSize(unsigned* pdwSize) {
    if (int r = checkStateForbidden(kNotInitOrSetup, method("getOutBitstreamAllocSize"))) return r;
    if (!pdwSize) {
        logError("Mpeg4ASPPacketizer::getOutBitstreamAllocSize(): pdwSize is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!isZtsp()) {
        // The header, the list head and one descriptor.
        *pdwSize = ZTCI_PACKET_BITSTREAM_MIN_SIZE(1);
        return ZTCI_RET_OK;
    }
    // One descriptor per packet of the largest picture with the largest
    // header, one more for the split first packet, and room for the header
    // and list head: 7 descriptors' worth covers both. Formed in 64 bits: the
    // nominal size plus the MTU can pass 32 bits.
    const uint64_t mtu = m_dwMTU ? m_dwMTU : 1;
    const uint64_t nominal = m_poOutputVideoInfo->getNomMaxBitstreamSize();
    // Division rounded up. With a nominal size of 100000 bytes and an MTU of 1400, (100000 + 100 +
    // 1399) / 1400 gives 72 packets, so 79 descriptors' worth of space is asked for.
    const uint64_t packets = (nominal + kHeaderBufferSize + mtu - 1) / mtu;
    const uint64_t size = (packets + 7) * sizeof(ZTCIPacketDescriptor);
    *pdwSize = size > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(size);
    return ZTCI_RET_OK;
}

int Mpeg4ASPPacketizer::packetize(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) {
    if (int r = checkStateForbidden(kNotInitOrSetup, method("packetize"))) return r;
    if (!psIn) {
        logError("packetize(): No input stream");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!psOut) {
        logError("packetize(): No output stream");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Counted before the picture is examined, so empty and refused pictures are part of the total
    // too.
    ++m_dwNrInputPics;
    const zt_ci::ConstBitstream in(psIn);
    zt_ci::Bitstream out(psOut);
    // The header goes to the output first, because the paths for empty and refused pictures also
    // hand back an output and work on its header.
    if (!out.copyHeaderFrom(in)) {
        logError("packetize(): Not enough space allocated in output bitstream");
        return ZTCI_ERROR_NO_SPACE;
    }
    if (in.getFlags() == ZTCI_PICFLAG_EMPTY) {
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        ++m_dwNrInEmptyPics;
        return ZTCI_RET_MISS_DATA;
    }
    if (in.getFormat() != ZTCI_FMT_PADDEDLINEAR) {
        logError("packetize(): Wrong input stream format (should be ZTCI_FMT_PADDEDLINEAR)");
        ZT_LOG(JLOG_WARNING,
               "packetize(): ERROR_ILL_DATA: Wrong input stream format %d (should be ZTCI_FMT_PADDEDLINEAR)",
               static_cast<int>(in.getFormat()));
        return refusePicture(out);
    }
    // The picture's byte count comes with the picture: it must describe
    // bytes inside the record, behind a whole header, before any of them is
    // pointed at (or, in "ztsp", sent).
    const uint64_t headerLength = in.getHeaderLength();
    // Both lengths are held in 64 bits so that adding the size of the count to the header length
    // cannot wrap around.
    const uint64_t allocated = in.getAllocatedSize();
    uint32_t count = 0;
    if (headerLength < ZTCI_BITSTREAM_HEADER_SIZE || headerLength + sizeof count > allocated) {
        logErrorF("packetize(): input header of %u bytes does not fit its record of %u bytes",
                  static_cast<unsigned>(headerLength), static_cast<unsigned>(allocated));
        return refusePicture(out);
    }
    // The data starts with a 32-bit byte count, followed by the picture. memcpy reads it whatever
    // the alignment of the data.
    std::memcpy(&count, in.getData(), sizeof count);
    // The test above guarantees that this subtraction does not go below zero. For a header of 48
    // bytes in a record of 60, 8 bytes remain after the count, so a count of 9 is refused.
    if (count > allocated - headerLength - sizeof count) {
        logErrorF("packetize(): picture of %u bytes does not fit its record of %u bytes", count,
                  static_cast<unsigned>(allocated));
        return refusePicture(out);
    }
    if (isZtsp()) return packetizeZtsp(in, out, count);

    if (!out.setFormat(ZTCI_FMT_PACKET, 1)) {
        logError("packetize(): Not enough space allocated in output bitstream");
        return ZTCI_ERROR_NO_SPACE;
    }
    out.addPacket(in.getLinearData(), count, 0);
    m_dwCodedPicSize = out.getDataSize();
    return ZTCI_RET_OK;
}

// Lays the header and the picture end to end as one run of bytes and cuts it at multiples of the
// MTU. With a header of 48, a picture of 3000 and an MTU of 1400, the total is 3048 and makes 3
// packets: 48 + 1352 bytes, then 1400 from picture offset 1352, then 248 from offset 2752. The
// caller has already checked pictureSize against the record.
int Mpeg4ASPPacketizer::packetizeZtsp(const zt_ci::ConstBitstream& in, zt_ci::Bitstream& out, unsigned pictureSize) {
    const unsigned headerLength = in.getHeaderLength();
    if (headerLength > kHeaderBufferSize) {
        // The header travels whole in the first packet; one longer than the
        // header buffer is of a version this packetizer does not know.
        logErrorF("packetize(): input header of %u bytes is longer than the %u bytes this packetizer sends",
                  headerLength, kHeaderBufferSize);
        return refusePicture(out);
    }
    const uint64_t mtu = m_dwMTU;
    const uint64_t total = uint64_t(headerLength) + pictureSize;
    const uint64_t packets = (total + mtu - 1) / mtu;
    // One descriptor more than there are packets, because the header and the first picture bytes
    // lie in different memory and so packet 0 needs two.
    if (packets + 1 > UINT32_MAX || !out.setFormat(ZTCI_FMT_PACKET, static_cast<unsigned>(packets + 1))) {
        logError("packetize(): Not enough space allocated in output bitstream");
        return ZTCI_ERROR_NO_SPACE;
    }

    uint8_t* header = reinterpret_cast<uint8_t*>(m_pHeaderBuffer.get());
    // The byte order is changed in a copy, since the input belongs to the caller and is const. The
    // length test at the top keeps this copy inside the buffer.
    std::memcpy(header, in.getConstZTCIBitstreamPtr(), headerLength);
    zt_ci::Bitstream network(reinterpret_cast<ZTCIBitstream*>(header));
    if (!network.headerToNetworkOrder()) return ZTCI_ERROR_WRONG_VERSION;

    const uint8_t* picture = in.getLinearData();
    out.addPacket(header, headerLength, 0);
    // Header and picture fit into one MTU together, so both pieces carry packet number 0 and the
    // picture is not split.
    if (packets == 1) {
        out.addPacket(picture, pictureSize, 0);
    } else {
        // Packet k >= 1 starts k MTUs into the sent bytes, i.e. k * MTU - H
        // bytes into the picture; packet 0 takes what the header leaves.
        out.addPacket(picture, static_cast<unsigned>(mtu - headerLength), 0);
        for (uint64_t k = 1; k < packets; ++k) {
            const uint64_t start = k * mtu - headerLength;
            // Packets before the last are full; the last takes what is left of the total, which is
            // 3048 - 2 * 1400 = 248 in the example above.
            const uint64_t size = k + 1 < packets ? mtu : total - k * mtu;
            out.addPacket(picture + start, static_cast<unsigned>(size), static_cast<unsigned>(k));
        }
    }
    m_dwCodedPicSize = out.getDataSize();
    return ZTCI_RET_OK;
}
