// The configuration objects as the configuration service makes them, and the
// recording application's stand-in answering on a thread of the test.
#pragma once

#include "recorder_app.h"

#include <atomic>
#include <csignal>
#include <thread>

struct app_double {
    recapp app{};
    volatile sig_atomic_t stop = 0;
    std::thread worker;
    bool running = false;

    // Creates the configuration objects, zeroes the segment. 0 or -1.
    int create_config();
    // Starts answering with cfg (create_config first). 0 or -1.
    int start(const recapp_config& cfg);
    void halt();
    // Removes the configuration objects.
    void remove_config();
    cfg_shm* shm = nullptr;
    int semid = -1, msgid = -1;
};
