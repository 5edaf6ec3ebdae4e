// The settings programs behind a real lighttpd with digest login, asked by
// curl, with the templates and language file of the web root.
#include "cfg/cfg_shm.h"
#include "cfg/shm.h"
#include "tests/support/cfg_segment.h"
#include "tests/support/lighttpd/lighttpd_runner.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>

namespace {

// The realm is part of the hash in the user file and is also named in the server's configuration.
// Both must use this one value or no login would match.
const char kRealm[] = "Recorder";

class PagesBehindLighttpd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(objects.create(), 0);
        shm = objects.shm;
        // The same segment is viewed through two types: cfg_shm for the model fields and
        // dvr_config for the users and camera titles.
        dvr_config& cfg = *reinterpret_cast<dvr_config*>(shm);
        memcpy(cfg.users[0].username, "admin", 5);
        // lighttpd checks the password against its own file; this record gives the same name an
        // enabled administrator account in the recorder's configuration.
        cfg.users[0].access_level = ACCESS_LEVEL_ADMIN;
        cfg.users[0].enable = 1;
        shm->cfgmodel.g_brand = 2;
        shm->cfgmodel.g_channelAmt = 16;

        for (const char* sub : {"cgi-bin/alarm", "cgi-bin/cameras", "language", "js"})
            copy_folder(std::string(PAGES_WWW) + "/" + sub, sub);
        ASSERT_TRUE(web.add_program("alarm/Alarm", ZT_PROGRAM_ALARM));
        ASSERT_TRUE(web.add_program("cameras/Cameras", ZT_PROGRAM_CAMERAS));
        std::string users = web.root() + "/htdigest";
        // Writes one htdigest line, user:realm:hash, where the hash is the MD5 of
        // user:realm:password.
        zt_test::ProgramResult made = zt_test::runTool(
            "python3", {"-c",
                        "import hashlib,sys; u,r,p,f=sys.argv[1:]; "
                        "open(f,'w').write('%s:%s:%s\\n'%(u,r,hashlib.md5(('%s:%s:%s'%(u,r,p)).encode()).hexdigest()))",
                        "admin", kRealm, "secret", users});
        ASSERT_TRUE(made.exitedWith(0)) << made.describe();
        zt_test::LighttpdConfig config;
        // mod_auth enforces the login and mod_authn_file supplies the htdigest backend that reads
        // the user file.
        config.modules = {"mod_auth", "mod_authn_file"};
        // One line: the runner's configuration template also names the
        // extra text in a comment line.
        config.extra = "auth.backend = \"htdigest\" auth.backend.htdigest.userfile = \"" + users +
                       "\" auth.require = ( \"/cgi-bin/\" => ( \"method\" => \"digest\", \"realm\" => \"" + kRealm +
                       "\", \"require\" => \"valid-user\" ) )";
        // Every request starts a program anew, so they all need the same key file for a token
        // printed by one to be accepted by a later one.
        config.cgi_env = {{"ZT_FORM_KEY_FILE", web.root() + "/form.key"}};
        ASSERT_TRUE(web.start(config)) << web.error_log();
    }
    // The server stops first, so it starts no more programs once the configuration objects are
    // gone.
    void TearDown() override {
        web.stop();
        objects.remove();
    }
    // Copies one level only and skips names that begin with a dot, which covers the . and ..
    // entries.
    void copy_folder(const std::string& from, const std::string& to) {
        DIR* d = opendir(from.c_str());
        ASSERT_NE(d, nullptr) << from;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                ASSERT_TRUE(web.add_file(to + "/" + e->d_name, zt_test::readFile(from + "/" + e->d_name)));
            }
        }
        closedir(d);
    }
    // curl with the admin's digest login; the status code ends the output.
    std::string get(const std::string& path, const std::string& post = "", bool login = true) {
        // The code goes on a line of its own after the body, where status finds it.
        std::vector<std::string> args = {"-s", "-w", "\n%{http_code}"};
        // curl first gets a 401 challenge and then repeats the request with the digest answer; the
        // code printed is that of the last response.
        if (login) args.insert(args.end(), {"--digest", "-u", "admin:secret"});
        if (!post.empty()) args.insert(args.end(), {"--data", post});
        args.push_back(web.url(path));
        return zt_test::runTool("curl", args).out;
    }
    // Searching from the end keeps newlines in the body out of the way: "a\nb\n403" gives "403".
    static std::string status(const std::string& out) { return out.substr(out.rfind('\n') + 1); }
    // Returns the first token in the page, or an empty string if there is none; callers check for
    // 32 characters before relying on it.
    static std::string token(const std::string& page) {
        const std::string key = "name=FormToken value=\"";
        size_t at = page.find(key);
        return at == std::string::npos ? "" : page.substr(at + key.size(), 32);
    }

    zt_test::CfgObjects objects;
    zt_test::LighttpdServer web;
    cfg_shm* shm = nullptr;
};

