// The error family and zt_err over the platform's error facility.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "jdiag.h"
#include "jerror.h"
#include "jthread.h"
#include "platform/win_error.h"
#include "platform/win_library.h"
#include "platform/win_mmerror.h"
#include "platform/win_sockerr.h"
#include "platform/win_thread.h"

namespace {

// Copies at most 255 characters; null becomes the empty text.
void copyCut(char (&target)[256], const char* source) {
    // A 300-character source is cut to its first 255, and the terminator then lands in the last
    // element, target[255].
    std::size_t n = source ? std::strlen(source) : 0;
    if (n > 255) n = 255;
    if (n) std::memcpy(target, source, n);
    target[n] = '\0';
}

// Compacts in place: out never gets ahead of in, so no unread character is overwritten. "a\r\nb"
// becomes "ab"; the breaks are dropped without a space in their place.
void removeLineBreaks(char* text) {
    char* out = text;
    for (const char* in = text; *in; ++in)
        if (*in != '\n' && *in != '\r') *out++ = *in;
    *out = '\0';
}

constexpr DWORD kEnglishUS = 0x409;

}  // namespace

// ---- JError ---------------------------------------------------------------

JError::JError(const char* file, int line) : m_iLine(line) { copyCut(m_szFile, file); }

// Goes through the buffer overload that the derived classes implement, so a text longer than 2047
// characters arrives cut.
void JError::getMessage(std::string& out) {
    char buffer[2048];
    getMessage(buffer, sizeof buffer);
    out = buffer;
}

// Shared last step of the getMessage overloads: cuts to what fits and always terminates. With size
// 8, "Time out!" becomes "Time ou". The message itself must not be null.
void JError::copyMessage(const char* message, char* buffer, unsigned size) {
    // The zero test must come first, since size - 1 is unsigned and would wrap to a huge limit.
    if (!buffer || size == 0) return;
    std::size_t n = std::strlen(message);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, message, n);
    buffer[n] = '\0';
}

// ---- JSysError -------------------------------------------------------------

JSysError::JSysError(unsigned code, const char* function, const char* file, int line, int tag)
    : JError(file, line), m_uCode(code), m_iTag(tag) {
    copyCut(m_szFunction, function);
}

// Puts the function name in front of a text the caller has already looked up, giving for example:
// system call error at function 'CreateFile' : Access is denied.
void JSysError::writeMessage(const char* text, char* buffer, unsigned size) const {
    char textCopy[1025] = {};
    std::snprintf(textCopy, sizeof textCopy, "%s", text);
    removeLineBreaks(textCopy);
    std::string message = "system call error at function '";
    message += m_szFunction;
    message += "' : ";
    message += textCopy;
    copyMessage(message.c_str(), buffer, size);
}

// The mark bits in the code tell which facility knows its text; a code with none of the three
// marks is looked up as a Windows system error.
void JSysError::getMessage(char* buffer, unsigned size) {
    char text[1025] = {};
    switch (m_uCode & kJErrorMarkMask) {
        // The multimedia calls get only the low 16 bits of the code, while the socket lookup below
        // receives it whole.
        case kJErrorWaveIn: waveInGetErrorTextA(m_uCode & 0xFFFFu, text, sizeof text); break;
        case kJErrorWaveOut: waveOutGetErrorTextA(m_uCode & 0xFFFFu, text, sizeof text); break;
        case kJErrorSocket: std::snprintf(text, sizeof text, "%s", WinsockErrorText(static_cast<int>(m_uCode))); break;
        default:
            if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, m_uCode, kEnglishUS,
                               text, sizeof text - 1, nullptr) == 0)
                std::snprintf(text, sizeof text, "unknown error");
            break;
    }
    writeMessage(text, buffer, size);
}

