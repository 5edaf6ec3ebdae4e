// Function maps, the per-thread window hooks built on them, and the run-time
// error watch of every JThread.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JLog.h"
#include "diag_capture.h"
#include "funcmap.h"
#include "jthread.h"
#include "lambda_thread.h"
#include "log_test_support.h"
#include "platform/win_exception.h"
#include "platform/win_window.h"
#include "runtimeerrorhook.h"
#include "windowshook.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::messageOf;
using zt_test::thrown;

using zt_utils::win_def::_msg;

// Messages from WM_APP up belong to the application, so the system sends neither value by itself
// and the tests count only what they send.
constexpr UINT kPing = WM_APP + 1;
constexpr UINT kUnhandled = WM_APP + 2;

// The answer 42 is a marker: the hook handlers below return 0 and DefWindowProcA answers 0 to
// kUnhandled, so 42 out of SendMessageA proves that this procedure ran and that no hook replaced
// its result.
LRESULT plainProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kPing) return 42;
    return DefWindowProcA(w, m, wp, lp);
}

const char* plainClass() {
    // The static initialiser runs once per process, so any number of makeWindow calls register the
    // class a single time; a second RegisterClassA under the same name would fail.
    static const bool registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = &plainProcedure;
        c.lpszClassName = "ZtHookTestWindow";
        return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    return "ZtHookTestWindow";
}

