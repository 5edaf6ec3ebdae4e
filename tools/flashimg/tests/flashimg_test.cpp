// flashimg against images built here, archives made by tar and by python3's
// tarfile, CRCs checked by python3's zlib, trees compared by diff. Python is
// Debian's (/usr/bin/python3, from scripts/install-deps.sh), started by path
// so that no version-manager shim on PATH is in between.
#include "archive_listing.h"
#include "flash_image_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zt_test::ProgramResult;
using zt_test::readFile;
using zt_test::writeFile;

// A program of the system with its arguments (argv[0] the program).
ProgramResult run_child(const std::vector<std::string>& argv) {
    // argv must hold at least the program, since both argv[0] and begin() + 1 are used.
    return zt_test::runTool(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names in `dir` that begin with `prefix`.
std::vector<std::string> entries(const std::string& dir, const std::string& prefix = "") {
    // Names stay in readdir order, which is not sorted; the tests compare only with lists of no
    // name or one.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// The same seed gives the same bytes on every run, as the standard fixes the output of mt19937.
// Such bytes hardly compress, so a gzip archive of them stays about as large as they are.
std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = (char)(gen() & 0xff);
    return data;
}

// Gzip-compressed tar archives from python3's tarfile, all in one run: for
// each (path, members), members being "kind|name[|target]" with kind f (a small
// file), z (a file of `target` zero bytes), d, l (symbolic link), h (hard
// link), c or b (device 1,1) or p (FIFO).
void python_archives(const std::vector<std::pair<std::string, std::vector<std::string>>>& archives) {
    // An argument that begins with ">" closes the archive before it and opens the next; the
    // members that follow go into that one. The added empty field lets a member leave out its
    // target: "f|etc/ok" splits into f, etc/ok and an empty target, while "l|a|b" gets a fourth
    // field that the slice cuts off. TarInfo stores names as given, so absolute and ".." names
    // reach the archive unchanged.
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-c",
        "import io, sys, tarfile\n"
        "t = None\n"
        "for arg in sys.argv[1:]:\n"
        "  if arg.startswith('>'):\n"
        "    if t: t.close()\n"
        "    t = tarfile.open(arg[1:], 'w:gz')\n"
        "    continue\n"
        "  kind, name, target = (arg.split('|') + [''])[:3]\n"
        "  i = tarfile.TarInfo(name)\n"
        "  i.mode = 0o755 if kind == 'd' else 0o644\n"
        "  if kind in 'fz':\n"
        "    data = b'written\\n' if kind == 'f' else bytes(int(target))\n"
        "    i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
        "    continue\n"
        "  i.type = {'d': tarfile.DIRTYPE, 'l': tarfile.SYMTYPE, 'h': tarfile.LNKTYPE, 'c': tarfile.CHRTYPE,\n"
        "            'b': tarfile.BLKTYPE, 'p': tarfile.FIFOTYPE}[kind]\n"
        "  if kind in 'cb': i.devmajor, i.devminor, i.mode = 1, 1, 0o666\n"
        "  i.linkname = target\n"
        "  t.addfile(i)\n"
        "if t: t.close()\n"};
    for (const auto& [path, members] : archives) {
        // Members begin with their kind letter, so they can't be taken for a path marked with ">".
        argv.push_back(">" + path);
        argv.insert(argv.end(), members.begin(), members.end());
    }
    ProgramResult r = run_child(argv);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
}

std::string python_archive(const std::string& path, const std::vector<std::string>& members) {
    python_archives({{path, members}});
    return readFile(path);
}

// Gives each test its own root with two sibling folders: the program runs in work_, and outside_
// stands for everything it must not touch. With that layout a member "../x" would land in root_
// and "../outside/x" in outside_, both places the tests can look at.
class FlashImg : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = root_ + "/work";
        outside_ = root_ + "/outside";
        ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(outside_.c_str(), 0700), 0);
        physmem_ = root_ + "/physmem";
    }

    ProgramResult run_flashimg(const std::string& physmem, const std::vector<std::string>& env = {}) {
        zt_test::ProgramRun run;
        run.program = ZT_PROGRAM_FLASHIMG;
        run.workDir = work_;
        // The program reads this file in place of physical memory; settings of the test follow it.
        run.env = {"ZT_PHYSMEM_FILE=" + physmem};
        run.env.insert(run.env.end(), env.begin(), env.end());
        run.inputFile = "/dev/null";
        return zt_test::runProgram(run);
    }
    ProgramResult run_window(const std::string& window, const std::vector<std::string>& env = {}) {
        // An ASSERT can't be used in a function that returns a value, so a failed write is
        // recorded and the run goes on.
        EXPECT_EQ(write_physmem(physmem_, window), 0);
        return run_flashimg(physmem_, env);
    }
    // After a failure nothing of ours is left in the working folder.
    void expect_nothing_left(const std::string& what) {
        EXPECT_EQ(entries(work_), std::vector<std::string>{}) << what;
        EXPECT_EQ(entries(outside_), std::vector<std::string>{}) << what;
    }

    // Declared before root_, which is initialised from it; members are initialised in the order of
    // their declaration.
    zt_test::TempDir root_dir_{"flashimg_test"};
    std::string root_ = root_dir_.path(), work_, outside_, physmem_;
};

