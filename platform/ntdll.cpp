// The built-in "ntdll.dll". The information classes a caller may query are
// added here with the facility that needs them; any other class is answered
// with STATUS_INVALID_INFO_CLASS, as the system does for classes it does not
// know.
#include <cstring>

#include "platform/files_internal.h"
#include "platform/library_internal.h"
#include "platform/process_table_internal.h"
#include "platform/win_ntdll.h"

namespace {

NTSTATUS ntQuerySystemInformation(ULONG infoClass, void* info, ULONG length, ULONG* returnLength) {
    if (infoClass == SystemProcessInformation) return pf::queryProcessInformation(info, length, returnLength);
    // Cleared so that a refused class does not leave the caller's earlier value looking like a
    // needed length.
    if (returnLength) *returnLength = 0;
    return STATUS_INVALID_INFO_CLASS;
}

// Nothing is copied: the target points at the caller's text, which must outlive it. A null source
// gives zero lengths and a null buffer, while an empty string gives Length 0 and MaximumLength 2
// for its terminator.
void rtlInitUnicodeString(UNICODE_STRING* target, const char16_t* source) {
    std::size_t n = 0;
    if (source)
        while (source[n]) ++n;
    // 32766 characters make 65532 bytes, or 65534 with the terminator, which still fits. One more
    // would make MaximumLength 65536, which wraps to 0. The cut affects only the counts, as the
    // text itself is not changed.
    if (n > 32766) n = 32766;  // the byte counts are 16-bit
    target->Length = static_cast<USHORT>(n * 2);
    target->MaximumLength = static_cast<USHORT>(source ? n * 2 + 2 : 0);
    target->Buffer = const_cast<char16_t*>(source);
}

NTSTATUS ntQueryDirectoryFile(HANDLE file, HANDLE event, void* apcRoutine, void*, void* ioStatus, void* info,
                              ULONG length, ULONG infoClass, BOOL single, UNICODE_STRING* fileName, BOOL restart) {
    // Completion through an event or a callback is refused before the query starts, so neither is
    // ever left waiting for a signal. The unnamed callback context is ignored.
    if (event || apcRoutine) return STATUS_NOT_IMPLEMENTED;
    return pf::queryDirectoryNames(file, ioStatus, info, length, infoClass, single, fileName, restart);
}

struct Export {
    const char* name;
    void* address;
};

// The match is exact, including case, and name must not be null. The address comes back without
// its type, so the caller has to cast it to the exact signature of the function above before
// calling it.
void* lookup(const char* name) {
    static const Export kExports[] = {
        {"NtQuerySystemInformation", reinterpret_cast<void*>(&ntQuerySystemInformation)},
        {"RtlInitUnicodeString", reinterpret_cast<void*>(&rtlInitUnicodeString)},
        {"NtQueryDirectoryFile", reinterpret_cast<void*>(&ntQueryDirectoryFile)},
    };
    for (const Export& e : kExports)
        if (std::strcmp(e.name, name) == 0) return e.address;
    return nullptr;
}

struct StatusText {
    DWORD status;
    const char* text;
};

// The texts are handed out as they stand, with their line ends, and an insert such as %hs is not
// filled in.
const StatusText kStatusTexts[] = {
    {0x00000000, "STATUS_SUCCESS\r\n"},
    {0x00000103, "The operation that was requested is pending completion.\r\n"},
    {0x80000005, "{Buffer Overflow}\r\nThe data was too large to fit into the specified buffer.\r\n"},
    {0x80000006, "{No More Files}\r\nNo more files were found which match the file specification.\r\n"},
    {0xC0000001, "{Operation Failed}\r\nThe requested operation was unsuccessful.\r\n"},
    {0xC0000002, "{Not Implemented}\r\nThe requested operation is not implemented.\r\n"},
    {0xC0000003,
     "{Invalid Parameter}\r\nThe specified information class is not a valid information class for the specified "
     "object.\r\n"},
    {0xC0000004,
     "The specified information record length does not match the length required for the specified information "
     "class.\r\n"},
    {0xC0000008, "An invalid HANDLE was specified.\r\n"},
    {0xC000000D, "An invalid parameter was passed to a service or function.\r\n"},
    {0xC000000F, "{File Not Found}\r\nThe file %hs does not exist.\r\n"},
    {0xC0000017,
     "{Not Enough Quota}\r\nNot enough virtual memory or paging file quota is available to complete the specified "
     "operation.\r\n"},
    {0xC0000022,
     "{Access Denied}\r\nA process has requested access to an object, but has not been granted those access "
     "rights.\r\n"},
    {0xC0000023,
     "{Buffer Too Small}\r\nThe buffer is too small to contain the entry. No information has been written to the "
     "buffer.\r\n"},
    {0xC0000034, "Object Name not found.\r\n"},
    {0xC000003A, "{Path Not Found}\r\nThe path %hs does not exist.\r\n"},
    {0xC000009A, "Insufficient system resources exist to complete the API.\r\n"},
};

// The text has static storage, so callers may keep the pointer and must not free it.
const char* message(DWORD id) {
    for (const StatusText& t : kStatusTexts)
        if (t.status == id) return t.text;
    return nullptr;
}

}  // namespace

// The header's extern declaration gives this const object external linkage. It holds only constant
// addresses, so it is ready before any dynamic initialization runs.
const pf::BuiltinModule pf::kNtdllModule = {"ntdll.dll", &lookup, &message};
