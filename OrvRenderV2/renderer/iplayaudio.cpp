/*
 * Takes decoded frames from a caller, queues them in a ring and plays them from a single playback
 * thread. setFormat stores the format, starts the thread and waits for its jitter algorithm; after
 * that, each lockFields and unlockFields pair fills one frame and queues it. The first commit
 * after a start sizes the ring and initialises the algorithm, and the loop in runNormal then asks
 * it on each poll whether the oldest frame is written to the device, kept or dropped. Commits and
 * decisions meet under the algorithm lock and then the ring lock, and the same algorithm object is
 * announced to a follower as its clock. Synthetic playback uses the same thread entry and stop
 * flag but generates its own samples and touches neither ring nor algorithm.
 */
#include "iplayaudio.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <new>

#include "AudioInfo.h"
#include "debug_switches.h"
#include "jerror.h"
#include "platform/win_thread.h"
#include "renderer_clock.h"
#include "systemflags.h"
#include "ztaudioout.h"

using zt_renderer::RankedLock;

namespace {

// Turns the out-parameter of getMessage into a value usable inside a log call. The exception stays
// with the catch block, which deletes it after logging.
std::string errorText(JError* e) {
    std::string text;
    e->getMessage(text);
    return text;
}

// Silence of a sample size: 0x80 for unsigned 8-bit samples, 0 otherwise.
std::uint8_t silenceByte(unsigned bytesPerSample) { return bytesPerSample == 1 ? 0x80 : 0; }

// Longest wait in startRendering. The algorithm is created before the audio device is opened, so a
// slow device does not use up this time.
constexpr unsigned kStartWaitMs = 5000;

}  // namespace

IPlayAudio* IPlayAudio::create(ZTRenderer::INotificationRecipient* recipient, double playRate) {
    return new IPlayAudio(recipient, playRate);
}

// Both debug values are read here once, so a change to them reaches only players constructed
// later. No thread starts until a format or a synthetic frame arrives.
IPlayAudio::IPlayAudio(ZTRenderer::INotificationRecipient* recipient, double playRate)
    : JThread(""), m_notificationRecipient(recipient), m_playRate(playRate) {
    std::uint32_t value = 0;
    if (zt_renderer::readDebugDword("ProfilingFrame", value) && value != 0) m_bProfiling = true;
    value = 0;
    if (zt_renderer::readDebugDword("AudioJitterAlgorithm", value) && (value == 1 || value == 2)) {
        m_jitterAlgorithm = static_cast<int>(value);
        m_bJitterForced = true;
        ZT_FULL_TRACE(JLOG_DEBUG, "IPlayAudio::IPlayAudio - registry forces the jitter algorithm %d",
                      m_jitterAlgorithm);
    }
}

// Both stops can be called blindly, because each returns at once unless its own mode runs. They
// join the thread before the frames are freed; the loop would otherwise read a deleted frame.
IPlayAudio::~IPlayAudio() {
    stopRendering();
    stopRenderingSynthetic();
    delete m_writerFrame;
    RankedLock ring(m_ringLock);
    clearRing();
}

void IPlayAudio::processParameters(const JParams&, JParams&) {}

// ---- the writer's side ----

bool IPlayAudio::sameFormat(const zt_ci::RawAudioFrameFormat& format, int sampleRate) const {
    // m_formatAccepted comes first because m_format and m_sampleRate mean nothing until setFormat
    // has accepted a format once.
    return m_formatAccepted && format.dwSamplesPerFrame == m_format.dwSamplesPerFrame &&
           format.dwChannels == m_format.dwChannels && format.dwBytesPerSample == m_format.dwBytesPerSample &&
           format.dwAlignment == m_format.dwAlignment && sampleRate == m_sampleRate;
}

