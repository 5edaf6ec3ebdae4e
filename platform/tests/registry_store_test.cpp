// The registry store against a temporary state folder: names, values, the
// rules of deleting, persistence across processes and crashes.
#include "platform/registry_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace zt_platform;

namespace {

// Drives the registry store through its handle calls against a temporary folder, so that each test
// starts with no stored content and what it writes lands in real files. The fixture points
// ZT_REGISTRY_DIR at the folder before it resets the store; the tests then create or open keys,
// write and read values and check the status codes. A reset in mid-test drops the cached content
// but leaves open handles usable, so the next read has to come from registry.zreg. Forked children
// report through exit codes or the signal that ended them, because a gtest failure recorded in a
// child never reaches the parent.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        ::setenv("ZT_REGISTRY_DIR", dir_.c_str(), 1);
        reg_store_reset();
    }
    void TearDown() override {
        reg_store_set_commit_hook(nullptr);
        reg_store_reset();
    }
    // Creates missing keys along the path too: "T\\a\\b" needs one call. It uses EXPECT because
    // gtest's ASSERT macros cannot return a value. The caller owns the handle.
    RegKey create(const char16_t* path) {
        RegKey k = 0;
        EXPECT_EQ(reg_create_key(kRegLocalMachine, path, &k, nullptr), kRegOk);
        return k;
    }
    // The ASSERT leaves only this helper, not the calling test, which goes on after a failed
    // write.
    static void setDword(RegKey k, const char16_t* name, std::uint32_t v) {
        ASSERT_EQ(reg_set_value(k, name, 4, reinterpret_cast<const std::uint8_t*>(&v), 4), kRegOk);
    }
    // Hands the status back instead of asserting, so that tests can also expect errors. The size
    // goes in as the room available, 4 bytes.
    static std::int32_t getDword(RegKey k, const char16_t* name, std::uint32_t* v) {
        std::uint32_t type = 0, size = 4;
        return reg_query_value(k, name, &type, reinterpret_cast<std::uint8_t*>(v), &size);
    }
    // Runs body in a child process and returns its wait status.
    template <class F>
    static int inChild(F body) {
        // The child starts with a copy of the parent's handles and cache. It leaves through _exit,
        // so neither the fixture's destructors nor gtest's closing steps run a second time there.
        pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // This is the raw wait status: callers need WIFEXITED or WIFSIGNALED before they take a
        // code out of it.
        return status;
    }
    zt_test::TempDir temp_{"zt_regstore"};
    std::string dir_;
};

TEST_F(RegistryStore, NamesIgnoreCaseButKeepTheirSpelling) {
    bool created = false;
    RegKey k = 0;
    ASSERT_EQ(reg_create_key(kRegLocalMachine, u"SOFTWARE\\Velarion\\Log", &k, &created), kRegOk);
    EXPECT_TRUE(created);
    RegKey again = 0;
    ASSERT_EQ(reg_create_key(kRegLocalMachine, u"software\\VELARION\\log", &again, &created), kRegOk);
    EXPECT_FALSE(created);
    setDword(k, u"Level", 7);
    std::uint32_t v = 0;
    EXPECT_EQ(getDword(again, u"LEVEL", &v), kRegOk);
    EXPECT_EQ(v, 7u);

    RegKey sw = 0;
    ASSERT_EQ(reg_open_key(kRegLocalMachine, u"Software", &sw), kRegOk);
    char16_t name[256];
    std::uint32_t units = 256;
    std::int64_t when = 0;
    ASSERT_EQ(reg_enum_key(sw, 0, name, &units, &when), kRegOk);
    EXPECT_EQ(std::u16string(name), u"Velarion");
    EXPECT_GT(when, 116444736000000000LL);  // after 1970
    // "Velarion" has 8 characters, so 3 units cannot hold it. The count is both input and output
    // and is set afresh before the next call.
    units = 3;
    EXPECT_EQ(reg_enum_key(sw, 0, name, &units, &when), kRegMoreData);
    units = 256;
    EXPECT_EQ(reg_enum_key(sw, 1, name, &units, &when), kRegNoMoreItems);

    RegKey missing = 0;
    EXPECT_EQ(reg_open_key(kRegLocalMachine, u"SOFTWARE\\Nobody", &missing), kRegFileNotFound);
    // The two roots are separate trees: a path made under one is not found under the other.
    EXPECT_EQ(reg_open_key(kRegCurrentUser, u"SOFTWARE\\Velarion", &missing), kRegFileNotFound);
    for (RegKey h : {k, again, sw}) EXPECT_EQ(reg_close_key(h), kRegOk);
    // The loop has closed k already. A second close must be refused, although the same key was
    // also open through another handle.
    EXPECT_EQ(reg_close_key(k), kRegInvalidHandle);
}

