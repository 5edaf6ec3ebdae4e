// Lodex: the firmware upload page. An administrator posts the firmware file
// as a multipart form; the program's own parser hooks stream the file's
// bytes into the upload window of the configuration segment, from which the
// configuration service moves them into the firmware buffer, and the result
// page says what became of the upload.
//
// Beyond the bare protocol this program makes sure that
//   - only the part that carries a file goes into the image: text fields of
//     the form are read past (part_filter.h);
//   - a request without a file, an image larger than the firmware buffer,
//     an upload that the service failed, cancelled or never finished, are
//     all reported as failures on the result page, never as success;
//   - the image is counted as it is handed on and never grows past
//     LODEX_FW_MAX_SIZE: the upload is cancelled (the lease given back)
//     before a byte too many reaches the window.
#include "lodex_page.h"

#include "part_filter.h"

#include "cfg/cfg_access.h"
#include "cfg/shm.h"
#include "cgic.h"
#include "common/privilege.h"
#include "frame/page_frame.h"
#include "lodex/lodex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int g_msgid = -1;
int g_shmid = -1;
int g_semid = -1;
cfg_shm* gp_shm_system = nullptr;
cfg_shm* shm_info = nullptr;
uint8_t firmware_update_status = 0;

namespace {

// What the hooks have seen of the request.
struct upload_state {
    bool started;       // lodex_start succeeded
    bool filtered;      // the part filter is in front of the input
    int part_start;     // body offset of the part now arriving, or -1
    bool part_is_file;  // that part carries a file
    bool file_seen;     // a file part with at least one byte arrived
    bool file_ended;    // its last piece was taken
    long long image_bytes;
    int failure;  // result code of a failure seen in the hooks, or 0
};

upload_state g_up = {false, false, -1, false, false, false, 0, 0};

// The short model-read attachment by key, and the upload attachment by
// segment id; failures are named after the unit of each.
constexpr page_attach_spec kModelAttach = {"Lodex.c", "Lodex.c", false, false};
constexpr page_attach_spec kUploadAttach = {"System.c", "System.c", false, true};

void detach_system() {
    if (gp_shm_system) detach_shm(gp_shm_system);
    gp_shm_system = nullptr;
}

// The result code for the state the service left the upload in.
int receiver_result() {
    data_ul_stat st;
    if (!gp_shm_system || lodex_get_status(gp_shm_system, g_semid, &st) != 0) return LODEX_RES_NO_START;
    switch (st.status) {
        case LODEX_FW_OVERSIZE: return LODEX_RES_OVERSIZE;
        case LODEX_UPLOAD_FAILED: return LODEX_RES_FAILED;
        case LODEX_CANCELLED: return LODEX_RES_CANCELLED;
        case LODEX_TRANSFERRING:
            return st.total_size != 0 && st.recv_size == st.total_size && st.cur_size == 0 ? LODEX_RES_OK
                                                                                           : LODEX_RES_FAILED;
        default: return LODEX_RES_FAILED;
    }
}

// Ends the upload in the hooks: the lease goes back, and the result page is
// shown at once because the parser will not call cgiMain after an abort.
int fail_in_hook(int code) {
    if (g_up.failure == 0) {
        g_up.failure = code;
        lodex_cancel(gp_shm_system, g_semid, g_msgid);
        ShowFwupRes(code);
        fflush(stdout);
    }
    return -1;
}

}  // namespace

int getModelInfo() {
    shm_info = page_attach(&kModelAttach);
    if (shm_info == nullptr) return -1;
    cfg_model model;
    int rc = read_config_model(shm_info, semid, &model);
    if (rc == 0) firmware_update_status = model.firmware_update_status;
    language = 0;
    detach_shm(shm_info);
    shm_info = nullptr;
    return rc == 0 ? 0 : -1;
}

int LoadSystemConfig() {
    gp_shm_system = page_attach(&kUploadAttach);
    if (gp_shm_system == nullptr) return -1;
    g_msgid = msgid;
    g_shmid = shmid;
    g_semid = semid;
    return 0;
}

int SendRes(int page, int cmd, const char* msg) {
    FILE* f = fopen("Res.htm", "r");
    if (!f) {
        fprintf(stderr, "%s file not found !\n", "Res.htm");
        return -1;
    }
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) >= 0) {
        if (strstr(line, "<!-- Result -->")) {
            printf("%s\n", msg);
        } else if (strstr(line, "<!-- Information -->")) {
            printf("cmd=%d;\n", cmd);
            printf("page=%d;\n", page);
            printf("firmware_update_status=%d;\n", firmware_update_status);
        } else if (strstr(line, "<!-- Language -->")) {
            printf("<script src='../../language/%d.js' type='text/javascript'></script>\n", language);
        } else {
            fputs(line, stdout);
        }
    }
    free(line);
    fclose(f);
    return 0;
}