// Cheap to call repeatedly: an unchanged format returns at once while playback runs. The rate is
// tested before it is used as a divisor. 160 samples at 8000 Hz make 20 ms and pass; 40 samples at
// 48000 Hz come to 0 whole milliseconds and are refused. A refusal leaves the current format and
// playback as they were.
bool IPlayAudio::setFormat(const zt_ci::RawAudioFrameFormat& format, const zt_ci::ZTAudioInfo& info) {
    const int rate = static_cast<int>(info.getSamplingRate());
    if (m_bRendering && sameFormat(format, rate)) return true;
    // The loops divide by the rate and by the frame's duration.
    if (rate < 1 || format.dwSamplesPerFrame == 0 || format.dwChannels == 0 || format.dwBytesPerSample == 0 ||
        static_cast<std::uint64_t>(format.dwSamplesPerFrame) * 1000 / static_cast<unsigned>(rate) < 1) {
        ZT_LOG(JLOG_ERROR,
               "IPlayAudio::setFormat - refused: %u samples of %u channels, %u bytes each, at %d Hz (frames of at "
               "least 1 ms wanted)",
               format.dwSamplesPerFrame, format.dwChannels, format.dwBytesPerSample, rate);
        return false;
    }
    if (m_bRendering) {
        // Frames of the old size cannot take the new format's samples: the
        // playback starts again in the new one.
        ZT_LOG(JLOG_WARNING, "IPlayAudio::setFormat - the format changed, playback restarts");
        // Joins the thread, which reads m_format and m_sampleRate without a lock, before the two
        // are replaced below.
        stopRendering();
        RankedLock ring(m_ringLock);
        clearRing();
    }
    // A frame handed out but not yet committed has the old size, while unlockFields pads by the
    // new one. It is released, so a pointer from an earlier lockFields is no longer valid after
    // this.
    if (m_writerFrame) {
        delete m_writerFrame;
        m_writerFrame = nullptr;
    }
    m_format = format;
    m_sampleRate = rate;
    m_formatAccepted = true;
    // Must follow the three assignments above, since the new thread works out its frame duration
    // and buffer size from them.
    startRendering();
    return true;
}

// Only one frame is out at a time: a second call without a commit releases the first, and its
// pointer becomes invalid.
bool IPlayAudio::lockFields(zt_ci::RawAudioFrame*& frame) {
    frame = nullptr;
    delete m_writerFrame;
    m_writerFrame = nullptr;
    if (!m_formatAccepted) return false;
    auto* f = new (std::nothrow) AudioFrame(m_format);
    // The frame object can exist although its sample buffer could not be allocated, so both are
    // tested; deleting a null f does nothing.
    if (!f || !f->raw.data) {
        ZT_LOG(JLOG_ERROR, "IPlayAudio::lockFields - no memory for a frame of %u bytes", m_format.getBufferSize());
        delete f;
        return false;
    }
    m_writerFrame = f;
    frame = &f->raw;
    return true;
}

// Takes the frame out of m_writerFrame first, so from here it is either queued or deleted. Each
// path returns true, including a commit without a frame and a frame lost to a full ring; the
// result does not tell whether the frame was queued.
bool IPlayAudio::unlockFields(const FrameDescriptor& descriptor, bool play) {
    const std::uint64_t now = zt_renderer::preciseNow();
    AudioFrame* frame = m_writerFrame;
    m_writerFrame = nullptr;
    if (!frame) return true;
    // The decoder says how many samples it wrote; the rest of the frame (its
    // buffer starts as 0x80 bytes, a loud click in 16-bit PCM) is silence.
    const unsigned sampling = m_format.dwChannels * m_format.dwBytesPerSample;
    // The decoder's count is capped at the frame's own size, so the padding offset cannot pass
    // that many samples. With 100 of 160 mono 16-bit samples written, silence starts at byte 200.
    const unsigned written = std::min(frame->raw.dwSamples, m_format.dwSamplesPerFrame) * sampling;
    const unsigned size = m_format.getBufferSize();
    if (written < size) std::memset(frame->raw.data + written, silenceByte(m_format.dwBytesPerSample), size - written);
    frame->descriptor = descriptor;

    // Held to the end, so the algorithm cannot be deleted here and the playback loop cannot decide
    // between the initialisation and the queuing of the first frame.
    RankedLock algorithm(m_algorithmLock);
    if (!play || !m_algorithm) {
        delete frame;
        return true;
    }
    // First commit for a new algorithm. Frames left from an earlier run are deleted before assign,
    // which would overwrite their pointers and leak them. The capacity is the algorithm's choice,
    // but at least 1 because the index arithmetic divides by it.
    if (!m_algorithm->initialized) {
        RankedLock ring(m_ringLock);
        clearRing();
        m_capacity = m_algorithm->getNumBufferToAllocate();
        if (m_capacity < 1) m_capacity = 1;
        m_ring.assign(static_cast<std::size_t>(m_capacity), nullptr);
        m_writeIndex = 0;
        m_count = 0;
        ZT_FULL_TRACE(JLOG_DEBUG,
                      "IPlayAudio::unlockFields - will try to initialize algo (frame timestamp in ms: %" PRIu64 ")",
                      (descriptor.timestamp + 500) / 1000);
        m_algorithm->initializeAlgo(m_capacity, now, m_pollPeriod.load(), descriptor.timestamp, m_playRate);
    }
    RankedLock ring(m_ringLock);
    // m_writeIndex is the next free slot, and the oldest frame sits m_count slots behind it,
    // wrapping round. Only the write index and the count are stored.
    if (m_count < m_capacity) {
        m_ring[static_cast<std::size_t>(m_writeIndex)] = frame;
        m_writeIndex = (m_writeIndex + 1) % m_capacity;
        ++m_count;
    } else {
        // A full ring loses the newest frame.
        delete frame;
    }
    return true;
}

