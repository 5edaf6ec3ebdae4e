// The Alarm program run as the web server runs it, over a segment of the
// test's own.
#include "page_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

const std::vector<std::string> kAlarmTemplates = {"0.htm", "1.htm", "2.htm", "3.htm",
                                                  "4.htm", "5.htm", "6.htm", "7.htm"};

// Each test renders from its own folder of templates and reads the page back by marker name
// through sections(). The references alarms() returns lie in the shared segment, so they show what
// a program run has stored without being fetched again.
class AlarmTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        dir = folder("alarm");
        write_marker_templates(dir, kAlarmTemplates);
    }
    // A store of page p with the form fields given, carrying the page's token.
    page_run store(const std::string& fields) {
        // The token comes from a view of page 0, yet the tests use it for stores of other pages
        // too. It goes with the user, not with the page number.
        std::string t = token("Alarm", dir, "page=0");
        return run("Alarm", dir, "", fields + "&cmd=1&FormToken=" + t);
    }
    alarm_setting& alarms() { return cfg().alarms; }
    std::string dir;
};

TEST_F(AlarmTest, NotificationStoreBuildsMasksAndRenders) {
    // Both fields start non-zero and are missing from the form. A browser sends nothing for an
    // unchecked box, so a store has to read absence as clear, and the zeros expected below prove
    // that it did.
    alarms().system_notification.disk_full = 0xff;
    alarms().system_notification.relay_follow = 1;
    page_run r = store("page=0&Disk_Failure_B=on&Disk_Failure_T=on");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.header.find("Content-type: text/html"), std::string::npos);
    const alarm_system_notification_setting& n = alarms().system_notification;
    // Disk_Failure_B is bit 0 and Disk_Failure_T is bit 7: 1 + 128 = 129 = 0x81. The page prints
    // each box as the masked bit, not as 0 or 1, which is why the T box shows 128 below.
    EXPECT_EQ(n.disk_failure, 0x81);
    EXPECT_EQ(n.disk_full, 0);
    EXPECT_EQ(n.relay_follow, 0);
    EXPECT_EQ(take_messages(MSG_CFG_ALARM), 1);
    std::string info = sections(r.body)["Information"];
    EXPECT_NE(info.find("System_Notification.Disk_Failure_B.checked = 1\n"), std::string::npos);
    EXPECT_NE(info.find("System_Notification.Disk_Failure_T.checked = 128\n"), std::string::npos);
    EXPECT_NE(info.find("System_Notification.Protect_Full_R4.checked = 0\n"), std::string::npos);
    EXPECT_NE(info.find("System_Notification.Relay_Follow.checked = 0\n"), std::string::npos);
    EXPECT_EQ(sections(r.body)["Language"], "<script src='../../language/0.js' type='text/javascript'></script>\n");
}

TEST_F(AlarmTest, TwoRelayModelShowsNoThirdRelayAndStoresNone) {
    set_model(0, 0, 8);
    page_run r = run("Alarm", dir, "page=0");
    std::string info = sections(r.body)["Information"];
    // The page for this model leaves out the lines for what it lacks instead of printing them as
    // 0. The line count below catches a line that is missing or added under another name.
    EXPECT_EQ(info.find("_R3"), std::string::npos);
    EXPECT_EQ(info.find("Protect_Full"), std::string::npos);
    EXPECT_EQ(info.find("Relay_Follow"), std::string::npos);
    // 6 events of 5 lines.
    EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 30);

    // Relay3 is sent although the model has no third relay, and must be dropped without refusing
    // the rest. CMR counts from 1, so camera 2 is alarm_io_local[1].
    r = store("page=3&CMR=2&Relay3=on&Relay1=on&Timeout=7");
    EXPECT_EQ(alarms().alarm_io_local[1].action, ALARM_ACT_RELAY1);
    EXPECT_EQ(alarms().alarm_io_local[1].timeout, 7);
}

