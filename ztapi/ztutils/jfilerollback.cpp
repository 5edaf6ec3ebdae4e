// Whole-file replacement with roll-back: JFileSocket's side files, written
// under a lock and renamed over the file only once complete, so a reader
// finds the old or the new content, never half of one.
#include <cstring>
#include <string>

#include "JLog.h"
#include "build_flavour.h"
#include "jsocket.h"
#include "jstreamlog.h"
#include "jutf8codec.h"
#include "platform/win_error.h"
#include "platform/win_sync.h"
#include "platform/win_thread.h"

namespace {

// The renderer's build reports a failed flush of an update a second time, at
// ERROR, beside the caught error itself.
constexpr bool kReportsFailedFlushAtError = zt_build::kRendererBuild;

std::string sidePath(const char* path) {
    return std::string(path ? path : "") + "." + std::to_string(GetCurrentThreadId());
}

// Whether a writer (of this or another process) holds the side file's lock.
bool sideFileInUse(const std::string& side) {
    const std::u16string w = JUTF8Codec::utf8ToWide(side.c_str());
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool locked =
        !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
    CloseHandle(h);  // gives the probe's lock back
    return locked;
}

// Marks the side file as being written; the lock goes with the handle.
void lockSideFile(JFileSocket* file) {
    if (!LockFileEx(file->getFileHandle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu,
                    0xFFFFFFFFu, nullptr))
        throw new JSysError(GetLastError(), "LockFileEx", __FILE__, __LINE__, 0);
}

}  // namespace

JFileSocket* JFileSocket::OpenWithRollBack(const char* path) {
    JFileSocket* file = new JFileSocket(path, 0, true);
    const std::string p = path ? path : "";
    // Side files are looked for beside the file, whichever separator the
    // path uses.
    const auto cut = p.find_last_of("\\/");
    if (cut == std::string::npos) return file;
    const std::string directory = p.substr(0, cut);
    const std::string prefix = p.substr(cut + 1) + ".";
    const char separator = p[cut];
    try {
        JDirectoryIterator it(directory.c_str(), "*");
        while (const char* name = it.next(nullptr, nullptr, nullptr, nullptr, nullptr)) {
            if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
            // An update in progress holds a lock on its side file; only the
            // leftovers of updates that ended (or died) are removed.
            const std::string side = directory + separator + name;
            if (sideFileInUse(side)) continue;
            try {
                deleteFile(side.c_str());
            } catch (JError* e) {
                zt_utils::streamCaught(e, __FILE__, __LINE__);
            }
        }
    } catch (JError* e) {
        zt_utils::streamCaught(e, __FILE__, __LINE__);
    }
    return file;
}

JFileSocket* JFileSocket::OpenUpdateWithRollBack(const char* path) {
    JFileSocket* file = new JFileSocket(sidePath(path).c_str(), 1, true);
    try {
        file->truncate(0);
        lockSideFile(file);
    } catch (...) {
        delete file;
        throw;
    }
    return file;
}

bool JFileSocket::CloseUpdateWithRollBack(JFileSocket* file, const char* path) {
    const std::string side = sidePath(path);
    bool flushed = true;
    if (file) {
        try {
            file->flushFileBuffers();
        } catch (JError* e) {
            char text[1024];
            e->getMessage(text, sizeof text);
            zt_utils::streamCaught(e, __FILE__, __LINE__);
            if (kReportsFailedFlushAtError)
                JLog::log(JLOG_ERROR, "JFileSocket::CloseUpdateWithRollBack - error %s", text);
            flushed = false;
        }
    }
    // The side file is moved while its stream (and with it the writer's
    // lock) is still open, so that a clean-up running meanwhile cannot take
    // it for a leftover. The move writes through, the directory included.
    // An update whose data may not have reached the disk is not moved: the
    // previous version is better than a file that may be cut short.
    bool moved = false;
    if (flushed) {
        try {
            moveFile(side.c_str(), path, true);
            moved = true;
        } catch (JError* e) {
            zt_utils::streamCaught(e, __FILE__, __LINE__);
        }
    }
    delete file;
    return moved;
}
