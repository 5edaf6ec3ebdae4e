// Hostcfg: the configuration service run on its own, standing in for the
// recording application that normally links it. It creates the configuration
// objects, fills the segment from a configuration image (or a demonstration
// configuration), writes the web password file, and serves the queue until
// it is told to stop (MSG_SRV_EXIT, or SIGINT/SIGTERM), then removes the
// objects again.
//
//   Hostcfg [-c image] [-p passwd-file] [-u user] [-m brand:model[:cameras]]
//           [-f firmware-file] [-g group] [-A] [-d level] [-R]
//
// The requests that only the recording application serves (DHCP, clock,
// log, search, disk maps) are reported as unknown and dropped, since no
// application is linked in; with -A another process serves them, taking
// them from the queue by type, and they are left queued for it.
//
// The configuration objects are open to their owner and one group (mode
// 0660): with -g, the group of the web server's user, so that its pages
// reach them and no other local user does.
//
// Standing in for the application, it also fills the model block: brand,
// model and the number of analog cameras (default 16), whether the
// configuration comes from an image or is the demonstration's.
//
// The demonstration user's password comes from the environment variable
// HOSTCFG_DEMO_PASSWORD (never the command line, which every local user can
// read); user and password default to "aaa" and "8403" and should be
// changed on any recorder that others can reach.
#include "cfg/debug.h"
#include "lodex/lodex.h"
#include "service/cfg_service.h"
#include "service/fw_lease.h"
#include "service/upload_receiver.h"
#include "service/web_passwd.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kDefaultUser[] = "aaa";
const char kDefaultPassword[] = "8403";

volatile sig_atomic_t s_msgid = -1;

void on_stop_signal(int) {
    // A loop blocked in its receive is interrupted and sees the request; one
    // between two receives finds the exit message (or, should the queue be
    // full, messages enough not to wait before it looks again).
    varno_cgi_request_stop();
    if (s_msgid >= 0) {
        struct {
            long mtype;
            char mtext[1];
        } m = {MSG_SRV_EXIT, {0}};
        msgsnd(s_msgid, &m, 1, IPC_NOWAIT);
    }
}

int usage() {
    fprintf(stderr,
            "usage: Hostcfg [-c image] [-p passwd-file] [-u user] [-m brand:model[:cameras]]\n"
            "               [-f firmware-file] [-g group] [-A] [-d level] [-R]\n"
            "  -c  configuration image (default ./CFG_SHM; without it a demonstration configuration)\n"
            "  -p  the web server's password file\n"
            "  -u  demonstration user (default aaa); its password is $HOSTCFG_DEMO_PASSWORD (default 8403)\n"
            "  -m  model block: brand and model index (default 0:0), which name the realm, and the number of\n"
            "      analog cameras (1 to 16, default 16)\n"
            "  -f  write every completely uploaded firmware image to this file\n"
            "  -g  group (name or number) given the configuration objects: the web server's user's group\n"
            "  -A  another process serves the recording application's requests: leave them queued\n"
            "  -d  debug level\n"
            "  -R  print the realm and exit\n");
    return 2;
}

// Writes a completed image beside its final name, then renames it there.
void save_image(const uint8_t* buf, uint32_t size, uint32_t lease_id, void* ctx) {
    const char* path = static_cast<const char*>(ctx);
    std::string side = std::string(path) + ".part";
    FILE* f = fopen(side.c_str(), "wb");
    bool ok = f && fwrite(buf, 1, size, f) == size;
    ok = f && fclose(f) == 0 && ok;
    if (ok && rename(side.c_str(), path) == 0) {
        printf("firmware image of %u bytes (lease %u) saved to %s\n", size, lease_id, path);
    } else {
        fprintf(stderr, "Hostcfg: cannot save the firmware image to %s\n", path);
        unlink(side.c_str());
    }
    fflush(stdout);
}

