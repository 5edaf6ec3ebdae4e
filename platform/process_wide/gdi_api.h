// Internal to the platform layer: the GDI calls of libztprocess.so, one
// for each Win32 name of platform/graphics/win_gdi.h, with the same
// arguments and results. A call that fails leaves its Win32 error for
// takeError(), as the rest of process_api.h does; the wrappers of
// platform/graphics/win_gdi.cpp move it into the calling module.
#pragma once

#include "platform/graphics/win_gdi.h"
#include "platform/process_wide/process_api.h"

namespace ztproc {

// Declares the GDI calls through which the platform layer creates, selects and deletes graphics
// objects and draws with them, using handles as the link between calls.
ZTPROC_API HDC createCompatibleDC(HDC reference);
ZTPROC_API BOOL deleteDC(HDC dc);
// Returns the object it replaces. Callers keep that and select it back before they delete the
// context or the new object, as baseUnitsOf does in dialogs.cpp.
ZTPROC_API HGDIOBJ selectObject(HDC dc, HGDIOBJ object);
ZTPROC_API HGDIOBJ getCurrentObject(HDC dc, UINT kind);
// Stock objects are shared, so callers do not delete them.
ZTPROC_API HGDIOBJ getStockObject(int index);
ZTPROC_API int getObjectA(HGDIOBJ object, int size, void* out);
ZTPROC_API DWORD getObjectType(HGDIOBJ object);
ZTPROC_API BOOL deleteObject(HGDIOBJ object);
ZTPROC_API int getDeviceCaps(HDC dc, int index);
// Rounds to the nearest whole number instead of truncating: 1 * 6 / 4 gives 2. The dialog unit
// scaling depends on this.
ZTPROC_API int mulDiv(int number, int numerator, int denominator);
// The pixels returned through bits belong to the bitmap and go with it when it is deleted.
ZTPROC_API HBITMAP createDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                    DWORD offset);
ZTPROC_API HBITMAP createCompatibleBitmap(HDC dc, int width, int height);
ZTPROC_API HBITMAP createBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
ZTPROC_API HBITMAP createDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                  const BITMAPINFO* info, UINT usage);
// With null bits it fills in the header of info instead of copying pixels, so a caller can learn
// the size first.
ZTPROC_API int getDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
ZTPROC_API BOOL bitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
ZTPROC_API int setStretchBltMode(HDC dc, int mode);
ZTPROC_API int getStretchBltMode(HDC dc);
ZTPROC_API int stretchDIBits(HDC dc, int destX, int destY, int destWidth, int destHeight, int sourceX, int sourceY,
                             int sourceWidth, int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                             DWORD rop);
ZTPROC_API HBRUSH createSolidBrush(COLORREF color);
ZTPROC_API HPEN createPen(int style, int width, COLORREF color);
ZTPROC_API HRGN createRectRgn(int left, int top, int right, int bottom);
// The right and bottom edges are left out: a rectangle from 0 to 2 covers pixels 0 and 1.
ZTPROC_API int fillRect(HDC dc, const RECT* rect, HBRUSH brush);
ZTPROC_API BOOL fillRgn(HDC dc, HRGN region, HBRUSH brush);
ZTPROC_API int getRgnBox(HRGN region, RECT* box);
ZTPROC_API BOOL moveToEx(HDC dc, int x, int y, POINT* previous);
// Draws from the current position and moves it to the end point, which is itself not painted.
ZTPROC_API BOOL lineTo(HDC dc, int x, int y);
ZTPROC_API BOOL polyline(HDC dc, const POINT* points, int count);
ZTPROC_API BOOL rectangle(HDC dc, int left, int top, int right, int bottom);
// Drawing up to endPath is recorded, not painted. Filling or stroking the path then uses it up, so
// doing both takes strokeAndFillPath.
ZTPROC_API BOOL beginPath(HDC dc);
ZTPROC_API BOOL endPath(HDC dc);
ZTPROC_API BOOL abortPath(HDC dc);
ZTPROC_API BOOL fillPath(HDC dc);
ZTPROC_API BOOL strokePath(HDC dc);
ZTPROC_API BOOL strokeAndFillPath(HDC dc);
ZTPROC_API int setPolyFillMode(HDC dc, int mode);
ZTPROC_API int getPolyFillMode(HDC dc);
ZTPROC_API int setROP2(HDC dc, int mode);
ZTPROC_API int getROP2(HDC dc);
ZTPROC_API COLORREF setPixel(HDC dc, int x, int y, COLORREF color);
ZTPROC_API COLORREF getPixel(HDC dc, int x, int y);
// The caller owns the font and deletes it with deleteObject once no context has it selected.
ZTPROC_API HFONT createFontIndirectW(const LOGFONTW* font);
ZTPROC_API BOOL textOutW(HDC dc, int x, int y, const WCHAR* text, int count);
ZTPROC_API BOOL getTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size);
ZTPROC_API BOOL getTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// Returns the former colour, which lets a caller restore it after drawing in a borrowed context.
ZTPROC_API COLORREF setTextColor(HDC dc, COLORREF color);
ZTPROC_API COLORREF getTextColor(HDC dc);
ZTPROC_API COLORREF setBkColor(HDC dc, COLORREF color);
ZTPROC_API COLORREF getBkColor(HDC dc);
ZTPROC_API int setBkMode(HDC dc, int mode);
ZTPROC_API int getBkMode(HDC dc);
ZTPROC_API UINT setTextAlign(HDC dc, UINT align);
ZTPROC_API UINT getTextAlign(HDC dc);
// Can make the clip region smaller but not larger; selectClipRgn with a null region removes the
// clipping.
ZTPROC_API int intersectClipRect(HDC dc, int left, int top, int right, int bottom);
ZTPROC_API int selectClipRgn(HDC dc, HRGN region);
ZTPROC_API int getClipBox(HDC dc, RECT* box);

}  // namespace ztproc
