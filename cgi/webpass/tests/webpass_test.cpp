// The webpass tool and the password file it writes.
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "webpass/htdigest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using zt_test::readFile;

// webpass's exit status, -1 when it did not exit.
int run_webpass(const std::vector<std::string>& args, const std::string& input = "") {
    zt_test::ProgramRun run;
    run.program = ZT_PROGRAM_WEBPASS;
    run.args = args;
    run.input = input;
    zt_test::ProgramResult r = zt_test::runProgram(run);
    return r.started && r.signal == 0 ? r.exitStatus : -1;
}

class WebpassTest : public testing::Test {
protected:
    int webpass(std::vector<std::string> args, const std::string& input = "") {
        // The tests pass only what follows the file name: realm, user and, if wanted, the
        // password.
        args.insert(args.begin(), {"-A", file});
        return run_webpass(args, input);
    }
    zt_test::TempDir tmp{"webpass_test"};
    // Both are initialised from tmp, so they must stay declared after it.
    std::string dir = tmp.path(), file = tmp.file(".htpasswd");
};

// Digests computed with md5sum over "user:realm:password".
TEST_F(WebpassTest, WritesTheDigestEntryFromArgumentOrStandardInput) {
    // The digest is that of "8403" alone: the line break has to be cut off before hashing.
    ASSERT_EQ(webpass({"Talvek16", "aaa"}, "8403\n"), 0);
    EXPECT_EQ(readFile(file), "aaa:Talvek16:c65f99f2757c66677aff7c9ec52bdfa7\n");
    // A colon is refused in user and realm but allowed in the password, which is hashed and never
    // written as a field.
    ASSERT_EQ(webpass({"Morvane Pro", "admin", "pw:1"}), 0);
    EXPECT_EQ(readFile(file),
              "aaa:Talvek16:c65f99f2757c66677aff7c9ec52bdfa7\n"
              "admin:Morvane Pro:299bcb77b53d62c5ae77044989b4dc67\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(WebpassTest, ReplacesTheEntryOfTheSameUserAndRealm) {
    ASSERT_EQ(webpass({"Talvek16", "aaa", "old"}), 0);
    // The same user in another realm is a separate entry and must survive the next call.
    ASSERT_EQ(webpass({"Morvane", "aaa", "other"}), 0);
    ASSERT_EQ(webpass({"Talvek16", "aaa", "-"}, "8403\n"), 0);
    std::string text = readFile(file);
    // First and last match at the same place means there is one entry, not an old and a new one.
    EXPECT_EQ(text.find("aaa:Talvek16:"), text.rfind("aaa:Talvek16:")) << text;
    EXPECT_NE(text.find("aaa:Morvane:"), std::string::npos);
    EXPECT_NE(text.find("aaa:Talvek16:c65f99f2757c66677aff7c9ec52bdfa7\n"), std::string::npos);
}

TEST_F(WebpassTest, RefusesNamesThatWouldBreakTheFormatAndReportsFailures) {
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"Talvek16", "a:b", "x"}, 1},
        {{"Tal:vek", "a", "x"}, 1},
        {{"Talvek16", "a\nb:Talvek16:00", "x"}, 1},
        {{"Talvek16", "", "x"}, 1},
    };
    // No case may create the file, so the check after the loop covers them all.
    for (const auto& c : cases) EXPECT_EQ(webpass(c.args), c.status) << c.args[1];
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "nothing written";
    // The names are fine here; the side file cannot be created in a folder that does not exist.
    EXPECT_EQ(run_webpass({"-A", dir + "/missing/.htpasswd", "R", "u", "p"}), 1);
    EXPECT_EQ(run_webpass({"-X"}), 2);
}

TEST(HtdigestTest, RewriteLeavesNoSideFileBehind) {
    zt_test::TempDir tmp("htdigest_test");
    std::string file = tmp.file("p");
    htdigest_entry e[2];
    ASSERT_EQ(htdigest_make(&e[0], "aaa", "Talvek16", "8403"), 0);
    // An empty password is accepted; only a null one is refused.
    ASSERT_EQ(htdigest_make(&e[1], "bob", "Talvek16", ""), 0);
    ASSERT_EQ(htdigest_write(file.c_str(), e, 2), 0);
    // Writing fewer entries than before must drop the rest, since the file is replaced and not
    // overwritten in place.
    ASSERT_EQ(htdigest_write(file.c_str(), e, 1), 0);
    EXPECT_EQ(readFile(file), "aaa:Talvek16:c65f99f2757c66677aff7c9ec52bdfa7\n");
    // With -A the listing includes hidden names, so a leftover "p." file with a random ending
    // would show up beside "p".
    EXPECT_EQ(zt_test::runTool("ls", {"-A", tmp.path()}).out, "p\n");
}

}  // namespace
