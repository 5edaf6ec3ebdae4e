// The web interface brought up by serve.sh for end-to-end tests: the
// configuration service and lighttpd, in the test process's IPC namespace,
// stopped and cleaned up with the fixture. Shared by every test that meets
// the CGI programs through a real web server and curl.
#pragma once

#include "program_runner.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

inline bool have_tool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct served_web {
    spawned script;
    std::string url;  // "http://127.0.0.1:<port>/"

    // Starts serve.sh with the given arguments and waits (up to 60 s) for
    // the address it prints once both servers are up. False, with what the
    // script printed in *seen, when it never came.
    bool start(const std::string& serve_script, const std::vector<std::string>& args, std::string* seen) {
        signal(SIGPIPE, SIG_IGN);
        script = spawn_program(serve_script, args);
        if (script.pid <= 0) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (url.empty() && std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {script.out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            ssize_t n = read(script.out, buf, sizeof buf);
            if (n <= 0) break;
            seen->append(buf, static_cast<size_t>(n));
            size_t at = seen->find("http://127.0.0.1:");
            size_t end = at == std::string::npos ? at : seen->find('\n', at);
            if (end != std::string::npos) url = seen->substr(at, end - at);
        }
        return !url.empty();
    }

    // Ctrl-C, as a user stops it: the script removes the IPC objects.
    void stop() {
        if (script.pid > 0) {
            kill(script.pid, SIGINT);
            wait_program(&script);
        }
    }
};
