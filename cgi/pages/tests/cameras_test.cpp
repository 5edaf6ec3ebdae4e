// The Cameras program run as the web server runs it, over a segment of the
// test's own.
#include "page_fixture.h"

#include <unistd.h>

#include <cstring>

namespace {

const std::vector<std::string> kCameraTemplates = {
    "0.htm", "2.htm", "3.htm", "4.htm", "5.htm", "6.htm", "10.htm", "11.htm", "RecordingAnalog.htm",
};

// Cameras are numbered from 1 in requests: 1 to 16 are local[0] to local[15], 17 to 20 are ip[0]
// to ip[3]. The tests rely on this when they compare a form with the segment.
class CamerasTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        dir = folder("cameras");
        write_marker_templates(dir, kCameraTemplates);
        // The IP recording templates say which one was chosen.
        for (const char* n : {"RecordingIP.htm", "RecordingIPother.htm", "RecordingIPPanasonic.htm"})
            write_template(dir, n, std::string(n) + "\n== Information ==\n<!-- Information -->\n== end ==\n");
    }
    page_run store(const std::string& fields) {
        // The token is an argument of the outer run, so the view that fetches it has finished
        // before the store starts. A view of camera 1's page 4 serves for stores of every page
        // tested here.
        return run("Cameras", dir, "", fields + "&cmd=1&FormToken=" + token("Cameras", dir, "page=4&Camera=1"));
    }
    camera_setting& cams() { return cfg().cameras; }
    std::string dir;
};

TEST_F(CamerasTest, CreatesTheQueueWhenMissing) {
    // Unlike Alarm, which stops without the queue, Cameras makes it and goes on; the lookup after
    // the run proves that it was left in place.
    remove_msg(CFG_IPC_KEY);
    page_run r = run("Cameras", dir, "page=9");
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(get_msg_id(CFG_IPC_KEY), 0);
    EXPECT_EQ(sections(r.body)["Language"], "<script src='../../language/0.js' type='text/javascript'></script>\n");
}

TEST_F(CamerasTest, RecordingPageOfIpCameraByType) {
    cams().ip_camera_type[0] = 3;
    // Six bytes are copied without a terminator, so the name ends at the zeros already in the
    // record. The quote and the angle bracket must come out as \" and \x3c, since the name is
    // printed inside a script string.
    memcpy(cams().camlinoII_setting[0].adminName, "root\"<", 6);
    memcpy(cams().camlinoII_setting[0].adminPassword, "hidden", 6);
    // The first part of the address is in the highest byte: C0 A8 01 05 reads 192.168.1.5.
    cams().ip[0].ip_addr = 0xC0A80105;
    page_run r = run("Cameras", dir, "page=0&Camera=17");
    // A search backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the body begins with the name of the chosen template.
    EXPECT_EQ(r.body.rfind("RecordingIPPanasonic.htm\n", 0), 0u);
    std::string info = sections(r.body)["Information"];
    EXPECT_EQ(info,
              "m_Camera=17;\nm_CameraType = 3\nm_Input=0;\nm_Address=\"192.168.1.5\";\nm_RecordMode=0;\nm_Protect=0\n"
              "m_Convert=0;\nm_UserName = \"root\\\"\\x3c\"\nm_Password = \"\"\nm_StreamingMethod = 0\nm_HTTPPort = 0\n"
              "m_MaxBitRate = 0\nm_ImageCaptureSize = 0\nm_ImageQuality = 0\nm_RefreshInterval = 0\nm_Audio = 0\n");
    EXPECT_EQ(r.body.find("hidden"), std::string::npos);

    // Type 7 shares the template of type 3 but gets no user name line, so choosing the template
    // and choosing the lines to print are separate decisions.
    cams().ip_camera_type[0] = 7;
    r = run("Cameras", dir, "page=0&Camera=17");
    EXPECT_EQ(r.body.rfind("RecordingIPPanasonic.htm\n", 0), 0u);
    EXPECT_EQ(r.body.find("m_UserName"), std::string::npos);

    auto before = segment_bytes(shm);
    // With cmd=2 the page is drawn for the type in the request while type 7 stays stored. It is a
    // preview, so neither the segment nor the queue may show a trace of it.
    r = run("Cameras", dir, "page=0&Camera=17&cmd=2&CameraType=1");
    EXPECT_EQ(r.body.rfind("RecordingIPother.htm\n", 0), 0u);
    EXPECT_NE(r.body.find("m_VideoControlPort = 0\n"), std::string::npos);
    EXPECT_EQ(segment_bytes(shm), before);
    EXPECT_EQ(take_messages(0), 0);
}

