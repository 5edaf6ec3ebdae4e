// The kit gallery: one window with the clip player's skinned controls and
// the platform layer's dialogs, menus and message boxes, for a person or a
// script to try. It writes one line to standard output for everything that
// happens, and takes commands on standard input:
//   dump <file>   writes the window's surface (BGRX rows, top-down) to the
//                 file and answers "dumped <width> <height>"
//   quit          ends the program
// Options: --label <file> (the label's background picture), --dump <file>
// (writes the surface of the first painted state and ends).
//
// Lines: "ready <x> <y>" once the window shows, "command <id> <code>",
// "hscroll <code> <position>", "dblclk <entry>", "menu <id>",
// "popup" (the context menu opens), "dialog <answer>", "messagebox <answer>",
// "moved <x> <y>".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "OrvPlayer/skin/cool_button.h"
#include "OrvPlayer/skin/cool_listbox.h"
#include "OrvPlayer/skin/cool_slider.h"
#include "OrvPlayer/skin/cool_static.h"
#include "platform/graphics/presenter.h"
#include "platform/graphics/win_controls.h"
#include "platform/graphics/win_dialog.h"
#include "platform/graphics/win_menu.h"
#include "platform/graphics/win_msgbox.h"
#include "platform/graphics/win_paint.h"
#include "platform/graphics/win_resource.h"
#include "platform/win_window.h"

