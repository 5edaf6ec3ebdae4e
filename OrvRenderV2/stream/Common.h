// The stream engine's own primitives (namespace kt): error classes thrown by
// the system-call wrappers, a critical-section mutex with its scoped lock,
// waitable kernel objects with single and multiple waits, a minimal thread
// base, a trace helper writing levelled lines to the debugger output, and
// printf-style formatting into strings. Everything stands on the platform
// layer (win_critsec.h, win_sync.h, win_thread.h, win_debug_output.h).
//
// The wrappers throw their errors as pointers to heap objects (the caller
// deletes what it catches); a timed wait reports its time-out by answering
// false, never by throwing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/win_critsec.h"
#include "platform/win_sync.h"
#include "platform/win_types.h"

namespace kt {

// ---- errors ---------------------------------------------------------------

class Error {
public:
    Error(const char* file, int line);
    virtual ~Error();
    virtual std::string what() const = 0;

    std::string file;
    int line;
};

class TextError : public Error {
public:
    TextError(const char* file, int line, std::string message);
    std::string what() const override;

    std::string message;
};

// A failed system call: its name (at most 255 characters) and the system's
// error code. what(): "system call error at function '<function>' : " and the
// system's English text for the code on one line (carriage returns and line
// feeds removed, at most 1024 characters), "unknown error" without one.
class SysError : public Error {
public:
    SysError(const char* file, int line, const char* function, int errorCode);
    std::string what() const override;

    int errorCode;
    char function[256];
};

class TimeoutError : public Error {
public:
    using Error::Error;
    std::string what() const override;
};

// ---- locks ----------------------------------------------------------------

// A critical section: the same thread may lock it again.
class Mutex {
public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }
    bool tryLock() { return TryEnterCriticalSection(&section_) != FALSE; }

private:
    CRITICAL_SECTION section_;
};

