/*
 * Splits an MPEG program stream, written in pieces of arbitrary size, into single video pictures
 * and audio frames with presentation times. writeData collects bytes in input and moves state from
 * 0 to 1 at a pack header, to 2 at a stream map that names the stream ids, and then lets psDemux
 * cut out PES packets. Their payloads gather in videoFrame and audioFrame. A later PES with a time
 * stamp closes what was gathered, and the split methods spread the elapsed time over the pieces
 * they hand to onVideoBitstream and onAudioBitstream. Output therefore trails the input until a
 * complete write or finish flushes the video.
 */
#include "VwebParser.h"

#include <algorithm>
#include <cstring>

#include "EsHeaders.h"

namespace kt {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);
// Number of positions searched in vain before countScanned traces once and starts counting again.
constexpr std::size_t kScanLimit = 10000000;
constexpr std::size_t kLongestMap = 1018;
constexpr std::uint8_t kPackHeader = 0xBA;
constexpr std::uint8_t kStreamMap = 0xBC;

// Joins the 33 bits of a PES time stamp from 3 + 8 + 7 + 8 + 7 bits, skipping the marker bits
// between them. The bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
std::uint64_t readTimestamp(const std::uint8_t* b) {
    return (static_cast<std::uint64_t>((b[0] >> 1) & 7) << 30) | (static_cast<std::uint64_t>(b[1]) << 22) |
           (static_cast<std::uint64_t>(b[2] >> 1) << 15) | (static_cast<std::uint64_t>(b[3]) << 7) | (b[4] >> 1);
}

unsigned be16(const std::uint8_t* b) { return static_cast<unsigned>(b[0]) << 8 | b[1]; }

// The sync is twelve set bits, so b must have two readable bytes.
bool isSync(const std::uint8_t* b) { return b[0] == 0xFF && b[1] >= 0xF0; }

// The first audio sync in [from, end), or npos.
std::size_t findSync(const std::uint8_t* data, std::size_t from, std::size_t end) {
    for (std::size_t i = from; i + 1 < end; ++i) {
        // The search leaves out the last byte, since a sync needs the byte after it as well. A
        // lone 0xFF at the end is not reported.
        const void* hit = std::memchr(data + i, 0xFF, end - 1 - i);
        if (hit == nullptr) return npos;
        i = static_cast<const std::uint8_t*>(hit) - data;
        if (data[i + 1] >= 0xF0) return i;
    }
    return npos;
}

// Time stamps of a PES packet and the offset of its payload. The offset comes from the packet's
// own header length and may lie past its end, so users must clamp it.
struct PesTimes {
    bool present = false;
    std::uint64_t pts = 0;
    std::uint64_t dts = 0;
    std::size_t payload = 0;
};

PesTimes readPesTimes(const std::uint8_t* pes, std::size_t n) {
    PesTimes t;
    // Too short for the header length at byte 8: the packet counts as having neither time nor
    // payload.
    if (n < 9) {
        t.payload = n;
        return t;
    }
    t.payload = 9 + static_cast<std::size_t>(pes[8]);
    // A flag counts only when its five bytes are really there: bytes 9 to 13 for the PTS, 14 to 18
    // for the DTS.
    const bool hasPts = (pes[7] & 0x80) != 0 && n >= 14;
    const bool hasDts = (pes[7] & 0x40) != 0 && n >= 19;
    if (hasPts) t.pts = readTimestamp(pes + 9);
    if (hasDts) t.dts = readTimestamp(pes + 14);
    // A single stamp stands for both, so once present is set, pts and dts are both usable.
    if (hasPts && !hasDts) t.dts = t.pts;
    if (hasDts && !hasPts) t.pts = t.dts;
    t.present = hasPts || hasDts;
    return t;
}

}  // namespace

VwebParser::VwebParser() {
    // writeData and append keep these two buffers within the reserved sizes, so filling them does
    // not reallocate. audioFrame may grow past its initial reserve.
    input.reserve(kInputCapacity);
    videoFrame.reserve(kFrameCapacity);
    audioFrame.reserve(64 * 1024);
}

VwebParser::~VwebParser() = default;

