// Stepping a playout controller's own thread from a test: its passes
// counted, ticks set by the test on a manual clock; and a throttle that
// keeps the queue's video-frame count at its first upper and lower call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "MonotonicClock.h"
#include "PlayoutController.h"

namespace stream_test {

// Waits until the playout thread has finished a pass more than before
// (false after 5 s of real time).
inline bool settlePlayout(kt::PlayoutController& controller, std::uint64_t before) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (controller.getPassCount() <= before) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Queues an action (play, pause, step) and waits for the pass that takes it.
inline bool actOnPlayout(kt::PlayoutController& controller, void (kt::PlayoutController::*action)()) {
    const std::uint64_t before = controller.getPassCount();
    (controller.*action)();
    return settlePlayout(controller, before);
}

// Moves the clock, sets the tick and waits for the pass that takes it.
inline bool tickPlayout(kt::PlayoutController& controller, kt::ManualClock& clock, kt::Flag& ticks,
                        std::uint64_t advanceMs = 10) {
    clock.advance(advanceMs * 1000);
    const std::uint64_t before = controller.getPassCount();
    ticks.set();
    return settlePlayout(controller, before);
}

class CountingThrottle : public kt::PlayoutBufferThrottleControl {
public:
    void upperLimitReached(kt::PlayoutQueue* queue) override {
        if (upperAt == 0) upperAt = queue->getVideoFrameCount();
    }
    void lowerLimitReached(kt::PlayoutQueue* queue) override {
        if (upperAt != 0 && lowerAt == 0) lowerAt = queue->getVideoFrameCount();
    }
    std::atomic<std::uint32_t> upperAt{0}, lowerAt{0};
};

}  // namespace stream_test