// Leaves m_capacity and the vector's size alone, so the ring can be used again at once. Before the
// first commit the vector is empty and only the indices are reset.
void IPlayAudio::clearRing() {
    for (AudioFrame*& f : m_ring) {
        delete f;
        f = nullptr;
    }
    m_writeIndex = 0;
    m_count = 0;
}

// Needs at least one queued frame. Adding the capacity keeps the index from going negative: with
// capacity 10, write index 2 and 5 frames queued, the oldest is at (10 + 2 - 5) % 10 = 7.
void IPlayAudio::dropOldest() {
    const int at = (m_capacity + m_writeIndex - m_count) % m_capacity;
    delete m_ring[static_cast<std::size_t>(at)];
    m_ring[static_cast<std::size_t>(at)] = nullptr;
    --m_count;
}

// 0 until the first frame has been committed to an algorithm; after a stop it keeps the last run's
// value.
int IPlayAudio::ringCapacity() {
    RankedLock ring(m_ringLock);
    return m_capacity;
}

// Walks from the oldest slot forwards. With no frames the loop body never runs, so a capacity
// still at 0 is not used as a divisor.
std::vector<std::uint64_t> IPlayAudio::queuedTimestamps() {
    RankedLock ring(m_ringLock);
    std::vector<std::uint64_t> stamps;
    for (int i = 0; i < m_count; ++i)
        stamps.push_back(m_ring[static_cast<std::size_t>((m_capacity + m_writeIndex - m_count + i) % m_capacity)]
                             ->descriptor.timestamp);
    return stamps;
}

// ---- starting and stopping ----

void IPlayAudio::startRendering() {
    // The stop flag is shared by both modes, so this does nothing while synthetic playback runs,
    // just as the synthetic start does nothing while normal playback runs.
    if (!m_bStopped) return;
    // The flags are set before the thread starts because run picks its loop by m_bRendering and
    // the loop ends on m_bStopped. The ready flag is reset first too, or a signal from an earlier
    // run would end the wait below at once.
    m_bStopped = false;
    m_bRendering = true;
    m_algorithmReady.reset();
    try {
        start(15, 0u);
    } catch (JError* e) {
        ZT_LOG(JLOG_ERROR, "IPlayAudio::startRendering() - Could not create thread: %s", errorText(e).c_str());
        delete e;
        // Without a thread nobody would set the ready flag, and the wait would last its full time.
        return;
    }
    // The thread sets the flag on every way out of its set-up; the bound
    // only guards against a set-up that hangs.
    if (!m_algorithmReady.timedWait(kStartWaitMs))
        ZT_LOG(JLOG_ERROR, "IPlayAudio::startRendering() - the playback thread did not start within %u ms",
               kStartWaitMs);
}

void IPlayAudio::startRenderingSynthetic() {
    if (!m_bStopped) return;
    m_bStopped = false;
    // Set before the thread starts, since run chooses by it. No wait follows: this mode takes no
    // committed frames that could arrive too early.
    m_bSynthetic = true;
    try {
        start(15, 0u);
    } catch (JError* e) {
        ZT_LOG(JLOG_ERROR, "IPlayAudio::startRenderingSynthetic() - Could not create thread: %s", errorText(e).c_str());
        delete e;
    }
}

