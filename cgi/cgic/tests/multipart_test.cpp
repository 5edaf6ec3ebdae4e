// Multipart bodies fed through a pipe: what the upload hook receives, what
// the entries say, and that no upload file outlives the request.
#include "request_runner.h"

#include "cgic.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

using namespace cgitest;

namespace {

// Feeds multipart bodies to the parser and checks three views of the same request: the pieces
// recorded from the upload hook, the entries that main sees, and the exit status or signal. Bodies
// are built from parts with this boundary, optionally written in small chunks, and run by
// run_request; hooks and main pass text back through report(). A part's bytes go to the hook,
// while its entry keeps only names, type and length. Main runs only after a complete parse, so
// tests of failing requests report from the hook instead.
const std::string kBoundary = "----------------------------4ebc6d0f8b1a7c33";

// Writes piece lengths with an e where the end mark is set: 2500 bytes give "1024 1024 452e ".
// Pieces of different parts follow each other, so an e also shows where a part ends.
std::string shape(const Outcome& o) {
    std::string s;
    for (const Piece& p : o.pieces) s += std::to_string(p.len) + (p.end ? "e " : " ");
    return s;
}

// The fields are value, length, file name, content type, tmp or - for an upload file, and the code
// and size from cgiFormFileSize. A text field ends in "10:0", a file of 3000 bytes in "0:3000".
std::string describe_entries() {
    std::string s;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        int size = -1;
        cgiFormResultType r = cgiFormFileSize(e->attr, &size);
        s += std::string(e->attr) + "[" + e->value + "," + std::to_string(e->valueLength) + "," + e->fileName + "," +
             e->contentType + "," + (e->tfileName[0] ? "tmp" : "-") + "," + std::to_string(r) + ":" +
             std::to_string(size) + "];";
    }
    return s;
}

struct SizeCase {
    size_t size;
    // Bytes per write when the body is sent; 0 sends it in one go. The expected shape must not
    // depend on it.
    size_t write_chunk;
    const char* expected_shape;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size; }

class UploadSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(UploadSizes, BodyArrivesInPiecesWithTheEndMarkOnTheLast) {
    const SizeCase& c = GetParam();
    std::string data = test_bytes(c.size);
    Request r = multipart_request(kBoundary, multipart_body(kBoundary, {file_part("fw", "image.bin", data)}));
    r.write_chunk = c.write_chunk;
    r.main = [] {
        report(describe_entries());
        return 0;
    };
    Outcome o = run_request(r);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(shape(o), c.expected_shape);
    // Compared as a bool so that a mismatch prints a short message and not the binary data.
    EXPECT_TRUE(o.joined() == data) << "upload bytes differ";
    EXPECT_EQ(o.report, "fw[," + std::to_string(c.size) +
                            ",image.bin,application/octet-stream,tmp,0:" + std::to_string(c.size) + "];");
}

// An empty file is the exception to the end mark: the hook is not called at all, but the entry and
// its upload file exist with size 0.
INSTANTIATE_TEST_SUITE_P(Table, UploadSizes,
                         ::testing::Values(SizeCase{2500, 0, "1024 1024 452e "}, SizeCase{2500, 1, "1024 1024 452e "},
                                           SizeCase{2500, 333, "1024 1024 452e "},
                                           // A body that fills its last piece exactly still ends
                                           // with the end mark, so the receiver knows it is whole.
                                           SizeCase{2048, 0, "1024 1024e "}, SizeCase{1024, 7, "1024e "},
                                           SizeCase{1, 0, "1e "}, SizeCase{0, 0, ""}),
                         [](const auto& info) {
                             // The chunk belongs in the name because size 2500 occurs three times
                             // and GoogleTest needs unique names.
                             return std::to_string(info.param.size) + "_bytes_written_by_" +
                                    (info.param.write_chunk ? std::to_string(info.param.write_chunk) : "all");
                         });

