// The firmware upload page (Lodex) run as the web server runs it, against
// the configuration service of the test process: multipart bodies as
// browsers and hostile clients send them, the image the service received
// compared byte for byte, and the upload block after every request.
#include "service_fixture.h"
#include "tests/support/cgi_request.h"
#include "tests/support/child_process.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

const char kBoundary[] = "----zt7Hq2";
// The form token: 32 hex characters.
const size_t kTokenLen = 32;

// A result page with the markers of the real one and its upload form.
const char kResTemplate[] =
    "<html><head>\n<!-- Language -->\n</head><body>\n"
    "<FORM method=\"post\" action=\"/cgi-bin/Lodex\" enctype=\"multipart/form-data\"\n"
    "      title='a > b'>\n"
    "<input type=\"file\" name=\"file\"><input type=\"submit\">\n</form>\n"
    "<script>\n<!-- Information -->\n<!-- Result -->\n</script>\n</body></html>\n";

struct part {
    std::string headers;  // the header lines, each with its line end
    std::string body;
};

part field(const std::string& name, const std::string& value) {
    return {"Content-Disposition: form-data; name=\"" + name + "\"\r\n", value};
}

part file(const std::string& data, const std::string& name = "fw.bin") {
    return {"Content-Disposition: form-data; name=\"file\"; filename=\"" + name +
                "\"\r\nContent-Type: application/octet-stream\r\n",
            data};
}

std::string multipart(const std::vector<part>& parts) {
    std::string body;
    for (const part& p : parts) body += std::string("--") + kBoundary + "\r\n" + p.headers + "\r\n" + p.body + "\r\n";
    return body + "--" + kBoundary + "--\r\n";
}