namespace {

// The pictures the build embeds (CMakeLists.txt).
constexpr unsigned kStrip = 230, kButtonBackground = 248, kSliderBackground = 240, kThumb = 241;
constexpr COLORREF kKey = RGB(255, 0, 0);
constexpr unsigned kGalleryDialog = 100, kListMenu = 101;
constexpr UINT kPlayCommand = 32774, kDeleteCommand = 32775;
// These ids appear in the log, and the test waits for lines such as "command 300 0"; a changed
// number has to be changed there too.
constexpr int kDialogButton = 300, kMessageButton = 301, kList = 1003, kSlider = 215, kLabel = 400;
// The string is allocated with new by the sender and belongs to the message until onMessage takes
// it over.
constexpr UINT kCommandLine = WM_APP + 1;  // lParam: a std::string* from standard input
// The test repeats these four values to aim the pointer and to size its pixel buffers.
constexpr int kX = 100, kY = 80, kWidth = 560, kHeight = 300;

// OK is the default button, so Enter answers the dialog with IDOK, logged as "dialog 1"; Cancel
// gives "dialog 2".
const zt_platform::DialogItemResource kDialogItems[] = {
    {WC_STATIC, 0xFFFF, "Open the clip?", 7, 7, 120, 8, SS_LEFT},
    {WC_BUTTON, IDOK, "OK", 7, 24, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {WC_BUTTON, IDCANCEL, "Cancel", 63, 24, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
};
// "Edit" is never shown as a bar entry: the context menu fetches its popup with GetSubMenu(m_menu,
// 0) and shows the two entries below it.
const zt_platform::MenuItemResource kMenuItems[] = {
    {0, "Edit", 0, MF_POPUP},
    {1, "&Play", kPlayCommand, 0},
    {1, "&Delete", kDeleteCommand, 0},
};
const zt_platform::DialogResource kDialogs[] = {
    {kGalleryDialog, 0, 0, 120, 45, DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0,
     "Gallery dialog", "MS Sans Serif", 8, kDialogItems},
};
const zt_platform::MenuResource kMenus[] = {{kListMenu, kMenuItems}};
const zt_platform::ResourceTable kTable{{}, kMenus, {}, {}, kDialogs};
// Constructed before main runs. It has to stand below the tables, since the objects of one source
// file are initialised from top to bottom.
const zt_platform::ModuleResources kRegistration(kTable);

// The flush matters when standard output is a pipe: the line would otherwise sit in the buffer
// while the script waits for it.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

HBITMAP bitmap(unsigned id) { return LoadBitmapA(nullptr, MAKEINTRESOURCEA(id)); }

INT_PTR dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    // TRUE leaves the initial focus to the system, which gives it to the first control with a tab
    // stop, here OK.
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// Holds the window, its controls and the drawing objects they use. The window procedure is static
// and reaches the single instance through g_gallery, so the object has to live as long as messages
// are dispatched.
class Gallery {
public:
    bool create(const std::string& labelFile);
    HWND window() const { return m_window; }
    bool dump(const std::string& file) const;

private:
    static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void drawEntry(const DRAWITEMSTRUCT& item) const;

    HWND m_window = nullptr;
    CCoolButton m_buttons[3];
    CCoolSlider m_slider;
    CCoolListBox m_list;
    CCoolStatic m_label;
    HWND m_tooltip = nullptr;
    HBRUSH m_black = nullptr;
    HMENU m_menu = nullptr;
};

// Set before create() is called, because CreateWindowExA already sends messages to the procedure
// while it runs.
Gallery* g_gallery = nullptr;

bool Gallery::create(const std::string& labelFile) {
    WNDCLASSEXA c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &Gallery::procedure;
    c.hbrBackground = CreateSolidBrush(RGB(48, 52, 60));
    c.lpszClassName = "ZtKitGallery";
    if (!RegisterClassExA(&c)) return false;
    m_black = CreateSolidBrush(RGB(0, 0, 0));
    m_menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(kListMenu));
    m_window = CreateWindowExA(0, "ZtKitGallery", "ZtKitGallery", WS_POPUP, kX, kY, kWidth, kHeight, nullptr, nullptr,
                               nullptr, nullptr);
    if (!m_window) return false;
    m_tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, m_window,
                                nullptr, nullptr, nullptr);
    const struct {
        int id;
        const char* text;
        int x;
    } buttons[3] = {{202, "Play", 6}, {203, "Reverse Play", 40}, {223, "Pause", 74}};
    for (int i = 0; i < 3; ++i) {
        m_buttons[i].SetBitmaps(bitmap(kStrip), bitmap(kButtonBackground), 31, kKey);
        // Play covers x 6 to 37 and y 38 to 69, the area the test cuts out as kPlayButton to
        // compare its pictures.
        const RECT r{buttons[i].x, 38, buttons[i].x + 31, 38 + 31};
        m_buttons[i].Create(m_window, r, buttons[i].text, WS_CHILD | WS_VISIBLE, 0, static_cast<UINT>(buttons[i].id));
        TOOLINFOA tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = m_window;
        tool.uId = static_cast<UINT_PTR>(buttons[i].id);
        tool.rect = r;
        tool.lpszText = const_cast<char*>(buttons[i].text);
        SendMessageA(m_tooltip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool));
    }
    m_slider.SetBitmaps(bitmap(kSliderBackground), bitmap(kThumb), kKey);
    m_slider.SetRange(0, 100);
    // The slider is 320 pixels wide for a range of 0 to 100: the test expects 50 with the pointer
    // 160 pixels in, and 25 at 80.
    m_slider.Create(m_window, RECT{6, 100, 326, 115}, "MYSLIDER", WS_CHILD | WS_VISIBLE, 0, kSlider);
    m_label.Create(m_window, RECT{6, 130, 126, 150}, "Clip player", WS_CHILD | WS_VISIBLE, 0, kLabel);
    if (!labelFile.empty()) {
        const HBITMAP size = bitmap(kButtonBackground);
        BITMAP b{};
        GetObjectA(size, sizeof b, &b);
        // The label's size comes from the bitmap handed over: the picture's.
        const HBITMAP picture =
            static_cast<HBITMAP>(LoadImageA(nullptr, labelFile.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        // If the file can't be loaded, the embedded button background is used, so a wrong --label
        // path doesn't stop the gallery.
        m_label.SetBackground(picture ? picture : size, labelFile.c_str());
        if (picture) DeleteObject(picture);
        DeleteObject(size);
    }
    // For a child window the menu argument carries the control id, widened to pointer size first.
    // It comes back as LOWORD(wParam) of WM_COMMAND.
    CreateWindowExA(0, WC_BUTTON, "Dialog...", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 6, 170, 100, 23, m_window,
                    reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(kDialogButton)), nullptr, nullptr);
    CreateWindowExA(0, WC_BUTTON, "Message...", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 112, 170, 100, 23, m_window,
                    reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(kMessageButton)), nullptr, nullptr);
    m_list.Create(m_window, RECT{336, 10, 540, 210}, "FILELIST", 0x56B00053, 0, kList);
    // The test double-clicks the third entry and expects "door.qvx", so added or reordered names
    // affect it.
    for (const char* name : {"camera1.qvx", "Camera2.qvx", "door.qvx", "garage.qvx", "yard.qvx"})
        SendMessageA(m_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageA(m_list, LB_SETCURSEL, 0, 0);
    // Shown last, so that the first paint finds all the controls in place.
    ShowWindow(m_window, SW_SHOW);
    UpdateWindow(m_window);
    return true;
}

bool Gallery::dump(const std::string& file) const {
    // A posted command comes before the paints that are due: they are done
    // first, so that the surface shows the state the log told of.
    RedrawWindow(m_window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    zt_platform::SurfacePixels s;
    if (!zt_platform::readWindowSurface(m_window, &s)) return false;
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    // Each pixel is one 4-byte element: 560 by 300 gives 168000 elements, a file of 672000 bytes.
    const bool ok = std::fwrite(s.pixels.data(), 4, s.pixels.size(), f) == s.pixels.size();
    std::fclose(f);
    // Said after fclose has flushed the buffer, because a script opens the file as soon as it sees
    // this line. On failure nothing is said here; the caller reports it.
    if (ok) say("dumped " + std::to_string(s.width) + " " + std::to_string(s.height));
    return ok;
}

void Gallery::drawEntry(const DRAWITEMSTRUCT& item) const {
    // An empty list asks for its focus to be drawn with item -1; there is no text to fetch then.
    if (item.itemID == static_cast<UINT>(-1)) return;
    const HDC dc = item.hDC;
    char text[256] = {};
    SendMessageA(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text));
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    HBRUSH back = CreateSolidBrush(selected ? RGB(40, 70, 120) : RGB(0, 0, 0));
    FillRect(dc, &item.rcItem, back);
    DeleteObject(back);
    // Without this the text would be drawn on boxes of the background colour instead of on the
    // fill above.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, item.itemID == 0 ? RGB(0, 255, 0) : RGB(255, 255, 255));
    // A copy, so that the 4-pixel indent moves the text only; the focus frame below still uses the
    // full entry.
    RECT r = item.rcItem;
    r.left += 4;
    DrawTextA(dc, text, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // DrawFocusRect inverts the pixels under it, so it has to come after the fill and the text.
    if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
}

LRESULT Gallery::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_gallery && (g_gallery->m_window == window || !g_gallery->m_window)) {
        // The first messages arrive before CreateWindowExA has returned the handle. It is taken
        // from them here, since onMessage passes m_window on to DefWindowProcA and would pass null
        // otherwise.
        if (!g_gallery->m_window) g_gallery->m_window = window;
        return g_gallery->onMessage(message, wParam, lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT Gallery::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // Tested before the general case, so a double click logs "dblclk door.qvx" and no
            // "command" line. With no selection the text stays empty.
            if (id == kList && code == LBN_DBLCLK) {
                const LRESULT at = SendMessageA(m_list, LB_GETCURSEL, 0, 0);
                char text[256] = {};
                if (at >= 0) SendMessageA(m_list, LB_GETTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
                say(std::string("dblclk ") + text);
                return 0;
            }
            // lParam is null for a menu choice and holds the control's window for a notification,
            // which tells the two apart.
            if (!lParam && (id == static_cast<int>(kPlayCommand) || id == static_cast<int>(kDeleteCommand))) {
                say("menu " + std::to_string(id));
                return 0;
            }
            // Logged before the dialog or message box opens. Those calls run their own message
            // loop and return only when answered, so "command 300 0" comes at once and "dialog 1"
            // after the answer.
            say("command " + std::to_string(id) + " " + std::to_string(code));
            if (code == BN_CLICKED && id == kDialogButton)
                say("dialog " + std::to_string(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kGalleryDialog), m_window,
                                                               &dialogProcedure, 0)));
            if (code == BN_CLICKED && id == kMessageButton)
                say("messagebox " + std::to_string(MessageBoxA(m_window, "The clip is open.\nPlay it now?",
                                                               "Kit gallery", MB_OKCANCEL | MB_ICONINFORMATION)));
            return 0;
        }
        case WM_INITMENUPOPUP: say("popup"); return 0;
        case WM_HSCROLL:
            // A drag logs code 5 (SB_THUMBTRACK) as it goes and 4 (SB_THUMBPOSITION) on release,
            // as in "hscroll 5 50" and then "hscroll 4 0".
            say("hscroll " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam)));
            return 0;
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wParam) == m_list) {
                // The pointer position is already in screen coordinates, as TrackPopupMenu wants
                // it. The choice isn't returned here but arrives as a WM_COMMAND with a null
                // lParam.
                TrackPopupMenu(GetSubMenu(m_menu, 0), TPM_LEFTALIGN | TPM_RIGHTBUTTON, GET_X_LPARAM(lParam),
                               GET_Y_LPARAM(lParam), 0, m_window, nullptr);
            }
            return 0;
        case WM_DRAWITEM: drawEntry(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
        // The test counts on 18: it aims at the middle of the third entry with 11 + 2 * 18 + 9 =
        // 56.
        case WM_MEASUREITEM: reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = 18; return TRUE;
        case WM_CTLCOLORLISTBOX:
            SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
            // The list keeps painting with this brush after the return, for instance below the
            // last entry, so it is a member and not made for each message.
            return reinterpret_cast<LRESULT>(m_black);
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP: {
            // The tooltip sees no mouse input of its own; it gets a copy of the window's messages
            // to judge when to show.
            MSG m{m_window, message, wParam, lParam, 0, {0, 0}};
            SendMessageA(m_tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
            if (message == WM_LBUTTONDOWN) {
                // The window is dragged by its surface, as the player's is.
                POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // WM_NCLBUTTONDOWN takes screen coordinates. With HTCAPTION, DefWindowProcA moves
                // the window as if a title bar had been pressed, which this popup window doesn't
                // have.
                ClientToScreen(m_window, &at);
                SendMessageA(m_window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
            }
            return 0;
        }
        case WM_MOVE: {
            RECT r{};
            GetWindowRect(m_window, &r);
            say("moved " + std::to_string(r.left) + " " + std::to_string(r.top));
            return 0;
        }
        case kCommandLine: {
            // Takes ownership first, so the string is freed for unknown commands too.
            std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
            // Everything after the first five characters is the file name, spaces included.
            if (line->rfind("dump ", 0) == 0) {
                if (!dump(line->substr(5))) say("dump failed");
            } else if (*line == "quit") {
                // Makes GetMessageA return 0, which ends main's loop with exit code 0.
                PostQuitMessage(0);
            }
            return 0;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: break;
    }
    return DefWindowProcA(m_window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    std::string labelFile, dumpFile;
    // The bound guarantees a value after each option: an option that is the last argument is
    // ignored. The extra ++i skips the value, so it is never read as an option.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--label") == 0)
            labelFile = argv[++i];
        else if (std::strcmp(argv[i], "--dump") == 0)
            dumpFile = argv[++i];
    }
    Gallery gallery;
    g_gallery = &gallery;
    if (!gallery.create(labelFile)) {
        std::fprintf(stderr, "kit_gallery: the window could not be made (error %u)\n",
                     static_cast<unsigned>(GetLastError()));
        return 1;
    }
    // Runs what create() left in the queue, so the window is painted before it is dumped or
    // announced as ready.
    zt_platform::runPendingMessages();
    if (!dumpFile.empty()) return gallery.dump(dumpFile) ? 0 : 1;
    RECT r{};
    GetWindowRect(gallery.window(), &r);
    say("ready " + std::to_string(r.left) + " " + std::to_string(r.top));
    // Standard input's commands reach the window as messages.
    const HWND window = gallery.window();
    // Reading blocks, so it has its own thread, which touches no gallery state and only posts to
    // the window. It is detached because main may return while fgets still waits.
    std::thread([window] {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, stdin)) {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            PostMessageA(window, kCommandLine, 0, reinterpret_cast<LPARAM>(new std::string(line)));
        }
        // The end of the input counts as "quit", so the gallery doesn't outlive a script that has
        // closed the pipe.
        PostMessageA(window, kCommandLine, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
    }).detach();
    MSG m;
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; "> 0" stops on both.
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return 0;
}
