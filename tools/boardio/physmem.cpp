// Physical memory: "/dev/mem" on the board, a file in its place elsewhere.
#include "boardio/physmem.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "physical addresses above 2 GiB need a 64-bit off_t");

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
char g_file[256];       // set by physmem_use_file; empty: not set
char g_path[PATH_MAX];  // what physmem_path() handed out last
bool g_path_cut;        // the chosen name did not fit into g_path

int fail(int err) {
    errno = err;
    return -err;
}

}  // namespace

int physmem_use_file(const char* path) {
    if (path && strlen(path) >= sizeof g_file) return fail(ENAMETOOLONG);
    pthread_mutex_lock(&g_lock);
    if (path)
        strcpy(g_file, path);
    else
        g_file[0] = '\0';
    pthread_mutex_unlock(&g_lock);
    return 0;
}

const char* physmem_path(void) {
    pthread_mutex_lock(&g_lock);
    const char* env = getenv(PHYSMEM_ENV);
    const char* p = g_file[0] ? g_file : (env && *env ? env : PHYSMEM_DEVICE);
    // The copy keeps the answer stable when the environment changes later. A
    // name too long to open is remembered as such, so that physmem_open fails
    // instead of opening whatever its cut form names.
    g_path_cut = snprintf(g_path, sizeof g_path, "%s", p) >= (int)sizeof g_path;
    pthread_mutex_unlock(&g_lock);
    return g_path;
}

int physmem_open(int writable) {
    const char* path = physmem_path();
    pthread_mutex_lock(&g_lock);
    bool cut = g_path_cut;
    pthread_mutex_unlock(&g_lock);
    if (cut) return fail(ENAMETOOLONG);
    int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return -errno;
    return fd;
}

int physmem_map(int fd, uint32_t phys, uint32_t len, int writable, struct physmem_window* w) {
    if (len == 0) return fail(EINVAL);
    uint64_t end = (uint64_t)phys + len;
    if (end > (uint64_t)UINT32_MAX + 1) return fail(EINVAL);

    struct stat st;
    if (fstat(fd, &st) != 0) return -errno;
    if (S_ISREG(st.st_mode) && (uint64_t)st.st_size < end) return fail(ENXIO);

    uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    uint64_t base = phys & ~(page - 1);
    size_t map_len = (size_t)(end - base);
    int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    void* m = mmap(nullptr, map_len, prot, MAP_SHARED, fd, (off_t)base);
    if (m == MAP_FAILED) return -errno;

    w->map_base = m;
    w->map_len = map_len;
    w->virt = (uint8_t*)m + (phys - base);
    w->phys = phys;
    w->len = len;
    return 0;
}

void physmem_unmap(struct physmem_window* w) {
    if (!w || !w->map_base) return;
    munmap(w->map_base, w->map_len);
    memset(w, 0, sizeof *w);
}

int physmem_close(int fd) {
    if (close(fd) != 0) return -errno;
    return 0;
}