// Returns to searching for a pack header and forgets stream ids, open packets and times. With the
// times at kUnset, the next timed packet starts a new frame instead of closing an old one.
int VwebParser::reset() {
    input.clear();
    consumed = 0;
    scanned = 0;
    videoId = audioId = 0;
    mpeg4 = false;
    state = 0;
    openPes.clear();
    pesRemaining = 0;
    videoFrame.clear();
    audioFrame.clear();
    previousVideoDts = previousVideoPts = previousAudioDts = previousAudioPts = kUnset;
    return 0;
}

int VwebParser::finish() {
    // Before state 2 no stream ids are known, so there is nothing to flush.
    if (state == 2) psDemux(true);
    return 0;
}

template <class Accept>
std::size_t VwebParser::findStartCode(const std::uint8_t* data, std::size_t from, std::size_t size,
                                      Accept accept) const {
    // Every start code has its 0x01 two bytes in and a code byte after it.
    std::size_t i = from + 2;
    while (i + 1 < size) {
        const void* hit = std::memchr(data + i, 0x01, size - 1 - i);
        if (hit == nullptr) return npos;
        i = static_cast<const std::uint8_t*>(hit) - data;
        if (data[i - 1] == 0 && data[i - 2] == 0 && accept(data[i + 1])) return i - 2;
        // After a miss the search goes on behind this 0x01, so the loop always advances.
        ++i;
    }
    return npos;
}

void VwebParser::countScanned(std::size_t positions, const char* text) {
    scanned += positions;
    if (scanned >= kScanLimit) {
        trace(3, text);
        scanned = 0;
    }
}

int VwebParser::writeData(const std::uint8_t* bytes, std::size_t length, bool complete) {
    if (length > kInputCapacity) {
        trace(1, formatString("VwebParser::writeData(): a write of %zu bytes is larger than the buffer (%zu bytes), "
                              "refused\n",
                              length, kInputCapacity)
                     .c_str());
        return -1;
    }
    // Bytes used by earlier calls are removed only here. Within a call, consumed is just an
    // offset, which keeps pointers into input valid while psDemux runs.
    if (consumed > 0) {
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
        consumed = 0;
    }
    if (length + input.size() > kInputCapacity) {
        trace(1, formatString("VwebParser::writeData(): buffer almost full (%u / %u bytes), will empty it\n",
                              static_cast<unsigned>(input.size()), static_cast<unsigned>(kInputCapacity))
                     .c_str());
        // Drops the unread bytes but keeps state and stream ids, so demuxing resumes at the next
        // start code it wants.
        input.clear();
    }
    if (complete && pesRemaining > 0) {
        // A whole frame brings its own pack header: the PES left open by the
        // stream before it cannot end.
        openPes.clear();
        pesRemaining = 0;
    }
    input.insert(input.end(), bytes, bytes + length);
    // Small pieces are gathered until 1000 bytes are waiting; a complete write is handled whatever
    // its size.
    if (input.size() < 1000 && !complete) return 0;
    // A complete write looks for a pack header even in state 2. Finding one takes state back to 1,
    // so a stream map must follow before psDemux runs.
    if (state == 0 || complete) {
        if (findPackHeader()) state = 1;
    }
    if (state == 1 && findProgramStreamMap()) state = 2;
    if (state == 2) psDemux(complete);
    // The next call erases this many bytes from the front, so the offset must not pass the end.
    consumed = std::min(consumed, input.size());
    return 0;
}

bool VwebParser::findPackHeader() {
    const std::size_t at =
        findStartCode(input.data(), consumed, input.size(), [](std::uint8_t c) { return c == kPackHeader; });
    if (at == npos) {
        // Keep what may begin a start code cut by the end of the input.
        const std::size_t keep = input.size() >= 3 ? input.size() - 3 : 0;
        countScanned(keep > consumed ? keep - consumed : 0,
                     "VwebParser::find_pack_header(): Can not find pack header\n");
        consumed = std::max(consumed, keep);
        return false;
    }
    scanned = 0;
    consumed = std::min(at + 10, input.size());
    return true;
}

