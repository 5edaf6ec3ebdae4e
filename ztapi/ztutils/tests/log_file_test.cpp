// The plain file and rotating-file outputs: line ends, descriptors, file
// names, size limits, the clean-up beside another writer, settings from a
// registry key, and a real full disk (a 64 KiB tmpfs).
#include "JLogOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "jlightreg.h"
#include "log_test_support.h"
#include "module_zone.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using logtest::message;
using logtest::readFile;

// Each test's own folder for the files it writes.
struct LogFolder : zt_test::TempDir {
    LogFolder() : zt_test::TempDir("zt_logfile") {}
};

struct LogFile {
    fs::path path;
    std::uintmax_t size;
};

// The directory's log files, oldest name first (names carry their time).
std::vector<LogFile> logFiles(const std::string& dir) {
    std::vector<LogFile> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string().rfind("ZT_Log_", 0) == 0)
            out.push_back({e.path(), e.file_size()});
    std::sort(out.begin(), out.end(), [](const LogFile& a, const LogFile& b) { return a.path < b.path; });
    return out;
}

// A line of exactly 20 bytes with the format "%m": 18 characters + CR LF.
std::string numbered(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "line %013d", i);
    return buf;
}

// Runs body with descriptor fd pointed at a file; answers what was written.
template <class F>
std::string capture(int fd, F body) {
    char name[] = "/tmp/zt_capture_XXXXXX";
    const int tmp = ::mkstemp(name);
    const int saved = ::dup(fd);
    ::dup2(tmp, fd);
    body();
    ::dup2(saved, fd);
    ::close(saved);
    ::close(tmp);
    std::string text = readFile(name);
    ::unlink(name);
    return text;
}

TEST(LogFileOutput, NamedFileGetsTrimmedLinesWithCrLf) {
    LogFolder dir;
    const std::string path = dir.path() + "/plain.log";
    {
        JLogFileOutput out("file", path, 0, "%m", false);
        out.write(message(JLOG_INFO, "first  \t"));
        out.write(message(JLOG_INFO, "two\nparts"));
        out.write(message(JLOG_DEBUG, "masked"));
    }
    {
        JLogFileOutput again("file", path, 0, "%w %m", true);
        again.write(message(JLOG_ERROR, "appended"));
    }
    EXPECT_EQ(readFile(path), "first\r\ntwo\r\nparts\r\nERROR appended\r\n");
}

TEST(LogFileOutput, ProcessDescriptors) {
    std::string out = capture(1, [] {
        JLogFileOutput o("out", "&1", 0, "%m", false);
        o.write(message(JLOG_INFO, "to standard output  \r\n"));
    });
    EXPECT_EQ(out, "to standard output\n");
    std::string err = capture(2, [] {
        JLogFileOutput o("err", "", 0, "%m", false);
        EXPECT_EQ(o.getFileName(), "&2");
        o.write(message(JLOG_WARNING, "to standard error"));
    });
    EXPECT_EQ(err, "to standard error\n");

    JLogFileOutput none("none", "&-1", 0, "%m", false);
    EXPECT_FALSE(none.open());
    none.write(message(JLOG_INFO, "lost"));

    JLightRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFileTest\\Plain", JREG_KEY_ALL_ACCESS);
    key.writeString("Filename", "");
    EXPECT_EQ(JLogFileOutput("k", key, true).getFileName(), "&2");
    key.writeString("Filename", "C:\\logs\\a.log");
    EXPECT_EQ(JLogFileOutput("k", key, true).getFileName(), "C:\\logs\\a.log");
    JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFileTest\\Plain");
}

TEST(LogFileOutput, FileThatCannotBeOpenedIsTriedAgainPerLine) {
    LogFolder dir;
    const std::string sub = dir.path() + "/later";
    JLogFileOutput out("file", sub + "\\x.log", 0, "%m", true);
    out.write(message(JLOG_INFO, "lost"));
    fs::create_directory(sub);
    out.write(message(JLOG_INFO, "kept"));
    EXPECT_EQ(readFile(sub + "/x.log"), "kept\r\n");
}

