// Requests that must be refused before the program or the parser acts on
// them, and the request trace.
#include "case_name.h"
#include "request_runner.h"
#include "tests/support/temp_dir.h"

#include "cgic.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace cgitest;

namespace {

// One row of the table below. The length is text rather than a number, so a row can hold values
// that no integer could carry, such as "abc" or "+12".
struct Hostile {
    const char* what;
    const char* content_type;
    const char* content_length;
    const char* status_line;  // "" when the request must go through
};

// The pair sits on both sides of the 70-character limit that MIME sets for a boundary: 71 must
// fail and 70 must work.
const std::string kLongBoundary(71, 'b');
const std::string kLongestBoundary(70, 'b');

// 4294967308 is 2^32 + 12, so a parser that cut it to 32 bits would see a harmless 12. The rows
// 262145 and 262144 (256 * 1024) pin the urlencoded cap to the exact byte: the cap itself is still
// accepted.
const Hostile kHostile[] = {
    {"negative length", "application/x-www-form-urlencoded", "-1", "Status: 400 Bad Request"},
    {"non-numeric length", "application/x-www-form-urlencoded", "abc", "Status: 400 Bad Request"},
    {"length with trailing junk", "multipart/form-data; boundary=x", "12abc", "Status: 400 Bad Request"},
    {"signed length", "multipart/form-data; boundary=x", "+12", "Status: 400 Bad Request"},
    {"length beyond int", "multipart/form-data; boundary=x", "4294967308", "Status: 400 Bad Request"},
    {"huge urlencoded body", "application/x-www-form-urlencoded", "262145", "Status: 413 Request Entity Too Large"},
    {"urlencoded body at the cap", "application/x-www-form-urlencoded", "262144", ""},
    {"multipart without boundary", "multipart/form-data", "10", "Status: 400 Bad Request"},
    {"empty boundary", "multipart/form-data; boundary=", "10", "Status: 400 Bad Request"},
};

// GoogleTest finds this overload by argument type and uses it when it prints a parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.content_length; }

class HostileRequests : public ::testing::TestWithParam<Hostile> {};

// The request is built with an empty body first, then the length and the body are set separately,
// so that the two can disagree.
TEST_P(HostileRequests, AreRefusedBeforeAnythingIsRead) {
    const Hostile& h = GetParam();
    Request r = post_request(h.content_type, "");
    // This relies on the builder putting CONTENT_LENGTH last in the environment; if that order
    // changed, another variable would be overwritten here.
    r.env.back().second = h.content_length;
    // Seven bytes, the number that a refused request must leave unread on standard input.
    r.body = "a=1&b=2";
    Outcome o = run_request(r);
    if (!*h.status_line) {
        // Accepted: the parser reads what it was promised and finds it short.
        EXPECT_TRUE(o.init_ran) << h.what;
        // All 7 bytes were consumed although 262144 were promised. The exit status is not checked
        // on this path.
        EXPECT_EQ(o.left, 0) << h.what;
        return;
    }
    EXPECT_FALSE(o.init_ran) << h.what;
    EXPECT_FALSE(o.main_ran) << h.what;
    // The child masks its result with 0xff, so a return of -1 from the request handler shows up as
    // 255.
    EXPECT_EQ(o.status, 255) << h.what;
    EXPECT_EQ(o.left, 7) << h.what;
    // The comparison starts at offset 0 and includes the CR LF (hence the + 2), so the status line
    // must be the very first output and carry nothing after its text.
    EXPECT_EQ(o.out.compare(0, strlen(h.status_line) + 2, std::string(h.status_line) + "\r\n"), 0)
        << h.what << ": " << o.out;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileRequests, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return case_name(info.param.what); });

// Both passes send a well-formed body of 3000 bytes, so the length of the boundary is the one
// thing that decides the result.
TEST(Boundaries, LongerThanSeventyAreRefusedSeventyWorks) {
    for (const std::string& b : {kLongBoundary, kLongestBoundary}) {
        std::string data = test_bytes(3000);
        Request r = multipart_request(b, multipart_body(b, {file_part("f", "x", data)}));
        Outcome o = run_request(r);
        if (b.size() > 70) {
            EXPECT_EQ(o.status, 255);
            EXPECT_FALSE(o.init_ran);
            // No upload piece may reach the program's hook once the boundary is refused.
            EXPECT_TRUE(o.pieces.empty());
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(o.joined() == data);
        }
    }
}

