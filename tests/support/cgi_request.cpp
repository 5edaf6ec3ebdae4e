/*
 * Runs a CGI program the way a web server would and takes its output apart. cgiEnvironment turns a
 * CgiRequest into variables, cgiRun adds the path, a few tool settings and the body to form a
 * ProgramRun, and splitResponse later divides the captured output.
 */
#include "tests/support/cgi_request.h"

#include <cstdlib>

namespace zt_test {

CgiRequest CgiRequest::post(const std::string& form) {
    CgiRequest request;
    request.method = "POST";
    request.body = form;
    return request;
}

std::vector<std::string> cgiEnvironment(const CgiRequest& request) {
    std::vector<std::string> env;
    if (request.serverVariables) {
        env.push_back("GATEWAY_INTERFACE=CGI/1.1");
        env.push_back("SERVER_PROTOCOL=HTTP/1.1");
    }
    if (!request.scriptName.empty()) env.push_back("SCRIPT_NAME=" + request.scriptName);
    if (request.hasUser) env.push_back("REMOTE_USER=" + request.user);
    env.push_back("REQUEST_METHOD=" + request.method);
    env.push_back("QUERY_STRING=" + request.query);
    if (request.method == "POST") {
        env.push_back("CONTENT_TYPE=" + request.contentType);
        // The length is in bytes and is derived from the body, so it matches what cgiRun supplies
        // as input: "a=1" gives 3.
        env.push_back("CONTENT_LENGTH=" + std::to_string(request.body.size()));
    }
    env.insert(env.end(), request.extra.begin(), request.extra.end());
    return env;
}

ProgramRun cgiRun(const std::string& program, const CgiRequest& request, const std::string& workDir) {
    ProgramRun run;
    run.program = program;
    run.cleanEnvironment = true;
    run.env = cgiEnvironment(request);
    run.env.push_back("PATH=/usr/bin:/bin");
    // A variable that is unset in the test process is left out instead of being passed on empty.
    for (const char* keep : {"QEMU_LD_PREFIX", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(keep)) run.env.push_back(std::string(keep) + "=" + value);
    run.input = request.body;
    run.workDir = workDir;
    return run;
}

CgiResponse splitResponse(const std::string& out) {
    CgiResponse response;
    std::size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos) {
        response.body = out;
    } else {
        // Splits at the first empty line, so later ones stay in the body. For "A: b\r\n\r\nhi" end
        // is 4: the header is "A: b\r\n" and the body "hi".
        response.header = out.substr(0, end + 2);
        response.body = out.substr(end + 4);
    }
    return response;
}

}  // namespace zt_test
