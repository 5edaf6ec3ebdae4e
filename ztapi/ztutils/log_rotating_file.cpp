// The rotating-file output: a series of "ZT_Log_*" files in one directory,
// the oldest deleted while the directory holds more than its limit.
//
// Every log file is held under an exclusive whole-file lock by the output
// that writes it, for as long as it writes it. The clean-up, of this or of
// any other process, deletes a file only once it has taken that lock
// itself, so a file still being written is never deleted; and a new file
// never takes the name of a file that is held or has lines in it (two
// files begun in one microsecond), so none is ever truncated.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "JLogOutput.h"
#include "build_flavour.h"
#include "jsplittime.h"
#include "jregistryw.h"
#include "jsocket.h"
#include "platform/program_file.h"
#include "platform/win_error.h"

namespace {

// What the renderer's build does differently with its log files:
// - it keeps the directory within MaxLogDirSize less MaxLogFileSize, room for
//   the next file; a file limit above the directory's leaves no room (a
//   budget of 0: only the current file), where the unsigned difference would
//   wrap to a budget that never deletes;
// - it writes nothing at all with MaxLogDirSize 0;
// - it deletes only the files of its own module's prefix whose names follow
//   the time text exactly, oldest by that time first, never another module's;
// - file names carry UTC.
constexpr bool kRendererFiles = zt_build::kRendererBuild;

// "%04d_%02d_%02d_%02d_%02d_%02d_%06d.log"
constexpr std::size_t kTimeTextLength = 30;

bool isTimeText(const std::string& text) {
    if (text.size() != kTimeTextLength) return false;
    static const char kShape[] = "dddd_dd_dd_dd_dd_dd_dddddd.log";
    for (std::size_t i = 0; i < kTimeTextLength; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

// The UTC time a name's time text gives; fields that do not parse stay 0.
JTime timeOfName(const std::string& name) {
    const std::string text = name.size() > kTimeTextLength ? name.substr(name.size() - kTimeTextLength) : name;
    int f[7] = {};
    std::sscanf(text.c_str(), "%04d_%02d_%02d_%02d_%02d_%02d_%06d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    return JUTCSplitTime(f[1], f[2], f[0], f[3], f[4], f[5], f[6]);
}

struct LogFileEntry {
    std::string name;
    std::uint64_t size;
    JTime created;
};

// The directory as file names are built from it: backslashes, without
// trailing separators.
std::string namingDirectory(const std::string& directory) {
    std::string d = directory;
    std::replace(d.begin(), d.end(), '/', '\\');
    while (d.size() > 1 && d.back() == '\\') d.pop_back();
    return d;
}

bool lockExclusively(JFileSocket& file) {
    return LockFileEx(file.getFileHandle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu,
                      0xFFFFFFFFu, nullptr) != 0;
}

enum class Removal { Deleted, InUse };

// Deletes the log file unless another writer holds its lock. Errors (the
// file vanished, the deletion failed) go to the caller.
Removal removeUnlessWritten(const std::string& path) {
    JFileSocket probe(path.c_str(), 0, true);
    if (!lockExclusively(probe) && GetLastError() == ERROR_LOCK_VIOLATION) return Removal::InUse;
    // Held (or on a file system without locks): no one writes it any more.
    JFileSocket::deleteFile(path.c_str());
    return Removal::Deleted;
}

void logCaughtAndDelete(JError* e, const char* file, int line) {
    JLog::logCaught(e, file, line);
    delete e;
}

}  // namespace

std::string JLogRotatingFile::programFileName() {
    char path[1025] = {};
    if (GetProgramFileNameA(path, sizeof path) == 0) return std::string();
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

JLogRotatingFile::JLogRotatingFile(const std::string& name, zt_utils::IRegistryReadAccess& key)
    : JLogFormattedOutput(name, key, false), m_sModuleName(programFileName()) {
    readConfig(key);
    makeSureOfDirectory();
}

JLogRotatingFile::JLogRotatingFile(const std::string& name, const std::string& moduleName, const std::string& directory,
                                   std::uint32_t levelMask, const char* format, std::uint64_t maxDirSize,
                                   std::uint64_t maxFileSize)
    : JLogFormattedOutput(name, levelMask, format, false),
      m_sDirectory(directory),
      m_uMaxDirSize(maxDirSize),
      m_uMaxFileSize(maxFileSize),
      m_sModuleName(moduleName) {
    makeSureOfDirectory();
}

JLogRotatingFile::~JLogRotatingFile() { dropFile(false); }

void JLogRotatingFile::readConfig(zt_utils::IRegistryReadAccess& key) {
    std::string directory;
    if (key.tryReadString("LogDirectory", directory)) m_sDirectory = directory;
    std::uint32_t value = 0;
    if (key.tryReadDword("MaxLogDirSize", value)) m_uMaxDirSize = std::uint64_t(value) * 1048576u;
    if (key.tryReadDword("MaxLogFileSize", value)) m_uMaxFileSize = std::uint64_t(value) * 1024u;
    if (m_uMaxFileSize > 0 && m_uMaxFileSize < 1024) m_uMaxFileSize = 1024;
}

void JLogRotatingFile::makeSureOfDirectory() {
    if (m_sDirectory.empty()) return;
    try {
        JFileSocket::createDirectories(m_sDirectory.c_str());
    } catch (JError* e) {
        logCaughtAndDelete(e, __FILE__, __LINE__);
        m_sDirectory.clear();  // no file is ever written
    }
}

void JLogRotatingFile::dropFile(bool failed) {
    if (!m_pCurrentFile) return;
    if (failed && m_uCurrentSize == 0) {
        // Deleted while our lock still holds it, so no one else took the name.
        try {
            JFileSocket::deleteFile(m_sCurrentPath.c_str());
        } catch (JError* e) {
            delete e;  // an empty file left behind is harmless
        }
    }
    delete m_pCurrentFile;  // closing releases the lock
    m_pCurrentFile = nullptr;
    m_uCurrentSize = 0;
    m_sCurrentPath.clear();
}

void JLogRotatingFile::cleanDirectory() {
    const std::string base = namingDirectory(m_sDirectory);
    const std::string prefix = "ZT_Log_" + (m_sModuleName.empty() ? std::string() : m_sModuleName + "_");
    std::uint64_t budget = m_uMaxDirSize;
    if (kRendererFiles) budget = m_uMaxDirSize > m_uMaxFileSize ? m_uMaxDirSize - m_uMaxFileSize : 0;
    std::vector<LogFileEntry> files;
    try {
        JDirectoryIterator listing(base.c_str(), kRendererFiles ? (prefix + "*").c_str() : "ZT_Log_*");
        std::uint32_t kind = 0;
        std::uint64_t size = 0;
        JTime created, written, accessed;
        while (const char* name = listing.next(&kind, &size, &created, &written, &accessed)) {
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            // A directory or other entry of such a name is not a log file; the
            // files listed after it still are.
            if (kind != 1) continue;
            if (kRendererFiles) {
                const std::string n = name;
                if (n.compare(0, prefix.size(), prefix) != 0 || !isTimeText(n.substr(prefix.size()))) continue;
                created = timeOfName(n);
            }
            files.push_back({name, size, created});
        }
        listing.close();
    } catch (JError* e) {
        auto* sys = dynamic_cast<JSysError*>(e);
        if (sys && sys->getCode() == ERROR_FILE_NOT_FOUND)
            delete e;  // no log file yet
        else
            logCaughtAndDelete(e, __FILE__, __LINE__);  // the listing ends; what it gave is cleaned
    }

    std::stable_sort(files.begin(), files.end(),
                     [](const LogFileEntry& a, const LogFileEntry& b) { return a.created < b.created; });
    std::uint64_t total = 0;
    for (const LogFileEntry& f : files) total += f.size;
    for (const LogFileEntry& f : files) {
        if (total <= budget) break;
        const std::string path = base + "\\" + f.name;
        try {
            if (removeUnlessWritten(path) == Removal::InUse) continue;  // still counts; look at the next
        } catch (JError* e) {
            // Counted as deleted: the directory may stay above its limit.
            logCaughtAndDelete(e, __FILE__, __LINE__);
        }
        total -= f.size;
    }
}

void JLogRotatingFile::beginFile() {
    const std::string base = namingDirectory(m_sDirectory);
    JTime when = JTime::now();
    // A name already in use (a writer whose clock gave it the same
    // microsecond) is left alone; the next microsecond's name is tried.
    for (int attempt = 0; attempt < 16; ++attempt, when = JTime(when.getValue() + 1)) {
        char stamp[64];
        if (kRendererFiles) {
            const JUTCSplitTime t(when);
            std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d_%06d.log", t.getYear(), t.getMonth(),
                          t.getDay(), t.getHour(), t.getMinute(), t.getSecond(),
                          static_cast<int>(when.getValue() % 1000000));
        } else {
            const zt_utils::LogLocalTime t = zt_utils::logLocalTime(when);
            std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d_%06d.log", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, t.microsecond);
        }
        std::string path = base + "\\ZT_Log_";
        if (!m_sModuleName.empty()) path += m_sModuleName + "_";
        path += stamp;

        JFileSocket* file = nullptr;
        try {
            file = new JFileSocket(path.c_str(), 1, true);
            // A name another writer holds, or a file of that name with lines in
            // it, is not ours to take.
            bool taken = !lockExclusively(*file) && GetLastError() == ERROR_LOCK_VIOLATION;
            if (!taken) {
                std::uint32_t kind = 0;
                std::uint64_t size = 0;
                file->getFileInformation(&kind, &size, nullptr, nullptr, nullptr);
                taken = size > 0;
            }
            if (taken) {
                delete file;
                continue;
            }
        } catch (JError* e) {
            delete file;
            logCaughtAndDelete(e, __FILE__, __LINE__);
            return;  // no file is current; the next line tries again
        }
        m_pCurrentFile = file;
        m_sCurrentPath = path;
        m_uCurrentSize = 0;
        return;
    }
}

void JLogRotatingFile::rotate() {
    if (m_sDirectory.empty()) return;
    if (kRendererFiles && m_uMaxDirSize == 0) return;
    dropFile(false);
    if (m_uMaxDirSize != 0) cleanDirectory();
    beginFile();
}

void JLogRotatingFile::writeLine(const JLogMsg&, std::string line) {
    if (!m_pCurrentFile || (m_uMaxFileSize != 0 && m_uCurrentSize >= m_uMaxFileSize)) rotate();
    if (!m_pCurrentFile) return;
    const int n = m_pCurrentFile->tryWrite(line.data(), static_cast<int>(line.size()));
    if (n < 0)
        dropFile(true);  // disk full or file removed: the next line begins a new file
    else
        m_uCurrentSize += static_cast<std::uint64_t>(n);
}