class AutoLock {
public:
    explicit AutoLock(Mutex* mutex) : mutex_(mutex) { mutex_->lock(); }
    virtual ~AutoLock() { mutex_->unlock(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    Mutex* mutex_;
};

// ---- waitable objects -----------------------------------------------------

class WaitableObject {
public:
    virtual ~WaitableObject() = default;
    // True when signalled within the time, false on time-out.
    virtual bool wait(DWORD milliseconds) = 0;
    // Without time-out; the system's result (WAIT_OBJECT_0).
    virtual DWORD wait() = 0;
    virtual HANDLE getHandle() const = 0;
};

class WaitableObjectImpl : public WaitableObject {
public:
    ~WaitableObjectImpl() override;
    WaitableObjectImpl(const WaitableObjectImpl&) = delete;
    WaitableObjectImpl& operator=(const WaitableObjectImpl&) = delete;

    bool wait(DWORD milliseconds) override;
    DWORD wait() override;
    HANDLE getHandle() const override { return handle; }

protected:
    WaitableObjectImpl() = default;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// An event. The name, when given, makes it findable by later flags of the
// module made with the same name.
class Flag : public WaitableObjectImpl {
public:
    explicit Flag(bool manualReset = false, bool initiallySet = false, const char16_t* name = nullptr);
    ~Flag() override;
    bool set();
    bool reset();
};

class Semaphore : public WaitableObjectImpl {
public:
    Semaphore(LONG initialCount, LONG maximumCount);
    ~Semaphore() override;
    // The count before the release.
    LONG release(LONG count = 1);
};

class WaitableTimer : public WaitableObjectImpl {
public:
    explicit WaitableTimer(bool manualReset = false);
    ~WaitableTimer() override;

    void setPeriod(LONG milliseconds) { period = milliseconds; }
    LONG getPeriod() const { return period; }
    // Due that many milliseconds from now, then every `period` milliseconds
    // (0: once). The due time is reckoned in 64 bits, so any DWORD of
    // milliseconds is honoured.
    void set(DWORD milliseconds);
    // Cancels, then signals at once, without period.
    bool fire();
    bool cancel();
    // Cancels and consumes a signal already given (auto reset): whether
    // there was one.
    bool cancelAndClear();

private:
    LONG period = 0;
};

class Waiter {
public:
    virtual ~Waiter() = default;
};

// A wait over several objects, whose handles are taken once, at
// construction, in the order given.
class WaitForMultipleObjectsClass : public Waiter {
public:
    WaitForMultipleObjectsClass(int count, WaitableObject* const* objects, bool waitAll);
    // Throws TextError "empty vector!" for an empty vector.
    WaitForMultipleObjectsClass(const std::vector<WaitableObject*>& objects, bool waitAll);
    WaitForMultipleObjectsClass(WaitableObject* a, WaitableObject* b, bool waitAll);
    WaitForMultipleObjectsClass(WaitableObject* a, WaitableObject* b, WaitableObject* c, bool waitAll);
    WaitForMultipleObjectsClass(WaitableObject* a, WaitableObject* b, WaitableObject* c, WaitableObject* d,
                                bool waitAll);
    ~WaitForMultipleObjectsClass() override;
    WaitForMultipleObjectsClass(const WaitForMultipleObjectsClass&) = delete;
    WaitForMultipleObjectsClass& operator=(const WaitForMultipleObjectsClass&) = delete;

    // Without time-out: WAIT_OBJECT_0 + the lowest index of a signalled
    // object (wait-any), WAIT_OBJECT_0 (wait-all).
    DWORD wait();
    // The same with a time-out: WAIT_TIMEOUT when it runs out.
    DWORD wait(DWORD milliseconds);

private:
    void take(int count, WaitableObject* const* objects);

    bool waitAll;
    int count = 0;
    HANDLE* handles = nullptr;
};

// ---- threads --------------------------------------------------------------

// A thread running run(). Threads are never abandoned: join() keeps the
// bounded answer owners trace on (2000 ms), and joinUntilEnded() is what an
// owner calls before it frees anything the thread touches. The destructor
// waits for a thread still running, so a Thread is never freed under its own
// body; owners end the thread (stop flag, then joinUntilEnded) before the
// derived part goes.
class Thread {
public:
    static constexpr DWORD kJoinMilliseconds = 2000;

    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts run() on a new thread with the priority given (a priority the
    // process may not take is left at normal). False when the thread cannot
    // be made or one of this object still runs.
    bool start(int priority);
    // False without a thread. Otherwise waits at most 2000 ms for its end
    // and answers true unless the wait itself failed, so also while the
    // thread still runs: ask isRunning() or call joinUntilEnded().
    bool join();
    // Waits for the thread's real end; false without a thread.
    bool joinUntilEnded();
    // Waits at most that long: WAIT_OBJECT_0 when the thread ended,
    // WAIT_TIMEOUT, WAIT_ABANDONED or WAIT_FAILED (also without a thread).
    DWORD waitFor(DWORD milliseconds);
    bool isRunning() const;
    DWORD getThreadId() const { return threadId; }

protected:
    virtual void run() = 0;

private:
    static DWORD threadProcedure(void* parameter);

    HANDLE threadHandle = nullptr;
    DWORD threadId = 0;
};

// ---- tracing --------------------------------------------------------------

class TraceHelperInterface {
public:
    virtual ~TraceHelperInterface() = default;
    virtual void trace(int level, const char16_t* text) = 0;
    virtual void trace(int level, const char* text) = 0;
};

// Writes "ID:<id> [<UTC time, %m/%d/%y %H:%M:%S.mmm>] <text>" to the
// debugger output when level is not above the trace level; no line end is
// added. The two fields are read without a lock: set them before the owner's
// thread starts, or from one thread at a time.
class TraceHelper : public TraceHelperInterface {
public:
    void setTraceLevel(int level) { traceLevel = level; }
    void setTraceId(int id) { traceId = id; }
    int getTraceLevel() const { return traceLevel; }
    int getTraceId() const { return traceId; }
    // Whether a line of that level would be written: texts are built only
    // when it would.
    bool tracesAt(int level) const { return level <= traceLevel; }

    void trace(int level, const char16_t* text) override;
    void trace(int level, const char* text) override;

private:
    int traceLevel = 0;
    int traceId = 255;
};

// ---- text helpers ---------------------------------------------------------

// vsnprintf into 4096 bytes: results are cut at 4095.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatString(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
// Into the caller's buffer, buffer[size - 1] always terminated when size is
// not 0; answers vsnprintf's answer (the length the whole text needs).
int formatToBuffer(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vformatToBuffer(char* buffer, std::size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// The wide twins, over UTF-16 formats with the conversions of the narrow
// ones. As in a wide format of Windows, %s and %c take wide text (const
// char16_t*, char16_t), %S, %hs and %hc narrow text (const char*, char) and
// %ls, %ws, %lc wide again; %n is refused (it prints nothing). Widths and
// precisions of strings count UTF-16 units. Results are cut at 4095 units.
std::u16string wformatString(const char16_t* format, ...);
std::u16string vwformatString(const char16_t* format, va_list arguments);
int wformatToBuffer(char16_t* buffer, std::size_t size, const char16_t* format, ...);
int vwformatToBuffer(char16_t* buffer, std::size_t size, const char16_t* format, va_list arguments);

void debugOutput(const char* text);
void debugOutputW(const char16_t* text);

// The thread's code page (1252) to UTF-16 and back; the way back joins a
// letter and its combining mark (WC_COMPOSITECHECK) and writes defaultChar
// for what 1252 cannot spell when useDefault is set ('?' otherwise).
std::u16string toWideString(const std::string& text);
std::string toNarrowString(const std::u16string& text, bool useDefault = false, char defaultChar = '?');

}  // namespace kt