// Unlike getMessage, this passes language 0, so the text comes in whichever language Windows picks
// for the thread or user. It returns the bare text without a function name.
std::string JSysError::getSystemMessage(unsigned code) {
    char* block = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&block), 0, nullptr);
    // Errors are thrown as heap pointers, so whoever catches one must delete it, as
    // reportCaughtError does.
    if (n == 0) throw new JTextError("couldn't format error!", __FILE__, __LINE__);
    if (!block) throw new JNullPointerError("lpMsgBuf", __FILE__, __LINE__, 100);
    // Copied before LocalFree, because the block belongs to the system's local heap. "Access is
    // denied.\r\n" has 19 characters and leaves 16 after the cut below.
    std::string text(block, n);
    LocalFree(block);
    // System texts end in ".\r\n".
    text.resize(text.size() >= 3 ? text.size() - 3 : 0);
    return text;
}

// ---- JNtDllError -----------------------------------------------------------

JNtDllError::JNtDllError(unsigned status, const char* function, const char* file, int line, int tag)
    : JSysError(status, function, file, line, tag) {}

// NT status texts live in the message table of ntdll.dll, so this replaces the base lookup and
// shares only writeMessage with it.
void JNtDllError::getMessage(char* buffer, unsigned size) {
    HMODULE ntdll = LoadLibraryExA("ntdll.dll", nullptr, 0);
    // Without the module the caller gets an empty text, without even the function name.
    if (!ntdll) {
        copyMessage("", buffer, size);
        return;
    }
    char text[1025] = {};
    // With both source flags set, the module's table is searched first and the system's second.
    if (FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, ntdll,
                       getCode(), kEnglishUS, text, sizeof text - 1, nullptr) == 0)
        std::snprintf(text, sizeof text, "unknown error (NT status = 0x%x)", getCode());
    // Balances the load above; the text is already in the local array and doesn't need the module
    // any more.
    FreeLibrary(ntdll);
    writeMessage(text, buffer, size);
}

// ---- JTextError and the small errors ---------------------------------------

JTextError::JTextError(const char* text, int tag) : JError(nullptr, 0), m_iTag(tag) { copyCut(m_szText, text); }

JTextError::JTextError(const char* text, const char* file, int line) : JError(file, line) { copyCut(m_szText, text); }

JTextError::JTextError(const char* file, int line, const char* format, ...) : JError(file, line) {
    va_list args;
    va_start(args, format);
    // A formatted text that exceeds the member array is cut and still terminated.
    std::vsnprintf(m_szText, sizeof m_szText, format, args);
    va_end(args);
}

void JTextError::getMessage(char* buffer, unsigned size) { copyMessage(m_szText, buffer, size); }

JTimeoutError::JTimeoutError(const char* file, int line, int tag) : JError(file, line), m_iTag(tag) {}

void JTimeoutError::getMessage(char* buffer, unsigned size) { copyMessage("Time out!", buffer, size); }

JNullPointerError::JNullPointerError(const char* pointerName, const char* file, int line, int tag)
    : JError(file, line), m_sName(pointerName ? pointerName : ""), m_iTag(tag) {}

void JNullPointerError::getMessage(char* buffer, unsigned size) {
    std::string message = "Unexpected null pointer: '" + m_sName + "'";
    copyMessage(message.c_str(), buffer, size);
}

// ---- helpers ---------------------------------------------------------------

int zt_utils::getWindowsVersion() { return -1; }

// Takes ownership of the error, which must come from new. The text is copied out before the
// delete, so the diagnostic call no longer touches the object.
void zt_utils::reportCaughtError(JError* error, const char* file, int line) {
    if (!error) return;
    char message[1024];
    error->getMessage(message, sizeof message);
    delete error;
    diagnostic(DIAG_EXCEPTION, "Exception CATCH", file, line, message);
}

// ---- zt_err ----------------------------------------------------------------

