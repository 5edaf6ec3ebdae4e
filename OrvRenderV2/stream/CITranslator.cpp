/*
 * Holds what translators share: the paused flag, the stream format, formatted tracing, the
 * hand-over of chunk headers and metadata, and text descriptions for traces. Headers and metadata
 * arrive as owned pointers, and each non-null one is either passed to the MediaOutput or deleted
 * when there is none.
 */
#include "CITranslator.h"

#include <cstdarg>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "ChunkHeader.h"
#include "MediaOutput.h"
#include "MetaData.h"
#include "Timestamp.h"
#include "VideoInfo.h"

namespace kt {

// The output is not owned, so the pointer is dropped and not deleted.
CITranslator::~CITranslator() { mediaOutput = nullptr; }

// The stream format and the output survive a reset.
int CITranslator::reset() {
    paused = false;
    return 0;
}

int CITranslator::setStreamFormat(std::uint8_t format) {
    streamFormat = format;
    return 0;
}

void CITranslator::pause() {
    paused = true;
    trace(3, "CITranslator::pause()\n");
}

void CITranslator::resume() { paused = false; }

// The level is checked before formatting, so a silent trace costs little. The caller's arguments
// are still evaluated, which is why callers with costly ones, such as timestamp texts, ask
// tracesAt first.
void CITranslator::tracef(int level, const char* format, ...) {
    if (!tracesAt(level)) return;
    va_list arguments;
    va_start(arguments, format);
    const std::string text = vformatString(format, arguments);
    va_end(arguments);
    trace(level, text.c_str());
}

// True tells the caller to give up and to free whatever it was handed.
bool CITranslator::ignoredWithoutOutput(const char* className, const char* operation, const char* what) {
    if (mediaOutput != nullptr) return false;
    tracef(2, "%s::%s(): Ignoring %s because no MediaOutput\n", className, operation, what);
    return true;
}

int CITranslator::passChunkHeader(const char* className, ChunkHeader* header) {
    if (header == nullptr) {
        tracef(2, "%s::takeChunkHeader(): Ignoring NULL ChunkHeader\n", className);
        return 0;
    }
    if (ignoredWithoutOutput(className, "takeChunkHeader", "ChunkHeader")) {
        delete header;
        return 0;
    }
    // From here the header belongs to the output and must not be used again.
    mediaOutput->takeChunkHeader(header);
    return 0;
}

int CITranslator::passMetaData(const char* className, MetaData* metaData) {
    if (metaData == nullptr) {
        tracef(2, "%s::takeMetaData(): Ignoring NULL MetaData\n", className);
        return 0;
    }
    if (ignoredWithoutOutput(className, "takeMetaData", "MetaData")) {
        delete metaData;
        return 0;
    }
    tracef(4, "%s::takeMetaData\n", className);
    mediaOutput->takeMetaData(metaData);
    return 0;
}

std::string describeFrame(const zt_ci::ConstBitstream& frame) {
    const std::uint64_t ts = frame.getTimestamp();
    // Both low flag bits must be set for a key frame, so audio frames, sent with flags 3, also
    // read as Key. The payload is the allocated size without the header, including any padding.
    return formatString("%s Frame, StreamIndex = %" PRIu64 ", Timestamp = %" PRIu64 " (%s), Payload Size = %d",
                        (frame.getFlags() & 3) == 3 ? "Key" : "  P", frame.getSequenceNumber(), ts,
                        TimestampToString(ts).c_str(),
                        static_cast<int>(frame.getAllocatedSize() - frame.getHeaderLength()));
}

std::string describeVideoInfo(const zt_ci::ZTVideoInfo& info) {
    int bandwidth = 0;
    // Reading an integer parameter leaves the description as it was.
    if (!const_cast<zt_ci::ZTVideoInfo&>(info).getIntegerStreamParam(&bandwidth, "Bandwidth_SBR", "ActualBandwidth"))
        bandwidth = 0;
    const unsigned num = info.getPictureRateNum();
    const unsigned den = info.getPictureRateDen();
    // A zero denominator, as in a description not yet filled, prints a rate of 0.00 instead of
    // dividing by zero.
    return formatString(
        "Size=%dx%d, PPS=%d/%d (%.2lf), Step=%d, Bitrate=%d, AR=%d/%d, Interlacing=\"%s\", MimeType=\"%s\", "
        "MaxNomBitstreamSize=%d",
        static_cast<int>(info.getWidth()), static_cast<int>(info.getHeight()), static_cast<int>(num),
        static_cast<int>(den), den != 0 ? static_cast<double>(num) / den : 0.0,
        static_cast<int>(info.getStreamIndexStep()), bandwidth, static_cast<int>(info.getPARNum()),
        static_cast<int>(info.getPARDen()), info.getInterlaceText().c_str(), info.getMIMEType().c_str(),
        static_cast<int>(info.getNomMaxBitstreamSize()));
}

std::string describeAudioInfo(const zt_ci::ZTAudioInfo& info) {
    return formatString(
        "Channels=%d, SamplingRate=%d, BitsPerSample=%d, SamplesPerFrame=%d, MimeType=\"%s\", MaxNomBitstreamSize=%d",
        static_cast<int>(info.getNumberOfChannels()), static_cast<int>(info.getSamplingRate()),
        static_cast<int>(info.getBitsPerSample()), static_cast<int>(info.getSamplingsPerFrame()), info.getMIMEType(),
        static_cast<int>(info.getNomMaxBitstreamSize()));
}

}  // namespace kt
