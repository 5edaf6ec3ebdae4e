// The skinned list: a list box whose right button first selects the entry
// under the pointer, so that the parent's context menu (WM_CONTEXTMENU,
// from the right button's release) is about that entry.
#pragma once

#include "OrvPlayer/skin/skin_window.h"

class CCoolListBox : public CSkinWindow {
public:
    ~CCoolListBox() override { DestroyWindow(); }

protected:
    const char* ClassName() const override { return "ZtCoolListBox"; }
    const char* BaseClassName() const override { return "LISTBOX"; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
