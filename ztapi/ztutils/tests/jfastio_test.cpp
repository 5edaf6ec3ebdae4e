// The fast file writer on real files: padding to the file system's
// alignment, the ring's hand-over and waits, notifiers, finalisation, the
// writer thread's errors reaching the producer (injected, over-heated and a
// real full disk), statistics, and a randomised producer against the padded
// image it must leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jfastio.h"
#include "jlineio.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_error.h"

namespace {

// Polls of a millisecond or more while a writer thread catches up: at least
// 20 s, for a loaded machine under the sanitizers.
constexpr int kPolls = 20000;

using zt_test::messageOf;
using zt_test::TempDir;
using zt_test::thrown;

constexpr unsigned kFastTraceStats = 0x80000;

unsigned fastRoundUp(unsigned n, unsigned a) { return (n + a - 1) / a * a; }

std::uint64_t fastFileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : ~0ull;
}

std::string fastPattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (seed + i * 7) % 26);
    return s;
}

// Records every call it gets, from any thread.
class FastNotifier : public JWriteNotifier {
public:
    void notifyWritten(int count) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_written.push_back(count);
    }
    void notifyFailed() override { ++m_failed; }
    std::vector<int> written() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_written;
    }
    int failed() const { return m_failed.load(); }

private:
    std::mutex m_lock;
    std::vector<int> m_written;
    std::atomic<int> m_failed{0};
};

// Refuses the hand-over of chosen buffers, with an error object the test
// keeps: the producer must get that very object. A refusal may first put
// part of the buffer into the file, as a disk that fills up in its middle
// does.
class RefusingFastWriter : public JFastIOSocket {
public:
    RefusingFastWriter(const std::string& path, int size, int count)
        : JFastIOSocket(path.c_str(), 2, size, count, nullptr, "refusing") {}
    ~RefusingFastWriter() override { finish(); }

    int writeToFile(const void* data, int length) override {
        if (refuseNext.load() || refuseAlways.load()) {
            refuseNext = false;
            if (partFirst) JFastIOSocket::writeToFile(data, length / 2);
            JError* e = new JTextError("refused by the test", __FILE__, __LINE__);
            lastRefusal = e;
            throw e;
        }
        return JFastIOSocket::writeToFile(data, length);
    }

    std::atomic<bool> refuseNext{false};
    std::atomic<bool> refuseAlways{false};
    bool partFirst = false;
    std::atomic<JError*> lastRefusal{nullptr};
};

TEST(FastIOSocket, HundredBytesArePaddedToTheAlignmentAndTheFileEndsThere) {
    // The temporary folder's file system, and a tmpfs, whose direct I/O
    // reports no alignment.
    TempDir dir("zt_fast");
    const std::string inMemory = "/dev/shm/zt_fast_" + std::to_string(::getpid()) + ".bin";
    for (const std::string& path : {dir.file("f.bin"), inMemory}) {
        if (path == inMemory && ::access("/dev/shm", W_OK) != 0) continue;
        struct Remove {
            std::string path;
            ~Remove() { ::unlink(path.c_str()); }
        } remove{path};
        JFastIOSocket f(path.c_str(), 2, 65536, 2, nullptr, "f");
        const unsigned a = f.getAlignment();
        ASSERT_GE(a, 512u);
        EXPECT_STREQ(f.getTypeName(), "file");
        EXPECT_EQ(f.getThreadName(), "JFastIOSocket - filename=" + path);
        const std::string data = fastPattern(100, 1);
        EXPECT_EQ(f.write(data.data(), 100), static_cast<int>(a));
        EXPECT_EQ(fastFileSize(path), 0u) << "the buffer is not full: nothing reached the file";
        f.flush();
        EXPECT_TRUE(f.isFinalized());
        EXPECT_EQ(zt_test::readFile(path), data + std::string(a - 100, '\0')) << path;
        // Finalised: straight into the file, unpadded.
        EXPECT_EQ(f.write("tail", 4), 4);
        EXPECT_EQ(zt_test::readFile(path), data + std::string(a - 100, '\0') + "tail");
    }
}

