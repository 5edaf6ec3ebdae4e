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
#include <mutex>

#include "JLogOutput.h"
#include "build_flavour.h"
#include "jsplittime.h"
#include "jregistryw.h"
#include "jsocket.h"
#include "platform/program_file.h"
#include "platform/win_error.h"
#include "ztstring.h"

namespace {

// What the renderer's build does differently with its log files:
// - it keeps the directory within MaxLogDirSize less MaxLogFileSize, room for
//   the next file; a file limit above the directory's leaves no room (a
//   budget of 0: only the current file), where the unsigned difference would
//   wrap to a budget that never deletes;
// - it writes nothing at all with MaxLogDirSize 0;
// - it deletes only the files of its own module's prefix whose names follow
//   the time text exactly, oldest by that time first, never another module's;
// - file names carry UTC;
// - a failure to make the directory, begin a file or write a line is
//   remembered with its first text: no new file is tried for 10 s, and the
//   next file begins with a notice of how long data was lost and why; a full
//   disk keeps the file open, any other write error closes it;
// - a clock that reads before 2005 is taken as unset: the first file of the
//   process is named a minute after the newest file listed, and the offset
//   that took is added to every later name while the clock stays unset, so
//   names keep increasing across boots of a machine without a clock;
// - the first file of the process is named by the whole minute.
constexpr bool kRendererFiles = zt_build::kRendererBuild;

// What the renderer's rotating files of the process share.
struct NamingState {
    std::mutex lock;
    bool firstFile = true;
    std::int64_t clockOffset = 0;  // microseconds
};

NamingState& naming() {
    static NamingState* n = new NamingState;  // outputs may log during static destruction
    return *n;
}

// Before this the clock is taken as unset.
const JTime& clockSetSince() {
    static const JTime t = JUTCSplitTime(1, 1, 2005, 0, 0, 0, 0);
    return t;
}

constexpr int kFailurePauseSeconds = 10;
constexpr std::int64_t kMinuteUs = 60 * std::int64_t(1000000);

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

// A failure of the directory's clean-up: the renderer's build says only
// that; the listing ends, and the file is begun all the same.
void cleanUpFailed(JError* e, const char* file, int line) {
    if (!kRendererFiles) return logCaughtAndDelete(e, file, line);
    char text[1024] = {};
    e->getMessage(text, sizeof text);
    delete e;
    JLog::log(JLOG_EXCEPTION, "Error when checking log directory size: %s", text);
}

std::string errorText(JError* e) {
    char text[1024] = {};
    e->getMessage(text, sizeof text);
    return text;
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

JLogRotatingFile::JLogRotatingFile(const std::string& name, zt_utils::IRegistryReadAccess& key, int queueLimit,
                                   int priority, bool start)
    : JLogFormattedOutput(name, key, false, queueLimit, priority, start), m_sModuleName(programFileName()) {
    readConfig(key);
    makeSureOfDirectory();
    setName(name + " [Log:Out:Formatted:RotatingFiles dir=" + m_sDirectory + "]");
    startWhenAsked();
}

JLogRotatingFile::JLogRotatingFile(const std::string& name, const std::string& moduleName, const std::string& directory,
                                   std::uint32_t levelMask, const char* format, std::uint64_t maxDirSize,
                                   std::uint64_t maxFileSize, int queueLimit, int priority, bool start)
    : JLogFormattedOutput(name, levelMask, format, false, queueLimit, priority, start),
      m_sDirectory(directory),
      m_uMaxDirSize(maxDirSize),
      m_uMaxFileSize(maxFileSize),
      m_sModuleName(moduleName) {
    makeSureOfDirectory();
    setName(name + " [Log:Out:Formatted:RotatingFiles dir=" + m_sDirectory + "]");
    startWhenAsked();
}

JLogRotatingFile::~JLogRotatingFile() {
    stopWriter();
    dropFile(false);
}

std::int64_t JLogRotatingFile::getClockOffset() {
    NamingState& n = naming();
    std::lock_guard<std::mutex> guard(n.lock);
    return n.clockOffset;
}

void JLogRotatingFile::resetNamingState() {
    NamingState& n = naming();
    std::lock_guard<std::mutex> guard(n.lock);
    n.firstFile = true;
    n.clockOffset = 0;
}

void JLogRotatingFile::readConfig(zt_utils::IRegistryReadAccess& key) {
    std::string directory;
    if (key.tryReadString("LogDirectory", directory)) m_sDirectory = directory;
    std::uint32_t value = 0;
    if (key.tryReadDword("MaxLogDirSize", value)) m_uMaxDirSize = std::uint64_t(value) * 1048576u;
    if (key.tryReadDword("MaxLogFileSize", value)) m_uMaxFileSize = std::uint64_t(value) * 1024u;
    if (m_uMaxFileSize > 0 && m_uMaxFileSize < 1024) m_uMaxFileSize = 1024;
}

void JLogRotatingFile::makeSureOfDirectory() {
    // The renderer's build makes it when it begins a file, and remembers a
    // failure there.
    if (kRendererFiles || m_sDirectory.empty()) return;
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

JTime JLogRotatingFile::cleanDirectory() {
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
            cleanUpFailed(e, __FILE__, __LINE__);  // the listing ends; what it gave is cleaned
    }
    JTime newest;
    for (const LogFileEntry& f : files)
        if (newest < f.created) newest = f.created;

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
            cleanUpFailed(e, __FILE__, __LINE__);
        }
        total -= f.size;
    }
    return newest;
}

