// Runs one CGI request through the parser in a child process, the way a
// web server does: environment variables, the body on a pipe as standard
// input, the response read from standard output. The child's hooks record
// every call back to the parent.
#ifndef CGIC_TESTS_REQUEST_RUNNER_H
#define CGIC_TESTS_REQUEST_RUNNER_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cgitest {

struct Piece {
    int len;
    int end;
    std::string bytes;
};

struct Request {
    std::vector<std::pair<std::string, std::string>> env;
    std::string body;
    size_t write_chunk = 0;  // write the body in pieces of this size (0: at once)
    // Hooks as the program would provide them; each runs in the child. Every
    // upload piece is recorded before on_piece sees it.
    std::function<int()> on_init;
    std::function<int(char*, int, int)> on_piece;
    std::function<int()> main;
};

struct Outcome {
    int status = -1;  // exit status, or -1 when killed
    int signal = 0;   // the signal that killed the child, else 0
    bool init_ran = false;
    bool main_ran = false;
    std::vector<Piece> pieces;
    std::string report;          // what the child's hooks passed to report()
    std::string out;             // standard output (the response)
    long left = -1;              // bytes of the body the parser left unread
    std::string joined() const;  // all piece bytes, in order
};

Outcome run_request(const Request& r);

// For use inside the child's hooks: appends text to Outcome::report.
void report(const std::string& text);

// Request builders.
Request get_request(const std::string& query);
Request post_request(const std::string& content_type, const std::string& body);

struct Part {
    std::string headers;  // e.g. "Content-Disposition: form-data; name=\"a\"\r\n"
    std::string body;
};
// A multipart body with CR LF line ends, as browsers and curl send it.
std::string multipart_body(const std::string& boundary, const std::vector<Part>& parts,
                           const std::string& preamble = "");
Part file_part(const std::string& name, const std::string& file_name, const std::string& body,
               const std::string& type = "application/octet-stream");
Part text_part(const std::string& name, const std::string& body);
Request multipart_request(const std::string& boundary, const std::string& body);

// Deterministic test data of `n` bytes that contains CR, LF and "-".
std::string test_bytes(size_t n, unsigned seed = 1);

// The name of the /tmp/cgiup* file the child has open, or "" (child side).
std::string open_upload_file();

}  // namespace cgitest

#endif