bool VwebParser::findProgramStreamMap() {
    for (;;) {
        const std::size_t at =
            findStartCode(input.data(), consumed, input.size(), [](std::uint8_t c) { return c == kStreamMap; });
        if (at == npos) {
            const std::size_t keep = input.size() >= 3 ? input.size() - 3 : 0;
            countScanned(keep > consumed ? keep - consumed : 0,
                         "VwebParser::find_program_stream_map(): Can not find program stream map\n");
            consumed = std::max(consumed, keep);
            return false;
        }
        consumed = at;
        // The map is still cut off. consumed stays at its start code, so the next write finds it
        // again with more bytes behind it.
        if (input.size() - at < 6) return false;
        const std::uint8_t* m = input.data() + at;
        const std::size_t length = be16(m + 4);
        // A map longer than the standard allows could never be whole.
        if (length > kLongestMap) {
            consumed = at + 4;
            continue;
        }
        if (input.size() - at < 6 + length) return false;
        const std::size_t infoLength = length >= 4 ? be16(m + 8) : 0;
        // The marker bits and lengths must fit together, or the code was only a chance match and
        // the search goes on behind it. The last test also keeps the subtraction below from
        // wrapping.
        if (length < 4 || (m[6] & 0x60) != 0x60 || m[7] != 0xFF || infoLength + 6 > length) {
            consumed = at + 4;
            continue;
        }
        // What remains is the entries plus the four CRC bytes, which is why the loop stops below
        // 5. With length 18 and no info, 12 bytes remain: two plain 4-byte entries and the CRC.
        std::size_t remaining = length - infoLength - 6;
        const std::uint8_t* entry = m + 6 + infoLength + 6;
        while (remaining >= 5) {
            // Four fixed bytes plus the descriptors, whose length is in the entry's last two fixed
            // bytes.
            const std::size_t entryLength = 4 + be16(entry + 2);
            if (entryLength > remaining) break;
            const std::uint8_t type = entry[0];
            const std::uint8_t id = entry[1];
            // If several entries are of one kind, the last one wins. A kind the map does not name
            // keeps its earlier id.
            if (type == 2 || type == 16) {
                videoId = id;
                mpeg4 = type == 16;
            } else if (type == 3 || type == 4 || type == 17) {
                audioId = id;
            }
            entry += entryLength;
            remaining -= entryLength;
        }
        scanned = 0;
        consumed = at + 6 + length;
        return true;
    }
}

// Takes packets from input until it runs out or a packet is cut off. complete means that no more
// bytes are expected, so leftovers are dropped and pending pictures delivered. writeData and
// finish do not pass the result on.
int VwebParser::psDemux(bool complete) {
    const std::uint8_t* data = input.data();
    const std::size_t size = input.size();
    const std::uint8_t video = videoId;
    const std::uint8_t audio = audioId;
    const auto wanted = [video, audio](std::uint8_t c) {
        // Ids below 0xBD are refused because an id not yet set is 0, which would match the picture
        // start codes inside the video.
        return c == kPackHeader || (c == video && c >= 0xBD) || (c == audio && c >= 0xBD);
    };
    int result = 0;
    for (;;) {
        // First finish the packet that the previous input broke off. Its missing bytes are
        // counted, not searched, so start codes within them are not mistaken for packets.
        if (pesRemaining > 0) {
            const std::size_t take = std::min(pesRemaining, size - consumed);
            append(openPes, data + consumed, take);
            consumed += take;
            pesRemaining -= take;
            if (pesRemaining > 0) break;
            handlePes(openPes.data(), openPes.size(), openPesIsVideo);
            openPes.clear();
            continue;
        }
        if (consumed >= size) break;
        const std::size_t at = findStartCode(data, consumed, size, wanted);
        if (at == npos) {
            // The last three bytes may be the start of a code still to be completed; in a complete
            // write nothing can follow them.
            consumed = complete ? size : std::max(consumed, size >= 3 ? size - 3 : 0);
            break;
        }
        consumed = at;
        const std::uint8_t code = data[at + 3];
        const std::size_t available = size - at;
        if (code == kPackHeader) {
            // In an unfinished stream the header waits for more bytes; at the end of a complete
            // write it is an error.
            if (available < 11) {
                if (!complete) break;
                trace(1, "VwebParser::ps_demux(): pack header error\n");
                consumed = size;
                result = -1;
                break;
            }
            consumed += 10;
            continue;
        }
        const bool isVideo = code == video;
        if (!isVideo && !audioEnabled) {
            // Steps over the start code only; the search then runs on through the audio payload.
            consumed += 4;
            continue;
        }
        if (available < 6) {
            if (complete) consumed = size;
            break;
        }
        const std::size_t n = 6 + be16(data + at + 4);
        // A whole packet is handled in place, without a copy.
        if (available >= n) {
            handlePes(data + at, n, isVideo);
            consumed += n;
            continue;
        }
        openPes.assign(data + at, data + size);
        // A packet with length field 2000 is 2006 bytes long; if 1500 are here, 506 are still to
        // come.
        pesRemaining = n - available;
        openPesIsVideo = isVideo;
        consumed = size;
        break;
    }
    // Passing the stored times as the new ones makes the steps 0, so the last pictures go out with
    // the time already known. An open packet blocks this, as its picture is not whole.
    if (complete && consumed >= size && pesRemaining == 0) splitVideoFrames(previousVideoDts, previousVideoPts);
    return result;
}

