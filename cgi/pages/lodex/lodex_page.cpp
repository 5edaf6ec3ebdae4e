// Lodex: the firmware upload page. An administrator posts the firmware file
// as a multipart form; the program's own parser hooks stream the file's
// bytes into the upload window of the configuration segment, from which the
// configuration service moves them into the firmware buffer, and the result
// page says what became of the upload.
//
// Beyond the bare protocol this program makes sure that
//   - only the part that carries a file goes into the image, as the request
//     parser itself read the part's headers (cgiFormPartFileName): text
//     fields of the form are read past;
//   - the upload carries the form token of the page that rendered the form
//     (field "FormToken", before the file): without it nothing is started
//     and the request is refused with 403;
//   - a request without a file, an image larger than the firmware buffer,
//     an upload that the service failed, cancelled or never finished, are
//     all reported as failures on the result page, never as success;
//   - an upload that does not end (the body ends early, the parse fails,
//     the client goes or the web server stops the program) is cancelled
//     through the service, so that the next upload is not refused as one
//     under way;
//   - the image is counted as it is handed on and never grows past
//     LODEX_FW_MAX_SIZE: the upload is cancelled (the lease given back)
//     before a byte too many reaches the window;
//   - a GET (no upload attempted) shows the form without a result line.
#include "lodex_page.h"

#include "cfg/cfg_access.h"
#include "cfg/shm.h"
#include "cgic.h"
#include "common/privilege.h"
#include "frame/page_frame.h"
#include "frame/page_template.h"
#include "lodex/lodex.h"

#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int g_msgid = -1;
int g_shmid = -1;
int g_semid = -1;
cfg_shm* gp_shm_system = nullptr;
cfg_shm* shm_info = nullptr;
uint8_t firmware_update_status = 0;

namespace {

const char kProgram[] = "Lodex";

// What the hooks have seen of the request.
struct upload_state {
    bool attempted;      // a POST: the result page says what became of it
    bool started;        // lodex_start succeeded
    bool concluded;      // the upload was finished or cancelled
    int part;            // the parser's number of the part now arriving
    bool part_is_file;   // that part carries a file
    bool part_is_token;  // that part is the form token
    bool file_seen;      // a file part with at least one byte arrived
    bool file_ended;     // its last piece was taken
    long long image_bytes;
    int failure;  // result code of a failure seen in the hooks, or 0
    char token[PAGE_TOKEN_LEN + 2];
    int token_len;
};

upload_state g_up = {};

volatile sig_atomic_t g_stopped = 0;

void on_stop(int) { g_stopped = 1; }

// The response header, once; the privilege check prints its own when it
// refuses.
void lodex_header() {
    if (request_header_sent) return;
    page_header();
    request_header_sent = 1;
}

// An upload left unfinished gives the buffer back, however the program
// ends: the parse failed, the client went, or the server stopped us.
void cancel_unfinished() {
    if (g_up.started && !g_up.concluded && gp_shm_system) {
        g_up.concluded = true;
        lodex_cancel(gp_shm_system, g_semid, g_msgid);
    }
}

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
        cancel_unfinished();
        ShowFwupRes(code);
        fflush(stdout);
    }
    return -1;
}