TEST_F(RegistryStore, ValuesReportSizesAndShortBuffers) {
    RegKey k = create(u"A");
    // The bytes are the UTF-16 text "1" with its terminator, low byte first.
    const std::uint8_t text[] = {'1', 0, 0, 0};
    ASSERT_EQ(reg_set_value(k, u"S", 1, text, 4), kRegOk);
    ASSERT_EQ(reg_set_value(k, nullptr, 3, text, 2), kRegOk);  // default value
    std::uint64_t q = 0x1122334455667788ULL;
    ASSERT_EQ(reg_set_value(k, u"Q", 11, reinterpret_cast<std::uint8_t*>(&q), 8), kRegOk);

    std::uint32_t type = 0, size = 0;
    // The null name used for writing and the empty name used here mean the same default value.
    // Without a data buffer the call only reports type and size.
    ASSERT_EQ(reg_query_value(k, u"", &type, nullptr, &size), kRegOk);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(size, 2u);
    std::uint8_t buf[4];
    // Four bytes of room for an 8-byte value: the call fails, yet size comes back as 8, so a
    // caller knows how much to provide.
    size = 4;
    EXPECT_EQ(reg_query_value(k, u"q", &type, buf, &size), kRegMoreData);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(reg_query_value(k, u"none", &type, nullptr, &size), kRegFileNotFound);

    // Creation order is listing order; replacing keeps the place.
    ASSERT_EQ(reg_set_value(k, u"s", 1, text, 2), kRegOk);
    // S, the default value and Q make three; writing "s" replaced S and added nothing. Entry 0
    // below therefore still reads "S" in its first spelling, but with the new size of 2.
    std::uint32_t subKeys = 9, values = 0;
    ASSERT_EQ(reg_query_info(k, &subKeys, &values), kRegOk);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 3u);
    char16_t name[32];
    std::uint32_t units = 32;
    size = 0;
    ASSERT_EQ(reg_enum_value(k, 0, name, &units, &type, nullptr, &size), kRegOk);
    EXPECT_EQ(std::u16string(name), u"S");
    EXPECT_EQ(size, 2u);

    EXPECT_EQ(reg_delete_value(k, u"Q"), kRegOk);
    EXPECT_EQ(reg_delete_value(k, u"Q"), kRegFileNotFound);
    reg_close_key(k);
}

TEST_F(RegistryStore, ReadHandlesCannotChangeAnything) {
    reg_close_key(create(u"R"));
    RegKey r = 0;
    ASSERT_EQ(reg_open_key(kRegLocalMachine, u"R", &r, kRegRead), kRegOk);
    const std::uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(reg_set_value(r, u"V", 4, one, 4), kRegAccessDenied);
    EXPECT_EQ(reg_delete_value(r, u"V"), kRegAccessDenied);
    RegKey sub = 0;
    // Asking for full access to the new key does not help, since the right to create it comes from
    // the parent handle.
    EXPECT_EQ(reg_create_key(r, u"Sub", &sub, nullptr, kRegAllAccess), kRegAccessDenied);
    RegKey dup = 0;
    // A duplicate carries the rights of its source, so it is no way round a read-only handle.
    ASSERT_EQ(reg_duplicate_key(r, &dup), kRegOk);
    EXPECT_EQ(reg_set_value(dup, u"V", 4, one, 4), kRegAccessDenied);
    // Starting at 9 shows that the call really wrote the count; 0 shows that the refused write
    // left nothing behind.
    std::uint32_t values = 9;
    EXPECT_EQ(reg_query_info(r, nullptr, &values), kRegOk);
    EXPECT_EQ(values, 0u);
    reg_close_key(dup);
    reg_close_key(r);
}