TEST(FastIOSocket, NotifierHearsThePaddedCountOnceItsBufferIsInTheFile) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("n.bin");
    FastNotifier early, late;
    {
        JFastIOSocket f(path.c_str(), 2, 65536, 2, nullptr, "n");
        const unsigned a = f.getAlignment();
        const std::string data = fastPattern(1000, 2);
        f.writeNotify(data.data(), 1000, &early);
        EXPECT_TRUE(early.written().empty()) << "told before its buffer was written";
        f.flush();
        EXPECT_EQ(early.written(), std::vector<int>{static_cast<int>(fastRoundUp(1000, a))});
        f.writeNotify("xyz", 3, &late);
        EXPECT_EQ(late.written(), std::vector<int>{3});
    }
    EXPECT_EQ(early.failed() + late.failed(), 0);
}

TEST(FastIOSocket, AFlushAtABufferBoundaryAddsNothingAndLaterWritesAreUnpadded) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("b.bin");
    JFastIOSocket f(path.c_str(), 2, 8192, 2, nullptr, "b");
    const std::string data = fastPattern(8192 * 3, 3);  // three whole buffers through a ring of two
    EXPECT_EQ(f.write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    f.flush();
    EXPECT_EQ(f.getTotal(), data.size());
    EXPECT_EQ(f.write("abc", 3), 3);
    f.flush();  // once only
    EXPECT_EQ(zt_test::readFile(path), data + "abc");
}

TEST(FastIOSocket, RewindFinalisesAndLaterWritesOverwriteFromTheStart) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("r.bin");
    JFastIOSocket f(path.c_str(), 2, 8192, 2, nullptr, "r");
    const unsigned a = f.getAlignment();
    const std::string data = fastPattern(700, 4);
    f.write(data.data(), 700);
    EXPECT_EQ(f.rewind(), 0);
    EXPECT_EQ(fastFileSize(path), fastRoundUp(700, a));
    f.write("OVER", 4);
    EXPECT_EQ(f.rewind(), 0);
    f.write("ov", 2);
    std::string expected = data + std::string(fastRoundUp(700, a) - 700, '\0');
    expected.replace(0, 4, "ovER");
    EXPECT_EQ(zt_test::readFile(path), expected);
}

TEST(FastIOSocket, ConstructionRefusesWhatItCannotServe) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("m.bin");
    for (int mode : {0, 1, 3}) {
        auto e = thrown([&] { JFastIOSocket f(path.c_str(), mode, 65536, 2, nullptr, "m"); });
        ASSERT_NE(e, nullptr) << mode;
        EXPECT_EQ(messageOf(e), "JFastIOSocket only supports write only mode");
    }
    EXPECT_EQ(fastFileSize(path), ~0ull) << "a refused mode opens nothing";
    struct Bad {
        int size, count;
    };
    for (const Bad b : {Bad{65536, 0}, Bad{0, 2}, Bad{-512, 2}, Bad{100, 2}}) {
        auto e = thrown([&] { JFastIOSocket f(path.c_str(), 2, b.size, b.count, nullptr, "m"); });
        ASSERT_NE(e, nullptr) << b.size << " x " << b.count;
        EXPECT_NE(messageOf(e).find("JFastIOSocket needs at least one buffer"), std::string::npos);
    }
    auto e = thrown([&] { JFastIOSocket f((dir.path() + "/missing/x.bin").c_str(), 2, 65536, 2, nullptr, "m"); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(messageOf(e).find("CreateFile(\""), std::string::npos);
}

// The writer's error reaches the next write as the same object; the buffer
// it was refused stays in the ring and is written again, with nothing of the
// partial attempt left twice in the file.
TEST(FastIOSocket, WriterErrorReachesTheProducerAsTheSameObjectAndNothingIsLost) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("e.bin");
    const std::string first = fastPattern(8192, 5), second = fastPattern(8192, 6), third = fastPattern(8192, 7);
    FastNotifier told;
    {
        RefusingFastWriter f(path, 8192, 4);
        f.partFirst = true;
        f.refuseNext = true;
        f.writeNotify(first.data(), 8192, &told);  // a whole buffer: handed over
        // The refusal is stored; the next write throws it before taking
        // anything.
        JError* got = nullptr;
        for (int i = 0; i < kPolls && !got; ++i) {
            try {
                f.write(second.data(), 0);
            } catch (JError* e) {
                got = e;
            }
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got, f.lastRefusal.load()) << "not the writer's own error object";
        delete got;
        EXPECT_TRUE(told.written().empty()) << "told before its buffer was in the file";
        f.write(second.data(), 8192);  // the refused buffer is written again at this hand-over
        f.write(third.data(), 8192);
        f.flush();
    }
    const std::string expected = first + second + third;
    const std::string got = zt_test::readFile(path);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the file is not the image written";
    EXPECT_EQ(told.written(), std::vector<int>{8192});
}