TEST_F(CamerasTest, IpRecordingStoreKeepsAnEmptyPassword) {
    camlino_media_connection_config& b = cams().camlino_setting[1];
    // The page always shows an empty password, so a user who changes something else sends the
    // field back empty. Storing that would wipe the password; empty therefore means keep, and only
    // new text replaces it.
    memcpy(b.password, "stored", 6);
    cams().ip[1].title[0] = 'T';
    page_run r = store(
        "page=0&Camera=18&CameraType=1&UserName=cam&Password=&Address=10.0.0.9&Input=2&"
        "HTTPPort=8080&RTSPPort=554&Protect=on");
    EXPECT_EQ(cams().ip_camera_type[1], 1);
    EXPECT_EQ(cams().ip[1].ip_addr, 0x0A000009u);
    EXPECT_EQ(cams().ip[1].enable, 2);
    EXPECT_EQ(cams().ip[1].protect, 0);  // four-relay model: not the page's field
    EXPECT_EQ(cams().ip[1].title[0], 'T');
    EXPECT_STREQ(reinterpret_cast<char*>(b.user_name), "cam");
    EXPECT_STREQ(reinterpret_cast<char*>(b.password), "stored");
    EXPECT_EQ(b.http_port, 8080);
    EXPECT_EQ(take_messages(MSG_CFG_CAMERA), 1);
    EXPECT_NE(r.body.find("m_Password = \"\"\n"), std::string::npos);

    store("page=0&Camera=18&CameraType=1&Password=new");
    EXPECT_STREQ(reinterpret_cast<char*>(b.password), "new");
    EXPECT_NE(store("page=0&Camera=18&CameraType=1&HTTPPort=70000").header.find("Status: 400"), std::string::npos);
    // The 0 was left by the store before, which sent no HTTPPort. The refused 70000 must not alter
    // it; cut to 16 bits it would have become 4464.
    EXPECT_EQ(b.http_port, 0);
}

TEST_F(CamerasTest, RatesAndAlarmInput) {
    analog_camera_setting& a = cams().local[15];
    a.enable = 2;
    a.record_mode = 1;
    // The duration is looked up by camera, index 15 for camera 16, and appears as the text of
    // option 1; the option's value stays 1 whatever the seconds are.
    shm->cfgmodel.pre_rec_duration[15] = 9;
    std::string pre = sections(run("Cameras", dir, "page=1&Camera=16").body)["Pre Event"];
    EXPECT_EQ(pre,
              "<select name=Pre_Event_Duration style='width:100px'>\n<option value=0>OFF</option>\n"
              "<option value=1>9 sec</option>\n</select>\n");

    set_model(0, 0, 8);
    store("page=2&Camera=5&InputSelect1=on&VideoLoss=on");
    // Camera 5 gets its own input, bit 4, and InputSelect1 has no effect on this model. A store
    // that followed the boxes would have given 0x1.
    EXPECT_EQ(cams().local[4].alarm_input, 0x10u);
    EXPECT_EQ(cams().local[4].vidloss, 1);
    set_model(2, 0, 16);
    page_run r = store("page=2&Camera=19&InputSelect3=on&InputSelect20=on");
    // On this model the boxes count: InputSelect3 is bit 2 (4) and InputSelect20 is bit 19
    // (0x80000), together 0x80004. The page again prints the masked bit, 524288 for box 20.
    EXPECT_EQ(cams().ip[2].alarm_input, 0x80004u);
    EXPECT_NE(sections(r.body)["Information"].find("AlarmInput.InputSelect20.checked=524288\n"), std::string::npos);
}