// Without WS_VISIBLE the window is never shown. It belongs to the calling thread, which must also
// be the one to destroy it, and that thread's hooks see its creation messages.
HWND makeWindow(const char* title) {
    return CreateWindowExA(0, plainClass(), title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// ---- the function map ---------------------------------------------------

class Map : public zt_utils::unary_funcmap<unsigned int, const _msg&, long> {
public:
    // Returning false leaves out untouched and makes dispatch throw JFuncMapError, as key 275
    // shows below.
    bool getHandler(unsigned key, handler& out) override {
        if (key != 1) return false;
        out = handlerOf(this, &Map::one);
        return true;
    }
    long one(const _msg& m) {
        seen.push_back(m.wParam);
        return 1;
    }
    std::vector<WPARAM> seen;
};

TEST(FuncMapTest, DispatchCallsTheKeysHandlerAndAKeyWithoutOneThrows) {
    Map map;
    map.dispatch(1, _msg{nullptr, 7, 0});
    EXPECT_EQ(map.seen, std::vector<WPARAM>{7});
    auto e = thrown([&] { map.dispatch(275, _msg{nullptr, 8, 0}); });
    ASSERT_NE(e, nullptr);
    auto* error = dynamic_cast<zt_utils::JFuncMapError*>(e.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getKey(), "275");
    EXPECT_EQ(messageOf(*error), "couldn't find \"275\" function");
    // Ten bytes hold nine characters and the terminator, so the message is cut after "couldn't "
    // with its space.
    char small[10];
    error->getMessage(small, sizeof small);
    EXPECT_STREQ(small, "couldn't ");
    EXPECT_EQ(map.seen.size(), 1u);
}

// ---- hook classes -------------------------------------------------------

// Records kPing before (or after) the window procedure; every other key has
// no handler.
template <class Base>
class PingHook : public Base {
public:
    // The base constructor installs the hook. When it throws, ~PingHook does not run, so a refused
    // second hook cannot uninstall the first.
    PingHook() : Base(GetCurrentThreadId()) {}
    // The hook must go while the derived object still exists: the base destructor asserts that
    // nothing is installed any more, which the Forgetful test provokes.
    ~PingHook() override {
        if (this->isInstalled()) this->uninstall();
    }
    bool getHandler(unsigned key, typename Base::handler& out) override {
        if (key == kPing) {
            out = Base::handlerOf(this, &PingHook::onPing);
            return true;
        }
        // Everything the window layer sends besides (WM_NCCREATE, ...) and
        // kUnhandled have no handler on purpose.
        return false;
    }
    long onPing(const _msg& m) {
        // A ping for another window is recorded as 0, so comparing seen with {5} checks the window
        // handle along with wParam.
        seen.push_back(m.hwnd == window ? m.wParam : 0);
        return 0;
    }
    HWND window = nullptr;
    std::vector<WPARAM> seen;
};

TEST(WindowHookTest, BothKindsSeeSentMessagesAndKeysWithoutHandlerStopInside) {
    DiagCapture diag;
    // Both hooks exist before the window does, so its creation messages already run into missing
    // handlers; that is why the reports are cleared before the kUnhandled message is counted.
    PingHook<zt_utils::WndProcHook> before;
    PingHook<zt_utils::WndProcRetHook> after;
    HWND w = makeWindow("hooked");
    before.window = after.window = w;
    EXPECT_EQ(SendMessageA(w, kPing, 5, 0), 42);
    EXPECT_EQ(before.seen, std::vector<WPARAM>{5});
    EXPECT_EQ(after.seen, std::vector<WPARAM>{5});

    // No handler: the error is logged as caught, the message goes on as if
    // nothing had watched it.
    diag.clear();
    EXPECT_EQ(SendMessageA(w, kUnhandled, 0, 0), 0);
    const std::string expected = "couldn't find \"" + std::to_string(kUnhandled) + "\" function";
    int caught = 0;
    for (const auto& r : diag.reports())
        if (r.level == zt_utils::DIAG_EXCEPTION && r.className == "Exception CATCH" && r.text == expected) ++caught;
    EXPECT_EQ(caught, 2);  // one per hook

    // Posted messages are not watched.
    PostMessageA(w, kPing, 6, 0);
    // This delivers the posted ping to the window procedure, so the unchanged count below means
    // that the hook ignored it, not that it was still queued.
    zt_platform::runPendingMessages();
    EXPECT_EQ(before.seen.size(), 1u);
    DestroyWindow(w);
}

TEST(WindowHookTest, OneHookOfAKindPerThread) {
    PingHook<zt_utils::WndProcHook> first;
    auto e = thrown([] { PingHook<zt_utils::WndProcHook> second; });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(messageOf(*e), "hook already installed for this thread");
    // The other kind is another map; another thread has its own entry.
    PingHook<zt_utils::WndProcRetHook> other;
    // An exception leaving the thread's function would call std::terminate, so an entry shared
    // between threads would end the whole test program here.
    std::thread([] { PingHook<zt_utils::WndProcHook> elsewhere; }).join();
    EXPECT_TRUE(first.isInstalled());
}

// Takes every key and has no destructor that uninstalls, so its base is destroyed with the hook
// still in place.
class Forgetful : public zt_utils::WndProcHook {
public:
    Forgetful() : WndProcHook(GetCurrentThreadId()) {}
    bool getHandler(unsigned, handler& out) override {
        out = handlerOf(this, &Forgetful::any);
        return true;
    }
    long any(const _msg&) {
        ++calls;
        return 0;
    }
    int calls = 0;
};

TEST(WindowHookTest, DestroyedWithoutUninstallItReportsAndLeavesNoHookBehind) {
    DiagCapture diag;
    // The window is made before the hook; otherwise its creation messages would be counted too and
    // calls would not be 1.
    HWND w = makeWindow("forgetful");
    {
        Forgetful hook;
        SendMessageA(w, kPing, 0, 0);
        EXPECT_EQ(hook.calls, 1);
    }
    EXPECT_TRUE(diag.contains("ASSERTION FAILED (m_hHook==0)"));
    diag.clear();
    EXPECT_EQ(SendMessageA(w, kPing, 0, 0), 42);
    EXPECT_TRUE(diag.reports().empty());  // no stale hook called a procedure without its object
    DestroyWindow(w);
}

TEST(WindowHookTest, AHookProcedureWithoutItsObjectReportsAndAnswersZero) {
    DiagCapture diag;
    HWND w = makeWindow("no object");
    // The procedure is installed directly, with no hook object constructed, so its lookup in
    // s_mapHooks finds no entry for this thread. The message must still reach the window, hence
    // 42.
    HHOOK raw = SetWindowsHookExA(WH_CALLWNDPROC, &zt_utils::WinHookImpl<zt_utils::WndProcHookPolicy>::hookProc,
                                  nullptr, GetCurrentThreadId());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(SendMessageA(w, kPing, 0, 0), 42);
    EXPECT_TRUE(diag.contains("ASSERTION FAILED (itHook!=s_mapHooks.end())"));
    UnhookWindowsHookEx(raw);
    DestroyWindow(w);
}

// ---- the run-time error watch -------------------------------------------

class StderrOutput : public JLog::GenericOutput {
public:
    StderrOutput() : GenericOutput("stderr") {}
    // The level comes first in brackets, which the death test matches as [12]; that test can only
    // see what the child writes to stderr.
    void write(const JLogMsg& msg) override { std::fprintf(stderr, "[%d] %s\n", msg.level, msg.text.c_str()); }
};

using RuntimeErrorHookTest = logtest::LogRecordingTest;

TEST_F(RuntimeErrorHookTest, OtherWindowsOfAJThreadAreLoggedWithTheirTitle) {
    const std::string box = RuntimeErrorHook::kRuntimeErrorBoxTitle;
    // Titles that are not the box: a different start, another case, and the
    // title somewhere else than at the start.
    const std::vector<std::string> titles = {"Player", "", box.substr(1), "microsoft visual c++ runtime library",
                                             "Error: " + box};
    unsigned id = 0;
    std::vector<HWND> made;
    runInJThread("watcher", [&] {
        // The body runs on the watched thread, so id and the handles are taken there for the
        // expected lines. The windows are also destroyed there, since DestroyWindow works only on
        // the creating thread.
        id = GetCurrentThreadId();
        for (const std::string& t : titles) made.push_back(makeWindow(t.c_str()));
        for (HWND w : made) DestroyWindow(w);
    });
    std::vector<std::string> expected;
    char line[512];
    for (std::size_t i = 0; i < titles.size(); ++i) {
        std::snprintf(line, sizeof line,
                      "The thread 0x%x ('watcher') has just created a window 0x%x ('%s') inside a console application.",
                      id, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(made[i])),
                      titles[i].empty() ? "__unnamed__" : titles[i].c_str());
        expected.push_back(line);
    }
    std::vector<std::string> windowLines;
    for (const std::string& t : textsAt(JLOG_WARNING))
        if (t.find("has just created a window") != std::string::npos) windowLines.push_back(t);
    EXPECT_EQ(windowLines, expected);
    // A critical entry here would mean that one of the titles was taken for the run-time error
    // box.
    EXPECT_TRUE(textsAt(JLOG_CRITICAL).empty());
}

TEST_F(RuntimeErrorHookTest, OneWatchPerThreadAndAThreadOutsideJThreadIsUnnamed) {
    std::string secondOnJThread;
    runInJThread("watched", [&] {
        // The JThread already holds a watch for its thread, so this one must throw. If it does
        // not, secondOnJThread stays empty and the comparison below fails.
        auto e = thrown([] { RuntimeErrorHook again; });
        if (e) secondOnJThread = messageOf(*e);
    });
    EXPECT_EQ(secondOnJThread, "hook already installed for this thread");
    std::thread([] {
        RuntimeErrorHook hook;
        // The star stands only at the end, so the box title must open the window's title, while
        // anything may follow it.
        EXPECT_EQ(hook.getTitlePattern(), std::string(RuntimeErrorHook::kRuntimeErrorBoxTitle) + "*");
        auto e = thrown([] { RuntimeErrorHook second; });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(messageOf(*e), "hook already installed for this thread");
        DestroyWindow(makeWindow("plain thread"));
    }).join();
    std::vector<std::string> warnings;
    for (const std::string& t : textsAt(JLOG_WARNING))
        if (t.find("has just created a window") != std::string::npos) warnings.push_back(t);
    // This stops the test before warnings[0] is read from an empty list. One line is expected
    // because the first thread makes no window.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("('unnamed') has just created a window"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("('plain thread')"), std::string::npos);
}

// Kept in a global because the process ends inside CreateWindowExA, before the handle could be
// returned.
HWND g_box = nullptr;
LONG reportClose(EXCEPTION_POINTERS* e) {
    MSG m;
    // PM_NOREMOVE only looks at the queue. The g_box test matters, since a null window would make
    // PeekMessageA search all windows of the thread.
    if (g_box && PeekMessageA(&m, g_box, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) std::fprintf(stderr, "WM_CLOSE posted\n");
    std::fprintf(stderr, "raised code %u\n", static_cast<unsigned>(e->ExceptionRecord->ExceptionCode));
    // Continuing the search leaves the exception unhandled, so the process still ends through the
    // default path that the expected output checks.
    return EXCEPTION_CONTINUE_SEARCH;
}

// The box's window procedure remembers its window before the watch runs.
LRESULT boxProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_NCCREATE) g_box = w;
    return DefWindowProcA(w, m, wp, lp);
}