const char* lodex_result_line(int res) {
    static const struct {
        int code;
        const char* line;
    } lines[] = {
        {0, "result.innerHTML = SYSTEM_FIRMWARE_UPG18\n"},   {-1, "result.innerHTML = SYSTEM_FIRMWARE_UPG19\n"},
        {-3, "result.innerHTML = SYSTEM_FIRMWARE_UPG20\n"},  {-4, "result.innerHTML = SYSTEM_FIRMWARE_UPG21\n"},
        {-6, "result.innerHTML = SYSTEM_FIRMWARE_UPG22\n"},  {-5, "result.innerHTML = SYSTEM_FIRMWARE_UPG23\n"},
        {-7, "result.innerHTML = SYSTEM_FIRMWARE_UPG24\n"},  {-2, "result.innerHTML = SYSTEM_FIRMWARE_UPG25\n"},
        {-9, "result.innerHTML = SYSTEM_FIRMWARE_UPG26\n"},  {-10, "result.innerHTML = SYSTEM_FIRMWARE_UPG27\n"},
        {-11, "result.innerHTML = SYSTEM_FIRMWARE_UPG28\n"},
    };
    for (const auto& l : lines)
        if (l.code == res) return l.line;
    return "result.innerHTML = SYSTEM_FIRMWARE_UPG29\n";
}

void ShowFwupRes(int res) { SendRes(9, 0, lodex_result_line(res)); }

int LodexUpgrade() {
    ShowFwupRes(LODEX_RES_OK);
    return 0;
}

int cgiOnInit(void) {
    if (getModelInfo() != 0) return -1;
    cgiHeaderContentType("text/html");
    request_header_sent = 1;
    if (LoadSystemConfig() != 0) {
        ShowFwupRes(LODEX_RES_NO_START);
        return -1;
    }
    if (checkPrivilige(gp_shm_system, g_semid, cgiRemoteUser, ACCESS_LEVEL_ADMIN) < 0) {
        detach_system();
        ShowFwupRes(LODEX_RES_NO_START);
        return -1;
    }
    // The request's length overstates the image by the form's own bytes;
    // announced as it is, an image just under the buffer's size would be
    // taken for one too large. The exact size is fixed at the last piece.
    int announce = cgiContentLength > LODEX_FW_MAX_SIZE ? LODEX_FW_MAX_SIZE : cgiContentLength;
    int rc = lodex_start(gp_shm_system, g_semid, g_msgid, announce);
    if (rc != 1) {
        int code = rc == -1 ? LODEX_RES_BUSY : rc == -3 ? LODEX_RES_NO_ANSWER : LODEX_RES_IN_PROGRESS;
        ShowFwupRes(code);
        detach_system();
        return -1;
    }
    g_up.started = true;
    g_up.filtered = strcasecmp(cgiContentType, "multipart/form-data") == 0 &&
                    part_filter_install(&cgiIn, cgiMultipartBoundary, cgiContentLength) == 0;
    return 1;
}

int cgiOnRecvFormFile(char* pbuffer, int bytes_to_send, int isEnd) {
    if (!gp_shm_system || g_up.failure) return -1;
    int start = cgiContentLength - cgiFormFileLength;
    if (start != g_up.part_start) {
        g_up.part_start = start;
        g_up.part_is_file = !g_up.filtered || part_filter_is_file(start);
        // One image per request: a second file part is not mixed into it.
        if (g_up.part_is_file && g_up.file_seen) return fail_in_hook(LODEX_RES_FAILED);
    }
    if (!g_up.part_is_file) return 0;
    g_up.file_seen = true;
    if (g_up.image_bytes + bytes_to_send > LODEX_FW_MAX_SIZE) return fail_in_hook(LODEX_RES_OVERSIZE);
    if (lodex_put_piece(gp_shm_system, g_semid, g_msgid, pbuffer, bytes_to_send, isEnd) != 0)
        return fail_in_hook(receiver_result() == LODEX_RES_OK ? LODEX_RES_FAILED : receiver_result());
    g_up.image_bytes += bytes_to_send;
    if (isEnd) g_up.file_ended = true;
    return 0;
}

int cgiMain(void) {
    int res = getModelInfo();
    int code = LODEX_RES_OK;
    if (res == 0) {
        if (!g_up.file_seen) {
            code = LODEX_RES_NO_FILE;
        } else if (!g_up.file_ended && lodex_flush(gp_shm_system, g_semid, g_msgid) != 0) {
            code = LODEX_RES_FAILED;
        } else {
            code = receiver_result();
        }
        if (code != LODEX_RES_OK) lodex_cancel(gp_shm_system, g_semid, g_msgid);
    }
    printf("res = %d\n", res);
    if (res != 0) {
        detach_system();
        return res;
    }
    if (code == LODEX_RES_OK)
        LodexUpgrade();
    else
        ShowFwupRes(code);
    detach_system();
    return 0;
}
