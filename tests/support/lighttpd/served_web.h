// The second lighttpd set-up of the tests: the recorder's deployment as the
// serving script (cgi/serve/serve.sh) brings it up for its main job, with
// digest login, the password file the configuration service keeps, and the
// service itself behind the CGI programs. Tests of login and of the upload
// page need all of that; tests of the parser and of a page's output take the
// bare server of lighttpd_runner.h, which they configure themselves. Two
// set-ups, so that the deployment is tested as it ships rather than copied
// into a test's own configuration.
//
// The script and its children share the test process's IPC namespace. Host
// builds only.
#pragma once

#include "tests/support/child_process.h"

#include <memory>
#include <string>
#include <vector>

namespace zt_test {

// Whether a tool of the system (lighttpd, curl, md5sum) is on PATH.
bool haveTool(const std::string& tool);

class ServedWeb {
public:
    ServedWeb() = default;
    ~ServedWeb() { stop(); }
    ServedWeb(const ServedWeb&) = delete;
    ServedWeb& operator=(const ServedWeb&) = delete;

    // Starts the script on this build's programs with the further arguments
    // ("--run", "--cgi", ...) and waits (up to 60 s) for the address it
    // prints once both servers are up. False, with what the script printed
    // in *seen, when it never came.
    bool start(const std::vector<std::string>& args, std::string* seen);
    // "http://127.0.0.1:<port>/"
    const std::string& url() const { return m_url; }
    // Ctrl-C, as a user stops it (the script removes the IPC objects), and
    // how the script ended; a second call finds nothing running.
    ProgramResult stop();

private:
    std::unique_ptr<ChildProcess> m_script;
    std::string m_url;
};

}  // namespace zt_test
