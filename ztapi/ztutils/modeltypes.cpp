/*
 * Turns the model names held in the registry into row numbers of a name table, and row numbers
 * back into names. The build flag picks which of two tables kModelNames and kModelRows refer to,
 * so one number can mean different models in the two builds. A lookup asks the override first,
 * then queryModel, which reads the name and has modelFromName search the table; 0 stands for every
 * way of finding nothing. The default software type is derived from the hardware row.
 */
#include "modeltypes.h"

#include "JLog.h"
#include "build_flavour.h"
#include "jerror.h"
#include "jregistryw.h"
#include "platform/case_blind.h"

namespace {

// The plug-ins' table (with the 1605 D row in the PCM plug-in's build).
const char* const kPluginModelNames[] = {
    "Unknown",
    "Tamrix Duo",
    "Veskora 12",
    "Veskora 24",
    "Veskora HD",
    "Orbiton 3100",
    "_unused1_",
    "PavroxII",
    "KRQ5E",
    "Ostmira",
    "Central Archive Appliance",
    "Scene Analytics Appliance",
    "Orbiton 3105",
    "Orbiton 505",
    "Orbiton 205",
    "Orbiton 1600",
    "Orbiton 1605",
    "Veskora HD 4005",
    "Enhanced Central Archive Appliance",
    "Linux Workstation",
#ifdef ZT_MODELTYPES_1605D
    "Orbiton 1605 D",
#endif
};

// The renderer's table: its rows differ from row 7 on.
const char* const kRendererModelNames[] = {
    "Unknown",
    "Tamrix Duo",
    "Veskora 12",
    "Veskora 24",
    "Veskora HD",
    "Orbiton 3100",
    "_unused1_",
    "Central Archive Appliance",
    "Scene Analytics Appliance",
    "Orbiton 3105",
    "Orbiton 505",
    "Orbiton 1600",
    "Orbiton 1605",
    "Veskora HD 4005",
    "Enhanced Central Archive Appliance",
    "Linux Workstation",
    "Orbiton 1605 D",
    "Talmerix",
    "Orbiton 3115",
    "Orbiton 205 E",
    "Orbiton 205 D",
};
// The 21 is written out again in kModelRows, so a new renderer row needs both numbers changed.
static_assert(sizeof kRendererModelNames / sizeof kRendererModelNames[0] == 21);
static_assert(sizeof kPluginModelNames / sizeof kPluginModelNames[0] == ZTModelType::kModelCount);

// The table of this build.
constexpr const char* const* kModelNames = zt_build::kRendererBuild ? kRendererModelNames : kPluginModelNames;
constexpr int kModelRows = zt_build::kRendererBuild ? 21 : ZTModelType::kModelCount;

// A key that does not open, a JError on the way and a name missing from the table all end as 0, so
// callers cannot tell them apart.
int queryModel(const char* path) {
    try {
        JSystemRegistryKey key;
        if (!key.open(JREG_LOCAL_MACHINE, path, JREG_KEY_READ, true)) return 0;
        char name[128];
        key.readString("Model", name, sizeof name);
        return ZTModelType::modelFromName(name);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        return 0;
    }
}

// The software type of the hardware type 15: the build that knows the
// 1605 D asks the machine which of the two it is.
int softwareTypeOf1605() {
#ifdef ZT_MODELTYPES_1605D
    return ZTModelType::autoDetectModelType() ? 20 : 16;
#else
    return 16;
#endif
}

// No override source exists in this library; the hook is kept so that the
// order of the lookup stays visible.
int overrideModel() { return 0; }

}  // namespace

// Each object made reads the registry afresh for both types and can log two warnings.
ZTModelType::ZTModelType() : hardwareType(getModelHardwareType()), softwareType(getModelSoftwareType()) {}

const char* ZTModelType::getModelName(int type) {
    return type >= 0 && type < kModelRows ? kModelNames[type] : kModelNames[0];
}

std::string ZTModelType::getModelNameString(int type) { return getModelName(type); }

int ZTModelType::modelFromName(const std::string& name) {
    // Row 0 is left out because 0 already means not found. The row depends on the build: "orbiton
    // 1605" gives 16 with the plug-ins' table and 12 with the renderer's.
    for (int type = kModelRows - 1; type >= 1; --type)
        if (zt_platform::equalsNoCase(name.c_str(), kModelNames[type])) return type;
    return 0;
}

int ZTModelType::queryHardwareModel() { return queryModel("SOFTWARE\\Velarion\\ProtoImage"); }

int ZTModelType::querySoftwareModel() { return queryModel("SOFTWARE\\Velarion\\Kestrove Services"); }

int ZTModelType::defaultSoftwareType() {
    // The numbers are rows of the plug-ins' table: hardware 4 (Veskora HD) gives 17 (Veskora HD
    // 4005), and 18 (Enhanced Central Archive Appliance) gives 10 (Central Archive Appliance).
    switch (queryHardwareModel()) {
        case 4: return 17;
        case 5: return 12;
        case 11: return 11;
        case 15: return softwareTypeOf1605();
        case 18: return 10;
        default: return 0;
    }
}

int ZTModelType::getModelHardwareType() {
    int type = overrideModel();
    // A non-zero override would win and spare the registry read.
    if (type == 0) type = queryHardwareModel();
    if (type == 0) JLog::log(JLOG_WARNING, "%s", "ZTModelType::getModelHardwareType: unknown model type.\n");
    return type;
}

int ZTModelType::getModelSoftwareType() {
    int type = overrideModel();
    if (type == 0) type = querySoftwareModel();
    if (type == 0) JLog::log(JLOG_WARNING, "%s", "getModelSoftwareType: unknown model type.\n");
    return type;
}
