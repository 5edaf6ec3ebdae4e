// Helpers for the fixed-size, NUL-padded text fields of the configuration
// records and for dotted-quad addresses.
#pragma once

#include <cstdint>

// Normalises a text field of max bytes in place: every byte after the first
// NUL is zeroed, then trailing blanks become NUL. The result is the length of
// what remains, except that an empty text yields 1 (callers use the result
// only to tell an all-blank field, 0, from one with text). A field without a
// NUL in its first max bytes is treated as max long; str[max] is never read.
int nullPadding(char* str, int max);

// Fills the field from its first NUL up to max with blanks (no NUL remains);
// 0. A field without a NUL in its first max bytes is left as it is.
int spacePadding(char* str, int max);

// The dotted quad in_addr as a u32, first part in the top byte. Each part is
// read like atoi and added at its byte position. A text with fewer than four
// parts yields its parts so far with the missing ones 0; NULL yields 0. At
// most 79 characters are read.
uint32_t convertIPtoI(const char* in_addr);

// Clears 80 bytes of ip and writes addr as "%u.%u.%u.%u", top byte first.
void convertItoIP(char* ip, uint32_t addr);
