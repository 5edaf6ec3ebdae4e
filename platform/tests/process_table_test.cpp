// ntdll's process list, read through the module as callers bind it, against
// a child process of ours and /proc; and the reading of the byte names the
// process list and the file listings share.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf16.h"
#include "platform/win_files.h"
#include "platform/process_table_internal.h"
#include "platform/win_library.h"
#include "platform/win_ntdll.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

NtQuerySystemInformationFn bindQuery() {
    HMODULE ntdll = LoadLibraryExA("ntdll.dll", nullptr, 0);
    return ntdll ? reinterpret_cast<NtQuerySystemInformationFn>(GetProcAddress(ntdll, "NtQuerySystemInformation"))
                 : nullptr;
}

// The whole answer, grown as the system asks.
std::vector<std::uint64_t> snapshot(NtQuerySystemInformationFn query) {
    std::vector<std::uint64_t> buffer(64);
    for (int round = 0; round < 32; ++round) {
        ULONG needed = 0;
        const NTSTATUS status =
            query(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size() * 8), &needed);
        if (status == STATUS_SUCCESS) return buffer;
        if (status != STATUS_INFO_LENGTH_MISMATCH) break;
        buffer.resize(needed / 8 + 512);
    }
    return {};
}

const SYSTEM_PROCESS_INFORMATION* find(const std::vector<std::uint64_t>& buffer, DWORD pid) {
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0;;) {
        const auto* r = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(base + offset);
        if (r->UniqueProcessId == pid) return r;
        if (!r->NextEntryOffset) return nullptr;
        offset += r->NextEntryOffset;
    }
}

std::u16string nameOf(const SYSTEM_PROCESS_INFORMATION* r) {
    return r->ImageName.Buffer ? std::u16string(r->ImageName.Buffer, r->ImageName.Length / 2) : std::u16string();
}

TEST(ProcessTable, AChildIsListedWithItsParentNameAndFigures) {
    NtQuerySystemInformationFn query = bindQuery();
    ASSERT_NE(query, nullptr);
    zt_test::ProgramRun run;
    run.program = "/bin/sleep";
    run.args = {"60"};
    run.built = false;
    zt_test::ChildProcess sleeper(run);
    ASSERT_TRUE(sleeper.started());
    const pid_t child = sleeper.pid();
    std::vector<std::uint64_t> buffer;
    const SYSTEM_PROCESS_INFORMATION* r = nullptr;
    // Until the child runs its program.
    for (int i = 0; i < 2000 && !(r && nameOf(r) == u"sleep"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        buffer = snapshot(query);
        ASSERT_FALSE(buffer.empty());
        r = find(buffer, static_cast<DWORD>(child));
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(nameOf(r), u"sleep");
    EXPECT_EQ(r->InheritedFromUniqueProcessId, static_cast<DWORD>(getpid()));
    EXPECT_EQ(r->NumberOfThreads, 1u);
    EXPECT_GT(r->WorkingSetSize, 0u);
    EXPECT_GE(r->PeakWorkingSetSize, r->WorkingSetSize);
    EXPECT_GE(r->HandleCount, 3u);
    EXPECT_EQ(r->ImageName.MaximumLength, r->ImageName.Length + 2);
    EXPECT_EQ(r->ImageName.Buffer[r->ImageName.Length / 2], 0);

    // The idle process comes first, without a name.
    const auto* idle = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data());
    EXPECT_EQ(idle->UniqueProcessId, 0u);
    EXPECT_EQ(idle->ImageName.Buffer, nullptr);
    EXPECT_GE(idle->NumberOfThreads, 1u);

    // A process ended and reaped is gone, not an error.
    sleeper.signal(SIGKILL);
    sleeper.wait(std::chrono::seconds(10));
    pf::ProcessSample sample;
    EXPECT_FALSE(pf::sampleProcess(static_cast<DWORD>(child), sample));
    buffer = snapshot(query);
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(find(buffer, static_cast<DWORD>(child)), nullptr);
}

TEST(ProcessTable, LengthsAndBuffersAreChecked) {
    NtQuerySystemInformationFn query = bindQuery();
    ASSERT_NE(query, nullptr);
    ULONG needed = 0;
    EXPECT_EQ(query(SystemProcessInformation, nullptr, 0, &needed), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_GT(needed, sizeof(SYSTEM_PROCESS_INFORMATION));
    std::vector<std::uint64_t> small(4);
    EXPECT_EQ(query(SystemProcessInformation, small.data(), 32, &needed), STATUS_INFO_LENGTH_MISMATCH);
    std::vector<std::uint64_t> big(needed / 8 + 4096);
    EXPECT_EQ(query(SystemProcessInformation, reinterpret_cast<char*>(big.data()) + 4, 1 << 20, &needed),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(query(SystemProcessInformation, nullptr, 64, &needed), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(query(77, big.data(), static_cast<ULONG>(big.size() * 8), &needed), STATUS_INVALID_INFO_CLASS);
}

// Program and file names are bytes; whatever is no well-made UTF-8 shows
// as one U+FFFD per byte, never as another character or an early end.
TEST(SystemNames, BytesThatAreNoUtf8BecomeOneReplacementEach) {
    const struct {
        std::string bytes;
        std::u16string shown;
    } cases[] = {
        {"plain", u"plain"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xF0\x9F\x8E\xA5", u"\U0001F3A5"},  // beyond 16 bits: a surrogate pair
        {"a\xC0\x80"
         "b",
         u"a\uFFFD\uFFFDb"},                      // an overlong NUL
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // an overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate written as UTF-8
        {"\xC3(", u"\uFFFD("},                    // a lead byte without its follower
        {"\xE2\x82", u"\uFFFD\uFFFD"},            // cut at the end
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(zt_platform::utf16FromBytes(c.bytes), c.shown) << c.bytes;

    // The same reading where a file listing hands the names out.
    const zt_test::TempDir temp("zt_names");
    const std::filesystem::path dir(temp.path());
    const std::string name =
        "a\xC0\x80"
        "b";
    FILE* f = std::fopen((dir / name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::u16string search = zt_platform::utf16FromBytes(dir.string()) + u"/a*";
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(search.c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(found.cFileName), u"a\uFFFD\uFFFDb");
    FindClose(find);
}

}  // namespace
