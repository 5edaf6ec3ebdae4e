// The log output tests' view of local time: the module's own zone, chosen
// from the archive built from tzdata, and GNU date in a child process with
// TZ set as the outside reference for what that zone shows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timezone.h"
#include "zone_fixtures.h"

namespace logtest {

inline std::string zoneArchivePath() { return zone_test::archivePath(); }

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
    return zone_test::dateTexts(zone, times, dateFormat);
}

}  // namespace logtest
