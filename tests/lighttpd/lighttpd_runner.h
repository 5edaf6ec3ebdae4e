// A lighttpd of our own for tests that need a real web server in front of
// the CGI programs: a fresh temporary root, a free port on 127.0.0.1, the
// configuration made from lighttpd.conf.in, started and stopped by the
// test. Host builds only.
//
//   zt_test::LighttpdServer web;
//   web.add_program("Alarm", path_to_built_program);   // -> /cgi-bin/Alarm
//   web.add_file("cgi-bin/alarm.htm", template_text);  // beside the program
//   ASSERT_TRUE(web.start());
//   zt_test::run({"curl", "-s", web.url("/cgi-bin/Alarm?page=1")}, &out);
#ifndef ZT_TEST_LIGHTTPD_RUNNER_H
#define ZT_TEST_LIGHTTPD_RUNNER_H

#include <sys/types.h>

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
    const std::string& root() const { return root_; }
    std::string docroot() const { return root_ + "/htdocs"; }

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
    std::string root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Runs a program (no shell) and waits for it; its standard output goes to
// *out when given. Returns the exit status, or -1.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);

// Reads a whole file; "" when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace zt_test

#endif
