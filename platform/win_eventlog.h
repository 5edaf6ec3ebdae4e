// The event log: named logs ("Application", "System", ...) of records that
// event sources append and readers walk newest first or oldest first.
//
// Each log is one append-only file "<name>.evt" in the state folder
// ($ZT_EVENTLOG_DIR when set, otherwise $XDG_STATE_HOME/velarion/eventlog,
// otherwise ~/.local/state/velarion/eventlog; created on first use). A file
// is a plain sequence of EVENTLOGRECORDs exactly as ReadEventLogW hands them
// out, each ending in a copy of its length. A record is appended with one
// write under an exclusive advisory lock and flushed before ReportEventW
// returns. A record torn by a writer that died mid-write is skipped by every
// reader (it stops at the last whole record, it never fails on it) and cut
// off by the next writer, so the records after it are not lost.
//
// A source writes to the log under whose key
// HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\Eventlog\<log>" it
// has a sub-key, else to "Application". Every report is also sent to
// syslog(3), so that an administrator sees it in the system journal.
//
// Only the local computer: a null or empty server name, "localhost" or
// "127.0.0.1"; any other answers RPC_S_SERVER_UNAVAILABLE. Handles are per
// module.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win_types.h"

struct EventLogObject;
using HEVENTLOG = EventLogObject*;
using PSID = void*;

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

inline constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
inline constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
inline constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
inline constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// The fixed head of a record. Behind it, in this order: the source name and
// the computer name (terminated UTF-16), the user's security id, the
// insertion strings at StringOffset (terminated UTF-16, one after the
// other), the data at DataOffset, padding to four bytes, and a copy of
// Length.
struct EVENTLOGRECORD {
    DWORD Length;
    DWORD Reserved;  // always kEventLogSignature
    DWORD RecordNumber;
    DWORD TimeGenerated;  // seconds since 1970-01-01 UTC
    DWORD TimeWritten;
    DWORD EventID;
    WORD EventType;
    WORD NumStrings;
    WORD EventCategory;
    WORD ReservedFlags;
    DWORD ClosingRecordNumber;
    DWORD StringOffset;
    DWORD UserSidLength;
    DWORD UserSidOffset;
    DWORD DataLength;
    DWORD DataOffset;
};
static_assert(sizeof(EVENTLOGRECORD) == 56, "the record head is 56 bytes");

inline constexpr DWORD kEventLogSignature = 0x654c664c;  // "LfLe"

// A handle for reporting under the source. Fails with
// RPC_S_SERVER_UNAVAILABLE for another computer, ERROR_INVALID_PARAMETER for
// a null or empty source.
HEVENTLOG RegisterEventSourceW(const char16_t* server, const char16_t* source);
BOOL DeregisterEventSource(HEVENTLOG handle);

// Appends one record. A handle opened for reading, or none, is
// ERROR_INVALID_HANDLE; a store that cannot be written answers the errno's
// Win32 code (ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ...).
BOOL ReportEventW(HEVENTLOG handle, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, const char16_t** strings, const void* data);

// A handle for reading the log; a log that has no file yet reads as empty.
// A null or empty log name is ERROR_INVALID_PARAMETER.
HEVENTLOG OpenEventLogW(const char16_t* server, const char16_t* logName);
BOOL CloseEventLog(HEVENTLOG handle);

// Sequential reading only (EVENTLOG_SEEK_READ is ERROR_INVALID_PARAMETER),
// with EVENTLOG_FORWARDS_READ or EVENTLOG_BACKWARDS_READ: as many whole
// records as fit from where the last call of this handle ended. The log is
// taken as it is on the handle's first read. At the end: ERROR_HANDLE_EOF.
// When not even the next record fits: ERROR_INSUFFICIENT_BUFFER, with its
// size in *minNumberOfBytesNeeded.
BOOL ReadEventLogW(HEVENTLOG handle, DWORD readFlags, DWORD recordOffset, void* buffer, DWORD bytesToRead,
                   DWORD* bytesRead, DWORD* minNumberOfBytesNeeded);

namespace zt_platform {

// The store's folder (created on demand), without a trailing '/'.
std::string eventLogFolder();

// For tests: called between the two halves of every record a writer of
// this module appends (null: records go in one write). A hook that ends the
// process there leaves a torn record behind.
using EventLogWriteHook = void (*)(std::size_t written, std::size_t total);
void setEventLogWriteHook(EventLogWriteHook hook);

// A source's message table: the text file an "EventMessageFile" value
// names. UTF-8 lines "<id> <template>", the id decimal or 0x-hexadecimal;
// empty lines and lines beginning with ';' are ignored; a line ending in
// '\' goes on in the next one. In a template, %1 to %99 insert the
// strings (an insert without a string is left as written), %% is '%', %n
// a line break, %r a carriage return, %t a tab, %b a blank, %0 ends the
// message; a line's end is not part of the message.
// Answers ERROR_FILE_NOT_FOUND when the file cannot be opened,
// ERROR_MR_MID_NOT_FOUND when it has no such id, 0 and the text otherwise.
DWORD formatEventMessage(const std::string& messageFile, DWORD eventId, const char16_t* const* inserts,
                         std::size_t insertCount, std::u16string& out);

}  // namespace zt_platform
