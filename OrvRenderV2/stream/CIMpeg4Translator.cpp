/*
 * Turns chunk headers and raw stream bytes into stamped video and audio frames for the
 * MediaOutput. A chunk header first sets the time reference and the basic video description; bytes
 * then go to the parser chosen by the stream format, which calls back into onVideoBitstream or
 * onAudioBitstream. Those callbacks stamp the frame, refresh the description from the frame's own
 * headers, send the description if it changed and then the frame. The dirty flags carry a change
 * noted at a chunk header over to the frame that completes it. Headers have to come before bytes,
 * because frames without a time reference are dropped.
 */
#include "CIMpeg4Translator.h"

#include <cinttypes>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "ChunkHeader.h"
#include "EsHeaders.h"
#include "MediaOutput.h"
#include "Timestamp.h"
#include "VideoInfo.h"
#include "jerror.h"

namespace kt {

namespace {

constexpr const char* kName = "CIMpeg4Translator";
// Two bit rates count as equal up to and including this difference: 1000000 and 1000400 are the
// same, 1000401 is a change.
constexpr std::uint32_t kBitRateTolerance = 400;
constexpr unsigned kMaxBandwidthMbs = 688128;
constexpr unsigned kAudioMaxBitstreamSize = 8192;
// Used in the video trace alone, where a PTS with this bit set is marked with an asterisk.
constexpr std::uint64_t kBit32 = 1ull << 32;

bool isFieldSize(unsigned w, unsigned h) { return (w == 704 || w == 720) && (h == 240 || h == 288); }
bool isFullFrameSize(unsigned w, unsigned h) { return (w == 704 || w == 720) && (h == 480 || h == 576); }

// Subtracts the smaller from the larger, since an unsigned difference taken the other way would
// wrap to a huge value.
bool farApart(std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) > kBitRateTolerance; }

void join(std::string& notes, const char* name) {
    if (!notes.empty()) notes += "/";
    notes += name;
}

}  // namespace

// Both parsers start with audio off to agree with audioEnabled, which is false until enableAudio
// is called.
CIMpeg4Translator::CIMpeg4Translator(MediaOutput* output) : CITranslator(output), times(this) {
    VwebParser::setAudioEnabled(false);
    BrantiskParser::setAudioEnabled(false);
}

CIMpeg4Translator::~CIMpeg4Translator() = default;

// Marks both descriptions dirty so that the next frames rebuild and resend them. It covers this
// class's own members; the audio switches inside the parsers are left to reset().
void CIMpeg4Translator::clearState() {
    audioEnabled = false;
    chunkAudioOn = false;
    video.reset();
    videoDirty = true;
    audio.reset();
    audioDirty = true;
    videoParameters.reset();
    audioParameters.reset();
    iFrameSeen = false;
    videoFrameCounter = 0;
    audioFrameCounter = 0;
    times.reset();
}

// Also clears the paused flag through CITranslator::reset(), while the stream format and the
// output stay set. Audio ends up off, so a caller that wants it must enable it again afterwards.
int CIMpeg4Translator::reset() {
    trace(3, "CIMpeg4Translator::reset()\n");
    VwebParser::reset();
    BrantiskParser::reset();
    CITranslator::reset();
    clearState();
    VwebParser::setAudioEnabled(false);
    BrantiskParser::setAudioEnabled(false);
    return 0;
}

// The parsers finish before reset() runs: a frame handed over at that point still finds its
// description and time reference, which reset() then discards.
int CIMpeg4Translator::finish() {
    trace(3, "CIMpeg4Translator::finish()\n");
    VwebParser::finish();
    BrantiskParser::finish();
    reset();
    return 0;
}

// Three switches have to agree: the parsers' own two, and audioEnabled, which onAudioBitstream
// checks.
void CIMpeg4Translator::enableAudio(bool enable) {
    audioEnabled = enable;
    VwebParser::setAudioEnabled(enable);
    BrantiskParser::setAudioEnabled(enable);
}

