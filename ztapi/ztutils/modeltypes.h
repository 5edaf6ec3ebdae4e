// Model types of the system's own appliances: the hardware and software
// model as small integers read from the registry, and their names. On an
// ordinary computer both are 0.
#pragma once

#include <string>

// ZT_MODELTYPES_1605D selects the build that the PCM plug-in carries: its
// table has a 21st row, "Orbiton 1605 D", which that build tells from the
// "Orbiton 1605" by the machine's USB host controller (autoDetectModelType,
// modeltypes_detect.cpp).
//
// The renderer's build (build_flavour.h) has a table of its own, of 21 rows
// that differ from row 7 on; kModelCount counts the plug-ins' table.
class ZTModelType {
public:
#ifdef ZT_MODELTYPES_1605D
    static constexpr int kModelCount = 21;
    // True when a string value of HKEY_LOCAL_MACHINE
    // "SYSTEM\CurrentControlSet\Services\usbehci\Enum" names the 1605 D's
    // controller. Never throws.
    static bool autoDetectModelType();
#else
    static constexpr int kModelCount = 20;
#endif

    ZTModelType();

    // "Unknown" for a type outside the table.
    static const char* getModelName(int type);
    static std::string getModelNameString(int type);
    // The row of a name of the table but row 0 (ASCII case ignored), else 0.
    static int modelFromName(const std::string& name);
    // From HKEY_LOCAL_MACHINE "SOFTWARE\Velarion\ProtoImage" / "...\Kestrove
    // Services" value "Model"; 0 when absent, unreadable or not in the table.
    static int queryHardwareModel();
    static int querySoftwareModel();
    static int defaultSoftwareType();
    // As the queries, with a warning logged when the answer is 0. Nothing is
    // cached: every call reads the registry.
    static int getModelHardwareType();
    static int getModelSoftwareType();

    int hardwareType;
    int softwareType;
};