// Checks the CRC against a second implementation, then uses that one to check the header the
// builder makes, so that the other tests can rely on their images.
TEST(Crc32, MatchesPythonZlibOnBuffersAndOnTheBuiltImage) {
    zt_test::TempDir tmp("crc32_test");
    const std::string dir = tmp.path();
    // The sizes cover no bytes at all, a single byte and lengths that are not a multiple of a
    // word.
    const std::string buffers[] = {"", "123456789", random_bytes(1, 1), random_bytes(1000, 2), random_bytes(70001, 3)};
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-c", "import sys, zlib\nfor p in sys.argv[1:]: print(zlib.crc32(open(p, 'rb').read()))"};
    std::string expected;
    int i = 0;
    for (const auto& b : buffers) {
        argv.push_back(dir + "/b" + std::to_string(i++));
        ASSERT_TRUE(writeFile(argv.back(), b));
        // Python prints one unsigned decimal number per argument, so our values are joined in the
        // same order and form.
        expected += std::to_string(crc32_of(b.data(), b.size())) + "\n";
    }
    ProgramResult r = run_child(argv);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // The published check value of CRC-32 pins the result to a fixed number, apart from the
    // comparison with zlib.
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);

    // The builder's header, checked field by field by zlib.
    const std::string window = build_window(random_bytes(5000, 4));
    ASSERT_TRUE(writeFile(dir + "/window", window));
    // The script picks the fields out by byte offset (CRC at 4, size at 20, data CRC at 28)
    // without using the C++ struct, so a wrong layout shared by builder and checker would still
    // show. It puts four zero bytes in place of the header CRC before taking the CRC of all 64
    // bytes, filler in the reserved fields included.
    r = run_child({"/usr/bin/python3", "-c",
                   "import struct, sys, zlib\n"
                   "w = open(sys.argv[1], 'rb').read()\n"
                   "magic, hcrc = w[0:4], struct.unpack('>I', w[4:8])[0]\n"
                   "size, dcrc = struct.unpack('>I', w[20:24])[0], struct.unpack('>I', w[28:32])[0]\n"
                   "zeroed = w[0:4] + bytes(4) + w[8:64]\n"
                   "ok = magic == b'VRNO' and hcrc == zlib.crc32(zeroed) and size == 5000 and "
                   "dcrc == zlib.crc32(w[64:64 + size])\n"
                   "print('ok' if ok else 'bad')\n",
                   dir + "/window"});
    EXPECT_EQ(r.out, "ok\n") << r.err;
}

