// The formatted-line base of the log outputs: level mask and filters from
// the registry, escape processing of the format, and the line of a message.
#include "JLogOutput.h"
#include "jerror.h"
#include "jregistryw.h"
#include "log_build.h"
#include "platform/win_time.h"
#include "timezone_engine.h"
#include "ztstring.h"

namespace {

// The EnableLevel switches, in the order they are read.
struct LevelSwitch {
    const char* name;
    int bit;
};
const LevelSwitch kLevelSwitches[] = {
    {"EnableLevelFullDebug", 1},   {"EnableLevelDebug", 3},        {"EnableLevelTrace", 4},
    {"EnableLevelTraceAction", 5}, {"EnableLevelTraceRunning", 6}, {"EnableLevelTraceStepByStep", 7},
    {"EnableLevelInfo", 8},        {"EnableLevelWarning", 9},      {"EnableLevelException", 10},
    {"EnableLevelError", 11},      {"EnableLevelCritical", 12},    {"EnableLevelActiveXCalls", 2},
};

// Digits by hand: a line costs a few of these, and printf's machinery
// would cost more than the rest of the line.
void appendDigits(std::string& out, unsigned value, int width) {
    char buf[12];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 12);
    while (n < width) buf[n++] = '0';
    while (n > 0) out += buf[--n];
}

void appendDecimal(std::string& out, std::uint32_t value) { appendDigits(out, value, 1); }

void appendSigned(std::string& out, std::int32_t value) {
    if (value < 0) {
        out += '-';
        appendDigits(out, 0u - static_cast<unsigned>(value), 1);
    } else {
        appendDigits(out, static_cast<unsigned>(value), 1);
    }
}

// "0x%.8x".
void appendHex8(std::string& out, std::uint32_t value) {
    static const char kHex[] = "0123456789abcdef";
    char buf[10] = {'0', 'x'};
    for (int i = 0; i < 8; ++i) buf[9 - i] = kHex[(value >> (4 * i)) & 0xF];
    out.append(buf, sizeof buf);
}

// "%02d/%02d/%04d %02d:%02d:%02d.%03d": month, day, year, hour, minute,
// second, millisecond.
void appendTimeStamp(std::string& out, const JTime& time) {
    const zt_utils::LogLocalTime t = zt_utils::logLocalTime(time);
    appendDigits(out, static_cast<unsigned>(t.month), 2);
    out += '/';
    appendDigits(out, static_cast<unsigned>(t.day), 2);
    out += '/';
    appendDigits(out, static_cast<unsigned>(t.year), 4);
    out += ' ';
    appendDigits(out, static_cast<unsigned>(t.hour), 2);
    out += ':';
    appendDigits(out, static_cast<unsigned>(t.minute), 2);
    out += ':';
    appendDigits(out, static_cast<unsigned>(t.second), 2);
    out += '.';
    appendDigits(out, static_cast<unsigned>(t.microsecond / 1000), 3);
}

void appendSingleLine(std::string& out, const std::string& text) {
    const std::size_t start = out.size();
    out += text;
    for (std::size_t i = start; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

}  // namespace

zt_utils::LogLocalTime zt_utils::logLocalTime(const JTime& time) {
    // The one place that turns a log time into local calendar fields, in the
    // module's own zone (setLocalTimeZone), never the C library's
    // process-wide one. Log outputs call this under the JLog lock; the
    // conversion takes only the time-zone lock, which no code holds while it
    // logs, so the order is always JLog lock first. The engine's plain form
    // is used rather than a JLocalSplitTime: a line needs neither the zone
    // text (copied into a string per call) nor the clamp to 32-bit times.
    LogLocalTime fields{1970, 1, 1, 0, 0, 0, 0};
    const zt_utils::TzSeconds seconds = static_cast<std::int64_t>(time.getSeconds()) - kUnixEpochSeconds;
    zt_utils::TzTm tm;
    if (!zt_utils::tzLocaltime(seconds, tm)) return fields;
    fields.year = tm.tm_year + 1900;
    fields.month = tm.tm_mon + 1;
    fields.day = tm.tm_mday;
    fields.hour = tm.tm_hour;
    fields.minute = tm.tm_min;
    fields.second = tm.tm_sec;
    fields.microsecond = static_cast<int>(time.getMicroseconds());
    return fields;
}

// ---- construction -----------------------------------------------------------

JLogFormattedOutput::JLogFormattedOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool singleLine,
                                         int queueLimit, int priority, bool start)
    : JLogThreadedOutput(name, queueLimit, priority, start), m_bSingleLine(singleLine) {
    readConfig(key);
    prepare();
}

JLogFormattedOutput::JLogFormattedOutput(const std::string& name, std::uint32_t levelMask, const char* format,
                                         bool singleLine, int queueLimit, int priority, bool start)
    : JLogThreadedOutput(name, queueLimit, priority, start), m_bSingleLine(singleLine) {
    if (format) m_sFormat = format;
    if (levelMask != 0) m_uLevelMask = levelMask;
    prepare();
}

