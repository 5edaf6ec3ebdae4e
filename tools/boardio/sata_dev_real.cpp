// The board's SATA driver: the device node and its ioctl requests as they are.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "boardio/sata_dev.h"

namespace {

int real_open(const char* path) { return open(path, O_RDWR | O_CLOEXEC); }

int real_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

int real_close(int fd) { return close(fd); }

}  // namespace

const sata_dev_ops sata_dev_real = {"real", real_open, real_ioctl, real_close};
