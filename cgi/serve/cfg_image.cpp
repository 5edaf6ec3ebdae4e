// cfg_image: writes the configuration that the running service holds in the
// segment to a configuration image, the file that Hostcfg loads at start
// (-c). The serving script calls it before it stops the service, so that the
// settings made through the pages are there at the next start.
//
//   cfg_image FILE
//
// The record is copied under the configuration lock, so no page's half-done
// store lands in the file; the file is written beside its name and renamed
// over it, so an interrupted save leaves the previous image whole.
#include "cfg/cfg_shm.h"
#include "cfg/shm.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 || !argv[1][0]) {
        fprintf(stderr, "usage: cfg_image FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    int semid = get_sem(CFG_IPC_KEY);
    int shmid = get_shm_id(CFG_IPC_KEY);
    void* addr = shmid < 0 ? nullptr : get_shm_ptr_by_id(shmid);
    if (semid < 0 || !addr) {
        fprintf(stderr, "cfg_image: no configuration segment to save (key 0x%x)\n", CFG_IPC_KEY);
        return 1;
    }
    static dvr_config image;
    const cfg_shm* shm = static_cast<const cfg_shm*>(addr);
    if (down(semid, 0) != 0) {
        fprintf(stderr, "cfg_image: cannot take the configuration lock\n");
        detach_shm(addr);
        return 1;
    }
    memcpy(&image, &shm->config, sizeof image);
    up(semid, 0);
    detach_shm(addr);

    const std::string side = path + ".part";
    FILE* f = fopen(side.c_str(), "wb");
    bool ok = f && fwrite(&image, 1, sizeof image, f) == sizeof image;
    ok = f && fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    ok = f && fclose(f) == 0 && ok;
    if (!ok || rename(side.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "cfg_image: cannot write %s: %s\n", path.c_str(), strerror(errno));
        unlink(side.c_str());
        return 1;
    }
    return 0;
}
