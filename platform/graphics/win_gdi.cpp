// The Win32 names of GDI, over the process-wide library; each moves the
// library's error into this module's last error.
#include "platform/graphics/win_gdi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/process_wide/gdi_api.h"
#include "platform/win_codepage.h"

using ztproc::pass;

// Hands GDI calls to their ztproc counterparts, nearly all in one line through pass. The wide text
// and font calls go straight on, while the narrow ones first widen their input with wide or
// wideFont and then call the same wide library function, so both kinds share one path. CreateFontA
// packs its arguments into a LOGFONTA and continues through CreateFontIndirectA. No state is kept
// here: handles and drawing settings live behind the library, and the caller pairs each creation
// with its deletion.
HDC CreateCompatibleDC(HDC reference) { return pass(ztproc::createCompatibleDC(reference)); }
BOOL DeleteDC(HDC dc) { return pass(ztproc::deleteDC(dc)); }
// By the Win32 contract this answers the object that was selected before. Callers keep it and
// select it back before they delete their own object or the DC.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) { return pass(ztproc::selectObject(dc, object)); }
HGDIOBJ GetCurrentObject(HDC dc, UINT kind) { return pass(ztproc::getCurrentObject(dc, kind)); }
HGDIOBJ GetStockObject(int index) { return pass(ztproc::getStockObject(index)); }
int GetObjectA(HGDIOBJ object, int size, void* out) { return pass(ztproc::getObjectA(object, size, out)); }
DWORD GetObjectType(HGDIOBJ object) { return pass(ztproc::getObjectType(object)); }
BOOL DeleteObject(HGDIOBJ object) { return pass(ztproc::deleteObject(object)); }
int GetDeviceCaps(HDC dc, int index) { return pass(ztproc::getDeviceCaps(dc, index)); }
// By the Win32 rule the product is held in 64 bits and the quotient rounded to nearest, with -1
// for a zero denominator or an overflow: 5 * 3 / 8 is 1.875 and gives 2.
int MulDiv(int number, int numerator, int denominator) { return pass(ztproc::mulDiv(number, numerator, denominator)); }
// By the Win32 contract *bits receives the address of the pixels, which belong to the bitmap and
// go with it when it is deleted.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
    return pass(ztproc::createDIBSection(dc, info, usage, bits, section, offset));
}
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    return pass(ztproc::createCompatibleBitmap(dc, width, height));
}
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    return pass(ztproc::createBitmap(width, height, planes, bitsPerPixel, bits));
}
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    return pass(ztproc::createDIBitmap(dc, header, init, bits, info, usage));
}
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    return pass(ztproc::getDIBits(dc, bitmap, start, lines, bits, info, usage));
}
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
    return pass(ztproc::bitBlt(dest, x, y, width, height, source, sourceX, sourceY, rop));
}
int SetStretchBltMode(HDC dc, int mode) { return pass(ztproc::setStretchBltMode(dc, mode)); }
int GetStretchBltMode(HDC dc) { return pass(ztproc::getStretchBltMode(dc)); }
int StretchDIBits(HDC dc, int destX, int destY, int destWidth, int destHeight, int sourceX, int sourceY,
                  int sourceWidth, int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    return pass(ztproc::stretchDIBits(dc, destX, destY, destWidth, destHeight, sourceX, sourceY, sourceWidth,
                                      sourceHeight, bits, info, usage, rop));
}
HBRUSH CreateSolidBrush(COLORREF color) { return pass(ztproc::createSolidBrush(color)); }
HPEN CreatePen(int style, int width, COLORREF color) { return pass(ztproc::createPen(style, width, color)); }
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return pass(ztproc::createRectRgn(left, top, right, bottom));
}
// The Win32 rectangle leaves out its right and bottom edges: 0, 0, 10, 10 fills pixels 0 to 9 each
// way.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) { return pass(ztproc::fillRect(dc, rect, brush)); }
BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush) { return pass(ztproc::fillRgn(dc, region, brush)); }
int GetRgnBox(HRGN region, RECT* box) { return pass(ztproc::getRgnBox(region, box)); }
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) { return pass(ztproc::moveToEx(dc, x, y, previous)); }
BOOL LineTo(HDC dc, int x, int y) { return pass(ztproc::lineTo(dc, x, y)); }
BOOL Polyline(HDC dc, const POINT* points, int count) { return pass(ztproc::polyline(dc, points, count)); }
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    return pass(ztproc::rectangle(dc, left, top, right, bottom));
}
// Path calls depend on order: BeginPath, the drawing calls, EndPath, then one of the fill or
// stroke calls, which uses the path up. A second fill needs a new path.
BOOL BeginPath(HDC dc) { return pass(ztproc::beginPath(dc)); }
BOOL EndPath(HDC dc) { return pass(ztproc::endPath(dc)); }
BOOL AbortPath(HDC dc) { return pass(ztproc::abortPath(dc)); }
BOOL FillPath(HDC dc) { return pass(ztproc::fillPath(dc)); }
BOOL StrokePath(HDC dc) { return pass(ztproc::strokePath(dc)); }
BOOL StrokeAndFillPath(HDC dc) { return pass(ztproc::strokeAndFillPath(dc)); }
int SetPolyFillMode(HDC dc, int mode) { return pass(ztproc::setPolyFillMode(dc, mode)); }
int GetPolyFillMode(HDC dc) { return pass(ztproc::getPolyFillMode(dc)); }
int SetROP2(HDC dc, int mode) { return pass(ztproc::setROP2(dc, mode)); }
int GetROP2(HDC dc) { return pass(ztproc::getROP2(dc)); }
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) { return pass(ztproc::setPixel(dc, x, y, color)); }
COLORREF GetPixel(HDC dc, int x, int y) { return pass(ztproc::getPixel(dc, x, y)); }
HFONT CreateFontIndirectW(const LOGFONTW* font) { return pass(ztproc::createFontIndirectW(font)); }
BOOL TextOutW(HDC dc, int x, int y, const WCHAR* text, int count) {
    return pass(ztproc::textOutW(dc, x, y, text, count));
}
BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size) {
    return pass(ztproc::getTextExtentPoint32W(dc, text, count, size));
}
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) { return pass(ztproc::getTextMetricsW(dc, metrics)); }
COLORREF SetTextColor(HDC dc, COLORREF color) { return pass(ztproc::setTextColor(dc, color)); }
COLORREF GetTextColor(HDC dc) { return pass(ztproc::getTextColor(dc)); }
COLORREF SetBkColor(HDC dc, COLORREF color) { return pass(ztproc::setBkColor(dc, color)); }
COLORREF GetBkColor(HDC dc) { return pass(ztproc::getBkColor(dc)); }
int SetBkMode(HDC dc, int mode) { return pass(ztproc::setBkMode(dc, mode)); }
int GetBkMode(HDC dc) { return pass(ztproc::getBkMode(dc)); }
UINT SetTextAlign(HDC dc, UINT align) { return pass(ztproc::setTextAlign(dc, align)); }
UINT GetTextAlign(HDC dc) { return pass(ztproc::getTextAlign(dc)); }

