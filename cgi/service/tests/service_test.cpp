// The configuration service: start, password file, work loop, Hostcfg.
#include "service_fixture.h"
#include "tests/support/child_process.h"

#include "digest/md5.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace {

// Exercises the configuration service from its start to the removal of its IPC objects, partly in
// the test process and partly as the Hostcfg program in a child process. Many tests prepare a
// configuration, start the service, change the segment or post a message, and then look at the
// password file, the queue, the segment or the log. The loop thread and the child work at their
// own pace, so tests poll with a limit before they check. digest_line builds an expected password
// line, whose hash is the MD5 of user:realm:password.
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
    // The result is gathered in one flag, so a wrong segment gives one failure and not one for
    // each byte.
    for (size_t i = 0; i < sizeof(dvr_config); ++i) zero = zero && b[i] == 0;
    EXPECT_TRUE(zero);
    EXPECT_EQ(access(passwd.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(passwd), "");
    // The value 1 means that the configuration lock is free; it must not be left taken by the
    // start.
    EXPECT_EQ(getSemVal(semid, 0), 1);
}

TEST_F(ServiceTest, PasswordFileHoldsTheAdmittedUsersOfTheConfiguration) {
    dvr_config cfg;
    memset(&cfg, 0, sizeof cfg);
    // The padding is not part of the name: the expected line and its hash are made from "admin"
    // without the spaces.
    cfg.users[0] = make_user("admin       ", "secret", 0, 1);
    // Used slots need not be adjacent. The lines follow the order of the slots, so slot 4 comes
    // directly after slot 0.
    cfg.users[4] = make_user("guest  ", "12345678", 2, 1);
    cfg.users[6] = make_user("odd", "x", 0, 2);  // not admitted by the check
    cfg.users[7] = make_user("", "x", 0, 1);     // no name
    cfg.users[8] = make_user("a:b", "x", 0, 1);  // would break the format
    cfg.users[9] = make_user("off", "x", 0, 0);
    // Brand and model select the realm that is hashed into the password lines, so they have to be
    // set before start writes the file.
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
    // A value outside the users section, so that the comparison below covers more than the user
    // records.
    cfg.video_sys = 1;
    {
        // The inner scope closes the stream, and so writes out the image, before start reads it.
        std::ofstream f(dir + "/CFG_SHM", std::ios::binary);
        f.write(reinterpret_cast<const char*>(&cfg), sizeof cfg);
    }
    // The brand still selects the realm of the password file, although the model block in the
    // segment stays zero.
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
    // Copies the 30 characters without the terminating zero of the literal.
    memcpy(perm.serial_number, serial, 30);
    perm.mac_addr[0] = 0xF0;
    perm.mac_addr[5] = 0xA5;
    varno_cgi_set_permcfg(&perm, 233);
    perm_setting got;
    ASSERT_EQ(read_perm_setting(shm, semid, &got), 0);
    EXPECT_EQ(memcmp(got.serial_number, serial, 30), 0);
    EXPECT_EQ(got.mac_addr[5], 0xA5);
    // The second argument of varno_cgi_set_permcfg comes back as a 16-bit value in the spare
    // bytes.
    EXPECT_EQ(cfg_load_u16(got.spare), 233);
    // The info section holds a shortened, terminated copy: 23 characters, A to W, where the
    // permanent block keeps all 30.
    EXPECT_STREQ(reinterpret_cast<const char*>(shm->config.info.serial_number), "ABCDEFGHIJKLMNOPQRSTUVW");
}

