// Debug log of the recorder-side programs: one line per call, "<code>|<text>",
// written to the program's log file or to standard error, flushed at once so
// that lines survive a crash. Every call site guards its line with a test of
// debugLevels; the IPC wrappers log with code 10, the configuration service
// with code 7000.
#pragma once

#include <cstdio>

// Verbosity threshold; starts at 0 (only lines guarded by "0 or more").
extern int debugLevels;
// Where the lines go; nullptr until the first line or init_debug.
extern FILE* debug_log;
// Base name of the running program, set by init_debug.
extern char processName[80];

// Writes one line: db_section in decimal, "|", the formatted text, a line
// feed. Texts longer than 8185 characters are cut. The format must be a
// literal (checked by the compiler); never pass outside text as the format.
void _db_print(int db_section, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Makes logfile the log (opened for writing, emptied). No name: standard
// error, result 0. When the file cannot be opened the failure is written to
// standard error, standard error becomes the log and the result is -1.
int debug_open_log(const char* logfile);

// Keeps the base name of progName in processName, opens the log with
// debug_open_log and, at debugLevels 9 or more, writes the revision line.
// progName must be a non-empty text; otherwise the fault is written to
// standard error and processName stays as it was.
void init_debug(const char* progName, const char* logfile);
