#include "jsysinfow.h"

#include <atomic>

#include "modeltypes.h"
#include "platform/win_schedule.h"

namespace {

std::atomic<unsigned> g_physicalCount{0};
std::atomic<int> g_hyperThreading{-1};  // -1 not computed yet

}  // namespace

unsigned JSysInfo::getPhysicalProcessorCount() {
    unsigned count = g_physicalCount.load();
    if (count != 0) return count;
    const int model = ZTModelType::getModelHardwareType();
    // Only the two-processor board models can have a second processor, and
    // they tell it by their second processor's temperature sensor, which is
    // reached through the board's bus driver. Without that driver (any other
    // machine) the count stays 1.
    (void)model;
    count = 1;
    g_physicalCount.store(count);
    return count;
}

unsigned JSysInfo::getLogicalProcessorCount() {
    DWORD_PTR processMask = 0, systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) return 0;
    unsigned count = 0;
    for (unsigned bit = 0; bit < sizeof systemMask * 8; ++bit)
        if (systemMask & (static_cast<DWORD_PTR>(1) << bit)) count = bit + 1;
    return count;
}

bool JSysInfo::isHyperThreading() {
    int known = g_hyperThreading.load();
    if (known < 0) {
        known = getLogicalProcessorCount() != getPhysicalProcessorCount() ? 1 : 0;
        g_hyperThreading.store(known);
    }
    return known != 0;
}