void CIMpeg4Translator::resume() {
    if (!paused) return;
    paused = false;
    iFrameSeen = false;
    trace(3, "CIMpeg4Translator::resume()\n");
}

int CIMpeg4Translator::takeData(const std::uint8_t* bytes, unsigned length) {
    if (mediaOutput == nullptr || bytes == nullptr) return 0;
    if (getStreamFormat() == 0)
        VwebParser::writeData(bytes, length, false);
    else
        BrantiskParser::writeData(bytes, length, false);
    return 0;
}

int CIMpeg4Translator::takeChunkHeader(ChunkHeader* header) {
    if (header != nullptr && mediaOutput != nullptr) {
        // The header is read in full before passChunkHeader, which either gives the pointer to the
        // output or deletes it.
        times.updateTimestampReference(header, false);
        updateVideoInfo(header, false);
        updateAudioInfo(header);
    }
    return passChunkHeader(kName, header);
}

int CIMpeg4Translator::takeMetaData(MetaData* metaData) { return passMetaData(kName, metaData); }

// Goes straight to the output, past the parsers, the time base and the audioEnabled switch.
int CIMpeg4Translator::takeAudioData(const std::uint8_t* bytes, unsigned length) {
    if (mediaOutput != nullptr) mediaOutput->takeLegacyAudio(bytes, length);
    return 0;
}

// Takes over the header in every case: it is deleted here when there is no output, otherwise
// handed to the output. The frame bytes are only read. A null header does not stop the frame,
// which is then stamped from the reference set earlier.
int CIMpeg4Translator::takeCompleteFrame(ChunkHeader* header, const std::uint8_t* frame, unsigned size) {
    if (ignoredWithoutOutput(kName, "takeCompleteFrame", "frame")) {
        delete header;
        return 0;
    }
    if (header != nullptr) {
        const std::uint64_t t = header->getTimestamp();
        if (tracesAt(4))
            tracef(4, "CIMpeg4Translator::takeCompleteFrame(): Timestamp = %" PRIu64 " (%s), Chunk size %d\n", t,
                   TimestampToString(t).c_str(), static_cast<int>(size));
        // Passing true selects I-frame mode, so the description gets a fixed GOP of 1 and a GDR
        // period of 0. Both updates must come before takeChunkHeader, which gives the header away.
        times.updateTimestampReference(header, true);
        updateVideoInfo(header, true);
        mediaOutput->takeChunkHeader(header);
    } else {
        trace(2, "CIMpeg4Translator::takeCompleteFrame(): Ignoring NULL ChunkHeader\n");
    }
    if (frame == nullptr) {
        trace(2, "CIMpeg4Translator::takeCompleteFrame(): Ignoring NULL frame\n");
        return 0;
    }
    if (getStreamFormat() == 0) {
        // Audio is switched off for this one write so that a complete frame yields video alone,
        // then put back to what it was for later takeData calls.
        const bool wasOn = VwebParser::isAudioEnabled();
        VwebParser::setAudioEnabled(false);
        VwebParser::writeData(frame, size, true);
        VwebParser::setAudioEnabled(wasOn);
    } else {
        const bool wasOn = BrantiskParser::isAudioEnabled();
        BrantiskParser::setAudioEnabled(false);
        BrantiskParser::writeData(frame, size, true);
        BrantiskParser::setAudioEnabled(wasOn);
    }
    return 0;
}

// For example, code 2 gives 352 x 288 for PAL and 352 x 240 for NTSC. The 0 x 0 of an unknown code
// leaves the description without a size, and video is held back until one is known.
void CIMpeg4Translator::sizeFromResolution(bool pal, unsigned resolution, unsigned* width, unsigned* height) {
    const unsigned w = 704;
    const unsigned h = pal ? 576 : 480;
    switch (resolution) {
        case 0: *width = w, *height = h; break;
        case 1: *width = w, *height = h / 2; break;
        case 2: *width = w / 2, *height = h / 2; break;
        case 3: *width = w / 4, *height = h / 4; break;
        default: *width = 0, *height = 0; break;
    }
}