void JLogRotatingFile::beginFile(const JTime& newestListed) {
    const std::string base = namingDirectory(m_sDirectory);
    JTime when = m_pClock();
    if (kRendererFiles) {
        NamingState& n = naming();
        std::lock_guard<std::mutex> guard(n.lock);
        if (when < clockSetSince()) {
            if (n.firstFile && newestListed.getValue() != 0) {
                const std::int64_t ahead = (newestListed + JTime(std::uint64_t(kMinuteUs))) - when;
                n.clockOffset = ahead > 0 ? ahead : 0;
            }
            when += n.clockOffset;
        }
        if (n.firstFile) when = JTime(when.getValue() - when.getValue() % std::uint64_t(kMinuteUs));
    }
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
            if (!kRendererFiles) {
                logCaughtAndDelete(e, __FILE__, __LINE__);
                return;  // no file is current; the next line tries again
            }
            const bool full = dynamic_cast<JNoSpaceLeftError*>(e) != nullptr;
            delete e;
            noteWriteFailure(kFailurePauseSeconds, full ? "No space left" : "File not created");
            return;
        }
        m_pCurrentFile = file;
        m_sCurrentPath = path;
        m_uCurrentSize = 0;
        if (kRendererFiles) {
            NamingState& n = naming();
            std::lock_guard<std::mutex> guard(n.lock);
            n.firstFile = false;
        }
        return;
    }
}

void JLogRotatingFile::rotate() {
    if (kRendererFiles) {
        openNewFile();
        return;
    }
    if (m_sDirectory.empty()) return;
    dropFile(false);
    JTime newest;
    if (m_uMaxDirSize != 0) newest = cleanDirectory();
    beginFile(newest);
}

bool JLogRotatingFile::openNewFile() {
    if (m_sDirectory.empty() || m_uMaxDirSize == 0 || !ensureDirectory()) return false;
    dropFile(false);
    beginFile(cleanDirectory());
    return m_pCurrentFile != nullptr;
}

bool JLogRotatingFile::ensureDirectory() {
    if (m_sDirectory.empty()) return false;
    try {
        std::uint32_t kind = 0;
        JFileSocket::getFileInformation(m_sDirectory.c_str(), &kind, nullptr, nullptr, nullptr, nullptr);
        if (kind == 2) return true;
        // Something else stands there: noted, so that it is not looked at
        // for every line and the loss is told once it is gone.
        noteWriteFailure(kFailurePauseSeconds, "Directory not created");
        return false;
    } catch (JError* e) {
        delete e;  // no such path: made below
    }
    try {
        JFileSocket::createDirectories(m_sDirectory.c_str());
        return true;
    } catch (JNoSpaceLeftError* e) {
        delete e;
        noteWriteFailure(kFailurePauseSeconds, "No space left");
    } catch (JError* e) {
        delete e;
        noteWriteFailure(kFailurePauseSeconds, "Directory not created");
    }
    return false;
}

void JLogRotatingFile::noteWriteFailure(int seconds, const std::string& text) {
    const JTime now = m_pClock();
    m_oRetryTime = now;
    if (m_oFirstFailure.getValue() == 0) {
        m_oFirstFailure = now;
        m_sFailureText = text;
    }
    m_oRetryTime += std::int64_t(seconds) * 1000000;
}

void JLogRotatingFile::writeLineNoting(const std::string& line) {
    const JTime now = m_pClock();
    const bool retryDue = !(now < m_oRetryTime);
    if ((!m_pCurrentFile && retryDue) || (m_uMaxFileSize != 0 && m_uCurrentSize >= m_uMaxFileSize)) openNewFile();
    if (!m_pCurrentFile) return;
    try {
        if (m_oFirstFailure.getValue() != 0) {
            const std::uint64_t lost = now.getValue() / 1000000 - m_oFirstFailure.getValue() / 1000000;
            const std::string notice = "\n### Log data lost for " + zt_utils::toString(unsigned(lost)) +
                                       " s, due to Disk write error='" + m_sFailureText + "' ###\n";
            m_uCurrentSize += std::uint64_t(m_pCurrentFile->write(notice.data(), int(notice.size())));
            m_oFirstFailure = JTime();
            m_sFailureText.clear();
        }
        m_uCurrentSize += std::uint64_t(m_pCurrentFile->write(line.data(), int(line.size())));
    } catch (JNoSpaceLeftError* e) {
        delete e;
        noteWriteFailure(kFailurePauseSeconds, "No space left");  // the file stays open
    } catch (JError* e) {
        const std::string text = errorText(e);
        delete e;
        noteWriteFailure(kFailurePauseSeconds, text);
        dropFile(true);
    }
}

void JLogRotatingFile::writeLine(const JLogMsg&, std::string line) {
    if (kRendererFiles) return writeLineNoting(line);
    if (!m_pCurrentFile || (m_uMaxFileSize != 0 && m_uCurrentSize >= m_uMaxFileSize)) rotate();
    if (!m_pCurrentFile) return;
    const int n = m_pCurrentFile->tryWrite(line.data(), static_cast<int>(line.size()));
    if (n < 0)
        dropFile(true);  // disk full or file removed: the next line begins a new file
    else
        m_uCurrentSize += static_cast<std::uint64_t>(n);
}
