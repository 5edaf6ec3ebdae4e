// Files and directories, in the shape of the Win32 calls the utility library
// makes (file mappings and committed pages: win_memory.h). Paths are UTF-16 (char16_t) texts
// that may use '\' or '/' as separators; '\' becomes '/' only at the system
// call. Every failing call sets the thread's last error (win_error.h) to the
// Win32 code of the POSIX failure (ENOSPC 112, ENOENT 2, EACCES 5,
// EEXIST 80 for files and 183 for directories) and answers as the Win32
// call does.
//
// Share modes are advisory and hold within this process only: an open that
// conflicts with the access or the sharing of an earlier open of the same
// file fails with ERROR_SHARING_VIOLATION, as does deleting or renaming a
// file that an open without FILE_SHARE_DELETE holds.
#pragma once

#include <string>

#include "platform/win_sysinfo.h"
#include "platform/win_types.h"

using WCHAR = char16_t;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_LIST_DIRECTORY = 0x1;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
inline constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;

inline constexpr int MAX_PATH = 260;

// Opens or creates a file (or, with FILE_FLAG_BACKUP_SEMANTICS, a directory
// for listing). FILE_FLAG_NO_BUFFERING asks for direct I/O; where the
// filesystem refuses it the file is opened for ordinary I/O instead.
// FILE_FLAG_DELETE_ON_CLOSE removes the name when the handle is closed.
// Close the handle with CloseHandle (win_sync.h). Answers
// INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD share, void* security, DWORD creation, DWORD flags,
                   HANDLE templateFile);

// Reads at most size bytes; *done 0 at the end of the file.
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* done, void* overlapped);
// Writes the whole buffer (a short write of the system is continued); on
// failure *done holds what reached the file before it.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* done, void* overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
// The 32-bit form: answers the low part (INVALID_SET_FILE_POINTER with the
// last error set on failure; the last error is 0 on success).
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
// Creation time from statx where the filesystem records it, otherwise the
// modification time.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
// Succeeds for every handle of this layer (files, mappings and kernel
// objects); *flags is always 0.
BOOL GetHandleInformation(HANDLE handle, DWORD* flags);
// The alignment that unbuffered I/O (FILE_FLAG_NO_BUFFERING) on the open file
// needs for offsets, lengths and buffers: the larger of the system's
// direct-I/O offset and memory alignments for the file, or 4096 where the
// system does not report them; 0 (with the last error set) for a handle that
// is not a file of this layer.
DWORD GetFileDirectIoAlignment(HANDLE file);

BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags);
// No progress routine is supported (it must be null).
BOOL CopyFileExW(const WCHAR* from, const WCHAR* to, void* progress, void* data, BOOL* cancel, DWORD flags);
BOOL DeleteFileW(const WCHAR* path);
BOOL GetDiskFreeSpaceExW(const WCHAR* path, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree);
BOOL SetCurrentDirectoryW(const WCHAR* path);
// Characters written without the terminator, or, when size is too small,
// the size needed with it; 0 on failure.
DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer);
// The temporary directory ($TMPDIR, else /tmp) with a final '/'; counts as
// GetCurrentDirectoryW.
DWORD GetTempPathW(DWORD size, WCHAR* buffer);
BOOL CreateDirectoryW(const WCHAR* path, void* security);
BOOL RemoveDirectoryW(const WCHAR* path);

// The shell's file operation, delete only: removes each path of the
// double-NUL-terminated source list with everything below it. Symbolic
// links are removed, never followed. Answers 0 or a Win32 error code.
inline constexpr UINT FO_DELETE = 3;
inline constexpr WORD FOF_SILENT = 0x4;
inline constexpr WORD FOF_NOCONFIRMATION = 0x10;
inline constexpr WORD FOF_ALLOWUNDO = 0x40;
struct SHFILEOPSTRUCTW {
    void* hwnd;
    UINT wFunc;
    const WCHAR* pFrom;
    const WCHAR* pTo;
    WORD fFlags;
    BOOL fAnyOperationsAborted;
    void* hNameMappings;
    const WCHAR* lpszProgressTitle;
};
int SHFileOperationW(SHFILEOPSTRUCTW* operation);

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
// The last path component is a pattern: "*" any run, "?" one character,
// compared without regard to ASCII case; "*.*" matches every name, as "*"
// does. "." and ".." are listed like other names. Nothing matching gives
// ERROR_FILE_NOT_FOUND, a missing directory ERROR_PATH_NOT_FOUND. The end
// of the listing is ERROR_NO_MORE_FILES. Close with FindClose.
HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// Whole-file locks (the byte range is not looked at): advisory, held by
// the handle until UnlockFileEx or CloseHandle, and seen by every process.
// A lock that another handle holds fails with ERROR_LOCK_VIOLATION under
// LOCKFILE_FAIL_IMMEDIATELY.
inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, void* overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, void* overlapped);

// The Windows wildcard rule above, on UTF-8 names.
bool MatchFileNamePattern(const char* pattern, const char* name);

// The Linux path for a UTF-16 path of this layer ('\' turned into '/').
// Exposed for the few places that must hand a path to the C run time.
std::string ToSystemPath(const WCHAR* path);
