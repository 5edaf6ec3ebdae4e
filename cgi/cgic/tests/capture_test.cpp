// Capture files: a request saved during one run restores in another.
#include "request_runner.h"

#include "cgic.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

using namespace cgitest;

namespace {

// Checks that cgiWriteEnvironment and cgiReadEnvironment carry a request from one run to another.
// Each test works on a temporary file that the fixture creates and removes. The hooks given to
// run_request do the saving or loading inside the request and send back a text through report,
// which the test compares. The result codes are appended to that text as digits, so 2 stands for
// cgiEnvironmentSuccess.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cgic_capture_XXXXXX";
        // mkstemp fills in the X characters in place, so the template must be a writable array.
        // Only the name is kept; the file is written later by path.
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override { unlink(path_.c_str()); }
    std::string path_;
};

std::string summary() {
    std::string s = std::string(cgiRequestMethod) + "|" + cgiRemoteUser + "|" + cgiContentType + "|" +
                    std::to_string(cgiContentLength) + "|";
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        // Stays -1 in the text if cgiFormFileSize stores no size.
        int size = -1;
        cgiFormFileSize(e->attr, &size);
        s += std::string(e->attr) + "=" + e->value + "," + e->fileName + "," + std::to_string(size) + ";";
    }
    return s;
}

TEST_F(Capture, RestoresTheSavedRequest) {
    const std::string b = "cap";
    Request save =
        multipart_request(b, multipart_body(b, {text_part("cmd", "1"), file_part("fw", "f.bin", test_bytes(2000))}));
    save.env.push_back({"REMOTE_USER", "admin"});
    std::string path = path_;
    save.main = [path] {
        report(summary() + " " + std::to_string(cgiWriteEnvironment(path.c_str())));
        return 0;
    };
    Outcome saved = run_request(save);
    ASSERT_EQ(saved.status, 0);
    // The last two characters are the write result; they are cut off below to leave the bare
    // summary.
    ASSERT_EQ(saved.report.substr(saved.report.size() - 2), " 2");

    Request load = get_request("ignored=1");
    load.main = [path] {
        // Must come before summary(), which then shows the restored request and not "ignored=1".
        int r = cgiReadEnvironment(path.c_str());
        std::string s = summary() + " " + std::to_string(r) + std::to_string(cgiRestored);
        cgiFilePtr fp;
        char c;
        int got;
        s += " " + std::to_string(cgiFormFileOpen("fw", &fp));
        // Expects cgiFormEOF on the very first byte: the part's size is restored, but its body was
        // never kept.
        s += std::to_string(cgiFormFileRead(fp, &c, 1, &got));
        cgiFormFileClose(fp);
        report(s);
        return 0;
    };
    Outcome loaded = run_request(load);
    ASSERT_EQ(loaded.status, 0);
    // Reads as 2 for the restore, 1 for cgiRestored, 0 for the open and 13 for the read.
    std::string expected = saved.report.substr(0, saved.report.size() - 2) + " 21 013";
    EXPECT_EQ(loaded.report, expected);
    // Guards against two equally empty summaries: 5 characters of "POST|", 6 of "admin|" and 16 of
    // the content type make 27.
    EXPECT_EQ(expected.substr(0, 27), "POST|admin|multipart/form-d");
}

// A decoded "%00" ends the value as a C string; the entry still holds every
// byte its count states, and a capture keeps them.
TEST_F(Capture, ValuesHoldingANulKeepTheirBytes) {
    auto values = [] {
        std::string s;
        // valueLength + 1 takes in the closing NUL too, so a lost terminator would also show.
        for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next)
            s += std::string(e->attr) + "=" + std::string(e->value, (size_t)e->valueLength + 1) + ";";
        return s;
    };
    // The length is given because the literal holds NULs and would otherwise end after "id=ab". It
    // is 10 bytes for the first field and 5 for the second.
    const std::string expected = std::string("id=ab\0cd\0;n=7\0;", 15);
    Request save = get_request("id=ab%00cd&n=7");
    std::string path = path_;
    save.main = [path, values] {
        report(values() + std::to_string(cgiWriteEnvironment(path.c_str())));
        return 0;
    };
    Outcome saved = run_request(save);
    ASSERT_EQ(saved.status, 0);
    EXPECT_EQ(saved.report, expected + "2");

    Request load = get_request("ignored=1");
    load.main = [path, values] {
        const int r = cgiReadEnvironment(path.c_str());
        report(values() + std::to_string(r));
        return 0;
    };
    Outcome loaded = run_request(load);
    ASSERT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.report, expected + "2");
}

TEST_F(Capture, DamagedFilesAreRefused) {
    struct Damage {
        const char* what;
        std::string bytes;
        int expected;
    };
    // Builds a string as the capture file stores it: a 4-byte length in the machine's byte order,
    // then the bytes without a NUL.
    auto str = [](const std::string& s) {
        int32_t n = static_cast<int32_t>(s.size());
        return std::string(reinterpret_cast<const char*>(&n), 4) + s;
    };
    // Claims about 2 GB, far more than the file holds, so the length must be checked against the
    // real data.
    int32_t huge = 0x7ffffff0;
    // The smallest capture that loads: the version, 20 empty strings and a zero int. The damaged
    // entries are appended to it, so the reader gets past the header before it fails.
    std::string header = str("CGIP2.0");
    for (int i = 0; i < 20; ++i) header += str("");
    int32_t zero = 0;
    header += std::string(reinterpret_cast<const char*>(&zero), 4);
    // The 8-byte tails are two little-endian ints. In the last damaged case the count says 3 while
    // "xy" has 2 bytes.
    const Damage cases[] = {
        {"wrong version", str("CGIP1.0"), cgiEnvironmentWrongVersion},
        {"string longer than the file", str("CGIP2.0") + std::string(reinterpret_cast<const char*>(&huge), 4),
         cgiEnvironmentIO},
        {"cut inside an entry", header + str("a") + str("1"), cgiEnvironmentIO},
        {"file flag with missing bytes",
         header + str("a") + str("") + str("x") + str("") + std::string("\x05\0\0\0\x01\0\0\0", 8), cgiEnvironmentIO},
        {"form value shorter than its count",
         header + str("a") + str("xy") + str("") + str("") + std::string("\x03\0\0\0\0\0\0\0", 8), cgiEnvironmentIO},
        {"header only", header, cgiEnvironmentSuccess},
    };
    for (const Damage& d : cases) {
        {
            // The inner block closes the stream, so the bytes are in the file before the request
            // runs.
            std::ofstream f(path_, std::ios::binary | std::ios::trunc);
            f << d.bytes;
        }
        Request load = get_request("keep=1");
        std::string path = path_;
        load.main = [path] {
            int r = cgiReadEnvironment(path.c_str());
            // The query "keep=1" gives the request an entry of its own. The expected text has no
            // "entries", so the list must be empty after a refused load too.
            report(std::to_string(r) + (cgiFormEntryFirst ? "entries" : ""));
            return 0;
        };
        Outcome o = run_request(load);
        EXPECT_EQ(o.report, std::to_string(d.expected)) << d.what;
    }
}

}  // namespace
