/*
 * Serves the control's strings, property page dialog and version entries from constant tables
 * built into the module. The accessors return views, references or pointers into static storage,
 * so callers free nothing and the results hold while the module stays loaded. The dialog names its
 * caption by string id, which loadString resolves.
 */
#include "FwGauge/resources.h"

#include "FwGauge/fwgauge_ids.h"
#include "platform/win_version.h"

// The module's file version, as its version block gives it.
ZT_DEFINE_MODULE_VERSION(1, 0, 0, 2);

namespace fwgauge {

namespace {

constexpr StringResource kStrings[] = {
    {kIdsTypeName, u"FwGauge Control"},
    {kIdsPropPageName, u"FwGauge Property Page"},
    {kIdsPropPageCaption, u"General"},
};

constexpr DialogResource kPropPageDialog = {
    kIddPropPage,
    kIdsPropPageCaption,
    250,
    62,
    8,
    u"MS Sans Serif",
    u"TODO: Place controls to manipulate properties of FwGauge Control on this dialog."};

constexpr VersionString kVersionStrings[] = {
    {u"FileDescription", u"fwGauge ActiveX Control Module"},
    {u"FileVersion", u"1, 0, 0, 2"},
    {u"ProductVersion", u"1, 0, 0, 2"},
    {u"OLESelfRegister", u""},
};

}  // namespace

std::span<const StringResource> stringTable() { return kStrings; }

// Searches by id, not by position: 200 is the third entry.
const char16_t* loadString(int id) {
    for (const StringResource& s : kStrings)
        if (s.id == id) return s.text;
    return nullptr;
}

const DialogResource& propertyPageDialog() { return kPropPageDialog; }

std::span<const VersionString> versionStrings() { return kVersionStrings; }

}  // namespace fwgauge
