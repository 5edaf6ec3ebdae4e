#include "app_double.h"

int app_double::start(const recapp_config& cfg) {
    if (recapp_open(&app, &cfg) != 0) return -1;
    stop = 0;
    worker = std::thread([this] { recapp_run(&app, &stop); });
    running = true;
    return 0;
}

void app_double::halt() {
    if (!running) return;
    stop = 1;
    worker.join();
    recapp_close(&app);
    running = false;
}

void app_double::remove_config() {
    halt();
    remove();
}
