// Internal to the platform layer (and its tests): the processes of this
// machine as /proc shows them, read one process at a time, and the process
// list that ntdll's SystemProcessInformation is made from.
#pragma once

#include <string>
#include <vector>

#include "platform/win_ntdll.h"
#include "platform/win_types.h"

namespace pf {

struct ProcessSample {
    DWORD pid = 0;
    DWORD parentPid = 0;
    DWORD threads = 0;
    DWORD handles = 0;
    ULONGLONG workingSet = 0;      // bytes
    ULONGLONG peakWorkingSet = 0;  // bytes
    std::u16string imageName;
};

// The ids of the processes under /proc, in the order the kernel lists them.
std::vector<DWORD> listProcessIds();

// Reads one process. False when it is gone (ended, or ended and reaped):
// that is no error, a process can end at any moment. Figures the process
// does not let us read stay 0.
bool sampleProcess(DWORD pid, ProcessSample& out);

// Fills a SystemProcessInformation answer (see win_ntdll.h).
NTSTATUS queryProcessInformation(void* info, ULONG length, ULONG* returnLength);

// Called by every walk after the ids were listed and before the first is
// read, so that a test can end a listed process at that moment. Null: none.
using ProcessWalkHook = void (*)(void* context);
void setProcessWalkHook(ProcessWalkHook hook, void* context);

}  // namespace pf