TEST_F(PagesBehindLighttpd, LoginTokenAndEscapedTitle) {
    // Without a login the server itself answers, before any settings program could run.
    EXPECT_EQ(status(get("/cgi-bin/cameras/Cameras?page=4&Camera=2", "", false)), "401");

    std::string page = get("/cgi-bin/cameras/Cameras?page=4&Camera=2");
    ASSERT_EQ(status(page), "200") << page;
    EXPECT_EQ(page.find("<!-- "), std::string::npos) << "a marker was left in the page";
    std::string t = token(page);
    ASSERT_EQ(t.size(), 32u);

    // Without the token the store is refused and nothing changes.
    std::string refused = get("/cgi-bin/cameras/Cameras", "page=4&cmd=1&Camera=2&CameraTitle=x");
    EXPECT_EQ(status(refused), "403");
    dvr_config& cfg = *reinterpret_cast<dvr_config*>(shm);
    // Camera numbers in requests start at 1, so Camera=2 is local[1]. Its title must still be
    // empty after the refused store.
    EXPECT_EQ(cfg.cameras.local[1].title[0], 0);

    std::string stored =
        get("/cgi-bin/cameras/Cameras", "page=4&cmd=1&Camera=2&CameraTitle=%22%3Balert(1)%3B%22&FormToken=" + t);
    ASSERT_EQ(status(stored), "200");
    // The title is kept exactly as typed. Escaping happens on output, and the same page must show
    // it in both the script form and the HTML form.
    EXPECT_STREQ(reinterpret_cast<char*>(cfg.cameras.local[1].title), "\";alert(1);\"");
    EXPECT_NE(stored.find("m_CameraTitle=\"\\\";alert(1);\\\"\";"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<b> &quot;;alert(1);&quot;</b>"), std::string::npos);
    // A successful store also leaves a message for the recording side in the queue, and it must be
    // there by the time the page has arrived.
    msgbuf m;
    EXPECT_EQ(try_get_msg(get_msg_id(CFG_IPC_KEY), &m, MSG_CFG_CAMERA), 1);
}

TEST_F(PagesBehindLighttpd, OutOfRangeIndexGetsAnErrorPage) {
    std::string page = get("/cgi-bin/alarm/Alarm?page=0");
    ASSERT_EQ(status(page), "200");
    // The post needs a valid token, otherwise it would end in 403 before the camera number
    // mattered. A token from page 0 serves for page 3 as well.
    std::string t = token(page);
    std::string out = get("/cgi-bin/alarm/Alarm", "page=3&cmd=1&CMR=99&Buzzer=on&FormToken=" + t);
    EXPECT_EQ(status(out), "400");
    EXPECT_NE(out.find("Camera number 99 is out of range"), std::string::npos);
    // Reading is checked like storing. Camera 21 is one past 20, the g_IPchannelAmt that the model
    // test expects for brand 2 with 16 channels.
    out = get("/cgi-bin/cameras/Cameras?page=1&Camera=21");
    EXPECT_EQ(status(out), "400");
    EXPECT_EQ(zt_test::readFile(web.docroot() + "/language/0.js").empty(), false);
    // The login rule covers only /cgi-bin/, so the language file is served without one.
    EXPECT_NE(get("/language/0.js", "", false).find("CAMERA_TITLE_TEXT1"), std::string::npos);
}

}  // namespace
