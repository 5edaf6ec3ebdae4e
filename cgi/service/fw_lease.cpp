#include "service/fw_lease.h"

#include "lodex/lodex.h"

#include <pthread.h>

#include <cstdio>
#include <ctime>

uint8_t* g_temp_buf = nullptr;
uint32_t g_temp_buf_size = LODEX_FW_MAX_SIZE;

namespace {

pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
// Id of the current lease (its grant second), 0 when free.
uint32_t last_request = 0;
// Second of the grant or of the last renewal; expiry counts from here.
uint32_t s_renewed = 0;

uint32_t system_clock_s() { return static_cast<uint32_t>(time(nullptr)); }

uint32_t (*s_clock)() = system_clock_s;

// Whether the held lease has expired at now. Called with s_lock held. A clock
// set back before the last renewal does not make the lease look ancient (the
// unsigned difference would): the lease counts from now again instead.
bool expired(uint32_t now) {
    if (last_request == 0) return true;
    int64_t age = static_cast<int64_t>(now) - static_cast<int64_t>(s_renewed);
    if (age < 0) {
        s_renewed = now;
        return false;
    }
    return age > KALDO_LEASE_S;
}

}  // namespace

uint8_t* KALDO_requestTempBuf(uint32_t* id) {
    if (!g_temp_buf) {
        printf("[KALDO] out of memory\n");
        return nullptr;
    }
    pthread_mutex_lock(&s_lock);
    uint32_t now = s_clock();
    uint8_t* buf = nullptr;
    if (expired(now)) {
        // A lease id is never 0, which means "none" in the upload block.
        last_request = now ? now : 1;
        s_renewed = now;
        if (id) *id = last_request;
        buf = g_temp_buf;
    }
    pthread_mutex_unlock(&s_lock);
    if (!buf) printf("[KALDO] temporate buffer is in use\n");
    return buf;
}

int KALDO_releaseTempBuf(uint32_t id) {
    pthread_mutex_lock(&s_lock);
    int rc = -1;
    if (id != 0 && id == last_request) {
        last_request = 0;
        s_renewed = 0;
        rc = 0;
    }
    pthread_mutex_unlock(&s_lock);
    if (rc != 0) printf("[KALDO] wrong id of temporate buffer\n");
    return rc;
}

int KALDO_renewTempBuf(uint32_t id) {
    pthread_mutex_lock(&s_lock);
    int rc = -1;
    if (id != 0 && id == last_request) {
        s_renewed = s_clock();
        rc = 0;
    }
    pthread_mutex_unlock(&s_lock);
    return rc;
}

uint32_t KALDO_currentLease() {
    pthread_mutex_lock(&s_lock);
    uint32_t id = last_request;
    pthread_mutex_unlock(&s_lock);
    return id;
}

void KALDO_setClock(uint32_t (*clock_s)()) {
    pthread_mutex_lock(&s_lock);
    s_clock = clock_s ? clock_s : system_clock_s;
    pthread_mutex_unlock(&s_lock);
}
