// The module skeleton's share of libxml2, linked into every plug-in module
// that is not built NO_XML (the version export is plugin_version.cpp).
#include "plugin_module.h"

#include "ZTXml.h"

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
