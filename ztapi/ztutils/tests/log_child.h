// Child processes of the log tests, and the network they run in.
//
// The test programs that use the forwarding port start in a network
// namespace of their own (log_test_main.cpp), so that 127.0.0.1 port 16161
// belongs to the one test and parallel tests never meet. A child started
// with spawnLogChild runs in its parent's namespace and runs one role: a
// function registered under a name with LOG_CHILD_ROLE.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace logtest {

using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildRole {
    ChildRole(const char* name, ChildMain main);
};

// Starts this test program as the child role name with args; answers its pid.
pid_t spawnLogChild(const std::string& role, const std::vector<std::string>& args = {});
// Waits up to timeoutMs for the child; answers its exit status (the exit
// code, or 128 + the signal), -1 when it did not end in time (it is killed).
int waitLogChild(pid_t pid, int timeoutMs);

// Whether something is bound to 127.0.0.1:port for UDP in this network
// (read from /proc/net/udp).
bool udpBoundOnLoopback(int port);
// Waits up to timeoutMs for udpBoundOnLoopback.
bool waitUdpBound(int port, int timeoutMs);

}  // namespace logtest

#define LOG_CHILD_ROLE(name, function) static const ::logtest::ChildRole logChildRole_##function(name, function)
