// A client module in miniature for the local zone, built twice
// (ZtZoneProbeA, ZtZoneProbeB): each links its own hidden copy of the
// utility library, so each has its own local zone.
#include <string>

#include "jsplittime.h"
#include "timezone.h"

// Selects the zone from the archive in memory; 1 when it is then in force.
extern "C" __attribute__((visibility("default"))) int zt_zone_probe_select(const char* name, const char* archive,
                                                                           int size) {
    try {
        zt_utils::setLocalTimeZone(name, archive, size, nullptr);
        return zt_utils::getLocalTimeZone() == name ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

// The module's local offset from UTC at the Unix time t.
extern "C" __attribute__((visibility("default"))) long zt_zone_probe_offset(long long t) {
    const JLocalSplitTime split(JTime(static_cast<std::uint64_t>((t + 11644473600ll) * 1000000)));
    return split.getFields().tm_gmtoff;
}