TEST(Multipart, PartsArriveInRequestOrderAndBecomeEntries) {
    std::string file = test_bytes(3000, 7);
    std::string body =
        multipart_body(kBoundary, {text_part("cmd", "1"), text_part("empty", ""),
                                   file_part("fw", "a;b \"x\".bin", file, "text/plain"), text_part("page", "9")});
    Request r = multipart_request(kBoundary, body);
    r.main = [] {
        char buf[16];
        // The field cmd was sent with one byte, but its entry value is empty, so the reader
        // answers 3 as for an empty field.
        report(describe_entries() + " " + std::to_string(cgiFormString("cmd", buf, sizeof buf)));
        cgiFilePtr fp = nullptr;
        int got = -1;
        report(" " + std::to_string(cgiFormFileOpen("fw", &fp)));
        // Opening works, but the first read answers 13 with 0 bytes: the contents went to the
        // hook, and the reported size of 3000 is not what can be read back here.
        int rr = cgiFormFileRead(fp, buf, sizeof buf, &got);
        report(std::to_string(rr) + ":" + std::to_string(got));
        report(std::to_string(cgiFormFileClose(fp)));
        return 0;
    };
    Outcome o = run_request(r);
    ASSERT_EQ(o.status, 0);
    // The empty part adds no piece; 3000 splits into 1024, 1024 and 952 between the single bytes
    // of cmd and page.
    EXPECT_EQ(shape(o), "1e 1024 1024 952e 1e ");
    EXPECT_TRUE(o.joined() == "1" + file + "9");
    // The file name is cut at its closing quote; the value of every
    // multipart field is "" (its body went to the hook).
    EXPECT_EQ(o.report,
              "cmd[,1,,,-,10:0];empty[,0,,,-,10:0];fw[,3000,a;b,text/plain,tmp,0:3000];"
              "page[,1,,,-,10:0]; 3 013:00");
}

TEST(Multipart, PartialBoundaryAcrossAPieceEdgeIsBodyData) {
    // Near-boundaries that straddle the 1024-byte edge of the hook's pieces
    // and the end of the body.
    std::string almost = "\r\n--" + kBoundary.substr(0, kBoundary.size() - 1);
    // After 1020 letters the near-boundary starts 4 bytes before the 1024 edge, and the Z stands
    // where the last boundary character would be. The data ends in the start of another one,
    // directly followed by the real delimiter.
    std::string data =
        std::string(1020, 'a') + almost + "Z" + std::string(1000, 'b') + "\r\n-" + "\r\n--" + kBoundary.substr(0, 10);
    Request r = multipart_request(kBoundary, multipart_body(kBoundary, {file_part("f", "x", data)}));
    r.write_chunk = 1021;
    Outcome o = run_request(r);
    ASSERT_EQ(o.status, 0);
    EXPECT_TRUE(o.joined() == data);
    EXPECT_EQ(o.joined().size(), data.size());
    EXPECT_EQ(o.pieces.back().end, 1);
}

TEST(Multipart, BoundaryPrefixRepeatsAreRescanned) {
    // "\r\n\r\n--" style overlaps: the delimiter starts inside a failed match.
    std::string data = "x\r\r\n--\r\n-\r\n--" + kBoundary.substr(0, 3) + "\r\n\r\n";
    Request r = multipart_request(kBoundary, multipart_body(kBoundary, {text_part("t", data)}));
    Outcome o = run_request(r);
    ASSERT_EQ(o.status, 0);
    EXPECT_TRUE(o.joined() == data);
}

TEST(Multipart, PreambleAndSkippedPartsNeverReachTheHook) {
    // The body of the skipped part looks like the headers of a form field. Since no boundary
    // precedes them they must not create an entry, so forged has to be missing from the report.
    Part attachment{"Content-Disposition: attachment; name=\"evil\"\r\n",
                    "Content-Disposition: form-data; name=\"forged\"\r\n\r\nsecret"};
    // The preamble is longer than one 1024-byte piece and ends with a line end, so that the first
    // boundary starts on a line of its own.
    std::string body = multipart_body(kBoundary, {attachment, text_part("ok", "yes")}, std::string(3000, 'p') + "\r\n");
    Request r = multipart_request(kBoundary, body);
    r.main = [] {
        report(describe_entries());
        return 0;
    };
    Outcome o = run_request(r);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(shape(o), "3e ");
    EXPECT_TRUE(o.joined() == "yes");
    EXPECT_EQ(o.report, "ok[,3,,,-,10:0];");
}

// A body that arrives in full but holds no boundary is not an error: main runs and finds no
// entries. Only a body shorter than announced is refused, as the next test shows.
TEST(Multipart, BodyWithoutBoundaryIsAnEmptySubmission) {
    Request r = multipart_request(kBoundary, test_bytes(5000));
    r.main = [] {
        report(describe_entries());
        return 0;
    };
    Outcome o = run_request(r);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.main_ran);
    EXPECT_TRUE(o.pieces.empty());
    EXPECT_EQ(o.report, "");
}

