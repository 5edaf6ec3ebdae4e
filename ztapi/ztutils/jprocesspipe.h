// A child process with its standard streams on pipes.
#pragma once

#include <memory>

#include "jsocket.h"

namespace zt_platform {
class ChildProcess;
}

// Starts a child with any of its standard input, output and error on pipes
// and hands the parent's ends to the owner as file streams, which this
// object keeps owning. It never stops a child: a child still running when
// the object is closed keeps running (and is collected when it ends).
class JProcessPipe {
public:
    JProcessPipe(bool redirectInput, bool redirectOutput, bool redirectError);
    virtual ~JProcessPipe();
    JProcessPipe(const JProcessPipe&) = delete;
    JProcessPipe& operator=(const JProcessPipe&) = delete;

    // Drops the child's handle and deletes the three streams.
    void close();

    // environment: null or a null-terminated array of "NAME=value" texts,
    // each in place of this process's variable of that name. The command line
    // is split into arguments by the Windows rules and run without a shell.
    void start(const char* commandLine, const char** environment);
    // arguments[0] (by convention the program) is not used; every other
    // argument reaches the child exactly as given.
    void start(const char* program, const char** arguments, const char** environment);

    // The child's exit code (128 + the signal that ended it). closeInput
    // first closes the child's input; wait false throws JTimeoutError while
    // the child runs. Called only after a successful start.
    unsigned waitForExit(bool closeInput, bool wait);

    // The parent's ends: null when that stream is not redirected or no child
    // was started.
    JFileSocket* getOutputStream() const { return m_pOutput; }
    JFileSocket* getInputStream() const { return m_pInput; }
    JFileSocket* getErrorStream() const { return m_pError; }
    // 0 before the first start.
    int getProcessId() const { return m_iProcessId; }

    // The command line the second start form runs.
    static std::string buildCommandLine(const char* program, const char** arguments);

private:
    JFileSocket* m_pOutput = nullptr;
    JFileSocket* m_pInput = nullptr;
    JFileSocket* m_pError = nullptr;
    bool m_bRedirectInput;
    bool m_bRedirectOutput;
    bool m_bRedirectError;
    std::shared_ptr<zt_platform::ChildProcess> m_process;
    int m_iProcessId = 0;
};
