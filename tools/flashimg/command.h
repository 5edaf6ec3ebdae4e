// Child processes started by argument vector, never through a shell, so no
// text can change what is run.
#pragma once

#include <stddef.h>

#include <string>

enum {
    COMMAND_START_FAILED = -1,  // pipe, fork or wait failed (errno set)
    COMMAND_TOO_MUCH = -2,      // the captured output passed the limit; the child was stopped
};

// Runs argv[0] (looked up through PATH) with `argv` (NULL-terminated) and
// waits for it. With `capture`, the child's standard output and standard
// error are collected into capture[0] and capture[1], at most `limit` bytes
// in all; otherwise they are ours. `c_locale` runs it with LC_ALL=C, for
// output that is parsed. Returns 0 when the child ran and was waited for,
// with its wait status in *wstatus; a child that cannot exec says so on
// standard error and exits with status 127.
int command_run(const char* const argv[], bool c_locale, std::string capture[2], size_t limit, int* wstatus);

// True for a child that exited with status 0.
bool command_succeeded(int wstatus);

// "exit status N" or "signal N", for messages.
void command_describe(int wstatus, char* out, size_t out_size);
