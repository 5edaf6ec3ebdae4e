// File streams, file and directory operations, roll-back replacement and
// path texts, on real files in temporary folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "diag_capture.h"
#include "jsocket.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::thrown;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller opens it. Existing content is replaced.
void writeAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A fresh folder under the given parent, removed with everything in it
// (zt_test::TempDir always makes its folder under $TMPDIR; these tests also
// need one on the disk of the working folder and one in /dev/shm).
class TempDir {
public:
    // With no parent given the folder goes under $TMPDIR, or /tmp when that is unset. mkdtemp
    // replaces the six X characters in place, which is why the pattern is a modifiable string. On
    // failure path_ stays empty, and tests that name a parent assert on that.
    explicit TempDir(const std::string& parent = "") {
        std::string base = parent.empty() ? (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") : parent;
        std::string pattern = base + "/ztfiles.XXXXXX";
        char* made = ::mkdtemp(pattern.data());
        if (made) path_ = made;
    }
    ~TempDir() {
        // An empty path means no folder was made, so there is nothing to remove.
        if (!path_.empty()) zt_test::removeTree(path_);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The result is null both when nothing was thrown and when the error is of another kind, so one
// ASSERT_NE covers both. The pointer is borrowed and lives only as long as the unique_ptr.
JSysError* sysOf(const std::unique_ptr<JError>& e) { return dynamic_cast<JSysError*>(e.get()); }

}  // namespace

// Goes through the four open modes on real files: 0 needs an existing file, 1 creates a missing
// one, 2 empties an existing one, and 3 keeps the file only while the stream is open. It then
// reads through the stream interface and checks position, end of file and file information.
TEST(JFileSocket, OpenModes) {
    TempDir dir;
    const std::string missing = dir / "missing.bin";
    auto e = thrown([&] { JFileSocket f(missing.c_str(), 0, true); });
    ASSERT_NE(sysOf(e), nullptr);
    // The path is part of the reported function text, so the error alone tells which file could
    // not be opened.
    EXPECT_EQ(std::string(sysOf(e)->getFunction()), "CreateFile(\"" + missing + "\")");
    EXPECT_EQ(sysOf(e)->getCode(), 2u);

    {
        JFileSocket created(missing.c_str(), 1, true);
        EXPECT_EQ(created.write("abc", 3), 3);
    }
    EXPECT_EQ(zt_test::readFile(missing), "abc");
    { JFileSocket truncated(missing.c_str(), 2, true); }
    EXPECT_EQ(zt_test::readFile(missing), "");

    const std::string scratch = dir / "scratch.bin";
    {
        JFileSocket temporary(scratch.c_str(), 3, true);
        EXPECT_EQ(temporary.write("xy", 2), 2);
        EXPECT_TRUE(exists(scratch));
    }
    // The block above destroyed the stream, and with mode 3 that also removes the file.
    EXPECT_FALSE(exists(scratch));

    // Through the interfaces.
    writeAll(missing, "0123456789abcdefghij");
    JFileSocket f(missing.c_str(), 0, true);
    JISocket& in = f;
    EXPECT_STREQ(in.getTypeName(), "file");
    char buffer[64];
    EXPECT_EQ(in.read(buffer, 5), 5);
    // skip() returns 0 on success, not the number of bytes passed. After reading 5 and skipping 10
    // the position is 15, so the next read gets only the last 5 of the 20 bytes although 64 are
    // asked for, and the one after it returns 0 for end of file.
    EXPECT_EQ(in.skip(10), 0);
    EXPECT_EQ(f.tell(), 15);
    EXPECT_EQ(in.read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "fghij");
    EXPECT_EQ(in.read(buffer, sizeof buffer), 0);
    EXPECT_EQ(in.rewind(), 0);
    EXPECT_EQ(f.tell(), 0);
    std::uint32_t kind = 0;
    std::uint64_t size = 0;
    JTime created, written;
    f.getFileInformation(&kind, &size, &created, &written, nullptr);
    // Each output is optional, so a call with only null pointers must be accepted too.
    f.getFileInformation(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(size, 20u);
    EXPECT_FALSE(written < created);
    // The socket operations have no socket to act on.
    auto m = thrown([&] { in.getMaxMessageSize(); });
    ASSERT_NE(sysOf(m), nullptr);
    EXPECT_STREQ(sysOf(m)->getFunction(), "getsockopt");
    f.close();
    // A second close must do nothing; the destructor still follows at the end of the test.
    f.close();
}

TEST(JFileSocket, TruncateAndWritev) {
    TempDir dir;
    const std::string p = dir / "t.bin";
    JFileSocket f(p.c_str(), 1, true);
    char a[] = "hello ", b[] = "world";
    const JIOVec v[2] = {{a, 6}, {b, 5}};
    // The pieces are written one after the other and the result is their sum, 6 + 5 = 11. The file
    // is read back while the stream is still open, so the bytes must already have left the stream.
    EXPECT_EQ(f.writev(v, 2), 11);
    EXPECT_EQ(zt_test::readFile(p), "hello world");
    f.truncate(0);
    // Truncating to 0 has to move the position from 11 back to the start as well; otherwise the
    // next write would leave a gap of zero bytes in front of it.
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(zt_test::readFile(p), "");
}

TEST(JFileSocket, SharingIsAdvisoryWithinTheProcess) {
    TempDir dir;
    const std::string p = dir / "locked.bin";
    writeAll(p, "data");
    // The last argument says whether others may open the file. The holder refuses sharing, so the
    // second open fails although it offers sharing itself.
    auto holder = std::make_unique<JFileSocket>(p.c_str(), 0, false);
    auto e = thrown([&] { JFileSocket second(p.c_str(), 0, true); });
    ASSERT_NE(sysOf(e), nullptr);
    EXPECT_EQ(sysOf(e)->getCode(), 32u);  // sharing violation
    JFileSocket::deleteFile(p.c_str());   // delete sharing was granted
    EXPECT_FALSE(exists(p));
    holder.reset();

    writeAll(p, "data");
    // Two streams that both allow sharing can be open together, one of them in mode 1. The check
    // is simply that neither constructor throws.
    JFileSocket shared(p.c_str(), 0, true);
    JFileSocket also(p.c_str(), 1, true);
}

TEST(JFileSocket, MappedViews) {
    TempDir dir;
    const std::string p = dir / "map.bin";
    // The content spans many pages, so the view at 70000 cannot share its first page with the one
    // at 100.
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    writeAll(p, content);
    JFileSocket f(p.c_str(), 1, true);
    // Neither offset is a page boundary, where a mapping has to start, so the pointer returned
    // lies inside the mapping. With pages of 4096 bytes, offset 70000 is 368 bytes past the
    // boundary at 69632.
    char* view = static_cast<char*>(f.mmap(100, 10, false));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 10), content.substr(100, 10));
    char* far = static_cast<char*>(f.mmap(70000, 10, true));
    far[0] = '#';
    f.close();  // views outlive the stream
    EXPECT_EQ(view[0], content[100]);
    // munmap gets the pointer that mmap returned, not the page start, and has to find the mapping
    // from it.
    JFileSocket::munmap(view, 10);
    JFileSocket::munmap(far, 10);
    // The change made through the writable view has reached the file although the stream was
    // closed before the view was released.
    EXPECT_EQ(zt_test::readFile(p)[70000], '#');

    char local[16];
    // An address that did not come from mmap must give an error instead of unmapping part of the
    // stack.
    auto e = thrown([&] { JFileSocket::munmap(local, 16); });
    ASSERT_NE(sysOf(e), nullptr);
    EXPECT_STREQ(sysOf(e)->getFunction(), "UnmapViewOfFile");

    JFileSocket g(p.c_str(), 0, true);
    // The length alone just fits in 32 bits; with the offset of 100 the end lies at 4294967395,
    // which does not. The request must fail with an error, not with a shortened view.
    auto big = thrown([&] { g.mmap(100, 0xFFFFFFFFull, false); });
    ASSERT_NE(sysOf(big), nullptr);
    EXPECT_EQ(sysOf(big)->getCode(), 50u);
}

TEST(JFileSocket, FullDiskThrowsNoSpaceLeft) {
    // Opening /dev/full works but every write to it fails for lack of space, which gives the
    // disk-full error without filling a disk.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    JFileSocket f("/dev/full", 2, true);
    auto e = thrown([&] { f.write("x", 1); });
    ASSERT_NE(e, nullptr);
    auto* full = dynamic_cast<JNoSpaceLeftError*>(e.get());
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->getCode(), 112u);
    EXPECT_STREQ(full->getFunction(), "WriteFile");
}

