// The command queues against the fake driver: region tables, refusals,
// order of hand-over, retries, bad blocks and full queues.
#include "sata_queue.h"

#include <pthread.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pmem.h"
#include "sata_fixture.h"

namespace {

using sata_test::Board;

// Ten blocks of 4130 sectors, the block size several tests use, so a block at LBA 37170 ends
// exactly at the capacity.
constexpr uint64_t kCap0 = 41300;  // the disk on port 0
constexpr uint64_t kCap2 = 20000;  // the disk on port 2
// Lies on a 64 KiB boundary inside the board's window of 0x0A000000 up to 0x0C000000. Tests that
// only count commands share it as a buffer, since they never look at the data.
constexpr uint32_t kBuf = 0x0B300000;

// Reads the big-endian word at byte offset `at`. The caller must leave four bytes from there
// inside the vector, as nothing here checks it.
uint32_t be(const std::vector<uint8_t>& v, size_t at) { return sata_be32_load(v.data() + at); }

// Each case gives a buffer and the split expected of it. 4130 sectors are 2114560 bytes: 32
// regions of 65536 leave 17408 for the 33rd. At 0x0B30FF00 only 256 bytes remain before the
// boundary, so 1024 bytes split into 256 and 768.
TEST(PrdTable, RegionsEndAtEvery64KiBBoundary) {
    struct Case {
        uint32_t phys, bytes;
        int entries;
        uint32_t first, last;
    } cases[] = {
        {0x0B300000, 4130 * 512, 33, 0x10000, 17408},  // one block of the disk test
        {0x0B30F000, 512, 1, 512, 512},
        {0x0B30FF00, 1024, 2, 256, 768},  // short, but across a boundary
        {0x0B308000, 0x20000, 3, 0x8000, 0x8000},
        {0x0B300000, 64 * 0x10000, 64, 0x10000, 0x10000},
        {0x0B300200, 64 * 0x10000, -1, 0, 0},  // would need 65
        {0xFFFF0000, 0x20000, -1, 0, 0},       // leaves the address space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phys);
        sata_prd table[SATA_PRD_MAX];
        // The filler keeps an entry the builder failed to write from passing as a plausible zero.
        memset(table, 0xAA, sizeof table);
        int n = sata_build_prd(table, c.phys, c.bytes);
        ASSERT_EQ(n, c.entries);
        // A null table asks for the count alone, and it must agree with the count of a real build,
        // refusals included.
        EXPECT_EQ(sata_build_prd(nullptr, c.phys, c.bytes), n);
        if (n < 0) continue;
        // Walks the regions to show that they join without gap or overlap. `next` has 64 bits, so
        // a region ending at the top of the address space would not wrap it to zero.
        uint64_t next = c.phys, total = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t phys = sata_be32_load(&table[i].phys), bytes = sata_be32_load(&table[i].bytes);
            EXPECT_EQ(phys, next);
            // The offset within a 64 KiB page plus the length may reach 0x10000 but not pass it,
            // so a region can fill its page and never enters the next.
            EXPECT_LE((phys & 0xFFFF) + (uint64_t)bytes, 0x10000u);
            next += bytes;
            total += bytes;
        }
        EXPECT_EQ(total, c.bytes);
        EXPECT_EQ(sata_be32_load(&table[0].bytes), c.first);
        EXPECT_EQ(sata_be32_load(&table[n - 1].bytes), c.last);
    }
    // Big-endian in memory whatever this processor's order.
    sata_prd one;
    sata_build_prd(&one, 0x0B30F000, 512);
    // Looks at single bytes, because a load helper with the same mistake as the builder would hide
    // a wrong order. Address 0x0B30F000 is stored as 0B 30 F0 00 and the length 512 as 00 00 02
    // 00.
    const uint8_t* raw = (const uint8_t*)&one;
    EXPECT_EQ(raw[0], 0x0B);
    EXPECT_EQ(raw[2], 0xF0);
    EXPECT_EQ(raw[6], 0x02);
}

