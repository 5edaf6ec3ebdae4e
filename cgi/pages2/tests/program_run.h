// Runs one of the page programs as a child process (through the board's
// emulator in the cross build) with an environment and standard input of the
// test's choosing, and collects its output and exit status. The child shares
// the test's private IPC namespace, so it meets the test's configuration
// objects.
#pragma once

#include <string>
#include <vector>

struct program_result {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// env entries are "NAME=value"; the child gets only those. Gives up (status
// -1) after timeout_ms. The child runs in dir when one is given.
program_result run_program(const std::string& path, const std::vector<std::string>& env,
                           const std::string& input = std::string(), int timeout_ms = 60000,
                           const std::string& dir = std::string());
