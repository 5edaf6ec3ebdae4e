// The stream engine's wavelet translator (kt::CIWaveTranslator) on frames of
// any bytes, as a wavelet or legacy clip file's reader hands them over.
//
// Input: one byte of options (bits 1-0 the codec, 0 to 3; bit 2 PAL), then
// the frame; the frame's bytes are also handed over as mu-law audio.
//
// Oracles: a wavelet frame goes out with exactly 42 substreams that lie end
// to end over the frame's own bytes from its first subband on, inside the
// record, each beginning with
// 0xFFFFFFFF, or not at all; findSubbands answers at most 42 subbands, each
// starting on a whole word and reaching the next one's start; a JPEG 2000
// frame goes out padded linear, the frame's bytes and 8 zero bytes; frames of
// another codec do not go out; one description goes ahead of the first frame
// of either codec and names its MIME type and the coded height of the
// standard; the
// audio is twice as long as the bytes, each sample the byte's G.711
// expansion.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "CIWaveTranslator.h"
#include "ChunkHeader.h"
#include "MediaOutput.h"
#include "MetaData.h"
#include "VideoInfo.h"
#include "fuzz_check.h"

namespace {

class Kept : public kt::MediaOutput {
public:
    int takeVideoInfo(std::uint64_t, zt_ci::ZTVideoInfo* info) override {
        infos.emplace_back(info);
        return 0;
    }
    int takeVideoFrame(zt_ci::Bitstream* frame) override {
        frames.emplace_back(frame);
        return 0;
    }
    int takeAudioInfo(std::uint64_t, zt_ci::ZTAudioInfo*) override { abort(); }
    int takeAudioFrame(zt_ci::Bitstream*) override { abort(); }
    int takeChunkHeader(kt::ChunkHeader* header) override {
        delete header;
        return 0;
    }
    int takeMetaData(kt::MetaData* metaData) override {
        delete metaData;
        return 0;
    }
    int takeLegacyAudio(const void* samples, unsigned byteLength) override {
        const auto* b = static_cast<const std::uint8_t*>(samples);
        audio.assign(b, b + byteLength);
        return 0;
    }

    std::vector<std::unique_ptr<zt_ci::ZTVideoInfo>> infos;
    std::vector<std::unique_ptr<zt_ci::Bitstream>> frames;
    std::vector<std::uint8_t> audio;
};

std::uint32_t word(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// G.711 from the standard's decoding rule, written apart from the table.
int expanded(std::uint8_t byte) {
    const std::uint8_t u = static_cast<std::uint8_t>(~byte);
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 300000) return 0;
    const int codec = data[0] & 3;
    const int pal = (data[0] >> 2) & 1;
    const std::uint8_t* frame = data + 1;
    const unsigned length = static_cast<unsigned>(size - 1);

    unsigned offsets[kt::CIWaveTranslator::kSubbands], sizes[kt::CIWaveTranslator::kSubbands];
    const int found = kt::CIWaveTranslator::findSubbands(frame, length, offsets, sizes);
    FUZZ_CHECK(found >= 0 && found <= 42, "%d subbands", found);
    for (int i = 0; i < found; ++i) {
        FUZZ_CHECK(offsets[i] % 4 == 0 && offsets[i] + 8 <= length, "subband %d at %u of %u", i, offsets[i], length);
        FUZZ_CHECK(word(frame + offsets[i]) == 0xFFFFFFFFu, "subband %d without its marker", i);
        const unsigned end = i + 1 < found ? offsets[i + 1] : length;
        FUZZ_CHECK(sizes[i] == end - offsets[i], "subband %d of %u bytes", i, sizes[i]);
    }

    Kept out;
    kt::CIWaveTranslator translator(&out);
    for (int round = 0; round < 2; ++round)
        translator.takeCompleteFrame(new kt::WaveHeader(1, "cam", "", "01/02/24 03:04:05", pal, 0, 0, 0, codec), frame,
                                     length);
    const bool delivered = codec == 2 || (codec == 1 && found == 42);
    FUZZ_CHECK(out.frames.size() == (delivered ? 2u : 0u), "%zu frames of codec %d", out.frames.size(), codec);
    // The description goes ahead of the frame's parsing: a wavelet frame
    // that is not delivered has sent it too.
    const bool described = codec == 1 || codec == 2;
    FUZZ_CHECK(out.infos.size() == (described ? 1u : 0u), "%zu descriptions", out.infos.size());
    if (described) {
        const zt_ci::ZTVideoInfo& info = *out.infos[0];
        const unsigned coded = codec == 2 ? (pal ? 576 : 486) : (pal ? 288 : 240);
        FUZZ_CHECK(info.getHeight() == coded, "height %u", info.getHeight());
        FUZZ_CHECK(info.getMIMEType() == (codec == 1 ? "video/x-ztv1" : "video/x-zt-jpeg2000"), "type %s",
                   info.getMIMEType().c_str());
    }
    for (const auto& f : out.frames) {
        const auto* record = reinterpret_cast<const std::uint8_t*>(f->getConstZTCIBitstreamPtr());
        if (codec == 2) {
            FUZZ_CHECK(f->getFormat() == ZTCI_FMT_PADDEDLINEAR && f->getLinearSize() == length, "linear of %u",
                       f->getLinearSize());
            FUZZ_CHECK(length == 0 || memcmp(f->getLinearData(), frame, length) == 0, "not the frame's bytes");
            const std::uint8_t* pad = f->getLinearData() + length;
            for (int i = 0; i < 8; ++i) FUZZ_CHECK(pad[i] == 0, "padding byte %d", i);
            continue;
        }
        FUZZ_CHECK(f->getFormat() == ZTCI_FMT_SUBSTREAM && f->getNbPackets() == 42, "%d substreams", f->getNbPackets());
        // Bytes ahead of the first marker belong to no subband.
        const unsigned base = offsets[0];
        FUZZ_CHECK(f->getDataSize() == length - base, "data size %u of %u from %u", f->getDataSize(), length, base);
        const ZTCISubstreamDescriptor* first = f->getSubstream(0);
        unsigned next = first->dwOffset;
        for (int i = 0; i < 42; ++i) {
            const ZTCISubstreamDescriptor* d = f->getSubstream(static_cast<unsigned>(i));
            FUZZ_CHECK(d->dwOffset == next, "substream %d at %u, %u expected", i, d->dwOffset, next);
            FUZZ_CHECK(f->getPacketData(i) != nullptr, "substream %d outside the record", i);
            FUZZ_CHECK(word(record + d->dwOffset) == 0xFFFFFFFFu, "substream %d without its marker", i);
            FUZZ_CHECK(memcmp(record + d->dwOffset, frame + base + (d->dwOffset - first->dwOffset), d->dwSize) == 0,
                       "substream %d not the frame's bytes", i);
            next = d->dwOffset + d->dwSize;
        }
        FUZZ_CHECK(next - first->dwOffset == length - base, "substreams end at %u of %u from %u",
                   next - first->dwOffset, length, base);
    }

    translator.takeAudioData(frame, length);
    FUZZ_CHECK(out.audio.size() == 2u * length, "%zu audio bytes of %u", out.audio.size(), length);
    for (unsigned i = 0; i < length; ++i) {
        const int sample = static_cast<std::int16_t>(out.audio[2 * i] | out.audio[2 * i + 1] << 8);
        FUZZ_CHECK(sample == expanded(frame[i]), "byte %02x gave %d", frame[i], sample);
    }
    return 0;
}
