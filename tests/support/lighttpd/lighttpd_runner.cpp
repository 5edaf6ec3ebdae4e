/*
 * Fills in a configuration template and runs lighttpd on it as a ChildProcess, serving a document
 * root in a temporary folder. start() picks a free loopback port and passes it to start_on(),
 * which writes the configuration, starts the server and polls until a connection is accepted. Only
 * then are server_ and port_ set, so a failed attempt leaves both as they were.
 */
#include "tests/support/lighttpd/lighttpd_runner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace zt_test {
namespace {

void sleep_ms(int ms) {
    // 1500 ms becomes 1 s and 500000000 ns; nanosleep() rejects a nanosecond part of a whole
    // second or more.
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// A port that was free a moment ago; lighttpd may still lose it to another
// process, which start() handles by trying again.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    // The port is still 0 here, which lets the kernel choose one; getsockname() then reads the
    // choice back.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        // Quotes and backslashes get a backslash in front, so a"b becomes "a\"b".
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // expanded again. An empty from would never finish.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

bool make_dirs(const std::string& path) {
    // Starting at 1 skips the leading slash: "/a/b" makes "/a" at p = 2 and "/a/b" at p = 4.
    // Folders that exist already are accepted.
    for (size_t p = 1; p <= path.size(); ++p) {
        if (p == path.size() || path[p] == '/') {
            std::string d = path.substr(0, p);
            if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

}  // namespace

LighttpdServer::LighttpdServer() { make_dirs(docroot() + "/cgi-bin"); }

LighttpdServer::~LighttpdServer() { stop(); }

bool LighttpdServer::add_program(const std::string& name, const std::string& path) {
    std::string link = docroot() + "/cgi-bin/" + name;
    // symlink() fails on an existing name, so an earlier link is removed first; it does not matter
    // if there was none.
    unlink(link.c_str());
    return symlink(path.c_str(), link.c_str()) == 0;
}

bool LighttpdServer::add_file(const std::string& relative, const std::string& content) {
    std::string path = docroot() + "/" + relative;
    size_t slash = path.rfind('/');
    if (!make_dirs(path.substr(0, slash))) return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    return static_cast<bool>(f);
}

bool LighttpdServer::start(const LighttpdConfig& config) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = free_port();
        if (port > 0 && start_on(port, config)) return true;
    }
    return false;
}

bool LighttpdServer::start_on(int port, const LighttpdConfig& config) {
    std::string conf = readFile(ZT_LIGHTTPD_TEMPLATE);
    if (conf.empty()) return false;
    std::string modules, env;
    for (const std::string& m : config.modules) modules += quoted(m) + ", ";
    std::vector<std::pair<std::string, std::string>> vars = config.cgi_env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = getenv(name)) vars.emplace_back(name, v);
    for (const auto& kv : vars) env += quoted(kv.first) + " => " + quoted(kv.second) + ", ";
    replace_all(conf, "@MODULES@", modules);
    replace_all(conf, "@DOCROOT@", docroot());
    replace_all(conf, "@PORT@", std::to_string(port));
    replace_all(conf, "@ERRORLOG@", root_.file("error.log"));
    replace_all(conf, "@ENVIRONMENT@", env);
    // Filled in last, so a mark such as @PORT@ inside config.extra stays as written.
    replace_all(conf, "@EXTRA@", config.extra);
    std::string conf_path = root_.file("lighttpd.conf");
    {
        // The inner block closes the file, so its text is flushed before lighttpd opens it.
        std::ofstream f(conf_path, std::ios::trunc);
        f << conf;
        if (!f) return false;
    }

    ProgramRun run;
    run.program = ZT_LIGHTTPD_BIN;
    // -D keeps lighttpd in the foreground; as a daemon it would leave the process that running()
    // and signal() refer to.
    run.args = {"-D", "-f", conf_path};
    run.built = false;
    auto server = std::make_unique<ChildProcess>(run);
    if (!server->started()) return false;
    // Up to 20 s for the server to listen, on a loaded machine.
    for (int waited = 0; waited < 20000; waited += 20) {
        if (!server->running()) return false;  // e.g. the port was taken
        if (accepts(port)) {
            server_ = std::move(server);
            port_ = port;
            return true;
        }
        sleep_ms(20);
    }
    return false;  // the server is killed as it goes
}

void LighttpdServer::stop() {
    if (!server_) return;
    // SIGTERM lets the server end by itself; wait() kills it if it is still there after 10
    // seconds.
    server_->signal(SIGTERM);
    server_->wait(std::chrono::seconds(10));
    server_.reset();
}

std::string LighttpdServer::url(const std::string& path) const {
    // path is appended as it is, so it has to begin with a slash.
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LighttpdServer::error_log() const { return readFile(root_.file("error.log")); }

}  // namespace zt_test
