// The frame's pieces on their own: escaping, template rendering, the motion
// grid text, the token digest and the model classes.
#include "cameras/camera_grid.h"
#include "frame/page_escape.h"
#include "frame/page_frame.h"
#include "frame/page_template.h"
#include "digest/sha256.h"

#include "cfg/cfg_shm.h"
#include "cfg/shm.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// The request parser's library wants the program's entry; these tests have
// none.
extern "C" int cgiMain() { return 0; }

namespace {

// Collects the output of page_escape in a memory stream. buf and len are only dependable once
// fclose has flushed the stream, so the string is built after it, and buf must then be freed
// because open_memstream allocates it. The default limit of 1000 is longer than the table's texts,
// so just the call that passes 3 is cut.
std::string escaped(const char* text, page_esc where, size_t max = 1000) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    page_escape(f, text, max, where);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// HTML output turns the five special characters into entities. Script output puts a backslash
// before quotes and backslashes, and writes angle brackets, ampersands and newlines as hex
// escapes, so a newline becomes the four characters \x0a and a closing script tag cannot end the
// script early. The two UTF-8 bytes of the accented letter pass unchanged.
TEST(PageEscape, EachPlaceGetsItsForm) {
    const struct {
        const char* in;
        page_esc where;
        const char* out;
    } cases[] = {
        {"Lobby 1", PAGE_ESC_HTML, "Lobby 1"},
        {"<b>&\"'", PAGE_ESC_HTML, "&lt;b&gt;&amp;&quot;&#39;"},
        {"\";alert(1);\"", PAGE_ESC_SCRIPT, "\\\";alert(1);\\\""},
        {"</script><x>", PAGE_ESC_SCRIPT, "\\x3c/script\\x3e\\x3cx\\x3e"},
        {"a\\b'\n&", PAGE_ESC_SCRIPT, "a\\\\b\\'\\x0a\\x26"},
        {"caf\xc3\xa9", PAGE_ESC_SCRIPT, "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.in, c.where), c.out) << c.in;
    EXPECT_EQ(escaped("abcdef", PAGE_ESC_HTML, 3), "abc");
    // A null text must write nothing. fclose still sets buf to an empty string, so the helper can
    // build its result as usual.
    EXPECT_EQ(escaped(nullptr, PAGE_ESC_HTML), "");
}

// Both emitters end their text with a newline because the marker's whole line goes, its newline
// included: "x <!-- B --> y\n" becomes "B\n".
void emit_a(FILE* out, void*) { fputs("A\n", out); }
void emit_b(FILE* out, void*) { fputs("B\n", out); }

// page_render reads from a path, so the text goes through a temporary file that is unlinked
// afterwards. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::string render(const std::string& text, int* rc = nullptr) {
    char path[] = "/tmp/pagetplXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Order matters: a line holding both markers gets the output of the earlier entry, here A. An
    // entry with a null emitter drops its line and puts nothing in its place. The count of 3
    // passed to page_render must follow this table.
    static const page_marker kMarkers[] = {{"<!-- A -->", emit_a}, {"<!-- B -->", emit_b}, {"<!-- Gone -->", nullptr}};
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    int r = page_render(path, f, kMarkers, 3, nullptr);
    fclose(f);
    unlink(path);
    if (rc) *rc = r;
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(PageTemplate, MarkersReplaceTheirWholeLine) {
    // With 290 characters in front, the marker starts well past byte 255. In the case with 250
    // characters the ten-byte marker covers bytes 250 to 259, so it lies across that boundary.
    const std::string long_head(290, 'x');
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain\nno markers\n", "plain\nno markers\n"},
        {"a\nx <!-- B --> y\nz", "a\nB\nz"},
        {"<!-- B --><!-- A -->\n", "A\n"},  // table order decides
        {"<!-- Gone -->\nkept\n", "kept\n"},
        {long_head + "<!-- A -->\n", "A\n"},
        // Straddles the place where a 255-byte read would have cut the line.
        {std::string(250, 'y') + "<!-- B -->" + std::string(40, 'z') + "\nend\n", "B\nend\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.in), c.out);
    // A template that cannot be opened must give -1 and leave the output empty. rc starts at 0 so
    // that only the call can make the check pass.
    int rc = 0;
    std::string nothing;
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    rc = page_render("/nonexistent/x.htm", f, nullptr, 0, nullptr);
    fclose(f);
    free(buf);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(len, 0u);
}

// Two numbers fill one row, the first in the high byte, so 1,2 gives 0x0102. Only the low eight
// bits count: 257,258 also gives 0x0102. Texts with fewer than 32 numbers return -1, yet the rows
// already read stay written. Their last number is not stored: 1,2,3,4 leaves row 1 at 0x0300, and
// a lone 1 changes nothing.
TEST(MotionGrid, ParseTable) {
    const struct {
        const char* text;
        int rc;
        uint16_t row0, row1, row14, row15;
    } cases[] = {
        {"1,2,3,4", -1, 0x0102, 0x0300, 0xAAAA, 0xAAAA},
        {"1", -1, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA},
        {"257,258,0,1", -1, 0x0102, 0x0000, 0xAAAA, 0xAAAA},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31", -1, 0x0102, 0x0304,
         0x1d1e, 0xAAAA},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32", 0, 0x0102, 0x0304,
         0x1d1e, 0x1f20},
    };
    for (const auto& c : cases) {
        uint16_t rows[16];
        // The filler shows which rows the parser left alone; zero would look the same as a parsed
        // 0,0.
        for (auto& r : rows) r = 0xAAAA;
        EXPECT_EQ(storeMDGrid(c.text, rows), c.rc) << c.text;
        EXPECT_EQ(rows[0], c.row0) << c.text;
        EXPECT_EQ(rows[1], c.row1) << c.text;
        EXPECT_EQ(rows[14], c.row14) << c.text;
        EXPECT_EQ(rows[15], c.row15) << c.text;
    }
    // The other rows start at zero. Going back to text, 0x1234 gives 18,52 and 0xff01 gives 255,1,
    // high byte first, and the quotes are part of the text.
    uint16_t rows[16] = {0x1234};
    rows[15] = 0xff01;
    char text[MD_GRID_TEXT_MAX];
    loadMDGrid(text, rows);
    EXPECT_EQ(std::string(text), "\"18,52,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255,1\"");
}

// Two lowercase digits for each byte, so a 32-byte digest gives 64 characters; b has room for the
// two digits and the terminator.
std::string hex(const uint8_t* d, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// The token goes into every form right after its opening tag, whatever the
// template holds; the older marker line is dropped.
TEST(FormToken, EveryFormGetsItsTokenAfterTheOpeningTag) {
    zt_test::TempDir keys("formkey");
    setenv("ZT_FORM_KEY_FILE", (keys.path() + "/form.key").c_str(), 1);
    // render passes no program or user, so page_render has to take them from here. The same pair
    // goes to page_form_token below, which makes t the token expected in the page.
    page_set_program("Test", "u");
    char t[PAGE_TOKEN_LEN + 1];
    page_form_token("Test", "u", t);
    ASSERT_EQ(strlen(t), static_cast<size_t>(PAGE_TOKEN_LEN));
    const std::string field = std::string("<input type=hidden name=FormToken value=\"") + t + "\">";
    // The tag name is matched in either case and as a whole word, so formula gets no field. A >
    // inside a quoted attribute does not end the tag, and a tag may run over several lines.
    const struct {
        std::string in, out;
    } cases[] = {
        {"<form method=post>x</form>\n", "<form method=post>" + field + "x</form>\n"},
        {"<FORM\n action=\"a>b\" title='>'\n>\n", "<FORM\n action=\"a>b\" title='>'\n>" + field + "\n"},
        {"<formula> <form>\n", "<formula> <form>" + field + "\n"},
        {"<form/>\n<!-- Form Token -->\n", "<form/>" + field + "\n"},
        {"no form here\n", "no form here\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.in), c.out) << c.in;
    // The variable belongs to the whole process, so it is cleared before the next test; the folder
    // it names goes away with keys.
    unsetenv("ZT_FORM_KEY_FILE");
}

// The key lives only in a folder that nobody else may write; anywhere else
// no token is made (and no store can succeed) rather than trust a key that
// another user could have planted.
TEST(FormToken, KeyOnlyInAFolderNobodyElseMayWrite) {
    zt_test::TempDir keys("formkey");
    const std::string open_dir = keys.path() + "/open", own = keys.path() + "/own";
    ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
    // mkdir applies the umask, so the open mode has to be set by chmod. The sticky bit does not
    // make the folder acceptable.
    ASSERT_EQ(chmod(open_dir.c_str(), 01777), 0);
    char t[PAGE_TOKEN_LEN + 1];
    setenv("ZT_FORM_KEY_FILE", (open_dir + "/form.key").c_str(), 1);
    page_form_token("Test", "u", t);
    // t was never initialised, so this also shows that a refusal still writes an empty string.
    EXPECT_STREQ(t, "");
    struct stat st;
    EXPECT_NE(lstat((open_dir + "/form.key").c_str(), &st), 0) << "no key made there";

    // A folder that does not exist yet is made private.
    setenv("ZT_FORM_KEY_FILE", (own + "/form.key").c_str(), 1);
    page_form_token("Test", "u", t);
    EXPECT_EQ(strlen(t), static_cast<size_t>(PAGE_TOKEN_LEN));
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat((own + "/form.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unsetenv("ZT_FORM_KEY_FILE");
}

TEST(TokenDigest, KnownVectors) {
    uint8_t out[SHA256_SIZE];
    sha256("abc", 3, out);
    EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes need a second 64-byte block, since the padding byte and the eight-byte length
    // bring them to 65.
    const char* two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    sha256(two_blocks, strlen(two_blocks), out);
    EXPECT_EQ(hex(out, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    hmac_sha256("Jefe", 4, "what do ya want for nothing?", 28, out);
    EXPECT_EQ(hex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

class ModelTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(create_shm(CFG_IPC_KEY, CFG_SHM_SIZE), 0);
        semid = create_sem(CFG_IPC_KEY, 1);
        shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
        ASSERT_NE(shm, nullptr);
    }
    // The pointer is detached before the segment behind it is removed, and both objects go so that
    // the next run can create them afresh under the same key.
    void TearDown() override {
        detach_shm(shm);
        remove_shm(CFG_IPC_KEY);
        remove_sem(CFG_IPC_KEY);
    }
    cfg_shm* shm = nullptr;
};

// In these rows g_IPchannelAmt is 20 for the four-relay models and 18 for the others. g_channelAmt
// follows the configured count up to 16, so 40 channels give 16.
TEST_F(ModelTest, ModelClasses) {
    const struct {
        uint8_t brand, model, channels;
        bool four_relay, three_group;
        int ip_end, analog;
    } cases[] = {
        {0, 0, 8, false, false, 18, 8}, {2, 0, 16, true, false, 20, 16}, {2, 2, 16, true, false, 20, 16},
        {0, 1, 4, true, false, 20, 4},  {1, 2, 4, false, true, 18, 4},   {0, 0, 40, false, false, 18, 16},
    };
    // The segment is shared by all rows, so each row sets all three fields. None sets a language,
    // hence the constant 0.
    for (const auto& c : cases) {
        shm->cfgmodel.g_brand = c.brand;
        shm->cfgmodel.g_model = c.model;
        shm->cfgmodel.g_channelAmt = c.channels;
        ASSERT_EQ(page_read_model(shm, nullptr), 0);
        EXPECT_EQ(page_four_relay(), c.four_relay);
        EXPECT_EQ(page_three_group(), c.three_group);
        EXPECT_EQ(g_IPchannelAmt, c.ip_end);
        EXPECT_EQ(g_channelAmt, c.analog);
        EXPECT_EQ(language, 0);
    }
}

}  // namespace
