// The bare lighttpd for tests that need a real web server in front of the
// parser or a page program: a fresh temporary root, a free port on
// 127.0.0.1, the configuration made from lighttpd.conf.in, started and
// stopped by the test. It knows nothing of the recorder's deployment (no
// login, no configuration service); for that, see served_web.h. Host builds
// only.
//
//   zt_test::LighttpdServer web;
//   web.add_program("Alarm", path_to_built_program);   // -> /cgi-bin/Alarm
//   web.add_file("cgi-bin/alarm.htm", template_text);  // beside the program
//   ASSERT_TRUE(web.start());
//   zt_test::runProgram({.program = "curl", .args = {"-s", web.url("/cgi-bin/Alarm?page=1")}, .built = false});
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt_test {

struct LighttpdConfig {
    // Modules loaded before mod_cgi, e.g. {"mod_auth", "mod_authn_file"}.
    std::vector<std::string> modules;
    // Configuration text appended as it is.
    std::string extra;
    // Environment handed to every CGI program (the sanitizers' options are
    // passed on by themselves).
    std::vector<std::pair<std::string, std::string>> cgi_env;
};

class LighttpdServer {
public:
    LighttpdServer();   // creates the temporary root
    ~LighttpdServer();  // stops the server and removes the root
    LighttpdServer(const LighttpdServer&) = delete;
    LighttpdServer& operator=(const LighttpdServer&) = delete;

    // The root holds "htdocs" (the document root, with "cgi-bin" below it)
    // and the server's own files.
    const std::string& root() const { return root_.path(); }
    std::string docroot() const { return root_.file("htdocs"); }

    // Links a built program into /cgi-bin/ under `name`.
    bool add_program(const std::string& name, const std::string& path);
    // Writes a file below the document root (folders are made as needed).
    bool add_file(const std::string& relative, const std::string& content);

    // Starts lighttpd; true once it accepts connections.
    bool start(const LighttpdConfig& config = LighttpdConfig());
    void stop();

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::string error_log() const;

private:
    bool start_on(int port, const LighttpdConfig& config);
    TempDir root_{"zt_lighttpd"};
    int port_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace zt_test