// The body uses the bare text q b, so the parts are found only if the quotes are stripped, the
// inner blank is kept and the parameter after the closing quote is left out.
TEST(Boundaries, QuotedBoundaryIsUnquoted) {
    std::string data = "hello";
    Request r = post_request("multipart/form-data; boundary=\"q b\"; charset=utf-8",
                             multipart_body("q b", {text_part("t", data)}));
    Outcome o = run_request(r);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.joined() == data);
}

// A GET request takes its data from the query string, so a length that would refuse a POST must
// not stop it.
TEST(Boundaries, BadLengthOnGetIsIgnored) {
    Request r = get_request("a=1");
    r.env.push_back({"CONTENT_LENGTH", "-5"});
    Outcome o = run_request(r);
    EXPECT_TRUE(o.main_ran);
    EXPECT_EQ(o.status, 0);
}

using zt_test::readFile;

// Each test gets its own directory and a trace path inside it. SetUp only forms the name, so the
// file exists only if the test or the child creates it.
class Trace : public ::testing::Test {
protected:
    void SetUp() override { path_ = dir_.file("cgidebug"); }
    // The path is passed in both cases and only CGIC_TRACE depends on the argument, so the "off"
    // test shows that naming a file does not start a trace by itself.
    Request secret_request(bool on) {
        const std::string b = "zz";
        Request r = multipart_request(
            b, multipart_body(b, {text_part("pass", "s3cr3tvalue"), file_part("f", "x", "s3cr3tfile")}));
        r.env.push_back({"CGIC_TRACE_FILE", path_});
        if (on) r.env.push_back({"CGIC_TRACE", "1"});
        // Runs in the child and sends the secret value through two form accessors, which gives
        // their trace lines a chance to leak it.
        r.main = [] {
            static const char* const choices[] = {"s3cr3tvalue", "other"};
            int i;
            char** all;
            cgiFormSelectSingle("pass", choices, 2, &i, 0);
            cgiFormStringMultiple("pass", &all);
            cgiStringArrayFree(all);
            return 0;
        };
        return r;
    }
    zt_test::TempDir dir_{"cgic_trace"};
    std::string path_;
};

TEST_F(Trace, IsOffUnlessSwitchedOn) {
    Outcome o = run_request(secret_request(false));
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

TEST_F(Trace, RecordsTheFlowButNoFormValues) {
    Outcome o = run_request(secret_request(true));
    ASSERT_EQ(o.status, 0);
    std::string t = readFile(path_);
    EXPECT_NE(t.find("cgiContentLength: "), std::string::npos) << t;
    // One search string spans several lines, so it checks their order and that nothing is written
    // between them.
    EXPECT_NE(t.find("POST\nmultipart/form-data\nPOST recognized\nCalling PostMultipartInput\n"), std::string::npos)
        << t;
    EXPECT_NE(t.find("PostMultipartInput succeeded\n"), std::string::npos) << t;
    EXPECT_NE(t.find("StringMultiple Succeeding\n"), std::string::npos) << t;
    // The field value and the file content share this prefix, so one search covers both.
    EXPECT_EQ(t.find("s3cr3t"), std::string::npos) << t;
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // 0077 & ~0040 is 0037: group read is allowed, while group write and execute and every right
    // for others must be off. Mode 0640 passes; 0644 leaves 0004 and fails.
    EXPECT_EQ(st.st_mode & 0077 & ~0040, 0u) << "trace readable by others";
}

TEST_F(Trace, IsTurnedOverBeforeItGrowsPastItsLimit) {
    {
        // The inner scope closes the stream, so the full CGIC_TRACE_MAX_BYTES are on disk before
        // the child looks at the file.
        std::ofstream f(path_, std::ios::binary);
        f << std::string(CGIC_TRACE_MAX_BYTES, 'o');
    }
    Outcome o = run_request(secret_request(true));
    ASSERT_EQ(o.status, 0);
    struct stat st, old;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    ASSERT_EQ(stat((path_ + ".1").c_str(), &old), 0);
    // The old content must be moved as a whole to the ".1" name, while the new file holds just
    // this request's few lines.
    EXPECT_EQ(old.st_size, CGIC_TRACE_MAX_BYTES);
    EXPECT_GT(st.st_size, 0);
    EXPECT_LT(st.st_size, 4096);
}

}  // namespace
