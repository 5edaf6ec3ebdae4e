/*
 * Writes event log entries through a registered source and reads a log back as separately
 * allocated record objects. UTF-8 texts are widened before they go into a system call. open() and
 * readRecords() store the handle together with its mode, because close() picks the matching
 * release call from the mode. The formatted and array reporting forms end in report().
 * readRecords() copies raw records out of its read buffer into JEventLogRecord objects, drops
 * those of unwanted sources, and lets the kept ones look up their message through the registry and
 * the message table.
 */
#include "JEventLogger.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "JLog.h"
#include "jerror.h"
#include "jregistryw.h"
#include "jutf8codec.h"
#include "platform/win_error.h"
#include "ztstring.h"

namespace {

// In bytes, and only the starting size: readRecords() enlarges its buffer when a record does not
// fit.
constexpr DWORD kReadBufferSize = 65536;
// What a message may grow to, in UTF-16 units, as the system's buffer.
constexpr std::size_t kMessageUnits = 0x20000;
// The message tables' argument arrays hold this many strings.
constexpr std::size_t kMaxInserts = 16;

std::u16string wide(const char* text) { return JUTF8Codec::utf8ToWide(text ? text : ""); }

// %NAME% as the system expands it: a name that is not set stays as written.
std::string expandEnvironment(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('%', i);
        // A '%' without a partner is plain text, so the rest is copied as it stands.
        if (open == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        out.append(text, i, open - i);
        const std::string name = text.substr(open + 1, close - open - 1);
        // "%%" yields an empty name, which is treated as not set without asking the environment.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            i = close + 1;
        } else {
            // Only the opening '%' and the name are copied here. With X unset and A=1, "%X%A%"
            // first gives "%X", then the scan resumes at the second '%' and reads %A%, giving
            // "%X1".
            out += '%';
            out += name;
            i = close;  // the closing '%' may open the next name
        }
        if (out.size() >= kMessageUnits) break;
    }
    // The loop can pass the bound by one value or by a long tail, so the result is cut to 131071
    // bytes here.
    if (out.size() >= kMessageUnits) out.resize(kMessageUnits - 1);
    return out;
}

}  // namespace

JEventLogger::JEventLogger(int mode, const char* source, const char* server) { open(mode, source, server); }

JEventLogger::~JEventLogger() { close(); }

void JEventLogger::open(int mode, const char* source, const char* server) {
    // Closing first means that a failed call or an unknown mode leaves the logger closed, not on
    // its former log.
    close();
    const std::u16string wideServer = wide(server);
    const std::u16string wideSource = wide(source);
    // Kept local until the system call has succeeded, so a throw leaves the members in their
    // closed state.
    HEVENTLOG handle = nullptr;
    if (mode == kSource) {
        handle = RegisterEventSourceW(wideServer.c_str(), wideSource.c_str());
        if (!handle) throw new JSysError(GetLastError(), "RegisterEventSourceW", __FILE__, __LINE__, 0);
    } else if (mode == kRead) {
        handle = OpenEventLogW(wideServer.c_str(), wideSource.c_str());
        if (!handle) throw new JSysError(GetLastError(), "OpenEventLogW", __FILE__, __LINE__, 0);
    } else {
        // No handle for a mode the log does not have: the logger stays closed.
        return;
    }
    m_hHandle = handle;
    m_iMode = mode;
    // Null and empty texts are both stored as "", so these flags keep the difference.
    m_bHasSource = source != nullptr;
    m_sSource = source ? source : "";
    m_bHasServer = server != nullptr;
    m_sServer = server ? server : "";
}

void JEventLogger::close() {
    // Makes repeated calls harmless, which open(), readRecords() and the destructor rely on.
    if (!m_hHandle) return;
    if (m_iMode == kRead)
        CloseEventLog(m_hHandle);
    else
        DeregisterEventSource(m_hHandle);
    m_hHandle = nullptr;
    m_iMode = kClosed;
    m_sSource.clear();
    m_sServer.clear();
    m_bHasSource = m_bHasServer = false;
}

