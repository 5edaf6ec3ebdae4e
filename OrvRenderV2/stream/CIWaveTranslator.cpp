/*
 * Turns a wave header and its frame into a stream description and a bitstream for the media
 * output, and companded audio bytes into samples through a table. For a complete frame the time
 * and codec are read and the stored description updated first, then the header is handed on, and
 * last the frame goes out. The description is kept in video, and descriptionSent tells whether the
 * output has it in its present form: a change clears the flag, sending sets it. reset drops both
 * and restarts the frame numbering.
 */
#include "CIWaveTranslator.h"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "Bitstream.h"
#include "ChunkHeader.h"
#include "MediaOutput.h"
#include "Timestamp.h"
#include "VideoInfo.h"
#include "jerror.h"

namespace kt {

namespace {

constexpr const char* kName = "CIWaveTranslator";
constexpr const char* kWaveletMime = "video/x-ztv1";
constexpr const char* kJpeg2000Mime = "video/x-zt-jpeg2000";
constexpr unsigned kMaxBitstreamSize = 131616;
constexpr unsigned kWidth = 720;
// The substream list ahead of the frame bytes: count, total size, and an
// offset and a size per subband.
constexpr unsigned kListBytes = 8 + CIWaveTranslator::kSubbands * 8;
// 8 + 42 x 8 = 344. The frame bytes are copied in right behind the list, so another subband count
// moves them as well.
static_assert(kListBytes == 344);

// Answers 0 both for a header of another type and for a codec number other than 1 and 2, so
// callers need to test for the two known codecs only.
int codecOf(const ChunkHeader& header) {
    const auto* wave = dynamic_cast<const WaveHeader*>(&header);
    const int codec = wave ? wave->getCodecType() : 0;
    return codec == CIWaveTranslator::Wavelet || codec == CIWaveTranslator::Jpeg2000 ? codec : 0;
}

// Each byte is widened to unsigned before its shift: a byte of 0x80 or more shifted by 24 as an
// int would run into the sign bit. Reading bytewise also works at any alignment.
std::uint32_t wordAt(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Fills the table once so that audio costs one lookup per byte. Byte 0x80 has the complement 0x7F,
// exponent 7 and mantissa 15, which gives ((120 + 132) << 7) - 132 = 32124; byte 0x00 gives
// -32124, and byte 0xFF gives 0.
CIWaveTranslator::CIWaveTranslator(MediaOutput* output) : CITranslator(output) {
    // ITU-T G.711: the complemented byte's exponent (bits 6-4) and mantissa
    // (bits 3-0); bit 7 of the byte itself set means positive.
    for (int byte = 0; byte < 256; ++byte) {
        // The mask cuts the int complement back to 8 bits. The complement's own top bit is left
        // out of the exponent below, since the sign is taken from the uncomplemented byte.
        const int complement = ~byte & 0xFF;
        const int exponent = (complement >> 4) & 7;
        const int mantissa = complement & 0x0F;
        const int magnitude = ((mantissa * 8 + 132) << exponent) - 132;
        muLaw[byte] = static_cast<std::int16_t>((byte & 0x80) ? magnitude : -magnitude);
    }
}

CIWaveTranslator::~CIWaveTranslator() = default;

// With video gone, the next header builds a fresh description, and numbering starts again at 0.
int CIWaveTranslator::reset() {
    videoFrameCounter = 0;
    descriptionSent = false;
    video.reset();
    return 0;
}

int CIWaveTranslator::takeCompleteFrame(ChunkHeader* header, const std::uint8_t* frame, unsigned size) {
    // The header was handed over with the call, so it has to be destroyed here even though nothing
    // is sent.
    if (ignoredWithoutOutput(kName, "takeCompleteFrame", "frame")) {
        delete header;
        return 0;
    }
    std::uint64_t ts = 0;
    int codec = 0;
    if (dynamic_cast<WaveHeader*>(header)) {
        // Time and codec are copied out before takeChunkHeader, because the header belongs to
        // someone else, or is already destroyed, after that call.
        ts = header->getTimestamp();
        codec = codecOf(*header);
        updateVideoInfo(*header);
        takeChunkHeader(header);
    } else {
        // Reached for a null header, where delete does nothing, and for a header of another type.
        // Time and codec stay 0, so the frame below is dropped as one of no known codec.
        delete header;
        trace(2, "CIWaveTranslator::takeCompleteFrame(): Ignoring NULL ChunkHeader\n");
    }
    if (frame)
        onVideoBitstream(codec, ts, frame, size);
    else
        trace(2, "CIWaveTranslator::takeCompleteFrame(): Ignoring NULL frame\n");
    return 0;
}

int CIWaveTranslator::takeChunkHeader(ChunkHeader* header) {
    // The header is read before passChunkHeader gives it away. Without an output there is nobody
    // to describe the stream to, and the header is only destroyed.
    if (header && mediaOutput) updateVideoInfo(*header);
    return passChunkHeader(kName, header);
}

int CIWaveTranslator::takeMetaData(MetaData* metaData) { return passMetaData(kName, metaData); }

int CIWaveTranslator::takeAudioData(const std::uint8_t* bytes, unsigned length) {
    if (!bytes || length == 0) return 0;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(length) * 2);
    for (unsigned i = 0; i < length; ++i) {
        // The sample is made unsigned before it is split, low byte first: -132 is 0xFF7C and
        // becomes 0x7C, 0xFF.
        const auto value = static_cast<std::uint16_t>(muLaw[bytes[i]]);
        samples[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
        samples[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    if (mediaOutput) {
        trace(4, "CIWaveTranslator::takeAudioData\n");
        mediaOutput->takeLegacyAudio(samples.data(), static_cast<unsigned>(samples.size()));
    }
    return 0;
}

// Collects the starts first and derives the sizes afterwards, as a size needs the start that
// follows it. In a 43-byte frame with markers at words 0 and 5 the offsets are 0 and 20 and the
// sizes 20 and 23. A null frame answers 0.
int CIWaveTranslator::findSubbands(const std::uint8_t* bytes, unsigned size, unsigned offsets[kSubbands],
                                   unsigned sizes[kSubbands]) {
    if (!bytes) return 0;
    const unsigned words = size / 4;
    int found = 0;
    // A marker needs two whole words, so the last word cannot start one. Written as w + 1 < words,
    // the test also holds for frames shorter than 4 bytes, where words - 1 would wrap.
    for (unsigned w = 0; w + 1 < words && found < kSubbands; ++w) {
        if (wordAt(bytes + 4 * w) != 0xFFFFFFFFu) continue;
        const std::uint32_t next = wordAt(bytes + 4 * (w + 1));
        const unsigned top = next >> 24;
        const bool marker =
            (top >= 0x81 && top <= 0x84) || top == 0x8F || (found == 0 && (next == 0x40000000u || next == 0x41000000u));
        if (!marker) continue;
        offsets[found++] = 4 * w;
        ++w;  // the marker's second word starts nothing
    }
    // The last start found reaches to size and not to the last whole word, which is how the tail
    // bytes get in.
    for (int i = 0; i < found; ++i) sizes[i] = (i + 1 < found ? offsets[i + 1] : size) - offsets[i];
    return found;
}

// Creates the description on first use and rewrites it only while it is unsent. An unknown codec
// leaves the MIME type as it was.
void CIWaveTranslator::updateVideoInfo(const ChunkHeader& header) {
    if (!video) {
        video = std::make_unique<zt_ci::ZTVideoInfo>();
        video->reset();
        descriptionSent = false;
    }
    const bool pal = header.isPAL();
    const int codec = codecOf(header);
    const unsigned coded = codec == Jpeg2000 ? (pal ? 576 : 486) : (pal ? 288 : 240);
    const unsigned visible = pal ? 576 : (codec == Jpeg2000 ? 486 : 480);
    // Compared with the values stored by the last rewrite. Wavelet goes from 240 to 288 lines when
    // the standard changes to PAL, JPEG 2000 from 486 to 576, so the height shows a change of
    // standard as well.
    if ((codec == Wavelet && video->getMIMEType() != kWaveletMime) ||
        (codec == Jpeg2000 && video->getMIMEType() != kJpeg2000Mime) || video->getHeight() != coded)
        descriptionSent = false;
    // The output already has this description, and none of the values set below can differ from
    // it.
    if (descriptionSent) return;
    video->setWidth(kWidth);
    video->setHeight(coded);
    if (pal) {
        video->setPictureRate(2500u, 100u);
        video->setPixelAspectRatio(59, 54);
        video->setVisibleRegion(13, 33, kWidth - 23, visible - 66);
    } else {
        video->setPictureRate(30000u, 1001u);
        video->setPixelAspectRatio(10, 11);
        video->setVisibleRegion(8, 10, kWidth - 21, visible - 32);
    }
    video->setStreamIndexStep(1);
    video->setNomMaxBitstreamSize(kMaxBitstreamSize);
    video->setInterlace(ZTCI_TOP_FIELD);
    video->setGDRPeriod(0);
    video->setMaxNonDisposableAccLvl(0);
    video->setDecoderPipe(0);
    video->setTimeReversed(0);
    if (codec == Wavelet) video->setMIMEType(kWaveletMime);
    if (codec == Jpeg2000) video->setMIMEType(kJpeg2000Mime);
}

// Leaves descriptionSent clear when there is no output or no description, so a later frame tries
// again.
void CIWaveTranslator::sendVideoInfo(std::uint64_t ts) {
    if (!mediaOutput || !video) return;
    if (tracesAt(3)) {
        const unsigned num = video->getPictureRateNum(), den = video->getPictureRateDen();
        tracef(3,
               "CIWaveTranslator::sendVideoInfo(): Timestamp = %" PRIu64
               " (%s): sending VideoInfo [Size=%ux%u, PPS=%u/%u (%.2lf), Step=%u, AR=%u/%u, Interlacing=\"%s\", "
               "MimeType=\"%s\", MaxNomBitstreamSize=%u]\n",
               ts, TimestampToString(ts).c_str(), video->getWidth(), video->getHeight(), num, den,
               den ? static_cast<double>(num) / den : 0.0, video->getStreamIndexStep(), video->getPARNum(),
               video->getPARDen(), video->getInterlaceText().c_str(), video->getMIMEType().c_str(),
               video->getNomMaxBitstreamSize());
    }
    // The output gets a copy of its own; video stays here as the state that updateVideoInfo
    // compares the next header with.
    mediaOutput->takeVideoInfo(ts, new zt_ci::ZTVideoInfo(*video));
    descriptionSent = true;
}

// Wraps one frame and passes it on. A frame that fails to parse or to allocate is traced and
// dropped without using up a sequence number.
void CIWaveTranslator::onVideoBitstream(int codec, std::uint64_t ts, const std::uint8_t* bytes, unsigned size) {
    if (!mediaOutput) return;
    // A frame of no known codec is dropped before its description is sent:
    // a renderer would look for a decoder of an empty type.
    if (codec != Wavelet && codec != Jpeg2000) return;
    if (!descriptionSent) sendVideoInfo(ts);
    std::unique_ptr<zt_ci::Bitstream> frame;
    try {
        if (codec == Wavelet) {
            unsigned offsets[kSubbands], sizes[kSubbands];
            const int found = findSubbands(bytes, size, offsets, sizes);
            // All 42 subbands are required, because each of the descriptors filled below takes its
            // values from offsets and sizes, which are written only as far as found.
            if (found < kSubbands) {
                tracef(1,
                       "CIWaveTranslator::onVideoBitstream(): Failed to parse Wavelet bitstream of size %d - only %d "
                       "subbands found\n",
                       static_cast<int>(size), found);
                return;
            }
            frame = std::make_unique<zt_ci::Bitstream>(size, ZTCI_FMT_SUBSTREAM, kSubbands);
            std::uint8_t* list = frame->getData();
            const std::uint32_t count = kSubbands, total = 0;
            std::memcpy(list, &count, 4);
            std::memcpy(list + 4, &total, 4);
            std::memcpy(list + kListBytes, bytes, size);
            // Descriptor offsets include the bitstream's header length and the list. A subband at
            // byte 20 of the frame gets header length + 344 + 20 = header length + 364.
            const unsigned start = frame->getHeaderLength() + kListBytes;
            for (int i = 0; i < kSubbands; ++i) {
                ZTCISubstreamDescriptor* d = frame->getSubstreamDescriptor(static_cast<unsigned>(i));
                d->dwOffset = start + offsets[i];
                d->dwSize = sizes[i];
            }
        } else {
            frame = std::make_unique<zt_ci::Bitstream>(size, ZTCI_FMT_PADDEDLINEAR, 0);
            if (!frame->setLinearData(bytes, size)) frame.reset();
        }
    } catch (JError* e) {
        // The error is thrown as a pointer, so the catcher deletes it. Clearing frame leads into
        // the same failure path as a refused setLinearData.
        delete e;
        frame.reset();
    }
    if (!frame) {
        tracef(1,
               codec == Wavelet ? "CIWaveTranslator::onVideoBitstream(): Failed to allocate Bitstream of size %d\n"
                                : "CIWaveTranslator::onVideoBitstream(): Failed to allocate Bitstream of size %d",
               static_cast<int>(size));
        return;
    }
    frame->setTimestamp(ts);
    // Numbered before the increment, so the first frame after a reset carries 0 and the trace
    // below shows the same number.
    frame->setSequenceNumber(videoFrameCounter);
    frame->setPictureType(0);
    frame->setFlags(3);
    frame->setSystemFlags(0);
    if (tracesAt(4))
        tracef(4,
               "CIWaveTranslator::onVideoBitstream(): Timestamp = %" PRIu64 " (%s), Sending video frame %6" PRIu64
               " of size %d\n",
               ts, TimestampToString(ts).c_str(), videoFrameCounter, static_cast<int>(size));
    ++videoFrameCounter;
    // release gives up ownership, and the media output holds the bitstream from here on.
    mediaOutput->takeVideoFrame(frame.release());
}

}  // namespace kt