// The first byte of the image: the form token must have come before it,
// then the upload starts.
int start_upload() {
    g_up.token[g_up.token_len] = '\0';
    if (!page_form_token_matches(kProgram, cgiRemoteUser, g_up.token)) {
        g_up.failure = LODEX_RES_NO_START;
        page_refuse(403,
                    "This upload was refused: the form it came from is not one this recorder gave you "
                    "(form token missing or wrong). Reload the page and try again.");
        request_header_sent = 1;
        fflush(stdout);
        return -1;
    }
    // The request's length overstates the image by the form's own bytes;
    // announced as it is, an image just under the buffer's size would be
    // taken for one too large. The exact size is fixed at the last piece.
    int announce = cgiContentLength > LODEX_FW_MAX_SIZE ? LODEX_FW_MAX_SIZE : cgiContentLength;
    int rc = lodex_start(gp_shm_system, g_semid, g_msgid, announce);
    if (rc != 1) {
        int code = rc == -1 ? LODEX_RES_BUSY : rc == -3 ? LODEX_RES_NO_ANSWER : LODEX_RES_IN_PROGRESS;
        return fail_in_hook(code);
    }
    g_up.started = true;
    return 0;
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
    lodex_header();
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    int state = 0;
    while ((len = getline(&line, &cap, f)) > 0) {
        if (strstr(line, "<!-- Result -->")) {
            if (msg[0]) printf("%s\n", msg);
        } else if (strstr(line, "<!-- Information -->")) {
            printf("cmd=%d;\n", cmd);
            printf("page=%d;\n", page);
            printf("firmware_update_status=%d;\n", firmware_update_status);
        } else if (strstr(line, "<!-- Language -->")) {
            printf("<script src='../../language/%d.js' type='text/javascript'></script>\n", language);
        } else {
            page_copy_with_tokens(stdout, line, static_cast<size_t>(len), &state);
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
    page_set_program(kProgram, cgiRemoteUser);
    if (getModelInfo() != 0) return -1;
    if (LoadSystemConfig() != 0) {
        ShowFwupRes(LODEX_RES_NO_START);
        return -1;
    }
    if (checkPrivilige(gp_shm_system, g_semid, cgiRemoteUser, ACCESS_LEVEL_ADMIN) < 0) {
        request_header_sent = 1;  // the refusal brought its own
        detach_system();
        ShowFwupRes(LODEX_RES_NO_START);
        return -1;
    }
    g_up.attempted = strcasecmp(cgiRequestMethod, "post") == 0;
    if (g_up.attempted) {
        atexit(cancel_unfinished);
        // A gone client or a stopping server interrupts the read of the body
        // (the parse then fails) instead of killing us with the upload open.
        signal(SIGPIPE, SIG_IGN);
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    return 1;
}

int cgiOnRecvFormFile(char* pbuffer, int bytes_to_send, int isEnd) {
    if (!gp_shm_system || g_up.failure || g_stopped) return -1;
    if (cgiFormPartNumber != g_up.part) {
        g_up.part = cgiFormPartNumber;
        g_up.part_is_file = cgiFormPartFileName[0] != '\0';
        g_up.part_is_token = !g_up.part_is_file && strcmp(cgiFormPartName, "FormToken") == 0;
        if (g_up.part_is_token) g_up.token_len = 0;
        // One image per request: a second file part is not mixed into it.
        if (g_up.part_is_file && g_up.file_seen) return fail_in_hook(LODEX_RES_FAILED);
    }
    if (g_up.part_is_token) {
        // A token longer than a token never matches; keep one byte more.
        int room = static_cast<int>(sizeof g_up.token) - 1 - g_up.token_len;
        int n = bytes_to_send < room ? bytes_to_send : room;
        memcpy(g_up.token + g_up.token_len, pbuffer, static_cast<size_t>(n));
        g_up.token_len += n;
        return 0;
    }
    if (!g_up.part_is_file) return 0;
    if (!g_up.started && start_upload() != 0) return -1;
    g_up.file_seen = true;
    if (g_up.image_bytes + bytes_to_send > LODEX_FW_MAX_SIZE) return fail_in_hook(LODEX_RES_OVERSIZE);
    if (lodex_put_piece(gp_shm_system, g_semid, g_msgid, pbuffer, bytes_to_send, isEnd) != 0)
        return fail_in_hook(receiver_result() == LODEX_RES_OK ? LODEX_RES_FAILED : receiver_result());
    g_up.image_bytes += bytes_to_send;
    if (isEnd) g_up.file_ended = true;
    return 0;
}

int cgiMain(void) {
    lodex_header();
    int res = getModelInfo();
    int code = LODEX_RES_OK;
    if (res == 0 && g_up.attempted) {
        if (!g_up.file_seen) {
            code = LODEX_RES_NO_FILE;
        } else if (!g_up.file_ended && lodex_flush(gp_shm_system, g_semid, g_msgid) != 0) {
            code = LODEX_RES_FAILED;
        } else {
            code = receiver_result();
        }
        if (code != LODEX_RES_OK)
            cancel_unfinished();
        else
            g_up.concluded = true;
    }
    printf("res = %d\n", res);
    if (res != 0) {
        cancel_unfinished();
        detach_system();
        return res;
    }
    if (!g_up.attempted)
        SendRes(9, 0, "");
    else if (code == LODEX_RES_OK)
        LodexUpgrade();
    else
        ShowFwupRes(code);
    detach_system();
    return 0;
}
