// The viewing page run as the web server runs it, over the test's own
// configuration objects: rights by security value and caller level, what a
// caller who may not see covert cameras is sent, the playback id checks.
#include "app_double.h"
#include "tests/support/cgi_request.h"
#include "tests/support/temp_dir.h"

#include "cfg/cfg_access.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Each test gets fresh configuration objects, and every run() starts the program anew on them, so
// a setting changed between two runs shows in the second one's output.
class OrvbrowserTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(app.create_config(), 0);
        // The == lines pass through to the page, which lets a test tell the generated parts apart.
        std::ofstream(dir + "/OrvBrowser.htm")
            << "<!-- information -->\n==\n<!-- Language -->\n==\n<!-- Channels -->\n";
        std::ofstream(dir + "/Playback.htm") << "<!-- Information -->\n==\n<!-- Language -->\n";
        const char* names[] = {"admin", "boss", "op"};
        // The index serves as both record number and access level, so admin is level 0, boss level
        // 1 and op level 2.
        for (int i = 0; i < 3; ++i) {
            user_setting u;
            memset(&u, 0, sizeof u);
            memcpy(u.username, names[i], strlen(names[i]));
            u.access_level = static_cast<uint8_t>(i);
            u.enable = 1;
            ASSERT_EQ(rw_user_setting(1, app.shm, app.semid, &u, i), 0);
        }
        network_setting n;
        // The record is read first so that the fields not set here go back unchanged.
        ASSERT_EQ(rw_network_setting(0, app.shm, app.semid, &n), 0);
        n.ip_advanced.listen_port = 5150;
        n.ip_advanced.tcp_control_port = 5151;
        // The quote in the password is there to be escaped: the page must send it as pa\"s inside
        // its script string.
        memcpy(n.ip_settings.ethernet_password, "pa\"s", 4);
        ASSERT_EQ(rw_network_setting(1, app.shm, app.semid, &n), 0);
        app.shm->cfgmodel.g_channelAmt = 16;
        app.shm->cfgmodel.g_model = 3;
        app.shm->cfgmodel.g_brand = 1;
    }
    void TearDown() override { app.remove_config(); }

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(app.shm); }
    // The offset counts from the start of the segment, so it holds only while the configuration
    // record comes first there.
    size_t security() { return offsetof(dvr_config, system) + offsetof(system_setting, security); }
    void set_security(uint8_t covert, uint8_t front) {
        bytes()[security() + offsetof(system_security_setting, covert)] = covert;
        bytes()[security() + offsetof(system_security_setting, front_panel)] = front;
    }
    // The index i counts from 0, so set_covert_analog(5, 1) hides the camera that a playback id
    // calls 06.
    void set_covert_analog(int i, uint8_t v) {
        bytes()[offsetof(dvr_config, cameras) + offsetof(camera_setting, local) + i * sizeof(analog_camera_setting) +
                offsetof(analog_camera_setting, covert)] = v;
    }
    void set_formats(uint8_t date, uint8_t time) {
        system_time_date_setting t;
        ASSERT_EQ(rw_system_time_date_setting(0, app.shm, app.semid, &t), 0);
        t.date_format = date;
        t.time_format = time;
        ASSERT_EQ(rw_system_time_date_setting(1, app.shm, app.semid, &t), 0);
    }

    // An empty query asks for the live page; a query with an id asks for the playback page.
    zt_test::ProgramResult run(const std::string& user, const std::string& query = "") {
        zt_test::CgiRequest request;
        request.query = query;
        request.user = user;
        return zt_test::runProgram(zt_test::cgiRun(ZT_PROGRAM_ORVBROWSER, request, dir));
    }
    static std::string body(const zt_test::ProgramResult& r) { return zt_test::splitResponse(r.out).body; }
    static bool has(const zt_test::ProgramResult& r, const std::string& text) {
        return r.out.find(text) != std::string::npos;
    }

    app_double app;
    zt_test::TempDir tmp{"orvbrowser_test"};
    // Members are initialised in the order of declaration, so tmp has to stay above dir.
    std::string dir = tmp.path();
};

TEST_F(OrvbrowserTest, RightsFollowSecurityValueAndLevel) {
    const char* users[] = {"admin", "boss", "op"};
    for (int s = 0; s <= 3; ++s) {
        // The two rights get opposite values, so a page that mixed them up would fail.
        set_security(static_cast<uint8_t>(s), static_cast<uint8_t>(3 - s));
        for (int level = 0; level <= 2; ++level) {
            SCOPED_TRACE(testing::Message() << "security " << s << " level " << level);
            zt_test::ProgramResult r = run(users[level]);
            // A value v admits a level when v is 0 or 3 - v is at least the level: 1 admits levels
            // 0 to 2, 2 admits 0 and 1, and 3 admits level 0 alone. With s = 2, covert is 2 and
            // refuses op, while front is 1 and admits all three.
            int covert = s == 0 || 3 - s >= level;
            int front = 3 - s == 0 || s >= level;
            EXPECT_TRUE(has(r, "\t\tg_covert_access=" + std::to_string(covert) + ";\n")) << r.out;
            EXPECT_TRUE(has(r, "\t\tg_frontpanel_access=" + std::to_string(front) + ";\n")) << r.out;
        }
    }
}

