// What the renderer's video manager needs of a scalability extractor beside
// its wrapper's operations: starting and stopping it, and asking what its
// output holds and which picture it wants next. Each goes to the kind table
// of the wrapped instance under the wrappers' contract (CommonWrappers.h):
// nothing throws, the plug-in's code is answered, and on failure the
// out-values are neutral (level 0, sequence 0, not reduced).
#pragma once

#include <cstdint>

#include "CommonWrappers.h"

namespace zt_ci {

// READY -> RUNNING; extractStream is admitted only while running.
int startExtractor(ScalabilityExtractor& extractor);
// RUNNING -> READY.
int stopExtractor(ScalabilityExtractor& extractor);
// The highest access level the output reaches: 255 when every picture
// passes, 0 when only intra pictures do.
int getMaxAccessLevel(ScalabilityExtractor& extractor, unsigned& level);
// The sequence number of the picture wanted next; ZTCI_ERROR_LOCAL before
// the first picture.
int getNextPictureHint(ScalabilityExtractor& extractor, uint64_t& sequence);
// Whether the output picture rate is below the input's.
int isRateReduced(ScalabilityExtractor& extractor, bool& reduced);

}  // namespace zt_ci