JLogFormattedOutput::~JLogFormattedOutput() { stopWriter(); }

void JLogFormattedOutput::readConfig(zt_utils::IRegistryReadAccess& key) {
    std::uint32_t value = 0;
    if (key.tryReadDword("WarnLevel", value)) m_uLevelMask = value;
    for (const LevelSwitch& s : kLevelSwitches) {
        if (!key.tryReadDword(s.name, value)) continue;
        if (value != 0)
            m_uLevelMask |= 1u << s.bit;
        else
            m_uLevelMask &= ~(1u << s.bit);
    }
    std::string text;
    if (key.tryReadString("Format", text)) m_sFormat = text;
    if (key.tryReadString("FilterInclude", text)) m_sFilterInclude = text;
    if (key.tryReadString("FilterExclude", text)) m_sFilterExclude = text;
}

void JLogFormattedOutput::prepare() {
    m_sFormat = processEscapes(m_sFormat);
    m_vExcludePatterns.clear();
    m_vIncludePatterns.clear();
    splitFilterList(m_sFilterExclude, m_vExcludePatterns);
    splitFilterList(m_sFilterInclude, m_vIncludePatterns);
    m_bFiltersPassAll = m_vExcludePatterns.empty() && m_vIncludePatterns.size() == 1 && m_vIncludePatterns[0] == "*";
}

std::string JLogFormattedOutput::processEscapes(const std::string& format) {
    std::string out;
    out.reserve(format.size());
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '\\' || i + 1 == format.size()) {
            out += c;
            ++i;
            continue;
        }
        const char next = format[i + 1];
        if (next == 'n') {
            out += "\r\n";
            i += 2;
        } else if (next == 't') {
            out += '\t';
            i += 2;
        } else {
            ++i;  // the backslash goes; the next character is looked at afresh
        }
    }
    return out;
}

void JLogFormattedOutput::splitFilterList(const std::string& text, std::vector<std::string>& patterns) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) patterns.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// ---- selection and formatting -------------------------------------------------

bool JLogFormattedOutput::passesFilters(const std::string& text) const {
    bool included = false;
    for (const std::string& p : m_vIncludePatterns) {
        if (zt_utils::matchWildcard(p, text)) {
            included = true;
            break;
        }
    }
    if (!included) return false;
    for (const std::string& p : m_vExcludePatterns)
        if (zt_utils::matchWildcard(p, text)) return false;
    return true;
}

std::string JLogFormattedOutput::formatMessage(const JLogMsg& msg) const {
    std::string line;
    line.reserve(m_sFormat.size() + msg.text.size() + 64);
    const std::size_t n = m_sFormat.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t percent = m_sFormat.find('%', i);
        if (percent == std::string::npos || percent + 1 == n) {
            line.append(m_sFormat, i, std::string::npos);
            break;
        }
        line.append(m_sFormat, i, percent - i);
        char directive = m_sFormat[percent + 1];
        if (directive >= 'A' && directive <= 'Z') directive = static_cast<char>(directive - 'A' + 'a');
        switch (directive) {
            case 'w': line += JLog::getLevelDisplayName(msg.level); break;
            case 'd': appendTimeStamp(line, msg.time); break;
            case 't': appendHex8(line, msg.threadId); break;
            case 'p': appendDecimal(line, msg.processId); break;
            case 'm':
                if (m_bSingleLine)
                    appendSingleLine(line, msg.text);
                else
                    line += msg.text;
                break;
            case 'c': line += msg.className; break;
            case 'f': line += msg.file; break;
            case 'h': line += msg.host; break;
            case 'i': line += msg.context; break;
            case 'u': line += msg.application; break;
            case 'l': appendSigned(line, msg.line); break;
            case '%': line += '%'; break;
            default:
                // Not a directive: the "%" stays and the search goes on after it.
                line += '%';
                i = percent + 1;
                continue;
        }
        i = percent + 2;
    }
    if (!m_bSingleLine && (line.empty() || line.back() != '\n')) line += "\r\n";
    return line;
}

void JLogFormattedOutput::write(const JLogMsg& msg) {
    if (msg.level >= 0 && msg.level <= 12 && ((m_uLevelMask >> msg.level) & 1u) == 0) return;
    if (!m_bFiltersPassAll && !passesFilters(msg.text)) return;
    JLogThreadedOutput::write(msg);
}

bool JLogFormattedOutput::writeMessage(const JLogMsg& msg) {
    try {
        std::string line = formatMessage(msg);
        writeLine(msg, std::move(line));
        return true;
    } catch (JError* e) {
        zt_utils::logbuild::caughtInside(e, __FILE__, __LINE__);
        return false;
    }
}
