// Multimedia timers: one-shot and periodic callbacks on the multimedia
// clock, and the millisecond time (timeGetTime) of the same clock.
//
// All timers of the process share one timer thread, so no two callbacks
// ever run at once (a long callback delays the others, as on Windows).
// A periodic timer's ticks lie on the grid start + n x period: a tick that
// comes late fires once, and the next keeps to the grid. The resolution is
// always the finest (1 ms), so timeBeginPeriod and timeEndPeriod only
// count. Departure from Windows: only TIME_CALLBACK_FUNCTION (an event
// handle belongs to one module here): the event kinds are refused.
#pragma once

#include "platform/sound/audio_clock.h"
#include "platform/sound/sound_api.h"
#include "platform/win_mmerror.h"
#include "platform/win_types.h"

inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_BASE = 96;
inline constexpr MMRESULT TIMERR_NOCANDO = TIMERR_BASE + 1;
inline constexpr MMRESULT TIMERR_STRUCT = TIMERR_BASE + 33;

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;
inline constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
inline constexpr UINT TIME_CALLBACK_EVENT_SET = 0x0010;
inline constexpr UINT TIME_CALLBACK_EVENT_PULSE = 0x0020;
inline constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};

// timerId the timer, message 0, user the value given to timeSetEvent.
using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);

// Periods from 1 to 1000000 ms. TIMERR_NOCANDO for a null record or a size
// other than the record's.
ZTSOUND_API MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size);
// TIMERR_NOCANDO for a period out of range (timeEndPeriod also for one that
// was not begun).
ZTSOUND_API MMRESULT timeBeginPeriod(UINT periodMs);
ZTSOUND_API MMRESULT timeEndPeriod(UINT periodMs);
// Starts a timer: the first callback delayMs after the call, then (with
// TIME_PERIODIC) every delayMs on the grid. Answers the timer's identifier
// (never reused), 0 for a delay out of range, a null callback or an event
// kind.
ZTSOUND_API UINT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// Stops a timer. A callback of it in progress on another thread is waited
// for; called from that callback, it returns at once. MMSYSERR_INVALPARAM for
// an unknown timer.
ZTSOUND_API MMRESULT timeKillEvent(UINT timerId);
// Milliseconds of the multimedia clock, wrapping at 2^32.
ZTSOUND_API DWORD timeGetTime();
