// The properties of an automation font that the on-screen display takes.
// Read in a translation unit of its own: the automation font header and the
// GDI header both define FW_NORMAL, FW_BOLD and DEFAULT_CHARSET, so the two
// cannot meet in one file.
#pragma once

#include <cstdint>
#include <string>

struct IFontDisp;

namespace kt {

struct OsdFont {
    std::string faceName;   // in the thread's code page
    std::int64_t size = 0;  // points x 10000
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

// false, *out unchanged, for null or an object that is no font.
bool readOsdFont(IFontDisp* font, OsdFont* out);

}  // namespace kt