CIMpeg4Translator::PictureRate CIMpeg4Translator::convertSpeedToPPS(bool pal, unsigned resolution, unsigned speed) {
    static const unsigned kNtsc[] = {1, 2, 3, 4, 6, 10, 15};
    static const unsigned kPal[] = {1, 2, 3, 4, 5, 10, 12};
    unsigned m = 1;
    // Keeps the index inside the seven entries of both tables. Speed 4 gives m = 6 for NTSC, 30000
    // / 6006 or about 5 pictures per second, and m = 5 for PAL, 2500 / 500 or exactly 5.
    if (speed < 7) {
        m = pal ? kPal[speed] : kNtsc[speed];
    } else {
        debugOutput(formatString("CIMpeg4Translator::convertSpeedToPPS(%s,%d,%d): RecordSpeed %d not recognized\n",
                                 pal ? "PAL" : "NTSC", static_cast<int>(resolution), static_cast<int>(speed),
                                 static_cast<int>(speed))
                        .c_str());
    }
    return pal ? PictureRate{2500, 100 * m} : PictureRate{30000, 1001 * m};
}

void CIMpeg4Translator::setFrameSize(unsigned width, unsigned height) {
    video->setWidth(width);
    video->setHeight(height);
    // A single field has half the lines of the picture, so its visible height is doubled: 704 x
    // 240 is shown as 704 x 480. Other sizes, such as 352 x 240, keep their own height.
    video->setVisibleRegion(0, 0, width, isFieldSize(width, height) ? 2 * height : height);
    video->setInterlace(isFullFrameSize(width, height) ? ZTCI_TWO_FIELDS_TOP_FIRST : ZTCI_TOP_FIELD);
}

// Needs the picture rate to be set already, because the bit budget is derived from it. With
// 1000000 bits per second at 30000 / 1001, the NTSC factor 15 gives 500500 bits, hence a nominal
// maximum of 62562 bytes and an estimated intra picture of 15640 bits.
void CIMpeg4Translator::setBandwidth(std::uint32_t bitRate, bool pal) {
    const unsigned den = video->getPictureRateDen();
    // A description without a picture rate has a zero denominator; the rate then counts as 0 and
    // the constant kMaxBandwidthMbs is used instead of a division.
    const double rate = den != 0 ? static_cast<double>(video->getPictureRateNum()) / den : 0.0;
    // Calculated as double because a 32-bit product of bit rate and 18 would overflow from about
    // 239 million upwards.
    const double b = bitRate;
    unsigned mbs = kMaxBandwidthMbs;
    if (rate > 0 && b * 6 / rate < kMaxBandwidthMbs) mbs = static_cast<unsigned>(b * (pal ? 18 : 15) / rate);
    video->setIntegerStreamParam(static_cast<int>(bitRate), "Bandwidth_SBR", "ActualBandwidth");
    video->setIntegerStreamParam(static_cast<int>(mbs), "Bandwidth_MBS", "ActualBandwidth");
    video->setIntegerStreamParam(static_cast<int>(mbs / 32), "EstimatedAvgIntraPicSizeBits", nullptr);
    video->setNomMaxBitstreamSize(mbs / 8);
}