TEST(JDirectIOSocket, AlignedBuffersAndIo) {
    for (unsigned alignment : {8u, 512u, 4096u}) {
        void* p = JDirectIOSocket::allocateAligned(1000, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
        std::memset(p, 1, 1000);
        JDirectIOSocket::freeAligned(p);
    }
    void* pages = JDirectIOSocket::allocatePages(5000, 512);
    ASSERT_NE(pages, nullptr);
    // 5000 bytes were asked for but 8192 are written: the allocation is expected to be rounded up
    // to whole pages, here two of 4096 bytes.
    std::memset(pages, 2, 8192);
    JDirectIOSocket::freePages(pages);

    // Direct I/O where the filesystem has it (the build tree), ordinary I/O
    // where it has not (tmpfs).
    for (const std::string& parent : {std::string("."), std::string("/dev/shm")}) {
        TempDir dir(parent);
        ASSERT_FALSE(dir.path().empty());
        const std::string p = dir / "direct.bin";
        // Direct I/O needs the memory address, the length and the file offset to be aligned, so
        // the block comes from allocatePages and is written whole at offset 0.
        void* block = JDirectIOSocket::allocatePages(4096, 512);
        std::memset(block, 'z', 4096);
        {
            JDirectIOSocket f(p.c_str(), 2, false);
            // The file system's own rule: a power of two of at least 512
            // that the page-sized block satisfies.
            const unsigned a = static_cast<JOSocket&>(f).getAlignment();
            EXPECT_GE(a, 512u);
            // Clearing the lowest set bit leaves 0 only for a power of two: 4096 & 4095 is 0,
            // whereas 1536 & 1535 is 1024.
            EXPECT_EQ(a & (a - 1), 0u);
            EXPECT_EQ(4096 % a, 0u) << parent;
            EXPECT_EQ(f.write(block, 4096), 4096);
        }
        EXPECT_EQ(zt_test::readFile(p), std::string(4096, 'z'));
        JDirectIOSocket::freePages(block);
    }
}

TEST(JFileSocket, MoveAcrossFilesystems) {
    // The two folders should lie on different file systems, where a plain rename cannot work and
    // the move has to copy the data and then delete the source.
    TempDir disk("."), memory("/dev/shm");
    ASSERT_FALSE(disk.path().empty());
    ASSERT_FALSE(memory.path().empty());
    const std::string from = memory / "a.txt", to = disk / "b.txt";
    writeAll(from, "moved");
    writeAll(to, "old");
    // Without permission to replace, an existing target makes the move fail, and its old content
    // must still be there afterwards.
    auto e = thrown([&] { JFileSocket::moveFile(from.c_str(), to.c_str(), false); });
    ASSERT_NE(sysOf(e), nullptr);
    EXPECT_STREQ(sysOf(e)->getFunction(), "MoveFileEx");
    EXPECT_EQ(zt_test::readFile(to), "old");
    JFileSocket::moveFile(from.c_str(), to.c_str(), true);
    EXPECT_EQ(zt_test::readFile(to), "moved");
    EXPECT_FALSE(exists(from));

    // The move left this name free, so the first copy succeeds; the second one finds the file it
    // made and is refused.
    JFileSocket::copyFile(to.c_str(), from.c_str(), false);
    EXPECT_EQ(zt_test::readFile(from), "moved");
    auto c = thrown([&] { JFileSocket::copyFile(to.c_str(), from.c_str(), false); });
    ASSERT_NE(sysOf(c), nullptr);
    EXPECT_STREQ(sysOf(c)->getFunction(), "CopyFile");
    EXPECT_EQ(sysOf(c)->getCode(), 80u);
}

TEST(JFileSocket, DirectoriesAndTheirSizes) {
    TempDir dir;
    const std::string tree = dir / "tree";
    JFileSocket::createDirectory(tree.c_str());
    auto again = thrown([&] { JFileSocket::createDirectory(tree.c_str()); });
    ASSERT_NE(sysOf(again), nullptr);
    EXPECT_EQ(std::string(sysOf(again)->getFunction()), "CreateDirectory(\"" + tree + "\")");
    JFileSocket::createDirectory((tree + "\\sub").c_str());  // backslashes are separators
    writeAll(tree + "/one", "12345");
    writeAll(tree + "/sub/two", "123");
    // A link back to the top must not be followed.
    ASSERT_EQ(::symlink("..", (tree + "/sub/up").c_str()), 0);

    // Starting from 100 shows that sizes are added to the caller's value: 100 + 5 + 3 = 108. The
    // margin of 64 leaves room for the link's own few bytes, but not for following it and counting
    // the tree again.
    std::uint64_t bytes = 100;
    EXPECT_EQ(JFileSocket::getDirectorySize(tree, &bytes), 3u);  // one, two and the link
    EXPECT_GE(bytes, 108u);
    EXPECT_LT(bytes, 108u + 64);

    std::uint32_t kind = 0;
    // A mixed run of trailing separators must not keep the directory from being found; kind 2 is a
    // directory and 1 a file.
    JFileSocket::getFileInformation((tree + "//\\").c_str(), &kind, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kind, 2u);

    // Fast listing (names only) and the find way (with kinds) agree.
    std::set<std::string> fast, found;
    JDirectoryIterator names((tree + "/").c_str(), "*");
    while (const char* n = names.next(nullptr, nullptr, nullptr, nullptr, nullptr)) fast.insert(n);
    JDirectoryIterator kinds(tree.c_str(), "*");
    while (const char* n = kinds.next(&kind, nullptr, nullptr, nullptr, nullptr))
        found.insert(std::string(n) + ":" + std::to_string(kind));
    // The listing includes the two dot entries and does not descend, so "two" and "up" inside
    // "sub" are missing.
    EXPECT_EQ(fast, (std::set<std::string>{".", "..", "one", "sub"}));
    EXPECT_EQ(found, (std::set<std::string>{".:2", "..:2", "one:1", "sub:2"}));
    JDirectoryIterator upper(tree.c_str(), "ON*");  // case-insensitive ASCII
    EXPECT_STREQ(upper.next(&kind, nullptr, nullptr, nullptr, nullptr), "one");
    EXPECT_EQ(upper.next(&kind, nullptr, nullptr, nullptr, nullptr), nullptr);

    // Constructing an iterator on a missing folder does not throw; the error comes with the first
    // next().
    JDirectoryIterator nowhere((dir / "absent").c_str(), "*");
    EXPECT_NE(thrown([&] { nowhere.next(nullptr, nullptr, nullptr, nullptr, nullptr); }), nullptr);

    auto notEmpty = thrown([&] { JFileSocket::removeDirectory(tree.c_str(), false); });
    ASSERT_NE(sysOf(notEmpty), nullptr);
    EXPECT_STREQ(sysOf(notEmpty)->getFunction(), "RemoveDirectory");
    // The recursive removal has to delete the link itself, because descending through it would
    // lead back to the top of the tree being removed.
    JFileSocket::removeDirectory(tree.c_str(), true);
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(dir.path()));  // the link's target survived
}