TEST_F(RegistryStore, DeleteRefusesKeysWithSubKeysAndStaleHandlesSeeIt) {
    RegKey deep = create(u"T\\a\\b");
    RegKey t = create(u"T");
    EXPECT_EQ(reg_delete_key(t, u"a"), kRegAccessDenied);
    // A path deletes its last key only: b goes and a stays, now without sub-keys, so that its own
    // deletion succeeds below.
    EXPECT_EQ(reg_delete_key(t, u"a\\b"), kRegOk);
    std::uint32_t type, size;
    // The handle outlived its key. It gets an answer of its own, distinct from that for a value
    // that was never there.
    EXPECT_EQ(reg_query_value(deep, u"x", &type, nullptr, &size), kRegKeyDeleted);
    EXPECT_EQ(reg_delete_key(t, u"A"), kRegOk);
    EXPECT_EQ(reg_delete_key(t, u"a"), kRegFileNotFound);
    EXPECT_EQ(reg_delete_key(t, u""), kRegInvalidParameter);
    reg_close_key(deep);
    reg_close_key(t);
}

TEST_F(RegistryStore, ContentSurvivesTheProcessAndIsSharedBetweenProcesses) {
    RegKey k = create(u"P");
    setDword(k, u"Parent", 1);
    int status = inChild([] {
        RegKey c = 0;
        if (reg_open_key(kRegLocalMachine, u"P", &c) != kRegOk) ::_exit(2);
        std::uint32_t v = 0;
        // Each step has its own exit code, so a failed run tells which one went wrong.
        if (getDword(c, u"Parent", &v) != kRegOk || v != 1) ::_exit(3);
        std::uint32_t w = 2;
        if (reg_set_value(c, u"Child", 4, reinterpret_cast<std::uint8_t*>(&w), 4) != kRegOk) ::_exit(4);
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::uint32_t v = 0;
    // The parent used the store before the child wrote. Finding the value through the old handle
    // shows that another process's change is noticed without a reset.
    EXPECT_EQ(getDword(k, u"Child", &v), kRegOk);
    EXPECT_EQ(v, 2u);

    reg_store_reset();  // forget the cache: everything comes from the file
    EXPECT_EQ(getDword(k, u"Parent", &v), kRegOk);
    EXPECT_EQ(v, 1u);
    reg_close_key(k);
}

TEST_F(RegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
    create(u"W");
    constexpr int kEach = 40;
    pid_t kids[2];
    for (int n = 0; n < 2; ++n) {
        kids[n] = ::fork();
        if (kids[n] == 0) {
            RegKey k = 0;
            if (reg_open_key(kRegLocalMachine, u"W", &k) != kRegOk) ::_exit(2);
            for (int i = 0; i < kEach; ++i) {
                // The names never collide: a0 to a39 from one child, b0 to b39 from the other. An
                // update lost to the other writer would therefore show as fewer than 80 values.
                std::u16string name = n ? u"b" : u"a";
                for (char c : std::to_string(i)) name.push_back(char16_t(c));
                std::uint32_t v = std::uint32_t(i);
                if (reg_set_value(k, name.c_str(), 4, reinterpret_cast<std::uint8_t*>(&v), 4) != kRegOk) ::_exit(3);
            }
            ::_exit(0);
        }
    }
    for (pid_t p : kids) {
        int status = 0;
        ::waitpid(p, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegKey k = 0;
    ASSERT_EQ(reg_open_key(kRegLocalMachine, u"W", &k), kRegOk);
    std::uint32_t values = 0;
    ASSERT_EQ(reg_query_info(k, nullptr, &values), kRegOk);
    EXPECT_EQ(values, 2u * kEach);
    reg_close_key(k);
}

TEST_F(RegistryStore, KillBetweenSideFileAndRenameKeepsTheOldContent) {
    RegKey k = create(u"K");
    setDword(k, u"V", 1);
    int status = inChild([] {
        // SIGKILL cannot be caught, so the child gets no chance to tidy up. The hook is set in the
        // child alone and leaves the parent's store as it was.
        reg_store_set_commit_hook([](const char*) { ::raise(SIGKILL); });
        RegKey c = 0;
        reg_open_key(kRegLocalMachine, u"K", &c);
        std::uint32_t v = 2;
        reg_set_value(c, u"V", 4, reinterpret_cast<std::uint8_t*>(&v), 4);
        ::_exit(5);  // not reached: the hook kills the process first
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The side file proves that the kill came after it was written, not before the commit began.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/registry.zreg.new"));

    reg_store_reset();
    std::uint32_t v = 0;
    ASSERT_EQ(getDword(k, u"V", &v), kRegOk);
    EXPECT_EQ(v, 1u);
    setDword(k, u"V", 3);  // the leftover side file is no obstacle
    reg_store_reset();
    ASSERT_EQ(getDword(k, u"V", &v), kRegOk);
    EXPECT_EQ(v, 3u);
    reg_close_key(k);
}

TEST_F(RegistryStore, DamagedStoreIsReportedAndNeverOverwritten) {
    RegKey k = create(u"D");
    setDword(k, u"V", 1);
    std::string file = dir_ + "/registry.zreg";
    {
        // Opening for both reading and writing keeps the file's length and content; one byte at
        // offset 12 is then replaced in place.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(12);
        f.put('\x7f');
    }
    // Without this the cached content could answer and the damage would go unseen.
    reg_store_reset();
    std::uint32_t v = 0;
    EXPECT_EQ(getDword(k, u"V", &v), kRegBadFile);
    std::uint32_t w = 9;
    EXPECT_EQ(reg_set_value(k, u"V", 4, reinterpret_cast<std::uint8_t*>(&w), 4), kRegBadFile);
    reg_close_key(k);
}

TEST_F(RegistryStore, SaveAndRestoreATree) {
    RegKey k = create(u"S\\inner");
    setDword(k, u"V", 42);
    RegKey s = create(u"S");
    std::u16string file;
    // Widening byte by byte is right for ASCII paths only.
    for (char c : dir_ + "/saved.hive") file.push_back(char16_t(c));
    ASSERT_EQ(reg_save_key(s, file.c_str()), kRegOk);
    EXPECT_EQ(reg_save_key(s, file.c_str()), kRegAlreadyExists);

    RegKey other = create(u"Other\\old");
    RegKey o = create(u"Other");
    // Restoring replaces what the key held: "old" disappears. The saved key's own name is not
    // recreated, so "inner" sits directly under Other.
    ASSERT_EQ(reg_restore_key(o, file.c_str(), 0), kRegOk);
    RegKey inner = 0;
    ASSERT_EQ(reg_open_key(o, u"Inner", &inner), kRegOk);
    std::uint32_t v = 0;
    EXPECT_EQ(getDword(inner, u"v", &v), kRegOk);
    EXPECT_EQ(v, 42u);
    RegKey gone = 0;
    EXPECT_EQ(reg_open_key(o, u"old", &gone), kRegFileNotFound);

    std::ofstream(dir_ + "/junk.hive") << "not a hive";
    std::u16string junk;
    for (char c : dir_ + "/junk.hive") junk.push_back(char16_t(c));
    EXPECT_EQ(reg_restore_key(o, junk.c_str(), 0), kRegBadFile);
    EXPECT_EQ(reg_open_key(o, u"Inner", &inner), kRegOk);  // unchanged
    for (RegKey h : {k, s, other, o, inner}) reg_close_key(h);
}

TEST_F(RegistryStore, ConnectServesOnlyThisMachine) {
    // The zeroed array and the size less one keep the name terminated even if it is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::u16string own = u"\\\\";
    for (const char* p = host; *p; ++p) own.push_back(char16_t(*p));
    // The cast gives the list one element type; a bare nullptr among the strings would not
    // compile.
    for (const char16_t* m : {static_cast<const char16_t*>(nullptr), u"", u"localhost", own.c_str()}) {
        RegKey k = 0;
        EXPECT_EQ(reg_connect(m, kRegLocalMachine, &k), kRegOk);
        EXPECT_EQ(reg_close_key(k), kRegOk);
    }
    RegKey k = 0;
    EXPECT_EQ(reg_connect(u"\\\\elsewhere.example", kRegLocalMachine, &k), kRegBadNetPath);
    EXPECT_EQ(reg_connect(nullptr, 0x1234, &k), kRegInvalidHandle);
}

}  // namespace
