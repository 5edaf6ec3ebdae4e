// Windows service control through the platform's service control manager.
#pragma once

class JService {
public:
    // Whether some service runs in the process: the manager is opened to
    // connect and enumerate only, and every service of every state is looked
    // at. Throws JSysError "OpenSCManager" or "EnumServicesStatusEx" with the
    // failed call's system error code; the manager is closed first.
    static bool isServiceProcess(unsigned processId);
};
