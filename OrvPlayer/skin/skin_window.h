// The window side of the skinned controls: a C++ object that is the window
// of a class superclassing one of the system's (BUTTON, STATIC, LISTBOX).
//
// Each kit class registers its class once per process (the system class's
// information under a new name and procedure) and creates its window with
// the object as the creation parameter; the class's procedure finds the
// object again from the window and calls WindowProc, whose default hands
// the message to the system class's procedure. The object is the window's
// from WM_NCCREATE to WM_NCDESTROY, after which m_hWnd is null again; an
// object destroyed first destroys its window.
#pragma once

#include "platform/graphics/win_controls.h"
#include "platform/graphics/win_paint.h"
#include "platform/win_window.h"

class CSkinWindow {
public:
    CSkinWindow() = default;
    virtual ~CSkinWindow();
    CSkinWindow(const CSkinWindow&) = delete;
    CSkinWindow& operator=(const CSkinWindow&) = delete;

    // A child window of the kit class at rect of the parent's client area;
    // null (and the last error) when it cannot be made.
    HWND Create(HWND parent, const RECT& rect, const char* text, DWORD style, DWORD exStyle = 0, UINT id = 0);
    BOOL DestroyWindow();

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }

protected:
    // The kit class's name and the system class it superclasses.
    virtual const char* ClassName() const = 0;
    virtual const char* BaseClassName() const = 0;
    // Every message of the window; DefWindowProc hands it to the system
    // class's procedure.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called after the window's last message, WM_NCDESTROY.
    virtual void OnFinalMessage() {}

private:
    static LRESULT classProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Registers the kit class when it is not yet, and finds the system
    // class's procedure.
    bool registerClass();

    WNDPROC m_baseProcedure = nullptr;
};
