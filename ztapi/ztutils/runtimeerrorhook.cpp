// The run-time error watch of every JThread (see runtimeerrorhook.h).
#include "runtimeerrorhook.h"

#include <cstdint>

#include "JLog.h"
#include "jthread.h"
#include "platform/win_exception.h"
#include "platform/win_thread.h"
#include "platform/win_window.h"
#include "ztstring.h"

// The hook is tied to the thread that constructs it, so the object must be made on the thread it
// is to watch. The trailing * lets any text follow the known title.
RuntimeErrorHook::RuntimeErrorHook()
    : zt_utils::WndProcRetHook(GetCurrentThreadId()), m_sTitlePattern(std::string(kRuntimeErrorBoxTitle) + "*") {}

RuntimeErrorHook::~RuntimeErrorHook() { uninstall(); }

bool RuntimeErrorHook::getHandler(unsigned key, handler& out) {
    // Every key gets a handler, and those other than WM_CREATE get one that does nothing.
    out = key == WM_CREATE ? handlerOf(this, &RuntimeErrorHook::onWindowCreated)
                           : handlerOf(this, &RuntimeErrorHook::ignore);
    return true;
}

long RuntimeErrorHook::ignore(const zt_utils::win_def::_msg&) { return 0; }

long RuntimeErrorHook::onWindowCreated(const zt_utils::win_def::_msg& message) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(message.lParam);
    const char* title = creation ? creation->lpszName : nullptr;
    const JThread* thread = JThread::getCurrentThread();
    // A thread that is not a JThread has no name to report.
    const char* name = thread ? thread->getName().c_str() : "unnamed";
    const unsigned id = GetCurrentThreadId();
    if (title && *title && zt_utils::matchWildcard(m_sTitlePattern, title)) {
        // The close request and the log entry must come before the exception, since nothing after
        // it runs. Posting only queues the request, so it does not wait for the box to handle it.
        PostMessageA(message.hwnd, WM_CLOSE, 0, 0);
        JLog::log(JLOG_CRITICAL, "The thread 0x%x ('%s') will make the application quit because of a runtime error!",
                  id, name);
        RaiseException(0, EXCEPTION_NONCONTINUABLE, 0, nullptr);  // does not return
        return 0;
    }
    JLog::log(JLOG_WARNING,
              "The thread 0x%x ('%s') has just created a window 0x%x ('%s') inside a console application.", id, name,
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(message.hwnd)),
              title && *title ? title : "__unnamed__");
    return 0;
}