TEST(JFileSocket, CurrentAndTemporaryDirectories) {
    const std::string tmp = JFileSocket::getTempPath();
    EXPECT_FALSE(tmp.empty());
    EXPECT_NE(tmp.back(), '/');
    TempDir dir;
    // The current folder belongs to the whole process, so it is saved here and restored below,
    // before the temporary folder is deleted.
    const std::string saved = JFileSocket::getCurrentDirectory();
    std::string deep = dir.path();
    // Each round adds 41 characters until the path has at least 300, longer than the 260 of the
    // Windows MAX_PATH, and the whole text must still come back.
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        JFileSocket::createDirectory(deep.c_str());
    }
    JFileSocket::setCurrentDirectory(deep.c_str());
    EXPECT_EQ(JFileSocket::getCurrentDirectory(), deep);

    char first[32], second[32];
    // The 12 characters are eight hexadecimal digits and ".tmp". strtoul stops at the dot, so the
    // subtraction below compares the numbers alone: the second name must be the successor of the
    // first.
    EXPECT_EQ(JFileSocket::makeTempFileName(first, sizeof first), 12);
    JFileSocket::makeTempFileName(second, sizeof second);
    EXPECT_EQ(std::strtoul(second, nullptr, 16) - std::strtoul(first, nullptr, 16), 1u);
    EXPECT_STREQ(first + 8, ".tmp");

    FILE* f = JFileSocket::openTempFile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fputs("scratch", f), 1);
    // C requires a repositioning call between writing and reading on the same stream.
    std::rewind(f);
    char back[16] = {};
    EXPECT_NE(std::fgets(back, sizeof back, f), nullptr);
    EXPECT_STREQ(back, "scratch");
    std::fclose(f);
    JDirectoryIterator left(".", "*.tmp");
    EXPECT_EQ(left.next(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);  // nothing stays

    JFileSocket::setCurrentDirectory(saved.c_str());
    std::uint64_t freeBytes = 0, total = 0;
    JFileSocket::getDiskFreeSpace(dir.path().c_str(), &freeBytes, &total, nullptr);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
}

