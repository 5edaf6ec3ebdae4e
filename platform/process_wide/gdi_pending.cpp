// Calls not yet drawn here: each fails with ERROR_CALL_NOT_IMPLEMENTED.
#include "platform/process_wide/gdi_state.h"

namespace ztproc {

// No bitmap enters the object table, so there is nothing to delete. Passing the null on to
// deleteObject returns FALSE and replaces this error with ERROR_INVALID_HANDLE, since table keys
// start at 0x10000.
HBITMAP createDIBitmap(HDC, const BITMAPINFOHEADER*, DWORD, const void*, const BITMAPINFO*, UINT) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
// Zero means no scan lines were copied. Neither the buffer nor the BITMAPINFO is written, so
// callers must test the result before reading them.
int getDIBits(HDC, HBITMAP, UINT, UINT, void*, BITMAPINFO*, UINT) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}
// Neither DC is looked up, so an unknown handle leaves this same error, not the
// ERROR_INVALID_HANDLE that findDc would.
BOOL bitBlt(HDC, int, int, int, int, HDC, int, int, DWORD) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
int stretchDIBits(HDC, int, int, int, int, int, int, int, int, const void*, const BITMAPINFO*, UINT, DWORD) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}
// The DC's position stays put and the POINT is not filled in, so an old position cannot be
// restored from it.
BOOL moveToEx(HDC, int, int, POINT*) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL lineTo(HDC, int, int) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL polyline(HDC, const POINT*, int) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL rectangle(HDC, int, int, int, int) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
// The DC's recording flag and path stay unchanged.
BOOL beginPath(HDC) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL endPath(HDC) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL abortPath(HDC) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL fillPath(HDC) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL strokePath(HDC) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL strokeAndFillPath(HDC) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
COLORREF setPixel(HDC, int, int, COLORREF) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return CLR_INVALID;
}
// Failure has to be CLR_INVALID (0xFFFFFFFF): 0 would read as black, and white is 0x00FFFFFF.
COLORREF getPixel(HDC, int, int) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return CLR_INVALID;
}
HFONT createFontIndirectA(const LOGFONTA*) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
HFONT createFontIndirectW(const LOGFONTW*) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
HFONT createFontA(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, const char*) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
BOOL textOutW(HDC, int, int, const WCHAR*, int) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL textOutA(HDC, int, int, const char*, int) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
// The SIZE keeps whatever the caller had in it.
BOOL getTextExtentPoint32W(HDC, const WCHAR*, int, SIZE*) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL getTextExtentPoint32A(HDC, const char*, int, SIZE*) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL getTextMetricsW(HDC, TEXTMETRICW*) {
    setError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

}  // namespace ztproc
