// Internal to the platform layer: the handle table of the files facility
// (files, find searches, mappings), which win_files.cpp and win_memory.cpp
// fill, CloseHandle (win_sync.cpp) hands handles back to, and ntdll.cpp reads
// directories through.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win_error.h"
#include "platform/win_ntdll.h"
#include "platform/win_types.h"

namespace pf {

// Win32 code of a failed file call. EEXIST is ERROR_FILE_EXISTS for files;
// the directory calls answer ERROR_ALREADY_EXISTS themselves.
inline DWORD fileError(int err) {
    if (err == EEXIST) return ERROR_FILE_EXISTS;
    if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    if (err == EISDIR) return ERROR_ACCESS_DENIED;
    if (err == ELOOP) return ERROR_ACCESS_DENIED;
    return Win32ErrorFromErrno(err);
}

inline BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

struct FileObject {
    virtual ~FileObject() = default;
};

struct OpenFile : FileObject {
    int fd = -1;
    std::string path;
    bool deleteOnClose = false;
    std::pair<std::uint64_t, std::uint64_t> key{};
    DWORD access = 0;
    DWORD share = 0;
    DIR* listing = nullptr;  // the name listing of a directory handle
    bool pipe = false;       // an end of an anonymous pipe (process_spawn.h)
    ~OpenFile() override;
};

struct ShareRecord {
    const OpenFile* owner;
    DWORD access;
    DWORD share;
};

inline constexpr std::uintptr_t kHandleBase = 0x40000000u;
inline constexpr std::uintptr_t kHandleEnd = 0x80000000u;

struct Tables {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<FileObject>> handles;
    std::uintptr_t nextHandle = kHandleBase;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<ShareRecord>> shares;
    std::map<const void*, std::size_t> views;  // base of a view or page block -> length
};

inline Tables& tables() {
    static Tables* t = new Tables;  // never destroyed: handles may be closed during exit
    return *t;
}

inline HANDLE addHandle(std::shared_ptr<FileObject> object) {
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    std::uintptr_t value = t.nextHandle;
    while (t.handles.count(value)) {
        value += 4;
        if (value >= kHandleEnd) value = kHandleBase;
    }
    t.nextHandle = value + 4 >= kHandleEnd ? kHandleBase : value + 4;
    t.handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

template <class T>
std::shared_ptr<T> lookupFile(HANDLE h) {
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.handles.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == t.handles.end()) return nullptr;
    return std::dynamic_pointer_cast<T>(it->second);
}

// Whether the value lies in the files facility's handle range.
bool isFileHandle(HANDLE handle);
// Releases such a handle; FALSE with ERROR_INVALID_HANDLE when unknown.
BOOL closeFileHandle(HANDLE handle);

// NtQueryDirectoryFile for directory handles opened with
// FILE_LIST_DIRECTORY: file names only (class 12), one entry per call.
NTSTATUS queryDirectoryNames(HANDLE directory, void* ioStatus, void* info, ULONG length, ULONG infoClass, BOOL single,
                             UNICODE_STRING* filter, BOOL restart);

}  // namespace pf