TEST(JFileSocket, PathTexts) {
    // The flag decides what is left when the text has nothing but separators: an empty string
    // without it, a single backslash with it. An empty text with the flag also becomes a
    // backslash.
    struct Trim {
        const char* in;
        bool root;
        const char* out;
    } trims[] = {{"a\\b\\\\/", false, "a\\b"}, {"\\/\\", false, ""}, {"\\/\\", true, "\\"}, {"", true, "\\"}};
    for (const Trim& t : trims) {
        std::string p = t.in;
        JFileSocket::removeTrailingSeparators(p, t.root);
        EXPECT_EQ(p, t.out) << t.in;
    }
    std::string p = "dir/";
    // A trailing slash is turned into a backslash, not followed by one. For an empty text the flag
    // chooses between leaving it empty and making it a lone backslash.
    JFileSocket::addTrailingSeparator(p, false);
    EXPECT_EQ(p, "dir\\");
    p.clear();
    JFileSocket::addTrailingSeparator(p, true);
    EXPECT_EQ(p, "");
    JFileSocket::addTrailingSeparator(p, false);
    EXPECT_EQ(p, "\\");

    // The split is at the last separator of either kind, and the flag says whether that separator
    // stays on the directory. For "x/y\z.txt" the directory is "x/y" or "x/y\". Without a
    // separator the directory is empty.
    struct Split {
        const char* in;
        bool with;
        const char* directory;
        const char* name;
    } splits[] = {
        {"x/y\\z.txt", false, "x/y", "z.txt"}, {"x/y\\z.txt", true, "x/y\\", "z.txt"}, {"file", true, "", "file"},
        {"\\file", false, "", "file"},         {"\\file", true, "\\", "file"},
    };
    for (const Split& s : splits) {
        // Both outputs start with text so that one left untouched, as could happen with an empty
        // directory, is noticed.
        std::string d = "junk", n = "junk";
        JFileSocket::splitPath(s.in, d, n, s.with);
        EXPECT_EQ(d, s.directory) << s.in;
        EXPECT_EQ(n, s.name) << s.in;
    }
}

