/*
 * Checks how failures are reported: the last error and its mapping from errno, message texts from
 * the system and module tables, the socket and wave texts, and the thread-local slots. The calling
 * thread's last error is the state that ties many of the checks together: a call fails, its return
 * value is checked, and GetLastError is read straight after, before another call can change it.
 * Threads started here are joined before the starting thread looks at its own value again, so the
 * order of events is fixed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win_error.h"
#include "platform/win_library.h"
#include "platform/win_mmerror.h"
#include "platform/win_ntdll.h"
#include "platform/win_sockerr.h"
#include "platform/win_tls.h"

namespace {

TEST(ErrorCodesTest, LastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread([] {
        // A new thread starts without an error, although its creator has just set one. The value
        // it sets next must not reach the creator either.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_INVALID_HANDLE);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(ErrorCodesTest, ErrnoMapping) {
    // Several errno values may share a code: EACCES and EPERM both give 5. EDOM ends up at 31, the
    // general failure code.
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {0, 0},        {ENOENT, 2},  {ENOTDIR, 3},  {EACCES, 5},   {EPERM, 5},        {EBADF, 6}, {ENOMEM, 8},
        {ENOTSUP, 50}, {EINVAL, 87}, {EEXIST, 183}, {ENOSPC, 112}, {ETIMEDOUT, 1460}, {EDOM, 31},
    };
    for (const auto& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code) << std::strerror(c.err);
    SetLastErrorFromErrno(ENOENT);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(ErrorCodesTest, FormatMessageFromTheSystemTable) {
    // Every code this layer itself sets has a text.
    for (DWORD code : {0u, 2u, 3u, 5u, 6u, 8u, 50u, 87u, 122u, 126u, 127u, 183u, 193u, 234u, 258u, 259u, 298u, 317u})
        EXPECT_NE(SystemMessageText(code), nullptr) << code;
    // ... and those of windows, messages and hooks.
    for (DWORD code : {1223u, 1400u, 1404u, 1406u, 1407u, 1408u, 1410u, 1411u, 1412u, 1413u, 1426u, 1427u, 1428u, 1444u,
                       1460u, 1816u})
        EXPECT_NE(SystemMessageText(code), nullptr) << code;

    char buffer[128];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The returned length leaves out the terminator but includes the closing line break.
    const DWORD n = FormatMessageA(flags, nullptr, 2, 0x409, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(std::string(buffer, n), "The system cannot find the file specified.\r\n");

    SetLastError(0);
    EXPECT_EQ(FormatMessageA(flags, nullptr, 0xDEAD, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    // Ten bytes cannot hold the text that fitted above. The call fails instead of cutting it,
    // unlike the wave texts further down.
    EXPECT_EQ(FormatMessageA(flags, nullptr, 2, 0, buffer, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char* block = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // hence the cast. The function allocates the block and stores its address there, and the
    // caller has to release it with LocalFree.
    const DWORD m = FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                                   reinterpret_cast<char*>(&block), 0, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, m), "Access is denied.\r\n");
    // LocalFree answers null when it succeeds.
    EXPECT_EQ(LocalFree(block), nullptr);
}

TEST(ErrorCodesTest, NtStatusTextsComeFromTheNtdllModule) {
    HMODULE ntdll = LoadLibraryExA("NTDLL.DLL", nullptr, 0);
    ASSERT_NE(ntdll, nullptr);
    char buffer[256];
    const DWORD moduleOnly = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
    // Without FORMAT_MESSAGE_FROM_SYSTEM the search stays within the module's own table.
    ASSERT_GT(FormatMessageA(moduleOnly, ntdll, 0xC0000008u, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_STREQ(buffer, "An invalid HANDLE was specified.\r\n");
    // Not in the module's table, but in the system's when both are asked.
    EXPECT_EQ(FormatMessageA(moduleOnly, ntdll, 2, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_GT(FormatMessageA(moduleOnly | FORMAT_MESSAGE_FROM_SYSTEM, ntdll, 2, 0, buffer, sizeof buffer, nullptr), 0u);
    auto query = reinterpret_cast<NtQuerySystemInformationFn>(GetProcAddress(ntdll, "NtQuerySystemInformation"));
    ASSERT_NE(query, nullptr);
    ULONG length = 99;
    // The failure comes back as the NTSTATUS result, so it is compared directly and not read
    // through GetLastError.
    EXPECT_EQ(query(12345, nullptr, 0, &length), STATUS_INVALID_INFO_CLASS);
    EXPECT_EQ(GetProcAddress(ntdll, "NtNoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(ntdll));
}

TEST(ErrorTextsTest, SocketTexts) {
    // A text is found only if the code carries 0x40000000 and no other high bit: 10054 is unknown
    // both on its own and with 0xC0000000. A marked number without an entry, such as 10000, is
    // unknown too, while the bare mark means success. 10103 and 10111 share one text.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0x40000000 | 10054, "An existing connection was forcibly closed by the remote host"},
        {0x40000000, "The operation completed successfully"},
        {0x40000000 | 10024, "Too many open sockets"},
        {0x40000000 | 10103,
         "A call to WSALookupServiceEnd was made while this call was still processing. The call has been canceled"},
        {0x40000000 | 10111,
         "A call to WSALookupServiceEnd was made while this call was still processing. The call has been canceled"},
        {0x40000000 | 11015, "General QOS error"},
        {10054, "Unknown socket error"},
        {0x40000000 | 10000, "Unknown socket error"},
        {static_cast<int>(0xC0000000u | 10054), "Unknown socket error"},
    };
    for (const auto& c : cases) EXPECT_STREQ(WinsockErrorText(c.code), c.text) << std::hex << c.code;
    // Counts the numbers below 12000 that have a text, zero included, so an entry added or lost is
    // noticed even if no row above names it.
    int known = 0;
    for (int n = 0; n < 12000; ++n)
        if (std::strcmp(WinsockErrorText(0x40000000 | n), "Unknown socket error") != 0) ++known;
    EXPECT_EQ(known, 74);
}

TEST(ErrorTextsTest, WaveTextsAreCutAndBounded) {
    char text[16];
    // The filler makes any write beyond the given size visible.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(waveOutGetErrorTextA(MMSYSERR_ERROR, text, 10), MMSYSERR_NOERROR);
    // A size of 10 leaves nine letters and the terminator at text[9], so text[10] must still be
    // the filler.
    EXPECT_STREQ(text, "Undefined");
    EXPECT_EQ(text[10], 'x');
    // A number without a text and a null buffer give different results, so a caller can tell them
    // apart.
    EXPECT_EQ(waveInGetErrorTextA(200, text, sizeof text), MMSYSERR_BADERRNUM);
    EXPECT_EQ(waveInGetErrorTextA(1, nullptr, 10), MMSYSERR_INVALPARAM);
}

TEST(ThreadLocalSlotsTest, ValuesAndExhaustion) {
    const DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    // A fresh slot reads as null before anything is stored in it.
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    int v = 0;
    EXPECT_TRUE(TlsSetValue(slot, &v));
    // The slot number is valid in the other thread, but the value stored here is not seen there.
    std::thread([slot] { EXPECT_EQ(TlsGetValue(slot), nullptr); }).join();
    EXPECT_EQ(TlsGetValue(slot), &v);
    EXPECT_TRUE(TlsFree(slot));
    // Null is also what an unset slot returns, so only the last error shows that the index was
    // bad.
    EXPECT_EQ(TlsGetValue(TLS_OUT_OF_INDEXES), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