TEST_F(AlarmTest, StoreWithoutTokenChangesNothing) {
    auto before = segment_bytes(shm);
    // The first form has no token at all; the second has one of the right length and alphabet that
    // was never issued. Both must fail before anything is written.
    for (const std::string& form :
         {std::string("page=1&cmd=1&Silent_Camera_Alarms=on"),
          std::string("page=1&cmd=1&Silent_Camera_Alarms=on&FormToken=0123456789abcdef0123456789abcdef")}) {
        page_run r = run("Alarm", dir, form);
        EXPECT_NE(r.header.find("Status: 403"), std::string::npos) << form;
        EXPECT_EQ(segment_bytes(shm), before) << form;
    }
    // Another user's token is not this user's.
    shm->config.users[2] = shm->config.users[0];
    // The record is a copy of user 0, so both users have the same rights and only the name
    // differs. Seven bytes include the terminator, which cuts off whatever the copied name had
    // behind it.
    memcpy(shm->config.users[2].username, "admin2", 7);
    std::string other = token("Alarm", dir, "page=1", "admin2");
    // A fatal check, because an empty token would also be answered with 403 and the test would
    // then pass without having tried a foreign one.
    ASSERT_EQ(other.size(), 32u);
    page_run r = run("Alarm", dir, "", "page=1&cmd=1&Silent_Camera_Alarms=on&FormToken=" + other);
    EXPECT_NE(r.header.find("Status: 403"), std::string::npos);
    // The earlier snapshot no longer fits, since users[2] was filled in after it was taken. The
    // one field the form would have set is checked instead.
    EXPECT_EQ(alarms().silent_alarm.silent_camera_alarm, 0);
    EXPECT_EQ(take_messages(0), 0);
}

