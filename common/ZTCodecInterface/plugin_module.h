// What every plug-in module is made of beside its own classes (see
// zt_add_plugin in cmake/ZtModule.cmake): the module skeleton compiled into
// each plug-in, which exports ZTCIGetDLLVersion (the version stamped into the
// module at build time) and holds the module's share of the process-wide
// libxml2 initialisation from load to unload.
//
// A plug-in's own exports (its factories, ZTCIGetSupportedTypes,
// ZTCIGetReleaseDescription) are declared with ZTCI_EXPORT; the module's
// version script exports the ZTCI* names and nothing else.
#pragma once

#include "ZTCodecInterface.h"

#define ZTCI_EXPORT extern "C" __attribute__((visibility("default")))

ZTCI_EXPORT int ZTCIGetDLLVersion(unsigned short awVersion[4]);