TEST(PersistentMemory, HandsOutSectorMultiplesUntilTheWindowIsUsed) {
    Board board;
    ASSERT_EQ(physmem_use_file(board.pmem().c_str()), 0);
    void* v;
    uint32_t p;
    // Puts the allocator in its uninitialized state whatever ran before, so that the first
    // allocation has to be refused.
    mm_exit();
    testing::internal::CaptureStdout();
    EXPECT_EQ(pm_alloc(512, &v, &p), -1);
    // The window is the last 4096 bytes of the board's memory, eight sectors in all. The requests
    // for 1 and 4 bytes each use up a whole sector and leave 0xC00 bytes.
    ASSERT_EQ(mm_init(0x0BFFF000, 0x1000), 0);
    EXPECT_EQ(pm_alloc(1, &v, &p), 0);
    EXPECT_EQ(p, 0x0BFFF000u);
    void* v2;
    EXPECT_EQ(pm_alloc(4, &v2, &p), 0);
    EXPECT_EQ(p, 0x0BFFF200u);
    EXPECT_EQ((uint8_t*)v2 - (uint8_t*)v, 512);
    // Asks for 0xE00 bytes with 0xC00 left. The refusal must not use anything up, as the next
    // request takes exactly the remaining 0xC00.
    EXPECT_EQ(pm_alloc(0xE00, &v, &p), -1);
    EXPECT_EQ(pm_alloc(0xC00, &v, &p), 0);
    EXPECT_EQ(pm_alloc(1, &v, &p), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Persistent Memory is not Initialized!"), std::string::npos);
    EXPECT_NE(out.find("Persistent Memory : phys=0x0bfff000"), std::string::npos);
    EXPECT_NE(out.find("Out of Persistent Memory!"), std::string::npos);
    mm_exit();
    physmem_use_file(nullptr);
}

// Runs the queues on two fake disks. No completion thread runs unless a test calls start_thread,
// so the other tests decide themselves when a command finishes.
class Queues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(physmem_use_file(board_.pmem().c_str()), 0);
        sata_dev_use(&sata_dev_fake);
        // Zeroed entries stand for ports without a disk. Leaving port 1 empty makes record index
        // and port number differ: record 1 belongs to port 2.
        sata_fake_disk disks[SATA_PORTS] = {};
        disk0_ = board_.disk(0, kCap0);
        snprintf(disks[0].path, sizeof disks[0].path, "%s", disk0_.c_str());
        disks[0].sectors = kCap0;
        std::string d2 = board_.disk(2, kCap2);
        snprintf(disks[2].path, sizeof disks[2].path, "%s", d2.c_str());
        disks[2].sectors = kCap2;
        ASSERT_EQ(sata_fake_setup(disks), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(mm_init(sata_test::kPmemPhys, sata_test::kPmemSize), 0);
        ASSERT_EQ(sata_init(SATA_DEVICE, &host_), 0);
        testing::internal::GetCapturedStdout();
    }
    // Undoes the setup in reverse order. The thread goes first because it works on host_ until it
    // is joined.
    void TearDown() override {
        stop_thread();
        sata_exit(&host_);
        mm_exit();
        sata_fake_reset();
        sata_dev_use(nullptr);
        physmem_use_file(nullptr);
    }

    // Completes everything handed over, one command at a time, as the
    // completion thread would with a driver that finishes them one by one.
    void drain(sata_port* p) {
        for (int i = 0; i < 10000 && sata_complete(&host_, p); ++i) sata_fake_complete(1);
    }

    // The thread keeps pointers to host_ and flags_, so both must stay in place until stop_thread
    // has joined it. running_ is set only after a successful create, so a thread that never
    // started is not joined.
    void start_thread() {
        flags_ = {0, 0};
        arg_ = {&host_, &flags_};
        ASSERT_EQ(pthread_create(&thread_, nullptr, sata_thread, &arg_), 0);
        running_ = true;
    }
    // Returns what the thread returned, or null when none is running. A test may therefore stop
    // the thread itself and TearDown can call this again.
    void* stop_thread() {
        if (!running_) return nullptr;
        sata_thread_stop(&host_, &flags_);
        void* ret = nullptr;
        pthread_join(thread_, &ret);
        running_ = false;
        return ret;
    }

    // Tags of the commands the fake carried out, in order.
    std::vector<uint32_t> done_tags() {
        sata_fake_done d[512];
        int n = sata_fake_history(d, 512);
        std::vector<uint32_t> tags;
        // The second bound keeps the loop inside the array if the returned count is larger than
        // 512.
        for (int i = 0; i < n && i < 512; ++i) tags.push_back(d[i].tag);
        return tags;
    }

    Board board_;
    std::string disk0_;
    sata_host host_;
    sata_run_flags flags_;
    sata_thread_arg arg_;
    pthread_t thread_;
    bool running_ = false;
};

