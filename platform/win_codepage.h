// Code pages: the conversions between 8-bit text and UTF-16 (char16_t units)
// of MultiByteToWideChar and WideCharToMultiByte. The ANSI code page of this
// system (CP_ACP, and CP_THREAD_ACP for every thread) is Windows-1252, the
// code page the recorder writes its 8-bit texts (camera titles) in, so their
// letters survive; CP_UTF8 is the other code page offered.
//
// Both calls follow the Windows contract: a length of -1 reads up to and
// including the terminating NUL (which is then converted and counted); an
// output size of 0 answers the size needed without writing; an output too
// small answers 0 with ERROR_INSUFFICIENT_BUFFER (what fitted may have been
// written). 0 with ERROR_INVALID_PARAMETER for a null or empty input, an
// unknown code page or a default character given with CP_UTF8; 0 with
// ERROR_INVALID_FLAGS for flags the code page does not take.
#pragma once

#include "platform/win_types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT kAnsiCodePage = 1252;

inline constexpr DWORD MB_PRECOMPOSED = 0x01;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

inline constexpr DWORD WC_DISCARDNS = 0x10;
inline constexpr DWORD WC_SEPCHARS = 0x20;
inline constexpr DWORD WC_DEFAULTCHAR = 0x40;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// 1252, whatever the thread.
UINT GetACP();

// Code page 1252: every byte has a character (the five bytes Windows leaves
// undefined, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, become the C1 controls of the
// same value, as on Windows); flags MB_PRECOMPOSED and MB_ERR_INVALID_CHARS
// are taken. CP_UTF8: a byte that does not belong to a well-made sequence
// (overlong forms and encoded surrogates included) becomes U+FFFD, or, with
// MB_ERR_INVALID_CHARS, fails with ERROR_NO_UNICODE_TRANSLATION; flags other
// than that one are refused.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, char16_t* out, int outSize);

// Code page 1252: a character it cannot spell becomes the default character
// (defaultChar's first byte when given, else '?') and sets *usedDefaultChar
// when that is given. Nothing is mapped to a look-alike ("best fit"), so
// WC_NO_BEST_FIT_CHARS changes nothing. WC_COMPOSITECHECK joins a letter and
// a following combining mark into the precomposed letter 1252 has (e + U+0301
// gives 0xE9); a mark that joins nothing is then converted on its own
// (WC_SEPCHARS, the default), dropped (WC_DISCARDNS) or replaces the pair by
// the default character (WC_DEFAULTCHAR). CP_UTF8: a lone surrogate becomes
// U+FFFD, or, with WC_ERR_INVALID_CHARS, fails with
// ERROR_NO_UNICODE_TRANSLATION; defaultChar and usedDefaultChar must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* text, int length, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar);