TEST_F(AlarmTest, SilentAlarmStoreTouchesOnlyItsBytes) {
    // Taken before store(), so the comparison also covers the page view that fetches the token:
    // neither that view nor the store may touch another byte.
    auto before = segment_bytes(shm);
    page_run r = store("page=1&Silent_System_Alarms=on");
    auto after = segment_bytes(shm);
    size_t off = offsetof(cfg_shm, config) + offsetof(dvr_config, alarms) + offsetof(alarm_setting, silent_alarm);
    for (size_t i = 0; i < after.size(); ++i) {
        if (i != off + 1) {
            // Fatal, so that a stray write is reported at its first byte instead of once for each
            // byte of the segment that differs.
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(after[off + 1], 1);
    EXPECT_EQ(sections(r.body)["Information"], "m_Silent_System_Alarms=1;m_Silent_Camera_Alarms=0;");
}

TEST_F(AlarmTest, AlarmInputPagesOfCameras) {
    // Cameras 1 to 16 use alarm_io_local and cameras 17 to 20 use alarm_io_ip, so camera 17 is
    // entry 0 here. The presets set at indexes 1 and 3 are shown counted from 1, as "2,4".
    alarm_io_setting& ip1 = alarms().alarm_io_ip[0];
    ip1.ptz_presets[1].enable = 1;
    ip1.ptz_presets[3].enable = 1;
    ip1.action = ALARM_ACT_PROTECT | ALARM_ACT_RELAY4;
    page_run r = run("Alarm", dir, "page=3&Camera=17");
    auto s = sections(r.body);
    EXPECT_EQ(s["Title"], "IP Camera 1");
    EXPECT_EQ(s["PTZ Presets"], "2,4");
    EXPECT_EQ(s["Key Switch"], "");
    EXPECT_EQ(s["Information"],
              "m_CameraID=17;\nAlarmIO.Camera.value=17;\nAlarmIO.Input_Mode.value=0;\nAlarmIO.Input_Type.value=0;\n"
              "AlarmIO.Timeout.value=0;\nAlarmIO.Link_to_Macro.value=0;\nAlarmIO.Protect.checked=1;\n"
              "AlarmIO.Buzzer.checked=0;\nAlarmIO.Email.checked=0;\nAlarmIO.Relay1.checked=0;\n"
              "AlarmIO.Relay2.checked=0;\nAlarmIO.Relay3.checked=0;\nAlarmIO.Relay4.checked=1;\n");

    // Camera 16 of brand 2 has the key switch.
    s = sections(run("Alarm", dir, "page=3&CMR=16").body);
    EXPECT_NE(s["Information"].find("AlarmIO.KeySwitch.checked = 0\n"), std::string::npos);
    EXPECT_NE(s["Key Switch"].find("name=KeySwitch"), std::string::npos);

    // A page 3 store keeps the presets; a page 4 store renders page 3.
    r = store("page=3&CMR=17&Buzzer=on&Link_to_Macro=3");
    // The action is rebuilt from the boxes sent, not merged: Protect and Relay4 were set before
    // and are gone, leaving the buzzer alone.
    EXPECT_EQ(ip1.action, ALARM_ACT_BUZZER);
    EXPECT_EQ(ip1.macro, 3);
    EXPECT_EQ(ip1.ptz_presets[3].enable, 1);
    r = store("page=4&CMR=17&PTZ_Presets_1=on&Bus1=2&Address1=9&Preset1=4");
    EXPECT_EQ(ip1.ptz_presets[0].enable, 1);
    EXPECT_EQ(ip1.ptz_presets[0].bus, 2);
    EXPECT_EQ(ip1.ptz_presets[1].enable, 0);  // four-relay: preset 2 read as clear
    EXPECT_EQ(sections(r.body)["Title"], "IP Camera 1");
    // One message for each of the two stores. The page views in between, including those that
    // fetch tokens, post none.
    EXPECT_EQ(take_messages(MSG_CFG_ALARM), 2);
}

TEST_F(AlarmTest, OutOfRangeNumbersAreRefused) {
    auto before = segment_bytes(shm);
    // Every form below carries a valid token, so its 400 is due to the number and not to a missing
    // token, which would give 403. The values sit outside the ranges on both sides; cut to a byte,
    // 256 and 300 would turn into 0 and 44.
    std::string t = token("Alarm", dir, "page=0");
    const std::string forms[] = {
        "page=3&CMR=21&Buzzer=on",        "page=4&Camera=-1",         "page=6&Group=5&cmr0=on", "page=7&Group=-1",
        "page=3&CMR=1&Link_to_Macro=256", "page=3&CMR=1&Timeout=300", "page=4&CMR=1&Bus1=-2",
    };
    for (const auto& f : forms) {
        page_run r = run("Alarm", dir, "", f + "&cmd=1&FormToken=" + t);
        EXPECT_NE(r.header.find("Status: 400"), std::string::npos) << f;
        EXPECT_NE(r.body.find("Nothing was changed."), std::string::npos) << f;
    }
    EXPECT_EQ(segment_bytes(shm), before);
    EXPECT_EQ(take_messages(0), 0);
}

TEST_F(AlarmTest, GroupPages) {
    alarm_group_setting* g = alarms().alarm_group;
    // Bit 31 is the group's enable bit and the low bits are its cameras, so group 0 is enabled
    // with camera 1. In group 1, bits 1 and 2 are cameras 2 and 3, while bits 20 and 21 lie above
    // the 20 cameras and are there to show that a store keeps them.
    g[0].input_select = 0x80000001u;
    g[1].input_select = 0x00300006u;
    g[1].action = 0x0f;
    page_run r = run("Alarm", dir, "page=6&Group=1");
    auto s = sections(r.body);
    EXPECT_EQ(s["Title"], "Group Alarms #2\n");
    // The mask holds group 0's value, not that of the group shown: 0x80000001 printed as a signed
    // number is -2147483648 + 1. Camera 1 is taken by group 0, so its box is disabled on group 1's
    // page.
    EXPECT_NE(s["Information"].find("m_Mask=-2147483647;\n"), std::string::npos);
    EXPECT_NE(s["Information"].find("GroupAlarmsInput.cmr0.checked=0;\nGroupAlarmsInput.cmr0.disabled = true\n"),
              std::string::npos);
    EXPECT_NE(s["Information"].find("GroupAlarmsInput.cmr1.checked=1;\n"), std::string::npos);

    // Page 5 with no boxes: every enable bit cleared, members kept.
    store("page=5");
    EXPECT_EQ(g[0].input_select, 1u);
    // Page 6 with no boxes: no members, no actions, the upper bits kept.
    g[1].input_select |= 0x80000000u;
    r = store("page=6&Group=1");
    // Before the store the value is 0x80300006. Only the camera bits 0 to 19 are rewritten, so the
    // 6 goes and the enable bit and bits 20 and 21 stay. The form has no timeout, which is stored
    // as 1.
    EXPECT_EQ(g[1].input_select, 0x80300000u);
    EXPECT_EQ(g[1].action, 0);
    EXPECT_EQ(g[1].timeout, 1);
    EXPECT_NE(sections(r.body)["Information"].find("GroupAlarms.GroupAlarmsEnable1.checked=1;\n"), std::string::npos);

    // Three-group model: groups 0 to 2 only.
    set_model(0, 2, 4);
    s = sections(run("Alarm", dir, "page=5").body);
    EXPECT_EQ(s["Information"].find("GroupAlarmsEnable3"), std::string::npos);
    EXPECT_NE(s["Information"].find("GroupAlarmsEnable2"), std::string::npos);
}

TEST_F(AlarmTest, MacroNamesAreEscaped) {
    // Two macros exist but the second is in slot 4, so a list that stopped after macro_num slots
    // would miss it. Option values are the slot plus 1, leaving 0 for None, and the slots not
    // created are skipped.
    shm->macro_num = 2;
    shm->macros[0].created = 1;
    memcpy(shm->macros[0].name, "<b>&\"x'", 7);
    shm->macros[4].created = 1;
    memcpy(shm->macros[4].name, "Night", 5);
    std::string macro = sections(run("Alarm", dir, "page=3&CMR=1").body)["Macro"];
    EXPECT_EQ(macro, "<option value=0>None<option value=1>&lt;b&gt;&amp;&quot;x&#39;<option value=5>Night");
}

TEST_F(AlarmTest, OtherPagesAndRefusals) {
    page_run r = run("Alarm", dir, "page=8");
    EXPECT_EQ(r.header, "Content-type: text/html\r\n");
    EXPECT_EQ(r.body, "");

    r = run("Alarm", dir, "page=1", "", "viewer");
    EXPECT_NE(r.body.find("is not authorized"), std::string::npos);
    EXPECT_EQ(r.body.find("m_Silent"), std::string::npos);

    // The templates are removed one at a time, after the checks that need them. Page 3 reports a
    // missing template in the body, page 1 only on standard error with an empty body.
    unlink((dir + "/3.htm").c_str());
    r = run("Alarm", dir, "page=3&CMR=1");
    EXPECT_EQ(r.body, "to open file failed\n");
    unlink((dir + "/1.htm").c_str());
    r = run("Alarm", dir, "page=1");
    EXPECT_EQ(r.body, "");
    EXPECT_NE(r.err.find("1.htm file not found !\n"), std::string::npos);
}

TEST_F(AlarmTest, MissingQueueStopsTheProgram) {
    // Alarm does not make the queue itself: without it the program names the failed step on
    // standard error and answers 503.
    remove_msg(CFG_IPC_KEY);
    page_run r = run("Alarm", dir, "page=0");
    EXPECT_NE(r.err.find("Alarm.c ---- Create message queue failed.: "), std::string::npos) << r.err;
    EXPECT_NE(r.header.find("Status: 503"), std::string::npos);
}

}  // namespace
