// Which build of the codec-interface library the module linked
// (ztapi/ztutils/build_flavour.h): "renderer" or "plug-in".
#pragma once

namespace zt_ci {

const char* codecInterfaceBuildName();

}  // namespace zt_ci
