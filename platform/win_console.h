// Console control handlers: the functions a process asks to be called on
// console and session events (Ctrl-C, log-off, system shutdown). The layer
// delivers an event on a thread of its own, to the handlers in reverse order
// of installation, until one answers TRUE. An event that no handler takes is
// dropped: the layer never ends the process for one. Events reach the
// handlers from the layer's own facilities (the shutdown facility announces
// a shutdown or log-off, win_shutdown.h) and, while a program asks for it,
// from its terminal signals (pf::deliverSignalsAsConsoleEvents). The
// handler list is per module.
#pragma once

#include "platform/win_types.h"

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

// add TRUE installs the handler (once more when it is already installed),
// FALSE removes its latest installation (ERROR_INVALID_PARAMETER when it is
// not installed). A null handler sets or clears the flag that Ctrl-C is
// ignored.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

namespace pf {

// Delivers one event as described above and returns once the handlers have
// run. Answers whether a handler took it. A handler may install or remove
// handlers; the change applies from the next event on.
bool dispatchConsoleCtrlEvent(DWORD ctrlType);

// While on, the process's terminal signals arrive as console events:
// SIGINT as CTRL_C_EVENT, SIGQUIT (the terminal's break key) as
// CTRL_BREAK_EVENT, SIGHUP as CTRL_CLOSE_EVENT and SIGTERM as
// CTRL_SHUTDOWN_EVENT, delivered on a thread of the layer. A signal that no
// handler takes gets the signal's default action, as the system's last
// handler ends the process. Off restores the actions the signals had before.
void deliverSignalsAsConsoleEvents(bool on);

}  // namespace pf
