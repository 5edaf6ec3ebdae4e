// The one place where the SATA device's back end is chosen.
#include "boardio/sata_dev.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "boardio/sata_fake.h"

namespace {

// Guards g_chosen and g_open. It is released before any back end function runs, so a slow ioctl
// does not hold up other descriptors.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
const sata_dev_ops* g_chosen;  // by sata_dev_use; NULL: the environment's

// Descriptors opened through sata_dev_open and the back end of each, so
// that the calls on one descriptor never mix back ends.
struct open_dev {
    int fd;
    const sata_dev_ops* ops;
};
// A slot is free while its ops is null, so all start free. Searches test ops as well as fd, or a
// zeroed slot would match descriptor 0.
open_dev g_open[8];

const sata_dev_ops* ops_of(int fd) {
    const sata_dev_ops* ops = nullptr;
    pthread_mutex_lock(&g_lock);
    for (const open_dev& d : g_open)
        if (d.ops && d.fd == fd) ops = d.ops;
    pthread_mutex_unlock(&g_lock);
    return ops;
}

}  // namespace

void sata_dev_use(const sata_dev_ops* ops) {
    pthread_mutex_lock(&g_lock);
    g_chosen = ops;
    pthread_mutex_unlock(&g_lock);
}

const sata_dev_ops* sata_dev_backend(void) {
    pthread_mutex_lock(&g_lock);
    const sata_dev_ops* ops = g_chosen;
    pthread_mutex_unlock(&g_lock);
    if (ops) return ops;
    const char* fake = getenv(SATA_FAKE_ENV);
    // A variable that is set but empty selects the real driver.
    return fake && *fake ? &sata_dev_fake : &sata_dev_real;
}

int sata_dev_open(const char* path) {
    const sata_dev_ops* ops = sata_dev_backend();
    int fd = ops->open(path);
    if (fd < 0) return -1;
    pthread_mutex_lock(&g_lock);
    for (open_dev& d : g_open)
        if (!d.ops) {
            d.fd = fd;
            d.ops = ops;
            pthread_mutex_unlock(&g_lock);
            return fd;
        }
    pthread_mutex_unlock(&g_lock);
    // With all eight slots taken, a ninth descriptor could not be routed later, so it is closed
    // again. errno is set afterwards because close may change it.
    ops->close(fd);
    errno = EMFILE;
    return -1;
}

int sata_dev_ioctl(int fd, unsigned long request, void* arg) {
    const sata_dev_ops* ops = ops_of(fd);
    if (!ops) {
        errno = EBADF;
        return -1;
    }
    return ops->ioctl(fd, request, arg);
}

int sata_dev_close(int fd) {
    const sata_dev_ops* ops = nullptr;
    pthread_mutex_lock(&g_lock);
    for (open_dev& d : g_open)
        if (d.ops && d.fd == fd) {
            ops = d.ops;
            // The slot is freed before the back end closes: once closed, the number can be given
            // to another thread's open, whose new entry a later clearing could wipe. A descriptor
            // whose close fails is therefore forgotten too.
            d.ops = nullptr;
        }
    pthread_mutex_unlock(&g_lock);
    if (!ops) {
        errno = EBADF;
        return -1;
    }
    return ops->close(fd);
}
