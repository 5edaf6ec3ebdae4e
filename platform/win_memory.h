// File mappings and their views, and committed pages, in the shape of the
// Win32 calls the utility library makes. A mapping is made from a file
// handle of win_files.h and is closed with CloseHandle; every failing call
// sets the thread's last error.
#pragma once

#include "platform/win_types.h"

inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// File mappings and views. A view remembers its length, so UnmapViewOfFile
// needs only its base; an address that is not the base of a live view is
// refused with ERROR_INVALID_ADDRESS and never handed to the system.
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_WRITE = 0x2;
inline constexpr DWORD FILE_MAP_READ = 0x4;
HANDLE CreateFileMappingA(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow, const char* name);
// Length 0 maps from the offset to the end of the file. The offset is a
// multiple of the allocation granularity (GetSystemInfo, win_sysinfo.h).
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T length);
BOOL UnmapViewOfFile(const void* base);

// Committed read-write pages; MEM_RELEASE with size 0 frees the whole block.
inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_RELEASE = 0x8000;
void* VirtualAlloc(void* address, SIZE_T size, DWORD type, DWORD protect);
BOOL VirtualFree(void* address, SIZE_T size, DWORD type);
