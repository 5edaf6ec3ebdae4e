// The ui_test program's resource tables.
#include "platform/graphics/win_controls.h"
#include "platform/graphics/win_dialog.h"
#include "platform/graphics/win_menu.h"
#include "platform/graphics/win_resource.h"
#include "ui_test_resources.h"

namespace {

using namespace uitest;

// Builds the strings, menu, accelerators and dialogs of the test program from constant arrays and
// hands them over during static initialization. Each resource pairs an id from the header with its
// items, kTable gathers the resource arrays, and kRegistration is constructed from that table.
// Objects in one source file are initialized in the order they are written, so the arrays have to
// stay above the table and the table above the registration.
const zt_platform::StringResource kStrings[] = {
    {kGreetingString, "OrvPlayer Version %s!"},
};

// The first number is the nesting depth: "&1 first.mp4" at depth 2 belongs to "&Recent" at depth
// 1, which belongs to "&File" at depth 0. Moving a row can therefore move it into another menu.
const zt_platform::MenuItemResource kMenuItems[] = {
    {0, "&File", 0, MF_POPUP},
    {1, "&Open...\tCtrl+O", kFileOpen, 0},
    {1, "&Save\tCtrl+S", kFileSave, MF_GRAYED},
    {1, nullptr, 0, MF_SEPARATOR},
    {1, "&Recent", 0, MF_POPUP},
    {2, "&1 first.mp4", kRecentOne, 0},
    {2, "&2 second.mp4", kRecentTwo, MF_CHECKED},
    {1, "E&xit", kAppExit, 0},
    {0, "&Help", 0, MF_POPUP},
    {1, "&About...", kAppAbout, 0},
};
const zt_platform::MenuResource kMenus[] = {{kPlayerMenu, kMenuItems}};

const ACCEL kKeys[] = {
    {FVIRTKEY | FCONTROL, 'N', kFileNew},  {FVIRTKEY | FCONTROL, 'O', kFileOpen},
    {FVIRTKEY | FCONTROL, 'S', kFileSave}, {FVIRTKEY | FCONTROL, 'P', kFilePrint},
    {FVIRTKEY, VK_F6, kNextPane},          {FVIRTKEY | FSHIFT, VK_F6, kPrevPane},
};
const zt_platform::AcceleratorResource kAccelerators[] = {{kPlayerKeys, kKeys}};

const zt_platform::DialogItemResource kAboutItems[] = {
    {WC_STATIC, static_cast<WORD>(kAboutText), "Clip player", 7, 7, 100, 8, SS_LEFT},
    {WC_EDIT, static_cast<WORD>(kNameEdit), "", 7, 20, 100, 14, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {WC_BUTTON, IDOK, "OK", 129, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {WC_BUTTON, IDCANCEL, "Cancel", 129, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
};
// kAboutText appears in both dialogs; a control id has to be unique only within its own dialog.
const zt_platform::DialogItemResource kViewItems[] = {
    {WC_STATIC, static_cast<WORD>(kAboutText), "View", 4, 4, 40, 8, SS_LEFT},
};
const zt_platform::DialogResource kDialogs[] = {
    {kAboutDialog, 0, 0, 186, 45, DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0,
     "About", "MS Sans Serif", 8, kAboutItems},
    {kViewDialog, 10, 20, 120, 60, DS_SETFONT | WS_CHILD | WS_VISIBLE, 0, nullptr, "MS Sans Serif", 8, kViewItems},
};

const zt_platform::ResourceTable kTable{{}, kMenus, kAccelerators, kStrings, kDialogs};
const zt_platform::ModuleResources kRegistration(kTable);

}  // namespace
