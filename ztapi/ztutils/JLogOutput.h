// The log outputs: the formatted-line base every text output derives from,
// and the outputs built on it (files, rotating files, syslog, telnet, the
// debugger's output, in-process receivers).
//
// Outputs are called by the log service under the JLog lock (JLog.h), one
// message at a time; their settings are fixed at construction, and a new
// configuration builds new outputs. An output never lets a library error
// out of write: it is logged by the catch-site convention (and, being
// raised inside a dispatch, reaches no output) and the message is lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JLog.h"

namespace zt_utils {
class IRegistryReadAccess;
}

// The base of every output that writes lines of text. It selects messages
// by level (and by the configured filters), turns each into one line by a
// format of %-directives, and hands the line to writeLine.
//
// Format directives (letter case ignored): %w level text, %d local time
// "MM/DD/YYYY hh:mm:ss.mmm", %t thread id "0x%.8x", %p process id, %m text,
// %c class, %f source file, %h host, %i context, %u application, %l source
// line, %% one percent sign. Any other directive stays in the line as it is.
// In the format as configured, "\n" stands for CR LF and "\t" for a tab.
class JLogFormattedOutput : public JLog::GenericOutput {
 public:
  // Levels 8 to 12 (INFO, WARNING, EXCEPTION, ERROR, CRITICAL) and the bits
  // of the object trace levels 13 to 19. Caught errors (EXCEPTION) are
  // written by default: a log that hides the errors the library caught
  // hides the reason of most failures.
  static constexpr std::uint32_t DEFAULT_LEVEL_MASK = 0xFFF00;
  static constexpr const char* DEFAULT_FORMAT = "%w [%d] %t: %m";

  // Defaults, then the values of the output's registry key (readConfig);
  // errors of the key pass to the caller.
  JLogFormattedOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool singleLine);
  // Defaults; a format that is not null and a mask that is not 0 replace
  // them.
  JLogFormattedOutput(const std::string& name, std::uint32_t levelMask, const char* format,
                      bool singleLine);
  ~JLogFormattedOutput() override;

  // Level test, filter test, formatting and writeLine.
  void write(const JLogMsg& msg) override;
  // Delivers one formatted line. Called from write only.
  virtual void writeLine(const JLogMsg& msg, std::string line) = 0;

  // "WarnLevel" (the whole mask), the "EnableLevel..." switches, "Format",
  // "FilterInclude" and "FilterExclude"; an absent value changes nothing.
  // The settings take effect through the constructor that calls it.
  void readConfig(zt_utils::IRegistryReadAccess& key);

  // The line for a message: the format with its directives replaced, text
  // inserted by a directive never scanned again; CR LF appended unless the
  // output is single-line or the line already ends in LF.
  std::string formatMessage(const JLogMsg& msg) const;
  // True when the text matches one include pattern and no exclude pattern
  // (zt_utils::matchWildcard). write applies it to the message text.
  bool passesFilters(const std::string& text) const;

  // The ";"-separated patterns of a filter text, empty parts left out.
  static void splitFilterList(const std::string& text, std::vector<std::string>& patterns);
  // "\n" -> CR LF, "\t" -> tab, a backslash before anything else is
  // dropped, a final backslash stays.
  static std::string processEscapes(const std::string& format);

  std::uint32_t acceptedLevels() const override { return m_uLevelMask & 0x1FFFu; }

  bool isSingleLine() const { return m_bSingleLine; }
  std::uint32_t getLevelMask() const { return m_uLevelMask; }
  const std::string& getFormat() const { return m_sFormat; }
  const std::string& getFilterInclude() const { return m_sFilterInclude; }
  const std::string& getFilterExclude() const { return m_sFilterExclude; }
  const std::vector<std::string>& getIncludePatterns() const { return m_vIncludePatterns; }
  const std::vector<std::string>& getExcludePatterns() const { return m_vExcludePatterns; }

 protected:
  bool m_bSingleLine;
  std::uint32_t m_uLevelMask = DEFAULT_LEVEL_MASK;
  std::string m_sFormat = DEFAULT_FORMAT;
  std::string m_sFilterInclude = "*";
  std::string m_sFilterExclude;
  std::vector<std::string> m_vIncludePatterns;
  std::vector<std::string> m_vExcludePatterns;

 private:
  void prepare();
  // The default filters let every text pass: write then skips the test.
  bool m_bFiltersPassAll = true;
};

