// Multimedia error texts: the English texts of the wave-in and wave-out
// result codes (MMSYSERR_* and WAVERR_*).
#pragma once

#include "platform/win_types.h"

using MMRESULT = UINT;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BASE = 32;
inline constexpr MMRESULT WAVERR_BADFORMAT = WAVERR_BASE + 0;
inline constexpr MMRESULT WAVERR_STILLPLAYING = WAVERR_BASE + 1;
inline constexpr MMRESULT WAVERR_UNPREPARED = WAVERR_BASE + 2;

// Write the text of a wave-in or wave-out result into text (at most size - 1
// characters and a terminating zero, a longer text cut). Answer
// MMSYSERR_NOERROR, MMSYSERR_BADERRNUM for an unknown code (text untouched)
// or MMSYSERR_INVALPARAM for a null or empty buffer.
MMRESULT waveInGetErrorTextA(MMRESULT error, char* text, UINT size);
MMRESULT waveOutGetErrorTextA(MMRESULT error, char* text, UINT size);
