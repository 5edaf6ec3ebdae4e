// The zone archive scanner, the TZif image builder and the selection of the
// module's local zone.
#include "timezone.h"

#include <cstring>
#include <vector>

#include "JLog.h"
#include "jdiag.h"
#include "jerror.h"
#include "jsocket.h"
#include "jthread.h"
#include "timezone_engine.h"

namespace zt_utils {

// The leap seconds of the published list from 1972-07-01 to 1999-01-01:
// each record holds its insertion date's Unix time plus the leap seconds
// inserted before it.
const TzLeapRecord kBuiltInLeaps[kBuiltInLeapCount] = {
    {78796800, 1},    // 1972-07-01
    {94694401, 2},    // 1973-01-01
    {126230402, 3},   // 1974-01-01
    {157766403, 4},   // 1975-01-01
    {189302404, 5},   // 1976-01-01
    {220924805, 6},   // 1977-01-01
    {252460806, 7},   // 1978-01-01
    {283996807, 8},   // 1979-01-01
    {315532808, 9},   // 1980-01-01
    {362793609, 10},  // 1981-07-01
    {394329610, 11},  // 1982-07-01
    {425865611, 12},  // 1983-07-01
    {489024012, 13},  // 1985-07-01
    {567993613, 14},  // 1988-01-01
    {631152014, 15},  // 1990-01-01
    {662688015, 16},  // 1991-01-01
    {709948816, 17},  // 1992-07-01
    {741484817, 18},  // 1993-07-01
    {773020818, 19},  // 1994-07-01
    {820454419, 20},  // 1996-01-01
    {867715220, 21},  // 1997-07-01
    {915148821, 22},  // 1999-01-01
};

namespace {

constexpr const char kUtcZone[] = "Etc/UTC";

// The stored zone name, archive convention; guarded by timeZoneLock().
std::string& storedZoneName() {
    static std::string name;
    return name;
}

std::uint32_t readLittle32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void appendBig32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

// The layout of one archive record, from its header word.
struct RecordLayout {
    std::size_t nameLength;
    std::size_t transitions;
    std::size_t types;
    std::size_t abbreviationBytes;
    bool leapSeconds;

    explicit RecordLayout(std::uint32_t word)
        : nameLength(word & 0x3F),
          transitions((word >> 6) & 0x1FF),
          types((word >> 15) & 0xFF),
          abbreviationBytes((word >> 23) & 0xFF),
          leapSeconds((word >> 31) != 0) {}