void JEventLogger::report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId, std::uint16_t count,
                          const char** strings, PSID sid, std::uint32_t dataSize, const void* data) {
    std::vector<std::u16string> texts;
    std::vector<const char16_t*> pointers;
    texts.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) texts.push_back(wide(strings ? strings[i] : nullptr));
    // Pointers are taken once all texts are in place: a short string may hold its characters
    // inside the object, so moving it would invalidate them. The texts must live until
    // ReportEventW returns.
    for (const std::u16string& t : texts) pointers.push_back(t.c_str());
    if (!ReportEventW(m_hHandle, type, category, eventId, sid, count, dataSize,
                      pointers.empty() ? nullptr : pointers.data(), data))
        throw new JSysError(GetLastError(), "ReportEventW", __FILE__, __LINE__, 0);
}

void JEventLogger::vreport(std::uint16_t type, unsigned eventId, const char* format, va_list args) {
    if (!format) {
        report(type, 0, eventId, 0, nullptr, nullptr, 0, nullptr);
        return;
    }
    char text[2048];
    zt_utils::vsnprintfTerminated(text, sizeof text, format, args);
    // The text is an insertion string for the event's template. It can live on the stack because
    // report() makes its own wide copy.
    const char* strings[1] = {text};
    report(type, 0, eventId, 1, strings, nullptr, 0, nullptr);
}

// Generates a printf-style and an array overload for one entry type. report() can throw, so the
// formatted form ends its argument list before passing the exception on.
#define ZT_EVENT_FORMS(Name, Type)                                                         \
    void JEventLogger::Name(unsigned eventId, const char* format, ...) {                   \
        va_list args;                                                                      \
        va_start(args, format);                                                            \
        try {                                                                              \
            vreport(Type, eventId, format, args);                                          \
        } catch (...) {                                                                    \
            va_end(args);                                                                  \
            throw;                                                                         \
        }                                                                                  \
        va_end(args);                                                                      \
    }                                                                                      \
    void JEventLogger::Name(unsigned eventId, const char** strings, std::uint16_t count) { \
        report(Type, 0, eventId, count, strings, nullptr, 0, nullptr);                     \
    }

ZT_EVENT_FORMS(reportSuccess, EVENTLOG_SUCCESS)
ZT_EVENT_FORMS(reportInformation, EVENTLOG_INFORMATION_TYPE)
ZT_EVENT_FORMS(reportWarning, EVENTLOG_WARNING_TYPE)
ZT_EVENT_FORMS(reportError, EVENTLOG_ERROR_TYPE)
#undef ZT_EVENT_FORMS

void JEventLogger::readRecords(std::vector<JEventLogRecord*>& out, const std::u16string& logName,
                               const std::vector<std::u16string>* sources, int limit) {
    // Copied because close() clears the member, and the name is needed again afterwards.
    const std::string server = m_sServer;
    // Only a registered source is released this early. A logger already reading keeps its old log
    // if the new one cannot be opened.
    if (m_iMode == kSource) close();
    const std::u16string wideServer = wide(server.c_str());
    HEVENTLOG handle = OpenEventLogW(wideServer.c_str(), logName.c_str());
    if (!handle) throw new JSysError(GetLastError(), "OpenEventLogW", __FILE__, __LINE__, 0);
    close();
    m_hHandle = handle;
    m_iMode = kRead;
    m_sServer = server;
    m_bHasServer = !server.empty();
    m_bHasSource = true;
    m_sSource = JUTF8Codec::wideToUtf8(logName);

    // Allocated as 32-bit words so that the record headers read from it are aligned.
    std::vector<std::uint32_t> buffer(kReadBufferSize / 4);
    long examined = 0;
    for (;;) {
        DWORD got = 0;
        DWORD needed = 0;
        if (!ReadEventLogW(m_hHandle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size() * 4), &got, &needed)) {
            const DWORD code = GetLastError();
            // Retrying only when more room is needed than the buffer has keeps this from looping
            // at one size. The size is rounded up to words: 70001 bytes become 17501 words, or
            // 70004 bytes.
            if (code == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size() * 4) {
                buffer.resize((needed + 3) / 4);
                continue;
            }
            if (code != ERROR_HANDLE_EOF) {
                // Built only to turn the code into text; it is not thrown.
                JSysError error(code, "ReadEventLogW", __FILE__, __LINE__, 0);
                char message[256] = {};
                error.getMessage(message, sizeof message);
                JLog::log(JLOG_ERROR, "%s (%u)", message, code);
            }
            return;
        }
        const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
        // Records vary in length, so each one's Length leads to the next. The limit is tested
        // before each record: 0 examines none, and so does a negative value other than -1.
        for (DWORD at = 0; at < got;) {
            // Exactly `limit` records are looked at.
            if (limit != -1 && examined >= limit) return;
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(bytes + at);
            // The record takes its own copy, since the next read overwrites the buffer.
            auto* entry = new JEventLogRecord(record, logName);
            ++examined;
            // A null list accepts all sources, an empty list none. Names must match exactly,
            // including case.
            bool wanted = !sources;
            if (sources) {
                const std::u16string name = entry->getSourceName();
                for (const std::u16string& s : *sources)
                    if (s == name) wanted = true;
            }
            if (wanted) {
                // Done after filtering, so rejected records cost no registry or message table
                // lookup.
                entry->formatMessage();
                out.push_back(entry);
            } else {
                delete entry;
            }
            at += record->Length;
        }
    }
}

