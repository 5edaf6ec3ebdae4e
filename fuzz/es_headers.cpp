// The stream engine's elementary-stream header readers (EsHeaders.h, the
// MPEG-4 translator's and the program-stream parser's): the bit reader, the
// video object layer header, the VOP coding type, the coding parameters in
// front of the first picture and the MPEG-1 audio frame header; and the
// date text of a wavelet or legacy frame record (kt::WaveHeader).
//
// Input: the bytes, held in a block of their own size; the date text is the
// input as text.
//
// Oracles: the bit reader gives a plain model's bits and stops where the
// model says; a layer header read comes from a start code 00 00 01 20..2F,
// with 13-bit sizes; a coding type read is that of the first VOP start
// code's next byte; the coding parameters are the bytes before the first
// 00 00 01 B3 or B6 (all of them without one); an audio header read has the
// sync, a layer 1 to 3, its table's rate and 384 or 1152 samples; a date
// text read gives whole seconds and, from the end of 1899 on, a time whose own text
// reads back to it.
#include <inttypes.h>

#include <string>
#include <vector>

#include "ChunkHeader.h"
#include "EsHeaders.h"
#include "fuzz_check.h"
#include "platform/com/ole_date.h"

namespace {

size_t firstStartCode(const uint8_t* bytes, size_t size, uint8_t low, uint8_t high, uint8_t other) {
    for (size_t i = 0; i + 3 < size; ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
            ((bytes[i + 3] >= low && bytes[i + 3] <= high) || bytes[i + 3] == other))
            return i;
    return size;
}

void checkBitReader(const uint8_t* bytes, size_t size) {
    kt::BitReader reader(bytes, size);
    size_t model = 0;
    const size_t total = size * 8;
    for (size_t i = 0; i < size && i < 64; ++i) {
        const unsigned n = bytes[i] % 34;
        const uint32_t got = reader.read(n);
        if (n == 0 || n > 32 || model + n >= total) {
            FUZZ_CHECK(got == 0 && reader.position() == model, "a refused read of %u bits moved or answered", n);
            continue;
        }
        uint32_t want = 0;
        for (unsigned b = 0; b < n; ++b, ++model) want = want << 1 | ((bytes[model / 8] >> (7 - model % 8)) & 1u);
        FUZZ_CHECK(got == want && reader.position() == model, "%u bits at %zu: %08x, the model %08x", n, model - n, got,
                   want);
    }
}

void checkVideo(const uint8_t* bytes, size_t size) {
    kt::VolHeader vol;
    vol.width = vol.height = 99999;
    if (kt::parseVolHeader(bytes, size, &vol)) {
        FUZZ_CHECK(firstStartCode(bytes, size, 0x20, 0x2F, 0x20) < size, "a layer header without its start code");
        FUZZ_CHECK(vol.width < 8192 && vol.height < 8192, "size %ux%u", vol.width, vol.height);
    }

    bool intra = false;
    if (kt::detectVopType(bytes, size, &intra)) {
        const size_t at = firstStartCode(bytes, size, 0xB6, 0xB6, 0xB6);
        FUZZ_CHECK(at + 4 < size, "a coding type without a VOP");
        FUZZ_CHECK(bytes[at + 4] >> 6 <= 1 && intra == (bytes[at + 4] >> 6 == 0), "coding type %u read as %s",
                   bytes[at + 4] >> 6, intra ? "I" : "P");
    }

    const std::vector<uint8_t> params = kt::extractCodingParams(bytes, size);
    const size_t picture = firstStartCode(bytes, size, 0xB3, 0xB3, 0xB6);
    FUZZ_CHECK(params.size() == picture && std::equal(params.begin(), params.end(), bytes),
               "%zu bytes of coding parameters, the first picture at %zu", params.size(), picture);
}

void checkAudio(const uint8_t* bytes, size_t size) {
    static const uint32_t kSampling[] = {44100, 48000, 32000, 0};
    kt::MpegAudioHeader h;
    if (!kt::parseMpegAudioHeader(bytes, size, &h)) return;
    FUZZ_CHECK(size >= 4 && bytes[0] == 0xFF && (bytes[1] & 0xF8) == 0xF8, "an audio header without its sync");
    FUZZ_CHECK(h.layer == 4 - ((bytes[1] >> 1) & 3) && h.layer >= 1 && h.layer <= 3, "layer %d", h.layer);
    FUZZ_CHECK(h.samplesPerFrame == (h.layer == 1 ? 384u : 1152u), "%u samples a frame", h.samplesPerFrame);
    FUZZ_CHECK(h.samplingRate == kSampling[(bytes[2] >> 2) & 3], "sampling rate %u", h.samplingRate);
    FUZZ_CHECK(h.bitRate % 8000 == 0 && h.bitRate <= 448000, "bit rate %u", h.bitRate);
    FUZZ_CHECK(h.channels == ((bytes[3] >> 6) == 3 ? 1 : 2), "%d channels", h.channels);
}

void checkDateText(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    // Signed: a date before 1960 counts back from it.
    const int64_t time = static_cast<int64_t>(kt::WaveHeader::timeFromDateText(text));
    if (time == 0) return;
    FUZZ_CHECK(time % 1000000 == 0, "a date text of whole seconds read as %" PRId64, time);
    // The same time as the text a frame record would carry. Before
    // 30 December 1899 an OLE date counts its days back but its time of day
    // forward, so the difference of two dates is not linear there: the round
    // trip holds from that day on.
    SYSTEMTIME t{};
    const double days = static_cast<double>(time / 1000000) / 86400.0;
    if (StreamEpochDate() + days < 0) return;
    FUZZ_CHECK(VariantTimeToSystemTime(StreamEpochDate() + days, &t), "time %" PRId64 " not a date", time);
    char again[64];
    snprintf(again, sizeof again, "%u/%u/%u %u:%u:%u", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond);
    const int64_t back = static_cast<int64_t>(kt::WaveHeader::timeFromDateText(again));
    FUZZ_CHECK(back == time, "\"%s\" read back as %" PRId64 ", not %" PRId64, again, back, time);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    // In a block of its own, so that a read past the range is seen.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    if (p) checkBitReader(p, size);
    checkVideo(p, size);
    checkAudio(p, size);
    if (size < 256) checkDateText(data, size);
    return 0;
}
