// The parser behind a real web server: lighttpd runs the probe programs
// through mod_cgi and curl sends the forms, as a browser would.
#include "tests/support/lighttpd/lighttpd_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>

using zt_test::LighttpdServer;
using zt_test::readFile;
using zt_test::runTool;

namespace {

// Sends complete HTTP requests with curl to a lighttpd that runs the two probe programs as CGI,
// and checks both the response and what the upload hook received. The fixture installs the probes
// and starts the server before a test body runs. The form probe answers with the parsed fields;
// the upload probe also leaves received.bin and pieces.txt in cgi-bin, which the tests read back
// after curl has returned. Responses and generated upload files are kept under the server's root
// directory.
class BehindLighttpd : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can count on a
    // started server.
    void SetUp() override {
        ASSERT_TRUE(web_.add_program("form", ZT_PROGRAM_CGIC_FORM_PROBE));
        ASSERT_TRUE(web_.add_program("upload", ZT_PROGRAM_CGIC_UPLOAD_PROBE));
        ASSERT_TRUE(web_.start()) << web_.error_log();
    }

    // Runs curl with `args`; returns the status code, the body in *body.
    int curl(std::vector<std::string> args, std::string* body) {
        std::string out_path = web_.root() + "/response";
        // The body goes to the file and the status code alone to standard output, so the two can't
        // mix. Without curl's fail option a 400 is still a normal exit, which lets refusals be
        // tested.
        std::vector<std::string> argv = {"-sS", "--max-time", "60", "-o", out_path, "-w", "%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        zt_test::ProgramResult r = runTool("curl", argv);
        // On this path *body keeps its old content, so look at the status before the body.
        if (!r.exitedWith(0)) return -1;
        *body = readFile(out_path);
        return atoi(r.out.c_str());
    }

    // The bytes follow from the size alone, so a failure can be repeated with the same file. The
    // stream closes on return, and the data is on disk before curl opens it.
    std::string write_upload(const std::string& name, size_t size) {
        std::string path = web_.root() + "/" + name;
        std::ofstream f(path, std::ios::binary);
        unsigned x = static_cast<unsigned>(size) + 17;
        for (size_t i = 0; i < size; ++i) {
            x = x * 1103515245u + 12345u;
            char c = static_cast<char>(x >> 16);
            if (i % 500 == 0) c = '-';  // dashes and line ends as a boundary begins
            if (i % 500 == 1) c = '\r';
            if (i % 500 == 2) c = '\n';
            f.put(c);
        }
        return path;
    }

    static std::string md5(const std::string& path) {
        zt_test::ProgramResult r = runTool("md5sum", {path});
        if (!r.exitedWith(0)) return "md5sum failed";
        // md5sum prints the digest, a blank and the path; cutting at the blank lets files with
        // different paths be compared.
        return r.out.substr(0, r.out.find(' '));
    }

    std::string cgi_file(const std::string& name) { return web_.docroot() + "/cgi-bin/" + name; }

    LighttpdServer web_;
};

TEST_F(BehindLighttpd, GetAndUrlencodedPostReachTheProgram) {
    std::string body;
    ASSERT_EQ(curl({web_.url("/cgi-bin/form?page=3&cmd=1&page=4&x=%2B+y")}, &body), 200) << web_.error_log();
    // For a GET the length is that of the undecoded query, 27 bytes here, while the numbers in
    // parentheses count decoded bytes.
    EXPECT_EQ(body,
              "method=GET user= length=27\npage=3 (1) [] []\ncmd=1 (1) [] []\n"
              "page=4 (1) [] []\nx=+ y (3) [] []\n");

    ASSERT_EQ(curl({"--data", "a=1&name=J%C3%BCrgen+K", web_.url("/cgi-bin/form")}, &body), 200);
    EXPECT_EQ(body, "method=POST user= length=22\na=1 (1) [] []\nname=J\xC3\xBCrgen K (9) [] []\n");
}

TEST_F(BehindLighttpd, UploadsArriveWholeInPiecesEndingWithTheMark) {
    for (size_t size : {size_t{2500}, size_t{4096}, size_t{1}, size_t{300000}}) {
        SCOPED_TRACE(size);
        std::string file = write_upload("fw.bin", size);
        std::string body;
        ASSERT_EQ(
            curl({"-F", "cmd=1", "-F", "fw=@" + file + ";type=application/x-tar", web_.url("/cgi-bin/upload")}, &body),
            200)
            << web_.error_log();
        EXPECT_EQ(body, "cmd (1) [] [] size=0\nfw (" + std::to_string(size) +
                            ") [fw.bin] [application/x-tar] size=" + std::to_string(size) + "\n");

        // The hook saw the text field's byte, then the file, in order.
        std::string received = readFile(cgi_file("received.bin"));
        // Must hold before the first byte is split off below. The exact size also shows that a new
        // request does not append to the data of the previous round.
        ASSERT_EQ(received.size(), size + 1);
        EXPECT_EQ(received[0], '1');
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // when md5 reads it.
        std::ofstream(web_.root() + "/file_part.bin", std::ios::binary) << received.substr(1);
        EXPECT_EQ(md5(web_.root() + "/file_part.bin"), md5(file));

        // Pieces of 1024 but the last, which carries the end mark, also when
        // the size is a multiple of 1024.
        std::string pieces = readFile(cgi_file("pieces.txt"));
        std::string expected = "1 1\n";
        // Builds the expected list: 2500 gives 1024, 1024 and 452 with the mark on the last; 4096
        // gives four pieces of 1024, the fourth marked, and no empty piece after it.
        for (size_t left = size; left > 0;) {
            size_t n = left > 1024 ? 1024 : left;
            left -= n;
            expected += std::to_string(n) + (left ? " 0\n" : " 1\n");
        }
        EXPECT_EQ(pieces, expected);
    }
}

TEST_F(BehindLighttpd, OverlongBoundaryIsRefusedWithAnAnswer) {
    // One character above the 70 that MIME allows. The body below is well formed with this
    // boundary, so its length is the only reason to refuse.
    std::string boundary(71, 'x');
    std::string data =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + boundary + "--\r\n";
    std::string body;
    EXPECT_EQ(curl({"-H", "Content-Type: multipart/form-data; boundary=" + boundary, "--data-binary", data,
                    web_.url("/cgi-bin/upload")},
                   &body),
              400);
    EXPECT_EQ(body, "Invalid multipart boundary.\n");
    EXPECT_EQ(readFile(cgi_file("pieces.txt")), "");
}

}  // namespace