// The names carry the module zone's local time: Kiritimati (UTC+14) shows
// another day than UTC for ten hours of each day, and GNU date under that
// zone gives the window the stamp must lie in.
TEST(LogRotatingFile, NamesCarryModuleAndLocalTime) {
    logtest::ModuleZone zone("Pacific/Kiritimati");
    LogFolder dir;
    const std::regex named(R"(ZT_Log_cam\.exe_(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d)_\d{6}\.log)");
    const std::regex bare(R"(ZT_Log_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d_\d{6}\.log)");
    const long long before = static_cast<long long>(std::time(nullptr));
    {
        JLogRotatingFile a("a", "cam.exe", dir.path(), 0, "%m", 0, 0);
        a.write(message(JLOG_INFO, "x"));
        EXPECT_NE(a.getCurrentPath().find('\\'), std::string::npos) << "names are made with backslashes";
        JLogRotatingFile b("b", "", dir.path(), 0, "%m", 0, 0);
        b.write(message(JLOG_INFO, "y"));
    }
    const long long after = static_cast<long long>(std::time(nullptr));
    const auto files = logFiles(dir.path());
    ASSERT_EQ(files.size(), 2u);
    std::smatch m;
    const std::string first = files[0].path.filename().string(), second = files[1].path.filename().string();
    EXPECT_TRUE(std::regex_match(first, bare)) << first;
    ASSERT_TRUE(std::regex_match(second, m, named)) << second;
    // Fixed-width fields in falling order of weight compare as texts.
    const std::vector<std::string> window =
        logtest::gnuDate("Pacific/Kiritimati", {before, after}, "%Y_%m_%d_%H_%M_%S");
    EXPECT_LE(window[0], m[1].str());
    EXPECT_LE(m[1].str(), window[1]);
    EXPECT_EQ(readFile(files[1].path), "x\r\n");
}

TEST(LogRotatingFile, ByteSizedLimitsTable) {
    struct Case {
        std::uint64_t maxDir, maxFile;
        int lines;
    } cases[] = {
        {0, 100, 40},     // files of five lines, none deleted
        {300, 100, 100},  // the oldest deleted, the directory near its limit
        {1000, 0, 80},    // one file grows without limit
        {50, 100, 60},    // a limit below one file keeps only the newest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maxDir " + std::to_string(c.maxDir) + " maxFile " + std::to_string(c.maxFile));
        LogFolder dir;
        {
            JLogRotatingFile out("r", "m", dir.path(), 0, "%m", c.maxDir, c.maxFile);
            for (int i = 1; i <= c.lines; ++i) out.write(message(JLOG_INFO, numbered(i)));
        }
        const auto files = logFiles(dir.path());
        ASSERT_FALSE(files.empty());
        std::uint64_t total = 0;
        for (const auto& f : files) total += f.size;
        if (c.maxFile == 0) {
            EXPECT_EQ(files.size(), 1u);
        } else {
            for (std::size_t i = 0; i + 1 < files.size(); ++i) EXPECT_EQ(files[i].size, c.maxFile) << i;
        }
        if (c.maxDir == 0) {
            EXPECT_EQ(total, std::uint64_t(c.lines) * 20u) << "nothing was deleted";
        } else {
            // The limit holds for the files listed at the last rotation; the
            // file begun then comes on top.
            EXPECT_LE(total, c.maxDir + (c.maxFile ? c.maxFile : total));
        }
        // Whatever is kept is the newest lines, in order, ending with the last.
        std::string all;
        for (const auto& f : files) all += readFile(f.path);
        ASSERT_GE(all.size(), 20u);
        const int firstKept = c.lines - static_cast<int>(all.size() / 20) + 1;
        std::string expect;
        for (int i = firstKept; i <= c.lines; ++i) expect += numbered(i) + "\r\n";
        EXPECT_EQ(all, expect);
    }
}

