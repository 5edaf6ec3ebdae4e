// Which build of the utility library the calling module linked
// (build_flavour.h): lets a test that runs over both builds check that it
// got the library it was meant to.
#pragma once

namespace zt_utils {

// "renderer" or "plug-in".
const char* libraryBuildName();

}  // namespace zt_utils
