// The log output tests' view of local time: the module's own zone, chosen
// from the archive built from tzdata, and GNU date in a child process with
// TZ set as the outside reference for what that zone shows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "timezone.h"

namespace logtest {

inline std::string zoneArchivePath() { return ZT_ZONEINFO_PAK; }

// Makes zone (tz database name) the module's local zone for the life of the
// object and then puts back the zone that was in force (UTC when none was).
class ModuleZone {
 public:
  explicit ModuleZone(const std::string& zone) : m_sOld(zt_utils::getLocalTimeZone()) {
    zt_utils::setLocalTimeZone(zone, zoneArchivePath(), nullptr);
    EXPECT_EQ(zt_utils::getLocalTimeZone(), zone) << "not in " << zoneArchivePath();
  }
  ~ModuleZone() { zt_utils::setLocalTimeZone(m_sOld.empty() ? "Etc/UTC" : m_sOld, zoneArchivePath(), nullptr); }
  ModuleZone(const ModuleZone&) = delete;
  ModuleZone& operator=(const ModuleZone&) = delete;

 private:
  std::string m_sOld;
};

// GNU date's text of each Unix time under zone, in dateFormat (one line
// each, in order); one child process for the whole list.
inline std::vector<std::string> gnuDate(const std::string& zone, const std::vector<long long>& times,
                                        const std::string& dateFormat) {
  const std::string input = ::testing::TempDir() + "log_zone_times_" + std::to_string(::getpid());
  {
    std::ofstream f(input);
    for (long long t : times) f << '@' << t << '\n';
  }
  std::string out;
  const std::string command = "TZ=" + zone + " date -f " + input + " '+" + dateFormat + "'";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  std::remove(input.c_str());
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), times.size()) << command;
  lines.resize(times.size());
  return lines;
}

}  // namespace logtest
