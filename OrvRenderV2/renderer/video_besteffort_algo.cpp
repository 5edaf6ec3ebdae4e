/*
 * Lets a frame through whenever it is asked about, with no clean-up or resynchronization.
 */
#include "video_besteffort_algo.h"

VideoBestEffortAlgo::VideoBestEffortAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay)
    : IVideoBaseAlgo(display, displayPeriod, fieldDisplay) {}

bool VideoBestEffortAlgo::canDisplay(bool secondField, std::uint64_t, std::uint64_t t, int, bool* cleanup,
                                     int* framesToKeep, bool* resynchronize, std::int64_t* diff) {
    *cleanup = false;
    *framesToKeep = 0;
    *resynchronize = false;
    *diff = 0;
    // A second field counts one period later: 1000000 with a period of 20 gives 1020000.
    currentTimestamp = t + (secondField ? static_cast<std::uint64_t>(displayPeriod) * 1000 : 0);
    return true;
}