TEST_F(ServiceTest, PasswordFileFollowsAChangedUsersSection) {
    ZT_SKIP_IF_TSAN();
    start();
    // This user is not in the configuration. The service has to keep it when it rewrites the file,
    // after the users of the section.
    ASSERT_EQ(addHTTPPass("aaa", "8403"), 0);
    start_loop();
    user_setting u = make_user("newadmin", "pw", 0, 1);
    // The first argument 1 writes the record and 0 reads it; the last one is the slot. The write
    // is followed by a message, which tells the loop that the section has changed.
    ASSERT_EQ(rw_user_setting(1, shm, semid, &u, 3), 0);
    ASSERT_EQ(put_msg(msgid, MSG_CFG_USERS), 0);
    std::string want = digest_line("newadmin", "Talvek16", "pw") + digest_line("aaa", "Talvek16", "8403");
    // Waits at most 200 times 20 ms, about 4 seconds. The comparison is repeated after the loop so
    // that a timeout shows the two texts.
    for (int i = 0; i < 200 && readFile(passwd) != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile(passwd), want);

    // Disabling the user must remove its line, while the separately added user stays.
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
    // Runs on the test's own thread, which works because the exit message is already queued;
    // without it the call would keep waiting for messages.
    EXPECT_EQ(varno_cgi_work_loop(msgid, shmid, semid), 0);
    EXPECT_EQ(peek_msg(msgid, MSG_CFG_ALARM), 1);
    EXPECT_EQ(peek_msg(msgid, 0x7777), 1);
    // An unknown type is dropped; the loop goes on to the next message.
    msgbuf m;
    // Takes the alarm message away, so that the second run finds just the unknown type and the
    // exit request behind it.
    ASSERT_EQ(get_msg(msgid, &m, MSG_CFG_ALARM), 1);
    ASSERT_EQ(put_msg(msgid, MSG_SRV_EXIT), 0);
    EXPECT_EQ(varno_cgi_work_loop(msgid, shmid, semid), 0);
    EXPECT_EQ(peek_msg(msgid, 0x7777), 0);
}

