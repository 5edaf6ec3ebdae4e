// The system's control classes and what goes with them: buttons, static
// texts, single-line edit controls, list boxes, tooltips and progress bars,
// mouse tracking, enabled and active windows, the system colours, and
// DrawTextA and DrawFocusRect.
//
// The classes are registered once per process when the layer loads (and
// InitCommonControlsEx answers TRUE for them); their procedures live in
// libztprocess.so, so a control made by one module works in every other.
// They can be superclassed as on Windows: GetClassInfoExA of the class,
// a new name and procedure, CallWindowProcA to the old procedure for the
// rest (the window data of the class, cbWndExtra, must be kept).
//
// There is no non-client area: borders (WS_BORDER, WS_EX_CLIENTEDGE) and a
// list box's scroll bars are drawn inside the client area, which the items
// then do not cover. Colours come from one fixed palette, the classic
// Windows scheme (GetSysColor). Controls draw their text with the font that
// WM_SETFONT gave them (DEFAULT_GUI_FONT until then), ask their parent for
// their colours (WM_CTLCOLOR*) and answer WM_PRINTCLIENT as WM_PAINT into
// the DC given.
#pragma once

#include <cstdint>

#include "platform/graphics/gdi_handles.h"
#include "platform/graphics/win_dialog.h"
#include "platform/graphics/win_gdi.h"
#include "platform/graphics/win_input.h"
#include "platform/graphics/win_menu.h"

using ULONG_PTR = std::uintptr_t;

inline const char* const WC_BUTTON = "BUTTON";
inline const char* const WC_STATIC = "STATIC";
inline const char* const WC_EDIT = "EDIT";
inline const char* const WC_LISTBOX = "LISTBOX";
inline const char* const TOOLTIPS_CLASS = "tooltips_class32";
inline const char* const PROGRESS_CLASS = "msctls_progress32";

inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;

inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_DRAWITEM = 0x002B;     // wParam: the control's id; lParam: DRAWITEMSTRUCT*
inline constexpr UINT WM_MEASUREITEM = 0x002C;  // wParam: the control's id; lParam: MEASUREITEMSTRUCT*
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;  // wParam: the window clicked; lParam: the screen point
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;  // wParam: HT*; lParam: the screen point
inline constexpr UINT WM_HSCROLL = 0x0114;        // wParam: SB_* low, position high; lParam: a scroll control
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;  // wParam: the control's DC; lParam: the control
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;  // wParam: MK_*; lParam: the client point
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;  // wParam: the DC to paint into

inline constexpr WPARAM HTNOWHERE = 0;
inline constexpr WPARAM HTCLIENT = 1;
// DefWindowProcA takes WM_NCLBUTTONDOWN with HTCAPTION as the start of a
// window drag: the top-level window follows the pointer (from the screen
// point in lParam) until the left button is released, in the modal loop.
inline constexpr WPARAM HTCAPTION = 2;

// --- buttons ---
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;  // wParam: TRUE pushed
inline constexpr UINT BM_SETSTYLE = 0x00F4;  // wParam: the style; lParam: TRUE to repaint
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr LRESULT BST_UNCHECKED = 0x0000;
inline constexpr LRESULT BST_CHECKED = 0x0001;
inline constexpr LRESULT BST_PUSHED = 0x0004;
inline constexpr LRESULT BST_FOCUS = 0x0008;
inline constexpr WORD BN_CLICKED = 0;

// --- static texts ---
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr WORD STN_CLICKED = 0;

// --- edit controls: one line ---
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr UINT EM_GETSEL = 0x00B0;  // start low, end high (and into *wParam, *lParam)
inline constexpr UINT EM_SETSEL = 0x00B1;  // wParam start, lParam end; -1 end: the text's end
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_MAXTEXT = 0x0501;

