#include "app_double.h"

#include <cstring>

int app_double::create_config() {
    msgid = create_msg(CFG_IPC_KEY);
    if (msgid < 0 || create_shm(CFG_IPC_KEY, CFG_SHM_SIZE) < 0) return -1;
    semid = create_sem(CFG_IPC_KEY, 1);
    shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
    if (semid < 0 || shm == nullptr) return -1;
    memset(shm, 0, CFG_SHM_SIZE);
    return 0;
}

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
    // The thread uses app until recapp_run returns, so the join must come before the close.
    worker.join();
    recapp_close(&app);
    running = false;
}

void app_double::remove_config() {
    halt();
    if (shm) detach_shm(shm);
    shm = nullptr;
    remove_msg(CFG_IPC_KEY);
    remove_shm(CFG_IPC_KEY);
    remove_sem(CFG_IPC_KEY);
}