    std::size_t size() const { return 4 + nameLength + 5 * transitions + 4 * types + abbreviationBytes; }
};

// The TZif image (version 1 data) of the record at p.
void buildImage(const unsigned char* p, const RecordLayout& r, std::string& out) {
    out.reserve(out.size() + 44 + 5 * r.transitions + 6 * r.types + r.abbreviationBytes +
                (r.leapSeconds ? 8 * kBuiltInLeapCount : 0) + 2 * r.types);
    out.append("TZif", 4);
    out.append(16, '\0');                                   // version 0 and the reserved bytes
    appendBig32(out, static_cast<std::uint32_t>(r.types));  // UT indicators
    appendBig32(out, static_cast<std::uint32_t>(r.types));  // standard-time indicators
    appendBig32(out, r.leapSeconds ? kBuiltInLeapCount : 0);
    appendBig32(out, static_cast<std::uint32_t>(r.transitions));
    appendBig32(out, static_cast<std::uint32_t>(r.types));
    appendBig32(out, static_cast<std::uint32_t>(r.abbreviationBytes));

    const unsigned char* deltas = p + 4 + r.nameLength;
    const unsigned char* indices = deltas + 4 * r.transitions;
    const unsigned char* typeWords = indices + r.transitions;
    const unsigned char* abbreviations = typeWords + 4 * r.types;
    std::uint32_t time = 0;
    for (std::size_t i = 0; i < r.transitions; ++i) {
        time += readLittle32(deltas + 4 * i);  // running sum modulo 2^32
        appendBig32(out, time);
    }
    out.append(reinterpret_cast<const char*>(indices), r.transitions);
    std::vector<std::uint32_t> words(r.types);
    for (std::size_t i = 0; i < r.types; ++i) {
        const std::uint32_t w = readLittle32(typeWords + 4 * i);
        words[i] = w;
        // Sign-extend the 20-bit offset.
        const std::int32_t offset = static_cast<std::int32_t>((w & 0xFFFFF) ^ 0x80000) - 0x80000;
        appendBig32(out, static_cast<std::uint32_t>(offset));
        out.push_back(static_cast<char>((w >> 29) & 1));
        out.push_back(static_cast<char>((w >> 20) & 0xFF));
    }
    out.append(reinterpret_cast<const char*>(abbreviations), r.abbreviationBytes);
    if (r.leapSeconds) {
        for (const TzLeapRecord& leap : kBuiltInLeaps) {
            appendBig32(out, static_cast<std::uint32_t>(leap.time));
            appendBig32(out, static_cast<std::uint32_t>(leap.correction));
        }
    }
    for (std::uint32_t w : words) out.push_back(static_cast<char>((w >> 30) & 1));
    for (std::uint32_t w : words) out.push_back(static_cast<char>((w >> 31) & 1));
}

// Runs under the time-zone lock (applyZone): it must not log, as an
// assertion would, so the callers' contract (out empty) is checked at the
// public entry points instead.
bool extract(const unsigned char* archive, std::size_t size, const std::string& archiveName, std::string& out) {
    std::size_t pos = 0;
    while (archive && size - pos >= 4) {
        const RecordLayout r(readLittle32(archive + pos));
        if (r.size() > size - pos) return false;
        if (r.nameLength == archiveName.size() &&
            std::memcmp(archive + pos + 4, archiveName.data(), r.nameLength) == 0) {
            buildImage(archive + pos, r, out);
            return true;
        }
        pos += r.size();
    }
    return false;
}

struct PendingMessage {
    int level;
    std::string text;
};

// Extracts and applies archiveName under the time-zone lock, which the
// caller holds. The stored name is replaced only by the name of a zone that
// is then in force. The messages are logged by the caller once the lock is
// released: log outputs format local times, which takes this lock.
void applyZone(const std::string& archiveName, const unsigned char* archive, std::size_t size,
               std::vector<PendingMessage>& messages) {
    std::string& stored = storedZoneName();
    std::string chosen = archiveName;
    std::string image;
    bool found = extract(archive, size, chosen, image);
    if (!found) {
        messages.push_back({JLOG_ERROR, JLog::format("Local time zone information not found for '%s'. Will use UTC "
                                                     "as local time.",
                                                     chosen.c_str())});
        if (chosen != kUtcZone) {
            chosen = kUtcZone;
            image.clear();
            found = extract(archive, size, chosen, image);
        }
    }
    if (!found) {
        // Not even UTC is in the archive: the zone in force stays, and so
        // does the name that describes it.
        messages.push_back({JLOG_ERROR, JLog::format("Local time zone information not found for '%s' either. Local "
                                                     "time stays '%s'.",
                                                     kUtcZone, toArchiveZoneName(stored).c_str())});
        return;
    }
    switch (tzSetFromMemory(chosen.c_str(), reinterpret_cast<const unsigned char*>(image.data()),
                            static_cast<unsigned>(image.size()))) {
        case TzSetResult::Loaded:
            stored = chosen;
            messages.push_back({JLOG_INFO, JLog::format("Local time set to '%s'.", chosen.c_str())});
            break;
        case TzSetResult::ReadAsRule:
            stored = chosen;
            messages.push_back({JLOG_ERROR, JLog::format("Local time zone information for '%s' is not valid. Will use "
                                                         "the name as a time-zone rule.",
                                                         chosen.c_str())});
            break;
        case TzSetResult::UsedUtc:
            stored = kUtcZone;
            messages.push_back({JLOG_ERROR, JLog::format("Local time zone information for '%s' is not valid. Will use "
                                                         "UTC as local time.",
                                                         chosen.c_str())});
            break;
    }
}

void logAll(const std::vector<PendingMessage>& messages, const JTraceableObject* object) {
    for (const PendingMessage& m : messages) JLog::log(m.level, m.text, __FILE__, __LINE__, nullptr, object);
}

bool isStored(const std::string& archiveName) {
    JAutoLock lock(timeZoneLock());
    return archiveName == storedZoneName();
}

void selectFromMemory(const std::string& name, const unsigned char* archive, std::size_t size,
                      const JTraceableObject* object) {
    const std::string archiveName = toArchiveZoneName(name);
    std::vector<PendingMessage> messages;
    {
        JAutoLock lock(timeZoneLock());
        if (archiveName == storedZoneName()) return;
        applyZone(archiveName, archive, size, messages);
    }
    logAll(messages, object);
}

// Unmaps a view of the archive when the selection leaves, by any way.
class ArchiveView {
public:
    ArchiveView(JFileSocket& file, std::uint64_t size) : m_uSize(size) {
        if (size > 0) m_pView = file.mmap(0, size, false);
    }
    ~ArchiveView() {
        if (!m_pView) return;
        try {
            JFileSocket::munmap(m_pView, m_uSize);
        } catch (JError* e) {
            reportCaughtError(e, __FILE__, __LINE__);
        }
    }
    ArchiveView(const ArchiveView&) = delete;
    ArchiveView& operator=(const ArchiveView&) = delete;
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(m_pView); }

private:
    void* m_pView = nullptr;
    std::uint64_t m_uSize;
};

}  // namespace

