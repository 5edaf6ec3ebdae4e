/*
 * Wraps system events, semaphores, timers, waits and threads in classes, and supplies the tracing
 * and text formatting used around them. A failed creation or wait in the waitable classes is
 * thrown as a heap-allocated error that the catcher deletes, whereas Thread reports failure by its
 * return value and stops errors at the top of the thread. Narrow formatting rests on vsnprintf;
 * wide formatting parses the format itself and lets snprintf do the numbers. Trace lines are
 * filtered by level, given an id and a time, and sent to the debugger output.
 */
#include "Common.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "Timestamp.h"
#include "platform/utf16.h"
#include "platform/win_codepage.h"
#include "platform/win_debug_output.h"
#include "platform/win_error.h"
#include "platform/win_schedule.h"
#include "platform/win_thread.h"

namespace kt {

namespace {

// Throws a pointer, so a handler has to catch Error* or SysError* and delete it. It must be called
// right after the failed call, before another system call replaces the last error.
[[noreturn]] void throwSysError(const char* file, int line, const char* function) {
    throw new SysError(file, line, function, static_cast<int>(GetLastError()));
}

// A null name becomes an empty text here; Flag tests the original pointer again to tell an unnamed
// event from a named one.
std::string narrowName(const char16_t* name) { return name ? zt_platform::utf8FromUtf16(name) : std::string(); }

}  // namespace

// ---- errors ---------------------------------------------------------------

Error::Error(const char* f, int l) : file(f ? f : ""), line(l) {}
Error::~Error() = default;

TextError::TextError(const char* f, int l, std::string m) : Error(f, l), message(std::move(m)) {}
std::string TextError::what() const { return message; }

SysError::SysError(const char* f, int l, const char* fn, int code) : Error(f, l), errorCode(code) {
    // Copies the name into the object's own array, cutting it if it is too long; a null name
    // becomes empty.
    std::snprintf(function, sizeof function, "%s", fn ? fn : "");
}

// Looks the code up when asked, not when the error is made. System messages usually end in a line
// break, so the breaks are stripped to keep the result on one line.
std::string SysError::what() const {
    char text[1025] = {};
    std::string message;
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(errorCode), 0x0409, text, sizeof text, nullptr) > 0) {
        for (const char* p = text; *p; ++p)
            if (*p != '\r' && *p != '\n') message.push_back(*p);
    } else {
        message = "unknown error";
    }
    return std::string("system call error at function '") + function + "' : " + message;
}

std::string TimeoutError::what() const { return "Time out!"; }

// ---- locks ----------------------------------------------------------------

Mutex::Mutex() { InitializeCriticalSection(&section_); }
Mutex::~Mutex() { DeleteCriticalSection(&section_); }

// ---- waitable objects -----------------------------------------------------

