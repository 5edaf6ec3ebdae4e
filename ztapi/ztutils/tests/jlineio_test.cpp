// Line I/O over streams, the paced and monitored file streams, the record
// array and the stream forms of base64.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base64stream.h"
#include "jlineio.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::thrown;

// A stream over a text that hands out at most chunk bytes per read, so that
// line ends can be made to fall at every position of a read.
class ChunkedStream : public JSocket {
public:
    ChunkedStream(std::string data, int chunk) : JSocket(nullptr, "chunked"), data_(std::move(data)), chunk_(chunk) {}
    int read(void* buffer, int size) override {
        // The smallest of the caller's size, the chunk and the remaining bytes. Once the text is
        // used up this gives 0, which marks the end of the stream.
        const int n = std::min<int>({size, chunk_, static_cast<int>(data_.size() - pos_)});
        std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return n;
    }
    // The chunk limit applies to reads only; a write is always taken whole.
    int write(const void* buffer, int size) override {
        written.append(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
        return size;
    }
    std::string written;

private:
    std::string data_;
    std::size_t pos_ = 0;
    int chunk_;
};

std::vector<std::string> linesOf(const std::string& input, int chunk) {
    JLineIO io(new ChunkedStream(input, chunk), true);
    // Storing each line as a std::string copies it, so the result doesn't depend on the reader's
    // buffer after the next readLine.
    std::vector<std::string> lines;
    while (const char* line = io.readLine()) lines.push_back(line);
    return lines;
}

struct TempFile {
    TempFile() {
        // mkstemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/ztlineio.XXXXXX";
        const int fd = ::mkstemp(name);
        // Only the name is needed; the tests open the file again through the stream class they
        // check.
        if (fd >= 0) ::close(fd);
        path = name;
    }
    ~TempFile() { ::unlink(path.c_str()); }
    std::string path;
};

}  // namespace

TEST(JLineIO, SplitsLinesAtEveryChunkPosition) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\nc", {"a", "b", "c"}},  // the unterminated tail comes at the end
        {"x\ry\n", {"x\ry"}},            // a lone CR stays in the line
        {"\r\n\n", {"", ""}},           {"one\r\ntwo\r\n", {"one", "two"}}, {"\r", {"\r"}}, {"", {}},
    };
    // The first input has 6 bytes and runs with chunks 1 to 7. With chunk 2 the reads are "a\r"
    // and "\nb", so the reader must hold back a CR at the end of a read until it sees the next
    // byte. The extra size past the end delivers everything at once.
    for (const Case& c : cases)
        for (int chunk = 1; chunk <= static_cast<int>(c.input.size()) + 1; ++chunk)
            EXPECT_EQ(linesOf(c.input, chunk), c.lines) << "chunk " << chunk << " of '" << c.input << "'";
}