// Each image has one fault that a given step must report, from the magic through the header CRC
// and the data to tar's listing. The exact text shows which step stopped the run.
TEST_F(FlashImg, RefusesBadImagesWithOneMessageAndLeavesNothing) {
    const std::string archive = python_archive(root_ + "/ok.tgz", {"d|etc", "f|etc/ok"});
    ASSERT_FALSE(archive.empty());
    image_faults magic, unzeroed, data_crc, too_big, huge, empty;
    magic.bad_magic = true;
    magic.size_override = true;  // nothing after the magic is looked at
    magic.size = 0xFFFFFFFF;
    // The builder takes this CRC with 0x12345678 in the checksum field, while the program takes it
    // with zeros there, so the two differ.
    unzeroed.header_crc_unzeroed = true;
    data_crc.bad_data_crc = true;
    too_big.size_override = true;
    // One byte more than fits behind the header: 1,048,576 - 64 = 1,048,512 is the largest size,
    // and this is 1,048,513.
    too_big.size = FLASH_MAX_DATA_SIZE + 1;
    huge.size_override = true;
    // The largest value of the field; a check that added the header size in 32 bits would wrap to
    // 63 and let it through.
    huge.size = 0xFFFFFFFF;
    struct failure_case {
        const char* what;
        std::string window;
        std::string err;  // exact text, or a beginning when `prefix`
        bool prefix = false;
    } cases[] = {
        {"bad magic", build_window(archive, magic), "Bad Magic Number: flash (fef00000) is not valid image\n"},
        {"header CRC without zeroing", build_window(archive, unzeroed),
         "*** Warning: flash has bad header checksum!\n"},
        {"data CRC", build_window(archive, data_crc), "*** Warning: flash has corrupted data!\n"},
        {"data size 1048513", build_window(archive, too_big), "*** Warning: flash has corrupted data!\n"},
        {"data size 2^32-1", build_window(archive, huge), "*** Warning: flash has corrupted data!\n"},
        // Passes every check of the header; tar then finds no archive in it.
        {"empty archive", build_window("", empty), "Can't list varno.tgz: tar failed (exit status", true},
        {"not gzip", build_window("plain text, not an archive\n"), "Can't list varno.tgz: tar failed (exit status",
         true},
    };
    // All cases share one working folder, so the check at the end of each also shows that the next
    // starts empty.
    for (const auto& c : cases) {
        ProgramResult r = run_window(c.window);
        EXPECT_EQ(r.exitStatus, 1) << c.what;
        // The unpack command line is printed only after the member list has passed, so it must not
        // appear here.
        EXPECT_EQ(r.out, "") << c.what;
        // What tar itself wrote comes before our line on standard error, and its wording is not
        // ours, so the expected text is looked for anywhere in the output.
        if (c.prefix)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.what;
        expect_nothing_left(c.what);
    }
}

TEST_F(FlashImg, ReportsMissingOrShortPhysicalMemoryAndAnExistingArchive) {
    // The program makes varno.tgz before it opens physical memory, so this failure also tests that
    // the new file is removed again.
    ProgramResult missing = run_flashimg(root_ + "/nothing");
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.err, "Can't open " + root_ + "/nothing: No such file or directory\n");
    expect_nothing_left("missing");

    const std::string window = build_window(python_archive(root_ + "/ok.tgz", {"d|etc", "f|etc/ok"}));
    // The file ends 512 KiB into the window, at 0xFEF80000. The header and the small archive are
    // there in full, yet the run must fail, because the whole window has to be mapped.
    ASSERT_EQ(write_physmem(physmem_, window, FLASH_WINDOW_SIZE / 2), 0);
    ProgramResult shrt = run_flashimg(physmem_);
    EXPECT_EQ(shrt.exitStatus, 1);
    EXPECT_EQ(shrt.err, "Can't read " + physmem_ + ": No such device or address\n");
    expect_nothing_left("short");

    // A leftover archive is replaced, and a leftover link of that name is
    // removed without writing through it.
    ASSERT_TRUE(writeFile(work_ + "/varno.tgz", "mine"));
    // run_window writes the full window over the short file of the step before.
    ProgramResult there = run_window(window);
    EXPECT_EQ(there.exitStatus, 0) << there.err;
    EXPECT_FALSE(exists(work_ + "/varno.tgz"));
    EXPECT_EQ(readFile(work_ + "/etc/ok"), "written\n");
    ASSERT_TRUE(writeFile(outside_ + "/victim", "victim\n"));
    // Opening this name for writing through the link would change the victim; the program has to
    // remove the link itself and create a new file.
    ASSERT_EQ(symlink((outside_ + "/victim").c_str(), (work_ + "/varno.tgz").c_str()), 0);
    // The tree from the run before is still in work_, so this run also unpacks over existing
    // files.
    there = run_window(window);
    EXPECT_EQ(there.exitStatus, 0) << there.err;
    EXPECT_FALSE(exists(work_ + "/varno.tgz"));
    EXPECT_EQ(readFile(outside_ + "/victim"), "victim\n");
}