TEST_F(Queues, PortRecordsFollowTheDisksFoundWithTheirCommandMemory) {
    ASSERT_EQ(host_.ports, 2u);
    EXPECT_STREQ(host_.name, "/dev/sata");
    EXPECT_EQ(host_.port[0].port_no, 0u);
    EXPECT_EQ(host_.port[0].capacity, kCap0);
    EXPECT_EQ(host_.port[1].port_no, 2u);
    EXPECT_EQ(host_.port[1].capacity, kCap2);
    EXPECT_EQ(host_.port[2].capacity, 0u);
    EXPECT_EQ(host_.port[1].cmd_phys - host_.port[0].cmd_phys, (uint32_t)SATA_CMD_MEM_SIZE);

    // Each descriptor names its region table, big-endian, in DMA memory.
    const sata_port& p = host_.port[0];
    // Descriptors take 48 bytes, so number 5 starts at 240. The region tables begin at 15360,
    // behind 320 descriptors, and take 512 bytes each, which puts table 5 at 17920.
    std::vector<uint8_t> d = board_.phys_read(p.cmd_phys + 5 * 48, 48);
    EXPECT_EQ(d[20], (uint8_t)((p.cmd_phys + 15360 + 5 * 512) >> 24));
    EXPECT_EQ(be(d, 20), p.cmd_phys + 15360 + 5 * 512);
    EXPECT_EQ(be(d, 36), 0xFFFFFFFFu);
    // The free queues share out one range of descriptor numbers: writes get 0 to 31, high-priority
    // reads 32 to 63 and low-priority reads 64 and up.
    EXPECT_EQ(p.frlq.entries[0], 64);
    EXPECT_EQ(p.frhq.entries[31], 63);
    EXPECT_EQ(p.fwq.entries[31], 31);
}