bool CIMpeg4Translator::updateVideoInfo(const ChunkHeader* header, bool iframeMode) {
    const auto* orv = dynamic_cast<const OrvHeader*>(header);
    if (orv == nullptr) {
        trace(2, "CIMpeg4Translator::updateVideoInfo(ChunkHeader): ChunkHeader not a OrvHeader\n");
        return false;
    }
    bool created = false;
    if (!video) {
        video = std::make_unique<zt_ci::ZTVideoInfo>();
        video->reset();
        created = true;
        videoDirty = true;
    }
    const bool pal = orv->isPAL();
    const unsigned resolution = orv->getResolution();
    std::uint32_t bitRate = orv->getBitRate();
    const unsigned speed = orv->getRecordSpeed();
    unsigned width = 0, height = 0;
    sizeFromResolution(pal, resolution, &width, &height);
    // A size already in the description wins over the header's resolution code. Otherwise a size
    // taken from the stream's VOL header would be undone by the next chunk header and the two
    // would alternate.
    if (video->getWidth() != 0 && video->getHeight() != 0) {
        width = video->getWidth();
        height = video->getHeight();
    }
    int stored = 0;
    // The stored bit rate wins for the same reason. If the VOL header gave 1200000 and chunk
    // headers keep saying 1000000, the comparison below sees 1200000 on both sides and reports no
    // change.
    if (video->getIntegerStreamParam(&stored, "Bandwidth_SBR", "ActualBandwidth") && stored != 0 &&
        static_cast<std::uint32_t>(stored) != bitRate)
        bitRate = static_cast<std::uint32_t>(stored);
    const PictureRate pps = convertSpeedToPPS(pal, resolution, speed);
    // The GDR period doubles as the record of the mode: the code further down writes 0 for I-frame
    // mode and 11 otherwise.
    const bool describedIFrameMode = video->getGDRPeriod() == 0;

    // Leaving early when nothing changed matters, since the rest of the method resets iFrameSeen
    // and would discard P frames after every chunk header.
    if (!created && videoParameters) {
        const VideoParameters& p = *videoParameters;
        const bool same = p.pal == pal && p.width == width && p.height == height && p.recordSpeed == speed &&
                          !farApart(p.bitRate, bitRate);
        if (same && iframeMode == describedIFrameMode) return false;
    }
    videoDirty = true;
    if (videoParameters && tracesAt(3)) {
        const VideoParameters& p = *videoParameters;
        std::string notes;
        if (p.pal != pal) join(notes, "PAL-NTSC");
        if (p.width != width || p.height != height) join(notes, "Resolution");
        if (p.recordSpeed != speed) join(notes, "PPS");
        if (farApart(p.bitRate, bitRate)) join(notes, "Bitrate");
        // The mode is named only when nothing else differs, so a mode change that comes with
        // another change is not listed.
        if (notes.empty() && iframeMode != describedIFrameMode) notes = "I-frame mode";
        tracef(3, "CIMpeg4Translator::updateVideoInfo(ChunkHeader): Parameter(s): %s changed - updating VideoInfo\n",
               notes.c_str());
    }
    videoParameters = std::make_unique<VideoParameters>(VideoParameters{pal, width, height, speed, bitRate});

    // Has to come before setBandwidth, which reads the picture rate back from the description.
    video->setPictureRate(pps.num, pps.den);
    // One GOP parameter stands in a description: a decoder told both a
    // maximum and a fixed GOP could not know which mode the stream is in.
    if (iframeMode) {
        video->removeStreamParam("MaxGOPSize", nullptr);
        video->setIntegerStreamParam(1, "FixedGOPSize", nullptr);
    } else {
        video->removeStreamParam("FixedGOPSize", nullptr);
        video->setIntegerStreamParam(12, "MaxGOPSize", nullptr);
    }
    // Pixels are not square: 704 NTSC pixels at 10:11 appear 640 wide, which makes 4:3 with 480
    // lines. For PAL, 704 at 59:54 is about 769, close to 4:3 with 576 lines.
    if (pal)
        video->setPixelAspectRatio(59, 54);
    else
        video->setPixelAspectRatio(10, 11);
    video->setGDRPeriod(iframeMode ? 0 : 11);
    video->setMaxNonDisposableAccLvl(iframeMode ? 0 : 255);
    video->setDecoderPipe(0);
    video->setTimeReversed(0);
    video->setMIMEType("video/x-zt-mp4v-es");
    setFrameSize(width, height);
    setBandwidth(bitRate, pal);
    iFrameSeen = false;
    return false;
}