// Packs a tree with the system's tar, runs it through the program and compares the result with the
// source. It shows that the member check does not refuse ordinary archives with links and odd
// names.
TEST_F(FlashImg, UnpacksTheTreeThatTarPacked) {
    // The tree: nested folders, an empty one, awkward names, links inside it,
    // and enough incompressible bytes to fill most of the window.
    const std::string src = root_ + "/src";
    // The empty string makes src itself, and each folder comes after its parent, as mkdir creates
    // one level only.
    for (const char* d : {"", "/etc", "/etc/init.d", "/empty", "/bin"})
        ASSERT_EQ(mkdir((src + d).c_str(), 0755), 0) << d;
    // 900 KiB is 921,600 bytes, which leaves 126,912 of the 1,048,512 for the rest of the archive
    // and gzip's overhead.
    ASSERT_TRUE(writeFile(src + "/bin/blob", random_bytes(900 * 1024, 7)));
    ASSERT_TRUE(writeFile(src + "/etc/init.d/rcS", "#!/bin/sh\necho start\n"));
    // The name holds a quote, the arrow that marks a link in tar's list and a line break. Only the
    // C quoting of the list keeps it a single name on a single line.
    ASSERT_TRUE(writeFile(src + "/etc/odd \"name\" -> x\nline", "odd\n"));
    ASSERT_EQ(symlink("../bin/blob", (src + "/etc/blob").c_str()), 0);
    // Climbs out of init.d, which the archive makes a real folder, and goes back into it, so the
    // target stays inside.
    ASSERT_EQ(symlink("init.d/../init.d/rcS", (src + "/etc/rc").c_str()), 0);
    ASSERT_EQ(link((src + "/etc/init.d/rcS").c_str(), (src + "/bin/rcS").c_str()), 0);
    // Set-user and set-group bits are not restored.
    ASSERT_EQ(chmod((src + "/etc/init.d/rcS").c_str(), 04755), 0);
    // The set-group bit on a folder, next to the set-user bit on a file above.
    ASSERT_EQ(chmod((src + "/empty").c_str(), 02775), 0);
    const std::string tgz = root_ + "/src.tgz";
    // etc is packed before bin, so tar stores etc/init.d/rcS as the file and bin/rcS as a hard
    // link to that earlier member, the one form of hard link the check accepts.
    ProgramResult packed = run_child({"tar", "-czf", tgz, "-C", src, "etc", "empty", "bin"});
    ASSERT_EQ(packed.exitStatus, 0) << packed.err;
    const std::string archive = readFile(tgz);
    // build_window copies the archive without checking its size, so it must fit before the call.
    ASSERT_LE(archive.size(), FLASH_MAX_DATA_SIZE);

    ProgramResult r = run_window(build_window(archive));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rfind from position 0 can match only at the start, so this tests that the output begins with
    // the command line.
    EXPECT_EQ(r.out.rfind("tar -zxvf varno.tgz\n", 0), 0u) << r.out;
    const std::string rm_line = "rm varno.tgz\n";
    ASSERT_GE(r.out.size(), rm_line.size());
    // rm prints nothing of its own here, so its command line must be the last of the output.
    EXPECT_EQ(r.out.substr(r.out.size() - rm_line.size()), rm_line) << r.out;
    EXPECT_FALSE(exists(work_ + "/varno.tgz"));

    // Without following them, diff compares symbolic links by their target text. It also reports
    // names found on one side only, so a missing or extra file fails the test too.
    ProgramResult diff = run_child({"diff", "-r", "--no-dereference", src, work_});
    EXPECT_EQ(diff.exitStatus, 0) << diff.out << diff.err;
    // diff does not compare modes, so they are looked at separately. 06000 covers set-user (04000)
    // and set-group (02000), and the owner's execute bit must survive from 04755.
    struct stat st;
    ASSERT_EQ(stat((work_ + "/etc/init.d/rcS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 06000, 0u);
    EXPECT_NE(st.st_mode & 0100, 0u);
    ASSERT_EQ(stat((work_ + "/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 06000, 0u);
}

// Runs archives that tar can list but the member check must refuse, and looks for traces in all
// three folders. Several need links resolved step by step. With q -> "." and p -> "q/..", q is the
// folder itself, so p is its parent, although the text "q/.." seems to stay inside. In the case
// with d/e/t, s/t leads through d/e/t to the top folder, and the last ".." leaves it.
TEST_F(FlashImg, HostileArchivesWriteNothingOutsideTheFolder) {
    const std::string out = outside_;
    struct hostile_case {
        const char* what;
        std::vector<std::string> members;
        // Only the rows that lower a limit set this. The default byte limit is tested with
        // 67,108,865 zero bytes, one more than 64 MiB, which compress far enough to fit the flash
        // window.
        std::vector<std::string> env = {};
    } cases[] = {
        {"absolute path", {"f|" + out + "/abs"}},
        {"parent path", {"f|../x"}},
        {"parent path deeper", {"d|a", "f|a/../../x"}},
        {"symlink escape", {"l|esc|../outside", "f|esc/pwned"}},
        {"symlink escape alone", {"l|esc|../../outside"}},
        {"absolute symlink", {"l|abs|" + out}},
        {"symlink out of a symlink", {"l|q|.", "l|p|q/.."}},
        {"below a symlink to inside", {"d|real", "l|q|real", "f|q/x"}},
        {"link through another link's target", {"l|d/e/t|../..", "l|s|d/e", "l|x|s/t/.."}},
        {"link to a link defined later", {"l|a|b/..", "l|b|."}},
        {"links in a loop", {"l|a|b", "l|b|a"}},
        // tar lists (and unpacks) hard link targets with any leading "/" or
        // "../" removed; these then name no member of the archive.
        {"hard link absolute", {"h|h|" + out + "/victim"}},
        {"hard link upwards", {"h|h|../outside/victim"}},
        {"hard link to a symlink", {"d|a", "d|a/b", "l|a/b/s|../../x", "h|t|a/b/s"}},
        {"hard link to a later file", {"h|h|f", "f|f"}},
        {"character device", {"c|mem"}},
        {"block device", {"d|dev", "b|dev/sda"}},
        {"FIFO", {"p|fifo"}},
        {"the folder itself", {"d|./", "f|ok"}},
        {"more than the byte limit", {"f|a", "z|big|67108865"}},
        {"more than the member limit", {"f|a", "f|b", "f|c", "f|d"}, {"FLASHIMG_MAX_MEMBERS=3"}},
        {"more than a set byte limit", {"z|big|1001"}, {"FLASHIMG_MAX_BYTES=1000"}},
    };
    // Serves as the target of the hard link cases and shows, by its contents, whether anything
    // wrote to it.
    ASSERT_TRUE(writeFile(out + "/victim", "victim\n"));
    std::vector<std::pair<std::string, std::vector<std::string>>> archives;
    // The size before the insertion numbers the file, so the paths run hostile0, hostile1 and on,
    // in the order of the cases.
    for (const auto& c : cases) archives.push_back({root_ + "/hostile" + std::to_string(archives.size()), c.members});
    // One Python process builds every archive, which saves starting it once per case.
    python_archives(archives);
    size_t n = 0;
    for (const auto& c : cases) {
        // n moves in step with the cases, as the archives were added in the same order.
        const std::string archive = readFile(archives[n++].first);
        ASSERT_FALSE(archive.empty()) << c.what;
        ProgramResult r = run_window(build_window(archive), c.env);
        EXPECT_EQ(r.exitStatus, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what << ": nothing unpacked";
        // The beginning of the message separates a refusal by the member check from a failure of
        // tar or of the image checks, which would also exit with 1.
        EXPECT_EQ(r.err.rfind("Refusing varno.tgz: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(entries(work_), std::vector<std::string>{}) << c.what;
        // The folder is made anew, so that anything a failed case unpacked can't affect the next
        // one.
        zt_test::removeTree(work_);
        ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
        EXPECT_EQ(entries(outside_), std::vector<std::string>{"victim"}) << c.what;
        EXPECT_EQ(readFile(out + "/victim"), "victim\n") << c.what;
        // From work_, both "../x" and "a/../../x" name this path.
        EXPECT_FALSE(exists(root_ + "/x")) << c.what;
    }
}

// Lines in the form of tar's list, joined from adjacent string literals, so the arguments must be
// literals and several lines can be written side by side as one listing. Folders get the trailing
// slash that tar prints, and files a size of 5 bytes.
#define L(name, target) "lrwxrwxrwx 0/0 0 2026-01-01 00:00 \"" name "\" -> \"" target "\"\n"
#define D(name) "drwxr-xr-x 0/0 0 2026-01-01 00:00 \"" name "/\"\n"
#define F(name) "-rw-r--r-- 0/0 5 2026-01-01 00:00 \"" name "\"\n"

// Feeds lists straight to the checker, which allows lines that would be hard to get from a real
// archive. With a -> "b/..", b -> "c" and a folder c, a leads to c and back up to the top, so it
// is accepted although b and c are listed after it; "b/../.." goes one level higher and is
// refused. "nothing/.." is refused because no member makes nothing a folder.
TEST(ArchiveListing, RefusesWhatLeavesTheFolderAndListsItDoesNotUnderstand) {
    struct listing_case {
        const char* listing;
        bool accepted;
    } cases[] = {
        {"", true},
        {"drwxr-xr-x 0/0 0 2026-01-01 00:00 \"./a/\"\n-rw-r--r-- 0/0 5 2026-01-01 00:00 \"./a\\tb\\n\\\"c\\\"\"\n",
         true},
        {"-rw-r--r-- 0/0        5 2026-01-01 00:00 \"\\303\\251t\\303\\251\"\n", true},
        {"drwxr-xr-x 0/0 0 2026-01-01 00:00 \"./\"\n", false},
        {"crw-r--r-- 0/0 1,3 2026-01-01 00:00 \"dev/null\"\n", false},
        {"prw-r--r-- 0/0 0 2026-01-01 00:00 \"fifo\"\n", false},
        {"-rw-r--r-- 0/0 5x 2026-01-01 00:00 \"a\"\n", false},
        {"-rw-r--r-- 0/0 5 \"a\"\n", false},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 unquoted\n", false},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 \"open\n", false},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 \"a\\000b\"\n", false},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 \"a\" trailing\n", false},
        {"lrwxrwxrwx 0/0 0 2026-01-01 00:00 \"l\"\n", false},
        {"lrwxrwxrwx 0/0 0 2026-01-01 00:00 \"l\" -> \"\"\n", false},
        {"V--------- 0/0 0 2026-01-01 00:00 \"label\"\n", false},
        {"srwxrwxrwx 0/0 0 2026-01-01 00:00 \"sock\"\n", false},
        {"lrwxrwxrwx 0/0 0 2026-01-01 00:00 \".\" -> \"x\"\n", false},
        // Links resolved through the archive's other links.
        {L("a", "b/..") L("b", "c") D("c"), true},
        {L("a", "b/../..") L("b", "c") D("c"), false},
        {L("a", "nothing/.."), false},
        {D("etc") L("etc/x", "../etc/y"), true},
        {L("d/e/t", "../..") L("s", "d/e") L("x", "s/t/.."), false},
        {L("a", "x") L("a", "y"), false},
        {F("a") L("a", "y"), false},
    };
    for (const auto& c : cases) {
        char why[256];
        // The row with \\000 holds a backslash and three digits, not a NUL, so strlen still gives
        // the whole listing.
        int rc = archive_listing_check(c.listing, strlen(c.listing), why, sizeof why);
        // Compares both ways: refusing a good list fails the test just as accepting a bad one
        // does.
        EXPECT_EQ(rc == 0, c.accepted) << c.listing << " -> " << why;
    }
}

}  // namespace