TEST_F(OrvbrowserTest, LivePageValuesAndCovertCameras) {
    // Covert value 2 is what divides the two callers below: it admits boss at level 1 and refuses
    // op at level 2.
    set_security(2, 0);
    set_covert_analog(5, 1);
    set_formats(1, 1);
    // Level 1 may see covert cameras: every cell, the list all 0.
    zt_test::ProgramResult r = run("boss");
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_TRUE(has(r, "\t\tg_conn_port=\"5150\";\n\t\tm_port=5151;\n\t\tg_conn_pass=\"pa\\\"s\";\n")) << r.out;
    EXPECT_TRUE(has(r,
                    "\t\ttop.m_CameraCount=16;\n\t\ttop.m_ModelName=3;\n\t\ttop.m_pType=1;\n"
                    "\t\ttop.logType(3);\n\t\tdt_format = \"%d/%m/%y %I:%M:%S %p\";\n"));
    EXPECT_TRUE(has(r, "\t\tg_covert_list[5]=0;\n"));
    EXPECT_TRUE(has(r, "<script src='language/0.js' type='text/javascript'></script>\n"));
    // Cells start at index 4, so 16 channels give 4 to 15 and a cell for 3 must be absent.
    EXPECT_TRUE(has(r, "switch_cam(4)"));
    EXPECT_TRUE(has(r, "switch_cam(5)"));
    EXPECT_TRUE(has(r, "switch_cam(15)"));
    EXPECT_FALSE(has(r, "switch_cam(3)"));

    // Level 2 may not: the covert camera's cell is not sent, the list says
    // which camera it is, and its recordings cannot be asked for.
    r = run("op");
    EXPECT_TRUE(has(r, "\t\tg_covert_access=0;\n"));
    EXPECT_TRUE(has(r, "\t\tg_covert_list[5]=1;\n\t\tg_covert_list[6]=0;\n"));
    EXPECT_FALSE(has(r, "switch_cam(5)"));
    EXPECT_TRUE(has(r, "switch_cam(6)"));
    // The two digits after the date are the camera counted from 1: 06 is index 5, the covert one,
    // and is refused, while 07 gives m_cam=6.
    EXPECT_EQ(body(run("op", "id=10CF0645000")), "Invalid argument.");
    EXPECT_TRUE(has(run("op", "id=10CF0745000"), "\t\tm_cam=6\n"));

    // A stored format outside the table: the first entry.
    set_formats(7, 3);
    // Date 7 and time 3 fall back separately, each to the entry for value 0.
    EXPECT_TRUE(has(run("admin"), "dt_format = \"%m/%d/%y %H:%M:%S\";\n"));

    // Four cameras: no cells.
    app.shm->cfgmodel.g_channelAmt = 4;
    EXPECT_FALSE(has(run("admin"), "switch_cam("));
}

TEST_F(OrvbrowserTest, UnknownCallersGetAnEmptyPage) {
    for (const char* user : {"", "stranger"}) {
        zt_test::ProgramResult r = run(user);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
        EXPECT_TRUE(has(r, "Content-type: text/html"));
        EXPECT_EQ(body(r), "") << user;
    }
    // A user of a level beyond the operators' gets no connection password.
    user_setting u;
    // Only the level may change: op keeps its name and enable flag, so the page still knows the
    // caller and leaves just the password empty.
    ASSERT_EQ(rw_user_setting(0, app.shm, app.semid, &u, 2), 0);
    u.access_level = 5;
    ASSERT_EQ(rw_user_setting(1, app.shm, app.semid, &u, 2), 0);
    EXPECT_TRUE(has(run("op"), "\t\tg_conn_pass=\"\";\n"));
}

TEST_F(OrvbrowserTest, PlaybackIds) {
    zt_test::ProgramResult r = run("admin", "id=10CF0345000");
    // The id is four hex digits of date, two digits of camera and five of seconds since midnight.
    // 0x10CF holds day 15 in the low five bits, month 6 in the next four and 8 above them, for
    // 2008. 45000 seconds are 12:30:00. Comparing the whole body also fixes the order of the
    // lines.
    EXPECT_EQ(body(r),
              "\t\tm_cam=2\n\t\tm_year=2008\n\t\tm_month=6\n\t\tm_date=15\n\t\tm_hour=12\n\t\tm_min=30\n\t\tm_sec=0\n"
              "\t\tg_conn_port=\"5150\";\n\t\tm_port=5151;\n\t\tg_conn_pass=\"pa\\\"s\";\n\t\tg_covert_access=1;\n"
              "\t\tm_CameraCount=16;\n\t\tm_ModelName=3;\n\t\ttop.m_pType=1;\n"
              "\t\tdt_format = \"%m/%d/%y %H:%M:%S\";\n"
              "==\n<script src='language/0.js' type='text/javascript'></script>\n");
    // This takes the upper limits together with lower-case hex: camera 20 and second 86399, the
    // last of a day. The camera limit is not the channel count, which is 16 here.
    EXPECT_TRUE(has(run("admin", "id=10cf2086399"), "\t\tm_cam=19\n"));
    // Each entry departs from a valid id in one respect, so a refusal points to one check. 100F
    // has month bits 0, 11AF has 13, and 10C0 has day bits 0. The NUL bytes stay percent-encoded
    // here because a real one would end the C string early.
    const char* bad[] = {
        "10CF0045000",    "10CF2145000",     "10CF0386400",    "10GF0345000",  // camera, second, hex digit
        "10CF034500",     "10CF03450001",                                      // length
        "100F0345000",    "11AF0345000",     "10C00345000",                    // month 0, month 13, day 0
        "10CF03-5000",    "10CF0 45000",                                       // digits only
        "10CF0345000%00", "10CF0345000%00x", "%0010CF0345000",                 // a NUL byte with it
    };
    for (const char* id : bad) EXPECT_EQ(body(run("admin", std::string("id=") + id)), "Invalid argument.") << id;
}

}  // namespace
