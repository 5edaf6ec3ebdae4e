// Builds flash windows for the flashimg tests: a header with correct CRCs
// around an archive, with optional faults, and the sparse file that stands
// in for physical memory with the window at its physical address.
#pragma once

#include "crc32.h"
#include "flash_image.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

struct image_faults {
    bool bad_magic = false;
    bool header_crc_unzeroed = false;  // CRC taken over the header as stored
    bool bad_data_crc = false;
    bool size_override = false;
    uint32_t size = 0;
};

// The FLASH_WINDOW_SIZE bytes of a window holding `archive` (which must fit).
inline std::string build_window(const std::string& archive, const image_faults& f = {}) {
    std::string window(FLASH_WINDOW_SIZE, '\0');
    memcpy(&window[FLASH_HEADER_SIZE], archive.data(), archive.size());
    flash_image_header h;
    memset(&h, 0xA5, sizeof h);  // the fields nobody reads hold something
    memcpy(h.magic, f.bad_magic ? "VRNX" : "VRNO", 4);
    flash_put_be32(h.data_size, f.size_override ? f.size : (uint32_t)archive.size());
    uint32_t data_crc = crc32_of(archive.data(), archive.size());
    flash_put_be32(h.data_crc, f.bad_data_crc ? data_crc ^ 1 : data_crc);
    if (f.header_crc_unzeroed) {
        flash_put_be32(h.header_crc, 0x12345678);
        flash_put_be32(h.header_crc, crc32_of(&h, sizeof h));
    } else {
        memset(h.header_crc, 0, 4);
        flash_put_be32(h.header_crc, crc32_of(&h, sizeof h));
    }
    memcpy(&window[0], &h, sizeof h);
    return window;
}

// Writes a sparse stand-in for physical memory holding `window` at the flash
// address, `tail` bytes of the window (all of it by default). Returns 0 or -1.
inline int write_physmem(const std::string& path, const std::string& window, size_t tail = FLASH_WINDOW_SIZE) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    const off_t end = (off_t)FLASH_WINDOW_PHYS + (off_t)tail;
    bool ok = ftruncate(fd, end) == 0 && pwrite(fd, window.data(), tail, (off_t)FLASH_WINDOW_PHYS) == (ssize_t)tail;
    return (close(fd) == 0 && ok) ? 0 : -1;
}