void VwebParser::handlePes(const std::uint8_t* pes, std::size_t n, bool video) {
    if (video)
        handleVideoPes(pes, n);
    else
        handleAudioPes(pes, n);
}

void VwebParser::append(std::vector<std::uint8_t>& to, const std::uint8_t* bytes, std::size_t length) {
    // Bytes beyond kFrameCapacity are dropped without a trace, which bounds memory when no picture
    // end is found.
    const std::size_t room = kFrameCapacity > to.size() ? kFrameCapacity - to.size() : 0;
    to.insert(to.end(), bytes, bytes + std::min(length, room));
}

bool VwebParser::isPictureStart(std::uint8_t code) const { return mpeg4 ? code == 0xB6 : code == 0x00; }

// In MPEG-4 the next start code of whatever kind ends the picture. Otherwise slices and extensions
// have start codes of their own and must stay inside it.
bool VwebParser::endsPicture(std::uint8_t code) const { return mpeg4 || code == 0xB3 || code == 0xB8 || code == 0x00; }

// Codes at which data for a new picture may begin, including headers ahead of it. handleVideoPes
// divides a packet there between the old picture and the new.
bool VwebParser::isPictureLevel(std::uint8_t code) const {
    return mpeg4 ? code <= 0x2F || code == 0xB3 || code == 0xB6 : code == 0x00 || code == 0xB3 || code == 0xB8;
}

bool VwebParser::isIntraPicture(const std::uint8_t* picture, std::size_t size) const {
    if (mpeg4) {
        // The recorder begins intra pictures with a video object start code;
        // other encoders put the visual object sequence ahead of it, so the
        // VOP's own coding type decides as well.
        if (size >= 4 && picture[3] == 0x00) return true;
        bool intra = false;
        return detectVopType(picture, size, &intra) && intra;
    }
    const std::size_t at = findStartCode(picture, 0, size, [](std::uint8_t c) { return c == 0x00; });
    // The coding type is bits 3 to 5 of the second byte after the start code, and 1 means intra:
    // 0x08 >> 3 gives 1.
    return at != npos && at + 5 < size && ((picture[at + 5] >> 3) & 7) == 1;
}

