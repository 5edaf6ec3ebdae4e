// The privilege check against user records in a real segment.
#include "tests/support/cfg_segment.h"
#include "stdout_capture.h"

#include "cfg/cfg_access.h"
#include "common/privilege.h"

#include <cstring>

namespace {

// The base class supplies the segment and semaphore that every call here passes on as shm and sem.
class PrivilegeTest : public SegmentTest {
protected:
    // Writes record n through the same accessor that the check reads with. The record is zeroed
    // first, so a short name is NUL-padded, while one that fills the field is stored without a
    // terminator.
    void put_user(int n, const char* name, int level, int enable) {
        user_setting u;
        memset(&u, 0, sizeof u);
        memcpy(u.username, name, strnlen(name, sizeof u.username));
        u.access_level = static_cast<uint8_t>(level);
        u.enable = static_cast<uint8_t>(enable);
        ASSERT_EQ(rw_user_setting(1, shm, sem, &u, n), 0);
    }
    // The check's result and what it wrote.
    int check(const char* user, int level, std::string* page) {
        // The capture ends before the caller's assertions run, so their own messages are not
        // swallowed. A refusal shows up as text in page.
        StdoutCapture cap;
        int rc = checkPrivilige(shm, sem, user, level);
        *page = cap.finish();
        return rc;
    }
};

TEST_F(PrivilegeTest, AdmitsEnabledUsersUpToTheLevelAndRefusesOthers) {
    put_user(3, "admin", ACCESS_LEVEL_ADMIN, 1);
    put_user(7, "op1", ACCESS_LEVEL_OPERATOR, 1);
    put_user(9, "off", ACCESS_LEVEL_ADMIN, 0);
    // Enabled means exactly 1, so a record with the value 2 counts as disabled.
    put_user(10, "two", ACCESS_LEVEL_ADMIN, 2);
    put_user(11, "padded   ", ACCESS_LEVEL_MANAGER, 1);
    put_user(12, "", ACCESS_LEVEL_ADMIN, 1);
    // Twelve characters, tried below against one character more and one fewer; neither a longer
    // name nor a prefix may match.
    put_user(13, "abcdefghijkl", ACCESS_LEVEL_ADMIN, 1);

    struct {
        const char* user;
        int level;
        bool admitted;
    } cases[] = {
        {"admin", 0, true},        {"op1", 2, true},          {"op1", 0, false},
        {"nobody", 2, false},      {"off", 2, false},         {"two", 2, false},
        {"padded", 1, true},       {"padded  ", 2, true},     {"", 2, false},
        {"   ", 2, false},         {"abcdefghijkl", 0, true}, {"abcdefghijklm", 0, false},
        {"abcdefghijk", 0, false},
    };
    for (const auto& c : cases) {
        std::string page;
        int rc = check(c.user, c.level, &page);
        EXPECT_EQ(rc, c.admitted ? 0 : -1) << "user '" << c.user << "' level " << c.level;
        // The page must be empty exactly when the user is admitted: a refusal has to say so, and
        // an admission must leave the output to the page itself.
        EXPECT_EQ(page.empty(), c.admitted) << page;
    }
    EXPECT_EQ(getUserLevel(shm, sem, "op1"), ACCESS_LEVEL_OPERATOR);
    EXPECT_EQ(getUserLevel(shm, sem, "off"), -1);
}

// The lookup goes on past record 2, so the result is the level of record 5 and not the stronger
// level of the disabled one.
TEST_F(PrivilegeTest, SkipsADisabledRecordForALaterEnabledOne) {
    put_user(2, "guest", ACCESS_LEVEL_ADMIN, 0);
    put_user(5, "guest", ACCESS_LEVEL_MANAGER, 1);
    EXPECT_EQ(getUserLevel(shm, sem, "guest"), ACCESS_LEVEL_MANAGER);
}

TEST_F(PrivilegeTest, RefusalPageNamesTheUserWithoutLettingTheNameEndTheScript) {
    std::string page;
    // The name holds a quote, angle brackets and a backslash. Quote and backslash gain a
    // backslash, and < and > become \x3c and \x3e, so no closing tag can form inside the string.
    ASSERT_EQ(check("x\"<script>\\", 0, &page), -1);
    EXPECT_EQ(page,
              "Content-type: text/html\r\n\r\n"
              "<html><body><script lang=javascript>alert(\"User x\\\"\\x3cscript\\x3e\\\\ is not "
              "authorized to access this page.\"); top.location=\"/index.html\"; "
              "</script></body></html>\n");

    request_header_sent = 1;
    ASSERT_EQ(check("bob", 0, &page), -1);
    // The flag is a global that later tests in this process read too, so it goes back to 0.
    request_header_sent = 0;
    // rfind with position 0 tests for a prefix: the page now starts at the markup, with no header
    // before it.
    EXPECT_EQ(page.rfind("<html>", 0), 0u) << page;
}

}  // namespace
