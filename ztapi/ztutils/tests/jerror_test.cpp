/*
 * Tests the error classes, whose texts are built from a code, a function name or a format and then
 * cut to the caller's buffer, and the zt_err record of the last error kept for each thread.
 * Library functions throw errors as pointers, so whoever catches one must delete it or hand it on.
 * The zt_err tests run on new threads, because the result depends on whether a thread was set up
 * with initThread and, for other threads, on which one came first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "diag_capture.h"
#include "jerror.h"
#include "platform/win_sync.h"
#include "platform/win_thread.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::messageOf;

// Start of the text that both JSysError and JNtDllError put before the function name.
const std::string kPrefix = "system call error at function '";

// The high bits of the code choose the table of texts. With 0x40000000 the rest is a socket error,
// so 0x40002746 equals the flag plus 10054. With 0x20000000 or 0xC0000000 it is a wave recording
// or playing error, which has a text of its own for 0x21 and a general one for 1. Codes without
// these bits are system errors.
TEST(JSysErrorTest, MessageTextsByCodeRange) {
    struct Case {
        unsigned code;
        std::string text;
    } cases[] = {
        {2, "The system cannot find the file specified."},
        {5, "Access is denied."},
        {258, "The wait operation timed out."},
        {0x40000000u | 10054, "An existing connection was forcibly closed by the remote host"},
        {0x40002746u, "An existing connection was forcibly closed by the remote host"},
        {0x40000000u | 10102, "No more results can be returned by WSALookupServiceNext"},
        {0x40000000u | 10110, "No more results can be returned by WSALookupServiceNext"},
        {0x40000000u | 12345, "Unknown socket error"},
        {0x20000001u, "Undefined external error."},
        {0xC0000001u, "Undefined external error."},
        {0xC0000021u,
         "Cannot perform this operation while media data is still playing. Reset the device, or wait until the data is "
         "finished playing."},
        {0x20000021u,
         "Cannot perform this operation while media data is still being recorded. Reset the device, or wait until the "
         "data is finished recording."},
        {0x200000FFu, ""},  // no wave text: the text stays empty
        {99999, "unknown error"},
    };
    for (const Case& c : cases) {
        JSysError e(c.code, "CreateFile", __FILE__, __LINE__, 100);
        EXPECT_EQ(messageOf(e), kPrefix + "CreateFile' : " + c.text) << std::hex << c.code;
    }
}

TEST(JSysErrorTest, NtStatusTextsComeFromNtdllThenFallBack) {
    JNtDllError known(0xC0000002u, "NtQueryDirectoryFile", __FILE__, __LINE__, 100);
    // The table text has a line break inside; line breaks are removed.
    EXPECT_EQ(messageOf(known),
              kPrefix + "NtQueryDirectoryFile' : {Not Implemented}The requested operation is not implemented.");
    // An unknown status keeps its number in the text, in hexadecimal, so the code is not lost.
    JNtDllError unknown(0xC0DE0001u, "NtX", __FILE__, __LINE__, 100);
    EXPECT_EQ(messageOf(unknown), kPrefix + "NtX' : unknown error (NT status = 0xc0de0001)");
}

// The 300-character names exceed the limit, so 255 characters remain of both function and file. A
// null file name is accepted and reads back as an empty string.
TEST(JErrorTest, NamesAreCutAt255Characters) {
    const std::string longName(300, 'f');
    JSysError e(2, longName.c_str(), longName.c_str(), 7, 100);
    EXPECT_EQ(std::string(e.getFunction()), longName.substr(0, 255));
    EXPECT_EQ(std::string(e.getFile()), longName.substr(0, 255));
    EXPECT_EQ(e.getLine(), 7);
    JTimeoutError noFile(nullptr, 3, 100);
    EXPECT_STREQ(noFile.getFile(), "");
}

// The size includes the terminator: "Time out!" has 9 characters, so it fits in 10, while 9 leaves
// room for 8. Size 1 gives an empty string and size 0 must not touch the buffer at all. The
// std::string form needs no size.
TEST(JErrorTest, MessagesAreCutAtTheBufferSize) {
    JTimeoutError e(__FILE__, __LINE__, 100);
    EXPECT_EQ(messageOf(e, 10), "Time out!");
    EXPECT_EQ(messageOf(e, 9), "Time out");
    EXPECT_EQ(messageOf(e, 5), "Time");
    EXPECT_EQ(messageOf(e, 1), "");
    char untouched = 'x';
    e.getMessage(&untouched, 0);
    EXPECT_EQ(untouched, 'x');
    std::string whole;
    e.getMessage(whole);
    EXPECT_EQ(whole, "Time out!");
}

TEST(JErrorTest, TextAndNullPointerErrors) {
    JTextError formatted(__FILE__, __LINE__, "%d", 7);
    EXPECT_EQ(messageOf(formatted), "7");
    const std::string longText(400, 't');
    // Formatted text has the same limit of 255 characters, so 400 are cut without an error.
    JTextError cut(__FILE__, __LINE__, "%s", longText.c_str());
    EXPECT_EQ(messageOf(cut), longText.substr(0, 255));
    // This constructor takes a tag instead of a source position, so the line stays 0.
    JTextError tagged("plain", 17);
    EXPECT_EQ(tagged.getTag(), 17);
    EXPECT_EQ(tagged.getLine(), 0);
    JNullPointerError np("lpMsgBuf", __FILE__, __LINE__, 100);
    EXPECT_EQ(messageOf(np), "Unexpected null pointer: 'lpMsgBuf'");
}

TEST(JGenericErrorTest, MessageFormAndCutting) {
    // The detail goes in parentheses after the function name; when it is empty, as below, the
    // parentheses are dropped too.
    JGenericError<unsigned int, 0> withDetail("bad value", "JParams::get", "key", "a.cpp", 12);
    EXPECT_EQ(messageOf(withDetail), "a.cpp(12) : function JParams::get(key) : bad value");
    JGenericError<unsigned int, 0> noDetail("bad value", "f", "", "a.cpp", 12);
    const std::string full = "a.cpp(12) : function f : bad value";
    EXPECT_EQ(messageOf(noDetail), full);
    EXPECT_EQ(noDetail.getCode(), 0u);
    // A small buffer gets the beginning of the text, not nothing.
    EXPECT_EQ(messageOf(noDetail, 9), full.substr(0, 8));
}

// The text comes back without its final full stop, so callers can append it to a sentence of their
// own. A code without a text throws instead of returning an empty string.
TEST(JSysErrorTest, SystemMessageLosesItsEndingOrThrows) {
    EXPECT_EQ(JSysError::getSystemMessage(126), "The specified module could not be found");
    try {
        JSysError::getSystemMessage(0xDEAD);
        FAIL() << "no error thrown";
    } catch (JError* e) {
        EXPECT_EQ(messageOf(*e), "couldn't format error!");
        // The error was thrown as a pointer, so this handler owns it.
        delete e;
    }
}

TEST(JErrorTest, CaughtErrorsAreReportedAndDeleted) {
    DiagCapture capture;
    // The new error is not deleted here, because ownership passes to the call.
    zt_utils::reportCaughtError(new JTextError("boom", __FILE__, __LINE__), __FILE__, __LINE__);
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, zt_utils::DIAG_EXCEPTION);
    EXPECT_EQ(reports[0].className, "Exception CATCH");
    EXPECT_EQ(reports[0].text, "boom");
}

// zt_err runs on threads of its own: the fallback record belongs to the first
// foreign thread of the process, so each case starts fresh threads.
DWORD runOnLibraryThread(void (*body)()) {
    // The body travels as the thread's void pointer argument, so it has to be a plain function or
    // a lambda without captures. initThread and exitThread enclose it, which is what makes this a
    // library thread to zt_err.
    HANDLE h = CreateThread(
        nullptr, 0,
        [](void* arg) -> DWORD {
            zt_err::initThread();
            reinterpret_cast<void (*)()>(arg)();
            zt_err::exitThread();
            return 0;
        },
        reinterpret_cast<void*>(body), 0, nullptr);
    // Both failure to create the thread and failure to wait give a nonzero result, so callers
    // compare with 0.
    if (!h) return WAIT_FAILED;
    const DWORD result = WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return result;
}

TEST(ZtErrTest, LibraryThreadRecords) {
    ASSERT_EQ(runOnLibraryThread([] {
                  std::string location, message;
                  // The odd starting values show that getLastError really writes zeros for a
                  // thread that has stored nothing yet.
                  int first = -5, second = -5;
                  zt_err::getLastError(location, first, second, message);
                  EXPECT_EQ(location, "Uninitialized");
                  EXPECT_EQ(first, 0);
                  EXPECT_EQ(second, 0);
                  EXPECT_EQ(message, "Uninitialized");

                  // The last argument is a system error code whose text is appended after ". ",
                  // here code 5. Code 0xDEAD has no text, so the message below stays as given and
                  // no error escapes.
                  zt_err::setLastError("JFile::open", 3, 4, "cannot open", 5);
                  zt_err::getLastError(location, first, second, message);
                  EXPECT_EQ(location, "JFile::open");
                  EXPECT_EQ(first, 3);
                  EXPECT_EQ(second, 4);
                  EXPECT_EQ(message, "cannot open. Access is denied");

                  zt_err::setLastError("x", 1, 2, "no system text", 0xDEAD);
                  zt_err::getLastError(location, first, second, message);
                  EXPECT_EQ(message, "no system text");
              }),
              0u);
}

// The order is essential: the first foreign thread takes the single fallback record, and later
// ones get none. The test therefore also needs that no earlier foreign thread in this process has
// used zt_err.
TEST(ZtErrTest, OnlyTheFirstForeignThreadGetsTheFallback) {
    DiagCapture capture;
    std::string location, message;
    int first = 0, second = 0;

    // Joining at once fixes which thread is first and keeps the locals captured by reference alive
    // while it runs.
    std::thread([&] {
        zt_err::getLastError(location, first, second, message);
        EXPECT_EQ(message, "Error reporting failed: zt_err::setLastError() has never been called in this thread.");
        EXPECT_EQ(second, -1);
        zt_err::setLastError("first", 1, 1, "stored", 0);
        zt_err::getLastError(location, first, second, message);
        EXPECT_EQ(location, "first");
        EXPECT_EQ(message, "stored");
    }).join();
    EXPECT_FALSE(capture.contains("non-Velarion threads"));

    std::thread([&] {
        // This record is dropped, and the read returns a fixed text instead of the first thread's
        // "stored".
        zt_err::setLastError("second", 2, 2, "lost", 0);
        zt_err::getLastError(location, first, second, message);
        EXPECT_EQ(location, "Error");
        EXPECT_EQ(message,
                  "Error reporting failed: zt_err::set/getLastError() has been called from a thread that is "
                  "not created by the Velarion JThread class.");
    }).join();
    // The warning goes to the diagnostic seam (standard error), never stdout.
    const auto reports = capture.reports();
    // The second thread called both the setter and the getter, yet a single warning is expected.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, zt_utils::DIAG_WARNING);
    EXPECT_NE(reports[0].text.find("It seems that zt_err::setLastError() is called from non-Velarion threads"),
              std::string::npos);
}

}  // namespace
