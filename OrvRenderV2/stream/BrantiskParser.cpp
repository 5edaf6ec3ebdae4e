/*
 * Cuts a buffered program stream into PES, joins video PES into pictures and decodes audio PES to
 * PCM. writeData appends the new bytes, looks for a sync pack when needed, lets demultiplex
 * advance the consumed offset and then erases what was used. A PES that runs past the input moves
 * to openPes and is filled by later writes. The handlers share the complete flag, which decides
 * whether a picture or audio block goes out at once or waits for a following PES. Callbacks run
 * inside writeData while pointers into its buffers are in use, so they must not write to or reset
 * the same parser.
 */
#include "BrantiskParser.h"

#include <algorithm>
#include <cstring>

namespace kt {

namespace {

constexpr std::uint8_t kPackHeader = 0xBA;
constexpr std::uint8_t kSystemHeader = 0xBB;
constexpr std::uint8_t kStreamMap = 0xBC;
constexpr std::uint8_t kVideo = 0xE0;
constexpr std::uint8_t kAudio = 0xC0;

// Where the PES of a sync pack and of any other pack begin.
constexpr std::size_t kSyncPesOffset = 56;
constexpr std::size_t kPesOffset = 14;
// Payload offsets: a picture's first PES, its continuation, an audio PES.
constexpr std::size_t kPicturePayload = 20;
// Each offset is the 9 fixed bytes of a PES header plus what follows: 9 + 10 (PTS, DTS) + 1 = 20,
// 9 + 1 = 10, 9 + 5 (PTS) + 4 = 18. The header-length byte of the PES is not read, so a stream
// with other stuffing would be cut at the wrong place.
constexpr std::size_t kContinuationPayload = 10;
constexpr std::size_t kAudioPayload = 18;

// Reads four bytes; the caller must have checked that they exist.
bool isStartCode(const std::uint8_t* b, std::uint8_t code) {
    return b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == code;
}

bool isPes(const std::uint8_t* b) { return isStartCode(b, kVideo) || isStartCode(b, kAudio); }

// Joins 3 + 8 + 7 + 8 + 7 = 33 bits and drops the marker bits between them. Bytes 21 00 05 BF 21
// give 2 << 15 = 65536, plus 191 << 7 = 24448, plus 16: 90000, one second.
std::uint64_t readTimestamp(const std::uint8_t* b) {
    return (static_cast<std::uint64_t>((b[0] >> 1) & 7) << 30) | (static_cast<std::uint64_t>(b[1]) << 22) |
           (static_cast<std::uint64_t>(b[2] >> 1) << 15) | (static_cast<std::uint64_t>(b[3]) << 7) | (b[4] >> 1);
}

unsigned be16(const std::uint8_t* b) { return static_cast<unsigned>(b[0]) << 8 | b[1]; }

}  // namespace

BrantiskParser::BrantiskParser() {
    // writeData never lets input grow beyond this, so the buffer is not reallocated.
    input.reserve(kInputCapacity);
    videoFrame.reserve(256 * 1024);
}

BrantiskParser::~BrantiskParser() = default;

int BrantiskParser::reset() {
    input.clear();
    consumed = 0;
    synchronised = false;
    complete = false;
    openPes.clear();
    pesRemaining = 0;
    videoFrame.clear();
    audioBlock.clear();
    previousVideo = {kUnset, kUnset};
    previousAudio = {kUnset, kUnset};
    return 0;
}

int BrantiskParser::finish() { return 0; }

int BrantiskParser::writeData(const std::uint8_t* bytes, std::size_t length, bool isComplete) {
    if (length > kInputCapacity) {
        trace(1, formatString("BrantiskParser::writeData(): a write of %zu bytes is larger than the buffer (%zu "
                              "bytes), refused\n",
                              length, kInputCapacity)
                     .c_str());
        return -1;
    }
    // With 300000 bytes waiting, a write of 250000 would make 550000, above 524288: the waiting
    // bytes are discarded and the new ones kept.
    if (length + input.size() > kInputCapacity) {
        trace(1, formatString("BrantiskParser::writeData(): buffer almost full (%u / %u bytes), will empty it\n",
                              static_cast<unsigned>(input.size()), static_cast<unsigned>(kInputCapacity))
                     .c_str());
        input.clear();
        consumed = 0;
    }
    input.insert(input.end(), bytes, bytes + length);
    // Must be set before demultiplex runs, since the PES handlers read it.
    complete = isComplete;
    // Once synchronised, ordinary writes carry on from pack to pack; a complete write looks for
    // its own sync pack each time.
    if (!synchronised || complete) {
        if (findSyncPack()) synchronised = true;
    }
    if (synchronised) demultiplex();
    consumed = std::min(consumed, input.size());
    // Erasing once per write, rather than per PES, keeps the pointers into input valid during
    // demultiplexing and moves the remainder only once.
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
    consumed = 0;
    return 0;
}

std::size_t BrantiskParser::findPackHeader(std::size_t from) const {
    const std::uint8_t* data = input.data();
    const std::size_t size = input.size();
    // The 0x01 of a start code stands two bytes in, its code after it.
    std::size_t i = from + 2;
    // Searches for the 01 byte, then checks the two zeros before it and the code after it; the
    // bound keeps that code byte inside the input. For 00 00 01 BA alone, i starts at 2, hits
    // there and returns 0.
    while (i + 1 < size) {
        const void* hit = std::memchr(data + i, 0x01, size - 1 - i);
        if (hit == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0 && data[i + 1] == kPackHeader) return i - 2;
        ++i;
    }
    return size;
}

bool BrantiskParser::findSyncPack() {
    const std::uint8_t* data = input.data();
    const std::size_t size = input.size();
    // 56 - 20 = 36 is the end of the last start code tested, at 32 with four bytes. When no pack
    // header is left, at equals size and the loop ends.
    for (std::size_t at = findPackHeader(consumed); at + kSyncPesOffset - 20 <= size; at = findPackHeader(at + 1)) {
        if (!isStartCode(data + at + 14, kSystemHeader) || !isStartCode(data + at + 32, kStreamMap)) continue;
        if (pesRemaining > 0) {
            // A whole frame brings its own sync pack: the PES left open by
            // the stream before it cannot end.
            trace(2, formatString("BrantiskParser::findSyncPack(): %zu bytes of an unfinished PES dropped\n",
                                  openPes.size())
                         .c_str());
            openPes.clear();
            pesRemaining = 0;
        }
        consumed = at;
        return true;
    }
    // With 1000 bytes and no sync pack, consumed becomes 901. If already synchronised, consumed
    // stays, and demultiplexing goes on from where it was.
    if (!synchronised) {
        // Nothing before the last bytes can begin a sync pack any more.
        if (size > kSyncKeep) consumed = std::max(consumed, size - kSyncKeep);
    }
    return false;
}

// May leave consumed unchanged when three bytes or fewer remain, which demultiplex takes as the
// sign to wait for more input.
void BrantiskParser::skipToNextPack() {
    const std::size_t size = input.size();
    const std::size_t at = findPackHeader(consumed);
    // Keep what may begin a pack header cut by the end of the input.
    consumed = at < size ? at : std::max(consumed, size >= 3 ? size - 3 : 0);
}

void BrantiskParser::demultiplex() {
    for (;;) {
        const std::uint8_t* data = input.data();
        const std::size_t size = input.size();
        // An open PES comes first: the next bytes belong to it and must not be searched for pack
        // headers.
        if (pesRemaining > 0) {
            const std::size_t take = std::min(pesRemaining, size - consumed);
            openPes.insert(openPes.end(), data + consumed, data + consumed + take);
            consumed += take;
            pesRemaining -= take;
            if (pesRemaining > 0) return;
            handlePes(openPes.data(), openPes.size());
            openPes.clear();
            continue;
        }
        const std::size_t available = size - consumed;
        if (available < 4) return;
        const std::uint8_t* pack = data + consumed;
        if (!isStartCode(pack, kPackHeader)) {
            const std::size_t before = consumed;
            skipToNextPack();
            // No progress means only a possible partial start code is left; going round again
            // would never end.
            if (consumed == before) return;
            continue;
        }
        if (available < kPesOffset + 4) return;
        std::size_t offset = kPesOffset;
        // A system header at 14 marks a sync pack, whose PES begins at 56 instead.
        if (isStartCode(pack + kPesOffset, kSystemHeader)) {
            offset = kSyncPesOffset;
            if (available < offset + 4) return;
        }
        if (!isPes(pack + offset)) {
            // Steps past this pack's start code, or the search would find the same pack again.
            consumed += 4;
            skipToNextPack();
            continue;
        }
        if (available < offset + 6) return;
        const std::uint8_t* pes = pack + offset;
        // The length field counts the bytes after itself, so 6 are added: 01 02 is 258, making a
        // PES of 264 bytes.
        const std::size_t n = 6 + be16(pes + 4);
        if (available >= offset + n) {
            handlePes(pes, n);
            consumed += offset + n;
            continue;
        }
        openPes.assign(pes, data + size);
        // If n is 2000 and 1500 bytes are here, 500 remain for the following writes.
        pesRemaining = n - (available - offset);
        consumed = size;
        return;
    }
}

void BrantiskParser::handlePes(const std::uint8_t* pes, std::size_t n) {
    // demultiplex passes on only video and audio PES, so anything that is not video is audio.
    if (pes[3] == kVideo)
        handleVideoPes(pes, n);
    else
        handleAudioPes(pes, n);
}

bool BrantiskParser::readTimes(const std::uint8_t* pes, std::size_t n, const Times& previous, Times* out) {
    *out = previous;
    // The top two bits of byte 7 announce PTS and DTS. The size tests make sure that the five
    // bytes at 9, and at 14, lie within the PES; a flag without its bytes counts as absent.
    const bool hasPts = (pes[7] & 0x80) != 0 && n >= 14;
    const bool hasDts = (pes[7] & 0x40) != 0 && n >= 19;
    if (hasPts) out->pts = readTimestamp(pes + 9);
    if (hasDts) out->dts = readTimestamp(pes + 14);
    if (hasPts && !hasDts) out->dts = out->pts;
    if (hasDts && !hasPts) out->pts = out->dts;
    return hasPts || hasDts;
}

void BrantiskParser::handleVideoPes(const std::uint8_t* pes, std::size_t n) {
    if (n < kContinuationPayload) {
        trace(2, formatString("BrantiskParser::handleVideoPes(): a video PES of %zu bytes ends inside its "
                              "header, dropped\n",
                              n)
                     .c_str());
        return;
    }
    Times t;
    const bool stamped = readTimes(pes, n, previousVideo, &t);
    const std::uint8_t* at = pes + kPicturePayload;
    // A payload starts a picture if it opens with 00 00 01 B6 (a VOP) or 00 00 01 00 (a video
    // object); anything else is taken as a continuation.
    const bool start =
        n >= kPicturePayload + 4 && at[0] == 0 && at[1] == 0 && at[2] == 1 && (at[3] == 0xB6 || at[3] == 0x00);
    if (start) {
        // A picture still held here had no second PES; it must go out before its buffer is
        // overwritten.
        if (!videoFrame.empty()) {
            deliverVideoFrame(t.pts);
            previousVideo = t;
        }
        videoFrame.assign(at, pes + n);
        if (complete) {
            deliverVideoFrame(t.pts);
            previousVideo = t;
        }
    } else if (!videoFrame.empty()) {
        // A continuation ends the picture, so a third PES would find videoFrame empty and be
        // dropped.
        videoFrame.insert(videoFrame.end(), pes + kContinuationPayload, pes + n);
        deliverVideoFrame(t.pts);
        previousVideo = t;
    } else {
        trace(2, formatString("BrantiskParser::handleVideoPes(): a continuation of %zu bytes without a picture, "
                              "dropped\n",
                              n)
                     .c_str());
    }
    // Kept even when nothing was delivered: a first PES stamped 90000 stores it, and an unstamped
    // continuation then delivers the picture with 90000.
    if (stamped) previousVideo = t;
}

void BrantiskParser::deliverVideoFrame(std::uint64_t pts) {
    // A picture takes the later of the two; the first one after a reset,
    // with nothing stored yet, takes its own rather than the unset value.
    if (previousVideo.pts == kUnset || pts > previousVideo.pts) previousVideo.pts = pts;
    if (videoFrame.empty()) return;
    // videoFrame begins with the start code that opened the picture, so byte 3 is its code.
    const bool intra = videoFrame.size() >= 4 && videoFrame[3] == 0x00;
    onVideoBitstream(videoFrame.data(), videoFrame.size(), previousVideo.pts, intra);
    videoFrame.clear();
}

void BrantiskParser::handleAudioPes(const std::uint8_t* pes, std::size_t n) {
    if (n < kAudioPayload) {
        trace(2, formatString("BrantiskParser::handleAudioPes(): an audio PES of %zu bytes ends inside its "
                              "header, dropped\n",
                              n)
                     .c_str());
        return;
    }
    Times t;
    const bool stamped = readTimes(pes, n, previousAudio, &t);
    if (!audioBlock.empty()) deliverAudioFrame(t);
    audioBlock.assign(pes + kAudioPayload, pes + n);
    // A complete write has no following audio PES to push the block out, so it is delivered now.
    if (complete && !audioBlock.empty()) deliverAudioFrame(t);
    if (stamped) previousAudio = t;
}

void BrantiskParser::deliverAudioFrame(const Times& t) {
    previousAudio = t;
    if (audioBlock.empty()) return;
    // Three bits make one sample: 240 bytes give 640 samples, or 1280 bytes of PCM and 80 ms at
    // 8000 Hz. The division rounds down, so 100 bytes give 266.
    const int count = static_cast<int>(audioBlock.size() * 8 / 3);
    samples.resize(static_cast<std::size_t>(count));
    // The decoder carries its state from block to block, so blocks must be decoded once each and
    // in stream order.
    decoder.Decode(audioBlock.data(), static_cast<int>(audioBlock.size()), samples.data(), count);
    onAudioBitstream(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2, previousAudio.pts);
    audioBlock.clear();
}

}  // namespace kt
