/*
 * Copies an automation font's properties into a plain struct, reading them into a local record
 * first so a failed read leaves the caller's struct untouched.
 */
#include "OsdFont.h"

#include "Common.h"
#include "platform/com/font.h"

namespace kt {

bool readOsdFont(IFontDisp* font, OsdFont* out) {
    zt_com::FontRecord record;
    if (!font || !out || zt_com::readFont(font, &record) != S_OK) return false;
    out->faceName = toNarrowString(record.name);
    out->size = record.size.int64;
    out->bold = record.bold();
    out->italic = record.italic;
    out->underline = record.underline;
    out->strikeOut = record.strikethrough;
    return true;
}

}  // namespace kt
