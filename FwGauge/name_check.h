// The firmware file name check: whether a firmware file is named as the
// model bytes of its trailer ask.
//
// The three bytes A, B, C at L - 7, L - 6 and L - 5 of a file of L bytes
// decide: A not 0 means the file needs no check (TRUE); otherwise C picks
// the model's row and B the column (11 the first, any other the second) of
// the name table, and the file's own name (after the last "\", "/" or ":")
// must equal that name byte for byte, letter case included.
//
// The file is opened for reading with sharing allowed and never blocks: a
// file that cannot be opened, is not a regular file or is shorter than
// 7 bytes answers false, and nothing tells the caller which of these it was.
#pragma once

#include <cstdint>
#include <string_view>

namespace fwgauge {

// The firmware file name for model byte c and family byte b; null when the
// model has no row.
const char* expectedFirmwareName(std::uint8_t b, std::uint8_t c);

// The part of path after its last "\", "/" or ":".
std::string_view ownFileName(std::string_view path);

// The whole check (path in UTF-8; "\" separates folders as "/" does).
bool firmwareFileNameMatches(const char* path);

}  // namespace fwgauge
