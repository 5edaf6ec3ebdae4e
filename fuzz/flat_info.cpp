// The flat video and audio descriptions read from bytes
// (ZTVideoInfoNoXml::init, ZTAudioInfoNoXml::init and the records' text
// readers): records whose size and text offsets lie.
//
// Input: a selector byte (bit 0: audio; bit 1: a MIME type given to init in
// place of the record's own; bit 2: a minimum allocation from the next
// byte), then the record's bytes. The record lives in a heap block of
// exactly those bytes; its size may claim less, never more.
//
// Oracles: the texts taken are the record's own (or the one given); the
// record handed out holds its texts at its offsets, each terminated inside
// its size, which lies inside its allocation; its numbers are the given record's; a
// description made from it hands out the same bytes again (a fixed point)
// and is the same as it.
#include <stddef.h>
#include <string.h>

#include <string>

#include "AudioInfoNoXml.h"
#include "VideoInfoNoXml.h"
#include "fuzz_check.h"

namespace {

const char kGivenMime[] = "video/x-given-by-the-host";

struct Texts {
    std::string mime, format, xml;
    bool operator==(const Texts&) const = default;
};

// What the record holds at an offset: the text up to its terminator or the
// record's end; nothing for an offset outside the texts' part.
std::string held_at(const void* record, uint32_t size, uint32_t offset, uint32_t header) {
    if (offset < header || offset >= size) return std::string();
    const char* t = static_cast<const char*>(record) + offset;
    return std::string(t, strnlen(t, size - offset));
}

// A text at its offset, whole and terminated inside the record.
std::string text_at(const void* record, uint32_t size, uint32_t offset, uint32_t header) {
    FUZZ_CHECK(offset >= header && offset < size, "text offset %u outside %u..%u", offset, header, size);
    const char* t = static_cast<const char*>(record) + offset;
    const size_t n = strnlen(t, size - offset);
    FUZZ_CHECK(n < size - offset, "text at %u not terminated inside %u bytes", offset, size);
    return std::string(t, n);
}

template <class Info, class Record>
struct Kind;

template <>
struct Kind<zt_ci::ZTVideoInfoNoXml, ZTCIVideoInfo> {
    using Record = ZTCIVideoInfo;
    static uint32_t& size(Record& r) { return r.dwVideoInfoSize; }
    static uint32_t size(const Record& r) { return r.dwVideoInfoSize; }
    static const Record* packed(zt_ci::ZTVideoInfoNoXml& i) { return i.getZTCIVideoInfoPtr(); }
    static Texts held(const zt_ci::ZTVideoInfoNoXml& i) {
        return {i.getMIMEType(), i.getPacketizedFormat(), i.getXMLStreamParams()};
    }
    static Texts read(const Record& r) {
        using I = zt_ci::ZTVideoInfoNoXml;
        return {I::getMIMEType(r), I::getPacketizedFormat(r), I::getXMLStreamParams(r)};
    }
    // The numbers between the version and the text offsets.
    static constexpr size_t kNumbersFrom = offsetof(Record, dwFrameWidth);
    static constexpr size_t kNumbersTo = offsetof(Record, dwMIMETypeOff);
    static bool same(zt_ci::ZTVideoInfoNoXml& i, const Record* r) { return i.isSameAs(r, true); }
};

template <>
struct Kind<zt_ci::ZTAudioInfoNoXml, ZTCIAudioInfo> {
    using Record = ZTCIAudioInfo;
    static uint32_t& size(Record& r) { return r.dwAudioInfoSize; }
    static uint32_t size(const Record& r) { return r.dwAudioInfoSize; }
    static const Record* packed(zt_ci::ZTAudioInfoNoXml& i) { return i.getZTCIAudioInfoPtr(); }
    static Texts held(const zt_ci::ZTAudioInfoNoXml& i) {
        return {i.getMIMEType(), i.getPacketizedFormat(), i.getXMLStreamParams()};
    }
    static Texts read(const Record& r) {
        using I = zt_ci::ZTAudioInfoNoXml;
        return {I::getMIMEType(r), I::getPacketizedFormat(r), I::getXMLStreamParams(r)};
    }
    static constexpr size_t kNumbersFrom = offsetof(Record, dwSamplingRate);
    static constexpr size_t kNumbersTo = offsetof(Record, dwMIMETypeOff);
    static bool same(zt_ci::ZTAudioInfoNoXml& i, const Record* r) { return i.isSameAs(*r, true); }
};

template <class Info, class Record>
void check(const uint8_t* data, size_t size, bool giveMime, int minAllocation) {
    using K = Kind<Info, Record>;
    if (size < sizeof(Record)) return;
    // An exact block: a read past the record is a read past the block.
    uint8_t* block = new uint8_t[size];
    memcpy(block, data, size);
    Record* given = reinterpret_cast<Record*>(block);
    if (K::size(*given) > size) K::size(*given) = (uint32_t)size;

    const uint32_t givenSize = K::size(*given);
    const Texts own{held_at(given, givenSize, given->dwMIMETypeOff, sizeof(Record)),
                    held_at(given, givenSize, given->dwPacketizedFormatOff, sizeof(Record)),
                    held_at(given, givenSize, given->dwXMLStreamParamsOff, sizeof(Record))};
    Info info;
    info.init(given, giveMime ? kGivenMime : nullptr, nullptr, minAllocation);
    Texts expected = own;
    if (giveMime) expected.mime = kGivenMime;
    FUZZ_CHECK(K::held(info) == expected, "the texts taken are not the record's");

    const Record* out = K::packed(info);
    const uint32_t outSize = K::size(*out);
    FUZZ_CHECK(outSize >= sizeof(Record) && (int)outSize <= info.getAllocatedSize(),
               "record of %u bytes in %d allocated", outSize, info.getAllocatedSize());
    FUZZ_CHECK(info.getAllocatedSize() >= minAllocation, "%d bytes allocated for a minimum of %d",
               info.getAllocatedSize(), minAllocation);
    const Texts packed{text_at(out, outSize, out->dwMIMETypeOff, sizeof(Record)),
                       text_at(out, outSize, out->dwPacketizedFormatOff, sizeof(Record)),
                       text_at(out, outSize, out->dwXMLStreamParamsOff, sizeof(Record))};
    FUZZ_CHECK(packed == expected, "the record handed out holds other texts");
    FUZZ_CHECK(K::read(*out) == expected, "the readers see other texts in the record handed out");
    FUZZ_CHECK(memcmp(reinterpret_cast<const uint8_t*>(out) + K::kNumbersFrom, block + K::kNumbersFrom,
                      K::kNumbersTo - K::kNumbersFrom) == 0,
               "the numbers changed");

    Info again;
    again.init(out);
    const Record* second = K::packed(again);
    FUZZ_CHECK(K::size(*second) == outSize && memcmp(second, out, outSize) == 0,
               "a description of the record handed out hands out other bytes");
    FUZZ_CHECK(K::same(again, out), "a description differs from the record it was made of");

    // A copy hands out the same.
    Info copy(info);
    const Record* third = K::packed(copy);
    FUZZ_CHECK(K::size(*third) == outSize && memcmp(third, out, outSize) == 0, "a copy hands out other bytes");
    delete[] block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 16384) return 0;
    const uint8_t mode = data[0];
    int minAllocation = 0;
    ++data;
    --size;
    if (mode & 4) {
        minAllocation = data[0] * 8;
        ++data;
        --size;
    }
    if (mode & 1)
        check<zt_ci::ZTAudioInfoNoXml, ZTCIAudioInfo>(data, size, mode & 2, minAllocation);
    else
        check<zt_ci::ZTVideoInfoNoXml, ZTCIVideoInfo>(data, size, mode & 2, minAllocation);
    return 0;
}