// The wrapping case has a sum that looks harmless: UINT64_MAX - 2 plus 8 comes to 5 in 64 bits,
// far below the capacity. A check on LBA plus count alone would let it through.
TEST_F(Queues, RequestsOutsideTheLimitsAreRefusedWithNothingChanged) {
    struct Case {
        int port;
        uint32_t count;
        uint64_t lba;
    } refused[] = {
        {0, SATA_MAX_SECTORS + 1, 0},
        {0, 0, 0},  // would mean 65536 sectors to the disk
        {2, 8, 0},  // only two disks found
        {-1, 8, 0},
        {0, 4130, kCap0 - 4129},  // one sector past the end
        {0, 8, UINT64_MAX - 2},   // wraps around
        {1, 8, kCap2},
    };
    const sata_port& p = host_.port[0];
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::Message() << c.port << " " << c.count << " " << c.lba);
        EXPECT_EQ(sata_read(&host_, c.port, kBuf, c.count, c.lba, 0, 0, 0), -1);
        EXPECT_EQ(sata_read(&host_, c.port, kBuf, c.count, c.lba, 0, 1, 0), -1);
        EXPECT_EQ(sata_write(&host_, c.port, kBuf, c.count, c.lba, 0, 0), -1);
    }
    // Read positions still at zero show that no refused request took a descriptor from a free
    // queue, not even for a moment.
    EXPECT_EQ(p.frlq.r, 0u);
    EXPECT_EQ(p.frhq.r, 0u);
    EXPECT_EQ(p.fwq.r, 0u);
    EXPECT_EQ(p.dq.w, 0u);
    EXPECT_EQ(sata_fake_pending(), 0);

    // A block ending exactly at the capacity is fine.
    EXPECT_EQ(sata_read(&host_, 0, kBuf, 4130, kCap0 - 4130, 0, 0, 7), 0);
    EXPECT_EQ(sata_write(&host_, 1, kBuf, 16, kCap2 - 16, 0, 8), 0);
    // Without a thread, these requests finish only through drain, once for each port that has
    // work.
    drain(&host_.port[0]);
    drain(&host_.port[1]);
    EXPECT_EQ(host_.port[0].sectors_read, 4130u);
    EXPECT_EQ(host_.port[1].sectors_written, 16u);
    EXPECT_EQ(host_.port[0].cmd_errors + host_.port[1].cmd_errors, 0u);
}

// Synchronous requests return when their command is finished, so the disk file and the memory can
// be compared right after each call. They need the completion thread, which wakes the waiting
// caller.
TEST_F(Queues, SectorsTravelThroughTheRegionTablesBothWays) {
    start_thread();
    std::vector<uint8_t> data = sata_test::pattern(4130 * 512, 1);
    board_.phys_write(0x0B000000, data.data(), data.size());
    ASSERT_EQ(sata_write(&host_, 0, 0x0B000000, 4130, 100, 1, 0x1234), 0);
    EXPECT_EQ(Board::file_read(disk0_, 100 * 512, data.size()), data);

    // Back into a buffer that starts off a 64 KiB boundary.
    ASSERT_EQ(sata_read(&host_, 0, 0x0B310200, 4130, 100, 1, 0, 0), 0);
    EXPECT_EQ(board_.phys_read(0x0B310200, data.size()), data);
    // LBA 104 is four sectors into the block written at 100, so the eight sectors read match bytes
    // 4 * 512 up to 12 * 512 of the pattern.
    ASSERT_EQ(sata_read(&host_, 0, 0x0B800000, 8, 104, 1, 1, 0), 0);
    EXPECT_EQ(board_.phys_read(0x0B800000, 8 * 512),
              std::vector<uint8_t>(data.begin() + 4 * 512, data.begin() + 12 * 512));
    // Joining the thread first lets the counters below be read without the port lock.
    stop_thread();

    const sata_port& p = host_.port[0];
    EXPECT_EQ(p.sectors_written, 4130u);
    EXPECT_EQ(p.sectors_read, 4138u);
    // The write's descriptor as the driver saw it: big-endian words.
    std::vector<uint8_t> d = board_.phys_read(p.cmd_phys, 48);
    EXPECT_EQ(be(d, 0), 0u);
    EXPECT_EQ(d[7], 0x35);
    EXPECT_EQ(be(d, 4), 0x35u);
    EXPECT_EQ(be(d, 12), 100u);
    EXPECT_EQ(be(d, 16), 4130u);
    EXPECT_EQ(be(d, 24), 33u);
    EXPECT_EQ(d[31], SATA_STATUS_OK);
    EXPECT_EQ(be(d, 40), 0x1234u);
}

// Each thread has its own record, so the failure count needs no lock. The main thread reads it
// after the join.
struct SyncLoad {
    sata_host* host;
    int index;
    int failures;
};