TEST_F(CamerasTest, MotionPage) {
    analog_camera_setting& a = cams().local[0];
    for (int i = 0; i < 16; ++i) a.grid[i] = 0xffff;
    // A value with two different bytes shows their order: 0x1234 is sent as 0x12 = 18, then 0x34 =
    // 52, the high byte first.
    a.grid[0] = 0x1234;
    shm->config.network.ip_settings.ethernet_password[0] = 'p';
    shm->config.network.ip_advanced.listen_port = 5000;
    page_run r = run("Cameras", dir, "page=3&Camera=1");
    std::string info = sections(r.body)["Information"];
    EXPECT_NE(info.find("m_Sensitivity=5;\nm_TargetSize=1;\n"), std::string::npos);
    EXPECT_NE(info.find("m_Grids=\"18,52,255,255,"), std::string::npos);
    // The administrator gets the connection password as on the viewing page.
    EXPECT_NE(info.find("g_conn_port=\"5000\";\ng_conn_pass=\"p\";\n"), std::string::npos) << info;

    r = store("page=3&Camera=1&Trigger=3&Sensitivity=7&TargetSize=4&Grids=1,2,3,4");
    // The list is read back in the same order, so 1 and 2 make 0x0102. It ends before grid[2],
    // which keeps its old value instead of being cleared.
    EXPECT_EQ(a.grid[0], 0x0102);
    EXPECT_EQ(a.grid[1], 0x0300);
    EXPECT_EQ(a.grid[2], 0xffff);
    // The page counts target sizes from 1 and the segment from 0: 4 is stored as 3, just as the
    // stored 0 was shown as 1 above.
    EXPECT_EQ(a.target_size, 3);
    EXPECT_EQ(a.motion_detection, 3);
    EXPECT_EQ(take_messages(MSG_CFG_CAMERA), 1);

    auto before = segment_bytes(shm);
    // The token is valid in both requests; the first is refused because page 3 takes no IP camera,
    // the second for its trigger number.
    EXPECT_NE(store("page=3&Camera=17&Trigger=1").header.find("Status: 400"), std::string::npos);
    EXPECT_NE(store("page=3&Camera=1&Trigger=22").header.find("Status: 400"), std::string::npos);
    EXPECT_EQ(segment_bytes(shm), before);
}

TEST_F(CamerasTest, TitleIsEscapedForTheScript) {
    page_run r = store("page=4&Camera=2&CameraTitle=%22%3Balert(1)%3B%22");
    // The title is stored as typed and escaped only on output, differently by place: the same
    // quote becomes \" in the script and &quot; in the heading.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cams().local[1].title)), "\";alert(1);\"");
    auto s = sections(r.body);
    EXPECT_EQ(s["Information"], "m_Camera=2;m_CameraTitle=\"\\\";alert(1);\\\"\";");
    EXPECT_NE(s["Title"].find("<b> &quot;;alert(1);&quot;</b>\n"), std::string::npos);
    EXPECT_NE(s["Title"].find("<option value=20>IP Camera 4</select>"), std::string::npos);
}

TEST_F(CamerasTest, PicturePageOfIpCameraStoresNothing) {
    cams().ip[0].ip_addr = 0x0A000001;
    auto before = segment_bytes(shm);
    page_run r = store("page=5&Camera=17&Brightness=10");
    // The request has cmd=1 and a valid token, yet for an IP camera page 5 stores nothing and
    // posts nothing. It is not refused either: the page is still drawn, with the camera's address
    // beside the selection.
    EXPECT_EQ(segment_bytes(shm), before);
    EXPECT_EQ(take_messages(0), 0);
    auto s = sections(r.body);
    EXPECT_EQ(s["Information"], "m_Camera=17;\n");
    EXPECT_NE(s["Title"].find("</select><b> - 10.0.0.1</b>"), std::string::npos);

    // The field name must stay spelled this way, as it is the one the program reads the contrast
    // from.
    store("page=5&Camera=3&Constrast=70&AutoGainControl=on");
    EXPECT_EQ(cams().local[2].contrast, 70);
    EXPECT_EQ(cams().local[2].brightness, 50);
    EXPECT_EQ(cams().local[2].agc, 1);
}

