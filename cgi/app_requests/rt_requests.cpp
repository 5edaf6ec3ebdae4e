/*
 * The DHCP calls share one hand-shake over the rt_update block: mark the status byte as asked,
 * post the message, poll the byte, then copy the block out under the lock. They differ only in
 * message type and in the byte they watch. Setting the clock is one-way: the value is stored first
 * and the message follows.
 */
#include "app_requests/rt_requests.h"

#include "cfg/shm.h"

#include <cstddef>
#include <cstring>
#include <ctime>

namespace {

void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into ts, so a signal does not shorten the wait.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

unsigned char* rt_byte(cfg_shm* shm, size_t field) { return CFG_MEMBER_ADDR(shm, cfg_shm, rt_update) + field; }

// One hand-shake: clear the flag, post, poll the flag without the lock (the
// application sets it from its own process), take the answer under the lock.
int rt_handshake(cfg_shm* shm, int semid, int msgid, long type, size_t flag, cfg_rt_update_data* pdata) {
    if (!shm || !pdata) return -1;
    // volatile makes each pass read the byte from memory again, since another process changes it.
    volatile unsigned char* status = rt_byte(shm, flag);
    // The byte is reset before the post; the other way round, a quick answer could be overwritten
    // and lost.
    if (down(semid, 0) != 0) return -1;
    *status = RT_STATUS_ASKED;
    if (up(semid, 0) != 0) return -1;

    bool answered = false;
    if (put_msg(msgid, type) == 0) {
        for (int i = 0; i < RT_POLL_COUNT; ++i) {
            if (*status == RT_STATUS_ANSWERED) {
                answered = true;
                break;
            }
            sleep_ms(RT_POLL_MS);
        }
    } else {
        memset(pdata, 0, sizeof *pdata);
        down(semid, 0);
        *status = RT_STATUS_DONE;
        up(semid, 0);
        return -1;
    }

    if (down(semid, 0) != 0) {
        memset(pdata, 0, sizeof *pdata);
        return -1;
    }
    // The copy comes before the byte is set to RT_STATUS_DONE, so pdata keeps the status as the
    // application left it.
    if (answered)
        memcpy(pdata, &shm->rt_update, sizeof *pdata);
    else
        memset(pdata, 0, sizeof *pdata);
    *status = RT_STATUS_DONE;
    int rc = up(semid, 0);
    if (!answered) return -2;
    return rc == 0 ? 0 : -1;
}

}  // namespace

int get_dhcp_setting(cfg_shm* p_cfg_shm, int semid, int msgid, cfg_rt_update_data* pdata) {
    return rt_handshake(p_cfg_shm, semid, msgid, MSG_DHCP_QUERY, offsetof(cfg_rt_update_data, ip_status), pdata);
}

int get_dhcp_release(cfg_shm* p_cfg_shm, int semid, int msgid, cfg_rt_update_data* pdata) {
    return rt_handshake(p_cfg_shm, semid, msgid, MSG_DHCP_RELEASE, offsetof(cfg_rt_update_data, release_date_status),
                        pdata);
}

int set_system_time(cfg_shm* p_cfg_shm, int semid, int msgid, uint32_t cur_ts) {
    if (!p_cfg_shm) return -1;
    if (down(semid, 0) != 0) return -1;
    cfg_store_u32(rt_byte(p_cfg_shm, offsetof(cfg_rt_update_data, cur_ts)), cur_ts);
    // The lock is released before the post, so the application finds the new time in place when
    // the message arrives.
    if (up(semid, 0) != 0) return -1;
    return put_msg(msgid, MSG_SET_TIME) == 0 ? 0 : -1;
}
