// The process table read from /proc, one process at a time. Every read can
// meet a process that has just ended: that process is then left out, never
// turned into a failure of the whole walk.
#include "platform/process_table_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/utf16.h"
#include "platform/win_sysinfo.h"

namespace {

// Guards the hook and its context as a pair, so that a walk never gets one setting's hook with
// another's context.
std::mutex g_hookLock;
pf::ProcessWalkHook g_hook = nullptr;
void* g_hookContext = nullptr;

std::string procPath(DWORD pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// A process that has ended shows up as ENOENT when its path is opened, or as ESRCH when an already
// open file is read.
bool isGone(int err) { return err == ENOENT || err == ESRCH; }

// The kB figure of a status line "<key>:\t<n> kB", in bytes.
bool statusBytes(const char* line, const char* key, ULONGLONG& out) {
    // The colon must follow the key directly, so a longer key with the same start does not match.
    // The conversion skips the white space and stops at the unit: "VmRSS:", a tab and "12 kB" give
    // 12288.
    const std::size_t k = std::strlen(key);
    if (std::strncmp(line, key, k) != 0 || line[k] != ':') return false;
    out = std::strtoull(line + k + 1, nullptr, 10) * 1024;
    return true;
}

bool statusNumber(const char* line, const char* key, DWORD& out) {
    const std::size_t k = std::strlen(key);
    if (std::strncmp(line, key, k) != 0 || line[k] != ':') return false;
    out = static_cast<DWORD>(std::strtoul(line + k + 1, nullptr, 10));
    return true;
}

// The file name of the process's program; empty when it cannot be read
// (kernel threads have none, other users' processes may hide it).
std::string programName(DWORD pid) {
    char target[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink(procPath(pid, "exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, static_cast<std::size_t>(n));
    // The kernel adds this to the link when the program file was removed while running:
    // "/usr/bin/foo (deleted)" gives "foo".
    static const char kDeleted[] = " (deleted)";
    const std::size_t d = sizeof kDeleted - 1;
    if (path.size() > d && path.compare(path.size() - d, d, kDeleted) == 0) path.resize(path.size() - d);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel's command name (at most 15 bytes), without its line end.
std::string commandName(DWORD pid) {
    const int fd = open(procPath(pid, "comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n <= 0) return {};
    std::string name(text, static_cast<std::size_t>(n));
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Gives 0 when the directory cannot be opened. For this process itself the count includes the
// descriptor opendir is using.
DWORD openDescriptors(DWORD pid) {
    DIR* dir = opendir(procPath(pid, "fd").c_str());
    if (!dir) return 0;
    DWORD count = 0;
    while (const dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
    closedir(dir);
    return count;
}

constexpr std::size_t kRecordAlign = 8;

// The mask works because the alignment is a power of two: 9 becomes 16, and 16 stays 16.
std::size_t alignUp(std::size_t n) { return (n + kRecordAlign - 1) & ~(kRecordAlign - 1); }

// The record and its name's characters with their terminator.
std::size_t recordSize(const pf::ProcessSample& s) {
    // An empty name takes no room, not even for a terminator; "init" takes 10 bytes. The size pass
    // and the writing pass both use this function, so their offsets agree.
    const std::size_t name = s.imageName.empty() ? 0 : (s.imageName.size() + 1) * sizeof(char16_t);
    return alignUp(sizeof(SYSTEM_PROCESS_INFORMATION) + name);
}

// A byte figure in the record's width; a figure too large for it stays at
// the largest value rather than wrapping.
SIZE_T sizeFigure(ULONGLONG n) {
    return n > static_cast<ULONGLONG>(static_cast<SIZE_T>(-1)) ? static_cast<SIZE_T>(-1) : static_cast<SIZE_T>(n);
}

}  // namespace

std::vector<DWORD> pf::listProcessIds() {
    std::vector<DWORD> ids;
    DIR* dir = opendir("/proc");
    if (!dir) return ids;
    while (const dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (!*name) continue;
        bool digits = true;
        for (const char* c = name; *c; ++c)
            if (*c < '0' || *c > '9') digits = false;
        if (!digits) continue;
        const unsigned long id = std::strtoul(name, nullptr, 10);
        // A number too large for strtoul comes back as ULONG_MAX, which this bound drops where
        // long has 64 bits.
        if (id > 0 && id <= 0xFFFFFFFFul) ids.push_back(static_cast<DWORD>(id));
    }
    closedir(dir);
    return ids;
}

// False means only that the process is gone. What cannot be read is left at its initial value, so
// a hidden process still gets a record.
bool pf::sampleProcess(DWORD pid, ProcessSample& out) {
    out = ProcessSample{};
    out.pid = pid;
    FILE* f = std::fopen(procPath(pid, "status").c_str(), "re");
    if (!f) {
        if (isGone(errno)) return false;
        // Listed but hidden from us: known only by its id.
        return true;
    }
    char line[512];
    bool any = false;
    // fgets does not reset errno, and a stale value could make a later read error look like an
    // ended process.
    errno = 0;
    while (std::fgets(line, sizeof line, f)) {
        any = true;
        if (statusNumber(line, "PPid", out.parentPid)) continue;
        if (statusNumber(line, "Threads", out.threads)) continue;
        if (statusBytes(line, "VmHWM", out.peakWorkingSet)) continue;
        statusBytes(line, "VmRSS", out.workingSet);
    }
    // Both are taken before fclose, which may change errno.
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    // A read that fails for another reason keeps the figures gathered so far.
    if (!any || (failed && isGone(err))) return false;

    std::string name = programName(pid);
    if (name.empty()) name = commandName(pid);
    out.imageName = zt_platform::utf16FromBytes(name);
    // 32766 characters and the terminator take 65534 bytes, the largest even count that fits.
    if (out.imageName.size() > 32766) out.imageName.resize(32766);  // the byte counts are 16-bit
    out.handles = openDescriptors(pid);
    return true;
}

void pf::setProcessWalkHook(ProcessWalkHook hook, void* context) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_hook = hook;
    g_hookContext = context;
}

NTSTATUS pf::queryProcessInformation(void* info, ULONG length, ULONG* returnLength) {
    if (returnLength) *returnLength = 0;
    if ((length > 0 && !info) || reinterpret_cast<std::uintptr_t>(info) % alignof(SYSTEM_PROCESS_INFORMATION) != 0)
        return STATUS_INVALID_PARAMETER;

    std::vector<ProcessSample> samples;
    ProcessSample idle;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // The idle entry, which comes first, counts one thread for each processor.
    idle.threads = system.dwNumberOfProcessors;
    samples.push_back(idle);

    const std::vector<DWORD> ids = listProcessIds();
    {
        ProcessWalkHook hook;
        void* context;
        {
            std::lock_guard<std::mutex> lock(g_hookLock);
            hook = g_hook;
            context = g_hookContext;
        }
        // Called after the lock is released, so the hook may set another hook without deadlock. It
        // runs between listing and sampling, so a process that ends during it is still on the list
        // but drops out below.
        if (hook) hook(context);
    }
    samples.reserve(ids.size() + 1);
    for (DWORD id : ids) {
        ProcessSample s;
        if (sampleProcess(id, s)) samples.push_back(std::move(s));
    }

    std::size_t needed = 0;
    for (const ProcessSample& s : samples) needed += recordSize(s);
    if (needed > 0xFFFFFFFFu) return STATUS_INSUFFICIENT_RESOURCES;
    // Set before the length check, so a caller with too small a buffer learns the size to try
    // next. The table is read afresh on each call and may have grown by then.
    if (returnLength) *returnLength = static_cast<ULONG>(needed);
    if (length < needed) return STATUS_INFO_LENGTH_MISMATCH;

    auto* base = static_cast<unsigned char*>(info);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const ProcessSample& s = samples[i];
        const std::size_t size = recordSize(s);
        auto* r = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(base + offset);
        // Clears the fields not set below and the padding after the name, so no old bytes of the
        // buffer show through.
        std::memset(r, 0, size);
        // Offsets count from the start of the current record, and 0 marks the last one.
        r->NextEntryOffset = i + 1 < samples.size() ? static_cast<ULONG>(size) : 0;
        r->NumberOfThreads = s.threads;
        r->UniqueProcessId = s.pid;
        r->InheritedFromUniqueProcessId = s.parentPid;
        r->HandleCount = s.handles;
        r->PeakWorkingSetSize = sizeFigure(s.peakWorkingSet);
        r->WorkingSetSize = sizeFigure(s.workingSet);
        if (!s.imageName.empty()) {
            // The name goes right behind the fixed part, within the size reserved for it. The
            // record stores its absolute address, so after the buffer is copied elsewhere the
            // names still point into the old one.
            auto* chars = reinterpret_cast<char16_t*>(r + 1);
            std::memcpy(chars, s.imageName.data(), s.imageName.size() * sizeof(char16_t));
            chars[s.imageName.size()] = 0;
            r->ImageName.Length = static_cast<USHORT>(s.imageName.size() * sizeof(char16_t));
            r->ImageName.MaximumLength = static_cast<USHORT>(r->ImageName.Length + sizeof(char16_t));
            r->ImageName.Buffer = chars;
        }
        offset += size;
    }
    return STATUS_SUCCESS;
}
