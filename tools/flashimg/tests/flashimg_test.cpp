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
    return zt_test::runTool(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names in `dir` that begin with `prefix`.
std::vector<std::string> entries(const std::string& dir, const std::string& prefix = "") {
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

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = (char)(gen() & 0xff);
    return data;
}

// Gzip-compressed tar archives from python3's tarfile, all in one run: for
// each (path, members), members being "kind|name[|target]" with kind f (a small
// file), d, l (symbolic link) or h (hard link).
void python_archives(const std::vector<std::pair<std::string, std::vector<std::string>>>& archives) {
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
        "  if kind == 'f':\n"
        "    data = b'written\\n'; i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
        "    continue\n"
        "  i.type = {'d': tarfile.DIRTYPE, 'l': tarfile.SYMTYPE, 'h': tarfile.LNKTYPE}[kind]\n"
        "  i.linkname = target\n"
        "  t.addfile(i)\n"
        "if t: t.close()\n"};
    for (const auto& [path, members] : archives) {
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

class FlashImg : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = root_ + "/work";
        outside_ = root_ + "/outside";
        ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(outside_.c_str(), 0700), 0);
        physmem_ = root_ + "/physmem";
    }

    ProgramResult run_flashimg(const std::string& physmem) {
        zt_test::ProgramRun run;
        run.program = ZT_PROGRAM_FLASHIMG;
        run.workDir = work_;
        run.env = {"ZT_PHYSMEM_FILE=" + physmem};
        run.inputFile = "/dev/null";
        return zt_test::runProgram(run);
    }
    ProgramResult run_window(const std::string& window) {
        EXPECT_EQ(write_physmem(physmem_, window), 0);
        return run_flashimg(physmem_);
    }
    // After a failure nothing of ours is left in the working folder.
    void expect_nothing_left(const std::string& what) {
        EXPECT_EQ(entries(work_), std::vector<std::string>{}) << what;
        EXPECT_EQ(entries(outside_), std::vector<std::string>{}) << what;
    }

    zt_test::TempDir root_dir_{"flashimg_test"};
    std::string root_ = root_dir_.path(), work_, outside_, physmem_;
};

TEST(Crc32, MatchesPythonZlibOnBuffersAndOnTheBuiltImage) {
    zt_test::TempDir tmp("crc32_test");
    const std::string dir = tmp.path();
    const std::string buffers[] = {"", "123456789", random_bytes(1, 1), random_bytes(1000, 2), random_bytes(70001, 3)};
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-c", "import sys, zlib\nfor p in sys.argv[1:]: print(zlib.crc32(open(p, 'rb').read()))"};
    std::string expected;
    int i = 0;
    for (const auto& b : buffers) {
        argv.push_back(dir + "/b" + std::to_string(i++));
        ASSERT_TRUE(writeFile(argv.back(), b));
        expected += std::to_string(crc32_of(b.data(), b.size())) + "\n";
    }
    ProgramResult r = run_child(argv);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);

    // The builder's header, checked field by field by zlib.
    const std::string window = build_window(random_bytes(5000, 4));
    ASSERT_TRUE(writeFile(dir + "/window", window));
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