TEST_F(CamerasTest, CopyMatrix) {
    set_model(0, 0, 4);
    analog_camera_setting& src = cams().local[0];
    src.motion_detection = 2;
    src.alarm_input = 0x1;
    src.quality = 3;
    src.brightness = 1;
    memcpy(cams().local[1].title, "two", 3);
    cams().local[1].brightness = 77;
    cams().ip[0].ip_addr = 42;
    page_run r = store("page=6&Camera=1&InputSelect2=on&InputSelect17=on");
    const analog_camera_setting& t = cams().local[1];
    // Two values are adapted to the target instead of copied: alarm input 0x1 of camera 1 becomes
    // 0x02, the bit of camera 2, and motion value 2 becomes 3. Quality is copied as it is, while
    // brightness and title remain the target's own.
    EXPECT_EQ(t.alarm_input, 0x02u);
    EXPECT_EQ(t.motion_detection, 3);
    EXPECT_EQ(t.quality, 3);
    EXPECT_EQ(t.brightness, 77);
    EXPECT_STREQ(reinterpret_cast<const char*>(t.title), "two");
    // For an IP target the alarm input is copied unchanged, and the address is kept, since a
    // copied one would point two entries at the same device.
    EXPECT_EQ(cams().ip[0].alarm_input, 0x1u);
    EXPECT_EQ(cams().ip[0].ip_addr, 42u);
    // Two cameras were written, but the whole copy is announced by one message.
    EXPECT_EQ(take_messages(MSG_CFG_CAMERA), 1);
    std::string sel = sections(r.body)["Input Select"];
    EXPECT_NE(sel.find("name=InputSelect18>\n<td colspan=2></table>\n"), std::string::npos) << sel;

    // IP to IP keeps the target's address and title.
    cams().ip[1].ip_addr = 7;
    cams().ip[0].record_mode = 2;
    store("page=6&Camera=17&InputSelect18=on");
    EXPECT_EQ(cams().ip[1].record_mode, 2);
    EXPECT_EQ(cams().ip[1].ip_addr, 7u);
}

// A store takes only whole numbers in range and dotted addresses of four
// parts of 0 to 255; any other field refuses the whole request.
TEST_F(CamerasTest, StoreRefusesNumbersAndAddressesThatAreNotWhole) {
    auto before = segment_bytes(shm);
    // Several of these would pass a lenient reader: 1e9, 0x10, 5abc and 80x start with digits,
    // %205 is a blank before a 5, and the twenty nines exceed 64 bits. The addresses have a part
    // above 255, too few or too many parts, a part of four digits, or an empty part.
    for (const char* q : {
             "page=0&Camera=1&Quality=1e9",
             "page=0&Camera=1&Quality=0x10",
             "page=0&Camera=1&Input=5abc",
             "page=0&Camera=1&Input=%205",
             "page=0&Camera=1&Input=99999999999999999999",
             "page=0&Camera=18&CameraType=0&Address=999.1.1.1",
             "page=0&Camera=18&CameraType=0&Address=1.2.3",
             "page=0&Camera=18&CameraType=0&Address=1.2.3.4.5",
             "page=0&Camera=18&CameraType=0&Address=1.2.3.0004",
             "page=0&Camera=18&CameraType=0&Address=1..2.3",
             "page=0&Camera=18&CameraType=1&HTTPPort=80x",
         }) {
        page_run r = store(q);
        EXPECT_NE(r.header.find("Status: 400"), std::string::npos) << q << ": " << r.header << r.body;
    }
    EXPECT_EQ(segment_bytes(shm), before);
    EXPECT_EQ(take_messages(MSG_CFG_CAMERA), 0);
    store("page=0&Camera=18&CameraType=0&Address=192.168.1.20&Input=-0");
    EXPECT_EQ(cams().ip[1].ip_addr, 0xC0A80114u);
}

TEST_F(CamerasTest, OutOfRangeCameraIsRefused) {
    auto before = segment_bytes(shm);
    // 0, 21 and 99 lie just or well outside 1 to 20. The last two are near the lowest int, where
    // subtracting 1 or 17 to get an index would overflow, so the range has to be checked before
    // any arithmetic.
    for (const char* q : {"page=4&Camera=0", "page=1&Camera=21", "page=6&Camera=99", "page=3&Camera=-2147483648",
                          "page=5&Camera=-2147483647"}) {
        page_run r = run("Cameras", dir, "",
                         std::string(q) + "&cmd=1&CameraTitle=x&FormToken=" + token("Cameras", dir, "page=4&Camera=1"));
        EXPECT_NE(r.header.find("Status: 400"), std::string::npos) << q;
    }
    EXPECT_EQ(segment_bytes(shm), before);
    // Page 9 is drawn even with camera 99, so the refusal does not apply to every page.
    EXPECT_NE(run("Cameras", dir, "page=9&Camera=99").body.find("== Language =="), std::string::npos);
}

}  // namespace