TEST(JLineIO, LongLinesGrowTheBufferUpToTheCap) {
    const std::string longLine(5000, 'q');
    // The line end is byte 5001, so at 700 bytes a read it takes at least eight reads to reach it.
    // The short line after it checks that growing the buffer loses nothing.
    EXPECT_EQ(linesOf(longLine + "\n" + "end", 700), (std::vector<std::string>{longLine, "end"}));

    // No line end comes within the cap of 1024, so readLine has to give up with an error instead
    // of buffering all 3000 characters.
    JLineIO io(new ChunkedStream(std::string(3000, 'z') + "\n", 512), true);
    io.setMaxLineLength(1024);
    auto e = thrown([&] { io.readLine(); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(dynamic_cast<JTextError*>(e.get()), nullptr);
    EXPECT_LE(io.getReadBufferSize(), 4096);
}

TEST(JLineIO, WritesCrLfAndReadsBufferedBytesFirst) {
    auto* stream = new ChunkedStream("head\nrest-of-the-bytes", 8);
    JLineIO io(stream, true);
    // The count includes the added CR LF: three characters plus two.
    EXPECT_EQ(io.writeLine("abc"), 5);
    EXPECT_EQ(stream->written, "abc\r\n");
    const std::string wide(300, 'w');
    io.writeLine(wide.c_str());
    // The line needs 302 bytes with its CR LF; 606 pins down how far the buffer grows beyond that.
    EXPECT_EQ(io.getWriteBufferSize(), 606);

    // The first read brings eight bytes, "head\nres", so "res" stays in the buffer after this
    // line.
    EXPECT_STREQ(io.readLine(), "head");
    char buffer[32] = {};
    EXPECT_EQ(io.read(buffer, 10), 10);  // three buffered bytes, then the stream
    EXPECT_EQ(std::string(buffer, 10), "rest-of-th");
    // The text after "head" has 17 bytes and 10 are gone, so a request for 32 returns just the
    // remaining 7.
    EXPECT_EQ(io.read(buffer, 32), 7);
    EXPECT_EQ(io.readLine(), nullptr);

    // Without a stream both directions must throw; a null from readLine would look like a normal
    // end of input.
    JLineIO none;
    EXPECT_NE(thrown([&] { none.writeLine("x"); }), nullptr);
    EXPECT_NE(thrown([&] { none.readLine(); }), nullptr);
}

TEST(JLineIO, ReadsAFileStream) {
    TempFile file;
    // Binary mode keeps the mixed line ends exactly as written.
    std::ofstream(file.path, std::ios::binary) << "first\r\nsecond\nthird";
    JLineIO io(new JFileSocket(file.path.c_str(), 0, true), true);
    std::vector<std::string> lines;
    while (const char* l = io.readLine()) lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(JFileLimitedSocket, PacesWritesAndSurvivesLimitZero) {
    TempFile file;
    {
        // A limit of 0 turns pacing off. The enclosing block closes this stream before the same
        // file is opened again.
        JFileLimitedSocket unpaced(file.path.c_str(), 1, 0);
        EXPECT_EQ(unpaced.write("abc", 3), 3);
        char b[4];
        // The write left the position at 3, so the read needs to start over from the front.
        unpaced.rewind();
        EXPECT_EQ(unpaced.read(b, 3), 3);
    }
    JFileLimitedSocket paced(file.path.c_str(), 2, 1000);
    const std::string data(500, 'p');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(paced.write(data.data(), 500), 500);
    // 500 bytes at 1000 per second take half a second; 10 ms are allowed for timer slack. There is
    // no upper bound, so a slow machine can't fail the case.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(490));
}

TEST(JHeatFileSocket, RefusesWritesOnlyWhenTheCheckIsOn) {
    struct Hot : JHeatMonitor {
        bool isOverheated(int disk) override { return disk == 3; }
    } monitor;
    TempFile file;
    JHeatFileSocket f(file.path.c_str(), 2, true, &monitor);
    // The monitor is attached, but setHeatCheck has not been called yet, so the write goes
    // through.
    EXPECT_EQ(f.write("ok", 2), 2);
    f.setHeatCheck(3, true);
    auto e = thrown([&] { f.write("no", 2); });
    ASSERT_NE(e, nullptr);
    auto* heat = dynamic_cast<JOverHeatingError*>(e.get());
    ASSERT_NE(heat, nullptr);
    std::string message;
    heat->getMessage(message);
    EXPECT_EQ(message, "OverHeating error on disk 3");
    char small[10];
    heat->getMessage(small, sizeof small);
    // A buffer of 10 holds nine characters and the terminator, so the message is cut and still
    // properly ended.
    EXPECT_STREQ(small, "OverHeati");
    // The check stays on, but the monitor reports only disk 3 as hot.
    f.setHeatCheck(4, true);
    EXPECT_EQ(f.write("ok", 2), 2);
}

TEST(JVector, GrowsShrinksAndChecksIndexes) {
    struct Record {
        int a;
        char b[4];
    };
    JVector<Record> v(16);
    // Indexing past the end grows the array: the size becomes 21 and the capacity 20 + 16 = 36.
    v[20].a = 5;
    EXPECT_EQ(v.capacity(), 36);
    EXPECT_EQ(v.size(), 21);
    v[3].a = 3;
    v.remove(3);
    EXPECT_EQ(v.size(), 20);
    // Removing index 3 moves later records down by one, so the 5 stored at 20 is now at 19.
    EXPECT_EQ(v[19].a, 5);
    EXPECT_EQ(v.capacity(), 20);  // shrunk once 16 records were spare
    // Growth works upwards only; a negative index throws, and so does removing index 20 when the
    // last one is 19.
    EXPECT_NE(thrown([&] { v[-1]; }), nullptr);
    EXPECT_NE(thrown([&] { v.remove(20); }), nullptr);
}

TEST(Base64Stream, EncodesAndDecodesBetweenStreams) {
    ChunkedStream in("abcdefg", 3);
    ChunkedStream out("", 1);
    // Seven bytes make three groups, the last one padded, so 12 characters are written. Decoding
    // returns 7 and not 9, because the two padding signs carry no bytes.
    EXPECT_EQ(base64Encode(in, out), 12);
    EXPECT_EQ(out.written, "YWJjZGVmZw==");
    ChunkedStream text(out.written, 4);
    ChunkedStream bytes("", 1);
    EXPECT_EQ(base64Decode(text, bytes), 7);
    EXPECT_EQ(bytes.written, "abcdefg");
}
