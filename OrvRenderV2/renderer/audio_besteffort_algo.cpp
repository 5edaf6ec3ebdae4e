/*
 * Accepts every frame whatever the queue length: the decision outputs are neutralised and the
 * frame's timestamp is recorded under the decision lock.
 */
#include "audio_besteffort_algo.h"

bool AudioBestEffortAlgo::canPlayAudio(std::uint64_t, std::uint64_t t, int, bool* drop, int* framesToKeep,
                                       bool* resynchronize, std::int64_t* diff, const void*, int*, int) {
    *drop = false;
    *framesToKeep = 0;
    *resynchronize = false;
    *diff = 0;
    zt_renderer::RankedLock guard(m_decisionLock);
    setCurrentTimestamp(t);
    return true;
}
