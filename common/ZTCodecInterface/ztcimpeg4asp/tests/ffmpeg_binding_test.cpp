// The FFmpeg binding's search over real shared objects: stand-ins of another
// version or without an entry point, a good stand-in, and our old-interface
// library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "JLog.h"
#include "ZTInterfaceFFMPEG.h"
#include "jdll.h"
#include "tests/support/jlog_capture.h"

using zt_test::JLogCapture;

namespace {

const std::string kFakes = ZT_FAKE_DIR;

// Cuts at the last slash, so "/a/b.so" gives "/a"; a path without a slash comes back whole,
// because substr then receives npos.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Each test rewrites the process-wide PATH and reads the process-wide log, so the fixture saves
// the one and captures the other around every test.
class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // An unset PATH is remembered as an empty string, so TearDown leaves it set but empty.
        m_savedPath = path ? path : "";
        m_log.attach();
    }
    void TearDown() override {
        // The capture is a member of the fixture, so the log has to let go of its outputs before
        // the fixture is destroyed.
        JLog::removeAllOutputs();
        setenv("PATH", m_savedPath.c_str(), 1);
    }
    static void setPath(const std::string& value) { setenv("PATH", value.c_str(), 1); }

    bool logged(int level, const std::string& text) const { return m_log.has(level, text); }

    JLogCapture m_log;

private:
    std::string m_savedPath;
};

