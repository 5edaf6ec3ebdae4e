// Windows for tests: a window whose procedure is a std::function, and a
// thread that owns such a window and runs a message loop until it is told
// to stop.
#pragma once

#include <functional>
#include <future>
#include <thread>

#include "platform/win_window.h"

namespace testwin {

// Answers what the window procedure answers; call DefWindowProcA for the
// rest.
using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

inline LRESULT procedure(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_NCCREATE)
        SetWindowLongPtrA(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams));
    auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (handler && *handler) return (*handler)(h, m, w, l);
    return DefWindowProcA(h, m, w, l);
}

inline const char* className() {
    static const bool registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = &procedure;
        c.cbWndExtra = 2 * sizeof(LONG_PTR);
        c.lpszClassName = "ZtTestWindow";
        return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    return "ZtTestWindow";
}

// The handler must outlive the window.
inline HWND make(Handler* handler, const char* title = "", HWND parent = nullptr, DWORD style = WS_POPUP) {
    return CreateWindowExA(0, className(), title, style, 0, 0, 0, 0, parent, nullptr, nullptr, handler);
}

// The same at a place and size; the handler must outlive the window.
inline HWND makeAt(Handler* handler, DWORD style, int x, int y, int width, int height, HWND parent = nullptr) {
    return CreateWindowExA(0, className(), "", style, x, y, width, height, parent, nullptr, nullptr, handler);
}

// A thread with one window and a GetMessage loop; the loop ends at WM_QUIT
// (stop() posts one), then the window is destroyed.
class WindowThread {
public:
    explicit WindowThread(Handler handler) : m_handler(std::move(handler)) {
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, &ready] {
            m_window = make(&m_handler);
            m_threadId = GetWindowThreadProcessId(m_window, nullptr);
            ready.set_value();
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
            DestroyWindow(m_window);
        });
        started.wait();
    }
    ~WindowThread() { stop(); }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    HWND window() const { return m_window; }
    DWORD threadId() const { return m_threadId; }
    void stop() {
        if (!m_thread.joinable()) return;
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }

private:
    Handler m_handler;
    HWND m_window = nullptr;
    DWORD m_threadId = 0;
    std::thread m_thread;
};

}  // namespace testwin
