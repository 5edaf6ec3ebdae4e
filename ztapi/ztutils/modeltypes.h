// Model types of the system's own appliances: the hardware and software
// model as small integers read from the registry, and their names. On an
// ordinary computer both are 0.
#pragma once

#include <string>

class ZTModelType {
public:
    static constexpr int kModelCount = 20;

    ZTModelType();

    // "Unknown" for a type outside 0 to 19.
    static const char* getModelName(int type);
    static std::string getModelNameString(int type);
    // 1 to 19 for a name of the table (ASCII case ignored), else 0.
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
