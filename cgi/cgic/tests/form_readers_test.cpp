// The form-field readers over urlencoded requests: one table of requests,
// each with what the readers must answer.
#include "case_name.h"
#include "request_runner.h"

#include "cgic.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

using namespace cgitest;

namespace {

// Checks the answers of the cgic form and cookie readers by running them inside a prepared
// request. A row of the table gives a query, a cookie header and a probe; the probe calls readers
// from the request's main and squeezes result codes and output values into one string, which goes
// through report() to the Outcome and is compared there with the expected text. The helpers ahead
// of the table write the code as a number, so "1[abc]" means code 1 with the text abc. The tests
// after the table build their requests by hand, to look at body reading, refusals, environment
// globals and the output functions.
std::string str(cgiFormResultType r, const char* text) {
    return std::to_string(static_cast<int>(r)) + "[" + text + "]";
}

// The length in parentheses comes from valueLength, not from the text, so the two are checked
// against each other: "x=%41%2b+y" must give "x=A+ y(4);", four bytes after decoding.
std::string entries() {
    std::string s;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next)
        s += std::string(e->attr) + "=" + e->value + "(" + std::to_string(e->valueLength) + ");";
    return s;
}

// The default -7 occurs as no field value in the table, so "2:-7" proves that the reader stored
// the default, and not a parsed number or the initial 0.
std::string as_int(const char* name, int def = -7) {
    int v = 0;
    cgiFormResultType r = cgiFormInteger(name, &v, def);
    return std::to_string(static_cast<int>(r)) + ":" + std::to_string(v);
}

// max must not exceed the 64 bytes of buf, since the reader is told max and not the real size.
std::string as_string(const char* name, int max, bool newlines = true) {
    char buf[64];
    // With the buffer full of X, the compared text and its terminator can only come from the
    // reader. An absent field must therefore store an empty string too, as "4[]" expects.
    memset(buf, 'X', sizeof buf);
    cgiFormResultType r = newlines ? cgiFormString(name, buf, max) : cgiFormStringNoNewlines(name, buf, max);
    return str(r, buf);
}

// Takes over the array and frees it, so a caller must fill its pointer again before the next use.
// Each element is followed by a comma, which keeps empty values visible: 1, 2 and an empty value
// give "1,2,,".
std::string array(char** a, cgiFormResultType r) {
    std::string s = std::to_string(static_cast<int>(r)) + ":";
    for (char** p = a; p && *p; ++p) s += std::string(*p) + ",";
    cgiStringArrayFree(a);
    return s;
}

// The query is sent as a GET and the cookie as HTTP_COOKIE, also when it is empty. The description
// becomes the test name after case_name, so two descriptions may not differ in punctuation alone.
struct ReaderCase {
    const char* what;
    const char* query;
    const char* cookie;
    // A plain function pointer, so the lambdas in the table can't capture anything; they see the
    // request only through the cgic globals and readers.
    std::string (*probe)();
    const char* expected;
};

// The select readers answer with an index into this list: red is 0, green 1, blue 2. Reordering it
// changes the expected strings of the select rows.
const char* const kChoices[] = {"red", "green", "blue"};