WaitableObjectImpl::~WaitableObjectImpl() {
    // INVALID_HANDLE_VALUE stands for no handle. The constructors below store a handle only after
    // checking it, so a failed creation leaves nothing here to close.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// Answers false for a time-out only; 0 milliseconds polls. A successful wait also takes the signal
// of an auto-reset event or timer, or one count of a semaphore.
bool WaitableObjectImpl::wait(DWORD milliseconds) {
    const DWORD result = WaitForSingleObject(handle, milliseconds);
    if (result == WAIT_FAILED) throwSysError(__FILE__, __LINE__, "WaitForSingleObject");
    return result != WAIT_TIMEOUT;
}

DWORD WaitableObjectImpl::wait() {
    const DWORD result = WaitForSingleObject(handle, INFINITE);
    if (result == WAIT_FAILED) throwSysError(__FILE__, __LINE__, "WaitForSingleObject");
    return result;
}

// The narrow name is held in a local so that its characters last through the call. If an event of
// that name already exists, the system opens it and ignores both flags.
Flag::Flag(bool manualReset, bool initiallySet, const char16_t* name) {
    const std::string narrow = narrowName(name);
    HANDLE h = CreateEventA(nullptr, manualReset, initiallySet, name ? narrow.c_str() : nullptr);
    if (!h || h == INVALID_HANDLE_VALUE) throwSysError(__FILE__, __LINE__, "CreateEvent");
    handle = h;
}
Flag::~Flag() = default;
bool Flag::set() { return SetEvent(handle) != FALSE; }
bool Flag::reset() { return ResetEvent(handle) != FALSE; }

Semaphore::Semaphore(LONG initialCount, LONG maximumCount) {
    HANDLE h = CreateSemaphoreA(nullptr, initialCount, maximumCount, nullptr);
    if (!h || h == INVALID_HANDLE_VALUE) throwSysError(__FILE__, __LINE__, "CreateSemaphore");
    handle = h;
}
Semaphore::~Semaphore() = default;

// Answers the count from before the release. The system refuses a release that would pass the
// maximum and leaves the count alone, which arrives here as a thrown error.
LONG Semaphore::release(LONG count) {
    LONG previous = 0;
    if (!ReleaseSemaphore(handle, count, &previous)) throwSysError(__FILE__, __LINE__, "ReleaseSemaphore");
    return previous;
}

WaitableTimer::WaitableTimer(bool manualReset) {
    HANDLE h = CreateWaitableTimerA(nullptr, manualReset, nullptr);
    if (!h || h == INVALID_HANDLE_VALUE) throwSysError(__FILE__, __LINE__, "CreateWaitableTimer");
    handle = h;
}
WaitableTimer::~WaitableTimer() = default;

void WaitableTimer::set(DWORD milliseconds) {
    // 64-bit product: in 32 bits anything above 429,496 ms would wrap to a
    // short due time.
    LARGE_INTEGER due;
    // A negative due time is relative to now, in units of 100 nanoseconds: 500 ms gives
    // -5,000,000. A positive one would be read as an absolute date.
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    if (!SetWaitableTimer(handle, &due, period, nullptr, nullptr, FALSE))
        throwSysError(__FILE__, __LINE__, "SetWaitableTimer");
}

// Signals the timer at once. A due time of 0 has already passed, and the period of 0 makes it a
// single shot, so a repetition begun by set ends here.
bool WaitableTimer::fire() {
    CancelWaitableTimer(handle);
    LARGE_INTEGER due;
    due.QuadPart = 0;
    return SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE) != FALSE;
}

bool WaitableTimer::cancel() { return CancelWaitableTimer(handle) != FALSE; }

// Cancelling stops a pending timer but leaves one that has fired signalled. The zero wait takes
// that signal from an auto-reset timer, so the next wait does not return early, and answers
// whether there was one.
bool WaitableTimer::cancelAndClear() {
    cancel();
    return WaitableObjectImpl::wait(0);
}

// Copies the handles once and does not own them, so the objects must outlive this one. At least
// one element is allocated, which gives the destructor an array to delete even for a count of 0.
void WaitForMultipleObjectsClass::take(int n, WaitableObject* const* objects) {
    count = n > 0 ? n : 0;
    handles = new HANDLE[count > 0 ? count : 1];
    for (int i = 0; i < count; ++i) handles[i] = objects[i]->getHandle();
}

WaitForMultipleObjectsClass::WaitForMultipleObjectsClass(int n, WaitableObject* const* objects, bool all)
    : waitAll(all) {
    take(n, objects);
}

WaitForMultipleObjectsClass::WaitForMultipleObjectsClass(const std::vector<WaitableObject*>& objects, bool all)
    : waitAll(all) {
    // Thrown before take allocates: the destructor does not run for an object whose constructor
    // throws, so an array made earlier would be lost.
    if (objects.empty()) throw new TextError(__FILE__, __LINE__, "empty vector!");
    take(static_cast<int>(objects.size()), objects.data());
}

WaitForMultipleObjectsClass::WaitForMultipleObjectsClass(WaitableObject* a, WaitableObject* b, bool all)
    : waitAll(all) {
    WaitableObject* objects[] = {a, b};
    take(2, objects);
}

WaitForMultipleObjectsClass::WaitForMultipleObjectsClass(WaitableObject* a, WaitableObject* b, WaitableObject* c,
                                                         bool all)
    : waitAll(all) {
    WaitableObject* objects[] = {a, b, c};
    take(3, objects);
}

WaitForMultipleObjectsClass::WaitForMultipleObjectsClass(WaitableObject* a, WaitableObject* b, WaitableObject* c,
                                                         WaitableObject* d, bool all)
    : waitAll(all) {
    WaitableObject* objects[] = {a, b, c, d};
    take(4, objects);
}

WaitForMultipleObjectsClass::~WaitForMultipleObjectsClass() { delete[] handles; }

DWORD WaitForMultipleObjectsClass::wait() { return wait(INFINITE); }

