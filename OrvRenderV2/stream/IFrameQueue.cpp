/*
 * Paces I-frames from the reading thread to the display's translator. AddHeader and AddFrame build
 * pairs under lock_, and the worker takes them from the front in DeliverOne, one a turn, while the
 * number left decides whether the source is throttled. The stop event ends the worker between
 * steps, and the queue is not destroyed before the worker has ended.
 */
#include "IFrameQueue.h"

#include "CITranslator.h"
#include "ChunkHeader.h"
#include "StreamHost.h"
#include "platform/win_debug_output.h"
#include "platform/win_schedule.h"

IFrameQueue::IFrameQueue(StreamHost* host, kt::MonotonicClock* clock)
    : host_(host), clock_(clock ? clock : &kt::systemMonotonicClock()) {}

IFrameQueue::~IFrameQueue() { Stop(); }

void IFrameQueue::SetTrace(int level, int id) {
    traceLevel_ = level;
    traceId_ = id;
}

void IFrameQueue::Trace(int level, const std::string& text) const {
    if (traceLevel_ < level) return;
    OutputDebugStringA((kt::formatString("ID:%d ", traceId_.load()) + text + "\n").c_str());
}

bool IFrameQueue::Start() {
    Clear();
    if (worker_) return false;
    if (failNextStart_) {
        failNextStart_ = false;
        return false;
    }
    stop_.reset();
    suspended_ = false;
    worker_ = std::make_unique<Worker>(this);
    if (!worker_->start(THREAD_PRIORITY_NORMAL)) {
        // Without this the failed worker would make every later Start answer false.
        worker_.reset();
        return false;
    }
    return true;
}

bool IFrameQueue::Stop() {
    if (!worker_) return true;
    stop_.set();
    suspended_ = false;
    const bool inTime = worker_->waitFor(2000) == WAIT_OBJECT_0;
    if (!inTime) Trace(1, "IFrame queue worker did not end in 2 seconds");
    // Nothing it touches goes before its real end.
    worker_->joinUntilEnded();
    worker_.reset();
    Clear();
    return inTime;
}

bool IFrameQueue::Suspend() {
    if (!worker_) return false;
    suspended_ = true;
    return true;
}

bool IFrameQueue::Resume() {
    if (!worker_) return false;
    suspended_ = false;
    return true;
}

void IFrameQueue::AddHeader(const std::uint8_t* header, std::size_t length) {
    kt::AutoLock g(&lock_);
    if (headerPending_) Trace(2, "IFRAME HEADER WITHOUT ITS FRAME REPLACED");
    pendingHeader_.assign(header, header + length);
    // Pads or cuts to exactly the short size, so the header parsed in DeliverOne always has that
    // many bytes behind it.
    pendingHeader_.resize(kt::OrvHeader::kShortSize, 0);
    headerPending_ = true;
}

void IFrameQueue::AddFrame(const std::uint8_t* data, std::size_t length) {
    kt::AutoLock g(&lock_);
    if (!headerPending_) {
        Trace(1, "NO FRAME HEADERS IN Q");
        return;
    }
    pairs_.push_back({std::move(pendingHeader_), std::vector<std::uint8_t>(data, data + length)});
    pendingHeader_.clear();
    headerPending_ = false;
}

void IFrameQueue::Clear() {
    kt::AutoLock g(&lock_);
    pairs_.clear();
    pendingHeader_.clear();
    headerPending_ = false;
}

std::size_t IFrameQueue::queued() const {
    kt::AutoLock g(&lock_);
    return pairs_.size();
}

bool IFrameQueue::DeliverOne() {
    Pair pair;
    std::size_t left = 0;
    {
        // lock_ is released before the stream lock is taken, so the reading thread can go on
        // queueing during a delivery.
        kt::AutoLock g(&lock_);
        if (pairs_.empty()) {
            Trace(1, "NO FRAMES IN IFRAME Q");
            return false;
        }
        pair = std::move(pairs_.front());
        pairs_.pop_front();
        left = pairs_.size();
    }
    auto* header = new kt::OrvHeader(pair.header.data(), false, true);
    // Twelve frame periods in milliseconds: 24 frames a second give 500.
    interval_ = static_cast<int>(12.0 / header->getFrameRate() * 1000.0);
    {
        kt::AutoLock g(&host_->streamLock());
        kt::CITranslator* t = host_->translator();
        // The translator is handed the header, so it is deleted here only when there is no
        // translator.
        if (t)
            t->takeCompleteFrame(header, pair.frame.data(), static_cast<unsigned>(pair.frame.size()));
        else
            delete header;
    }
    // From 10 to 14 waiting frames nothing changes, which keeps the source from flipping at a
    // single limit.
    if (left > kPauseAbove)
        host_->SetThrottle(true);
    else if (left < kResumeBelow)
        host_->SetThrottle(false);
    return true;
}

void IFrameQueue::Run() {
    bool ready = true;
    std::uint64_t last = NowMs();
    while (!stop_.wait(100)) {
        if (!suspended_) {
            if (ready) {
                // Timed before the delivery, so the time that takes counts toward the interval. A
                // turn that finds the queue empty also uses one up.
                last = NowMs();
                ready = false;
                DeliverOne();
            } else if (NowMs() - last >= static_cast<std::uint64_t>(interval_.load())) {
                ready = true;
            }
        }
        if (stop_.wait(10)) break;
    }
}