TEST_F(FlashImg, RefusesBadImagesWithOneMessageAndLeavesNothing) {
    const std::string archive = python_archive(root_ + "/ok.tgz", {"d|etc", "f|etc/ok"});
    ASSERT_FALSE(archive.empty());
    image_faults magic, unzeroed, data_crc, too_big, huge, empty;
    magic.bad_magic = true;
    magic.size_override = true;  // nothing after the magic is looked at
    magic.size = 0xFFFFFFFF;
    unzeroed.header_crc_unzeroed = true;
    data_crc.bad_data_crc = true;
    too_big.size_override = true;
    too_big.size = FLASH_MAX_DATA_SIZE + 1;
    huge.size_override = true;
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
    for (const auto& c : cases) {
        ProgramResult r = run_window(c.window);
        EXPECT_EQ(r.exitStatus, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        if (c.prefix)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.what;
        expect_nothing_left(c.what);
    }
}

TEST_F(FlashImg, ReportsMissingOrShortPhysicalMemoryAndAnExistingArchive) {
    ProgramResult missing = run_flashimg(root_ + "/nothing");
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.err, "Can't open " + root_ + "/nothing: No such file or directory\n");
    expect_nothing_left("missing");

    const std::string window = build_window(python_archive(root_ + "/ok.tgz", {"d|etc", "f|etc/ok"}));
    ASSERT_EQ(write_physmem(physmem_, window, FLASH_WINDOW_SIZE / 2), 0);
    ProgramResult shrt = run_flashimg(physmem_);
    EXPECT_EQ(shrt.exitStatus, 1);
    EXPECT_EQ(shrt.err, "Can't read " + physmem_ + ": No such device or address\n");
    expect_nothing_left("short");

    // An archive file already there is neither reused nor removed.
    ASSERT_TRUE(writeFile(work_ + "/varno.tgz", "mine"));
    ProgramResult there = run_window(window);
    EXPECT_EQ(there.exitStatus, 1);
    EXPECT_EQ(there.err, "Can't open varno.tgz: File exists\n");
    EXPECT_EQ(readFile(work_ + "/varno.tgz"), "mine");
    EXPECT_EQ(entries(work_), std::vector<std::string>{"varno.tgz"});
}

TEST_F(FlashImg, UnpacksTheTreeThatTarPacked) {
    // The tree: nested folders, an empty one, awkward names, links inside it,
    // and enough incompressible bytes to fill most of the window.
    const std::string src = root_ + "/src";
    for (const char* d : {"", "/etc", "/etc/init.d", "/empty", "/bin"})
        ASSERT_EQ(mkdir((src + d).c_str(), 0755), 0) << d;
    ASSERT_TRUE(writeFile(src + "/bin/blob", random_bytes(900 * 1024, 7)));
    ASSERT_TRUE(writeFile(src + "/etc/init.d/rcS", "#!/bin/sh\necho start\n"));
    ASSERT_TRUE(writeFile(src + "/etc/odd \"name\" -> x\nline", "odd\n"));
    ASSERT_EQ(symlink("../bin/blob", (src + "/etc/blob").c_str()), 0);
    ASSERT_EQ(symlink("init.d/../init.d/rcS", (src + "/etc/rc").c_str()), 0);
    ASSERT_EQ(link((src + "/etc/init.d/rcS").c_str(), (src + "/bin/rcS").c_str()), 0);
    const std::string tgz = root_ + "/src.tgz";
    ProgramResult packed = run_child({"tar", "-czf", tgz, "-C", src, "."});
    ASSERT_EQ(packed.exitStatus, 0) << packed.err;
    const std::string archive = readFile(tgz);
    ASSERT_LE(archive.size(), FLASH_MAX_DATA_SIZE);

    ProgramResult r = run_window(build_window(archive));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> folders = entries(work_, "varno.");
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = folders[0];
    EXPECT_EQ(entries(work_), folders) << "varno.tgz removed, nothing else made";
    EXPECT_EQ(r.out.rfind("tar -C " + folder + " --no-same-owner -zxvf varno.tgz\n", 0), 0u) << r.out;
    const std::string rm_line = "rm varno.tgz\n";
    ASSERT_GE(r.out.size(), rm_line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - rm_line.size()), rm_line) << r.out;

    ProgramResult diff = run_child({"diff", "-r", "--no-dereference", src, work_ + "/" + folder});
    EXPECT_EQ(diff.exitStatus, 0) << diff.out << diff.err;
}

