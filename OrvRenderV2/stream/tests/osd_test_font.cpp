/*
 * Builds a font through the platform layer and hands it out as a raw pointer, with null standing
 * for a failed creation.
 */
#include "osd_test_font.h"

#include "platform/com/font.h"
#include "platform/com/variant.h"

namespace stream_test {

IFontDisp* makeTestFont(const std::u16string& name, std::int64_t size, bool bold, bool italic) {
    zt_com::FontRecord record;
    record.name = name;
    record.size = CY{size};
    record.weight = bold ? FW_BOLD : FW_NORMAL;
    record.italic = italic;
    IFontDisp* font = nullptr;
    return zt_com::createFont(record, &font) == S_OK ? font : nullptr;
}

void releaseTestFont(IFontDisp* font) {
    // Null is accepted, so a failed makeTestFont needs no check.
    if (font) font->Release();
}

}  // namespace stream_test
