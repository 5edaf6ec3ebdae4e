// The version of the module this code is linked into, as the module's
// ZTCIGetDLLVersion export answers it: the file version stamped into the
// module's file at build time (platform/win_version.h), read back from the
// file that the module was loaded from.
#pragma once

namespace zt_ci {

// awVersion[0..3] = major, minor, build, revision; ZTCI_RET_OK.
// ZTCI_ERROR_WRONG_PARAM for a null array; ZTCI_ERROR_LOCAL, with all four
// parts 0, when the module's file has no readable version resource.
int getModuleVersion(unsigned short awVersion[4]) noexcept;

}  // namespace zt_ci
