// recorder_double --script file: serves one bounded run of the recorder
// double for runs by hand and the benchmarks. Prints its ports on standard
// output ("control-port N", "nat-port N", "hello-port N", then "ready"),
// and at the end what it sent ("sent P packets B bytes").
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "script.h"

int main(int argc, char** argv) {
    std::string path;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--script") == 0) path = argv[i + 1];
    if (path.empty()) {
        std::fprintf(stderr, "usage: %s --script file\n", argv[0]);
        return 2;
    }
    recorder_double::Script script;
    std::string error;
    if (!recorder_double::readScript(path, script, error)) {
        std::fprintf(stderr, "recorder_double: %s\n", error.c_str());
        return 2;
    }
    recorder_double::RecorderDouble d(script.config);
    if (!d.start()) return 1;
    std::printf("control-port %u\nnat-port %u\nhello-port %u\nready\n", d.controlPort(), d.natPort(), d.helloPort());
    std::fflush(stdout);
    if (script.send.enabled)
        d.startStream(script.send.mode, script.send.address, script.send.port, script.send.streamNumber);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(script.config.deadlineMs);
    while (std::chrono::steady_clock::now() < until && !(script.send.enabled && d.dataFinished()))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d.stop();
    std::printf("sent %zu packets %llu bytes\n", d.packetsSent(), static_cast<unsigned long long>(d.bytesSent()));
    return 0;
}