bool CIMpeg4Translator::updateVideoInfo(const std::uint8_t* bytes, std::size_t size) {
    if (!video) {
        video = std::make_unique<zt_ci::ZTVideoInfo>();
        video->reset();
        videoDirty = true;
    }
    bool changed = false;
    VolHeader vol;
    if (parseVolHeader(bytes, size, &vol)) {
        std::string notes;
        // A zero width or height in the VOL header counts as unknown and leaves the present size
        // alone.
        if (vol.width != 0 && vol.height != 0 && videoParameters &&
            (videoParameters->width != vol.width || videoParameters->height != vol.height)) {
            videoParameters->width = vol.width;
            videoParameters->height = vol.height;
            setFrameSize(vol.width, vol.height);
            videoDirty = true;
            join(notes, "Resolution");
        }
        const auto volRate = static_cast<std::uint32_t>(vol.bitRate);
        if (vol.bitRate != 0 && videoParameters && farApart(videoParameters->bitRate, volRate)) {
            tracef(3, "CIMpeg4Translator::updateVideoInfo(Frame): Bitrate changed from %d to %d\n",
                   static_cast<int>(videoParameters->bitRate), static_cast<int>(volRate));
            videoParameters->bitRate = volRate;
            // Recalculates the budget with the new rate and the picture rate already in the
            // description; the PAL flag picks the factor.
            setBandwidth(volRate, videoParameters->pal);
            videoDirty = true;
            join(notes, "Bitrate");
        }
        if (!notes.empty()) {
            changed = true;
            tracef(3, "CIMpeg4Translator::updateVideoInfo(Frame): Parameter(s): %s changed - updating VideoInfo\n",
                   notes.c_str());
        }
    }
    // Every change above also sets videoDirty, so a clean description here means nothing changed
    // and the result is false.
    if (!videoDirty) return changed;
    const std::vector<std::uint8_t> params = extractCodingParams(bytes, size);
    if (params.empty()) {
        trace(2, "CIMpeg4Translator::updateVideoInfo(Data): Failed to update video coding parameters\n");
        return false;
    }
    video->setBinaryStreamParam(params.data(), static_cast<unsigned>(params.size()), "CodingParams", "", 0);
    videoDirty = false;
    // A description without a size is not worth sending, even though its coding parameters are now
    // stored.
    return video->getWidth() != 0;
}

void CIMpeg4Translator::sendVideoInfo(std::uint64_t ts) {
    if (mediaOutput == nullptr || !video) return;
    if (tracesAt(3))
        tracef(3, "CIMpeg4Translator::sendVideoInfo(): Timestamp = %" PRIu64 " (%s): sending VideoInfo [%s]\n", ts,
               TimestampToString(ts).c_str(), describeVideoInfo(*video).c_str());
    // The output gets its own copy, so later edits to the kept description cannot alter one
    // already delivered. The copy is not freed here.
    mediaOutput->takeVideoInfo(ts, new zt_ci::ZTVideoInfo(*video));
}