void VwebParser::handleVideoPes(const std::uint8_t* pes, std::size_t n) {
    const PesTimes t = readPesTimes(pes, n);
    if (!t.present) {
        const std::size_t p = std::min(t.payload, n);
        // Without a time stamp the payload simply continues the picture being gathered.
        append(videoFrame, pes + p, n - p);
        return;
    }
    // A present time implies at least 14 bytes, so n - 3 cannot wrap.
    const std::size_t p = std::min(t.payload, n - 3);
    const std::size_t found = findStartCode(pes, p, n, [this](std::uint8_t c) { return isPictureLevel(c); });
    if (previousVideoPts == kUnset) {
        // Nothing is pending before the first timed packet, so bytes ahead of the first
        // picture-level code are left out.
        const std::size_t from = found == npos ? p : found;
        append(videoFrame, pes + from, n - from);
    } else if (found != npos) {
        // The bytes before the new picture still belong to the old one. They must be added before
        // the split, and the new picture only after it.
        append(videoFrame, pes + p, found - p);
        splitVideoFrames(t.dts, t.pts);
        append(videoFrame, pes + found, n - found);
    } else {
        append(videoFrame, pes + p, n - p);
    }
    // Set after the split, which needs the old times as the start of the interval. This also
    // overwrites what rounding the steps has lost.
    previousVideoDts = t.dts;
    previousVideoPts = t.pts;
}

void VwebParser::splitVideoFrames(std::uint64_t newDts, std::uint64_t newPts) {
    if (videoFrame.empty()) return;
    const std::uint8_t* f = videoFrame.data();
    const std::size_t size = videoFrame.size();
    // Pictures are cut at start codes, so a buffer that does not begin with one is discarded.
    if (size < 3 || f[0] != 0 || f[1] != 0 || f[2] != 1) {
        videoFrame.clear();
        return;
    }
    boundaries.clear();
    bool inside = false;
    for (std::size_t at = findStartCode(f, 0, size, [](std::uint8_t) { return true; }); at != npos;
         at = findStartCode(f, at + 3, size, [](std::uint8_t) { return true; })) {
        const std::uint8_t code = f[at + 3];
        // Headers ahead of a picture are passed over until its picture start code. From there, the
        // first code that ends the picture marks a boundary, and it may itself open the next one.
        if (!inside) {
            inside = isPictureStart(code);
        } else if (endsPicture(code)) {
            boundaries.push_back(at);
            inside = isPictureStart(code);
        }
    }
    // The end of the buffer closes a picture still open. Headers after the last finished picture
    // get no boundary and stay for the next call; with no boundary at all, the whole buffer is one
    // piece.
    if (inside || boundaries.empty()) boundaries.push_back(size);
    const std::uint64_t k = boundaries.size();
    // Three pictures between DTS 0 and 10800 are 3600 ticks apart. If time stands still or runs
    // backwards the step is 0 and they share one time.
    const std::uint64_t dtsStep = newDts > previousVideoDts ? (newDts - previousVideoDts) / k : 0;
    const std::uint64_t ptsStep = newPts > previousVideoPts ? (newPts - previousVideoPts) / k : 0;
    std::size_t start = 0;
    for (std::size_t end : boundaries) {
        onVideoBitstream(f + start, end - start, previousVideoPts, isIntraPicture(f + start, end - start));
        previousVideoDts += dtsStep;
        previousVideoPts += ptsStep;
        start = end;
    }
    // Moves the rest to the front, so pointers given to onVideoBitstream hold their bytes only
    // during that call.
    videoFrame.erase(videoFrame.begin(), videoFrame.begin() + static_cast<std::ptrdiff_t>(start));
}

