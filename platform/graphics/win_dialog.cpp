// The Win32 names of the dialog manager over the process-wide library;
// each moves the library's error into this module's last error.
#include "platform/graphics/win_dialog.h"

#include "platform/process_wide/ui_api.h"
#include "platform/win_error.h"

using ztproc::pass;

namespace {

// Puts the Win32 dialog calls in front of the ztproc functions. The creation calls that take a
// template name look the template up first, then join the path of the Indirect calls, which are
// handed one: modal dialogs go to dialogBox, modeless ones to createDialog. In all four a null
// instance stands for the program's own module. The item calls are built from GetDlgItem and
// ordinary window calls, so when a control is missing the last error is the one that lookup left.
HMODULE moduleOf(HINSTANCE instance) { return instance ? instance : ztproc::programModule(); }

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE instance, const char* templateName, HWND parent, DLGPROC procedure, LPARAM param) {
    const zt_platform::DialogResource* t = ztproc::findDialogResource(moduleOf(instance), templateName);
    if (!t) {
        // The lookup's result does not go through pass, so its error is carried over by hand. The
        // answer is -1 because 0 is a value EndDialog can give.
        SetLastError(ztproc::takeError());
        return -1;
    }
    return pass(ztproc::dialogBox(moduleOf(instance), t, parent, procedure, param));
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const zt_platform::DialogResource* dialog, HWND parent,
                                DLGPROC procedure, LPARAM param) {
    return pass(ztproc::dialogBox(moduleOf(instance), dialog, parent, procedure, param));
}

HWND CreateDialogParamA(HINSTANCE instance, const char* templateName, HWND parent, DLGPROC procedure, LPARAM param) {
    const zt_platform::DialogResource* t = ztproc::findDialogResource(moduleOf(instance), templateName);
    if (!t) {
        SetLastError(ztproc::takeError());
        return nullptr;
    }
    return pass(ztproc::createDialog(moduleOf(instance), t, parent, procedure, param));
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, const zt_platform::DialogResource* dialog, HWND parent,
                                DLGPROC procedure, LPARAM param) {
    return pass(ztproc::createDialog(moduleOf(instance), dialog, parent, procedure, param));
}

BOOL EndDialog(HWND dialog, INT_PTR result) { return pass(ztproc::endDialog(dialog, result)); }

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return pass(ztproc::defDlgProc(dialog, message, wParam, lParam));
}

BOOL IsDialogMessageA(HWND dialog, MSG* msg) { return pass(ztproc::isDialogMessage(dialog, msg)); }

HWND GetDlgItem(HWND dialog, int id) { return pass(ztproc::getDlgItem(dialog, id)); }

int GetDlgCtrlID(HWND control) { return static_cast<int>(GetWindowLongPtrA(control, GWLP_ID)); }

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
    const HWND control = GetDlgItem(dialog, id);
    // FALSE can mean a missing control or a failed SetWindowTextA; the last error tells which.
    return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size) {
    const HWND control = GetDlgItem(dialog, id);
    if (!control) {
        // A missing control still leaves a terminated empty string, provided there is room for one
        // char; with size 0 nothing is written.
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(
        SendMessageA(control, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND control = GetDlgItem(dialog, id);
    // A control may itself answer 0, so 0 alone does not prove that the control is missing.
    return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    return pass(ztproc::getNextDlgTabItem(dialog, control, previous));
}

BOOL MapDialogRect(HWND dialog, RECT* rect) { return pass(ztproc::mapDialogRect(dialog, rect)); }

// Returned without pass, so no error is moved for this call.
LONG GetDialogBaseUnits() { return ztproc::getDialogBaseUnits(); }