TEST(LogRotatingFile, CleanUpLooksPastOtherEntriesAndSparesAFileAnotherProcessWrites) {
    LogFolder dir;
    // An entry of another kind, named like a log file and older than all.
    fs::create_directory(dir.path() + "/ZT_Log_0000_not_a_file");
    // Another process writes its own log file here until told to stop.
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            JLogRotatingFile other("other", "other.exe", dir.path(), 0, "%m", 0, 0);
            other.write(message(JLOG_INFO, "written by the other process"));
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(stop[0], &c, 1);
        }
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto before = logFiles(dir.path());
    ASSERT_EQ(before.size(), 1u);
    const fs::path othersFile = before[0].path;

    {
        JLogRotatingFile out("r", "mine.exe", dir.path(), 0, "%m", 100, 40);
        for (int i = 1; i <= 30; ++i) out.write(message(JLOG_INFO, numbered(i)));
        EXPECT_TRUE(fs::exists(othersFile)) << "a file another process writes is never deleted";
        std::uint64_t mine = 0;
        for (const auto& f : logFiles(dir.path()))
            if (f.path != othersFile) mine += f.size;
        EXPECT_LE(mine, 100u + 40u) << "the clean-up went on past the other entries";

        c = 0;
        ASSERT_EQ(::write(stop[1], &c, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (int i = 31; i <= 40; ++i) out.write(message(JLOG_INFO, numbered(i)));
    }
    EXPECT_FALSE(fs::exists(othersFile)) << "once its writer is gone the old file is cleaned like any other";
    EXPECT_TRUE(fs::is_directory(dir.path() + "/ZT_Log_0000_not_a_file"));
    for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
}

TEST(LogRotatingFile, SettingsFromKey) {
    LogFolder dir;
    JLightRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFileTest\\Rotating", JREG_KEY_ALL_ACCESS);
    {
        JLogRotatingFile defaults("d", key);
        EXPECT_EQ(defaults.getDirectory(), "");
        EXPECT_EQ(defaults.getMaxDirSize(), 10485760u);
        EXPECT_EQ(defaults.getMaxFileSize(), 65536u);
        EXPECT_EQ(defaults.getModuleName(), "ztutils_test");
        EXPECT_FALSE(defaults.isSingleLine());
        defaults.write(message(JLOG_ERROR, "no directory: nothing written"));
        EXPECT_EQ(defaults.getCurrentPath(), "");
    }
    const std::string nested = dir.path() + "/a/b/c";
    key.writeString("LogDirectory", nested.c_str());
    key.writeDword("MaxLogDirSize", 1);
    key.writeDword("MaxLogFileSize", 1);
    key.writeString("Format", "%m");
    {
        JLogRotatingFile out("r", key);
        EXPECT_EQ(out.getMaxDirSize(), 1048576u);
        EXPECT_EQ(out.getMaxFileSize(), 1024u);
        EXPECT_TRUE(fs::is_directory(nested)) << "the directory is made with its parents";
        for (int i = 1; i <= 120; ++i) out.write(message(JLOG_INFO, numbered(i)));
    }
    const auto files = logFiles(nested);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].size, 1040u) << "52 lines of 20 bytes reach 1 KiB";

    key.writeDword("MaxLogFileSize", 0);
    std::ofstream(dir.path() + "/plainfile") << "x";
    key.writeString("LogDirectory", (dir.path() + "/plainfile/sub").c_str());
    JLogRotatingFile blocked("b", key);
    EXPECT_EQ(blocked.getDirectory(), "") << "a directory that cannot be made means no file";
    EXPECT_EQ(blocked.getMaxFileSize(), 0u);
    JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\LogFileTest\\Rotating");
}

// ---- a real full disk ------------------------------------------------------

// What the child found, one complaint per line; empty when all was right.
std::string fullDiskChild(const std::string& dir) {
    std::ostringstream bad;
    // A directory limit above the disk's size: writes fail with ENOSPC.
    {
        JLogRotatingFile out("r", "full", dir, 0, "%m", 1048576, 8192);
        for (int i = 1; i <= 6000; ++i) out.write(message(JLOG_INFO, numbered(i)));
        std::size_t empty = 0;
        std::uint64_t total = 0;
        const auto files = logFiles(dir);
        for (const auto& f : files) {
            total += f.size;
            if (f.size == 0) ++empty;
        }
        if (empty > 0) bad << empty << " empty files left by failed writes\n";
        if (files.size() > 16) bad << files.size() << " files on a 64 KiB disk\n";
        if (total < 40000) bad << "only " << total << " bytes written before the disk was full\n";
        // Room again: the next line begins a new file and is kept whole.
        for (const auto& f : files) fs::remove(f.path);
        out.write(message(JLOG_INFO, "after the disk had room again"));
        if (out.getCurrentPath().empty() || out.getCurrentSize() != 31)
            bad << "logging did not resume once space was free\n";
    }
    for (const auto& f : logFiles(dir)) fs::remove(f.path);
    // A directory limit below the disk's size: the disk never fills.
    {
        JLogRotatingFile out("r", "fits", dir, 0, "%m", 32768, 4000);
        for (int i = 1; i <= 6000; ++i) out.write(message(JLOG_INFO, numbered(i)));
    }
    std::string all;
    for (const auto& f : logFiles(dir)) all += readFile(f.path);
    if (all.size() < 32000 || all.size() % 20 != 0 || all.substr(all.size() - 20) != numbered(6000) + "\r\n")
        bad << "with a limit below the disk, " << all.size() << " bytes kept, not the newest lines\n";
    return bad.str();
}

TEST(LogRotatingFile, FullDiskLosesLinesButNeverFailsAndRecovers) {
    LogFolder dir;
    const auto run = zt_test::runOnSmallDisk(dir.path(), "64k", [&] { return fullDiskChild(dir.path()); });
    if (run.skipped) GTEST_SKIP() << "cannot mount a small tmpfs here: " << run.text;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.text, "");
}

}  // namespace
