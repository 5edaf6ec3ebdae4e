// The firmware-upload protocol between the web side and the configuration
// service. A CGI process and the service meet in the upload block ul_stat
// and the 16384-byte window ul_shmbuf of the configuration segment, under
// the configuration semaphore, and through MSG_FW_UPLOAD, which asks the
// service to look at the block (its side: cgi/service/upload_receiver.h).
//
//   requester  lodex_occupy: asks the service to lease the firmware buffer
//   uploader   lodex_start, then lodex_put_piece for every piece of the
//              file: fills the window and has the service drain it into
//              the buffer
//   canceller  lodex_cancel: the service resets the block and gives the
//              buffer back
//
// Words of the block that the other side sets are polled without the lock;
// every write is made under it.
#pragma once

#include "cfg/cfg_shm.h"

#include <cstdint>

// States of ul_stat.status (4 and 8 are not used).
enum {
    LODEX_IDLE = 0,
    LODEX_REQUEST = 1,
    LODEX_BUF_OCCUPIED = 2,
    LODEX_BUF_ACQUIRED = 3,
    LODEX_TRANSFERRING = 5,
    LODEX_UPLOAD_FAILED = 6,
    LODEX_FINISHED = 7,  // only ever written to the service's log
    LODEX_FW_OVERSIZE = 9,
    LODEX_CANCELLED = 10,
};

enum {
    LODEX_FW_MAX_SIZE = 17000000,
    // How long lodex_occupy waits for the service's answer.
    LODEX_OCCUPY_WAIT_MS = 1000,
    // How long the uploader waits for the service to make room in the window
    // (or to move its last bytes) before it gives the upload up.
    LODEX_DRAIN_WAIT_MS = 10000,
    // Pause after every piece, which leaves the service's thread room to run.
    LODEX_PIECE_PAUSE_US = 1000,
};

int lodex_lock(int semid);
int lodex_unlock(int semid);

// Asks the service for the firmware buffer. 1 acquired; -1 the buffer is
// held by someone else (or there is none); -2 an upload is under way (a
// request is pending, the buffer is acquired for an upload that has not
// ended, or data is moving); -3 the service did not answer in time (the
// block then stays LODEX_REQUEST until the service starts).
//
// The end of an earlier upload is left behind: a finished, failed, oversize
// or cancelled upload is cancelled first (its lease given back), and a
// refused request (LODEX_BUF_OCCUPIED) may be made again.
int lodex_occupy(cfg_shm* p_cfg_shm, int semid, int msgid);

// Starts an upload of total_size bytes (0: unknown) on a buffer that was
// acquired for it and has carried no upload yet: 1. Anything else is
// refused with -1 and the block is not touched, so that a second upload
// can never reset one in progress.
int lodex_init(cfg_shm* p_cfg_shm, int semid, int total_size);

// The uploader's start, for cgiOnInit: acquires the buffer when no fresh
// lease is waiting for this upload (lodex_occupy), then lodex_init with
// content_length when it is larger than 1000, else 0 (a small request's
// size is learnt from its last piece). 1, or lodex_occupy's code, or -2
// when the upload could not be started.
int lodex_start(cfg_shm* p_cfg_shm, int semid, int msgid, int content_length);

// Takes one piece of the image (1 to LODEX_SHMBUF_SIZE bytes) for
// cgiOnRecvFormFile; end is 1 on the last piece, which fixes total_size to
// the exact image size and waits until the service has moved every byte.
// A piece that does not fit the window waits for the service to drain it.
// 0; -1 when the upload cannot go on (no buffer, cancelled or failed, or
// the service did not make room within LODEX_DRAIN_WAIT_MS): the request
// parse should stop.
int lodex_put_piece(cfg_shm* p_cfg_shm, int semid, int msgid, const char* buf, int len, int end);

// Ends an upload whose last piece came without the end flag: fixes
// total_size to what has arrived and waits until the window is moved.
// 0 when nothing is left in the window, -1 otherwise.
int lodex_flush(cfg_shm* p_cfg_shm, int semid, int msgid);

// Asks the service to drain the window and waits up to 10 polls of 2 ms for
// it to empty (or the lease to end). 1 when that happened in time, else 0.
// bytes_to_send is not read.
int lodex_varno_recv(cfg_shm* p_cfg_shm, int semid, int msgid, int bytes_to_send);

// Sets the cancel request and posts it; 0.
int lodex_cancel(cfg_shm* p_cfg_shm, int semid, int msgid);

// The cancel word, read without the lock.
uint32_t lodex_is_cancelled(cfg_shm* p_cfg_shm);

// Copies the whole block under the lock; 0, or -1 when the lock failed.
int lodex_get_status(cfg_shm* p_cfg_shm, int semid, data_ul_stat* p_stat);
