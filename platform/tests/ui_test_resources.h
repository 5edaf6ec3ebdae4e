// The ui_test program's own resources (ui_test_resources.cpp, and the
// picture its build embeds): their ids, for the cases that load them.
#pragma once

namespace uitest {

inline constexpr unsigned kColoursBitmap = 101;  // resources/colours4x3.bmp
inline constexpr unsigned kGreetingString = 128;
inline constexpr unsigned kPlayerMenu = 130;   // File (Open, Save, a separator, Recent >, Exit), Help
inline constexpr unsigned kPlayerKeys = 131;   // the clip player's accelerators
inline constexpr unsigned kAboutDialog = 200;  // pop-up: a text, an edit field, OK (default), Cancel
inline constexpr unsigned kViewDialog = 201;   // child: one text

// Commands of the menu and the accelerators.
inline constexpr unsigned kFileNew = 57600, kFileOpen = 57601, kFileSave = 57603, kFilePrint = 57607;
inline constexpr unsigned kNextPane = 57680, kPrevPane = 57681;
inline constexpr unsigned kRecentOne = 300, kRecentTwo = 301, kAppExit = 57665, kAppAbout = 57664;
inline constexpr int kNameEdit = 1000, kAboutText = 1001;

}  // namespace uitest