// The narrow calls take text in the ANSI code page (1252), converted here
// where the code page lives.
namespace {

// Text is taken by count and needs no terminator. Null text or a count of zero or less gives an
// empty string; this also keeps -1 from reaching MultiByteToWideChar, which would read it as "up
// to the terminator".
std::u16string wide(const char* text, int count) {
    if (!text || count <= 0) return {};
    // One UTF-16 unit per byte is enough room, since code page 1252 has single-byte characters: 5
    // bytes need at most 5 units.
    std::u16string out(static_cast<std::size_t>(count), u'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text, count, out.data(), count);
    // Cuts the string to what was really written. A failed conversion answers 0 and so ends as
    // empty text, which callers cannot tell from empty input.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

LOGFONTW wideFont(const LOGFONTA& a) {
    // Zeroed first, so the face name copied in below is terminated without a further step.
    LOGFONTW w{};
    // The two structures are laid out alike up to lfFaceName, five LONGs and eight BYTEs, so that
    // part is copied as one block. The name differs in character size and has to be converted.
    std::memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
    // The length stops at LF_FACESIZE - 1, so a name that fills its array without a terminator is
    // not read past the end.
    const std::u16string name = wide(a.lfFaceName, static_cast<int>(strnlen(a.lfFaceName, LF_FACESIZE - 1)));
    // Leaves the last element untouched and therefore zero: with an LF_FACESIZE of 32, at most 31
    // units are copied.
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), LF_FACESIZE - 1), w.lfFaceName);
    return w;
}

}  // namespace

BOOL TextOutA(HDC dc, int x, int y, const char* text, int count) {
    // Refused before the conversion, because wide would turn a negative count into empty text and
    // the mistake would go unreported.
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string w = wide(text, count);
    // The length passed on is that of the converted text, in UTF-16 units, not the caller's byte
    // count. Null text arrives as a valid pointer with length 0.
    return pass(ztproc::textOutW(dc, x, y, w.data(), static_cast<int>(w.size())));
}

BOOL GetTextExtentPoint32A(HDC dc, const char* text, int count, SIZE* size) {
    // Same check as in TextOutA, for the same reason: a negative count would otherwise be measured
    // as empty text.
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string w = wide(text, count);
    return pass(ztproc::getTextExtentPoint32W(dc, w.data(), static_cast<int>(w.size()), size));
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    // Must come before wideFont, which takes a reference and would dereference the null pointer.
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const LOGFONTW w = wideFont(*font);
    return pass(ztproc::createFontIndirectW(&w));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, const char* faceName) {
    // Zeroed so that the face name is empty when faceName is null and terminated when it is not.
    LOGFONTA a{};
    a.lfHeight = height;
    a.lfWidth = width;
    a.lfEscapement = escapement;
    a.lfOrientation = orientation;
    a.lfWeight = weight;
    // These fields are single bytes, so the low eight bits of each DWORD are kept: a charSet of
    // 238 stays 238, and 0x1EE would become 238 too.
    a.lfItalic = static_cast<BYTE>(italic);
    a.lfUnderline = static_cast<BYTE>(underline);
    a.lfStrikeOut = static_cast<BYTE>(strikeOut);
    a.lfCharSet = static_cast<BYTE>(charSet);
    a.lfOutPrecision = static_cast<BYTE>(outPrecision);
    a.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    a.lfQuality = static_cast<BYTE>(quality);
    a.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // Copies at most LF_FACESIZE - 1 chars. strncpy adds no terminator to a longer name, which is
    // cut; the zeroed last element ends it.
    if (faceName) std::strncpy(a.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirectA(&a);
}

// The answer is the kind of the resulting clip region, not a BOOL. Intersecting can shrink the
// clip area but not widen it.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    return pass(ztproc::intersectClipRect(dc, left, top, right, bottom));
}
// By the Win32 contract a null region removes the clipping, which is how a clip narrowed by
// IntersectClipRect is widened again.
int SelectClipRgn(HDC dc, HRGN region) { return pass(ztproc::selectClipRgn(dc, region)); }
int GetClipBox(HDC dc, RECT* box) { return pass(ztproc::getClipBox(dc, box)); }