void CIMpeg4Translator::onVideoBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts,
                                         bool isIFrame) {
    if (mediaOutput == nullptr) return;
    bool detected = false;
    if (detectVopType(bytes, size, &detected) && detected != isIFrame) {
        tracef(2,
               "CIMpeg4Translator::onVideoBitstream(): Received %c frame but MPEG-4 ES data indicated %c frame for "
               "frame %" PRIu64 "\n",
               isIFrame ? 'I' : 'P', detected ? 'I' : 'P', videoFrameCounter);
        isIFrame = detected;
    }
    // Asked before any of the checks that drop the frame, so the time base sees the PTS of
    // discarded frames too.
    const std::uint64_t ts = times.getTimestamp(pts, true);
    if (!iFrameSeen) {
        if (!isIFrame) {
            trace(2, "CIMpeg4Translator::onVideoBitstream(): No I frame received, discarding P-frame\n");
            return;
        }
        iFrameSeen = true;
    }
    if (!times.hasReference()) {
        trace(2, "CIMpeg4Translator::onVideoBitstream(): No ChunkHeader received, discarding video frame\n");
        return;
    }
    if (isIFrame && updateVideoInfo(bytes, size)) sendVideoInfo(ts);

    std::unique_ptr<zt_ci::Bitstream> frame;
    try {
        frame = std::make_unique<zt_ci::Bitstream>(static_cast<unsigned>(size), ZTCI_FMT_PADDEDLINEAR, 0);
        if (!frame->setLinearData(bytes, static_cast<unsigned>(size))) frame.reset();
    } catch (JError* e) {
        delete e;
        frame.reset();
    }
    if (!frame) {
        tracef(1, "CIMpeg4Translator::onVideoBitstream(): Failed to allocate Bitstream of size %d",
               static_cast<int>(size + 8));
        return;
    }
    frame->setTimestamp(ts);
    // Numbers start at 0 after a reset. Frames dropped above take no number.
    frame->setSequenceNumber(videoFrameCounter);
    frame->setSystemFlags(0);
    // Flags value 3 marks a key frame; describeFrame tests the same two bits.
    frame->setFlags(isIFrame ? 3 : 0);
    frame->setPictureType(isIFrame ? 0 : 1);
    ++videoFrameCounter;
    const char type = isIFrame ? 'I' : 'P';
    // A zero width means that no usable description exists. The frame is then not released, and
    // the unique_ptr frees it on return.
    if (video && video->getWidth() != 0) {
        if (tracesAt(4))
            tracef(4,
                   "CIMpeg4Translator::onVideoBitstream(): Timestamp = %" PRIu64 " (%s), PTS =%c%" PRIu64
                   ": Sending video %c frame %6" PRIu64 " of size %d\n",
                   ts, TimestampToString(ts).c_str(), (pts & kBit32) != 0 ? '*' : ' ', pts, type,
                   frame->getSequenceNumber(), static_cast<int>(size));
        mediaOutput->takeVideoFrame(frame.release());
    } else {
        tracef(2,
               "CIMpeg4Translator::onVideoBitstream(): Timestamp = %" PRIu64
               " (%s): *** Error sending video %c frame of size %d: VideoInfo has not been sent\n",
               ts, TimestampToString(ts).c_str(), type, static_cast<int>(size));
    }
}

// Creates an empty, dirty description when the header announces audio; its values come from the
// first audio frame. chunkAudioOn serves to trace each switch once. Turning audio off keeps the
// description.
void CIMpeg4Translator::updateAudioInfo(const ChunkHeader* header) {
    const auto* orv = dynamic_cast<const OrvHeader*>(header);
    if (orv == nullptr) {
        trace(2, "CIMpeg4Translator::updateAudioInfo(ChunkHeader): ChunkHeader not a OrvHeader\n");
        return;
    }
    if (orv->hasAudio()) {
        if (!chunkAudioOn)
            trace(3, "CIMpeg4Translator::updateAudioInfo(ChunkHeader): Audio turned ON in ChunkHeader\n");
        if (!audio) {
            audio = std::make_unique<zt_ci::ZTAudioInfo>();
            audio->reset();
            audioDirty = true;
        }
    } else if (chunkAudioOn) {
        trace(3, "CIMpeg4Translator::updateAudioInfo(ChunkHeader): Audio turned OFF in ChunkHeader\n");
    }
    chunkAudioOn = orv->hasAudio();
}

