// The MD5 tool against RFC 1321's vectors and coreutils md5sum, run as a
// program the way the recorder's maintenance scripts start it.
#include "digest/md5.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// Checks the MD5 code at two levels. One test calls the digest functions directly with the fixed
// vectors, whole and in pieces; the fixture's tests start the built program and compare its output
// and exit status. Some expected values come from hex_of, which uses the same digest functions
// declared in digest/md5.h, so the fixed vectors and md5sum are what tie the results to an
// independent source.
struct vector_case {
    const char* text;
    const char* digest;
};

// RFC 1321, appendix A.5, in the order the tool's -x prints them.
const vector_case rfc_vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string hex_of(const std::string& data) {
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(data.data(), data.size(), digest);
    char hex[MD5_HEX_SIZE];
    md5_hex(digest, hex);
    return hex;
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on each run and a failing
// size can be repeated.
std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = (char)(gen() & 0xff);
    return data;
}

// coreutils' digest of a file: the first 32 characters of its line.
std::string md5sum_of(const std::string& path) {
    zt_test::ProgramResult r = zt_test::runTool("md5sum", {path});
    // EXPECT, since ASSERT needs a function returning void. After a failure the short or empty
    // text is still returned, and the caller's comparison fails as well.
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.out.substr(0, 32);
}

// How the tool is started: standard input from a file, standard output to
// one, or neither.
struct Redirect {
    std::string input;
    std::string output;
};

class Md5Tool : public ::testing::Test {
protected:
    zt_test::ProgramResult tool(const std::vector<std::string>& args, const Redirect& redirect = {}) {
        zt_test::ProgramRun run;
        run.program = ZT_PROGRAM_MD5TEST;
        run.args = args;
        // Relative names such as a.bin and missing.bin are looked up in the test's own folder.
        run.workDir = dir_;
        // Without a file the program sees end of data at once instead of waiting on the terminal.
        run.inputFile = redirect.input.empty() ? "/dev/null" : redirect.input;
        run.outputFile = redirect.output;
        return zt_test::runProgram(run);
    }
    // Must stay ahead of dir_: members are initialised in declaration order, and dir_ is filled
    // from tmp_.
    zt_test::TempDir tmp_{"md5test"};
    std::string dir_ = tmp_.path();
};

TEST(Md5Digest, Rfc1321VectorsWholeAndInEveryTwoPieceSplit) {
    for (const auto& v : rfc_vectors) {
        std::string text = v.text;
        EXPECT_EQ(hex_of(text), v.digest) << '"' << text << '"';
        // Both ends are included, so either piece may be empty. With the 80-byte text, a cut at 30
        // leaves a part-filled 64-byte block that the second update must complete.
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            md5_context ctx;
            md5_init(&ctx);
            md5_update(&ctx, text.data(), cut);
            md5_update(&ctx, text.data() + cut, text.size() - cut);
            uint8_t digest[MD5_DIGEST_SIZE];
            md5_final(&ctx, digest);
            char hex[MD5_HEX_SIZE];
            md5_hex(digest, hex);
            // hex is a char array, so EXPECT_EQ would compare addresses rather than text.
            EXPECT_STREQ(hex, v.digest) << '"' << text << "\" cut at " << cut;
        }
    }
}

TEST_F(Md5Tool, TestSuitePrintsTheSevenRfcDigests) {
    zt_test::ProgramResult r = tool({"-x"});
    std::string expected;
    for (const auto& v : rfc_vectors) expected += std::string(v.digest) + "\n";
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, expected);
}

