// The client side of the requests that only the recording application
// answers: DHCP state, DHCP release and setting the clock. The requester
// writes into the rt_update block of the configuration segment, posts the
// request on the configuration queue and, for the DHCP requests, polls the
// block's hand-shake byte.
#pragma once

#include "cfg/cfg_shm.h"

// How long the DHCP requests wait for the answer: 10 polls of 100 ms.
enum { RT_POLL_COUNT = 10, RT_POLL_MS = 100 };

// Asks for the current DHCP lease. 0 with the 34-byte block copied to pdata;
// -2 with pdata all zero when no answer came in time; -1 when the lock or the
// post failed. ip_status is 255 afterwards in every case.
int get_dhcp_setting(cfg_shm* p_cfg_shm, int semid, int msgid, cfg_rt_update_data* pdata);

// The same for a DHCP release, through release_date_status.
int get_dhcp_release(cfg_shm* p_cfg_shm, int semid, int msgid, cfg_rt_update_data* pdata);

// Writes cur_ts into the block and asks the application to set the clock;
// no answer is awaited. 0, or -1 when the lock or the post failed.
int set_system_time(cfg_shm* p_cfg_shm, int semid, int msgid, uint32_t cur_ts);
