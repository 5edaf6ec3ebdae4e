// File mappings and their views, and committed pages, over mmap. Views and
// page blocks share one table (base -> length), so UnmapViewOfFile and
// VirtualFree find what to give back.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/files_internal.h"
#include "platform/win_memory.h"

using namespace pf;

namespace {

// Owns a descriptor, which the destructor closes once the last shared pointer to the mapping is
// gone. The value -1 means none is held, so a mapping whose duplication failed closes nothing.
struct Mapping : FileObject {
    int fd = -1;
    bool writable = false;
    ~Mapping() override {
        if (fd >= 0) ::close(fd);
    }
};

constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

}  // namespace

// The security, size and name arguments are ignored, so a mapping stands for the whole file. Any
// protection other than PAGE_READWRITE gives a mapping that allows read-only views.
HANDLE CreateFileMappingA(HANDLE file, void*, DWORD protect, DWORD, DWORD, const char*) {
    auto f = lookupFile<OpenFile>(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto m = std::make_shared<Mapping>();
    m->writable = protect == PAGE_READWRITE;
    // Its own descriptor: the mapping outlives the file handle.
    m->fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (m->fd < 0) {
        SetLastError(fileError(errno));
        return nullptr;
    }
    return addHandle(std::move(m));
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T length) {
    auto m = lookupFile<Mapping>(mapping);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The two halves form one 64-bit offset: high 1 and low 0x10000 give 0x100010000.
    const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % 65536 != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    const bool write = access & FILE_MAP_WRITE;
    if (write && !m->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The size is read for each view, not kept in the mapping, so a file that has grown since can
    // be viewed up to its new end.
    struct stat st;
    if (::fstat(m->fd, &st) != 0) {
        SetLastError(fileError(errno));
        return nullptr;
    }
    // With a file of 100000 bytes and offset 65536, length 0 becomes 34464. An offset at or past
    // the end, which includes any view of an empty file, is refused because mmap does not accept a
    // length of zero.
    if (length == 0) {
        if (offset >= static_cast<std::uint64_t>(st.st_size)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        length = static_cast<SIZE_T>(st.st_size - static_cast<off_t>(offset));
    } else if (offset + length > static_cast<std::uint64_t>(st.st_size)) {
        // A view may not reach past the end of the mapping (the whole file).
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // MAP_SHARED carries writes through to the file. The pages stay mapped after the descriptor is
    // closed, so a view may outlive its mapping handle.
    void* p = ::mmap(nullptr, length, write ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED, m->fd,
                     static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        SetLastError(fileError(errno));
        return nullptr;
    }
    std::lock_guard<std::mutex> g(tables().lock);
    tables().views[p] = length;
    return p;
}

BOOL UnmapViewOfFile(const void* base) {
    std::size_t length;
    {
        // The entry is taken out before munmap. In the other order another thread could be given
        // the same address by mmap and record it, and this call would then erase the new entry.
        std::lock_guard<std::mutex> g(tables().lock);
        auto it = tables().views.find(base);
        if (it == tables().views.end()) return fail(ERROR_INVALID_ADDRESS);
        length = it->second;
        tables().views.erase(it);
    }
    ::munmap(const_cast<void*>(base), length);
    return TRUE;
}

// The system chooses the address, and the pages start out zeroed. MEM_RESERVE may accompany
// MEM_COMMIT but is not enough alone.
void* VirtualAlloc(void* address, SIZE_T size, DWORD type, DWORD protect) {
    if (address || size == 0 || !(type & MEM_COMMIT) || protect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(tables().lock);
    tables().views[p] = size;
    return p;
}

BOOL VirtualFree(void* address, SIZE_T size, DWORD type) {
    // A partial release is refused: the length comes from the table entry, so a block goes back
    // whole.
    if (type != MEM_RELEASE || size != 0) return fail(ERROR_INVALID_PARAMETER);
    return UnmapViewOfFile(address) ? TRUE : fail(ERROR_INVALID_ADDRESS);
}
