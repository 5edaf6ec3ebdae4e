// One request as a web server hands it to a CGI program: the environment of
// the request (method, query, body length and type, the authenticated user,
// the program's own address) and its body on standard input, and the
// response split into its header block and body.
#pragma once

#include "tests/support/child_process.h"

#include <string>
#include <vector>

namespace zt_test {

struct CgiRequest {
    std::string method = "GET";  // REQUEST_METHOD
    std::string query;           // QUERY_STRING (also set when empty)
    // Standard input; with POST, CONTENT_TYPE and CONTENT_LENGTH describe it.
    std::string body;
    std::string contentType = "application/x-www-form-urlencoded";
    // REMOTE_USER, set (empty too) when hasUser.
    std::string user;
    bool hasUser = true;
    std::string scriptName;  // SCRIPT_NAME, set when not empty
    // GATEWAY_INTERFACE and SERVER_PROTOCOL, which every web server sets; a
    // parser test that wants the bare request leaves them out.
    bool serverVariables = true;
    std::vector<std::string> extra;  // further "NAME=VALUE" entries

    // A POST of an urlencoded form.
    static CgiRequest post(const std::string& form);
};

// The request's variables as "NAME=VALUE" entries.
std::vector<std::string> cgiEnvironment(const CgiRequest& request);

// A run of program for the request: only the request's variables, PATH
// (/usr/bin:/bin) and, where the test has them, the sanitizers' and the
// emulator's settings make up its environment, as under a web server; the
// body is its standard input; it runs in workDir (the folder of its
// templates).
ProgramRun cgiRun(const std::string& program, const CgiRequest& request, const std::string& workDir = "");

// A response as the program printed it: the header block (with the CR LF
// that ends its last line) and the body after the empty line. Without an
// empty line all of it is the body.
struct CgiResponse {
    std::string header;
    std::string body;
};
CgiResponse splitResponse(const std::string& out);

}  // namespace zt_test