void* sync_reader(void* arg) {
    SyncLoad* l = (SyncLoad*)arg;
    for (int i = 0; i < 40; ++i) {
        // Thread `index` reads its own 320 sectors into its own 64 KiB buffer. The last request,
        // index 7 and i 39, starts at LBA 2552 and stays well inside the disk. Priorities
        // alternate so that both kinds of read compete for the sync slots.
        uint64_t lba = (uint64_t)(l->index * 40 + i) * 8;
        if (sata_read(l->host, 0, kBuf + (uint32_t)l->index * 0x10000, 8, lba, 1, i % 2, 0) != 0) ++l->failures;
    }
    return nullptr;
}

TEST_F(Queues, SynchronousRequestersAllWakeAndGiveTheirSyncSlotsBack) {
    start_thread();
    SyncLoad loads[8];
    pthread_t t[8];
    for (int i = 0; i < 8; ++i) {
        loads[i] = {&host_, i, 0};
        ASSERT_EQ(pthread_create(&t[i], nullptr, sync_reader, &loads[i]), 0);
    }
    for (int i = 0; i < 8; ++i) {
        pthread_join(t[i], nullptr);
        EXPECT_EQ(loads[i].failures, 0);
    }
    stop_thread();
    const sata_port& p = host_.port[0];
    EXPECT_EQ(p.sectors_read, 8u * 40 * 8);
    EXPECT_EQ(sata_fake_refusals(), 0);  // no descriptor handed over twice
    // A set as large as the queue means that no slot number came back twice, and the missing -1
    // means that no entry was left without one.
    std::set<int32_t> sync(p.sq.entries, p.sq.entries + SATA_SYNC_SLOTS);
    EXPECT_EQ(sync.size(), (size_t)SATA_SYNC_SLOTS);
    EXPECT_EQ(sync.count(-1), 0u);
}

TEST_F(Queues, WaitingWritesGoFirstThenHighThenLowPriorityReads) {
    sata_port* p = &host_.port[0];
    // With no thread running these 32 reads stay with the driver and fill DQ, so the next four
    // requests have to wait in their own queues.
    for (uint32_t tag = 1; tag <= 32; ++tag) ASSERT_EQ(sata_read(&host_, 0, kBuf, 8, tag * 8, 0, 0, tag), 0);
    EXPECT_EQ(sata_fake_pending(), 32);
    ASSERT_EQ(sata_read(&host_, 0, kBuf, 8, 0, 0, 0, 100), 0);
    ASSERT_EQ(sata_read(&host_, 0, kBuf, 8, 0, 0, 1, 200), 0);
    ASSERT_EQ(sata_write(&host_, 0, kBuf, 8, 0, 0, 300), 0);
    ASSERT_EQ(sata_read(&host_, 0, kBuf, 8, 0, 0, 0, 101), 0);
    EXPECT_EQ(sata_fake_pending(), 32);  // DQ is full: everything else waits
    // The difference of write and read position is the number of requests waiting.
    EXPECT_EQ(p->wq.w - p->wq.r, 1u);
    EXPECT_EQ(p->rhq.w - p->rhq.r, 1u);
    EXPECT_EQ(p->rlq.w - p->rlq.r, 2u);

    // One completion frees one DQ entry, and the waiting write takes it.
    sata_fake_complete(1);
    EXPECT_EQ(sata_complete(&host_, p), 1);
    EXPECT_EQ(p->wq.r, p->wq.w);
    EXPECT_EQ(p->rhq.w - p->rhq.r, 1u);
    drain(p);

    std::vector<uint32_t> want;
    for (uint32_t tag = 1; tag <= 32; ++tag) want.push_back(tag);
    // The arrival order was 100, 200, 300, 101. The write overtakes both kinds of read and the
    // high-priority read overtakes the low ones, while 100 and 101 keep their order.
    want.insert(want.end(), {300, 200, 100, 101});
    EXPECT_EQ(done_tags(), want);
    EXPECT_EQ(p->sectors_read, 35u * 8);
    EXPECT_EQ(p->sectors_written, 8u);
}

