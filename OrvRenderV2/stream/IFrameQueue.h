// The I-frame queue of the buffered I-frame mode: while the recorder sends
// only I-frames, the receiver queues each one (its 52-byte short header,
// then its data) and a worker of the queue hands one to the display
// control's translator every twelve frame periods of the stream, under the
// stream lock. After each delivery it throttles the source: with more than
// 14 I-frames waiting it asks the display control to pause, with fewer than
// 10 to resume.
//
// Pairing: a header waits for the frame that follows it; a second header
// before any frame replaces it (the frame it announced never came), and a
// frame without a header is dropped ("NO FRAME HEADERS IN Q"), so no frame
// is ever delivered with another one's header.
//
// The worker's waits (100 ms between turns, 10 ms after each) are waits on
// its stop event, so Stop returns within milliseconds; suspension is a flag
// the worker looks at between turns. Intervals are read from a
// kt::MonotonicClock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Common.h"
#include "MonotonicClock.h"

class StreamHost;

class IFrameQueue {
public:
    static constexpr int kInitialInterval = 500;
    static constexpr std::size_t kPauseAbove = 14;
    static constexpr std::size_t kResumeBelow = 10;

    // clock: none takes the process's performance-counter clock.
    explicit IFrameQueue(StreamHost* host, kt::MonotonicClock* clock = nullptr);
    // Stops the worker and waits for its end.
    ~IFrameQueue();
    IFrameQueue(const IFrameQueue&) = delete;
    IFrameQueue& operator=(const IFrameQueue&) = delete;

    // Empties the queue and starts the worker; false when it cannot start.
    bool Start();
    // Ends the worker and empties the queue: true when the worker ended
    // within 2000 ms (or never ran). The queue is emptied, and Stop returns,
    // only once the worker has really ended.
    bool Stop();
    // The worker makes no delivery until resumed or stopped; false without
    // a worker.
    bool Suspend();
    bool Resume();

    // The read thread's calls: the 52-byte short header of an I-frame, then
    // its data.
    void AddHeader(const std::uint8_t* header, std::size_t length);
    void AddFrame(const std::uint8_t* data, std::size_t length);
    void Clear();

    void SetTrace(int level, int id);
    int interval() const { return interval_; }
    // Whole I-frames waiting.
    std::size_t queued() const;
    // Makes the next Start fail, as when no thread can be made (tests).
    void failNextStart() { failNextStart_ = true; }

private:
    struct Pair {
        std::vector<std::uint8_t> header;
        std::vector<std::uint8_t> frame;
    };
    class Worker : public kt::Thread {
    public:
        explicit Worker(IFrameQueue* q) : queue(q) {}
        ~Worker() override { joinUntilEnded(); }

    protected:
        void run() override { queue->Run(); }

    private:
        IFrameQueue* queue;
    };

    void Run();
    // Delivers the front I-frame; false when none waits.
    bool DeliverOne();
    void Trace(int level, const std::string& text) const;
    std::uint64_t NowMs() const { return clock_->nowMicroseconds() / 1000; }

    StreamHost* host_;
    kt::MonotonicClock* clock_;
    kt::Flag stop_{true, false};
    std::unique_ptr<Worker> worker_;
    std::atomic<bool> suspended_{false};
    std::atomic<int> interval_{kInitialInterval};
    mutable kt::Mutex lock_;
    std::deque<Pair> pairs_;
    std::vector<std::uint8_t> pendingHeader_;
    bool headerPending_ = false;
    std::atomic<int> traceLevel_{4}, traceId_{0};
    bool failNextStart_ = false;
};
