// The ui_test program's own resources (ui_test_resources.cpp, and the
// picture its build embeds): their ids, for the cases that load them.
#pragma once

namespace uitest {

inline constexpr unsigned kColoursBitmap = 101;  // resources/colours4x3.bmp
inline constexpr unsigned kGreetingString = 128;

}  // namespace uitest