// Answers the system's code unchanged, so a time-out comes back as WAIT_TIMEOUT and is not thrown.
// When waiting for one of several, WAIT_OBJECT_0 plus an index names the lowest signalled object
// in the order given at construction.
DWORD WaitForMultipleObjectsClass::wait(DWORD milliseconds) {
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, waitAll, milliseconds);
    if (result == WAIT_FAILED) throwSysError(__FILE__, __LINE__, "WaitForMultipleObjects");
    return result;
}

// ---- threads --------------------------------------------------------------

Thread::~Thread() {
    if (!threadHandle) return;
    if (isRunning()) {
        debugOutput("Thread: waiting for a thread still running before its object goes\n");
        WaitForSingleObject(threadHandle, INFINITE);
    }
    CloseHandle(threadHandle);
}

// A thread that has ended can be started again, and its old handle is closed first. While it still
// runs, the call answers false and changes nothing.
bool Thread::start(int priority) {
    if (threadHandle) {
        if (isRunning()) return false;
        CloseHandle(threadHandle);
        threadHandle = nullptr;
        threadId = 0;
    }
    DWORD id = 0;
    // The new thread may be running before the next two lines store its handle and id, so run()
    // must not count on finding them set.
    HANDLE h = CreateThread(nullptr, 0, &Thread::threadProcedure, this, 0, &id);
    if (!h) return false;
    threadHandle = h;
    threadId = id;
    // The result is not looked at: a thread that keeps its default priority still counts as
    // started.
    SetThreadPriority(h, priority);
    return true;
}

// Waits no longer than kJoinMilliseconds and answers true for a time-out too. Use isRunning or
// joinUntilEnded to learn whether the thread has ended.
bool Thread::join() {
    if (!threadHandle) return false;
    return WaitForSingleObject(threadHandle, kJoinMilliseconds) != WAIT_FAILED;
}

bool Thread::joinUntilEnded() {
    if (!threadHandle) return false;
    return WaitForSingleObject(threadHandle, INFINITE) == WAIT_OBJECT_0;
}

DWORD Thread::waitFor(DWORD milliseconds) {
    if (!threadHandle) return WAIT_FAILED;
    return WaitForSingleObject(threadHandle, milliseconds);
}

// A thread handle is signalled once the thread ends, so a zero wait that times out means it still
// runs. A thread never started answers false.
bool Thread::isRunning() const { return threadHandle && WaitForSingleObject(threadHandle, 0) == WAIT_TIMEOUT; }

DWORD Thread::threadProcedure(void* parameter) {
    if (!parameter) return 0;
    // Nothing may leave a thread's top: an escaped error is traced and the
    // thread ends as if run() had returned.
    try {
        static_cast<Thread*>(parameter)->run();
    } catch (Error* e) {
        // The text is taken from the error before it is deleted on the next line.
        debugOutput(("Thread: run() ended by an error: " + e->what() + "\n").c_str());
        delete e;
    } catch (const std::exception& e) {
        debugOutput((std::string("Thread: run() ended by an exception: ") + e.what() + "\n").c_str());
    } catch (...) {
        debugOutput("Thread: run() ended by an unknown exception\n");
    }
    return 1;
}

// ---- tracing --------------------------------------------------------------

void TraceHelper::trace(int level, const char* text) {
    if (level > traceLevel) return;
    const std::string line =
        formatString("ID:%d [", traceId) + FileTimeToString(NowMicroseconds()) + "] " + (text ? text : "");
    OutputDebugStringA(line.c_str());
}

void TraceHelper::trace(int level, const char16_t* text) {
    if (level > traceLevel) return;
    const std::string head = formatString("ID:%d [", traceId);
    // The prefix is plain ASCII, so copying it character by character into UTF-16 is exact.
    std::u16string line(head.begin(), head.end());
    line += FileTimeToWString(NowMicroseconds());
    line += u"] ";
    if (text) line += text;
    OutputDebugStringW(line.c_str());
}

// ---- text helpers ---------------------------------------------------------

namespace {
// Shared by the narrow and wide functions that return strings; with the terminating zero it leaves
// 4095 characters of text.
constexpr std::size_t kFormatCapacity = 4096;
}

// Longer text is cut without notice. The argument list is used up by the call, so a caller that
// needs it twice must va_copy it first.
std::string vformatString(const char* format, va_list arguments) {
    char buffer[kFormatCapacity];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    buffer[kFormatCapacity - 1] = 0;
    return buffer;
}

std::string formatString(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string result = vformatString(format, arguments);
    va_end(arguments);
    return result;
}