// Do not call this with the algorithm or ring lock held: the loop needs both to finish its pass,
// and join would wait for ever. The stop can take a poll period, as the sleep is not interrupted.
// Queued frames stay in the ring for setFormat, the destructor or the next run's first commit to
// release.
void IPlayAudio::stopRendering() {
    if (m_bStopped || !m_bRendering) return;
    m_bStopped = true;
    try {
        join();
    } catch (JError* e) {
        ZT_LOG(JLOG_ERROR, "PlayAudio::stopRendering - Could not stop thread: %s", errorText(e).c_str());
        delete e;
    }
    // Cleared only after the join; a thread that has just started still reads it in run to choose
    // its loop.
    m_bRendering = false;
}

void IPlayAudio::stopRenderingSynthetic() {
    // The second test keeps this call from stopping normal playback, which shares m_bStopped.
    if (m_bStopped || !m_bSynthetic) return;
    m_bStopped = true;
    try {
        join();
    } catch (JError* e) {
        ZT_LOG(JLOG_ERROR, "PlayAudio::stopRenderingSynthetic - Could not stop thread: %s", errorText(e).c_str());
        delete e;
    }
    m_bSynthetic = false;
}

bool IPlayAudio::setPause(bool paused) {
    // Only the device write is held back. The loop goes on asking the algorithm, so a frame it
    // would play stays queued, while drops still happen.
    m_bPaused = paused;
    return m_bRendering.load();
}

// ---- the master clock ----

int IPlayAudio::getJitterAlgorithm() {
    RankedLock algorithm(m_algorithmLock);
    return m_jitterAlgorithm;
}

// The follower is told the present algorithm at once, or null when there is none. Both locks cover
// the store and the call, so the algorithm cannot be replaced in between.
void IPlayAudio::setMasterAlgorithmRecipient(IMasterAlgo::INotificationRecipient* follower) {
    RankedLock algorithm(m_algorithmLock);
    RankedLock recipient(m_recipientLock);
    m_follower = follower;
    if (m_follower) m_follower->setExternalMasterAlgorithmObject(m_algorithm);
}

bool IPlayAudio::requestMasterPlayWait(int delayMs) {
    RankedLock algorithm(m_algorithmLock);
    if (!m_algorithm) {
        ZT_LOG(JLOG_ERROR, "IPlayAudio::requestMasterPlayWait %p - no algo!", static_cast<void*>(this));
        return false;
    }
    ZT_FULL_TRACE(JLOG_DEBUG, "IPlayAudio::requestMasterPlayWait %p - asking our algo to delay",
                  static_cast<void*>(this));
    // Called under the algorithm lock so that the playback thread cannot delete the algorithm
    // during the request.
    return m_algorithm->requestMasterPlayWait(delayMs);
}

void IPlayAudio::createJitterAlgorithmObject(int frameDuration) {
    RankedLock algorithm(m_algorithmLock);
    RankedLock recipient(m_recipientLock);
    // The follower lets go of the old clock before it is deleted and learns the new one only once
    // it exists. In any other order it could call a deleted object.
    if (m_follower) m_follower->setExternalMasterAlgorithmObject(nullptr);
    delete m_algorithm;
    m_algorithm = createAudioJitterAlgorithm(m_jitterAlgorithm, frameDuration);
    if (m_follower) m_follower->setExternalMasterAlgorithmObject(m_algorithm);
}

void IPlayAudio::destroyJitterAlgorithmObject() {
    RankedLock algorithm(m_algorithmLock);
    RankedLock recipient(m_recipientLock);
    if (m_follower) m_follower->setExternalMasterAlgorithmObject(nullptr);
    delete m_algorithm;
    m_algorithm = nullptr;
}

// ---- the playback thread ----