bool CIMpeg4Translator::updateAudioInfo(const std::uint8_t* bytes, std::size_t size) {
    bool created = false;
    if (!audio) {
        audio = std::make_unique<zt_ci::ZTAudioInfo>();
        audio->reset();
        created = true;
        audioDirty = true;
    }
    // This format needs no header parsing, as its values are fixed: 128 samples of 16 bits are 256
    // bytes, or 16 ms at 8000 Hz, matching the pieces cut in onAudioBitstream.
    if (getStreamFormat() != 0) {
        if (!created && !audioDirty) return false;
        audio->setSamplingRate(8000);
        audio->setNumberOfChannels(1);
        audio->setBitsPerSample(16);
        audio->setSamplingsPerFrame(128);
        audio->setNomMaxBitstreamSize(kAudioMaxBitstreamSize);
        audio->setMIMEType("audio/x-ztpcm-internal");
    } else {
        MpegAudioHeader h;
        // On failure the description keeps its values and its dirty flag, so the next frame tries
        // again. Until one succeeds, sendAudio refuses frames because the sampling rate is 0.
        if (!parseMpegAudioHeader(bytes, size, &h)) return false;
        const AudioParameters parsed{h.layer, h.channels, h.bitRate, h.samplingRate, h.samplesPerFrame};
        if (audioParameters) {
            const AudioParameters& p = *audioParameters;
            // Compared exactly, without the tolerance used for video, so any differing bit rate
            // from frame to frame resends the description.
            const bool same = p.layer == parsed.layer && p.channels == parsed.channels && p.bitRate == parsed.bitRate &&
                              p.samplingRate == parsed.samplingRate && p.samplesPerFrame == parsed.samplesPerFrame;
            if (!created && !audioDirty && same) return false;
            if (created) {
                trace(3, "CIMpeg4Translator::updateAudioInfo(Frame): Audio turned ON - updating AudioInfo\n");
            } else if (tracesAt(3)) {
                std::string notes;
                if (p.layer != parsed.layer) join(notes, "Layer");
                if (p.channels != parsed.channels) join(notes, "#Channels");
                if (p.bitRate != parsed.bitRate) join(notes, "Bitrate");
                if (p.samplingRate != parsed.samplingRate) join(notes, "Sampling Rate");
                if (p.samplesPerFrame != parsed.samplesPerFrame) join(notes, "Samples per Frame");
                tracef(3, "CIMpeg4Translator::updateAudioInfo(Frame): Parameter(s): %s changed - updating AudioInfo\n",
                       notes.c_str());
            }
        }
        audioParameters = std::make_unique<AudioParameters>(parsed);
        audio->setSamplingRate(h.samplingRate);
        audio->setNumberOfChannels(static_cast<std::uint16_t>(h.channels));
        audio->setBitsPerSample(16);
        audio->setSamplingsPerFrame(h.samplesPerFrame);
        audio->setNomMaxBitstreamSize(kAudioMaxBitstreamSize);
        audio->setMIMEType("audio/x-ztmp3-internal");
    }
    audioDirty = false;
    return true;
}

void CIMpeg4Translator::sendAudioInfo(std::uint64_t ts) {
    if (mediaOutput == nullptr || !audio) return;
    if (tracesAt(3))
        tracef(3,
               "CIMpeg4Translator::sendAudioInfo(): Timestamp = %" PRIu64
               " (%s): sending AudioInfo (Bitrate=%d) [%s]\n",
               ts, TimestampToString(ts).c_str(), audioParameters ? static_cast<int>(audioParameters->bitRate) : 0,
               describeAudioInfo(*audio).c_str());
    mediaOutput->takeAudioInfo(ts, new zt_ci::ZTAudioInfo(*audio));
}

