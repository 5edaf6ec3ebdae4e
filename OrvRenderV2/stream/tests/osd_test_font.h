// Automation fonts for the OSD control's tests, made in a file of their own
// (the automation font header and the GDI header cannot meet in one file).
#pragma once

#include <cstdint>
#include <string>

struct IFontDisp;

namespace stream_test {

// A new font (one reference, released with releaseTestFont).
IFontDisp* makeTestFont(const std::u16string& name, std::int64_t size, bool bold, bool italic);
void releaseTestFont(IFontDisp* font);

}  // namespace stream_test