std::string image_of(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

struct received {
    std::string image;
    int calls = 0;
};

class LodexPageTest : public ServiceTest {
protected:
    void SetUp() override {
        ZT_SKIP_IF_TSAN();
        ServiceTest::SetUp();
        user_setting admin[CFG_USER_COUNT];
        memset(admin, 0, sizeof admin);
        admin[0] = make_user("admin", "pw", ACCESS_LEVEL_ADMIN, 1);
        admin[1] = make_user("viewer", "pw", ACCESS_LEVEL_OPERATOR, 1);
        dvr_config cfg;
        memset(&cfg, 0, sizeof cfg);
        memcpy(cfg.users, admin, sizeof admin);
        start(&cfg);
        lodex_set_complete_hook(
            [](const uint8_t* buf, uint32_t size, uint32_t lease, void* ctx) {
                auto* r = static_cast<received*>(ctx);
                r->image.assign(reinterpret_cast<const char*>(buf), size);
                ++r->calls;
                // As the recording application does once it has the image.
                KALDO_releaseTempBuf(lease);
            },
            &got);
        start_loop();
        page_dir = dir + "/cgi-bin";
        ASSERT_EQ(mkdir(page_dir.c_str(), 0700), 0);
        ASSERT_TRUE(zt_test::writeFile(page_dir + "/Res.htm", kResTemplate));
    }

    zt_test::ProgramResult run(zt_test::CgiRequest request) {
        request.extra.push_back("ZT_FORM_KEY_FILE=" + dir + "/form.key");
        return zt_test::runProgram(zt_test::cgiRun(ZT_PROGRAM_LODEX, request, page_dir));
    }
    zt_test::ProgramResult get(const std::string& user = "admin") {
        zt_test::CgiRequest r;
        r.user = user;
        return run(r);
    }
    // The token of the form that a GET of the page shows.
    std::string token() {
        std::string out = get().out;
        const std::string key = "name=FormToken value=\"";
        size_t at = out.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return out.substr(at, out.find('"', at) - at);
    }
    zt_test::ProgramResult post(const std::string& body, int length = -1) {
        zt_test::CgiRequest r;
        r.method = "POST";
        r.user = "admin";
        r.contentType = std::string("multipart/form-data; boundary=") + kBoundary;
        r.body = body;
        if (length >= 0) r.extra.push_back("CONTENT_LENGTH=" + std::to_string(length));
        return run(r);
    }
    // The upload block once the service has served what was posted.
    data_ul_stat block() {
        for (int i = 0; i < 100 && msg_count(msgid) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        data_ul_stat st;
        EXPECT_EQ(lodex_get_status(shm, semid, &st), 0);
        return st;
    }

    received got;
    std::string page_dir;
};

const char kOk[] = "result.innerHTML = SYSTEM_FIRMWARE_UPG18\n";
const char kNoFile[] = "result.innerHTML = SYSTEM_FIRMWARE_UPG19\n";

TEST_F(LodexPageTest, GetShowsTheFormWithItsTokenAndNoResult) {
    zt_test::ProgramResult r = get();
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    zt_test::CgiResponse page = zt_test::splitResponse(r.out);
    EXPECT_NE(page.header.find("Content-type: text/html"), std::string::npos) << page.header;
    EXPECT_EQ(page.body.find("result.innerHTML"), std::string::npos) << page.body;
    // The renderer puts the token right after the form's opening tag, which
    // here spans two lines and holds a quoted ">".
    const std::string opening = "      title='a > b'><input type=hidden name=FormToken value=\"";
    EXPECT_NE(page.body.find(opening), std::string::npos) << page.body;
    EXPECT_EQ(token().size(), static_cast<size_t>(kTokenLen));
    EXPECT_EQ(block().status, 0u) << "no upload started";
    EXPECT_EQ(KALDO_currentLease(), 0u);
}

// The image is the file part as the request parser reads the parts: text
// fields (also one with an empty file name, an empty file field), header
// lines that end in a bare LF or that carry no ":" never make or change it.
TEST_F(LodexPageTest, OnlyTheFilePartBecomesTheImage) {
    const std::string t = token();
    ASSERT_FALSE(t.empty());
    const std::string data = image_of(40000, 3);
    part bare_lf = file(data);
    bare_lf.headers = "Content-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\nContent-Type: x/y\n";
    part junk_line = file(data);
    junk_line.headers =
        "Content-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\nX-Junk\r\n"
        "Content-Type: application/octet-stream\r\n";
    part empty_file = {
        "Content-Disposition: form-data; name=\"spare\"; filename=\"\"\r\n"
        "Content-Type: application/octet-stream\r\n",
        "not the image"};
    struct upload_case {
        const char* what;
        std::vector<part> parts;
    } cases[] = {
        {"file alone", {field("FormToken", t), file(data)}},
        {"text fields around it", {field("FormToken", t), field("note", "before"), file(data), field("after", "1")}},
        {"empty file field before it", {field("FormToken", t), empty_file, file(data)}},
        {"headers ending in LF", {field("FormToken", t), bare_lf}},
        {"a header line without a colon", {field("FormToken", t), junk_line}},
    };
    for (const auto& c : cases) {
        got = received();
        zt_test::ProgramResult r = post(multipart(c.parts));
        EXPECT_TRUE(r.exitedWith(0)) << c.what << ": " << r.describe();
        EXPECT_NE(r.out.find(kOk), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(block().status, static_cast<uint32_t>(LODEX_TRANSFERRING)) << c.what;
        EXPECT_EQ(got.calls, 1) << c.what;
        EXPECT_TRUE(got.image == data) << c.what << ": " << got.image.size() << " bytes";
    }

    // A text field with an empty file name and no file is no image at all.
    got = received();
    zt_test::ProgramResult r = post(multipart({field("FormToken", t), empty_file}));
    EXPECT_NE(r.out.find(kNoFile), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kOk), std::string::npos) << r.out;
    EXPECT_EQ(got.calls, 0);
}

TEST_F(LodexPageTest, UploadWithoutTheFormTokenIsRefusedBeforeItStarts) {
    const std::string data = image_of(5000, 4);
    for (const std::string& t : {std::string(), std::string(kTokenLen, 'a'), token() + "0"}) {
        std::vector<part> parts = {file(data)};
        if (!t.empty()) parts.insert(parts.begin(), field("FormToken", t));
        zt_test::ProgramResult r = post(multipart(parts));
        zt_test::CgiResponse page = zt_test::splitResponse(r.out);
        EXPECT_NE(page.header.find("Status: 403"), std::string::npos) << t << ": " << r.out;
        EXPECT_NE(page.body.find("form token missing or wrong"), std::string::npos) << page.body;
        EXPECT_EQ(block().status, 0u) << t;
        EXPECT_EQ(KALDO_currentLease(), 0u) << t;
        EXPECT_EQ(got.calls, 0);
    }
    // The same token after the file: the file arrived first, unchecked.
    zt_test::ProgramResult r = post(multipart({file(data), field("FormToken", token())}));
    EXPECT_NE(r.out.find("Status: 403"), std::string::npos) << r.out;
    EXPECT_EQ(got.calls, 0);
}

// A body that ends early leaves no upload behind: the service cancels it
// and the next upload goes through.
TEST_F(LodexPageTest, UploadCutShortIsCancelledAndTheNextOneGoesThrough) {
    const std::string t = token();
    const std::string data = image_of(50000, 5);
    const std::string body = multipart({field("FormToken", t), file(data)});
    zt_test::ProgramResult cut = post(body.substr(0, 30000), static_cast<int>(body.size()));
    EXPECT_EQ(cut.out.find(kOk), std::string::npos) << cut.out;
    data_ul_stat st = block();
    EXPECT_EQ(st.status, 0u) << "the upload is left transferring";
    EXPECT_EQ(KALDO_currentLease(), 0u);
    EXPECT_EQ(got.calls, 0);

    zt_test::ProgramResult whole = post(body);
    EXPECT_NE(whole.out.find(kOk), std::string::npos) << whole.out;
    EXPECT_EQ(got.calls, 1);
    EXPECT_TRUE(got.image == data);
}

}  // namespace