TEST(JFileSocket, CreateDirectoriesMakesEveryLevel) {
    TempDir dir;
    const std::string deep = dir.path() + "/a\\b/c/";
    JFileSocket::createDirectories(deep.c_str());
    EXPECT_TRUE(exists(dir / "a/b/c"));
    JFileSocket::createDirectories(deep.c_str());  // existing levels are logged only

    const std::string saved = JFileSocket::getCurrentDirectory();
    // The name below is relative, so the current folder is moved into the temporary one, where a
    // folder created by mistake would be seen and later removed.
    JFileSocket::setCurrentDirectory(dir.path().c_str());
    // A name without any separator is not created: the call fails in its lookup and leaves nothing
    // behind.
    auto e = thrown([] { JFileSocket::createDirectories("logs"); });
    ASSERT_NE(sysOf(e), nullptr);
    EXPECT_STREQ(sysOf(e)->getFunction(), "FindFirstFile");
    EXPECT_FALSE(exists(dir / "logs"));
    JFileSocket::setCurrentDirectory(saved.c_str());
}

TEST(JFileSocket, RollBackUpdateAndLeftovers) {
    TempDir dir;
    const std::string target = dir / "software.reg";
    writeAll(target, "old");
    // Left-over side files are the target's name, a dot and a suffix. "software.regx" has no dot
    // there, so the clean-up must leave it alone.
    writeAll(target + ".1234", "stale");
    writeAll(dir / "software.regx", "other");
    std::unique_ptr<JFileSocket> f(JFileSocket::OpenWithRollBack(target.c_str()));
    char buffer[8];
    EXPECT_EQ(f->read(buffer, sizeof buffer), 3);
    f.reset();
    EXPECT_FALSE(exists(target + ".1234"));
    EXPECT_TRUE(exists(dir / "software.regx"));

    // The update goes to a side file next to the target, and the target changes only when
    // CloseUpdateWithRollBack puts the new content in its place. Until then a reader still gets
    // the old file.
    JFileSocket* update = JFileSocket::OpenUpdateWithRollBack(target.c_str());
    update->write("new content", 11);
    // A clean-up while the update is still being written leaves it alone.
    std::thread([&] { delete JFileSocket::OpenWithRollBack(target.c_str()); }).join();
    JFileSocket::CloseUpdateWithRollBack(update, target.c_str());
    EXPECT_EQ(zt_test::readFile(target), "new content");
    // The pattern needs a dot after "reg", so it matches side files but neither the target nor
    // "software.regx". Finding none shows that the closed update left nothing behind.
    JDirectoryIterator it(dir.path().c_str(), "software.reg.*");
    EXPECT_EQ(it.next(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);

    // Without a separator nothing is cleaned up.
    const std::string saved = JFileSocket::getCurrentDirectory();
    JFileSocket::setCurrentDirectory(dir.path().c_str());
    writeAll("software.reg.77", "left");
    delete JFileSocket::OpenWithRollBack("software.reg");
    EXPECT_TRUE(exists(dir / "software.reg.77"));
    JFileSocket::setCurrentDirectory(saved.c_str());
}

TEST(JFileSocket, RollBackSurvivesAKilledWriter) {
    TempDir dir;
    const std::string target = dir / "software.reg";
    writeAll(target, "the old content");
    // The pipe tells the parent when the child has written its part, so the kill cannot come
    // before the side file exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        JFileSocket* update = JFileSocket::OpenUpdateWithRollBack(target.c_str());
        update->write("half of the new", 15);
        char c = 1;
        // This is sent after the write and before any close, so at the kill the update is half
        // done and not yet put in place.
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        ::pause();  // killed before the rename
        ::_exit(1);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    {
        std::uint32_t kind;
        JDirectoryIterator side(dir.path().c_str(), "software.reg.*");
        EXPECT_NE(side.next(&kind, nullptr, nullptr, nullptr, nullptr), nullptr);  // the dead writer's side file
    }

    // This open finds the same kind of side file as the clean-up during a running update did, but
    // its writer is dead, so now it must be removed. The target was never written to and still has
    // all its old content.
    std::unique_ptr<JFileSocket> f(JFileSocket::OpenWithRollBack(target.c_str()));
    char buffer[64];
    const int n = f->read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "the old content");
    JDirectoryIterator it(dir.path().c_str(), "software.reg.*");
    EXPECT_EQ(it.next(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}