void CIMpeg4Translator::onAudioBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts) {
    if (!audioEnabled || mediaOutput == nullptr) return;
    const std::uint64_t ts = times.getTimestamp(pts, false);
    if (!times.hasReference()) {
        tracef(2, "CIMpeg4Translator::onAudioBitstream(): Dropping audio frame at PTS %" PRIu64 " (cannot timestamp)\n",
               pts);
        return;
    }
    if (updateAudioInfo(bytes, size)) sendAudioInfo(ts);
    if (tracesAt(4))
        tracef(4,
               "CIMpeg4Translator::onAudioBitstream(): Timestamp = %" PRIu64 " (%s), PTS = %" PRIu64
               ": Sending audio frame of size %d\n",
               ts, TimestampToString(ts).c_str(), pts, static_cast<int>(size));
    if (getStreamFormat() != 0) {
        // 256 bytes are 128 samples, 16 ms: each piece keeps its own instant.
        constexpr std::size_t kPiece = 256;
        constexpr std::uint64_t kPieceMicroseconds = 16000;
        std::uint64_t k = 0;
        // The last piece may be shorter: 600 bytes give pieces of 256, 256 and 88 at ts, ts +
        // 16000 and ts + 32000.
        for (std::size_t at = 0; at < size; at += kPiece, ++k)
            sendAudio(ts + k * kPieceMicroseconds, bytes + at, std::min(kPiece, size - at));
    } else {
        sendAudio(ts, bytes, size);
    }
}

void CIMpeg4Translator::sendAudio(std::uint64_t ts, const std::uint8_t* bytes, std::size_t size) {
    // A sampling rate of 0 marks a description that was created but not yet filled from a frame.
    if (!audio || audio->getSamplingRate() == 0) {
        tracef(2,
               "CIMpeg4Translator::sendAudio(): Timestamp = %" PRIu64
               " (%s): *** Error sending audio frame of size %d: AudioInfo has not been sent\n",
               ts, TimestampToString(ts).c_str(), static_cast<int>(size));
        return;
    }
    const auto n = static_cast<unsigned>(size);
    std::unique_ptr<zt_ci::Bitstream> frame;
    try {
        frame = std::make_unique<zt_ci::Bitstream>(n, ZTCI_FMT_SUBSTREAM, 1);
    } catch (JError* e) {
        delete e;
    }
    if (!frame) {
        tracef(1, "CIMpeg4Translator::onAudioBitstream(): Failed to allocate Bitstream of size %d",
               static_cast<int>(size));
        return;
    }
    // The substream layout is written straight into the frame's own record: one descriptor, then
    // the payload.
    ZTCIBitstream* record = frame->getZTCIBitstreamPtr();
    // Counted from the start of the record, past the fixed part and the single descriptor. The
    // descriptor and the copy below must use the same offset, or the reader would look in the
    // wrong place.
    const unsigned offset = ZTCI_SUBSTREAM_DESCRIPTORS_OFFSET + sizeof(ZTCISubstreamDescriptor);
    record->dwDataOffset = ZTCI_BITSTREAM_HEADER_SIZE;
    ZTCISubstreamList& list = record->sData.sSubstream;
    list.dwNumPackets = 1;
    list.dwTotalPacketSize = n;
    list.asSubstreams[0].dwOffset = offset;
    list.asSubstreams[0].dwSize = n;
    // An empty frame may come with a null pointer, which memcpy does not allow even for zero
    // bytes.
    if (n != 0) std::memcpy(reinterpret_cast<std::uint8_t*>(record) + offset, bytes, n);
    frame->setTimestamp(ts);
    // Audio has its own count, separate from video. Each 256-byte piece takes a number of its own.
    frame->setSequenceNumber(audioFrameCounter);
    frame->setSystemFlags(0);
    frame->setFlags(3);
    frame->setPictureType(0);
    ++audioFrameCounter;
    if (tracesAt(4))
        tracef(4, "CIMpeg4Translator::sendAudio(): Timestamp = %" PRIu64 " (%s): Sending audio frame of size %d\n", ts,
               TimestampToString(ts).c_str(), static_cast<int>(size));
    // release() passes ownership to the output; the early returns above leave the frame to the
    // unique_ptr.
    mediaOutput->takeAudioFrame(frame.release());
}

}  // namespace kt
