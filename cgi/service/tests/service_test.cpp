// The configuration service: start, password file, work loop, Hostcfg.
#include "service_fixture.h"
#include "tests/support/child_process.h"

#include "digest/md5.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace {

std::string digest_line(const char* user, const char* realm, const char* pass) {
    std::string text = std::string(user) + ":" + realm + ":" + pass;
    uint8_t d[MD5_DIGEST_SIZE];
    md5_digest(text.data(), text.size(), d);
    char hex[MD5_HEX_SIZE];
    md5_hex(d, hex);
    return std::string(user) + ":" + realm + ":" + hex + "\n";
}

TEST_F(ServiceTest, StartsWithZerosAndAnEmptyPasswordFileWithoutAnImage) {
    start();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(shm);
    bool zero = true;
    for (size_t i = 0; i < sizeof(dvr_config); ++i) zero = zero && b[i] == 0;
    EXPECT_TRUE(zero);
    EXPECT_EQ(access(passwd.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(passwd), "");
    EXPECT_EQ(getSemVal(semid, 0), 1);
}

TEST_F(ServiceTest, PasswordFileHoldsTheAdmittedUsersOfTheConfiguration) {
    dvr_config cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.users[0] = make_user("admin       ", "secret", 0, 1);
    cfg.users[4] = make_user("guest  ", "12345678", 2, 1);
    cfg.users[6] = make_user("odd", "x", 0, 2);  // not admitted by the check
    cfg.users[7] = make_user("", "x", 0, 1);     // no name
    cfg.users[8] = make_user("a:b", "x", 0, 1);  // would break the format
    cfg.users[9] = make_user("off", "x", 0, 0);
    g_cfgmodel.g_brand = 0;
    g_cfgmodel.g_model = 2;
    start(&cfg);
    EXPECT_EQ(readFile(passwd),
              digest_line("admin", "Morvane Pro", "secret") + digest_line("guest", "Morvane Pro", "12345678"));
    cfg_model model;
    ASSERT_EQ(read_config_model(shm, semid, &model), 0);
    EXPECT_EQ(model.g_model, 2);
}

TEST_F(ServiceTest, ImageFileFillsTheConfigurationAndTheModelBlockStays) {
    dvr_config cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.users[2] = make_user("op", "pw", 1, 1);
    cfg.video_sys = 1;
    {
        std::ofstream f(dir + "/CFG_SHM", std::ios::binary);
        f.write(reinterpret_cast<const char*>(&cfg), sizeof cfg);
    }
    g_cfgmodel.g_brand = 1;
    start();
    EXPECT_EQ(memcmp(&shm->config, &cfg, sizeof cfg), 0);
    EXPECT_EQ(shm->cfgmodel.g_brand, 0) << "only a given configuration brings its model block";
    EXPECT_EQ(readFile(passwd), digest_line("op", "Ostrel Cambry", "pw"));
}

TEST_F(ServiceTest, PermanentIdentityGoesToPermAndTheInfoSection) {
    start();
    perm_setting perm;
    memset(&perm, 0, sizeof perm);
    const char serial[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    memcpy(perm.serial_number, serial, 30);
    perm.mac_addr[0] = 0xF0;
    perm.mac_addr[5] = 0xA5;
    varno_cgi_set_permcfg(&perm, 233);
    perm_setting got;
    ASSERT_EQ(read_perm_setting(shm, semid, &got), 0);
    EXPECT_EQ(memcmp(got.serial_number, serial, 30), 0);
    EXPECT_EQ(got.mac_addr[5], 0xA5);
    EXPECT_EQ(cfg_load_u16(got.spare), 233);
    EXPECT_STREQ(reinterpret_cast<const char*>(shm->config.info.serial_number), "ABCDEFGHIJKLMNOPQRSTUVW");
}

TEST_F(ServiceTest, PasswordFileFollowsAChangedUsersSection) {
    ZT_SKIP_IF_TSAN();
    start();
    ASSERT_EQ(addHTTPPass("aaa", "8403"), 0);
    start_loop();
    user_setting u = make_user("newadmin", "pw", 0, 1);
    ASSERT_EQ(rw_user_setting(1, shm, semid, &u, 3), 0);
    ASSERT_EQ(put_msg(msgid, MSG_CFG_USERS), 0);
    std::string want = digest_line("newadmin", "Talvek16", "pw") + digest_line("aaa", "Talvek16", "8403");
    for (int i = 0; i < 200 && readFile(passwd) != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile(passwd), want);

    u.enable = 0;
    ASSERT_EQ(rw_user_setting(1, shm, semid, &u, 3), 0);
    ASSERT_EQ(put_msg(msgid, MSG_CFG_USERS), 0);
    want = digest_line("aaa", "Talvek16", "8403");
    for (int i = 0; i < 200 && readFile(passwd) != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile(passwd), want);
}

TEST_F(ServiceTest, ExitEndsTheLoopAndLeavesLaterMessagesQueued) {
    start();
    ASSERT_EQ(put_msg(msgid, MSG_SRV_EXIT), 0);
    ASSERT_EQ(put_msg(msgid, MSG_CFG_ALARM), 0);
    ASSERT_EQ(put_msg(msgid, 0x7777), 0);
    EXPECT_EQ(varno_cgi_work_loop(msgid, shmid, semid), 0);
    EXPECT_EQ(peek_msg(msgid, MSG_CFG_ALARM), 1);
    EXPECT_EQ(peek_msg(msgid, 0x7777), 1);
    // An unknown type is dropped; the loop goes on to the next message.
    msgbuf m;
    ASSERT_EQ(get_msg(msgid, &m, MSG_CFG_ALARM), 1);
    ASSERT_EQ(put_msg(msgid, MSG_SRV_EXIT), 0);
    EXPECT_EQ(varno_cgi_work_loop(msgid, shmid, semid), 0);
    EXPECT_EQ(peek_msg(msgid, 0x7777), 0);
}

TEST_F(ServiceTest, ApplicationRequestsGoToTheHookOrBackToTheQueue) {
    ZT_SKIP_IF_TSAN();
    start();
    struct seen {
        std::vector<long> types;
    } hooked;
    varno_cgi_set_request_hook(
        [](const msgbuf* m, void* ctx) {
            static_cast<seen*>(ctx)->types.push_back(m->mtype);
            return m->mtype == MSG_DHCP_QUERY ? 1 : 0;
        },
        &hooked);
    ASSERT_EQ(put_msg(msgid, MSG_DHCP_QUERY), 0);
    ASSERT_EQ(put_msg_text(msgid, MSG_SCH_START, 7), 0);
    start_loop();

    // The declined search request is put back, text byte and all, where a
    // receiver of the application takes it.
    msgbuf m;
    ASSERT_EQ(get_msg(msgid, &m, MSG_SCH_START), 1);
    EXPECT_EQ(m.mtext[0], 7);
    // Its own types are still served while a request waits for its taker.
    ASSERT_EQ(put_msg(msgid, MSG_LOG_FETCH), 0);
    user_setting u = make_user("late", "pw", 0, 1);
    ASSERT_EQ(rw_user_setting(1, shm, semid, &u, 0), 0);
    ASSERT_EQ(put_msg(msgid, MSG_CFG_USERS), 0);
    for (int i = 0; i < 200 && readFile(passwd).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(readFile(passwd), "");
    ASSERT_EQ(get_msg(msgid, &m, MSG_LOG_FETCH), 1);
    stop_loop();
    EXPECT_EQ(loop_result, 0);
    ASSERT_GE(hooked.types.size(), 2u);
    EXPECT_EQ(hooked.types[0], MSG_DHCP_QUERY);
}

TEST_F(ServiceTest, LoopEndsWhenTheQueueIsRemoved) {
    start();
    start_loop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(remove_msg(CFG_IPC_KEY), 0);
    loop_.join();
    EXPECT_EQ(loop_result, -1);
}

// Hostcfg runs the service on its own: demonstration user in the segment and
// in the password file, firmware upload into its buffer, and on SIGTERM every
// object removed.
TEST_F(ServiceTest, HostcfgDemonstrationServesWithoutTheRecordingApplication) {
    std::string image = dir + "/fw.bin";
    zt_test::ProgramRun run;
    run.program = ZT_PROGRAM_HOSTCFG;
    run.args = {"-c", dir + "/none", "-p", passwd, "-u", "demo", "-f", image};
    run.env = {"HOSTCFG_DEMO_PASSWORD=s3cret"};
    zt_test::ChildProcess p(run);
    ASSERT_TRUE(p.started()) << p.wait(std::chrono::seconds(1)).describe();
    std::string want = digest_line("demo", "Talvek16", "s3cret");
    for (int i = 0; i < 500 && readFile(passwd) != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(readFile(passwd), want);

    cfg_shm* seg = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
    ASSERT_NE(seg, nullptr);
    int sem = get_sem(CFG_IPC_KEY);
    int msg = get_msg_id(CFG_IPC_KEY);
    user_setting u;
    ASSERT_EQ(rw_user_setting(0, seg, sem, &u, 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(u.username), "demo");
    EXPECT_EQ(u.enable, 1);
    EXPECT_EQ(u.access_level, ACCESS_LEVEL_ADMIN);

    std::vector<char> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    ASSERT_EQ(lodex_start(seg, sem, msg, 3200), 1);
    for (size_t at = 0; at < data.size(); at += 1024) {
        int len = static_cast<int>(std::min<size_t>(1024, data.size() - at));
        ASSERT_EQ(lodex_put_piece(seg, sem, msg, data.data() + at, len, at + len == data.size()), 0);
    }
    for (int i = 0; i < 500 && readFile(image).size() != data.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile(image), std::string(data.data(), data.size()));
    detach_shm(seg);

    p.signal(SIGTERM);
    zt_test::ProgramResult r = p.wait(std::chrono::seconds(60));
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_NE(r.out.find("varno_cgi_release returned..."), std::string::npos) << r.out;
    EXPECT_LT(get_shm_id(CFG_IPC_KEY), 0);
    EXPECT_LT(get_sem(CFG_IPC_KEY), 0);
    EXPECT_LT(get_msg_id(CFG_IPC_KEY), 0);
}

}  // namespace

// Standing in for the application, Hostcfg fills the model block also when
// the configuration comes from an image (the service takes only the
// configuration from it), with the camera count that -m names.
TEST_F(ServiceTest, HostcfgFillsTheModelBlockBesideAnImage) {
    dvr_config cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.users[0] = make_user("op", "pw", 0, 1);
    {
        std::ofstream f(dir + "/CFG_SHM", std::ios::binary);
        f.write(reinterpret_cast<const char*>(&cfg), sizeof cfg);
    }
    struct Case {
        std::string model;
        uint8_t brand, index, cameras;
    } cases[] = {{"0:1:8", 0, 1, 8}, {"1:2", 1, 2, 16}};
    for (const Case& c : cases) {
        zt_test::ProgramRun run;
        run.program = ZT_PROGRAM_HOSTCFG;
        run.args = {"-c", dir + "/CFG_SHM", "-p", passwd, "-m", c.model};
        zt_test::ChildProcess p(run);
        ASSERT_TRUE(p.started()) << p.wait(std::chrono::seconds(1)).describe();
        for (int i = 0; i < 500 && readFile(passwd).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cfg_shm* seg = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
        ASSERT_NE(seg, nullptr) << c.model;
        cfg_model model;
        // The block follows the service's start, which wrote the password file.
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(read_config_model(seg, get_sem(CFG_IPC_KEY), &model), 0);
            if (model.g_channelAmt) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(model.g_brand, c.brand) << c.model;
        EXPECT_EQ(model.g_model, c.index) << c.model;
        EXPECT_EQ(model.g_channelAmt, c.cameras) << c.model;
        EXPECT_EQ(memcmp(&seg->config.users, &cfg.users, sizeof cfg.users), 0) << c.model;
        detach_shm(seg);
        // The stop request waits in the queue until the work loop runs.
        ASSERT_EQ(put_msg(get_msg_id(CFG_IPC_KEY), MSG_SRV_EXIT), 0);
        zt_test::ProgramResult r = p.wait(std::chrono::seconds(60));
        EXPECT_TRUE(r.exitedWith(0)) << c.model << ": " << r.describe();
        unlink(passwd.c_str());
    }
}