TEST_F(FlashImg, HostileArchivesWriteNothingOutsideTheFolder) {
    const std::string out = outside_;
    struct hostile_case {
        const char* what;
        std::vector<std::string> members;
        // tar itself lists (and unpacks) hard link targets with any leading "/"
        // or "../" removed, so such a link points inside the folder; it fails
        // there for want of the target instead of being refused beforehand.
        bool refused_before = true;
    } cases[] = {
        {"absolute path", {"f|" + out + "/abs"}},
        {"parent path", {"f|../x"}},
        {"parent path deeper", {"d|a", "f|a/../../x"}},
        {"symlink escape", {"l|esc|../outside", "f|esc/pwned"}},
        {"symlink escape alone", {"l|esc|../../outside"}},
        {"absolute symlink", {"l|abs|" + out}},
        {"symlink out of a symlink", {"l|q|.", "l|p|q/.."}},
        {"below a symlink to inside", {"d|real", "l|q|real", "f|q/x"}},
        {"hard link absolute", {"h|h|" + out + "/victim"}, false},
        {"hard link upwards", {"h|h|../outside/victim"}, false},
        {"hard link to a symlink", {"d|a", "d|a/b", "l|a/b/s|../../x", "h|t|a/b/s"}},
    };
    ASSERT_TRUE(writeFile(out + "/victim", "victim\n"));
    std::vector<std::pair<std::string, std::vector<std::string>>> archives;
    for (const auto& c : cases) archives.push_back({root_ + "/hostile" + std::to_string(archives.size()), c.members});
    python_archives(archives);
    size_t n = 0;
    for (const auto& c : cases) {
        const std::string archive = readFile(archives[n++].first);
        ASSERT_FALSE(archive.empty()) << c.what;
        ProgramResult r = run_window(build_window(archive));
        EXPECT_EQ(r.exitStatus, 1) << c.what;
        if (c.refused_before) {
            EXPECT_EQ(r.out, "") << c.what << ": nothing unpacked";
            EXPECT_EQ(r.err.rfind("Refusing varno.tgz: member \"", 0), 0u) << c.what << ": " << r.err;
            EXPECT_EQ(entries(work_), std::vector<std::string>{}) << c.what;
        } else {
            EXPECT_NE(r.err.find("tar failed"), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(entries(work_, "varno.tgz"), std::vector<std::string>{}) << c.what;
            zt_test::removeTree(work_);
            ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
        }
        EXPECT_EQ(entries(outside_), std::vector<std::string>{"victim"}) << c.what;
        EXPECT_EQ(readFile(out + "/victim"), "victim\n") << c.what;
        EXPECT_FALSE(exists(root_ + "/x")) << c.what;
    }
}

TEST(ArchiveListing, RefusesListsItDoesNotUnderstand) {
    struct listing_case {
        const char* listing;
        bool accepted;
    } cases[] = {
        {"", true},
        {"drwxr-xr-x 0/0 0 2026-01-01 00:00 \"./\"\n-rw-r--r-- 0/0 5 2026-01-01 00:00 \"./a\\tb\\n\\\"c\\\"\"\n", true},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 \"\\303\\251t\\303\\251\"\n", true},
        {"crw-r--r-- 0/0 1,3 2026-01-01 00:00 \"dev/null\"\nprw-r--r-- 0/0 0 2026-01-01 00:00 \"fifo\"\n", true},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 unquoted\n", false},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 \"open\n", false},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 \"a\\000b\"\n", false},
        {"-rw-r--r-- 0/0 5 2026-01-01 00:00 \"a\" trailing\n", false},
        {"lrwxrwxrwx 0/0 0 2026-01-01 00:00 \"l\"\n", false},
        {"lrwxrwxrwx 0/0 0 2026-01-01 00:00 \"l\" -> \"\"\n", false},
        {"V--------- 0/0 0 2026-01-01 00:00 \"label\"\n", false},
        {"srwxrwxrwx 0/0 0 2026-01-01 00:00 \"sock\"\n", false},
        {"lrwxrwxrwx 0/0 0 2026-01-01 00:00 \".\" -> \"x\"\n", false},
    };
    for (const auto& c : cases) {
        char why[256];
        int rc = archive_listing_check(c.listing, strlen(c.listing), why, sizeof why);
        EXPECT_EQ(rc == 0, c.accepted) << c.listing << " -> " << why;
    }
}

}  // namespace
