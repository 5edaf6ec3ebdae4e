// Reading and writing the texts behind the fixed header of a flat
// description record (video or audio). A foreign record is trusted only as
// far as its own size field: a text whose offset lies outside the record, or
// that runs to the record's end without a terminator, is read as far as the
// record goes and never further.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <string>
#include <vector>

#include "ZTCodecInterface.h"
#include "ci_buffer.h"
#include "ci_check.h"

namespace zt_ci::flat {

// The text at `offset` of a record of `recordSize` bytes, cut at the record's
// end; empty when the offset lies outside [headerSize, recordSize).
inline std::string readText(const void* record, std::uint32_t recordSize, std::uint32_t offset,
                            std::uint32_t headerSize) {
    if (offset < headerSize || offset >= recordSize) return std::string();
    const char* text = static_cast<const char*>(record) + offset;
    return std::string(text, strnlen(text, recordSize - offset));
}

// Writes the three texts behind a header of `headerSize` bytes and answers
// the offsets of the second and third. The caller guarantees room for
// headerSize + the three lengths + 3 terminators.
inline void writeTexts(void* record, std::uint32_t headerSize, const std::string& first, const std::string& second,
                       const std::string& third, std::uint32_t* secondOff, std::uint32_t* thirdOff) {
    char* base = static_cast<char*>(record);
    std::uint32_t off = headerSize;
    std::memcpy(base + off, first.c_str(), first.size() + 1);
    off += static_cast<std::uint32_t>(first.size()) + 1;
    *secondOff = off;
    std::memcpy(base + off, second.c_str(), second.size() + 1);
    off += static_cast<std::uint32_t>(second.size()) + 1;
    *thirdOff = off;
    std::memcpy(base + off, third.c_str(), third.size() + 1);
}

// Where reset() puts the three empty texts of a description whose fixed
// header is Record: behind the header, room for a MIME type of up to 69
// characters, then for a packetized format of up to 28, then the XML text's
// terminator. The offsets are part of what hosts and plug-ins read from an
// empty description (video: 88 + 70 = 158, + 29 = 187, + 1 = 188 bytes;
// audio: 36 + 70 = 106, + 29 = 135, + 1 = 136).
template <class Record>
struct ResetLayout {
    static constexpr std::uint32_t kMimeTypeRoom = 70;
    static constexpr std::uint32_t kPacketizedFormatRoom = 29;
    static constexpr std::uint32_t kXmlRoom = 1;

