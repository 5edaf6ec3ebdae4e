// The firmware upload page as a browser meets it: serve.sh brings up the
// configuration service and lighttpd with digest authentication, curl posts
// files as a multipart form, and the image that the service received (the
// file it writes for every complete upload) must carry the file's md5. The
// test process has an IPC namespace of its own, which the script shares.
#include "cfg/cfg_access.h"
#include "cfg/shm.h"
#include "tests/support/lighttpd/served_web.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace {

std::string md5_of(const std::string& path) {
    zt_test::ProgramResult r = zt_test::runTool("md5sum", {path});
    if (!r.exitedWith(0) || r.out.size() < 32) return "";
    return r.out.substr(0, 32);
}

class LodexWebTest : public testing::Test {
protected:
    void SetUp() override {
        if (!zt_test::haveTool("lighttpd") || !zt_test::haveTool("curl") || !zt_test::haveTool("md5sum"))
            GTEST_SKIP() << "lighttpd, curl or md5sum missing";
        std::string seen;
        ASSERT_TRUE(web.start({"--run", run + "/web"}, &seen)) << seen;
        url = web.url();
    }
    void TearDown() override { web.stop(); }

    std::string make_file(size_t size) {
        std::string path = run + "/fw_" + std::to_string(size) + ".bin";
        std::mt19937 gen(static_cast<unsigned>(size));
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    // The form token of the upload form, as a browser finds it in the page.
    std::string token() {
        std::string page =
            zt_test::runTool("curl", {"-s", "-m", "60", "--digest", "-u", "aaa:8403", url + "cgi-bin/Lodex"}).out;
        const std::string key = "name=FormToken value=\"";
        size_t at = page.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return page.substr(at, page.find('"', at) - at);
    }

    // Posts the form fields with curl as user aaa, after the form token as
    // the form sends it; the page's text.
    std::string post(const std::vector<std::string>& fields) {
        std::vector<std::string> args = {"-s", "-m", "240", "--digest", "-u", "aaa:8403"};
        args.push_back("-F");
        args.push_back("FormToken=" + token());
        for (const std::string& f : fields) {
            args.push_back("-F");
            args.push_back(f);
        }
        args.push_back(url + "cgi-bin/Lodex");
        return zt_test::runTool("curl", args).out;
    }

    // The md5 of the image the service saved, once it equals want (the
    // service writes it on its own thread just after the last move).
    std::string saved_md5(const std::string& want) {
        std::string got;
        for (int i = 0; i < 100; ++i) {
            got = md5_of(run + "/web/firmware.bin");
            if (got == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return got;
    }

    zt_test::TempDir tmp{"lodex_web_test"};
    std::string run = tmp.path();
    zt_test::ServedWeb web;
    std::string url;
};

TEST_F(LodexWebTest, UploadsArriveWhole) {
    for (size_t size : {1u, 800u, 1023u, 1024u, 16384u, 40000u, 40960u}) {
        SCOPED_TRACE(size);
        std::string file = make_file(size);
        std::string page = post({"file=@" + file});
        EXPECT_NE(page.find("res = 0\n"), std::string::npos) << page;
        EXPECT_NE(page.find("result.innerHTML = SYSTEM_FIRMWARE_UPG18\n"), std::string::npos) << page;
        std::string want = md5_of(file);
        EXPECT_EQ(saved_md5(want), want);
    }
    // Text fields of the form never become part of the image.
    std::string file = make_file(5000);
    std::string page = post({"note=before", "file=@" + file, "after=1"});
    EXPECT_NE(page.find("SYSTEM_FIRMWARE_UPG18"), std::string::npos) << page;
    std::string want = md5_of(file);
    EXPECT_EQ(saved_md5(want), want);
}

TEST_F(LodexWebTest, FailuresAreReportedAsFailures) {
    std::string good = make_file(3000);
    std::string want = md5_of(good);
    ASSERT_NE(post({"file=@" + good}).find("SYSTEM_FIRMWARE_UPG18"), std::string::npos);
    ASSERT_EQ(saved_md5(want), want);

    // No file at all.
    std::string page = post({"note=hello"});
    EXPECT_NE(page.find("result.innerHTML = SYSTEM_FIRMWARE_UPG19\n"), std::string::npos) << page;

    // One byte more than the firmware buffer holds: refused before a byte
    // too many is handed on, and the saved image stays the last good one.
    std::string big = make_file(17000001);
    page = post({"file=@" + big});
    EXPECT_NE(page.find("result.innerHTML = SYSTEM_FIRMWARE_UPG20\n"), std::string::npos) << page.substr(0, 2000);
    EXPECT_EQ(md5_of(run + "/web/firmware.bin"), want);

    // A caller who is no administrator.
    cfg_shm* shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
    ASSERT_NE(shm, nullptr);
    int sem = get_sem(CFG_IPC_KEY);
    user_setting u;
    ASSERT_EQ(rw_user_setting(0, shm, sem, &u, 0), 0);
    u.access_level = ACCESS_LEVEL_OPERATOR;
    ASSERT_EQ(rw_user_setting(1, shm, sem, &u, 0), 0);
    detach_shm(shm);
    page = post({"file=@" + good});
    EXPECT_NE(page.find("not authorized"), std::string::npos) << page;
    EXPECT_NE(page.find("result.innerHTML = SYSTEM_FIRMWARE_UPG27\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("res = "), std::string::npos) << page;
}

}  // namespace
