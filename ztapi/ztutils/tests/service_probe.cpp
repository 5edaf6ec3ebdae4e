// A tiny program that is a service: it starts, runs until its service
// manager stops it, and stops. Run as a unit by the systemd service test.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jservicew.h"

namespace {

class Probe : public JServiceModule {
public:
    Probe()
        : JServiceModule("zt-service-probe", "ZT service probe", "a test service", SERVICE_WIN32_OWN_PROCESS,
                         SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, nullptr, "unnamed", kCtrlC | kShutdown) {}
    bool onStart() override { return true; }
    void onStop() override {}
};

}  // namespace

int main(int argc, char** argv) {
    const bool console = argc > 1 && std::strcmp(argv[1], "--console") == 0;
    // Off the service manager, a stop request that comes before the run
    // listens for it is dropped rather than ending the program; the run
    // then turns it into a console event.
    if (!std::getenv("NOTIFY_SOCKET")) signal(SIGTERM, SIG_IGN);
    std::printf("probe started\n");
    std::fflush(stdout);
    try {
        Probe probe;
        probe.run(!console);
    } catch (JError* e) {
        char message[1024] = {};
        e->getMessage(message, sizeof message);
        std::fprintf(stderr, "%s\n", message);
        delete e;
        return 1;
    }
    return 0;
}
