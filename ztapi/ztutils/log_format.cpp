// The formatted-line base of the log outputs: level mask and filters from
// the registry, escape processing of the format, and the line of a message.
#include <cctype>
#include <cstdio>
#include <ctime>

#include "JLogOutput.h"
#include "jerror.h"
#include "jregistryw.h"
#include "ztstring.h"

namespace {

// The EnableLevel switches, in the order they are read.
struct LevelSwitch {
  const char* name;
  int bit;
};
const LevelSwitch kLevelSwitches[] = {
    {"EnableLevelFullDebug", 1},       {"EnableLevelDebug", 3},     {"EnableLevelTrace", 4},
    {"EnableLevelTraceAction", 5},     {"EnableLevelTraceRunning", 6},
    {"EnableLevelTraceStepByStep", 7}, {"EnableLevelInfo", 8},      {"EnableLevelWarning", 9},
    {"EnableLevelException", 10},      {"EnableLevelError", 11},    {"EnableLevelCritical", 12},
    {"EnableLevelActiveXCalls", 2},
};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochSeconds = 11644473600LL;

void appendDecimal(std::string& out, std::uint32_t value) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%u", value);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

void appendHex8(std::string& out, std::uint32_t value) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "0x%.8x", value);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

void appendTimeStamp(std::string& out, const JTime& time) {
  const zt_utils::LogLocalTime t = zt_utils::logLocalTime(time);
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d.%03d", t.month, t.day,
                              t.year, t.hour, t.minute, t.second, t.microsecond / 1000);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

void appendSingleLine(std::string& out, const std::string& text) {
  const std::size_t start = out.size();
  out += text;
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

}  // namespace

zt_utils::LogLocalTime zt_utils::logLocalTime(const JTime& time) {
  // The one place that turns a log time into local calendar fields; the
  // module's time-zone code takes over here once it offers split times.
  LogLocalTime fields{1970, 1, 1, 0, 0, 0, 0};
  const std::time_t seconds =
      static_cast<std::time_t>(static_cast<std::int64_t>(time.getSeconds()) - kUnixEpochSeconds);
  std::tm tm{};
  if (!::localtime_r(&seconds, &tm)) return fields;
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

JLogFormattedOutput::JLogFormattedOutput(const std::string& name, zt_utils::IRegistryReadAccess& key,
                                         bool singleLine)
    : GenericOutput(name), m_bSingleLine(singleLine) {
  readConfig(key);
  prepare();
}

JLogFormattedOutput::JLogFormattedOutput(const std::string& name, std::uint32_t levelMask,
                                         const char* format, bool singleLine)
    : GenericOutput(name), m_bSingleLine(singleLine) {
  if (format) m_sFormat = format;
  if (levelMask != 0) m_uLevelMask = levelMask;
  prepare();
}

JLogFormattedOutput::~JLogFormattedOutput() {}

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
  m_bFiltersPassAll = m_vExcludePatterns.empty() && m_vIncludePatterns.size() == 1 &&
                      m_vIncludePatterns[0] == "*";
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
    const char directive = static_cast<char>(std::tolower(static_cast<unsigned char>(m_sFormat[percent + 1])));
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
      case 'l': line += std::to_string(msg.line); break;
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
  try {
    std::string line = formatMessage(msg);
    writeLine(msg, std::move(line));
  } catch (JError* e) {
    JLog::logCaught(e, __FILE__, __LINE__);
    delete e;
  }
}