// Only -s takes the rest of its argument as text, so "-s-t" digests "-t". The other options must
// match whole: "-tx" and "-" are treated as file names.
TEST_F(Md5Tool, ArgumentsAreTakenLeftToRightByTheTable) {
    tmp_.write("a.bin", "hello\n");
    const std::string hello = hex_of("hello\n");
    struct arg_case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-sabc"}, hex_of("abc") + "\n"},
        {{"-s"}, hex_of("") + "\n"},
        {{"-sx"}, hex_of("x") + "\n"},
        {{"-s-t"}, hex_of("-t") + "\n"},
        {{"a.bin", "-sabc", "missing.bin"}, hello + "\n" + hex_of("abc") + "\n" + "missing.bin can't be opened\n"},
        {{"-q"}, "-q can't be opened\n"},
        {{"-"}, "- can't be opened\n"},
        {{"-tx"}, "-tx can't be opened\n"},
        {{"-x", "a.bin"},
         [] {
             std::string s;
             for (const auto& v : rfc_vectors) s += std::string(v.digest) + "\n";
             return s;
         }() +
             hello + "\n"},
    };
    for (const auto& c : cases) {
        zt_test::ProgramResult r = tool(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.exitStatus, 0) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        // Empty even for files that cannot be opened, because that message goes to standard
        // output.
        EXPECT_EQ(r.err, "") << shown;
    }
}

TEST_F(Md5Tool, TimingTrialDigestsTheMillionByteBlockAndGivesASpeed) {
    std::string million;
    // The pattern restarts with each 1000-byte block, as in the tool: byte 999 is 231 and the next
    // is 0. A single counter taken mod 256 over the million bytes would give another digest.
    for (int k = 0; k < 1000; ++k)
        for (int i = 0; i < 1000; ++i) million += (char)(i % 256);
    tmp_.write("million", million);
    const std::string expected = md5sum_of(dir_ + "/million");

    zt_test::ProgramResult r = tool({"-t"});
    EXPECT_EQ(r.exitStatus, 0);
    std::smatch m;
    // ASSERT, because the groups are read below. They point into r.out, which must stay unchanged
    // until then.
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex(" done\nDigest = ([0-9a-f]{32})\nTime = (-?[0-9]+) seconds\n"
                                            "Speed = ([0-9]+) bytes/second\n")))
        << r.out;
    EXPECT_EQ(m[1].str(), expected);
    // Zero is normal, as the trial may end within the same calendar second.
    EXPECT_GE(std::stol(m[2].str()), 0);
    EXPECT_GT(std::stol(m[3].str()), 0);
}

TEST_F(Md5Tool, FilesAndStandardInputMatchMd5sumAtBlockEdges) {
    // MD5 pads with one byte and an 8-byte length, so 55 bytes still fit one 64-byte block (55 + 1
    // + 8) and 56 need a second. The 1 MiB input takes the tool several 128 KiB reads.
    const size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 1023, 1024, 1025, 1 << 20};
    for (size_t size : sizes) {
        const std::string path = tmp_.write("data" + std::to_string(size), random_bytes(size, (unsigned)size));
        const std::string expected = md5sum_of(path) + "\n";

        zt_test::ProgramResult from_file = tool({path});
        EXPECT_EQ(from_file.exitStatus, 0) << size;
        EXPECT_EQ(from_file.out, expected) << "file of " << size << " bytes";

        zt_test::ProgramResult from_stdin = tool({}, {.input = path});
        EXPECT_EQ(from_stdin.exitStatus, 0) << size;
        EXPECT_EQ(from_stdin.out, expected) << "standard input of " << size << " bytes";
    }
}

TEST_F(Md5Tool, ReadAndWriteErrorsFailInsteadOfPrintingADigest) {
    // A directory opens for reading but every read fails.
    zt_test::ProgramResult file = tool({dir_, "-sabc"});
    // The failure is remembered while the next argument is still handled, so the digest of "abc"
    // is the only output.
    EXPECT_EQ(file.exitStatus, 1);
    EXPECT_EQ(file.out, hex_of("abc") + "\n");
    EXPECT_NE(file.err.find("Read error on " + dir_), std::string::npos) << file.err;

    zt_test::ProgramResult in = tool({}, {.input = dir_});
    EXPECT_EQ(in.exitStatus, 1);
    EXPECT_EQ(in.out, "");
    EXPECT_NE(in.err.find("Read error on standard input"), std::string::npos) << in.err;

    // Writes to /dev/full fail with ENOSPC. The digest can sit in the stdio buffer until the
    // tool's final fflush, which is where the error shows.
    zt_test::ProgramResult out = tool({"-sabc"}, {.output = "/dev/full"});
    EXPECT_EQ(out.exitStatus, 1);
    EXPECT_NE(out.err.find("Write error on standard output"), std::string::npos) << out.err;
}

}  // namespace
