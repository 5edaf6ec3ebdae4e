// Windows and queues are the process's, not a module's: a module with its
// own copy of the platform layer posts to, sends to and creates windows that
// the program sees, while each keeps its own last error.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/win_error.h"
#include "platform/win_thread.h"
#include "platform/win_window.h"
#include "test_windows.h"

namespace {

constexpr UINT kCrossPing = WM_APP + 1;

// Locates the module beside the executable, whatever the working directory. readlink writes no
// terminator, so the string is built from the returned length. On failure the current folder is
// used.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<std::size_t>(n));
    return s.substr(0, s.rfind('/'));
}

// GoogleTest builds a new fixture for each test, so each one opens the module and looks up its
// entry points again.
class CrossModule : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved function fail here, where dlerror can explain it, and
        // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
        module_ = ::dlopen((programFolder() + "/ZtWindowProbe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        post_ = reinterpret_cast<int (*)(HWND, UINT, WPARAM)>(::dlsym(module_, "zt_window_probe_post"));
        send_ = reinterpret_cast<LRESULT (*)(HWND, UINT)>(::dlsym(module_, "zt_window_probe_send"));
        failedPost_ = reinterpret_cast<DWORD (*)()>(::dlsym(module_, "zt_window_probe_failed_post"));
        makeWindow_ = reinterpret_cast<HWND (*)()>(::dlsym(module_, "zt_window_probe_make_window"));
        // A missing symbol would otherwise surface as a call through a null pointer.
        ASSERT_TRUE(post_ && send_ && failedPost_ && makeWindow_);
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when module_ may still be null.
        if (module_) ::dlclose(module_);
    }
    void* module_ = nullptr;
    int (*post_)(HWND, UINT, WPARAM) = nullptr;
    LRESULT (*send_)(HWND, UINT) = nullptr;
    DWORD (*failedPost_)() = nullptr;
    HWND (*makeWindow_)() = nullptr;
};

TEST_F(CrossModule, AModuleReachesTheProgramsWindowsAndTheProgramTheModules) {
    WPARAM got = 0;
    testwin::Handler h = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != kCrossPing) return DefWindowProcA(w, m, wp, lp);
        got = wp;
        return 40;
    };
    HWND mine = testwin::make(&h);
    ASSERT_TRUE(post_(mine, kCrossPing, 5));
    // Posting only queues the message, so `got` is set once the queue is run here. The send below
    // needs no such step and brings back the handler's 40.
    EXPECT_EQ(zt_platform::runPendingMessages(), 1);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(send_(mine, kCrossPing), 40);

    // A window the module made on this thread is this thread's too.
    HWND theirs = makeWindow_();
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(theirs, nullptr), GetCurrentThreadId());
    // 7 rather than 40 shows that the module's window answered, not `mine`.
    EXPECT_EQ(SendMessageA(theirs, kCrossPing, 0, 0), 7);
    char title[16];
    GetWindowTextA(theirs, title, sizeof title);
    EXPECT_STREQ(title, "probe");
    // Destroyed while the module is still loaded, since TearDown closes it.
    EXPECT_TRUE(DestroyWindow(theirs));
    DestroyWindow(mine);
}

TEST_F(CrossModule, EachModuleKeepsItsOwnLastError) {
    // The two codes differ, so a last error shared by both sides would show up in the final check.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(failedPost_(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
