// The version export of the module skeleton, linked into every plug-in
// module.
#include "module_version.h"
#include "plugin_module.h"

ZTCI_EXPORT int ZTCIGetDLLVersion(unsigned short awVersion[4]) { return zt_ci::getModuleVersion(awVersion); }
