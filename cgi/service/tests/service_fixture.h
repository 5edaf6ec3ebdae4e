// The configuration service started in the test process (which has an IPC
// namespace of its own), with its password file and image in a folder of the
// test, and its work loop on a thread when a test asks for it.
#pragma once

#include "cfg/cfg_access.h"
#include "cfg/shm.h"
#include "lodex/lodex.h"
#include "service/cfg_service.h"
#include "service/fw_lease.h"
#include "service/upload_receiver.h"
#include "service/web_passwd.h"
#include "tests/support/cfg_segment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using zt_test::readFile;

// Runs the configuration service inside the test process. SetUp points its files into a temporary
// folder and resets settings that are global and so would carry over from the test before. A test
// calls start first, because the loop needs the ids and the block accessors need the segment that
// it provides. TearDown ends the loop thread before it releases the objects that the thread works
// on. make_user leaves a name or password without a terminating zero when it fills its field.
inline user_setting make_user(const char* name, const char* pass, int level, int enable) {
    user_setting u;
    memset(&u, 0, sizeof u);
    memcpy(u.username, name, strnlen(name, sizeof u.username));
    memcpy(u.password, pass, strnlen(pass, sizeof u.password));
    u.access_level = static_cast<uint8_t>(level);
    u.enable = static_cast<uint8_t>(enable);
    return u;
}

class ServiceTest : public testing::Test {
protected:
    void SetUp() override {
        dir = tmp.path();
        passwd = dir + "/.htpasswd";
        web_passwd_set_file(passwd.c_str());
        varno_cgi_set_image_file((dir + "/CFG_SHM").c_str());
        web_passwd_forget_added();
        memset(&g_cfgmodel, 0, sizeof g_cfgmodel);
        varno_cgi_set_request_hook(nullptr, nullptr);
        varno_cgi_leave_application_requests(false);
        varno_cgi_set_ipc_group(-1);
        lodex_set_complete_hook(nullptr, nullptr);
        KALDO_setClock(nullptr);
        while (KALDO_currentLease() != 0) KALDO_releaseTempBuf(KALDO_currentLease());
        buffer.assign(LODEX_FW_MAX_SIZE, 0);
        g_temp_buf = buffer.data();
        g_temp_buf_size = static_cast<uint32_t>(buffer.size());
    }
    void TearDown() override {
        stop_loop();
        varno_cgi_release();
        g_temp_buf = nullptr;
    }
    // A failed assertion here returns only from this helper; the test itself goes on, with shm
    // still null.
    void start(dvr_config* cfg = nullptr) {
        ASSERT_EQ(varno_cgi_init(&msgid, &shmid, &semid, cfg), 0);
        shm = static_cast<cfg_shm*>(g_pshm);
    }
    void start_loop() {
        loop_ = std::thread([this] { loop_result = varno_cgi_work_loop(msgid, shmid, semid); });
    }
    // Does nothing if no loop was started or the test has already joined the thread itself.
    void stop_loop() {
        if (loop_.joinable()) {
            varno_cgi_exit();
            loop_.join();
        }
    }
    uint32_t ul(size_t word) { return cfg_ul_load(shm, word); }
    void set_ul(size_t word, uint32_t v) { cfg_ul_store(shm, word, v); }

    zt_test::TempDir tmp{"cfgservice_test"};
    std::string dir, passwd;
    int msgid = -1, shmid = -1, semid = -1;
    // The start value -2 differs from the 0 and -1 that tests expect of the loop. The loop's
    // thread writes it, so read it only after the join.
    int loop_result = -2;
    cfg_shm* shm = nullptr;
    std::vector<uint8_t> buffer;
    std::thread loop_;
};
