// The configuration objects as the configuration service makes them, and the
// recording application's stand-in answering on a thread of the test.
#pragma once

#include "tests/recorder_app/recorder_app.h"
#include "tests/support/cfg_segment.h"

#include <csignal>
#include <thread>

struct app_double : zt_test::CfgObjects {
    recapp app{};
    volatile sig_atomic_t stop = 0;
    std::thread worker;
    bool running = false;

    // Creates the configuration objects, zeroes the segment. 0 or -1.
    int create_config() { return create(); }
    // Starts answering with cfg (create_config first). 0 or -1.
    int start(const recapp_config& cfg);
    void halt();
    // Removes the configuration objects.
    void remove_config();
    // The ids under the names the tests use.
    int& semid = sem;
    int& msgid = msg;
};
