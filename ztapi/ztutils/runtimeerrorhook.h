// The run-time error watch of every JThread: after each window the thread
// creates, it looks at the window's title. The run-time library's fatal-error
// box (title kRuntimeErrorBoxTitle and whatever follows) means the process
// is lost: the box is asked to close, the end is logged at CRITICAL and a
// non-continuable exception (code 0) ends the process (win_exception.h),
// instead of the box waiting for a user that a service never has. Any other
// window is logged at WARNING: library threads are not meant to own windows.
#pragma once

#include <string>

#include "windowshook.h"

class RuntimeErrorHook : public zt_utils::WndProcRetHook {
public:
    // The fixed start of the fatal-error box's title.
    static constexpr const char* kRuntimeErrorBoxTitle = "Microsoft Visual C++ Runtime Library";

    // Watches the calling thread; throws as WinHookImpl does (a second watch
    // on one thread: "hook already installed for this thread").
    RuntimeErrorHook();
    ~RuntimeErrorHook() override;

    bool getHandler(unsigned key, handler& out) override;
    // kRuntimeErrorBoxTitle followed by '*', for zt_utils::matchWildcard.
    const std::string& getTitlePattern() const { return m_sTitlePattern; }

protected:
    long ignore(const zt_utils::win_def::_msg& message);
    // WM_CREATE, after the window procedure: lParam is the creation record.
    long onWindowCreated(const zt_utils::win_def::_msg& message);

private:
    std::string m_sTitlePattern;
};
