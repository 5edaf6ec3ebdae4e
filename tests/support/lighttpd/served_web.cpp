/*
 * Runs the serving script as a child process and reads its output for the address to test against.
 * start() keeps the child in m_script even when no address came, so stop() or the destructor still
 * ends it.
 */
#include "tests/support/lighttpd/served_web.h"

#include <signal.h>

namespace zt_test {

bool haveTool(const std::string& tool) {
    ProgramRun run;
    run.program = "sh";
    // The name goes in as $0 rather than inside the command text, so the shell never parses it as
    // code.
    run.args = {"-c", "command -v \"$0\"", tool};
    run.built = false;
    return runProgram(run).exitedWith(0);
}

bool ServedWeb::start(const std::vector<std::string>& args, std::string* seen) {
    ProgramRun run;
    run.program = ZT_SERVE_SCRIPT;
    run.args = {"--build", ZT_BUILD_DIR};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.built = false;
    m_script = std::make_unique<ChildProcess>(run);
    const std::string prefix = "http://127.0.0.1:";
    bool up = m_script->started() && m_script->waitFor(
                                         [&](const std::string& out) {
                                             std::size_t at = out.find(prefix);
                                             return at != std::string::npos && out.find('\n', at) != std::string::npos;
                                         },
                                         std::chrono::seconds(60));
    *seen = m_script->outputSoFar();
    if (!up) return false;
    std::size_t at = seen->find(prefix);
    m_url = seen->substr(at, seen->find('\n', at) - at);
    return true;
}

ProgramResult ServedWeb::stop() {
    if (!m_script) return ProgramResult();
    m_script->signal(SIGINT);
    ProgramResult result = m_script->wait(std::chrono::seconds(60));
    m_script.reset();
    return result;
}

}  // namespace zt_test
