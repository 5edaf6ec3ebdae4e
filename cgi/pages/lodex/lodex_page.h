// The firmware upload page's operations and process-wide values.
#pragma once

#include "cfg/cfg_shm.h"

#include <cstdint>

// Result codes of the result page (each has its own text in the language
// files, SYSTEM_FIRMWARE_UPG18 to SYSTEM_FIRMWARE_UPG29).
enum {
    LODEX_RES_OK = 0,            // the image was received whole
    LODEX_RES_NO_FILE = -1,      // the request carried no file
    LODEX_RES_BUSY = -2,         // the firmware buffer is held by someone else
    LODEX_RES_OVERSIZE = -3,     // the image is larger than the buffer
    LODEX_RES_FAILED = -4,       // the service failed the upload
    LODEX_RES_CANCELLED = -6,    // the upload was cancelled
    LODEX_RES_NO_ANSWER = -7,    // the service did not answer the lease request
    LODEX_RES_IN_PROGRESS = -9,  // another upload is under way
    LODEX_RES_NO_START = -10,    // no attachment, or the caller may not upload
};

// Upload attachment (by segment id) and the short model-read attachment; the
// ids of the latest attachment (msgid, shmid, semid) and language are the
// frame's (frame/page_frame.h).
extern int g_msgid, g_shmid, g_semid;
extern cfg_shm* gp_shm_system;
extern cfg_shm* shm_info;
extern uint8_t firmware_update_status;

// Attaches by key, keeps the model block's firmware_update_status, sets
// language to 0 and detaches. 0 or -1.
int getModelInfo();
// The upload attachment. 0 or -1.
int LoadSystemConfig();
// Renders "Res.htm" with the result line msg. 0, or -1 when the template is
// missing (reported on standard error).
int SendRes(int page, int cmd, const char* msg);
// The result line of a code.
const char* lodex_result_line(int res);
void ShowFwupRes(int res);
int LodexUpgrade();