// --- list boxes: single selection ---
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_NOREDRAW = 0x0004;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr DWORD LBS_DISABLENOSCROLL = 0x1000;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETSEL = 0x0187;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_GETHORIZONTALEXTENT = 0x0193;
inline constexpr UINT LB_SETHORIZONTALEXTENT = 0x0194;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMRECT = 0x0198;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_SETCARETINDEX = 0x019E;
inline constexpr UINT LB_GETCARETINDEX = 0x019F;
inline constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT LB_ITEMFROMPOINT = 0x01A9;  // lParam: client point; answers index low, 1 high when outside
inline constexpr LRESULT LB_OKAY = 0;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT LB_ERRSPACE = -2;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
inline constexpr WORD LBN_SETFOCUS = 4;
inline constexpr WORD LBN_KILLFOCUS = 5;

// --- owner drawing ---
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_DEFAULT = 0x0020;

struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;  // -1 (as UINT) for the focus of an empty list
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};

struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;  // the font's height until the parent changes it
    ULONG_PTR itemData;
};

// --- scrolling notifications ---
inline constexpr WORD SB_LINEUP = 0;
inline constexpr WORD SB_LINELEFT = 0;
inline constexpr WORD SB_LINEDOWN = 1;
inline constexpr WORD SB_LINERIGHT = 1;
inline constexpr WORD SB_PAGEUP = 2;
inline constexpr WORD SB_PAGELEFT = 2;
inline constexpr WORD SB_PAGEDOWN = 3;
inline constexpr WORD SB_PAGERIGHT = 3;
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_THUMBTRACK = 5;
inline constexpr WORD SB_TOP = 6;
inline constexpr WORD SB_LEFT = 6;
inline constexpr WORD SB_BOTTOM = 7;
inline constexpr WORD SB_RIGHT = 7;
inline constexpr WORD SB_ENDSCROLL = 8;

// --- tooltips ---
// A tooltip shows a tool's text in a small pop-up once the pointer rested
// on the tool for the initial delay (500 ms, on the message clock), hides
// it when the pointer leaves the tool, a button is pressed or 5 s passed.
// The owner relays its mouse messages (TTM_RELAYEVENT); the tooltip finds
// the window under the pointer by sending itself TTM_WINDOWFROMPOINT
// (lParam: POINT* in screen coordinates), which a subclass may answer.
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;  // wParam: TTDT_*; lParam: ms (-1: the default)
inline constexpr UINT TTM_ADDTOOLA = WM_USER + 4;      // lParam: TOOLINFOA*
inline constexpr UINT TTM_DELTOOLA = WM_USER + 5;
inline constexpr UINT TTM_NEWTOOLRECTA = WM_USER + 6;
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;  // lParam: MSG*
inline constexpr UINT TTM_UPDATETIPTEXTA = WM_USER + 12;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_WINDOWFROMPOINT = WM_USER + 16;
inline constexpr UINT TTM_POP = WM_USER + 28;
inline constexpr UINT TTM_ADDTOOL = TTM_ADDTOOLA;
inline constexpr UINT TTM_DELTOOL = TTM_DELTOOLA;
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;
inline constexpr UINT TTF_IDISHWND = 0x0001;  // uId is the tool's window, the whole of it
inline constexpr UINT TTF_SUBCLASS = 0x0010;  // accepted; tools are fed through TTM_RELAYEVENT only
inline constexpr WPARAM TTDT_AUTOMATIC = 0;
inline constexpr WPARAM TTDT_RESHOW = 1;
inline constexpr WPARAM TTDT_AUTOPOP = 2;
inline constexpr WPARAM TTDT_INITIAL = 3;

struct TOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;     // the window the tool lies in
    UINT_PTR uId;  // the tool's id, or its window with TTF_IDISHWND
    RECT rect;     // in hwnd's client coordinates
    HINSTANCE hinst;
    char* lpszText;  // copied; null or LPSTR_TEXTCALLBACKA: no text, no tip
    LPARAM lParam;
    void* lpReserved;
};
using TOOLINFO = TOOLINFOA;
inline char* const LPSTR_TEXTCALLBACKA = reinterpret_cast<char*>(static_cast<std::intptr_t>(-1));

