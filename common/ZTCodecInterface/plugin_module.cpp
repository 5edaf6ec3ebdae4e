// The module skeleton linked into every plug-in module.
#include "plugin_module.h"

#include "ZTXml.h"
#include "module_version.h"

ZTCI_EXPORT int ZTCIGetDLLVersion(unsigned short awVersion[4]) { return zt_ci::getModuleVersion(awVersion); }

namespace {

// The XML library is counted per module: this module takes its share when
// it is loaded and gives it back when it is unloaded, so libxml2 stays
// initialised while any module of the process still uses it.
struct XmlLibraryShare {
    XmlLibraryShare() { ZTXml::initialize(); }
    ~XmlLibraryShare() { ZTXml::shutdown(); }
    XmlLibraryShare(const XmlLibraryShare&) = delete;
    XmlLibraryShare& operator=(const XmlLibraryShare&) = delete;
};

const XmlLibraryShare g_xmlShare;

}  // namespace
