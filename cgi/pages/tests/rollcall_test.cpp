// The user list run as the web server runs it: a CGI environment with the
// caller in REMOTE_USER, its template in the working folder, and the
// configuration objects of the test.
#include "app_double.h"
#include "tests/support/cgi_request.h"
#include "tests/support/temp_dir.h"

#include "cfg/cfg_access.h"
#include "common/privilege.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

class RollcallTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(app.create_config(), 0);
        std::ofstream(dir + "/Rollcall.htm") << "<html>\n<!-- User List -->\n</html>\n";
    }
    void TearDown() override { app.remove_config(); }

    void set_user(int i, const char* name, int level, int enable = 1) {
        user_setting u;
        memset(&u, 0, sizeof u);
        memcpy(u.username, name, strlen(name));
        u.access_level = static_cast<uint8_t>(level);
        u.enable = static_cast<uint8_t>(enable);
        ASSERT_EQ(rw_user_setting(1, app.shm, app.semid, &u, i), 0);
    }
    user_setting get_user(int i) {
        user_setting u;
        EXPECT_EQ(rw_user_setting(0, app.shm, app.semid, &u, i), 0);
        return u;
    }
    void set_model(uint8_t brand, uint8_t model) {
        app.shm->cfgmodel.g_brand = brand;
        app.shm->cfgmodel.g_model = model;
    }

    zt_test::ProgramResult run(const std::string& user) {
        zt_test::CgiRequest request;
        request.user = user;
        return zt_test::runProgram(zt_test::cgiRun(ZT_PROGRAM_ROLLCALL, request, dir));
    }

    // Record indexes of the rows shown, in order.
    static std::string rows(const std::string& page) {
        std::string shown;
        for (size_t at = 0; (at = page.find("index=", at)) != std::string::npos; at += 6)
            shown += page.substr(at + 6, page.find('\'', at) - at - 6) + ",";
        return shown;
    }

    int users_messages() {
        int n = 0;
        msgbuf m;
        while (try_get_msg(app.msgid, &m, MSG_CFG_USERS) >= 0) ++n;
        return n;
    }

    app_double app;
    zt_test::TempDir tmp{"rollcall_test"};
    std::string dir = tmp.path();
};

TEST_F(RollcallTest, EachCallerSeesTheUsersOfItsLevel) {
    set_user(0, "admin", 0);
    set_user(1, "boss", 1);
    set_user(2, "op1", 2);
    set_user(3, "gone", 2, 0);
    set_user(4, "op2", 2);
    set_user(7, "late", 0);
    const struct {
        uint8_t brand, model;
        std::string caller, shown;
    } cases[] = {
        {0, 0, "admin", "0,1,2,4,7,"},
        {0, 0, "boss", "2,4,"},
        {0, 0, "op1", ""},
        {0, 0, "gone", ""},
        {0, 0, "stranger", ""},
        {0, 0, "", ""},
        // Only the first five records count for the caller on this model,
        // yet an administrator found there sees all 25.
        {1, 2, "late", ""},
        {1, 2, "admin", "0,1,2,4,7,"},
        {1, 3, "late", "0,1,2,4,7,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller + " on " + std::to_string(c.brand) + ":" + std::to_string(c.model));
        set_model(c.brand, c.model);
        zt_test::ProgramResult r = run(c.caller);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
        EXPECT_NE(r.out.find("Content-type: text/html"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("<table "), std::string::npos);
        EXPECT_EQ(rows(r.out), c.shown) << r.out;
    }
    // Every name was tidy: nothing was rewritten, nothing posted.
    EXPECT_EQ(users_messages(), 0);
}

TEST_F(RollcallTest, UntidyNamesAreWrittenBackOnceAndEscaped) {
    set_user(0, "admin", 0);
    set_user(1, "bob   ", 2);
    set_user(2, "x<b>&'", 2);
    set_user(3, "off  ", 2, 0);
    zt_test::ProgramResult r = run("admin");
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    user_setting bob = get_user(1);
    EXPECT_EQ(memcmp(bob.username, "bob\0\0\0\0\0\0\0\0\0\0", 13), 0);
    EXPECT_EQ(memcmp(get_user(3).username, "off  ", 5), 0) << "disabled users are left alone";
    EXPECT_EQ(users_messages(), 1);
    EXPECT_NE(r.out.find("cellSpacing=\"0\">bob</a>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x&lt;b&gt;&amp;&#39;</a>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("<b>"), std::string::npos);

    r = run("admin");
    EXPECT_EQ(users_messages(), 0);
}

// The user list knows a caller by the same whole stored name as the
// privilege check of every other page: a 13-character name is not taken for
// the 12-character user it begins with.
TEST_F(RollcallTest, CallerIsKnownByTheWholeStoredName) {
    set_user(0, "abcdefghijkl", ACCESS_LEVEL_OPERATOR);
    set_user(1, "abcdefghijklm", ACCESS_LEVEL_ADMIN);
    zt_test::ProgramResult r = run("abcdefghijklm");
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(rows(r.out), "0,1,") << r.out;
    user_setting u = get_user(1);
    EXPECT_TRUE(user_name_is(&u, "abcdefghijklm"));
    EXPECT_FALSE(user_name_is(&u, "abcdefghijkl"));
    EXPECT_FALSE(user_name_is(&u, "abcdefghijklmn"));
    r = run("abcdefghijkl");
    EXPECT_EQ(rows(r.out), "") << "an operator manages nobody: " << r.out;
}

TEST_F(RollcallTest, MissingTemplateLeavesOnlyTheHeader) {
    std::remove((dir + "/Rollcall.htm").c_str());
    set_user(0, "admin", 0);
    zt_test::ProgramResult r = run("admin");
    EXPECT_EQ(r.out.find("<table"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Rollcall.htm file not found !"), std::string::npos) << r.err;
}

}  // namespace
