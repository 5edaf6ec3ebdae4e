// The event log: writing entries under an event source, and reading the
// records of a log back, newest first, with their messages resolved from
// the source's message table (platform/win_eventlog.h keeps the store).
//
// Names and texts cross as UTF-8 (char), or as UTF-16 (char16_t) where the
// record's own texts are handed out. Failures throw JSysError* naming the
// system call, with its error code; the catcher deletes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_eventlog.h"

class JEventLogRecord;

class JEventLogger {
public:
    static constexpr int kClosed = -1;
    static constexpr int kRead = 0;
    static constexpr int kSource = 1;

    JEventLogger() = default;
    // open() with these.
    JEventLogger(int mode, const char* source, const char* server);
    virtual ~JEventLogger();
    JEventLogger(const JEventLogger&) = delete;
    JEventLogger& operator=(const JEventLogger&) = delete;

    // Closes what was open. Mode 1 registers `source` as an event source,
    // mode 0 opens the log named `source` for reading; a null server or
    // source counts as the empty text. Any other mode opens nothing and
    // leaves the logger closed. Throws JSysError* "RegisterEventSourceW" or
    // "OpenEventLogW".
    void open(int mode, const char* source, const char* server);
    // Releases the handle; nothing when none is open.
    void close();

    int getMode() const { return m_iMode; }

    // One entry with the strings (UTF-8; a null entry is the empty text).
    // Throws JSysError* "ReportEventW", also when the logger is not
    // registered as a source.
    void report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId, std::uint16_t count,
                const char** strings, PSID sid, std::uint32_t dataSize, const void* data);

    // Category 0, no security id, no data. The formatted forms cut the text
    // at 2047 bytes and pass it as the only string; a null format passes
    // none.
    void reportSuccess(unsigned eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void reportSuccess(unsigned eventId, const char** strings, std::uint16_t count);
    void reportInformation(unsigned eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void reportInformation(unsigned eventId, const char** strings, std::uint16_t count);
    void reportWarning(unsigned eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void reportWarning(unsigned eventId, const char** strings, std::uint16_t count);
    void reportError(unsigned eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void reportError(unsigned eventId, const char** strings, std::uint16_t count);
    void vreport(std::uint16_t type, unsigned eventId, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));

    // Appends the log's records to `out`, newest first, with their messages
    // resolved; the caller owns them. With `sources`, only records of those
    // sources are kept, but every record examined counts towards `limit`
    // (-1: no limit), and exactly `limit` records are examined at most. A
    // registered logger is closed first; afterwards the logger holds the
    // log open for reading. Throws JSysError* "OpenEventLogW"; read errors
    // after that are logged at ERROR and end the reading with what was read.
    void readRecords(std::vector<JEventLogRecord*>& out, const std::u16string& logName,
                     const std::vector<std::u16string>* sources, int limit);

private:
    HEVENTLOG m_hHandle = nullptr;
    int m_iMode = kClosed;
    std::string m_sSource;
    std::string m_sServer;
    bool m_bHasSource = false;
    bool m_bHasServer = false;
};

// One record read back: a copy of its bytes as the store handed them out.
class JEventLogRecord {
public:
    JEventLogRecord(const EVENTLOGRECORD* record, std::u16string logName);
    virtual ~JEventLogRecord() = default;

    std::uint32_t getEventId() const;
    std::uint16_t getEventType() const;
    std::uint16_t getCategory() const;
    std::uint32_t getTimeGenerated() const;
    std::u16string getSourceName() const;
    // Replaces the content of out with the record's insertion strings.
    void getStrings(std::vector<std::u16string>& out) const;

    // Resolves the message: the "EventMessageFile" value of
    // HKEY_LOCAL_MACHINE
    // "SYSTEM\CurrentControlSet\Services\Eventlog\<log>\<source>" (opened for reading; environment variables written %NAME%
    // are expanded) names the source's message table, whose template for
    // the event id gets the first 16 insertion strings. A missing key or
    // value is logged at EXCEPTION ("Exception CATCH") and leaves the
    // message empty; a missing table or id leaves it as it was.
    void formatMessage();
    const std::u16string& getMessage() const { return m_sMessage; }
    const std::u16string& getLogName() const { return m_sLogName; }

private:
    const EVENTLOGRECORD& head() const { return *reinterpret_cast<const EVENTLOGRECORD*>(m_oRecord.data()); }

    std::vector<std::uint32_t> m_oRecord;  // word-aligned copy of the record's bytes
    std::u16string m_sMessage;
    std::u16string m_sLogName;
};
