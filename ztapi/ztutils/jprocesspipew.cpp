/*
 * Starts a child process with chosen standard streams on pipes and waits for its exit code. Both
 * start forms end in the same path: pipes are made, the child is spawned with its ends, and the
 * parent's ends become file streams. Until that last step local guards own the handles, so a throw
 * on the way closes them. Errors are thrown as heap objects, by pointer.
 */
#include "jprocesspipe.h"

#include <string>
#include <vector>

#include "jerror.h"
#include "platform/process_spawn.h"
#include "platform/win_error.h"
#include "platform/win_sync.h"

namespace {

[[noreturn]] void throwSys(DWORD code, const char* function) {
    throw new JSysError(code, function, __FILE__, __LINE__, 0);
}

// One pipe under construction: both handles are closed unless handed on.
struct PipeEnds {
    HANDLE parent = INVALID_HANDLE_VALUE;
    HANDLE child = INVALID_HANDLE_VALUE;
    ~PipeEnds() {
        if (parent != INVALID_HANDLE_VALUE) CloseHandle(parent);
        if (child != INVALID_HANDLE_VALUE) CloseHandle(child);
    }
};

void makePipe(PipeEnds& ends, bool childReads, const char* what) {
    HANDLE readEnd, writeEnd;
    if (!zt_platform::createPipe(&readEnd, &writeEnd)) throwSys(GetLastError(), what);
    // The child reads its input but writes its output and error, so childReads decides which end
    // stays with the parent.
    ends.child = childReads ? readEnd : writeEnd;
    ends.parent = childReads ? writeEnd : readEnd;
}

JFileSocket* adopt(PipeEnds& ends) {
    auto* stream = new JFileSocket(ends.parent);
    // Cleared only once the stream exists: if the construction throws, the guard still closes the
    // handle, and afterwards the stream alone owns it.
    ends.parent = INVALID_HANDLE_VALUE;
    return stream;
}

}  // namespace

JProcessPipe::JProcessPipe(bool redirectInput, bool redirectOutput, bool redirectError)
    : m_bRedirectInput(redirectInput), m_bRedirectOutput(redirectOutput), m_bRedirectError(redirectError) {}

JProcessPipe::~JProcessPipe() { close(); }

void JProcessPipe::close() {
    m_process.reset();  // a child still running is collected when it ends
    delete m_pOutput;
    m_pOutput = nullptr;
    delete m_pInput;
    m_pInput = nullptr;
    delete m_pError;
    m_pError = nullptr;
}

void JProcessPipe::start(const char* commandLine, const char** environment) {
    // A repeated start first drops the earlier child and deletes its streams, so stream pointers
    // fetched before are then dangling.
    close();
    PipeEnds input, output, error;
    if (m_bRedirectInput) makePipe(input, true, "CreatePipe for stdin");
    if (m_bRedirectOutput) makePipe(output, false, "CreatePipe for stdout");
    if (m_bRedirectError) makePipe(error, false, "CreatePipe for stderr");

    std::vector<std::string> block;
    const bool added = environment && environment[0];
    if (added) block = zt_platform::childEnvironment(environment);

    // A stream that is not redirected passes INVALID_HANDLE_VALUE, the value its guard starts
    // with.
    auto child =
        zt_platform::spawnProcess(commandLine, added ? &block : nullptr, input.child, output.child, error.child);
    if (!child) throwSys(GetLastError(), "CreateProcess");
    m_process = std::move(child);
    m_iProcessId = static_cast<int>(m_process->id());

    // The child holds its own copies now; the parent's must go, or the
    // child's input would never end and its output never be seen to end.
    if (m_bRedirectInput) m_pInput = adopt(input);
    if (m_bRedirectOutput) m_pOutput = adopt(output);
    if (m_bRedirectError) m_pError = adopt(error);
}

std::string JProcessPipe::buildCommandLine(const char* program, const char** arguments) {
    const std::string name = program ? program : "";
    // The program is read without escapes: a quote in its name has no form.
    if (name.find('"') != std::string::npos) throwSys(ERROR_INVALID_PARAMETER, "CreateProcess");
    std::string line = name.find_first_of(" \t") == std::string::npos ? name : "\"" + name + "\"";
    // An array whose first entry is null is already at its end, so starting at the second entry
    // would read past it.
    if (arguments && arguments[0]) {
        for (const char** a = arguments + 1; *a; ++a) {
            line += ' ';
            line += zt_platform::quoteArgument(*a);
        }
    }
    return line;
}

void JProcessPipe::start(const char* program, const char** arguments, const char** environment) {
    const std::string line = buildCommandLine(program, arguments);
    start(line.c_str(), environment);
}

unsigned JProcessPipe::waitForExit(bool closeInput, bool wait) {
    // A child that reads until its input ends would otherwise never finish, and an unlimited wait
    // would hang. The stream pointer is cleared, so asking again does no harm.
    if (closeInput) {
        delete m_pInput;
        m_pInput = nullptr;
    }
    if (!m_process) throwSys(ERROR_INVALID_HANDLE, "WaitForSingleObject");
    // A zero timeout only polls. After the JTimeoutError the child is still held, so the call can
    // be repeated.
    const DWORD r = m_process->wait(wait ? INFINITE : 0);
    if (r == WAIT_TIMEOUT) throw new JTimeoutError(__FILE__, __LINE__, 0);
    if (r != WAIT_OBJECT_0) throwSys(GetLastError(), "WaitForSingleObject");
    DWORD code = 0;
    if (!m_process->exitCode(&code)) throwSys(GetLastError(), "GetExitCodeProcess");
    return code;
}
