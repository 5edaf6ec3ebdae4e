/*
 * Forks a child for each request, feeds it the body through one pipe and collects its response and
 * a stream of binary records through two others. In the child, the hooks at the end of the file
 * write a record for each call and then forward to the functions in the Request, found through the
 * globals g_result_fd and g_request. The parent reads until all pipes reach end of file, reaps the
 * child and only then decodes the records into an Outcome. The builders below turn queries, bodies
 * and parts into the environment and input that such a run needs.
 */
#include "request_runner.h"

#include "cgic.h"
#include "tests/support/cgi_request.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace cgitest {
namespace {

// Child side.
int g_result_fd = -1;
// Set only in the child, where it points at the copy of the caller's Request that fork made.
// Changes that a hook makes to captured variables therefore never reach the parent; report() is
// the way back.
const Request* g_request = nullptr;

// A pipe may take only part of the data, so this continues from where the last write stopped. On
// an error it gives up silently and the reader sees a short stream.
void write_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n <= 0) return;
        p += n;
        len -= static_cast<size_t>(n);
    }
}

// Records travel as: kind byte, two ints, then `a` bytes of data.
void record(char kind, int a, int b, const char* data) {
    // The descriptor is -1 in the parent, so a call from there does nothing.
    if (g_result_fd < 0) return;
    std::string rec(1, kind);
    rec.append(reinterpret_cast<const char*>(&a), sizeof a);
    rec.append(reinterpret_cast<const char*>(&b), sizeof b);
    if (data && a > 0) rec.append(data, static_cast<size_t>(a));
    write_all(g_result_fd, rec.data(), rec.size());
}

// Returns at end of file, which comes only when every copy of the write end is closed, in this
// process and in the child.
std::string read_all(int fd) {
    std::string s;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

[[noreturn]] void child(const Request& r, int in_fd, int out_fd, int result_fd) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    close(in_fd);
    close(out_fd);
    g_result_fd = result_fd;
    g_request = &r;
    // An earlier run_request left SIGPIPE ignored in the parent and fork inherits that, so the
    // default is restored for the program under test.
    signal(SIGPIPE, SIG_DFL);
    // Variables of the test's own environment must not reach the parser; it sees just those listed
    // in the request.
    clearenv();
    for (const auto& kv : r.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    int status = cgiHandleRequest();
    // _exit below does not flush stdio, so without this a buffered response would be lost.
    fflush(stdout);
    // Whatever the parser did not read is still on standard input.
    long left = 0;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) left += static_cast<long>(n);
    // The count goes in the second int because the first is the payload length, which is 0 here.
    record('L', 0, static_cast<int>(left), nullptr);
    // _exit skips the exit handlers and static destructors inherited from the test process. The
    // mask turns -1 into 255.
    _exit(status & 0xff);
}

}  // namespace

void report(const std::string& text) { record('R', static_cast<int>(text.size()), 0, text.data()); }

std::string Outcome::joined() const {
    std::string s;
    for (const Piece& p : pieces) s += p.bytes;
    return s;
}

// If a pipe or the fork fails, the default Outcome comes back with status -1 and signal 0.
Outcome run_request(const Request& r) {
    Outcome o;
    int in[2], out[2], res[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(res) != 0) return o;
    // Text still in the buffers would be copied by fork and then printed a second time by the
    // child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // If the child kept this write end, its own standard input would never reach end of file.
        close(in[1]);
        close(out[0]);
        close(res[0]);
        child(r, in[0], out[1], res[1]);
    }
    // The parent drops the child's ends for the same reason: an open out[1] or res[1] here would
    // make read_all wait forever.
    close(in[0]);
    close(out[1]);
    close(res[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(res[0]);
        return o;
    }
    // A child that refuses the request may exit with the body unread. Ignoring the signal makes
    // write fail instead of killing the test process; the setting stays in force afterwards.
    signal(SIGPIPE, SIG_IGN);
    // Writing and reading run at the same time, because a pipe holds a limited amount: done one
    // after another, parent and child could each wait for the other.
    std::thread writer([&] {
        // An empty body makes the step 0, but then the loop is not entered, so it cannot spin.
        size_t step = r.write_chunk ? r.write_chunk : r.body.size();
        for (size_t off = 0; off < r.body.size(); off += step) {
            size_t len = std::min(step, r.body.size() - off);
            const char* p = r.body.data() + off;
            bool failed = false;
            while (len > 0) {
                ssize_t n = write(in[1], p, len);
                if (n <= 0) {
                    failed = true;
                    break;
                }
                p += n;
                len -= static_cast<size_t>(n);
            }
            if (failed) break;
        }
        // Gives the child its end of input; without it a parser or the final drain would block.
        close(in[1]);
    });
    std::thread reader([&] { o.out = read_all(out[0]); });
    std::string recs = read_all(res[0]);
    // Both threads use the locals by reference, so they must end before the descriptors are closed
    // and the function returns.
    writer.join();
    reader.join();
    close(out[0]);
    close(res[0]);

    int ws = 0;
    waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) o.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) o.signal = WTERMSIG(ws);

    size_t pos = 0;
    // One kind byte and two ints: 9 bytes where an int has 4. A shorter rest at the end is
    // ignored.
    const size_t head = 1 + 2 * sizeof(int);
    while (pos + head <= recs.size()) {
        char kind = recs[pos];
        int a, b;
        // The ints follow a single byte and are thus unaligned, so they are copied out rather than
        // read through a pointer.
        memcpy(&a, recs.data() + pos + 1, sizeof a);
        memcpy(&b, recs.data() + pos + 1 + sizeof a, sizeof b);
        pos += head;
        // Only pieces and report texts carry data. If the child died in the middle of a record,
        // substr returns what there is and the loop ends.
        size_t dlen = (kind == 'P' || kind == 'R') && a > 0 ? static_cast<size_t>(a) : 0;
        std::string data = recs.substr(pos, dlen);
        pos += dlen;
        switch (kind) {
            case 'P': o.pieces.push_back({a, b, data}); break;
            case 'R': o.report += data; break;
            case 'I': o.init_ran = true; break;
            case 'M': o.main_ran = true; break;
            case 'L': o.left = b; break;
        }
    }
    return o;
}