// A flush whose ring the disk refuses throws without finalising; a second
// flush completes, and a destructor that cannot write keeps the file to what
// the disk took.
TEST(FastIOSocket, AFailedFlushKeepsBufferingAndTheNextOneCompletes) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("d.bin");
    const std::string data = fastPattern(5000, 8);
    {
        RefusingFastWriter f(path, 8192, 2);
        const unsigned a = f.getAlignment();
        f.write(data.data(), 5000);
        f.refuseNext = true;
        auto e = thrown([&] { f.flush(); });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e.get(), f.lastRefusal.load());
        EXPECT_FALSE(f.isFinalized());
        f.flush();
        EXPECT_TRUE(f.isFinalized());
        EXPECT_EQ(zt_test::readFile(path), data + std::string(fastRoundUp(5000, a) - 5000, '\0'));
    }
    const std::string kept = dir.file("k.bin");
    FastNotifier lost;
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    {
        RefusingFastWriter f(kept, 8192, 2);
        f.write(data.data(), 4096);
        f.write(data.data(), 4096);  // one whole buffer, written
        for (int i = 0; i < kPolls && f.getTotal() < 8192; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.writeNotify(data.data(), 100, &lost);
        // Every attempt: the writer may try the last buffer more than once.
        f.refuseAlways = true;
    }
    EXPECT_EQ(fastFileSize(kept), 8192u) << "cut to what the disk took";
    EXPECT_EQ(lost.failed(), 1);
    EXPECT_TRUE(log.contains("buffered bytes could not be written"));
}

class HotDisk : public JHeatMonitor {
public:
    explicit HotDisk(std::thread::id producer) : m_producer(producer) {}
    bool isOverheated(int disk) override {
        lastDisk = disk;
        return always.load() || (offProducer.load() && std::this_thread::get_id() != m_producer);
    }
    std::atomic<bool> always{false};
    std::atomic<bool> offProducer{false};
    std::atomic<int> lastDisk{-1};

private:
    std::thread::id m_producer;
};

TEST(FastIOSocket, AnOverheatedDiskRefusesWritesOnEitherThread) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("h.bin");
    HotDisk monitor(std::this_thread::get_id());
    const std::string data = fastPattern(8192, 9);
    JHeatFastIOSocket f(path.c_str(), 2, 8192, 2, nullptr, &monitor);
    monitor.always = true;
    f.write(data.data(), 512);  // the check starts off
    f.setHeatCheck(3, true);
    auto e = thrown([&] { f.write(data.data() + 512, 100); });
    ASSERT_NE(dynamic_cast<JOverHeatingError*>(e.get()), nullptr);
    EXPECT_EQ(messageOf(e), "OverHeating error on disk 3");
    EXPECT_EQ(monitor.lastDisk.load(), 3);
    // Cool for the producer, hot for the writer: the hand-over is refused.
    monitor.always = false;
    monitor.offProducer = true;
    // Completes the first buffer; the writer's refusal may already come with
    // this call, once its data is taken.
    std::unique_ptr<JError> late = thrown([&] { f.write(data.data() + 512, 8192 - 512); });
    for (int i = 0; i < kPolls && !late; ++i) {
        late = thrown([&] { f.write(data.data(), 0); });
        if (!late) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(dynamic_cast<JOverHeatingError*>(late.get()), nullptr);
    monitor.offProducer = false;
    // A retry that the polls above set off may have failed while the writer
    // was still hot: its error comes with the next call, once.
    std::unique_ptr<JError> leftover = thrown([&] { f.flush(); });
    if (leftover) {
        ASSERT_NE(dynamic_cast<JOverHeatingError*>(leftover.get()), nullptr);
        f.flush();
    }
    const std::string got = zt_test::readFile(path);
    ASSERT_GE(got.size(), 8192u);
    EXPECT_TRUE(got.compare(0, 8192, data) == 0) << "the refused buffer was not written once cool";
}