const ReaderCase kCases[] = {
    {"repeated names keep request order", "page=3&cmd=1&page=4", "", [] { return entries() + " " + as_int("page"); },
     "page=3(1);cmd=1(1);page=4(1); 0:3"},
    {"a trailing name without = is ignored", "a=1&b", "", [] { return entries(); }, "a=1(1);"},
    {"plus and percent escapes decode", "x=%41%2b+y", "", [] { return entries(); }, "x=A+ y(4);"},
    {"a percent without two hex digits stays", "x=%zz%4", "", [] { return entries(); }, "x=%zz%4(5);"},
    {"names decode too and may be empty", "a%20b=1&=2&c=", "", [] { return entries(); }, "a b=1(1);=2(1);c=(0);"},
    {"integer after blanks with trailing letters", "n=%2012abc", "", [] { return as_int("n"); }, "0:12"},
    {"integer with sign after CR LF", "n=%0D%0A-42", "", [] { return as_int("n"); }, "0:-42"},
    {"integer starting with a letter", "n=abc", "", [] { return as_int("n"); }, "2:-7"},
    {"integer of an empty value", "n=", "", [] { return as_int("n"); }, "3:-7"},
    {"integer of an absent field", "m=1", "", [] { return as_int("n"); }, "4:-7"},
    {"integer that overflows saturates", "n=99999999999999", "", [] { return as_int("n"); }, "0:2147483647"},
    {"bounded integer is clamped", "lo=-5&hi=500&mid=50", "",
     [] {
         std::string s;
         for (const char* n : {"lo", "hi", "mid"}) {
             int v;
             // The range is 0 to 100: -5 becomes 0 and 500 becomes 100, both with code 5, while 50
             // passes with code 0. The default 9 must not show up, because all three fields are
             // present.
             int r = cgiFormIntegerBounded(n, &v, 0, 100, 9);
             s += std::to_string(r) + ":" + std::to_string(v) + " ";
         }
         return s;
     },
     "5:0 5:100 0:50 "},
    {"doubles accept a leading point", "d=.5&e=x1&f=2.5e1", "",
     [] {
         double a, b, c, d;
         char buf[128];
         // The calls stand in statements of their own because the order in which function
         // arguments are evaluated is unspecified; inside snprintf a value could be read before
         // its reader had stored it.
         int ra = cgiFormDouble("d", &a, 1);
         int rb = cgiFormDouble("e", &b, 1);
         // 2.5e1 is 25, above the upper bound, so the answer is 10 with code 5.
         int rc = cgiFormDoubleBounded("f", &c, 0, 10, 1);
         int rd = cgiFormDouble("g", &d, 1);
         snprintf(buf, sizeof buf, "%d:%g %d:%g %d:%g %d:%g", ra, a, rb, b, rc, c, rd, d);
         return std::string(buf);
     },
     "0:0.5 2:1 5:10 4:1"},
    {"string cut to max - 1", "s=abcdef", "", [] { return as_string("s", 4); }, "1[abc]"},
    {"string that fits exactly", "s=abc", "", [] { return as_string("s", 4); }, "0[abc]"},
    {"runs of CR and LF become newlines", "s=a%0D%0A%0D%0Ab&t=a%0D%0D%0Ab", "",
     [] { return as_string("s", 64) + as_string("t", 64); }, "0[a\n\nb]0[a\n\nb]"},
    {"newlines dropped on request", "s=a%0D%0Ab%0Ac", "", [] { return as_string("s", 64, false); }, "0[abc]"},
    {"a newline that does not fit truncates", "s=ab%0D%0A", "", [] { return as_string("s", 3); }, "1[ab]"},
    {"empty and absent strings", "s=", "", [] { return as_string("s", 8) + as_string("z", 8); }, "3[]4[]"},
    {"space needed", "s=abcdef", "",
     [] {
         int a = 0, b = 0;
         // Six characters and the terminator make 7. The absent field still asks for 1, enough for
         // an empty string.
         int ra = cgiFormStringSpaceNeeded("s", &a);
         int rb = cgiFormStringSpaceNeeded("z", &b);
         return std::to_string(ra) + ":" + std::to_string(a) + " " + std::to_string(rb) + ":" + std::to_string(b);
     },
     "0:7 4:1"},
    {"every value of a field", "v=1&w=0&v=2&v=", "",
     [] {
         char** a = nullptr;
         // The code is stored first and passed on afterwards; with the call written as an argument
         // next to a, the old null pointer could be passed instead of the new array.
         cgiFormResultType r = cgiFormStringMultiple("v", &a);
         std::string s = array(a, r);
         r = cgiFormStringMultiple("none", &a);
         return s + " " + array(a, r);
     },
     "0:1,2,, 4:"},
    {"distinct names in order of first appearance", "b=1&a=2&b=3&c=4", "",
     [] {
         char** a = nullptr;
         cgiFormResultType r = cgiFormEntries(&a);
         return array(a, r);
     },
     "0:b,a,c,"},
    {"checkbox present or not, names are case-sensitive", "on=&Off=1", "",
     [] { return std::to_string(cgiFormCheckboxSingle("on")) + std::to_string(cgiFormCheckboxSingle("off")); }, "04"},
    {"select single and radio", "c=green&d=pink", "",
     [] {
         int a, b, c, d;
         int ra = cgiFormSelectSingle("c", kChoices, 3, &a, 0);
         // pink is not in the list, so the default index 2 comes back with code 6; the absent
         // field e below gets its default 1 with code 4.
         int rb = cgiFormSelectSingle("d", kChoices, 3, &b, 2);
         int rc = cgiFormRadio("e", kChoices, 3, &c, 1);
         int rd = cgiFormRadio("c", kChoices, 3, &d, 0);
         char buf[64];
         snprintf(buf, sizeof buf, "%d:%d %d:%d %d:%d %d:%d", ra, a, rb, b, rc, c, rd, d);
         return std::string(buf);
     },
     "0:1 6:2 4:1 0:1"},
    {"select multiple sets flags and counts strays", "m=blue&m=pink&m=red&n=pink", "",
     [] {
         // The flag arrays start unset, so the reader has to write all three flags, also for n,
         // where nothing matches.
         int f[3], g[3], bad = -1, bad2 = -1;
         int r = cgiFormSelectMultiple("m", kChoices, 3, f, &bad);
         // n has only the unknown value pink: the answer is code 4, as for an absent field, but
         // the stray is still counted.
         int r2 = cgiFormCheckboxMultiple("n", kChoices, 3, g, &bad2);
         char buf[64];
         snprintf(buf, sizeof buf, "%d:%d%d%d/%d %d:%d%d%d/%d", r, f[0], f[1], f[2], bad, r2, g[0], g[1], g[2], bad2);
         return std::string(buf);
     },
     "0:101/1 4:000/1"},
    {"urlencoded fields are no files", "f=1", "",
     [] {
         char buf[16];
         int size = -1;
         cgiFilePtr fp = nullptr;
         std::string s = str(cgiFormFileName("f", buf, sizeof buf), buf);
         s += str(cgiFormFileContentType("f", buf, sizeof buf), buf);
         int rs = cgiFormFileSize("f", &size);
         s += std::to_string(rs) + ":" + std::to_string(size);
         s += " " + std::to_string(cgiFormFileOpen("f", &fp));
         s += " " + std::to_string(cgiFormFileOpen("g", &fp));
         int got;
         // Reading and closing a null file handle both answer 11; written without a gap they form
         // the "1111" at the end of the expected text.
         s += " " + std::to_string(cgiFormFileRead(nullptr, buf, 4, &got));
         s += std::to_string(cgiFormFileClose(nullptr));
         return s;
     },
     "8[]9[]10:0 10 4 1111"},
    {"cookies by name", "", "a=1; bb=hello; n=42; c",
     [] {
         // Four bytes hold three characters and the terminator, so hello is cut to "hel" with code
         // 1.
         char buf[4];
         int n = 0, m = 0;
         std::string s = str(cgiCookieString("bb", buf, sizeof buf), buf);
         s += str(cgiCookieString("a", buf, sizeof buf), buf);
         s += str(cgiCookieString("c", buf, sizeof buf), buf);
         // The name must match whole: b is not found although bb exists. The c at the end of the
         // header has no = and is neither found nor listed.
         s += str(cgiCookieString("b", buf, sizeof buf), buf);
         int rn = cgiCookieInteger("n", &n, 5);
         int rm = cgiCookieInteger("x", &m, 5);
         s += std::to_string(rn) + ":" + std::to_string(n) + std::to_string(rm) + ":" + std::to_string(m);
         char** a = nullptr;
         cgiFormResultType r = cgiCookies(&a);
         return s + " " + array(a, r);
     },
     "1[hel]0[1]4[]4[]0:424:5 0:a,bb,n,"},
};