// The configuration used when no image exists: all zero but for one enabled
// administrator, the demonstration user, so that the pages admit a login.
int demo_config(dvr_config* cfg, const char* user, const char* password) {
    memset(cfg, 0, sizeof *cfg);
    user_setting* u = &cfg->users[0];
    if (strlen(user) > sizeof u->username - 1 || strlen(password) > sizeof u->password - 1) {
        fprintf(stderr, "Hostcfg: the demonstration user may have at most %u characters and its password %u\n",
                static_cast<unsigned>(sizeof u->username - 1), static_cast<unsigned>(sizeof u->password - 1));
        return -1;
    }
    memcpy(u->username, user, strlen(user));
    memcpy(u->password, password, strlen(password));
    u->access_level = ACCESS_LEVEL_ADMIN;
    u->enable = 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* image = "./CFG_SHM";
    const char* user = kDefaultUser;
    const char* firmware_file = nullptr;
    bool print_realm = false;
    g_cfgmodel.g_channelAmt = 16;
    int opt;
    while ((opt = getopt(argc, argv, "c:p:u:m:f:g:Ad:R")) != -1) {
        switch (opt) {
            case 'c': image = optarg; break;
            case 'p': web_passwd_set_file(optarg); break;
            case 'u': user = optarg; break;
            case 'm': {
                unsigned brand = 0, model = 0, cameras = 16;
                int n = sscanf(optarg, "%u:%u:%u", &brand, &model, &cameras);
                if (n < 2 || brand > 255 || model > 255 || cameras < 1 || cameras > 16) return usage();
                g_cfgmodel.g_brand = static_cast<uint8_t>(brand);
                g_cfgmodel.g_model = static_cast<uint8_t>(model);
                g_cfgmodel.g_channelAmt = static_cast<uint8_t>(cameras);
                break;
            }
            case 'f': firmware_file = optarg; break;
            case 'g': {
                char* end = nullptr;
                long gid = strtol(optarg, &end, 10);
                if (*optarg && !*end && gid >= 0) {
                    varno_cgi_set_ipc_group(gid);
                } else if (struct group* g = getgrnam(optarg)) {
                    varno_cgi_set_ipc_group(static_cast<long>(g->gr_gid));
                } else {
                    fprintf(stderr, "Hostcfg: no group %s\n", optarg);
                    return 2;
                }
                break;
            }
            case 'A': varno_cgi_leave_application_requests(true); break;
            case 'd': debugLevels = atoi(optarg); break;
            case 'R': print_realm = true; break;
            default: return usage();
        }
    }
    if (optind != argc) return usage();
    if (print_realm) {
        printf("%s\n", web_realm(&g_cfgmodel));
        return 0;
    }
    const char* password = getenv("HOSTCFG_DEMO_PASSWORD");
    if (!password || !*password) password = kDefaultPassword;

    init_debug(argv[0], nullptr);
    printf("varno cgi demo entered...\n");
    fflush(stdout);

    // The demonstration stands in for the recording application, which
    // supplies the firmware buffer.
    g_temp_buf = static_cast<uint8_t*>(malloc(LODEX_FW_MAX_SIZE));
    g_temp_buf_size = g_temp_buf ? LODEX_FW_MAX_SIZE : 0;
    if (firmware_file) lodex_set_complete_hook(save_image, const_cast<char*>(firmware_file));

    varno_cgi_set_image_file(image);
    dvr_config demo;
    dvr_config* cfg = nullptr;
    if (access(image, R_OK) != 0) {
        if (demo_config(&demo, user, password) != 0) return 1;
        cfg = &demo;
    }
    int msgid = -1, shmid = -1, semid = -1;
    if (varno_cgi_init(&msgid, &shmid, &semid, cfg) != 0) {
        printf("varno init failed.\n");
        return -1;
    }
    memset(&demo, 0, sizeof demo);
    if (!cfg) {
        // The service takes only the configuration from an image; the model
        // block is the application's, which this program stands in for.
        down(semid, 0);
        memcpy(&static_cast<cfg_shm*>(g_pshm)->cfgmodel, &g_cfgmodel, sizeof(cfg_model));
        up(semid, 0);
    }
    if (debugLevels > 1) _db_print(7000, "varno_cgi_init: msgid 0x%x, shmid ix%x, semid 0x%x", msgid, shmid, semid);

    perm_setting perm;
    memset(&perm, 0, sizeof perm);
    const uint8_t mac[6] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5};
    memcpy(perm.mac_addr, mac, sizeof mac);
    snprintf(reinterpret_cast<char*>(perm.serial_number), sizeof perm.serial_number, "%s", "K731-586-40217");
    varno_cgi_set_permcfg(&perm, 233);

    int rc = addHTTPPass(user, password);
    if (rc != 0) fprintf(stderr, "Hostcfg: the demonstration user could not be added to %s\n", web_passwd_file());

    s_msgid = msgid;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = 0;  // the receive must see the signal
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int loop = varno_cgi_work_loop(msgid, shmid, semid);
    printf("varno_cgi_work_loop returned...\n");
    s_msgid = -1;
    varno_cgi_release();
    printf("varno_cgi_release returned...\n");
    free(g_temp_buf);
    g_temp_buf = nullptr;
    return loop == 0 ? 0 : 1;
}
