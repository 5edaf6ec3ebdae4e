// Whole uploads through the window protocol: the web side's helpers in the
// test thread, the service's work loop on another, the image compared by its
// MD5 with what arrived in the leased buffer.
#include "service_fixture.h"

#include "digest/md5.h"

#include <chrono>
#include <cstddef>

namespace {

#define UL(f) offsetof(data_ul_stat, f)

std::string md5_of(const void* data, size_t size) {
    uint8_t d[MD5_DIGEST_SIZE];
    md5_digest(data, size, d);
    char hex[MD5_HEX_SIZE];
    md5_hex(d, hex);
    return hex;
}

std::vector<char> image_of(size_t size) {
    std::vector<char> data(size);
    uint32_t x = 12345u + static_cast<uint32_t>(size);
    for (auto& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

struct completion {
    uint32_t size = 0;
    int calls = 0;
};

class UploadTest : public ServiceTest {
protected:
    void SetUp() override {
        ZT_SKIP_IF_TSAN();
        ServiceTest::SetUp();
        start();
        lodex_set_complete_hook(
            [](const uint8_t*, uint32_t size, uint32_t, void* ctx) {
                auto* c = static_cast<completion*>(ctx);
                c->size = size;
                ++c->calls;
            },
            &done);
    }
    // Sends data as the request parser hands it over: pieces of 1024 bytes,
    // the last one flagged.
    int send(const std::vector<char>& data) {
        for (size_t at = 0; at < data.size(); at += 1024) {
            int len = static_cast<int>(std::min<size_t>(1024, data.size() - at));
            int rc = lodex_put_piece(shm, semid, msgid, data.data() + at, len, at + len == data.size());
            if (rc != 0) return rc;
        }
        return 0;
    }
    completion done;
};

TEST_F(UploadTest, ImagesOfEverySizeArriveWhole) {
    start_loop();
    for (size_t size : {size_t(40000), size_t(1), size_t(1023), size_t(1024), size_t(16384), size_t(40960)}) {
        std::vector<char> data = image_of(size);
        // A content length as a browser sends it: the file and the form around it.
        ASSERT_EQ(lodex_start(shm, semid, msgid, static_cast<int>(size) + 300), 1) << size;
        ASSERT_EQ(send(data), 0) << size;
        EXPECT_EQ(ul(UL(status)), static_cast<uint32_t>(LODEX_TRANSFERRING)) << size;
        EXPECT_EQ(ul(UL(recv_size)), size);
        EXPECT_EQ(ul(UL(total_size)), size);
        EXPECT_EQ(ul(UL(cur_size)), 0u);
        EXPECT_EQ(md5_of(buffer.data(), size), md5_of(data.data(), size)) << size;
        EXPECT_EQ(done.size, size);
    }
    EXPECT_EQ(done.calls, 6);
}

TEST_F(UploadTest, SecondUploadCannotResetOneInProgress) {
    start_loop();
    std::vector<char> data = image_of(20000);
    ASSERT_EQ(lodex_start(shm, semid, msgid, 20300), 1);
    ASSERT_EQ(lodex_put_piece(shm, semid, msgid, data.data(), 1024, 0), 0);
    EXPECT_EQ(lodex_init(shm, semid, 5000), -1);
    EXPECT_EQ(lodex_start(shm, semid, msgid, 5000), -2);
    EXPECT_EQ(lodex_occupy(shm, semid, msgid), -2);
    EXPECT_EQ(ul(UL(total_size)), 20300u);
    EXPECT_EQ(ul(UL(cur_size)) + ul(UL(recv_size)), 1024u);
}

TEST_F(UploadTest, APieceThatDoesNotFitWaitsForTheService) {
    // The service's loop starts late: the uploader must wait, not drop.
    set_ul(UL(status), LODEX_REQUEST);
    ASSERT_EQ(lodex_recv_data(semid, shm), 0);
    ASSERT_EQ(lodex_init(shm, semid, 0), 1);
    std::vector<char> data = image_of(20 * 1024);
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        start_loop();
    });
    EXPECT_EQ(send(data), 0);
    late.join();
    EXPECT_EQ(ul(UL(recv_size)), data.size());
    EXPECT_EQ(md5_of(buffer.data(), data.size()), md5_of(data.data(), data.size()));
}

TEST_F(UploadTest, EndedUploadsCanBeLeftForANewOne) {
    start_loop();
    std::vector<char> data = image_of(3000);
    ASSERT_EQ(lodex_start(shm, semid, msgid, 0), 1);
    ASSERT_EQ(send(data), 0);
    uint32_t first = ul(UL(buf_id));
    // Finished: a new upload starts on a fresh lease.
    ASSERT_EQ(lodex_start(shm, semid, msgid, 0), 1);
    EXPECT_EQ(ul(UL(recv_size)), 0u);
    EXPECT_NE(ul(UL(buf_id)), 0u);
    EXPECT_EQ(KALDO_currentLease(), ul(UL(buf_id)));
    (void)first;

    // Failed (more than announced): left as well.
    down(semid, 0);
    set_ul(UL(status), LODEX_UPLOAD_FAILED);
    up(semid, 0);
    EXPECT_EQ(lodex_put_piece(shm, semid, msgid, data.data(), 10, 0), -1) << "no more data into a failed upload";
    EXPECT_EQ(lodex_occupy(shm, semid, msgid), 1);

    // Cancelled: the block is reset and the lease given back.
    ASSERT_EQ(lodex_cancel(shm, semid, msgid), 0);
    for (int i = 0; i < 200 && ul(UL(status)) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ul(UL(status)), 0u);
    EXPECT_EQ(KALDO_currentLease(), 0u);
    EXPECT_EQ(lodex_put_piece(shm, semid, msgid, data.data(), 10, 0), -1) << "no buffer";
}

TEST_F(UploadTest, OccupyAnswersWithoutAServiceAndWhileTransferring) {
    // No work loop runs: no answer.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(lodex_occupy(shm, semid, msgid), -3);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(ul(UL(status)), static_cast<uint32_t>(LODEX_REQUEST));
    msgbuf m;
    ASSERT_EQ(get_msg(msgid, &m, MSG_FW_UPLOAD), 1);

    down(semid, 0);
    set_ul(UL(status), LODEX_TRANSFERRING);
    set_ul(UL(total_size), 40000);
    set_ul(UL(recv_size), 16384);
    up(semid, 0);
    EXPECT_EQ(lodex_occupy(shm, semid, msgid), -2);
    EXPECT_EQ(peek_msg(msgid, MSG_FW_UPLOAD), 0) << "nothing posted";

    // The buffer held elsewhere: occupied, and asking again is allowed.
    down(semid, 0);
    memset(CFG_MEMBER_ADDR(shm, cfg_shm, ul_stat), 0, sizeof(data_ul_stat));
    up(semid, 0);
    uint32_t other = 0;
    ASSERT_NE(KALDO_requestTempBuf(&other), nullptr);
    start_loop();
    EXPECT_EQ(lodex_occupy(shm, semid, msgid), -1);
    EXPECT_EQ(lodex_occupy(shm, semid, msgid), -1);
    ASSERT_EQ(KALDO_releaseTempBuf(other), 0);
    EXPECT_EQ(lodex_occupy(shm, semid, msgid), 1);
}

}  // namespace