void VwebParser::handleAudioPes(const std::uint8_t* pes, std::size_t n) {
    const PesTimes t = readPesTimes(pes, n);
    const std::size_t p = std::min(t.payload, n > 0 ? n - 1 : 0);
    if (!t.present) {
        append(audioFrame, pes + p, n - p);
        return;
    }
    if (previousAudioPts == kUnset) {
        const std::size_t sync = findSync(pes, p, n);
        const std::size_t from = sync == npos ? p : sync;
        append(audioFrame, pes + from, n - from);
    } else {
        MpegAudioHeader h;
        // Bit rate and sampling rate are divisors or factors below, so a header with either at 0
        // cannot be used to predict frame sizes.
        const bool usable = audioFrame.size() >= 4 && parseMpegAudioHeader(audioFrame.data(), audioFrame.size(), &h) &&
                            h.bitRate != 0 && h.samplingRate != 0;
        if (!usable) {
            const std::size_t sync = findSync(pes, p, n);
            if (sync == npos) {
                append(audioFrame, pes + p, n - p);
            } else {
                append(audioFrame, pes + p, sync - p);
                // Without a usable header, the bytes up to the next sync go out as a single piece.
                splitAudioFrames(t.dts, t.pts, 1, 0);
                append(audioFrame, pes + sync, n - sync);
            }
        } else {
            const std::uint64_t twoH = 90000ull * h.samplesPerFrame;
            const std::int64_t dtsDiff =
                t.dts > previousAudioDts ? static_cast<std::int64_t>(t.dts - previousAudioDts) : 0;
            // Frames since the last time stamp, rounded to nearest. At 48000 Hz and 1152 samples,
            // 8640 ticks give 414720000 / 103680000 = 4 frames.
            std::uint64_t f = (static_cast<std::uint64_t>(dtsDiff) * h.samplingRate + twoH / 2) / twoH;
            f = std::max<std::uint64_t>(f, 1);
            const std::size_t frameLength =
                static_cast<std::size_t>(h.bitRate) * h.samplesPerFrame / h.samplingRate / 8;
            // Begins the sync search near the expected end of the last frame, so chance syncs in
            // the audio data are passed over. With 4 frames of 576 bytes and 2000 held, that is
            // 304 - 8 = 296 bytes into the payload.
            std::int64_t off = static_cast<std::int64_t>(p) + static_cast<std::int64_t>(frameLength * f) -
                               static_cast<std::int64_t>(audioFrame.size()) - 2 * static_cast<std::int64_t>(f);
            // A prediction outside this packet falls back to searching the whole payload.
            if (off < static_cast<std::int64_t>(p) || off > static_cast<std::int64_t>(n))
                off = static_cast<std::int64_t>(p);
            const std::size_t sync = findSync(pes, static_cast<std::size_t>(off), n);
            if (sync == npos) {
                append(audioFrame, pes + p, n - p);
            } else {
                append(audioFrame, pes + p, sync - p);
                splitAudioFrames(t.dts, t.pts, static_cast<unsigned>(f), frameLength);
                append(audioFrame, pes + sync, n - sync);
            }
        }
    }
    previousAudioDts = t.dts;
    previousAudioPts = t.pts;
}

void VwebParser::splitAudioFrames(std::uint64_t newDts, std::uint64_t newPts, unsigned count, std::size_t frameLength) {
    // Audio must begin at a sync; otherwise the buffer is emptied, and nothing below is delivered.
    if (audioFrame.size() < 2 || !isSync(audioFrame.data())) audioFrame.clear();
    std::size_t start = 0;
    if (count != 1) {
        const std::uint64_t dtsStep = newDts > previousAudioDts ? (newDts - previousAudioDts) / count : 0;
        const std::uint64_t ptsStep = newPts > previousAudioPts ? (newPts - previousAudioPts) / count : 0;
        const std::uint8_t* a = audioFrame.data();
        // The ten spare bytes keep the search window, which reads up to frameLength + 4, inside
        // the buffer. The last frame usually lacks them and goes out after the loop.
        for (unsigned c = 0; c < count && audioFrame.size() - start >= frameLength + 10; ++c) {
            std::size_t end = frameLength;
            // Real frames vary by a padding byte, so the next sync is sought from 4 bytes before
            // to 3 after the computed length: 572 to 579 for 576.
            for (std::size_t q = frameLength >= 4 ? frameLength - 4 : 0; q <= frameLength + 3; ++q)
                if (isSync(a + start + q)) {
                    end = q;
                    break;
                }
            // For lengths below 4 the window starts at the frame's own sync, which would give an
            // empty piece.
            if (end == 0) end = frameLength;
            onAudioBitstream(a + start, end, previousAudioPts);
            start += end;
            previousAudioDts += dtsStep;
            previousAudioPts += ptsStep;
        }
    }
    // The rest goes out as one piece with the time reached so far; audio, unlike video, keeps
    // nothing for the next call.
    if (audioFrame.size() > start)
        onAudioBitstream(audioFrame.data() + start, audioFrame.size() - start, previousAudioPts);
    audioFrame.clear();
}

}  // namespace kt