// Answers the length the whole text would have had, so a result of size or more means that the
// text was cut. A negative result is a format error.
int vformatToBuffer(char* buffer, std::size_t size, const char* format, va_list arguments) {
    const int result = std::vsnprintf(buffer, size, format, arguments);
    if (size != 0) buffer[size - 1] = 0;
    return result;
}

int formatToBuffer(char* buffer, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = vformatToBuffer(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

namespace {

// Pads or cuts a text per width, precision and '-' of a string conversion.
void appendField(std::u16string& out, std::u16string text, bool leftAlign, int width, int precision) {
    // Cut first, pad second: "abcdef" with width 6 and precision 3 becomes three blanks and "abc".
    // Both count UTF-16 units.
    if (precision >= 0 && text.size() > static_cast<std::size_t>(precision)) text.resize(precision);
    const std::size_t pad = width > 0 && text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0;
    if (!leftAlign) out.append(pad, u' ');
    out += text;
    if (leftAlign) out.append(pad, u' ');
}

// The conversions handed to snprintf are cut from the caller's format one by
// one, so they cannot be literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// The whole formatted text, uncut. Each conversion is read from the wide
// format and done on its own: numbers through snprintf of the same
// conversion (their text is ASCII), strings and characters here, so that
// wide and narrow arguments take the types a wide format gives them.
std::u16string formatWide(const char16_t* format, va_list arguments) {
    std::u16string out;
    if (!format) return out;
    for (const char16_t* p = format; *p;) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        const char16_t* start = p++;
        // Only a second percent sign directly after the first is an escape; it takes no argument.
        if (*p == u'%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        // The conversion is rebuilt in narrow characters for snprintf, while the alignment, width
        // and precision are also kept as values for appendField.
        std::string spec = "%";
        bool leftAlign = false;
        // The zero test is needed because strchr also finds the terminator of its list. The 0x80
        // limit keeps a wide character such as 0x012D from being cut to 0x2D, the minus sign.
        while (*p && *p < 0x80 && std::strchr("-+ #0", static_cast<char>(*p))) {
            if (*p == u'-') leftAlign = true;
            spec.push_back(static_cast<char>(*p++));
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(arguments, int);
            // A negative width argument means left alignment: -8 is rebuilt as "-8" in spec and
            // kept as width 8.
            if (width < 0) {
                leftAlign = true;
                width = -width;
                spec.push_back('-');
            }
            spec += std::to_string(width);
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                // -1 stands for no width, so the first digit starts from 0: "12" gives 1 and then
                // 12. A leading 0 was already taken as a flag.
                width = (width < 0 ? 0 : width * 10) + (*p - u'0');
                spec.push_back(static_cast<char>(*p++));
            }
        }
        int precision = -1;
        if (*p == u'.') {
            spec.push_back('.');
            ++p;
            // A lone point means precision 0, which prints no characters of a string.
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(arguments, int);
                spec += std::to_string(precision < 0 ? 0 : precision);
                if (precision < 0) precision = -1;
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    precision = precision * 10 + (*p - u'0');
                    spec.push_back(static_cast<char>(*p++));
                }
            }
        }
        std::string length;
        while (*p == u'h' || *p == u'l' || *p == u'j' || *p == u'z' || *p == u't' || *p == u'L' || *p == u'w')
            length.push_back(static_cast<char>(*p++));
        const char16_t conversion = *p;
        // The format ended inside a conversion: what there is of it is copied as text, and no
        // value is read for it.
        if (!conversion) {
            out.append(start, p);
            break;
        }
        ++p;
        char number[512];
        switch (conversion) {
            case u's':
            case u'S': {
                // In a wide format plain s is wide and plain S narrow. The prefix h makes either
                // narrow, and l or w makes either wide.
                const bool narrow = length == "h" || (conversion == u'S' && length != "l" && length != "w");
                if (narrow) {
                    const char* s = va_arg(arguments, const char*);
                    appendField(out, toWideString(s ? s : "(null)"), leftAlign, width, precision);
                } else {
                    const char16_t* s = va_arg(arguments, const char16_t*);
                    appendField(out, s ? std::u16string(s) : std::u16string(u"(null)"), leftAlign, width, precision);
                }
                break;
            }
            case u'c':
            case u'C': {
                // Characters arrive promoted to int, so they must be read as one. A precision has
                // no meaning for them, hence the -1 passed below.
                const int c = va_arg(arguments, int);
                const bool narrow = length == "h" || (conversion == u'C' && length != "l" && length != "w");
                std::u16string text = narrow ? toWideString(std::string(1, static_cast<char>(c)))
                                             : std::u16string(1, static_cast<char16_t>(c));
                appendField(out, text, leftAlign, width, -1);
                break;
            }
            case u'd':
            case u'i':
            case u'o':
            case u'u':
            case u'x':
            case u'X': {
                std::string full = spec + length + static_cast<char>(conversion);
                if (length == "ll" || length == "j" || length == "z" || length == "t" || length == "l") {
                    // Every one of these is 64 bits on this system.
                    full = spec + "ll" + static_cast<char>(conversion);
                    std::snprintf(number, sizeof number, full.c_str(), va_arg(arguments, long long));
                } else {
                    // Shorter types are promoted to int as well. The length stays in full, so that
                    // snprintf narrows an h or hh value itself.
                    std::snprintf(number, sizeof number, full.c_str(), va_arg(arguments, int));
                }
                // Appends what the buffer holds and not the count snprintf answers, which runs
                // past the buffer when a number is wider than 511 characters.
                out.append(number, number + std::strlen(number));
                break;
            }
            case u'e':
            case u'E':
            case u'f':
            case u'F':
            case u'g':
            case u'G':
            case u'a':
            case u'A': {
                std::string full = spec + static_cast<char>(conversion);
                // A long double has to be read under its own type, or this and the following
                // arguments would be misread. A float arrives as a double, so the other lengths
                // need no case.
                if (length == "L")
                    std::snprintf(number, sizeof number, (spec + "L" + static_cast<char>(conversion)).c_str(),
                                  va_arg(arguments, long double));
                else
                    std::snprintf(number, sizeof number, full.c_str(), va_arg(arguments, double));
                out.append(number, number + std::strlen(number));
                break;
            }
            case u'p': {
                std::snprintf(number, sizeof number, (spec + "p").c_str(), va_arg(arguments, void*));
                out.append(number, number + std::strlen(number));
                break;
            }
            // The pointer is still taken off the list, so that the conversions behind it read
            // their own arguments.
            case u'n':
                // Writing through an argument is not offered.
                (void)va_arg(arguments, void*);
                break;
            // An unknown conversion is copied as it stands and consumes no value of its own.
            default: out.append(start, p); break;
        }
    }
    return out;
}

