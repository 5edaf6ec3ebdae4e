// UTF-8 <-> UTF-16 for the COM layer's texts (BSTRs, registry strings,
// member names). Narrow texts of this system are UTF-8: where Windows would
// use the thread's ANSI code page, this layer uses UTF-8.
//
// Malformed input never fails: a byte sequence that is not UTF-8 and an
// unpaired surrogate each become U+FFFD, so a conversion always answers a
// text. Embedded NULs are carried over.
// (Internal to the layer until the platform's one converter takes it over.)
#pragma once

#include <string>
#include <string_view>

namespace zt_com {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// Case-blind comparison of member and key names: ASCII letters only, which
// is what automation names and GUID texts contain.
bool equalNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace zt_com