namespace zt_utils {

// The local calendar fields of a log time stamp.
struct LogLocalTime {
  int year, month, day;  // month 1-12
  int hour, minute, second;
  int microsecond;
};

// The time in the module's local time zone, for the texts of log lines and
// log file names.
LogLocalTime logLocalTime(const JTime& time);

}  // namespace zt_utils

class JFileSocket;

// Appends lines to one named file, or to a descriptor of the process: "&1"
// standard output, "&2" standard error (the default). A named file gets
// CR LF line ends, as the run-time library's text mode writes them; the
// process's descriptors get LF alone. A failed write closes the file, and
// the next line opens it again.
class JLogFileOutput : public JLogFormattedOutput {
 public:
  // An empty file name means "&2". The file is opened on the first line.
  JLogFileOutput(const std::string& name, const std::string& fileName, std::uint32_t levelMask,
                 const char* format, bool singleLine);
  // "Filename" of the key; empty or absent means "&2".
  JLogFileOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool singleLine);
  ~JLogFileOutput() override;

  void writeLine(const JLogMsg& msg, std::string line) override;
  // (Re)opens the file; whether a descriptor is now open. "&n" duplicates
  // descriptor n (a negative n fails); any other name is opened for
  // appending and created when missing.
  virtual bool open();

  const std::string& getFileName() const { return m_sFileName; }

 protected:
  void closeDescriptor();

  std::string m_sFileName;
  int m_iDescriptor = -1;
  bool m_bTextMode = false;
};

// Writes a series of files "ZT_Log_<module>_<local time>.log" in a log
// directory, begins a new file when the current one reaches its size limit,
// and keeps the directory's "ZT_Log_*" files under a total size by deleting
// the oldest when a new file is begun.
//
// Several processes and modules may share the directory: each holds a lock
// on the file it writes, and the clean-up of any of them leaves a locked
// file alone, so no one deletes a file that is still being written.
class JLogRotatingFile : public JLogFormattedOutput {
 public:
  static constexpr std::uint64_t DEFAULT_MAX_DIR_SIZE = 10485760;  // 10 MiB
  static constexpr std::uint64_t DEFAULT_MAX_FILE_SIZE = 65536;    // 64 KiB

  // Settings of the key: the formatted output's, then "LogDirectory",
  // "MaxLogDirSize" (MiB) and "MaxLogFileSize" (KiB); a file limit below
  // 1 KiB (but not 0) becomes 1 KiB. The module name is the program's file
  // name.
  JLogRotatingFile(const std::string& name, zt_utils::IRegistryReadAccess& key);
  // Sizes in bytes, taken as they are; 0 means no limit.
  JLogRotatingFile(const std::string& name, const std::string& moduleName, const std::string& directory,
                   std::uint32_t levelMask, const char* format, std::uint64_t maxDirSize,
                   std::uint64_t maxFileSize);
  ~JLogRotatingFile() override;

  void readConfig(zt_utils::IRegistryReadAccess& key);
  // Closes the current file, deletes the oldest log files while the
  // directory holds more than its limit, and begins a new file. Does
  // nothing without a directory; never throws.
  void rotate();
  void writeLine(const JLogMsg& msg, std::string line) override;

  const std::string& getDirectory() const { return m_sDirectory; }
  const std::string& getModuleName() const { return m_sModuleName; }
  std::uint64_t getMaxDirSize() const { return m_uMaxDirSize; }
  std::uint64_t getMaxFileSize() const { return m_uMaxFileSize; }
  std::uint64_t getCurrentSize() const { return m_uCurrentSize; }
  // The path of the file being written, empty when there is none.
  const std::string& getCurrentPath() const { return m_sCurrentPath; }

  // The file name of the process's program, with its extension.
  static std::string programFileName();

 protected:
  std::string m_sDirectory;
  JFileSocket* m_pCurrentFile = nullptr;
  std::uint64_t m_uMaxDirSize = DEFAULT_MAX_DIR_SIZE;
  std::uint64_t m_uMaxFileSize = DEFAULT_MAX_FILE_SIZE;
  std::uint64_t m_uCurrentSize = 0;
  std::string m_sModuleName;

 private:
  void makeSureOfDirectory();
  void cleanDirectory();
  void beginFile();
  // Drops the current file; a file that a failed first write left empty is
  // deleted too, so that a full disk does not fill the directory with
  // empty files, one per line.
  void dropFile(bool failed);

  std::string m_sCurrentPath;
};