namespace {

// The bare request of the parser tests: no server variables, no user.
Request from_cgi(zt_test::CgiRequest c) {
    c.hasUser = false;
    c.serverVariables = false;
    Request r;
    for (const std::string& entry : zt_test::cgiEnvironment(c)) {
        // Splits at the first '=' only, so QUERY_STRING=a=1 keeps a=1 as its value.
        size_t eq = entry.find('=');
        r.env.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
    r.body = c.body;
    return r;
}

}  // namespace

Request get_request(const std::string& query) {
    zt_test::CgiRequest c;
    c.query = query;
    return from_cgi(c);
}

Request post_request(const std::string& content_type, const std::string& body) {
    zt_test::CgiRequest c = zt_test::CgiRequest::post(body);
    c.contentType = content_type;
    return from_cgi(c);
}

// Each part's headers already end in CR LF, so the CR LF added after them forms the blank line
// before the body. With no parts, the preamble and the closing delimiter remain.
std::string multipart_body(const std::string& boundary, const std::vector<Part>& parts, const std::string& preamble) {
    std::string s = preamble;
    for (const Part& p : parts) s += "--" + boundary + "\r\n" + p.headers + "\r\n" + p.body + "\r\n";
    s += "--" + boundary + "--\r\n";
    return s;
}

Part file_part(const std::string& name, const std::string& file_name, const std::string& body,
               const std::string& type) {
    return {"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name +
                "\"\r\nContent-Type: " + type + "\r\n",
            body};
}

Part text_part(const std::string& name, const std::string& body) {
    return {"Content-Disposition: form-data; name=\"" + name + "\"\r\n", body};
}

Request multipart_request(const std::string& boundary, const std::string& body) {
    return post_request("multipart/form-data; boundary=" + boundary, body);
}

// A linear congruential generator, repeatable for a given seed. Bits 16 to 23 are used because the
// low bits of such a generator repeat quickly. The fixed positions plant near-delimiters: bytes 5,
// 6 and 7 are CR, LF and '-', the start of what a boundary search looks for.
std::string test_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
        if (i % 97 == 5) s[i] = '\r';
        if (i % 97 == 6) s[i] = '\n';
        if (i % 89 == 7) s[i] = '-';
    }
    return s;
}

std::string open_upload_file() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return "";
    std::string found;
    while (dirent* de = readdir(d)) {
        char link[256];
        std::string p = std::string("/proc/self/fd/") + de->d_name;
        // readlink adds no NUL, so one byte is held back for the terminator.
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        // If several descriptors match, the last one listed wins.
        if (strncmp(link, "/tmp/cgiup", 10) == 0) found = link;
    }
    closedir(d);
    return found;
}

}  // namespace cgitest

// The program's hooks, as a page program would define them, forwarding to
// the request being run.
using cgitest::g_request;

// The call is recorded before the test's function runs, so it is known even if that function ends
// the process. Without one, the result is 1, the same value the upload probe returns on success.
extern "C" int cgiOnInit(void) {
    cgitest::record('I', 0, 0, nullptr);
    return g_request && g_request->on_init ? g_request->on_init() : 1;
}

extern "C" int cgiOnRecvFormFile(char* pbuffer, int len, int end) {
    cgitest::record('P', len, end, pbuffer);
    return g_request && g_request->on_piece ? g_request->on_piece(pbuffer, len, end) : 0;
}

extern "C" int cgiMain(void) {
    cgitest::record('M', 0, 0, nullptr);
    return g_request && g_request->main ? g_request->main() : 0;
}
