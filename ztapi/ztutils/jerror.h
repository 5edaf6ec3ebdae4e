// The library's error family, thrown as heap pointers and caught as JError*
// by the code that deletes them, and the per-thread last error (zt_err).
#pragma once

#include <string>

// Marks of JSysError codes that are not Win32 error codes (top three bits).
inline constexpr unsigned kJErrorMarkMask = 0xE0000000u;
inline constexpr unsigned kJErrorWaveIn = 0x20000000u;
inline constexpr unsigned kJErrorSocket = 0x40000000u;
inline constexpr unsigned kJErrorWaveOut = 0xC0000000u;

class JError {
public:
    JError(const char* file, int line);
    virtual ~JError() = default;

    // Writes the message: at most size - 1 characters and a terminating zero,
    // a longer message cut; size 0 writes nothing. Never fails.
    virtual void getMessage(char* buffer, unsigned size) = 0;
    // The same message, at most 2047 characters.
    void getMessage(std::string& out);

    // Logs the message at level EXCEPTION with this error's file and line and
    // the class "Exception REPORT" (defined with the log service).
    void report();

    const char* getFile() const { return m_szFile; }
    int getLine() const { return m_iLine; }

protected:
    // Copies a whole message into a caller's buffer as getMessage promises.
    static void copyMessage(const char* message, char* buffer, unsigned size);

private:
    char m_szFile[256];
    int m_iLine;
};

// A failed system call; the code is a Win32 error code or a marked code.
class JSysError : public JError {
public:
    JSysError(unsigned code, const char* function, const char* file, int line, int tag);
    using JError::getMessage;
    void getMessage(char* buffer, unsigned size) override;

    unsigned getCode() const { return m_uCode; }
    const char* getFunction() const { return m_szFunction; }
    int getTag() const { return m_iTag; }

    // The system's text for a Win32 error code, less its final ".\r\n".
    // Throws JTextError "couldn't format error!" when there is no text, and
    // JNullPointerError "lpMsgBuf" when the system returns no buffer.
    static std::string getSystemMessage(unsigned code);

protected:
    // "system call error at function '<function>' : <text>" with line breaks
    // removed from text, into the caller's buffer.
    void writeMessage(const char* text, char* buffer, unsigned size) const;

private:
    unsigned m_uCode;
    char m_szFunction[256];
    int m_iTag;
};

// A failed ntdll call; the code is an NT status.
class JNtDllError : public JSysError {
public:
    JNtDllError(unsigned status, const char* function, const char* file, int line, int tag);
    using JError::getMessage;
    void getMessage(char* buffer, unsigned size) override;
};

class JTextError : public JError {
public:
    JTextError(const char* text, int tag);
    JTextError(const char* text, const char* file, int line);
    JTextError(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    using JError::getMessage;
    void getMessage(char* buffer, unsigned size) override;

    const char* getText() const { return m_szText; }
    int getTag() const { return m_iTag; }

private:
    int m_iTag = 0;
    char m_szText[256];
};

class JTimeoutError : public JError {
public:
    JTimeoutError(const char* file, int line, int tag);
    using JError::getMessage;
    void getMessage(char* buffer, unsigned size) override;
    int getTag() const { return m_iTag; }

private:
    int m_iTag;
};

class JNullPointerError : public JError {
public:
    JNullPointerError(const char* pointerName, const char* file, int line, int tag);
    using JError::getMessage;
    void getMessage(char* buffer, unsigned size) override;

private:
    std::string m_sName;
    int m_iTag;
};

// A coded error whose message is built once:
// file(line) : function <function>[(<detail>)] : <text>
template <class Code, Code Value>
class JGenericError : public JError {
public:
    JGenericError(const std::string& text, const std::string& function, const std::string& detail,
                  const std::string& file, int line)
        : JError(file.c_str(), line), m_code(Value), m_sFunction(function) {
        m_sMessage = file + "(" + std::to_string(line) + ") : function " + function +
                     (detail.empty() ? std::string() : "(" + detail + ")") + " : " + text;
    }
    using JError::getMessage;
    // Cut like every other error when the buffer is small.
    void getMessage(char* buffer, unsigned size) override { copyMessage(m_sMessage.c_str(), buffer, size); }

    Code getCode() const { return m_code; }
    const std::string& getFunction() const { return m_sFunction; }

private:
    Code m_code;
    std::string m_sMessage;
    std::string m_sFunction;
};

namespace zt_utils {

// A number for the running Windows family; -1 when no version information is
// available, which is always the case on this platform.
int getWindowsVersion();

// The catch-site pattern of the library: the error's message (read into 1024
// bytes) is reported at level EXCEPTION with the class "Exception CATCH", then
// the error is deleted.
void reportCaughtError(JError* error, const char* file, int line);

}  // namespace zt_utils

// The per-thread last error, for code that reports by return value.
namespace zt_err {

struct ErrorRecord {
    std::string location = "Uninitialized";
    int first = 0;
    int second = 0;
    std::string message = "Uninitialized";
    unsigned systemCode = 0;
};

void setLastError(const std::string& location, int first, int second, const std::string& message, unsigned systemCode);
void getLastError(std::string& location, int& first, int& second, std::string& message);
// Called by the thread procedure of every library thread, first and last.
void initThread();
void exitThread();

}  // namespace zt_err
