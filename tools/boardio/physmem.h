// Physical memory of the recorder board.
//
// On the board this is "/dev/mem": a mapping at a physical address reaches
// the flash window (0xFEF00000) or the DMA memory that the SATA driver and
// the disks share with us (0x0A000000). Off the board a file stands in for
// it: the file's byte at offset N is physical address N, so a sparse file
// holds windows that lie far apart without taking space for the gap.
//
// Which one is used is decided at run time, in this order:
//   1. physmem_use_file(path) called by the process (tests in-process);
//   2. the environment variable ZT_PHYSMEM_FILE naming a file (tests that
//      start a program);
//   3. "/dev/mem", the only choice on the board.
//
// Every function returns 0 (or a descriptor) on success and a negative errno
// value on failure, with errno set to the same (positive) value, so callers
// can print strerror(errno) as they would after open() or mmap().
#pragma once

#include <stddef.h>
#include <stdint.h>

#define PHYSMEM_DEVICE "/dev/mem"
#define PHYSMEM_ENV "ZT_PHYSMEM_FILE"

// One mapped range of physical memory.
struct physmem_window {
    uint8_t* virt;   // address of physical byte `phys` in this process
    uint32_t phys;   // first physical address of the range
    uint32_t len;    // bytes asked for
    void* map_base;  // what mmap returned (page-aligned, at or below virt)
    size_t map_len;  // length given to mmap
};

// Makes `path` stand in for physical memory in this process (NULL returns to
// the environment's choice or "/dev/mem"). The text is copied. Returns 0, or
// -ENAMETOOLONG for a path that does not fit.
int physmem_use_file(const char* path);

// The path that physmem_open() opens now.
const char* physmem_path(void);

// Opens physical memory, read-only or read-write. Returns the descriptor.
int physmem_open(int writable);

// Maps `len` bytes from physical address `phys` (any alignment) shared, for
// reading or for reading and writing. When a file stands in, a range that
// does not lie wholly inside the file is refused with -ENXIO rather than
// mapped (touching it would raise SIGBUS). Fills *w on success only.
int physmem_map(int fd, uint32_t phys, uint32_t len, int writable, struct physmem_window* w);

// Unmaps a window filled by physmem_map and clears it; a cleared window is
// left alone.
void physmem_unmap(struct physmem_window* w);

// Closes a descriptor from physmem_open.
int physmem_close(int fd);
