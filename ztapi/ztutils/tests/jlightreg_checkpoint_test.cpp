// The light registry's check-point file. The loaded state is per process,
// so every case runs in a process of its own (a death-test child).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "jlightreg.h"
#include "jsocket.h"
#include "tests/support/temp_dir.h"

namespace {

// Google Test assertions that fail in a death-test child don't reach the parent, so a failed
// condition ends the process with code 1. That misses the expected ExitedWithCode(0), and the
// stderr line tells which condition it was.
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "failed at line %d: %s\n", __LINE__, #cond); \
            _exit(1);                                                    \
        }                                                                \
    } while (0)

using Key = JLightRegistryKey;

// The parent process only prepares and inspects files here. Registry calls belong inside inChild,
// because a tree loaded in the parent would carry over into later cases.
class CheckPoint : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        // Set in the parent so that each child inherits it. The overwrite flag of 1 matters, since
        // the variable still holds the previous case's folder.
        setenv("ZT_WINDOWS_DIR", dir_.c_str(), 1);
    }
    std::string file() const { return dir_ + "/software.reg"; }
    std::string read() const {
        std::ifstream in(file());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The temporary ofstream is destroyed at the end of the statement, so the text is on disk and
    // the file closed before a child loads it. Earlier content is truncated.
    void write(const std::string& text) const { std::ofstream(file()) << text; }
    zt_test::TempDir temp_{"zt_ckpt"};
    std::string dir_;
};

// A death-test body that returns counts as a failure, hence the explicit _exit(0). It also skips
// static destructors and exit handlers, so what the parent finds on disk comes from the body
// alone.
template <class F>
void inChild(F body) {
    body();
    _exit(0);
}

TEST_F(CheckPoint, FirstFlushKeepsEarlierWritesAndLaterFlushesSave) {
    // One value exists only in the file and one clashes with a value the child writes before the
    // first load.
    write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\App]\n\"old\"=dword:00000001\n\"both\"=\"file\"\n\n");
    EXPECT_EXIT(inChild([] {
                    Key k;
                    k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\App", 0);
                    k.writeString("both", "memory");
                    k.writeDword("new", 2);
                    k.flush();  // loads and merges
                    // "old" was never written by the child, so reading 1 proves the file was
                    // merged in, while "both" shows that memory wins over the file.
                    CHECK(k.readDword("old") == 1);
                    CHECK(k.readString("both") == "memory");
                    CHECK(k.readDword("new") == 2);
                    k.writeQword("q", 5);  // no text form: left out, the save goes on
                    Key().flush();         // a closed key saves too
                }),
                ::testing::ExitedWithCode(0), "");
    // The saved text has the parent key as an empty section of its own, the values in name order,
    // and no trace of "q".
    EXPECT_EQ(read(),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\App]\n"
              "\"both\"=\"memory\"\n\"new\"=dword:00000002\n\"old\"=dword:00000001\n\n");
}

TEST_F(CheckPoint, MissingFileCreatedAndFlushesWork) {
    EXPECT_EXIT(inChild([] {
                    // There is no file yet, and this call has to return normally: an escaping
                    // error would keep the child from exiting with 0.
                    Key::checkPoint(false, nullptr);
                    Key k;
                    k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\A", 0);
                    k.writeDword("v", 3);
                    k.flush();
                    Key::checkPoint(true, nullptr);  // reload from the saved file
                    Key back;
                    // With true as the last argument a missing key makes open return false instead
                    // of throwing, so CHECK can report it.
                    CHECK(back.open(JREG_LOCAL_MACHINE, "SOFTWARE\\A", 0, true));
                    CHECK(back.readDword("v") == 3);
                }),
                ::testing::ExitedWithCode(0), "");
    EXPECT_NE(read().find("\"v\"=dword:00000003"), std::string::npos);
}

TEST_F(CheckPoint, FailedLoadKeepsTreeAndRetries) {
    write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\nbroken line\n");
    // The child needs the fixture to rewrite the file. Memory changes stay in the child, but the
    // file on disk is shared with the parent.
    EXPECT_EXIT(inChild([this] {
                    Key k;
                    k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Mine", 0);
                    k.writeDword("kept", 1);
                    bool threw = false;
                    try {
                        k.flush();
                    } catch (JError* e) {
                        // Errors are thrown as pointers, so the handler that catches one has to
                        // delete it.
                        delete e;
                        threw = true;
                    }
                    CHECK(threw);
                    CHECK(k.readDword("kept") == 1);
                    // The next flush loads again rather than saving over the file.
                    write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"f\"=dword:00000002\n\n");
                    k.flush();
                    CHECK(k.readDword("kept") == 1);
                    Key a;
                    CHECK(a.open(JREG_LOCAL_MACHINE, "SOFTWARE\\A", 0, true));
                    // The value 2 stands only in the rewritten text, so finding it next to "kept"
                    // shows the second flush loaded and merged.
                    CHECK(a.readDword("f") == 2);
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(CheckPoint, InterruptedSaveLeavesOldFile) {
    const std::string good = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"v\"=dword:00000001\n\n";
    write(good);
    // A saver that dies half-way through writing its update file.
    EXPECT_EXIT(inChild([this] {
                    JFileSocket* update = JFileSocket::OpenUpdateWithRollBack(file().c_str());
                    // These 24 bytes stop in the middle of the section header, so this text could
                    // not pass for a complete file.
                    update->write("REGEDIT4\n\n[HKEY_LOCAL_MA", 24);
                    // _exit runs no destructors, so the update is neither committed nor rolled
                    // back. Code 9 tells this planned death apart from a failed CHECK (1) and a
                    // normal end (0).
                    _exit(9);
                }),
                ::testing::ExitedWithCode(9), "");
    EXPECT_EQ(read(), good);
    EXPECT_EXIT(inChild([] {
                    Key::checkPoint(false, nullptr);
                    Key a;
                    CHECK(a.open(JREG_LOCAL_MACHINE, "SOFTWARE\\A", 0, true));
                    CHECK(a.readDword("v") == 1);
                }),
                ::testing::ExitedWithCode(0), "");
    // The leftover side file is gone after the load.
    int entries = 0;
    // The iterator doesn't descend into subfolders; the one regular file left has to be
    // software.reg itself.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);
}

TEST_F(CheckPoint, SaveThatCannotReplaceTheFileThrows) {
    const std::string good = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"v\"=dword:00000001\n\n";
    write(good);
    const std::string target = file();
    EXPECT_EXIT(inChild([&] {
                    // The first call in a process loads, so only the second one below tries to
                    // save.
                    Key::checkPoint(false, nullptr);  // loads
                    // A folder in the file's place makes the final move fail.
                    std::filesystem::rename(target, target + ".kept");
                    // A file can't be renamed over a folder, and the "busy" subfolder keeps the
                    // folder from being removed as an empty one.
                    std::filesystem::create_directories(target + "/busy");
                    bool thrown = false;
                    try {
                        Key::checkPoint(false, nullptr);
                    } catch (JError* e) {
                        thrown = true;
                        delete e;
                    }
                    CHECK(thrown);
                    // The failed save must also leave alone whatever stands at the target path.
                    CHECK(std::filesystem::is_directory(target + "/busy"));
                }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