namespace {

struct LastErrorState {
    JThreadLocal slot;
    std::mutex fallbackLock;
    zt_err::ErrorRecord* fallback = nullptr;  // written once under fallbackLock
    // Meaningful only once fallback is set; both are read and written under fallbackLock.
    DWORD fallbackOwner = 0;
};

LastErrorState& state() {
    static LastErrorState* s = new LastErrorState;  // lives as long as the module
    return *s;
}

// The calling thread's record: its own, or the fallback when it created it.
zt_err::ErrorRecord* currentRecord(bool mayCreateFallback, bool* refused) {
    // A thread that went through initThread finds its record here without taking the lock, as no
    // other thread can reach it.
    LastErrorState& s = state();
    if (auto* own = static_cast<zt_err::ErrorRecord*>(s.slot.getValue())) return own;
    std::lock_guard<std::mutex> lock(s.fallbackLock);
    if (!s.fallback && mayCreateFallback) {
        // The first thread without its own record to set an error claims the single fallback for
        // good. Every other such thread gets null, with refused set to true if it asked.
        s.fallbackOwner = GetCurrentThreadId();
        s.fallback = new zt_err::ErrorRecord;
    }
    if (s.fallback && s.fallbackOwner == GetCurrentThreadId()) return s.fallback;
    if (refused) *refused = s.fallback != nullptr;
    return nullptr;
}

}  // namespace

// Replaces the whole previous record, so no field of an older error survives. A systemCode of 0
// means there is no system text to append.
void zt_err::setLastError(const std::string& location, int first, int second, const std::string& message,
                          unsigned systemCode) {
    ErrorRecord* record = currentRecord(true, nullptr);
    if (!record) {
        // Kept off standard output: that may be a program's data stream.
        zt_utils::diagnostic(zt_utils::DIAG_WARNING, nullptr, __FILE__, __LINE__,
                             "It seems that zt_err::setLastError() is called from non-Velarion threads !! Error "
                             "reporting will not work properly !");
        return;
    }
    record->location = location;
    record->first = first;
    record->second = second;
    record->message = message;
    record->systemCode = systemCode;
}

// Never creates a record, so reading can't claim the fallback. All four outputs are filled in
// every case.
void zt_err::getLastError(std::string& location, int& first, int& second, std::string& message) {
    bool fallbackExists = false;
    const ErrorRecord* record = currentRecord(false, &fallbackExists);
    if (!record) {
        location = "Error";
        first = 0;
        second = -1;
        // Tested first, because without a valid slot no thread can have a record of its own and
        // the other two explanations would mislead.
        if (!state().slot.isValid())
            message = "TLS error: TlsAlloc() returned TLS_OUT_OF_INDEXES";
        else if (fallbackExists)
            message =
                "Error reporting failed: zt_err::set/getLastError() has been called from a thread that is not "
                "created by the Velarion JThread class.";
        else
            message = "Error reporting failed: zt_err::setLastError() has never been called in this thread.";
        return;
    }
    location = record->location;
    first = record->first;
    second = record->second;
    message = record->message;
    if (record->systemCode != 0) {
        char* block = nullptr;
        const DWORD n =
            FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, record->systemCode, 0, reinterpret_cast<char*>(&block), 0, nullptr);
        // A failed lookup leaves the stored message as it is. Otherwise "open failed" with code 5
        // reads "open failed. Access is denied" on an English system.
        if (n != 0 && block) {
            message += ". ";
            message.append(block, n >= 3 ? n - 3 : 0);
        }
        LocalFree(block);
    }
}

// Must run on the thread it serves. Calling it again frees the old record and starts an empty one,
// discarding the last error.
void zt_err::initThread() {
    LastErrorState& s = state();
    delete static_cast<ErrorRecord*>(s.slot.getValue());
    s.slot.setValue(new ErrorRecord);
}

// Runs on the ending thread itself. Clearing the slot keeps a later call on this thread from using
// the freed record; it would take the fallback path instead.
void zt_err::exitThread() {
    LastErrorState& s = state();
    delete static_cast<ErrorRecord*>(s.slot.getValue());
    s.slot.setValue(nullptr);
}
