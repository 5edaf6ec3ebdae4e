// A board on files: physical memory, the fake SATA driver and its disks.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boardio/physmem.h"
#include "boardio/sata_fake.h"
#include "tests/support/temp_dir.h"

namespace sata_test {

constexpr uint32_t kPmemPhys = 0x0A000000;
constexpr uint32_t kPmemSize = 0x02000000;
constexpr uint64_t kPhysEnd = (uint64_t)kPmemPhys + kPmemSize;

// A scratch folder with a sparse physical-memory file and one file per disk.
class Board {
public:
    Board() {
        pmem_ = dir_ + "/physmem";
        int fd = open(pmem_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, (off_t)kPhysEnd), 0);
        mem_fd_ = fd;
    }
    ~Board() {
        if (mem_fd_ >= 0) close(mem_fd_);
    }

    // Creates the file of a disk of `sectors` sectors; returns its path.
    std::string disk(int port, uint64_t sectors) {
        std::string path = dir_ + "/disk" + std::to_string(port);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, (off_t)(sectors * 512)), 0);
        close(fd);
        return path;
    }

    void phys_write(uint32_t phys, const void* data, size_t len) {
        EXPECT_EQ(pwrite(mem_fd_, data, len, (off_t)phys), (ssize_t)len);
    }
    std::vector<uint8_t> phys_read(uint32_t phys, size_t len) {
        std::vector<uint8_t> v(len);
        EXPECT_EQ(pread(mem_fd_, v.data(), len, (off_t)phys), (ssize_t)len);
        return v;
    }
    static std::vector<uint8_t> file_read(const std::string& path, uint64_t offset, size_t len) {
        std::vector<uint8_t> v(len);
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, v.data(), len, (off_t)offset), (ssize_t)len);
        close(fd);
        return v;
    }

    const std::string& pmem() const { return pmem_; }
    const std::string& dir() const { return dir_; }

private:
    zt_test::TempDir tmp_{"sata"};
    std::string dir_ = tmp_.path(), pmem_;
    int mem_fd_ = -1;
};

// A pattern that differs from sector to sector and from run to run of seed.
inline std::vector<uint8_t> pattern(size_t len, uint32_t seed) {
    std::vector<uint8_t> v(len);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < len; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = (uint8_t)(x >> 16);
    }
    return v;
}

}  // namespace sata_test
