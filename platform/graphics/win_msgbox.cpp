// The Win32 name of message boxes over the process-wide library.
#include "platform/graphics/win_msgbox.h"

#include "platform/process_wide/ui_api.h"

using ztproc::pass;

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    return pass(ztproc::messageBox(owner, text, caption, type));
}

namespace zt_platform {

void setMessageBoxHandler(MessageBoxHandler handler) { ztproc::setMessageBoxHandler(std::move(handler)); }

}  // namespace zt_platform
