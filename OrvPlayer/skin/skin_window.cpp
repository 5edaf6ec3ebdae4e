// The kit's windows: superclass registration and the way from a window
// back to its object.
#include "OrvPlayer/skin/skin_window.h"

#include <mutex>
#include <unordered_map>

#include "platform/win_error.h"

namespace {

std::mutex& objectsLock() {
    // Allocated once and not freed, so a window destroyed while static objects are torn down can
    // still take the lock; the table below is kept the same way.
    static auto* m = new std::mutex;
    return *m;
}
// The object of every kit window of the process.
std::unordered_map<HWND, CSkinWindow*>& objects() {
    static auto* t = new std::unordered_map<HWND, CSkinWindow*>;
    return *t;
}

CSkinWindow* objectOf(HWND window) {
    // Released on return, before the message is handled: a handler that sends messages comes back
    // here, and the mutex is not recursive.
    std::lock_guard<std::mutex> g(objectsLock());
    auto it = objects().find(window);
    return it == objects().end() ? nullptr : it->second;
}

}  // namespace

// Derived destructors destroy the window earlier, while their WindowProc override is still in
// force; this call then finds m_hWnd null and does nothing.
CSkinWindow::~CSkinWindow() { DestroyWindow(); }

bool CSkinWindow::registerClass() {
    static std::mutex registering;
    std::lock_guard<std::mutex> g(registering);
    WNDCLASSEXA base{};
    base.cbSize = sizeof base;
    if (!GetClassInfoExA(nullptr, BaseClassName(), &base)) return false;
    // Looked up for each object, even when the kit class already exists, because DefWindowProc
    // calls through this member.
    m_baseProcedure = base.lpfnWndProc;
    WNDCLASSEXA kit{};
    kit.cbSize = sizeof kit;
    if (GetClassInfoExA(nullptr, ClassName(), &kit)) {
        // A class of this name counts as the kit's own when it has this procedure; otherwise
        // creation fails.
        if (kit.lpfnWndProc == &CSkinWindow::classProcedure) return true;  // an earlier object's
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return false;
    }
    // Copies the style and extra window bytes too, which the system procedure relies on.
    kit = base;
    kit.cbSize = sizeof kit;
    kit.lpszClassName = ClassName();
    kit.lpfnWndProc = &CSkinWindow::classProcedure;
    kit.hInstance = nullptr;
    return RegisterClassExA(&kit) != 0;
}

HWND CSkinWindow::Create(HWND parent, const RECT& rect, const char* text, DWORD style, DWORD exStyle, UINT id) {
    if (m_hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER);  // one window per object
        return nullptr;
    }
    if (!registerClass()) return nullptr;
    // The last argument comes back in WM_NCCREATE, where m_hWnd is set, so handlers can use it
    // before this call returns.
    return CreateWindowExA(exStyle, ClassName(), text ? text : "", style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)),
                           nullptr, this);
}

BOOL CSkinWindow::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    // WM_NCDESTROY arrives during this call and clears m_hWnd, so a second call returns FALSE.
    return ::DestroyWindow(m_hWnd);
}

LRESULT CSkinWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CSkinWindow::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcA(m_baseProcedure, m_hWnd, message, wParam, lParam);
}

LRESULT CSkinWindow::classProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CSkinWindow* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<CSkinWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        if (!self) return FALSE;  // made without an object: refused
        self->m_hWnd = window;
        std::lock_guard<std::mutex> g(objectsLock());
        objects()[window] = self;
    } else {
        self = objectOf(window);
    }
    // Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, have no object yet.
    if (!self) return ::DefWindowProcA(window, message, wParam, lParam);
    const LRESULT r = self->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        {
            std::lock_guard<std::mutex> g(objectsLock());
            objects().erase(window);
        }
        // Cleared after WindowProc has run, since DefWindowProc needs the handle for WM_NCDESTROY
        // itself. The object is not touched after OnFinalMessage.
        self->m_hWnd = nullptr;
        self->OnFinalMessage();
    }
    return r;
}
