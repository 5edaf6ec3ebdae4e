// The control's resources as data: string table, property page dialog,
// version block. Nothing here is drawn; the data is what a container reads.
#pragma once

#include <span>

#include "platform/win_types.h"

namespace fwgauge {

struct StringResource {
    int id;
    const char16_t* text;
};
// 1 type name, 2 property page name, 200 page caption.
std::span<const StringResource> stringTable();
// The text of a string resource, null when the table has no such entry.
const char16_t* loadString(int id);

// The property page dialog: an empty page with one static placeholder text.
struct DialogResource {
    int id;
    int captionString;  // string resource of the caption
    int width;          // dialog units
    int height;
    int fontPoints;
    const char16_t* fontFace;
    const char16_t* placeholder;
};
const DialogResource& propertyPageDialog();

// The version block's string entries, in file order. The fixed file version
// 1.0.0.2 is stamped into the module (platform/win_version.h);
// "OLESelfRegister" marks the file as self-registering.
struct VersionString {
    const char16_t* key;
    const char16_t* value;
};
std::span<const VersionString> versionStrings();

}  // namespace fwgauge