void IPlayAudio::run() {
    try {
        if (m_bRendering)
            runNormal();
        else if (m_bSynthetic)
            runSynthetic();
    } catch (JError* e) {
        ZT_LOG(JLOG_ERROR, "IPlayAudio::run - the playback thread failed: %s", errorText(e).c_str());
        delete e;
    } catch (const std::exception& e) {
        ZT_LOG(JLOG_ERROR, "IPlayAudio::run - the playback thread failed: %s", e.what());
    }
    // Set again here for a set-up that threw before runNormal could set it; startRendering would
    // otherwise wait its full time.
    m_algorithmReady.set();
}

void IPlayAudio::runNormal() {
    // setFormat accepted only frames of at least 1 ms.
    const int frameDuration = static_cast<int>(static_cast<std::uint64_t>(m_format.dwSamplesPerFrame) * 1000 /
                                               static_cast<unsigned>(m_sampleRate));
    const int frameBytes = static_cast<int>(m_format.getBufferSize());
    // Whole milliseconds, rounded down: 1024 samples at 44100 Hz count as 23.
    m_frameDuration = frameDuration;
    createJitterAlgorithmObject(frameDuration);
    {
        RankedLock algorithm(m_algorithmLock);
        m_pollPeriod = m_algorithm->getPollPeriod();
    }
    // The poll period is stored before this signal because a commit may follow at once, and
    // unlockFields passes the period to initializeAlgo.
    m_algorithmReady.set();
    // Enough device buffers for more than 100 ms: 20 ms frames give 120 / 20 = 6, 30 ms frames
    // give 130 / 30 = 4, and a 150 ms frame gives 1.
    const int buffers = (frameDuration + 100) / frameDuration;
    m_deviceBuffers = buffers;
    m_output = new ZTAudioOut(buffers);
    const int opened = m_output->open(0, frameBytes, static_cast<int>(m_format.dwChannels), m_sampleRate,
                                      static_cast<int>(m_format.dwBytesPerSample * 8), nullptr);
    // A failed open is only logged. The loop still runs, asks the algorithm and removes frames, so
    // the ring does not stay full.
    if (opened != ZTAudioOut::kOk)
        ZT_LOG(JLOG_ERROR, "IPlayAudio::run - cannot open the audio output (ret=%i)", opened);
    std::vector<std::uint8_t> scratch(2 * static_cast<std::size_t>(frameBytes));
    bool first = true;
    while (!m_bStopped) {
        // The first pass runs without a sleep. Later passes read the period anew, and the
        // algorithm lock is released before sleeping so that commits can go on meanwhile.
        if (!first) {
            int period;
            {
                RankedLock algorithm(m_algorithmLock);
                period = m_algorithm->getPollPeriod();
            }
            Sleep(static_cast<DWORD>(period));
        }
        first = false;
        const std::uint64_t now = zt_renderer::preciseNow();
        // Both locks are held for the rest of the pass, including the device write, which keeps
        // the frame pointer valid. A commit waits until the pass ends.
        RankedLock algorithm(m_algorithmLock);
        RankedLock ring(m_ringLock);
        // An empty ring is no decision: the algorithm is not asked, and the next pass sleeps
        // first.
        if (m_count == 0) continue;
        AudioFrame* frame = oldest();
        std::memcpy(scratch.data(), frame->raw.data, static_cast<std::size_t>(frameBytes));
        // The audio still waiting in the device plays before this frame: the
        // clock a follower reads stands that much behind the decision.
        const int waitingMs = m_output->getQueuedBufferCount() * frameDuration;
        // Three waiting buffers of 20 ms are passed on as 60000 µs. This comes before the decision
        // so that the timestamp and its backlog belong together.
        m_algorithm->setDeviceBacklog(static_cast<std::uint64_t>(waitingMs) * 1000, now);
        bool drop = false, resynchronize = false;
        int keep = 0;
        std::int64_t diff = 0;
        int size = frameBytes;
        // Play outranks drop: the drop flag counts only when the answer is false. With 8 frames
        // queued and 3 to keep, 5 are deleted; a keep of 0 or less empties the ring. With neither,
        // the frame stays for the next poll.
        const bool playNow =
            m_algorithm->canPlayAudio(now, frame->descriptor.timestamp, m_count, &drop, &keep, &resynchronize, &diff,
                                      scratch.data(), &size, static_cast<int>(scratch.size()));
        bool played = false;
        if (playNow) {
            if (!m_bPaused) {
                const int r = m_output->writeBuffer(scratch.data(), frameBytes);
                if (r == ZTAudioOut::kOverflow)
                    ZT_FULL_TRACE(
                        JLOG_WARNING,
                        "IPlayAudio::unlockFields - Buffer overflow when sending the audio buffer to the output");
                else if (r == ZTAudioOut::kStarving)
                    ZT_FULL_TRACE(
                        JLOG_WARNING,
                        "IPlayAudio::unlockFields - Buffer starving when sending the audio buffer to the output");
                else if (r != ZTAudioOut::kOk)
                    ZT_LOG(JLOG_ERROR, "IPlayAudio::unlockFields - cannot send the audio buffer to the ouptut (ret=%i)",
                           r);
                // Must come before dropOldest, which deletes the frame.
                if (m_bProfiling) profilePlayed(*frame, waitingMs);
                // The frame goes whatever the write returned, so a failed write loses it instead
                // of trying it again.
                dropOldest();
                played = true;
            }
        } else if (drop) {
            while (m_count > keep && m_count > 0) dropOldest();
            ZT_FULL_TRACE(JLOG_DEBUG,
                          "IPlayAudio::unlockFields - Regulation algorithm drops this frame and cleaned up");
        } else {
            ZT_FULL_TRACE(JLOG_DEBUG,
                          "IPlayAudio::unlockFields - Regulation algorithm waits before to play this frame");
        }
        (void)played;
        // Counts decisions, not frames: a frame told to wait for two polls and then played adds
        // three.
        ++m_examinedFrames;
    }
    m_output->close();
    delete m_output;
    m_output = nullptr;
    // From here unlockFields finds no algorithm and releases what it is given, and the follower
    // has no master.
    destroyJitterAlgorithmObject();
}