// Both ':' and ';' separate entries, and duplicates stay. In "::/opt/ztci:" the three empty
// entries drop out and one folder remains; an empty or null value gives an empty list.
TEST(BindingPath, KeepsOnlyAbsoluteFoldersOfPathInOrder) {
    struct Case {
        const char* value;
        std::vector<std::string> folders;
    } cases[] = {
        {"::/opt/ztci:", {"/opt/ztci"}},
        {"/a:/b;/c", {"/a", "/b", "/c"}},
        {".:bin:/usr/lib:", {"/usr/lib"}},  // relative entries would name the current directory
        {"/same:/same", {"/same", "/same"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(ZTInterfaceFFMPEG::pathFolders(c.value), c.folders);
    }
}

TEST_F(Binding, SearchesItsOwnModuleFolderFirstThenPath) {
    setPath("/x:/y");
    char self[1024] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back from its size supply
    // one.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::vector<std::string> expected = {folderOf(self), "/x", "/y"};
    EXPECT_EQ(ZTInterfaceFFMPEG::searchFolders(), expected);
}

TEST_F(Binding, SkipsAnotherVersionAndBindsTheNextCandidate) {
    // The order matters: the mismatched module has to be met first for the test to show that the
    // search goes on after a refusal.
    setPath(kFakes + "/fake_other_version:" + kFakes + "/fake_good");
    ZTInterfaceFFMPEG ffmpeg;
    ffmpeg.setDllName("avcodec.dll");
    ASSERT_TRUE(ffmpeg.load());
    // The messages and getLoadedFile carry the .dll name that was set, while the module itself is
    // opened as avcodec.so further down.
    EXPECT_TRUE(logged(JLOG_ERROR, "not correct version in " + kFakes + "/fake_other_version/avcodec.dll"));
    EXPECT_TRUE(logged(JLOG_INFO, "DLL " + kFakes + "/fake_good/avcodec.dll loaded"));
    EXPECT_EQ(ffmpeg.getLoadedFile(), kFakes + "/fake_good/avcodec.dll");
    EXPECT_EQ(ffmpeg.avcodec_version(), 0x330700u);
    for (auto* fn : {reinterpret_cast<void*>(ffmpeg.avcodec_decode_video), reinterpret_cast<void*>(ffmpeg.av_free),
                     reinterpret_cast<void*>(ffmpeg.avpicture_get_size)})
        EXPECT_NE(fn, nullptr);

    // The same module again from here: the binding's copy is shared.
    JDll same(kFakes + "/fake_good/avcodec.so", 0);
    // The counter is a static inside the module, so reading 1 here shows that both handles refer
    // to one loaded copy; a separate copy would start at 0.
    auto initCalls = reinterpret_cast<int (*)()>(same.getProcAddress("fake_init_calls"));
    ASSERT_NE(initCalls, nullptr);
    EXPECT_EQ(initCalls(), 1);

    // Bound already: no search, no log, no second avcodec_init.
    const std::size_t lines = m_log.messages().size();
    setPath("/nowhere");
    EXPECT_TRUE(ffmpeg.load());
    EXPECT_EQ(m_log.messages().size(), lines);
    EXPECT_EQ(initCalls(), 1);
}

TEST_F(Binding, RefusesAModuleThatLacksAnyEntryPoint) {
    setPath(kFakes + "/fake_no_get_size");
    ZTInterfaceFFMPEG ffmpeg;
    ffmpeg.setDllName("avcodec.dll");
    EXPECT_FALSE(ffmpeg.load());
    EXPECT_FALSE(ffmpeg.isLoaded());
    EXPECT_TRUE(logged(JLOG_ERROR, "did not find all required symbols in " + kFakes + "/fake_no_get_size/avcodec.dll"));
    ASSERT_FALSE(m_log.messages().empty());
    const JLogMsg last = m_log.messages().back();
    EXPECT_EQ(last.level, JLOG_ERROR);
    // rfind from position 0 is a prefix test; the size check after it requires some reason text
    // behind the prefix.
    EXPECT_EQ(last.text.rfind("could not load avcodec.dll: ", 0), 0u) << last.text;
    EXPECT_GT(last.text.size(), std::string("could not load avcodec.dll: ").size());
    EXPECT_EQ(ffmpeg.avcodec_decode_video, nullptr);
}

TEST_F(Binding, FailsWithTheSystemTextWhenNothingLoads) {
    setPath("/nonexistent-folder");
    ZTInterfaceFFMPEG ffmpeg;
    ffmpeg.setDllName("avcodec.dll");
    EXPECT_FALSE(ffmpeg.load());
    ASSERT_FALSE(m_log.messages().empty());
    EXPECT_EQ(m_log.messages().back().text.rfind("could not load avcodec.dll: ", 0), 0u);
    EXPECT_FALSE(ZTInterfaceFFMPEG::isPresent("avcodec.dll"));
}

TEST_F(Binding, NeverLooksInTheCurrentDirectory) {
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A loadable module now sits in the current directory, so a lookup there would succeed and
    // fail the test.
    ASSERT_EQ(chdir((kFakes + "/fake_good").c_str()), 0);
    // Covers both spellings of the current directory: the dot and the empty entry after the colon.
    setPath(".:");
    ZTInterfaceFFMPEG ffmpeg;
    ffmpeg.setDllName("avcodec.dll");
    EXPECT_FALSE(ffmpeg.load());
    EXPECT_FALSE(ZTInterfaceFFMPEG::isPresent("avcodec.dll"));
    // The working directory belongs to the whole process; the checks above are EXPECTs, so a
    // failure there still reaches this restore.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Binding, BindsTheOldInterfaceLibrary) {
    setPath(folderOf(ZT_AVCODEC51_PATH));
    EXPECT_TRUE(ZTInterfaceFFMPEG::isPresent("avcodec.dll"));
    ZTInterfaceFFMPEG ffmpeg;
    ffmpeg.setDllName("avcodec.dll");
    ASSERT_TRUE(ffmpeg.load());
    EXPECT_EQ(ffmpeg.avcodec_build(), 0x330700u);
    EXPECT_NE(ffmpeg.avcodec_find_decoder(av51::CODEC_ID_MPEG4), nullptr);
    // A candidate refused along the way would have left an error line, as in the tests above.
    for (const JLogMsg& m : m_log.messages()) EXPECT_NE(m.level, JLOG_ERROR) << m.text;
}

}  // namespace
