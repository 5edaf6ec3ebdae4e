// Stream metadata: kt::MetaData, the base of everything a kt::MediaOutput
// receives as metadata, and kt::OrvMetaSector, one text sector of a text
// metadata block with its own time stamp. forEachTextSector walks a block
// (8 header bytes, then L bytes of sectors) the way the display control
// hands its texts to the translator.
//
// Block: bytes 4-5 L, bytes 6-7 the sector count, sectors from byte 8.
// Sector: bytes 0-1 type (84 text, 86 a kind the client does not handle),
// 2-3 text length N, 4-7 seconds since 1960, 8-9 milliseconds, 10-11 not
// read, then N bytes of text. All numbers big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Timestamp.h"

namespace kt {

class TraceHelper;

class MetaData : public Timestamp {
public:
    MetaData() = default;
    ~MetaData() override;
};

class OrvMetaSector : public MetaData {
public:
    static constexpr std::uint16_t kTextType = 84;
    static constexpr std::uint16_t kUnhandledType = 86;
    static constexpr std::size_t kHeadSize = 12;

    // sector: the first byte of one sector; remaining: the bytes from there
    // to the end of what was received. A sector that is not text, or whose
    // head or text does not fit in remaining, keeps time stamp 0 and no text
    // (and valid() answers false).
    OrvMetaSector(const std::uint8_t* sector, std::size_t remaining);
    ~OrvMetaSector() override;

    // The text up to its first zero byte.
    std::string getText() const;
    bool valid() const { return valid_; }

private:
    std::vector<std::uint8_t> text_;
    bool valid_ = false;
};

// Walks the sectors of one block of size bytes from offset 8, at most the
// block's count of them, within the first 8 + L bytes and the array,
// whichever ends first. Each text sector becomes a new kt::OrvMetaSector
// handed to take (which owns it). A text sector that does not fit ends the
// walk with "text len bigger than rcvd data", a sector of type 86 with
// "Unknown meta data" (both traced at level 1 through trace when given); any
// other type ends it silently. Answers the number of sectors handed on.
int forEachTextSector(const std::uint8_t* block, std::size_t size, const std::function<void(OrvMetaSector*)>& take,
                      TraceHelper* trace = nullptr);

}  // namespace kt