#pragma GCC diagnostic pop

}  // namespace

// Formats in full and then cuts to the same 4095 units as the narrow version.
std::u16string vwformatString(const char16_t* format, va_list arguments) {
    std::u16string text = formatWide(format, arguments);
    if (text.size() > kFormatCapacity - 1) text.resize(kFormatCapacity - 1);
    return text;
}

std::u16string wformatString(const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::u16string result = vwformatString(format, arguments);
    va_end(arguments);
    return result;
}

// Answers the full length even when less was stored: ten units into a buffer of 4 store three and
// a zero, and answer 10. With a null buffer or size 0 it only measures.
int vwformatToBuffer(char16_t* buffer, std::size_t size, const char16_t* format, va_list arguments) {
    const std::u16string text = formatWide(format, arguments);
    if (size != 0 && buffer) {
        const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n * sizeof(char16_t));
        buffer[n] = 0;
        buffer[size - 1] = 0;
    }
    return static_cast<int>(text.size());
}

int wformatToBuffer(char16_t* buffer, std::size_t size, const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = vwformatToBuffer(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

void debugOutput(const char* text) { OutputDebugStringA(text); }
void debugOutputW(const char16_t* text) { OutputDebugStringW(text); }

// Asks for the length first and converts second. The explicit size keeps embedded zeros and leaves
// the terminator out of the count. The result depends on the calling thread's code page; failure
// gives an empty text.
std::u16string toWideString(const std::string& text) {
    // A length of 0 is an error to the conversion call, so empty text is answered beforehand.
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string toNarrowString(const std::u16string& text, bool useDefault, char defaultChar) {
    if (text.empty()) return {};
    // The system expects the replacement as a zero-terminated string; without useDefault a null
    // pointer leaves the choice to the system.
    const char defaults[2] = {defaultChar, 0};
    const char* given = useDefault ? defaults : nullptr;
    const int n = WideCharToMultiByte(CP_THREAD_ACP, WC_COMPOSITECHECK, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, given, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    // Flags and replacement must match those of the measuring call above, or the text might not
    // fit the n bytes reserved.
    WideCharToMultiByte(CP_THREAD_ACP, WC_COMPOSITECHECK, text.data(), static_cast<int>(text.size()), out.data(), n,
                        given, nullptr);
    return out;
}

}  // namespace kt
