// The skinned label: its text in white, in bold 10-point Arial, over a
// picture loaded from a file.
//
// The picture is loaded once, when the background is set (and again only
// when it is set to another file), and deleted with the label; each paint
// draws the text onto a copy of it, so the picture itself stays as loaded.
#pragma once

#include <string>

#include "OrvPlayer/skin/skin_window.h"

class CCoolStatic : public CSkinWindow {
public:
    ~CCoolStatic() override;

    // Keeps the file name and takes the size of `bitmap` (the caller's); the
    // picture comes from the file. A file that cannot be loaded is told in a
    // message box, "Unable to load label bkgnd:" and its name.
    void SetBackground(HBITMAP bitmap, const char* fileName);

    HFONT Font() const { return m_hFont; }
    // How many times the picture was loaded from its file.
    int PictureLoads() const { return m_nLoads; }

protected:
    const char* ClassName() const override { return "WTL_CoolStatic"; }
    const char* BaseClassName() const override { return "STATIC"; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void paint(HDC dc);

    std::string m_strText;
    std::string m_strBackground;
    HFONT m_hFont = nullptr;
    HBITMAP m_hPicture = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nLoads = 0;
};