// Rounds up to whole words: a Length of 61 gives 16 words, or 64 bytes.
JEventLogRecord::JEventLogRecord(const EVENTLOGRECORD* record, std::u16string logName)
    : m_oRecord((record->Length + 3) / 4), m_sLogName(std::move(logName)) {
    std::memcpy(m_oRecord.data(), record, record->Length);
}

std::uint32_t JEventLogRecord::getEventId() const { return head().EventID; }
std::uint16_t JEventLogRecord::getEventType() const { return head().EventType; }
std::uint16_t JEventLogRecord::getCategory() const { return head().EventCategory; }
std::uint32_t JEventLogRecord::getTimeGenerated() const { return head().TimeGenerated; }

std::u16string JEventLogRecord::getSourceName() const {
    // The fixed part of EVENTLOGRECORD takes 56 bytes, and the zero-terminated source name follows
    // it directly.
    const auto* base = reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(m_oRecord.data()) + 56);
    // Bounds the search by the record's end: a Length of 120 leaves 32 units. The unsigned
    // subtraction relies on Length being at least 56.
    const std::size_t units = (head().Length - 56) / 2;
    std::size_t n = 0;
    while (n < units && base[n]) ++n;
    return std::u16string(base, n);
}

void JEventLogRecord::getStrings(std::vector<std::u16string>& out) const {
    out.clear();
    const auto* bytes = reinterpret_cast<const BYTE*>(m_oRecord.data());
    const std::size_t length = head().Length;
    std::size_t at = head().StringOffset;
    // Strings lie back to back, so each starts where the last ended. If the record ends early,
    // fewer than NumStrings are returned.
    for (unsigned i = 0; i < head().NumStrings && at + 2 <= length; ++i) {
        std::u16string s;
        char16_t c;
        while (at + 2 <= length) {
            // Copied bytewise because the offset need not be aligned for a 16-bit read.
            std::memcpy(&c, bytes + at, 2);
            at += 2;
            if (!c) break;
            s += c;
        }
        // Empty strings are kept too, so that later ones hold their insert positions.
        out.push_back(std::move(s));
    }
}

void JEventLogRecord::formatMessage() {
    try {
        const std::string path = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\" +
                                 JUTF8Codec::wideToUtf8(m_sLogName) + "\\" + JUTF8Codec::wideToUtf8(getSourceName());
        // Reading the message table's name needs no more than the right to
        // read: asking for all access would leave ordinary readers without
        // messages.
        JSystemRegistryKey key;
        key.open(JREG_LOCAL_MACHINE, path.c_str(), JREG_KEY_READ, false);
        const std::string file = expandEnvironment(key.readString("EventMessageFile"));

        std::vector<std::u16string> strings;
        getStrings(strings);
        // Unused slots stay null. With three strings, slots 0 to 2 are filled and 3 to 15 are
        // null, which is why the full array size can be passed below.
        const char16_t* inserts[kMaxInserts] = {};
        const std::size_t count = strings.size() < kMaxInserts ? strings.size() : kMaxInserts;
        for (std::size_t i = 0; i < count; ++i) inserts[i] = strings[i].c_str();
        std::u16string text;
        // Zero means success; other results leave the message untouched.
        if (zt_platform::formatEventMessage(file, getEventId(), inserts, kMaxInserts, text) == 0) {
            if (text.size() >= kMessageUnits) text.resize(kMessageUnits - 1);
            m_sMessage = std::move(text);
        }
    } catch (JError* e) {
        // Handled here so that one unresolved message does not end readRecords(), which still
        // keeps the record. The error was thrown as a pointer, so it is deleted after logging.
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
    }
}
