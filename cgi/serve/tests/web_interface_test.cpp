// The web interface as serve.sh brings it up: lighttpd with digest
// authentication in front of the CGI programs, the configuration service
// behind them, curl as the browser. The test process has an IPC namespace of
// its own, which the script and its children share.
#include "cfg/cfg_access.h"
#include "cfg/shm.h"
#include "tests/support/lighttpd/served_web.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using zt_test::readFile;
using zt_test::runTool;

// curl as a browser with digest authentication: the status code, and the
// body in *body.
int fetch(const std::string& url, const std::string& credentials, std::string* body = nullptr) {
    std::vector<std::string> args = {"-s", "-m", "20", "-w", "\n%{http_code}", url};
    if (!credentials.empty()) args.insert(args.begin(), {"--digest", "-u", credentials});
    std::string out = runTool("curl", args).out;
    size_t cut = out.rfind('\n');
    if (body) *body = out.substr(0, cut == std::string::npos ? 0 : cut);
    return atoi(out.c_str() + (cut == std::string::npos ? 0 : cut + 1));
}

class WebInterfaceTest : public testing::Test {
protected:
    void SetUp() override {
        if (!zt_test::haveTool("lighttpd") || !zt_test::haveTool("curl") || !zt_test::haveTool("md5sum"))
            GTEST_SKIP() << "lighttpd, curl or md5sum missing";
        std::string seen;
        ASSERT_TRUE(web.start({"--run", run, "--cgi", ZT_PROGRAM_WEB_PROBE}, &seen)) << seen;
        url = web.url();
    }
    void TearDown() override { web.stop(); }
    zt_test::TempDir tmp{"web_interface_test"};
    std::string run = tmp.path();
    zt_test::ServedWeb web;
    std::string url;
};

TEST_F(WebInterfaceTest, DigestLoginAdmitsTheConfiguredUserOnly) {
    std::string body;
    EXPECT_EQ(fetch(url, "aaa:8403", &body), 200);
    EXPECT_NE(body.find("<title>Recorder</title>"), std::string::npos) << body;
    EXPECT_EQ(fetch(url, "aaa:8404"), 401);
    EXPECT_EQ(fetch(url, ""), 401);
    EXPECT_EQ(fetch(url + "cgi-bin/web_probe", "aaa:8403", &body), 200);
    EXPECT_EQ(body, "REMOTE_USER=aaa\nadmitted\n");
    // The password file is never served.
    EXPECT_EQ(fetch(url + ".htpasswd", "aaa:8403"), 403);

    // The stored hash is md5sum's digest of "user:realm:password".
    zt_test::ProgramResult digest = runTool("md5sum", {}, "aaa:Talvek16:8403");
    ASSERT_TRUE(digest.exitedWith(0)) << digest.describe();
    EXPECT_EQ(readFile(run + "/htpasswd"), "aaa:Talvek16:" + digest.out.substr(0, 32) + "\n");
}

TEST_F(WebInterfaceTest, PasswordFileFollowsTheUsersAndTheServiceCleansUp) {
    cfg_shm* shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
    ASSERT_NE(shm, nullptr);
    int sem = get_sem(CFG_IPC_KEY);
    int msg = get_msg_id(CFG_IPC_KEY);
    user_setting u;
    memset(&u, 0, sizeof u);
    memcpy(u.username, "viewer", 6);
    memcpy(u.password, "pw2", 3);
    u.access_level = ACCESS_LEVEL_OPERATOR;
    u.enable = 1;
    ASSERT_EQ(rw_user_setting(1, shm, sem, &u, 5), 0);
    detach_shm(shm);
    ASSERT_EQ(put_msg(msg, MSG_CFG_USERS), 0);

    int status = 0;
    for (int i = 0; i < 100 && (status = fetch(url, "viewer:pw2")) != 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(status, 200);
    std::string body;
    EXPECT_EQ(fetch(url + "cgi-bin/web_probe", "viewer:pw2", &body), 200);
    EXPECT_NE(body.find("User viewer is not authorized to access this page."), std::string::npos) << body;
    EXPECT_EQ(fetch(url, "aaa:8403"), 200);

    // Ctrl-C: both servers end and the configuration objects are gone.
    zt_test::ProgramResult stopped = web.stop();
    EXPECT_TRUE(stopped.exitedWith(0)) << stopped.describe();
    EXPECT_LT(get_shm_id(CFG_IPC_KEY), 0);
    EXPECT_LT(get_sem(CFG_IPC_KEY), 0);
    EXPECT_LT(get_msg_id(CFG_IPC_KEY), 0);
    EXPECT_EQ(fetch(url, "aaa:8403"), 0) << "nothing listens any more";
}

}  // namespace
