// Internal to the log service: what the renderer's build of it does
// differently from the plug-ins' (build_flavour.h). The answers are made in
// one source compiled once per build (log_build.cpp), so the shared sources
// of the service ask here instead of depending on the build themselves.
#pragma once

class JError;

namespace zt_utils {
namespace logbuild {

// Every output and input the configuration makes runs a thread of its own,
// named after what it serves (renderer); the plug-ins' outputs run on the
// caller's thread under the JLog lock.
bool endpointsRunThreads();

// The configuration holds the JLog lock only while it changes the lists and
// its state, never while outputs stop or are deleted, and outputs are
// removed one at a time with the lock released (renderer); the plug-ins'
// build holds it throughout and drops every message meanwhile.
bool configuresUnlocked();

// Whether an error caught inside an output or an input is reported by the
// catch-site convention ("Exception CATCH"): in the plug-ins' build; the
// renderer's only deletes it (a message that failed is counted instead).
bool reportsCaughtErrors();
// Reports e when the build does, and deletes it.
void caughtInside(JError* e, const char* file, int line);

// A formatted output whose line could not be written: lost, and counted so
// (renderer); reported and dropped (plug-ins).
bool countsFailedLines();

// The message output reopens its socket at most every 500 ms (plug-ins);
// the renderer's writer thread paces its retries instead.
bool pacesReopening();

// What an input waits after a failed opening or receive, in milliseconds.
int inputRetryDelayMs();

// "RELOAD_CONFIG" is followed by "---- LOG CONFIGURATION RELOADED ----"
// (renderer).
bool announcesReload();

// A library error that escapes an input's reader loop ends its thread
// (renderer); the plug-ins' input reports it and goes on with a new socket.
bool inputEndsOnEscapedError();

// Threads of inputs are named by their role ("<name> [Log:In:Msg:Udp
// port=<port>]", renderer) or by their class ("<name>-LogMsgUdpInput(<port>)",
// plug-ins). Outputs are named by their role in both builds; only the
// renderer's starts their threads.
bool namesInputsByRole();

}  // namespace logbuild
}  // namespace zt_utils
