// The configuration service's side of the firmware-upload protocol: run on
// the work loop's thread for every MSG_FW_UPLOAD. It leases the firmware
// buffer for a web upload that asks for it, moves the upload window into the
// buffer, watches the announced size and serves cancels.
#pragma once

#include "cfg/cfg_shm.h"

#include <cstdint>

// The buffer as leased for the current web upload.
extern uint8_t* gp_lodex_buf;

// Sets all eight words of the block to 0.
void lodex_reset(data_ul_stat* p_lodex);

// Serves one MSG_FW_UPLOAD: 0, or -1 after a cancel.
int lodex_recv_data(int semid, void* p_cfg_shm);

// Called on the work loop's thread, outside the lock, when a web upload has
// moved its last byte: the buffer, the image size and the lease id (which
// the application passes to KALDO_releaseTempBuf when it is done with the
// image). nullptr: nobody is told.
using lodex_complete_fn = void (*)(const uint8_t* buf, uint32_t size, uint32_t lease_id, void* ctx);
void lodex_set_complete_hook(lodex_complete_fn fn, void* ctx);