TEST_F(Queues, FailedCommandsAreRetriedThreeTimesThenReportedAsBadBlocks) {
    struct Case {
        int failures;
        // Two failures leave the third attempt to succeed: two errors and 8 sectors read. With -1
        // the sector fails every time: the first attempt and three retries make four errors and
        // one bad block.
        uint32_t errors, bad, read;
    } cases[] = {{2, 2, 0, 8}, {-1, 4, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        sata_port* p = &host_.port[0];
        // host_ is set up once for the whole test, so its counters would carry over from the
        // previous case.
        p->cmd_errors = p->bad_blocks = 0;
        p->sectors_read = 0;
        sata_fake_setup_text(("0=" + disk0_ + ":41300").c_str());
        // Sector 503 lies inside the read of 500 to 507, so one bad sector fails the whole
        // command.
        sata_fake_fail_lba(0, 503, c.failures);
        // Another read behind it: the retries go to the tail, behind it.
        ASSERT_EQ(sata_read(&host_, 0, kBuf, 8, 500, 0, 0, 1), 0);
        ASSERT_EQ(sata_read(&host_, 0, kBuf, 8, 0, 0, 0, 2), 0);
        testing::internal::CaptureStdout();
        drain(p);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(p->cmd_errors, c.errors);
        EXPECT_EQ(p->bad_blocks, c.bad);
        // The extra 8 are the second read, which succeeds in both cases.
        EXPECT_EQ(p->sectors_read, c.read + 8);
        size_t n = 0;
        for (size_t at = out.find("@@@ [0] Command Queue #"); at != std::string::npos;
             at = out.find("@@@ [0] Command Queue #", at + 1))
            ++n;
        EXPECT_EQ(n, c.errors);
        // The message names the start and length of the request, not the failing sector 503.
        EXPECT_NE(out.find("ERROR @ 500, 8!! @@@ \n"), std::string::npos);
        EXPECT_EQ(out.find("@@@ [0] Bad Block @ #500, 8 sectors!! @@@ \n") != std::string::npos, c.bad == 1);
        std::vector<uint32_t> tags = done_tags();
        ASSERT_GE(tags.size(), 2u);
        // The history also holds failed attempts: tag 1 fails first, then tag 2 runs, and only
        // then does tag 1 come round again.
        EXPECT_EQ(tags[1], 2u);
    }
    // Every low-priority slot is free exactly once: 256 reads are taken and
    // the next is refused.
    const sata_port& p = host_.port[0];
    std::set<int32_t> slots(p.frlq.entries, p.frlq.entries + SATA_LOW_SLOTS);
    EXPECT_EQ(slots.size(), (size_t)SATA_LOW_SLOTS);
    EXPECT_EQ(slots.count(-1), 0u);
    // Nothing completes here, so each read keeps its slot, whether it is with the driver or still
    // waiting.
    for (int i = 0; i < SATA_LOW_SLOTS; ++i) ASSERT_EQ(sata_read(&host_, 0, kBuf, 8, 0, 0, 0, 0), 0);
    EXPECT_EQ(sata_read(&host_, 0, kBuf, 8, 0, 0, 0, 0), -1);
    EXPECT_EQ(sata_fake_refusals(), 0);
}

TEST_F(Queues, SynchronousRequestOfABadBlockFails) {
    start_thread();
    // Sector 900 falls inside the read of 896 to 903 but outside the write at 1000, which shows
    // that the thread still serves requests after a bad block.
    sata_fake_fail_lba(0, 900, -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sata_read(&host_, 0, kBuf, 8, 896, 1, 1, 0), -1);
    EXPECT_EQ(sata_write(&host_, 0, kBuf, 8, 1000, 1, 0), 0);
    stop_thread();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(host_.port[0].bad_blocks, 1u);
    const sata_queue& sq = host_.port[0].sq;  // both sync slots came back
    EXPECT_EQ(std::set<int32_t>(sq.entries, sq.entries + SATA_SYNC_SLOTS).size(), (size_t)SATA_SYNC_SLOTS);
}

TEST_F(Queues, TheThirtyThirdWriteFindsTheQueueFull) {
    sata_port* p = &host_.port[0];
    for (int i = 0; i < SATA_WRITE_SLOTS; ++i) ASSERT_EQ(sata_write(&host_, 0, kBuf, 8, 0, 0, 0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sata_write(&host_, 0, kBuf, 8, 0, 0, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SATA#0 Queue Full @ Write !!\n");
    // The driver's queue is full of writes, yet the read is accepted, because it needs only a free
    // read slot in order to wait.
    EXPECT_EQ(sata_read(&host_, 0, kBuf, 8, 0, 0, 0, 0), 0);  // reads have their own slots

    // One finished and collected write returns one slot, enough for one more write. The final
    // count is 33 writes of 8 sectors, without the refused one.
    sata_fake_complete(1);
    sata_complete(&host_, p);
    EXPECT_EQ(sata_write(&host_, 0, kBuf, 8, 0, 0, 0), 0);
    drain(p);
    EXPECT_EQ(p->sectors_written, 33u * 8);
}

TEST_F(Queues, ACompletionThreadWhoseSyncFailsStopsTheTest) {
    // Set before the thread starts, so that no sync of the thread can come before the failure is
    // in place.
    sata_fake_fail_sync(1);
    testing::internal::CaptureStdout();
    start_thread();
    ASSERT_EQ(sata_read(&host_, 0, kBuf, 8, 0, 0, 0, 0), 0);
    // Waits up to 30 seconds for the thread to raise the stop flag itself. If it never does, the
    // check below fails and the test does not hang.
    for (int i = 0; i < 3000 && !sata_flag_get(&flags_.stop); ++i) {
        timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    EXPECT_EQ(sata_flag_get(&flags_.stop), 1u);
    // It goes on collecting until told to end itself.
    for (int i = 0; i < 3000; ++i) {
        // The thread is still running and updates this counter, so it is read under the port lock.
        // The last check of the test comes after the join and needs none.
        pthread_mutex_lock(&host_.port[0].lock);
        bool done = host_.port[0].sectors_read != 0;
        pthread_mutex_unlock(&host_.port[0].lock);
        if (done) break;
        timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    // The thread is joined before the captured output is fetched, so its last messages are
    // included.
    void* ret = stop_thread();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ((const char*)ret, "sata thread exit");
    EXPECT_NE(out.find("IOCTL_SATA_SYNC failed"), std::string::npos);
    EXPECT_EQ(host_.port[0].sectors_read, 8u);
}

}  // namespace

// The disk test's LBA sequences on a disk of ten blocks of 4130 sectors:
// writes at 0, 4130, ..., 37170 and again from 0; reads at 0 to 33040 and
// again from 0, never the read that would end exactly at the disk's end.
TEST(DiskTestLbas, TenBlockDiskIsWrittenToItsEndAndReadToTheBlockBefore) {
    const uint64_t capacity = 41300;
    std::vector<uint64_t> writes = {0}, reads = {0};
    // Each step starts from the previous result. After 37170 the next block would begin at 41300,
    // the capacity itself, so the writer goes back to 0.
    for (int i = 0; i < 11; ++i) writes.push_back(sata_next_write_lba(writes.back(), 4130, capacity));
    for (int i = 0; i < 10; ++i) reads.push_back(sata_next_read_lba(reads.back(), 4130, capacity));
    EXPECT_EQ(writes, (std::vector<uint64_t>{0, 4130, 8260, 12390, 16520, 20650, 24780, 28910, 33040, 37170, 0, 4130}));
    EXPECT_EQ(reads, (std::vector<uint64_t>{0, 4130, 8260, 12390, 16520, 20650, 24780, 28910, 33040, 0, 4130}));
    // One sector more and the last block fits for the readers too.
    EXPECT_EQ(sata_next_read_lba(33040, 4130, capacity + 1), 37170u);
}