// --- progress bars ---
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;  // lParam: minimum low, maximum high; answers the old pair
inline constexpr UINT PBM_SETPOS = WM_USER + 2;    // answers the old position
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;  // wParam: TRUE the minimum, else the maximum; lParam: PBRANGE* or 0
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
struct PBRANGE {
    int iLow;
    int iHigh;
};
inline constexpr DWORD PBS_SMOOTH = 0x01;

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x0001;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x0002;
inline constexpr DWORD ICC_BAR_CLASSES = 0x0004;
inline constexpr DWORD ICC_TAB_CLASSES = 0x0008;
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x0010;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x0020;
inline constexpr DWORD ICC_WIN95_CLASSES = 0x00FF;
inline constexpr DWORD ICC_COOL_CLASSES = 0x0400;
inline constexpr DWORD ICC_STANDARD_CLASSES = 0x4000;
// TRUE: the classes are there from the start.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
void InitCommonControls();

// --- mouse tracking ---
struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_QUERY = 0x40000000;
inline constexpr DWORD TME_CANCEL = 0x80000000;
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;  // 400 ms
// One window of the process is tracked at a time, as the pointer is in one.
// TME_LEAVE posts WM_MOUSELEAVE once the pointer is no longer over the
// window (right away when it is not over it now; while the window holds
// the capture, when the capture ends); TME_HOVER posts WM_MOUSEHOVER once
// the pointer rested within 4 pixels for the hover time (a timer of the
// window's thread). Each is posted once; track again for the next.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// --- enabled, active and pointed-at windows ---
// Sets or clears WS_DISABLED and sends WM_ENABLE when that changed; answers
// whether the window was disabled before. A disabled window gets no mouse
// or key input (a disabled top-level window none for its children either);
// disabling the focus window or its top-level window takes the focus away.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// The active top-level window (process-wide here). It changes only by
// SetActiveWindow, by the dialog manager (a dialog shown becomes active,
// its owner again when it ends) and when the active window goes (its
// owner, if it has one, becomes active); showing or clicking a window does
// not activate it. WM_ACTIVATE goes to the window losing it (WA_INACTIVE)
// and then to the one getting it (WA_ACTIVE); DefWindowProcA does nothing
// with it.
HWND GetActiveWindow();
HWND SetActiveWindow(HWND window);
// The deepest visible, enabled window under a screen point, null for none.
HWND WindowFromPoint(POINT point);

// --- colours and drawing ---
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int COLOR_HOTLIGHT = 26;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
inline constexpr int COLOR_MENUHILIGHT = 29;
inline constexpr int COLOR_MENUBAR = 30;
inline constexpr int COLOR_3DFACE = COLOR_BTNFACE;
inline constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
inline constexpr int COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
// The classic scheme's colours (COLOR_BTNFACE is RGB(212, 208, 200));
// 0 for an index outside 0 to 30.
DWORD GetSysColor(int index);
// A brush of the colour that lives as long as the process (DeleteObject
// leaves it); null for an index outside 0 to 30.
HBRUSH GetSysColorBrush(int index);

// Inverts every other pixel of a rectangle's outline, so that drawing it
// twice removes it.
BOOL DrawFocusRect(HDC dc, const RECT* rect);

inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;  // with DT_SINGLELINE
inline constexpr UINT DT_BOTTOM = 0x0008;   // with DT_SINGLELINE
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_EXPANDTABS = 0x0040;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
// Draws text (code page 1252; count -1: up to its zero) into a rectangle
// with the DC's font, colours and background mode: lines break at "\n"
// ("\r\n") unless DT_SINGLELINE, and with DT_WORDBREAK also between words
// that would pass the right edge; '&' underlines the next character ("&&"
// is one '&') unless DT_NOPREFIX; the drawing is clipped to the rectangle
// unless DT_NOCLIP. DT_CALCRECT draws nothing and sets the rectangle's
// right and bottom to the text's extent. Answers the text's height (with
// DT_VCENTER or DT_BOTTOM, from the rectangle's top to the text's bottom),
// 0 on failure.
int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format);
