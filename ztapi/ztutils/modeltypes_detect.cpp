// The board detection of the build that knows the "Orbiton 1605 D"
// (ZT_MODELTYPES_1605D, see modeltypes.h): the two variants of the 1605
// differ in their USB host controller, which Windows lists under the EHCI
// driver's enumeration key.
#include "JLog.h"
#include "jerror.h"
#include "jregistryw.h"
#include "modeltypes.h"

namespace {

constexpr const char* kEnumKey = "SYSTEM\\CurrentControlSet\\Services\\usbehci\\Enum";
constexpr const char* kController = "VEN_1033&DEV_00E0&SUBSYS_202017DC";

}  // namespace

bool ZTModelType::autoDetectModelType() {
    bool found = false;
    JSystemRegistryKey key;
    try {
        key.open(JREG_LOCAL_MACHINE, kEnumKey, JREG_KEY_READ, false);
        std::vector<JRegistryValueInfo> values;
        key.getValues(values);
        // Every value is looked at; one match is enough.
        for (const JRegistryValueInfo& value : values) {
            if (value.m_dwType != REG_SZ) continue;
            std::string text;
            if (key.tryReadString(value.m_szName, text) && text.find(kController) != std::string::npos) found = true;
        }
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
        JLog::log(JLOG_WARNING, "%s",
                  "autoDetectModelType(): Could not open SYSTEM\\CurrentControlSet\\Services\\usbehci\\Enum from "
                  "registry...\n");
    }
    key.close();
    return found;
}
