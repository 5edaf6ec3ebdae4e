// ntdll's process list, read through the module as callers bind it, against
// a child process of ours and /proc.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_table.h"
#include "platform/win_library.h"
#include "platform/win_ntdll.h"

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
        const NTSTATUS status = query(SystemProcessInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size() * 8), &needed);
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
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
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
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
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

}  // namespace
