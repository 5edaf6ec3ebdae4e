// The lease of the recording application's firmware buffer. Whoever
// delivers an image (the application's own network protocol server, or the
// web upload through the configuration service) leases the one buffer
// first. These functions are called from several threads of the
// recording application; the lease state has a process-local lock.
#pragma once

#include <cstdint>

// The firmware buffer, set by the recording application before any upload;
// nullptr: there is none. It must hold g_temp_buf_size bytes, at least
// LODEX_FW_MAX_SIZE.
extern uint8_t* g_temp_buf;
extern uint32_t g_temp_buf_size;

// A lease expires when it has not been granted or renewed for longer than
// this many seconds.
enum { KALDO_LEASE_S = 899 };

// The buffer, with *id set to the new lease id (the second at which it was
// granted); nullptr when there is no buffer or it is leased and the lease
// has not expired.
uint8_t* KALDO_requestTempBuf(uint32_t* id);

// Ends the lease id: 0, or -1 when id is not the current lease.
int KALDO_releaseTempBuf(uint32_t id);

// The holder of lease id keeps it for another KALDO_LEASE_S seconds: 0, or
// -1 when id is not the current lease.
int KALDO_renewTempBuf(uint32_t id);

// The id of the current lease, 0 when none is held.
uint32_t KALDO_currentLease();

// The clock of the lease, seconds since 1970; tests give their own. nullptr
// restores the system clock.
void KALDO_setClock(uint32_t (*clock_s)());