// GoogleTest finds this overload through the type's namespace and prints the query for a failing
// case, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.query; }

class FormReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(FormReaders, AnswerAsTheRequestSays) {
    const ReaderCase& c = GetParam();
    Request r = get_request(c.query);
    r.env.push_back({"HTTP_COOKIE", c.cookie});
    auto probe = c.probe;
    // Wraps the probe as the request's main. It returns 0 after reporting, so the status is
    // checked first and the text is compared only if the run ended normally.
    r.main = [probe] {
        report(probe());
        return 0;
    };
    Outcome o = run_request(r);
    ASSERT_EQ(o.status, 0) << c.what;
    EXPECT_EQ(o.report, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, FormReaders, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return case_name(info.param.what); });

// The type is written in mixed case and carries a parameter, yet the body must still be parsed as
// urlencoded.
TEST(FormRequest, UrlencodedPostReadsTheWholeBody) {
    Request r = post_request("Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                             "page=3&name=J%C3%BCrgen+K&x=" + std::string(3000, 'y'));
    // The body of some 3000 bytes arrives in writes of 100, so a single read can't be relied on to
    // deliver it whole.
    r.write_chunk = 100;
    r.main = [] {
        char name[32];
        cgiFormString("name", name, sizeof name);
        int len = 0;
        cgiFormStringSpaceNeeded("x", &len);
        report(as_int("page") + " " + name + " " + std::to_string(len) + " " + std::to_string(cgiContentLength));
        return 3;
    };
    Outcome o = run_request(r);
    EXPECT_EQ(o.status, 3);  // cgiMain's result is the exit status
    EXPECT_EQ(o.report, "0:3 J\xC3\xBCrgen K 3001 " + std::to_string(r.body.size()));
    EXPECT_EQ(o.left, 0);
}

// The query "a=1&b=2" has 7 bytes, and that number must win over the 999 in the environment.
TEST(FormRequest, GetTakesTheQueryLengthAsContentLength) {
    Request r = get_request("a=1&b=2");
    r.env.push_back({"CONTENT_LENGTH", "999"});
    r.main = [] {
        report(std::to_string(cgiContentLength));
        return 0;
    };
    EXPECT_EQ(run_request(r).report, "7");
}

TEST(FormRequest, OtherContentTypesReachMainWithoutEntries) {
    Request r = post_request("text/plain", "a=1&b=2");
    r.main = [] {
        report(entries() + "|" + cgiContentType);
        return 0;
    };
    Outcome o = run_request(r);
    EXPECT_TRUE(o.main_ran);
    EXPECT_EQ(o.report, "|text/plain");
    // left counts body bytes nobody read: all 7 are still there, so the body was not consumed for
    // a type the parser does not handle.
    EXPECT_EQ(o.left, 7);
}

// A negative result from the init hook skips both parsing and main, yet the exit status is 0,
// unlike the 255 of a failed parse.
TEST(FormRequest, NegativeInitEndsTheRequestUnread) {
    Request r = post_request("application/x-www-form-urlencoded", "a=1&b=2");
    r.on_init = [] { return -1; };
    Outcome o = run_request(r);
    EXPECT_TRUE(o.init_ran);
    EXPECT_FALSE(o.main_ran);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.left, 7);
}

