// Physical memory through a sparse file standing in for /dev/mem.
#include "boardio/physmem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Checks that physmem windows show and change the bytes of a backing file at their physical
// addresses, that bad ranges are refused, and how the backing file is chosen. The fixture gives
// each test a fresh sparse file and makes it the process's physical memory; its own descriptor fd_
// reads and writes that file directly, as a second view to compare the windows with.
constexpr uint32_t kFlash = 0xFEF00000u;
constexpr uint32_t kPersistent = 0x0A000000u;

class PhysmemFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        snprintf(path_, sizeof path_, "%s/physmem-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        int fd = mkstemp(path_);
        ASSERT_GE(fd, 0);
        // Physical memory up to the end of the flash window, nearly all a hole.
        ASSERT_EQ(ftruncate(fd, (off_t)kFlash + 0x100000), 0);
        // Stored before the next assertion, which returns on failure, so that TearDown() can still
        // close the descriptor.
        fd_ = fd;
        ASSERT_EQ(physmem_use_file(path_), 0);
    }
    void TearDown() override {
        // The choice of file outlives the fixture object, so it is withdrawn before the file is
        // deleted.
        physmem_use_file(nullptr);
        if (fd_ >= 0) close(fd_);
        unlink(path_);
    }
    char path_[512];
    int fd_ = -1;
};

TEST_F(PhysmemFile, FlashWindowShowsTheFileBytesAtItsPhysicalAddress) {
    const char magic[] = "VRNO";
    ASSERT_EQ(pwrite(fd_, magic, 4, (off_t)kFlash), 4);
    // Markers in the first and last four bytes show that the window covers its full length.
    ASSERT_EQ(pwrite(fd_, "end!", 4, (off_t)kFlash + 0x100000 - 4), 4);

    EXPECT_STREQ(physmem_path(), path_);
    int fd = physmem_open(0);
    ASSERT_GE(fd, 0);
    physmem_window w{};
    ASSERT_EQ(physmem_map(fd, kFlash, 0x100000, 0, &w), 0);
    EXPECT_EQ(memcmp(w.virt, "VRNO", 4), 0);
    EXPECT_EQ(memcmp(w.virt + 0x100000 - 4, "end!", 4), 0);
    physmem_unmap(&w);
    EXPECT_EQ(w.map_base, nullptr);
    physmem_unmap(&w);  // a cleared window is left alone
    EXPECT_EQ(physmem_close(fd), 0);
}

TEST_F(PhysmemFile, WritableMappingsAtAnyAlignmentShareTheSameBytes) {
    int fd = physmem_open(1);
    ASSERT_GE(fd, 0);
    physmem_window a{}, b{};
    ASSERT_EQ(physmem_map(fd, kPersistent, 0x200000, 1, &a), 0);
    // An unaligned second window over part of the first, as a driver reaching
    // one descriptor would map it.
    ASSERT_EQ(physmem_map(fd, kPersistent + 0x1234, 48, 1, &b), 0);
    EXPECT_EQ(b.phys, kPersistent + 0x1234);
    memcpy(a.virt + 0x1234, "descriptor", 10);
    EXPECT_EQ(memcmp(b.virt, "descriptor", 10), 0);
    b.virt[0] = 'D';
    char back[10];
    // Reading through fd_ shows that the store through the second window reached the file itself,
    // not just the other mapping.
    ASSERT_EQ(pread(fd_, back, 10, (off_t)kPersistent + 0x1234), 10);
    EXPECT_EQ(memcmp(back, "Descriptor", 10), 0);
    physmem_unmap(&b);
    physmem_unmap(&a);
    physmem_close(fd);
}

TEST_F(PhysmemFile, RangesOutsideTheFileOrAddressSpaceAreRefused) {
    int fd = physmem_open(0);
    ASSERT_GE(fd, 0);
    physmem_window w{};
    // The file ends at 0xFF000000, and the first case would end at 0xFF001000. In the second,
    // 0xFFFFF000 + 0x2000 does not fit in 32 bits and would wrap to 0x1000.
    struct Case {
        uint32_t phys, len;
        int err;
    } cases[] = {
        {kFlash + 0xFF000, 0x2000, -ENXIO},  // runs past the end of the file
        {0xFFFFF000u, 0x2000, -EINVAL},      // runs past 4 GiB
        {kFlash, 0, -EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phys);
        EXPECT_EQ(physmem_map(fd, c.phys, c.len, 0, &w), c.err);
        // The error is reported twice, negated as the result and as errno.
        EXPECT_EQ(errno, -c.err);
        EXPECT_EQ(w.map_base, nullptr);
    }
    physmem_close(fd);
}

TEST_F(PhysmemFile, EnvironmentChoosesTheFileWhenTheProcessDoesNot) {
    // SetUp() has already chosen a file for the process, which has to be withdrawn before the
    // environment can decide.
    physmem_use_file(nullptr);
    unsetenv(PHYSMEM_ENV);
    EXPECT_STREQ(physmem_path(), "/dev/mem");
    setenv(PHYSMEM_ENV, path_, 1);
    EXPECT_STREQ(physmem_path(), path_);
    int fd = physmem_open(0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) physmem_close(fd);
    unsetenv(PHYSMEM_ENV);

    // Choosing a missing file succeeds; the error appears when it is opened.
    ASSERT_EQ(physmem_use_file("/nonexistent/physmem"), 0);
    EXPECT_EQ(physmem_open(0), -ENOENT);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