// Requests of the recording application go to its hook; one that the hook
// declines, or any without a hook, is reported and dropped: nothing is put
// back for a taker that does not exist, so nothing piles up in the queue.
TEST_F(ServiceTest, ApplicationRequestsGoToTheHookOrAreDroppedAsUnknown) {
    start();
    struct seen {
        std::vector<long> types;
    } hooked;
    varno_cgi_set_request_hook(
        [](const msgbuf* m, void* ctx) {
            static_cast<seen*>(ctx)->types.push_back(m->mtype);
            // A return of 1 takes the request and 0 declines it. MSG_SCH_START is therefore seen
            // by the hook and still reported as unknown.
            return m->mtype == MSG_DHCP_QUERY ? 1 : 0;
        },
        &hooked);
    ASSERT_EQ(put_msg(msgid, MSG_DHCP_QUERY), 0);
    ASSERT_EQ(put_msg_text(msgid, MSG_SCH_START, 7), 0);
    ASSERT_EQ(put_msg(msgid, MSG_SRV_EXIT), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(varno_cgi_work_loop(msgid, shmid, semid), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(hooked.types, (std::vector<long>{MSG_DHCP_QUERY, MSG_SCH_START}));
    EXPECT_EQ(out,
              "unknown message type: " + std::to_string(MSG_SCH_START) + "\nExit received, exiting...\nexited...\n");
    EXPECT_EQ(msg_count(msgid), 0);

    // Without a hook: a log request per run of the log program, all dropped
    // while the loop serves its own types.
    varno_cgi_set_request_hook(nullptr, nullptr);
    testing::internal::CaptureStdout();
    start_loop();
    // These requests are queued ahead of the users message, so the loop is tested with a backlog
    // of messages that nobody takes.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(put_msg(msgid, MSG_LOG_FETCH), 0) << i;
    user_setting u = make_user("late", "pw", 0, 1);
    ASSERT_EQ(rw_user_setting(1, shm, semid, &u, 0), 0);
    ASSERT_EQ(put_msg(msgid, MSG_CFG_USERS), 0);
    for (int i = 0; i < 500 && readFile(passwd).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(readFile(passwd), "");
    // Joins the loop thread, so nothing more is printed when the capture ends and loop_result has
    // its final value.
    stop_loop();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loop_result, 0);
    EXPECT_EQ(msg_count(msgid), 0);
}

// With the application in a process of its own, its requests stay queued
// for it, in their order, while the loop serves its own types.
TEST_F(ServiceTest, ApplicationRequestsStayQueuedForAnApplicationOfItsOwn) {
    ZT_SKIP_IF_TSAN();
    start();
    // Set before the loop starts; otherwise the loop could drop the requests queued below.
    varno_cgi_leave_application_requests(true);
    ASSERT_EQ(put_msg(msgid, MSG_LOG_FETCH), 0);
    ASSERT_EQ(put_msg_text(msgid, MSG_SCH_START, 7), 0);
    user_setting u = make_user("late", "pw", 0, 1);
    ASSERT_EQ(rw_user_setting(1, shm, semid, &u, 0), 0);
    ASSERT_EQ(put_msg(msgid, MSG_CFG_USERS), 0);
    // Started only now, so the application's two requests already lie ahead of the users message
    // and the loop has to get past them without taking them.
    start_loop();
    for (int i = 0; i < 500 && readFile(passwd).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(readFile(passwd), "");
    stop_loop();
    varno_cgi_leave_application_requests(false);
    EXPECT_EQ(loop_result, 0);
    msgbuf m;
    // Type 0 takes whichever message comes first, so the two reads check the order as well as the
    // presence of the requests.
    ASSERT_EQ(try_get_msg(msgid, &m, 0), 1);
    EXPECT_EQ(m.mtype, MSG_LOG_FETCH);
    ASSERT_EQ(try_get_msg(msgid, &m, 0), 1);
    EXPECT_EQ(m.mtype, MSG_SCH_START);
    EXPECT_EQ(m.mtext[0], 7);
}

// The objects get the web server's group and mode 0660, also when an
// earlier start left them with another.
TEST_F(ServiceTest, ObjectsGetTheGivenGroupAndMode0660) {
    // msgget ignores the mode passed for a queue that already exists, so the service has to set
    // group and mode on this one explicitly.
    ASSERT_GE(msgget(CFG_IPC_KEY, IPC_CREAT | 0666), 0);
    varno_cgi_set_ipc_group(4242);
    start();
    varno_cgi_set_ipc_group(-1);
    struct msqid_ds q;
    struct shmid_ds m;
    struct semid_ds sd;
    union semun arg;
    arg.buf = &sd;
    ASSERT_EQ(msgctl(msgid, IPC_STAT, &q), 0);
    ASSERT_EQ(shmctl(shmid, IPC_STAT, &m), 0);
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(q.msg_perm.gid, 4242u);
    EXPECT_EQ(m.shm_perm.gid, 4242u);
    EXPECT_EQ(sd.sem_perm.gid, 4242u);
    // The mask keeps just the permission bits, because the mode of a segment can carry status
    // flags as well.
    EXPECT_EQ(q.msg_perm.mode & 0777, 0660u);
    EXPECT_EQ(m.shm_perm.mode & 0777, 0660u);
    EXPECT_EQ(sd.sem_perm.mode & 0777, 0660u);
}

TEST_F(ServiceTest, FailedSegmentIsLoggedAndTheQueueRemovedAgain) {
    // A segment of that key but too small cannot be opened at the size.
    int small = shmget(CFG_IPC_KEY, 100, IPC_CREAT | 0600);
    ASSERT_GE(small, 0);
    zt_test::DebugLogCapture log;
    // Ids of the test's own leave those of the fixture at -1.
    int a = -1, b = -1, c = -1;
    EXPECT_EQ(varno_cgi_init(&a, &b, &c, nullptr), -1);
    EXPECT_EQ(log.text(), "7000|[varno_cgi_init] Failed to create the shared memory for orvbrowser.\n\n\n");
    // The queue is made before the segment fails, so the service has to take it back; no queue may
    // be found under the key.
    EXPECT_LT(get_msg_id(CFG_IPC_KEY), 0);
    // The service does not own this segment. Left behind, it would make the next start under the
    // same key fail too.
    shmctl(small, IPC_RMID, nullptr);
}

// What each section hook writes (the recording application's stand-in for
// learning of a change): the values of the section, never a password.
TEST_F(ServiceTest, SectionHooksLogTheirSections) {
    dvr_config cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.display.current_timedate = 1;
    cfg.display.speed = 2;
    cfg.display.playback_timedate = 3;
    cfg.display.camera_titles = 4;
    cfg.users[0] = make_user("administrator", "secretpw", 2, 1);
    cfg.users[0].timeout = 300;
    analog_camera_setting& a = cfg.cameras.local[0];
    a.enable = 1;
    a.quality = 2;
    a.resolution = 3;
    a.record_mode = 4;
    a.covert = 5;
    a.low_latency_mode = 6;
    a.audio = 7;
    a.timelapse_rate = 8;
    a.alarm_input = 9;
    a.grid[0] = 0xabc;
    // Copies 16 of the 19 characters, "Front door and m", with no zero after them. The log shows
    // the first 15, which end in a space.
    memcpy(a.title, "Front door and more", 16);
    a.brightness = 10;
    ip_camera_setting& ip = cfg.cameras.ip[3];
    ip.ip_addr = 0xC0A80102u;
    ip.enable = 1;
    ip.alarm_input = 5;
    // The values 100 to 115 do not overlap the key numbers 0 to 15, so an exchanged key and value
    // would show.
    for (int k = 0; k < 16; ++k) cfg.schedules.frontpanel.marco_key[k] = static_cast<uint8_t>(k + 100);

    zt_test::DebugLogCapture log;
    // The sections are expected in the log even with the debug levels at 0.
    debugLevels = 0;
    store_cfg_display(&cfg);
    EXPECT_EQ(log.text(),
              "7000|------ display setting ------\n7000|current_timedate: \t1\n7000|speed: \t\t2\n"
              "7000|playback_timedate: 3\n7000|camera_titles: \t4\n");

    zt_test::DebugLogCapture users;
    store_cfg_users(&cfg);
    std::string text = users.text();
    // A search backwards from position 0 can match only at the start, so this checks the beginning
    // of the text and leaves the other slots out.
    EXPECT_EQ(text.rfind("7000|------ users setting ------\n7000|user 0:\n7000|name: \tadministrat\n"
                         "7000|timeout: \t300\n7000|access_level: \t2\n7000|enable: \t1\n7000|user 1:\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("7000|user 24:\n7000|name: \t\n7000|timeout: \t0\n7000|access_level: \t0\n7000|enable: \t0\n"),
              std::string::npos);
    EXPECT_EQ(text.find("secretpw"), std::string::npos);

    zt_test::DebugLogCapture camera;
    store_cfg_camera(&cfg);
    text = camera.text();
    EXPECT_EQ(text.rfind("7000|------ camera setting ------\n7000|Analog Cam: 0\n"
                         "7000|en: 1, qual: 2, res: 3, recmod: 4, cov: 5 lat: 6, aud: 7\n"
                         "7000|tlr: 8, evr: 0, alr: 0, dual: 0, pre_ev: 0 pos_ev: 0, pre_al: 0, pos_al: 0\n"
                         "7000|al_in: 9, vidloss: 0, MD: 0, sensitivity: 0, target_size: 0, rej: 0\n"
                         "7000|MDGrid: abc 0 0 0 0 0 0 0\n7000|Title: Front door and \n"
                         "7000|VideoAdj: bri 10, con 0, sat 0, agc 0\n7000|Analog Cam: 1\n",
                         0),
              0u)
        << text;
    const std::string ip_lines =
        "7000|IPCam: 3\n7000|IP: 192.168.1.2\n7000|en: 1, rec_mode: 0, covert: 0\n7000|pre_ev: 0, post_ev: 0\n"
        "7000|pre_al: 0, post_al: 0\n7000|alarm_in: 5, vidloss: 0\n";
    // Without this check a shorter text would make the unsigned subtraction below wrap, and substr
    // would throw.
    ASSERT_GE(text.size(), ip_lines.size());
    EXPECT_EQ(text.substr(text.size() - ip_lines.size()), ip_lines);

    zt_test::DebugLogCapture rest;
    store_cfg_schedule(&cfg);
    store_cfg_alarm(&cfg);
    store_cfg_network(&cfg);
    store_cfg_system(&cfg);
    // The system hook writes nothing, which is why the expected text goes from the network heading
    // straight to the info heading.
    store_cfg_info(&cfg);
    std::string want = "7000|------ schedule setting ------\n";
    for (int k = 0; k < 16; ++k) want += "7000|key " + std::to_string(k) + " macro " + std::to_string(k + 100) + "\n";
    want += "7000|------ alarm setting ------\n7000|------ network setting ------\n7000|------ info setting ------\n";
    EXPECT_EQ(rest.text(), want);
}

// SIGTERM ends the service in every state: here with its loop waiting for
// the configuration lock (a page holds it) and the queue full behind it.
TEST_F(ServiceTest, HostcfgEndsOnSigtermWithTheLockHeldAndTheQueueFull) {
    zt_test::ProgramRun run;
    run.program = ZT_PROGRAM_HOSTCFG;
    run.args = {"-c", dir + "/none", "-p", passwd};
    run.outputFile = dir + "/hostcfg.out";
    zt_test::ChildProcess p(run);
    // The wait belongs to the failure message and runs only when the program could not be started.
    ASSERT_TRUE(p.started()) << p.wait(std::chrono::seconds(1)).describe();
    for (int i = 0; i < 500 && readFile(passwd).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int msg = get_msg_id(CFG_IPC_KEY);
    int sem = get_sem(CFG_IPC_KEY);
    ASSERT_GE(msg, 0);
    ASSERT_GE(sem, 0);
    // The lock is never given back here, so the loop blocks as soon as it handles the alarm
    // message.
    ASSERT_EQ(down(sem, 0), 0);
    ASSERT_EQ(put_msg(msg, MSG_CFG_ALARM), 0);
    // An empty queue shows that the loop has taken the alarm message. Filling the queue earlier
    // would let the loop take messages out of it again.
    for (int i = 0; i < 500 && msg_count(msg) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Counts the messages put until put_msg fails. From then on a stop message has no room either,
    // so the signal has to end the program without one.
    int queued = 0;
    while (queued < 1000000 && put_msg(msg, 0x7777) == 0) ++queued;
    ASSERT_GT(queued, 0);
    p.signal(SIGTERM);
    zt_test::ProgramResult r = p.wait(std::chrono::seconds(30));
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_LT(get_msg_id(CFG_IPC_KEY), 0);
}

TEST_F(ServiceTest, LoopEndsWhenTheQueueIsRemoved) {
    start();
    start_loop();
    // Gives the loop time to be waiting on the queue when it disappears.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(remove_msg(CFG_IPC_KEY), 0);
    // Joined directly, since no exit request can be sent through a removed queue; TearDown then
    // finds no thread to stop.
    loop_.join();
    // The value -1 tells a lost queue from an exit request, which gives 0.
    EXPECT_EQ(loop_result, -1);
}

// Hostcfg runs the service on its own: demonstration user in the segment and
// in the password file, firmware upload into its buffer, and on SIGTERM every
// object removed.
TEST_F(ServiceTest, HostcfgDemonstrationServesWithoutTheRecordingApplication) {
    std::string image = dir + "/fw.bin";
    zt_test::ProgramRun run;
    run.program = ZT_PROGRAM_HOSTCFG;
    // The name of the demonstration user is an argument, while its password is passed in the
    // environment below.
    run.args = {"-c", dir + "/none", "-p", passwd, "-u", "demo", "-f", image, "-g", "4343"};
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
    struct msqid_ds q;
    ASSERT_EQ(msgctl(msg, IPC_STAT, &q), 0);
    EXPECT_EQ(q.msg_perm.gid, 4343u);
    EXPECT_EQ(q.msg_perm.mode & 0777, 0660u);
    user_setting u;
    ASSERT_EQ(rw_user_setting(0, seg, sem, &u, 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(u.username), "demo");
    EXPECT_EQ(u.enable, 1);
    EXPECT_EQ(u.access_level, ACCESS_LEVEL_ADMIN);

    std::vector<char> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    // Announces 3200 bytes although 3000 follow. The flag on the last piece ends the upload, and
    // the image must have the 3000 bytes that were sent.
    ASSERT_EQ(lodex_start(seg, sem, msg, 3200), 1);
    for (size_t at = 0; at < data.size(); at += 1024) {
        // The pieces are 1024, 1024 and 952 bytes long; only for the last is at + len equal to
        // 3000, which sets the final flag.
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
    // The argument is brand:model with an optional camera count. "0:1:8" names 8 cameras, while
    // "1:2" names none and is expected to give 16.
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
        // The image has an enabled user, so text in the file means that the service has started.
        for (int i = 0; i < 500 && readFile(passwd).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cfg_shm* seg = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
        ASSERT_NE(seg, nullptr) << c.model;
        cfg_model model;
        // The block follows the service's start, which wrote the password file.
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(read_config_model(seg, get_sem(CFG_IPC_KEY), &model), 0);
            // The block is zero until Hostcfg fills it, so a camera count other than zero serves
            // as the sign that it is there.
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
        // The program has to be gone before the next round starts another one on the same IPC key.
        zt_test::ProgramResult r = p.wait(std::chrono::seconds(60));
        EXPECT_TRUE(r.exitedWith(0)) << c.model << ": " << r.describe();
        // Without this the next round would find the old file and take the new service for started
        // too early.
        unlink(passwd.c_str());
    }
}