TEST(Multipart, BodyCutShortFailsWithoutMainAndLeavesNoFile) {
    std::string full = multipart_body(kBoundary, {file_part("fw", "a.bin", test_bytes(4000))});
    for (size_t cut : {full.size() - 60, full.size() - 2000, size_t{60}}) {
        Request r = multipart_request(kBoundary, full.substr(0, cut));
        r.env.back().second = std::to_string(full.size());  // the length announced the whole
        r.on_piece = [](char*, int, int) {
            // The hook runs once for each piece, so names are separated by a semicolon and the
            // first one is taken below.
            report(open_upload_file() + ";");
            return 0;
        };
        Outcome o = run_request(r);
        EXPECT_EQ(o.status, 255) << cut;
        EXPECT_FALSE(o.main_ran) << cut;
        EXPECT_EQ(o.out.rfind("Status: 400 Bad Request\r\n", 0), 0u) << cut << ": " << o.out;
        // With a cut before the first piece the hook never ran and there is no file name to check.
        if (!o.report.empty()) {
            std::string name = o.report.substr(0, o.report.find(';'));
            EXPECT_EQ(name.compare(0, 10, "/tmp/cgiup"), 0) << name;
            EXPECT_NE(access(name.c_str(), F_OK), 0) << name << " left behind";
        }
    }
}

// The 5000 bytes would make five pieces; after the refusal of the first, the hook must not be
// called again.
TEST(Multipart, HookRefusalAbortsTheParse) {
    Request r = multipart_request(kBoundary, multipart_body(kBoundary, {file_part("fw", "a.bin", test_bytes(5000))}));
    r.on_piece = [](char*, int, int) { return -1; };
    Outcome o = run_request(r);
    EXPECT_EQ(o.status, 255);
    EXPECT_FALSE(o.main_ran);
    EXPECT_EQ(o.pieces.size(), 1u);
}

// However the request ends, its upload file is gone afterwards.
enum class Ending { kReturn, kExit, kSignal, kHookAbort };

void PrintTo(Ending e, std::ostream* os) { *os << static_cast<int>(e); }

// The names are looked up by enum value, so their order has to follow that of Ending.
std::string ending_name(const ::testing::TestParamInfo<Ending>& info) {
    static const char* const names[] = {"Return", "Exit", "Signal", "HookAbort"};
    return names[static_cast<int>(info.param)];
}

class UploadFileCleanup : public ::testing::TestWithParam<Ending> {};

TEST_P(UploadFileCleanup, NoFileOutlivesTheRequest) {
    Ending how = GetParam();
    Request r = multipart_request(kBoundary, multipart_body(kBoundary, {file_part("fw", "a.bin", test_bytes(3000))}));
    r.on_piece = [how](char*, int, int end) {
        // Reports only on the last piece, so the report is exactly one path. This comes before the
        // signal is raised, since nothing after that would be sent.
        if (end) report(open_upload_file());
        if (end && how == Ending::kSignal) raise(SIGTERM);
        // Refuses the last piece, when the upload file already exists and the whole body has been
        // delivered.
        return end && how == Ending::kHookAbort ? -1 : 0;
    };
    r.main = [how] {
        if (how == Ending::kExit) exit(4);
        return 0;
    };
    Outcome o = run_request(r);
    // Without this check an empty report would pass the next line, because access also fails for
    // an empty path.
    ASSERT_EQ(o.report.compare(0, 10, "/tmp/cgiup"), 0) << o.report;
    EXPECT_NE(access(o.report.c_str(), F_OK), 0) << o.report << " left behind";
    switch (how) {
        case Ending::kReturn: EXPECT_EQ(o.status, 0); break;
        case Ending::kExit: EXPECT_EQ(o.status, 4); break;
        // A process killed by a signal has no exit status, so the signal number is compared here.
        case Ending::kSignal: EXPECT_EQ(o.signal, SIGTERM); break;
        case Ending::kHookAbort: EXPECT_EQ(o.status, 255); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, UploadFileCleanup,
                         ::testing::Values(Ending::kReturn, Ending::kExit, Ending::kSignal, Ending::kHookAbort),
                         ending_name);

// Both bodies fit in one piece, so the hook reports once for each part.
TEST(Multipart, FileLengthCountsWhatIsLeftBeforeEachBody) {
    std::string body = multipart_body(kBoundary, {text_part("a", "12345"), text_part("b", "x")});
    Request r = multipart_request(kBoundary, body);
    r.on_piece = [](char*, int, int) {
        report(std::to_string(cgiFormFileLength) + ",");
        return 0;
    };
    Outcome o = run_request(r);
    ASSERT_EQ(o.status, 0);
    std::string head_a = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
    // When a's body begins, only the first delimiter and headers have been consumed; the count
    // still includes later parts and delimiters.
    size_t left_a = body.size() - head_a.size();
    // Before b's body another 5 bytes of data, the line end of 2 and a second head are gone. Both
    // names have one letter, so head_a gives the length of b's head too.
    size_t left_b = left_a - (5 + 2 + head_a.size());
    EXPECT_EQ(o.report, std::to_string(left_a) + "," + std::to_string(left_b) + ",");
}

}  // namespace