void IPlayAudio::profilePlayed(const AudioFrame& frame, int waitingMs) {
    const std::uint64_t nowMs = zt_renderer::preciseNow() / 1000;
    // 0 for the first frame profiled, which has no predecessor.
    const std::uint64_t sinceLast = m_lastProfileMs ? nowMs - m_lastProfileMs : 0;
    m_lastProfileMs = nowMs;
    // The frame's stream time on the wall clock's scale before subtracting.
    const std::int64_t latencyUs =
        static_cast<std::int64_t>(zt_renderer::now()) -
        static_cast<std::int64_t>(zt_renderer::streamTimeToWallClock(frame.descriptor.timestamp));
    // Rounds to the nearest millisecond, halves away from zero: 1500 µs gives 2 and -1500 µs gives
    // -2. The device's waiting audio is added because it plays before this frame.
    const std::int64_t latencyMs = (latencyUs >= 0 ? latencyUs + 500 : latencyUs - 500) / 1000 + waitingMs;
    ZT_LOG(JLOG_TRACE,
           "IPlayAudio::unlockFields(%p) played \t%" PRIu64 "  \t%" PRIu64 "  \t%" PRIu64 " \t%" PRId64 " \t%" PRId64
           " \t%lu",
           static_cast<void*>(this), m_examinedFrames, sinceLast, std::uint64_t{0},
           static_cast<std::int64_t>(waitingMs), latencyMs, 0ul);
}

// ---- synthetic frames ----

int IPlayAudio::syntheticKindOf(std::uint16_t systemFlags) {
    // The tests run in order and the first match wins.
    const SystemFlags f(systemFlags);
    if (f.isTypeC()) return 1;
    if (f.isTypeN()) return 2;
    if (f.isTypeF()) return 3;
    if (f.isTypeD()) return 4;
    return 0;
}