TEST(FastIOSocket, StatisticsReportTheFirstBufferAtOnceWithItsLag) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("s.bin");
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    unsigned flags = kFastTraceStats;
    {
        JFastIOSocket quiet(path.c_str(), 2, 8192, 2, nullptr, "quiet");
        const std::string data = fastPattern(8192, 1);
        quiet.write(data.data(), 8192);
        quiet.flush();
    }
    EXPECT_FALSE(log.contains("avg bytes/second")) << "reported without the statistics bit";
    {
        JFastIOSocket s(path.c_str(), 2, 8192, 2, &flags, "stats");
        const std::string data = fastPattern(8192 + 100, 1);
        s.write(data.data(), static_cast<int>(data.size()));  // the producer is in the second buffer
        for (int i = 0; i < kPolls && !log.contains("avg bytes/second"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto reports = log.containing("avg bytes/second");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].text.rfind("lag = 1 buffer (", 0), 0u) << reports[0].text;
    EXPECT_EQ(reports[0].context, "stats");
}

// A producer of random sizes and notifiers through a small ring: the file is
// the padded image, and every notifier hears its padded count once.
TEST(FastIOSocket, RandomisedProducerLeavesThePaddedImage) {
    TempDir dir("zt_fast");
    const std::string path = dir.file("rand.bin");
    std::mt19937 random(20240611);
    std::string image;
    std::vector<std::unique_ptr<FastNotifier>> notifiers;
    std::vector<int> expectedCounts;
    {
        JFastIOSocket f(path.c_str(), 2, 16384, 3, nullptr, "rand");
        const unsigned a = f.getAlignment();
        for (int i = 0; i < 600; ++i) {
            const unsigned n = std::uniform_int_distribution<unsigned>(0, 40000)(random);
            const std::string chunk = fastPattern(n, static_cast<unsigned>(i));
            const unsigned padded = fastRoundUp(n, a);
            if (random() % 3 == 0) {
                // Scattered over up to three pieces.
                const unsigned cut1 = n ? static_cast<unsigned>(random() % (n + 1)) : 0;
                const unsigned cut2 = cut1 + (n - cut1 ? static_cast<unsigned>(random() % (n - cut1 + 1)) : 0);
                JIOVec v[3] = {{const_cast<char*>(chunk.data()), cut1},
                               {const_cast<char*>(chunk.data()) + cut1, cut2 - cut1},
                               {const_cast<char*>(chunk.data()) + cut2, n - cut2}};
                notifiers.push_back(std::make_unique<FastNotifier>());
                expectedCounts.push_back(static_cast<int>(padded));
                f.writevNotify(v, 3, notifiers.back().get());
            } else {
                EXPECT_EQ(f.write(chunk.data(), static_cast<int>(n)), static_cast<int>(padded));
            }
            image += chunk + std::string(padded - n, '\0');
        }
    }
    const std::string got = zt_test::readFile(path);
    ASSERT_EQ(got.size(), image.size());
    EXPECT_TRUE(got == image) << "the file differs from the padded image";
    for (std::size_t i = 0; i < notifiers.size(); ++i) {
        EXPECT_EQ(notifiers[i]->written(), std::vector<int>{expectedCounts[i]}) << i;
        EXPECT_EQ(notifiers[i]->failed(), 0);
    }
}

// A real full disk: the writer's JNoSpaceLeftError is thrown by a later
// producer call, and the file holds whole buffers only.
TEST(FastIOSocket, AFullDiskReachesTheProducerAsNoSpaceLeft) {
    TempDir dir("zt_fast_full");
    const auto run = zt_test::runOnSmallDisk(dir.path(), "256k", [&]() -> std::string {
        const std::string path = dir.file("full.bin");
        std::string bad;
        bool noSpace = false;
        std::uint64_t total = 0;
        try {
            JFastIOSocket f(path.c_str(), 2, 65536, 2, nullptr, "full");
            const std::string data = fastPattern(65536, 3);
            for (int i = 0; i < 64 && !noSpace; ++i) {
                try {
                    f.write(data.data(), 65536);
                } catch (JError* e) {
                    noSpace = dynamic_cast<JNoSpaceLeftError*>(e) != nullptr;
                    if (!noSpace) bad += "not a JNoSpaceLeftError: " + messageOf(e) + "\n";
                    delete e;
                    break;
                }
            }
            total = f.getTotal();
        } catch (JError* e) {
            bad += "construction: " + messageOf(e) + "\n";
            delete e;
        }
        if (!noSpace) bad += "no JNoSpaceLeftError reached the producer\n";
        const std::uint64_t size = fastFileSize(path);
        if (size != total || size % 65536 != 0 || size == 0)
            bad += "the file holds " + std::to_string(size) + " bytes for a total of " + std::to_string(total) + "\n";
        return bad;
    });
    if (run.skipped) GTEST_SKIP() << "cannot mount a small tmpfs here: " << run.text;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.text, "");
}

}  // namespace