std::string toArchiveZoneName(const std::string& name) {
    static const struct {
        const char* from;
        const char* to;
    } flips[] = {{"Etc/GMT-", "Etc/GMT+"}, {"Etc/GMT+", "Etc/GMT-"}, {"GMT-", "GMT+"}, {"GMT+", "GMT-"}};
    for (const auto& f : flips) {
        const std::size_t n = std::strlen(f.from);
        if (name.compare(0, n, f.from) == 0) return f.to + name.substr(n);
    }
    return name;
}

bool extractZoneFile(const char* archive, int size, const std::string& archiveName, std::string& out) {
    ZT_ASSERT(out.empty());
    if (size < 4) return false;
    return extract(reinterpret_cast<const unsigned char*>(archive), static_cast<std::size_t>(size), archiveName, out);
}

bool extractZoneFile(const std::string& archive, const std::string& archiveName, std::string& out) {
    ZT_ASSERT(out.empty());
    return extract(reinterpret_cast<const unsigned char*>(archive.data()), archive.size(), archiveName, out);
}

void setLocalTimeZone(const std::string& name, const std::string& archivePath, const JTraceableObject* object) {
    const std::string archiveName = toArchiveZoneName(name);
    if (isStored(archiveName)) return;
    // The archive is opened and mapped outside the lock; a failure throws
    // before anything of the selection changed.
    JFileSocket file(archivePath.c_str(), 0, true);
    std::uint64_t size = 0;
    file.getFileInformation(nullptr, &size, nullptr, nullptr, nullptr);
    if (size > SIZE_MAX) throw new JTextError(__FILE__, __LINE__, "zt_utils::setLocalTimeZone: archive too large");
    ArchiveView view(file, size);
    selectFromMemory(name, view.bytes(), static_cast<std::size_t>(size), object);
}

void setLocalTimeZone(const std::string& name, const JTraceableObject* object) {
    setLocalTimeZone(name, std::string("zoneinfo.pak"), object);
}

void setLocalTimeZone(const std::string& name, const char* archive, int size, const JTraceableObject* object) {
    selectFromMemory(name, reinterpret_cast<const unsigned char*>(archive),
                     size > 0 ? static_cast<std::size_t>(size) : 0, object);
}

std::string getLocalTimeZone() {
    JAutoLock lock(timeZoneLock());
    return toArchiveZoneName(storedZoneName());
}

}  // namespace zt_utils