// Kinds 1 to 4 give that many tones, anything else five. Five tones, four gaps and the tail make 9
// * 1250 + 3750 = 15000 samples, exactly the 30000 bytes demanded of the buffer; more tones or
// longer blocks need a larger one.
int IPlayAudio::fillSyntheticPattern(int kind, std::uint8_t* buffer, int size) {
    if (!buffer || size < kSyntheticBufferBytes) return 0;
    const int tones = kind >= 1 && kind <= 4 ? kind : 5;
    auto* samples = reinterpret_cast<std::int16_t*>(buffer);
    int at = 0;
    auto put = [&](std::int16_t v) { std::memcpy(samples + at++, &v, sizeof v); };
    for (int t = 0; t < tones; ++t) {
        if (t > 0)
            for (int i = 0; i < kSyntheticBlockSamples; ++i) put(0);
        // The phase restarts in each block. 1088 * 1250 / 8000 is exactly 170 periods, so the tone
        // meets the silence around it at a zero crossing, without a click.
        for (int i = 0; i < kSyntheticBlockSamples; ++i)
            put(static_cast<std::int16_t>(
                std::lround(kSyntheticPeak * std::sin(2.0 * M_PI * kSyntheticToneHz * i / kSyntheticRate))));
    }
    for (int i = 0; i < kSyntheticTailSamples; ++i) put(0);
    return at * 2;
}

void IPlayAudio::writerSetFrameSynthetic(const FrameDescriptor& descriptor) {
    const int kind = syntheticKindOf(descriptor.systemFlags);
    // The pattern is built once when the thread starts, so a new kind needs a restart. The kind is
    // stored after the old thread has been joined and before the new one reads it.
    if (kind != m_syntheticKind) {
        stopRenderingSynthetic();
        m_syntheticKind = kind;
        ZT_FULL_TRACE(JLOG_WARNING, "IPlayAudio::writerSetFrameSynthetic - Synthetic frame changed");
    }
    ZT_FULL_TRACE(JLOG_WARNING, "IPlayAudio::writerSetFrameSynthetic - Synthetic frame is %i", kind);
    // Further frames of the same kind let the running pattern continue instead of starting it
    // over.
    if (!m_bSynthetic) {
        startRenderingSynthetic();
        ZT_FULL_TRACE(JLOG_WARNING, "IPlayAudio::writerSetFrameSynthetic - Start playing synthetic frame");
    }
}

void IPlayAudio::runSynthetic() {
    m_output = new ZTAudioOut(kSyntheticBuffers);
    m_output->open(0, kSyntheticChunkBytes, 1, kSyntheticRate, 16, nullptr);
    // Without memory the length stays 0, which keeps the inner loop from running and from dividing
    // by it; the thread then only sleeps until it is stopped.
    m_syntheticBuffer.reset(new (std::nothrow) std::uint8_t[kSyntheticBufferBytes]);
    m_syntheticLength =
        m_syntheticBuffer ? fillSyntheticPattern(m_syntheticKind, m_syntheticBuffer.get(), kSyntheticBufferBytes) : 0;
    m_syntheticIndex = 0;
    while (!m_bStopped) {
        // A write that fails (no device) or is skipped ends the pass: the
        // loop sleeps and looks at the stop flag on every pass.
        while (!m_bStopped && m_syntheticLength > 0 && m_output->getQueuedBufferCount() < kSyntheticBuffers) {
            const bool room = m_syntheticIndex + kSyntheticChunkBytes <= m_syntheticLength;
            const int r =
                room ? m_output->writeBuffer(m_syntheticBuffer.get() + m_syntheticIndex, kSyntheticChunkBytes) : -1;
            // The position wraps by remainder. A two-tone pattern has 15000 bytes: at 14720 only
            // 280 are left, so that chunk is skipped and the next starts at 15040 % 15000 = 40.
            // Lengths and steps are even, so a 16-bit sample is never split.
            m_syntheticIndex = (m_syntheticIndex + kSyntheticChunkBytes) % m_syntheticLength;
            ZT_FULL_TRACE(JLOG_DEBUG,
                          "IPlayAudio::writerSetFrameSynthetic - play synthetic frame (m_uSyntheticBufferIndex=%u)",
                          static_cast<unsigned>(m_syntheticIndex));
            // A starving answer does not end the pass, so the device is filled again up to its ten
            // buffers.
            if (r != ZTAudioOut::kOk && r != ZTAudioOut::kStarving) break;
        }
        // One chunk lasts 20 ms and up to ten are queued, so a sleep that runs late still leaves
        // audio to play.
        Sleep(20);
    }
    m_output->close();
    delete m_output;
    m_output = nullptr;
    m_syntheticBuffer.reset();
    m_syntheticLength = 0;
    ZT_FULL_TRACE(JLOG_DEBUG, "IPlayAudio::run - done");
}
