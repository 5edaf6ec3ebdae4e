/*
 * Unpacks the window-message structure that a hook call's lParam points to and dispatches it by
 * message number.
 */
#include "windowshook.h"

namespace zt_utils {

void WndProcHook::onHook(const HookCall& call) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(call.lParam);
    dispatch(sent->message, win_def::_msg{sent->hwnd, sent->wParam, sent->lParam});
}

void WndProcRetHook::onHook(const HookCall& call) {
    // CWPRETSTRUCT begins with lResult, so a cast to CWPSTRUCT would misread every field.
    const auto* processed = reinterpret_cast<const CWPRETSTRUCT*>(call.lParam);
    dispatch(processed->message, win_def::_msg{processed->hwnd, processed->wParam, processed->lParam});
}

}  // namespace zt_utils