void openTheRuntimeErrorBox() {
    // The log output and the exception filter must be in place before the window is created,
    // because creating it is what ends the process.
    JLog::removeAllOutputs();
    JLog::addLogOutput(new StderrOutput);
    SetUnhandledExceptionFilter(&reportClose);
    WNDCLASSA c{};
    c.lpfnWndProc = &boxProcedure;
    c.lpszClassName = "ZtRuntimeErrorBox";
    RegisterClassA(&c);
    runInJThread("doomed", [] {
        // The added ending makes the title match through the pattern's star rather than by
        // equality.
        const std::string title = std::string(RuntimeErrorHook::kRuntimeErrorBoxTitle) + " - fatal error";
        CreateWindowExA(0, "ZtRuntimeErrorBox", title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                        nullptr);
        std::fprintf(stderr, "survived\n");
    });
    // Reached only if the watch failed to act. Exit status 0 is not SIGABRT, so the death test
    // then fails, and _Exit skips static destructors.
    std::_Exit(0);
}

TEST(RuntimeErrorHookDeathTest, TheRuntimeErrorBoxClosesLogsAndEndsTheProcess) {
    // The threadsafe style starts the test program afresh for the child instead of continuing from
    // a fork, which matters as the tests here start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern also fixes the order: the log line first, then the filter's report that WM_CLOSE
    // was already posted when code 0 was raised.
    EXPECT_EXIT(openTheRuntimeErrorBox(), ::testing::KilledBySignal(SIGABRT),
                "\\[12\\] The thread 0x[0-9a-f]+ \\('doomed'\\) will make the application quit because of a runtime "
                "error!\nWM_CLOSE posted\nraised code 0\nUnhandled exception 0x00000000");
}

}  // namespace
