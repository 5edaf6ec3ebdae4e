// The web interface as serve.sh brings it up: lighttpd with digest
// authentication in front of the CGI programs, the configuration service
// behind them, curl as the browser. The test process has an IPC namespace of
// its own, which the script and its children share.
#include "served_web.h"

#include "cfg/cfg_access.h"
#include "cfg/shm.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// curl as a browser with digest authentication: the status code, and the
// body in *body.
int fetch(const std::string& url, const std::string& credentials, std::string* body = nullptr) {
    std::string out;
    std::vector<std::string> args = {"-s", "-m", "20", "-w", "\n%{http_code}", url};
    if (!credentials.empty()) args.insert(args.begin(), {"--digest", "-u", credentials});
    run_program("curl", args, "", &out);
    size_t cut = out.rfind('\n');
    if (body) *body = out.substr(0, cut == std::string::npos ? 0 : cut);
    return atoi(out.c_str() + (cut == std::string::npos ? 0 : cut + 1));
}

class WebInterfaceTest : public testing::Test {
protected:
    void SetUp() override {
        if (!have_tool("lighttpd") || !have_tool("curl") || !have_tool("md5sum"))
            GTEST_SKIP() << "lighttpd, curl or md5sum missing";
        char tmpl[] = "/tmp/web_interface_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        run = tmpl;
        std::string seen;
        ASSERT_TRUE(web.start(SERVE_SCRIPT, {"--build", BUILD_DIR, "--run", run, "--cgi", PROBE_PROGRAM}, &seen))
            << seen;
        url = web.url;
    }
    void TearDown() override {
        web.stop();
        if (!run.empty()) std::system(("rm -rf '" + run + "'").c_str());
    }
    served_web web;
    std::string run, url;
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
    std::string digest;
    ASSERT_EQ(run_program("md5sum", {}, "aaa:Talvek16:8403", &digest), 0);
    EXPECT_EQ(read_text(run + "/htpasswd"), "aaa:Talvek16:" + digest.substr(0, 32) + "\n");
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
    kill(web.script.pid, SIGINT);
    EXPECT_EQ(wait_program(&web.script), 0);
    web.script.pid = -1;
    EXPECT_LT(get_shm_id(CFG_IPC_KEY), 0);
    EXPECT_LT(get_sem(CFG_IPC_KEY), 0);
    EXPECT_LT(get_msg_id(CFG_IPC_KEY), 0);
    EXPECT_EQ(fetch(url, "aaa:8403"), 0) << "nothing listens any more";
}

}  // namespace