TEST(FormRequest, ShortUrlencodedBodyIsAnsweredWith400WithoutMain) {
    Request r = post_request("application/x-www-form-urlencoded", "a=1&b=2");
    // Relies on post_request adding the content length as the last variable. Only 7 bytes follow,
    // so the input ends before the announced 20.
    r.env.back().second = "20";  // announces more than is sent
    Outcome o = run_request(r);
    EXPECT_FALSE(o.main_ran);
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out.rfind("Status: 400 Bad Request\r\n", 0), 0u) << o.out;
}

TEST(FormRequest, EnvironmentGlobalsAreNeverNull) {
    Request r = get_request("");
    r.env.push_back({"REMOTE_USER", "admin"});
    // The media type is cut at the semicolon, the BOUNDARY parameter is found despite its
    // capitals, and its unquoted value ends at the blank, leaving abc.
    r.env.push_back({"CONTENT_TYPE", "multipart/form-data; charset=x; BOUNDARY=abc def"});
    r.main = [] {
        report(std::string(cgiRemoteUser) + "|" + cgiServerName + "|" + cgiCookie + "|" + cgiContentType + "|" +
               cgiMultipartBoundary);
        return 0;
    };
    EXPECT_EQ(run_request(r).report, "admin|||multipart/form-data|abc");
}

TEST(Output, HeadersAndEscapes) {
    Request r = get_request("");
    r.main = [] {
        cgiHeaderStatus(404, "Not Found");
        cgiHeaderLocation("/x");
        cgiHeaderCookieSetInteger("n", 5, 60, "/", "rec.local");
        cgiHeaderContentType("text/html");
        cgiHtmlEscape("<a href=\"x\">&</a>");
        // The length 3 covers just the quoted q, so the < after it must not appear in the output.
        cgiValueEscapeData("\"q\"<", 3);
        return 0;
    };
    Outcome o = run_request(r);
    // The status header closes with an empty line of its own: 21 characters, 4 for the two line
    // ends and 10 for "Location: " make the 35 compared.
    EXPECT_EQ(o.out.substr(0, 35), "Status: 404 Not Found\r\n\r\nLocation: ");
    // The expiry date depends on the clock, so the cookie line is checked in two parts, up to
    // "expires=" and from " GMT" on.
    EXPECT_NE(o.out.find("Set-Cookie: n=5; domain=rec.local; expires="), std::string::npos);
    EXPECT_NE(o.out.find(" GMT; path=/\r\nContent-type: text/html\r\n\r\n"
                         "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;&#34;q&#34;"),
              std::string::npos)
        << o.out;
}

}  // namespace