    static constexpr std::uint32_t kMimeTypeOff = sizeof(Record);
    static constexpr std::uint32_t kPacketizedFormatOff = kMimeTypeOff + kMimeTypeRoom;
    static constexpr std::uint32_t kXmlStreamParamsOff = kPacketizedFormatOff + kPacketizedFormatRoom;
    static constexpr std::uint32_t kSize = kXmlStreamParamsOff + kXmlRoom;
};

// A zeroed record of `size` bytes; throws std::bad_alloc when there is none.
template <class Record>
Record* allocateRecord(std::uint32_t size) {
    auto* record = static_cast<Record*>(std::calloc(1, size));
    if (!record) throw std::bad_alloc();
    return record;
}

// The texts a description holds beside its flat record, and the record
// itself with its allocated size. `sizeField` is the record's own size field.
template <class Record>
struct Held {
    Record*& record;
    int& allocated;
    std::string& mime;
    std::string& format;
    std::string& xml;
    std::uint32_t Record::*sizeField;
};

// Takes over a foreign record: its header is copied, its texts read (the
// given MIME type / packetized format, when set, replace its own), and the
// new record is allocated at least as large as the foreign one grown by the
// longer texts, at least `minAllocation`, and never smaller than its texts
// need.
template <class Record>
void adoptRecord(const Record& source, const char* mimeType, const char* packetizedFormat, int minAllocation,
                 const char* headerCheck, Held<Record> held) {
    constexpr std::uint32_t kHeader = sizeof(Record);
    const std::uint32_t size = source.*held.sizeField;
    const std::string ownMime = readText(&source, size, source.dwMIMETypeOff, kHeader);
    const std::string ownFormat = readText(&source, size, source.dwPacketizedFormatOff, kHeader);
    std::string mime = mimeType ? std::string(mimeType) : ownMime;
    std::string format = packetizedFormat ? std::string(packetizedFormat) : ownFormat;
    std::string xml = readText(&source, size, source.dwXMLStreamParamsOff, kHeader);

    std::uint64_t allocation = size;
    if (mime.size() > ownMime.size()) allocation += mime.size() - ownMime.size();
    if (format.size() > ownFormat.size()) allocation += format.size() - ownFormat.size();
    if (minAllocation > 0 && allocation < static_cast<std::uint64_t>(minAllocation)) allocation = minAllocation;
    if (!check(allocation >= kHeader, headerCheck)) allocation = kHeader;
    // A foreign record may claim less than its texts take; never write past
    // what is allocated.
    allocation = std::max<std::uint64_t>(allocation, kHeader + mime.size() + format.size() + xml.size() + 3);

    Record* fresh = allocateRecord<Record>(static_cast<std::uint32_t>(allocation));
    std::memcpy(fresh, &source, kHeader);
    std::free(held.record);
    held.record = fresh;
    held.allocated = static_cast<int>(allocation);
    fresh->*held.sizeField = static_cast<std::uint32_t>(allocation);
    fresh->dwVersion = ZTCI_API_VERSION;
    fresh->dwMIMETypeOff = kHeader;
    held.mime = std::move(mime);
    held.format = std::move(format);
    held.xml = std::move(xml);
    writeTexts(fresh, kHeader, held.mime, held.format, held.xml, &fresh->dwPacketizedFormatOff,
               &fresh->dwXMLStreamParamsOff);
}

// Writes the held texts into the (existing) record behind its header,
// growing the record when they no longer fit.
template <class Record>
void storeTexts(Held<Record> held) {
    constexpr std::uint32_t kMinHeader = sizeof(Record);
    Record* record = held.record;
    const std::uint32_t header = record->dwMIMETypeOff >= kMinHeader ? record->dwMIMETypeOff : kMinHeader;
    const std::uint64_t needed = std::uint64_t(header) + held.mime.size() + held.format.size() + held.xml.size() + 3;
    if (needed > static_cast<std::uint64_t>(held.allocated)) {
        const std::uint32_t grown = static_cast<std::uint32_t>(needed + 20);
        Record* fresh = allocateRecord<Record>(grown);
        std::memcpy(fresh, record, std::min<std::uint32_t>(header, static_cast<std::uint32_t>(held.allocated)));
        std::free(held.record);
        held.record = record = fresh;
        held.allocated = static_cast<int>(grown);
    }
    record->dwMIMETypeOff = header;
    record->*held.sizeField = static_cast<std::uint32_t>(needed);
    writeTexts(record, header, held.mime, held.format, held.xml, &record->dwPacketizedFormatOff,
               &record->dwXMLStreamParamsOff);
}

// Runs reset (which clears the texts along with the record) and gives the
// texts back their values: a description used before init or reset gets
// its default record, and the texts already set survive it.
template <class Reset>
void resetKeepingTexts(std::string& mime, std::string& format, std::string& xml, Reset reset) {
    std::string keptMime = std::move(mime);
    std::string keptFormat = std::move(format);
    std::string keptXml = std::move(xml);
    reset();
    mime = std::move(keptMime);
    format = std::move(keptFormat);
    xml = std::move(keptXml);
}

// Binary codec parameters are held as a copy of the caller's bytes (none
// when the buffer is empty) and lent out as a buffer over that copy.
inline void holdBytes(std::vector<unsigned char>& held, const Buffer* data) {
    if (data && data->pData && data->uSize > 0) {
        const auto* bytes = static_cast<const unsigned char*>(data->pData);
        held.assign(bytes, bytes + data->uSize);
    } else {
        held.clear();
    }
}

inline Buffer bufferOver(const std::vector<unsigned char>& held) {
    if (held.empty()) return Buffer{};
    return Buffer{const_cast<unsigned char*>(held.data()), static_cast<unsigned>(held.size())};
}

inline bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

inline bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace zt_ci::flat
