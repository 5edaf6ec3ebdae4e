// The fast file writer: the producer's copy into the ring, the hand-over of
// full buffers, the writer thread and the finalisation.
//
// Locks: the buffer lock guards the fills, the notification lists, the
// current index and the pending error; the file lock guards the file object,
// its position and the total. The two are never held together. The producer
// copies into its current slot without a lock: the writer touches only full
// slots, and a slot becomes the producer's again only after the producer has
// seen it emptied under the buffer lock.
#include "jfastio.h"

#include <algorithm>
#include <cstring>

#include "JLog.h"
#include "jerror.h"

namespace {

constexpr unsigned kTraceStats = 0x80000;

unsigned roundUp(unsigned n, unsigned a) { return a ? (n + a - 1) & ~(a - 1) : n; }

void logCaught(JError* e) { JLog::logCaught(e, __FILE__, __LINE__); }

}  // namespace

JFastIOSocket::JFastIOSocket(const char* fileName, int mode, int bufferSize, int bufferCount, unsigned* traceFlags,
                             const std::string& name)
    : JSocket(traceFlags, name), JThread(std::string()), m_sFileName(fileName ? fileName : "") {
    setName("JFastIOSocket - filename=" + m_sFileName);
    try {
        if (mode != 2) throw new JTextError("JFastIOSocket only supports write only mode", __FILE__, __LINE__);
        m_pFile = new JDirectIOSocket(m_sFileName.c_str(), 2, true);
        const unsigned alignment = m_pFile->getAlignment();
        if (bufferCount < 1 || bufferSize <= 0 || static_cast<unsigned>(bufferSize) % alignment != 0)
            throw new JTextError(__FILE__, __LINE__,
                                 "JFastIOSocket needs at least one buffer of a positive multiple of %u bytes",
                                 alignment);
        m_uBufferSize = static_cast<unsigned>(bufferSize);
        m_vSlots.resize(static_cast<std::size_t>(bufferCount));
        for (Slot& s : m_vSlots) {
            s.data = static_cast<char*>(JDirectIOSocket::allocatePages(m_uBufferSize, alignment));
            if (!s.data) throw new JTextError("Could not allocate aligned memory", __FILE__, __LINE__);
        }
        // Not start(): its thread would reach run() through this object's
        // table while a derived class is still being constructed.
        startThread(&JFastIOSocket::writerEntry, this, 1, 0u);
    } catch (JError* e) {
        logCaught(e);
        for (Slot& s : m_vSlots) JDirectIOSocket::freePages(s.data);
        delete m_pFile;
        m_pFile = nullptr;
        throw;
    }
}

void JFastIOSocket::finish() {
    if (m_bFinished) return;
    m_bFinished = true;
    const bool cut = m_pFile && !m_bFinalized;
    bool drained = !cut;
    if (cut) {
        try {
            drain();
            drained = true;
        } catch (JError* e) {
            logCaught(e);
            delete e;
        }
    }
    m_oStop.set();
    try {
        join();
    } catch (JError* e) {
        logCaught(e);
        delete e;
    }
    // A refused buffer that the writer then wrote after all (a full signal
    // still pending) leaves nothing behind: the drain's padding is cut as
    // after a drain that succeeded.
    if (!drained && std::none_of(m_vSlots.begin(), m_vSlots.end(), [](const Slot& s) { return s.fill != 0; })) {
        drained = true;
        JAutoLock lock(m_oFileLock);
        if (m_bDrainPadded) m_uTotal -= m_uDrainPad;
    }
    // The writer is gone: whatever the ring still holds never reached the
    // disk, and the file is cut to what did.
    if (!drained) {
        std::size_t lost = 0;
        for (Slot& s : m_vSlots) {
            lost += s.fill;
            for (auto& n : s.notifications) n.first->notifyFailed();
        }
        JLog::log(JLOG_ERROR,
                  JLog::format("JFastIOSocket(%s): %zu buffered bytes could not be written", m_sFileName.c_str(), lost),
                  __FILE__, __LINE__, "JFastIOSocket", this);
    }
    if (cut) {
        m_bFinalized = true;
        try {
            reopenPlainAndCut();
        } catch (JError* e) {
            logCaught(e);
            delete e;
        }
    }
    if (m_pPendingError) {
        logCaught(m_pPendingError);
        delete m_pPendingError;
        m_pPendingError = nullptr;
    }
}

JFastIOSocket::~JFastIOSocket() {
    finish();
    delete m_pFile;
    for (Slot& s : m_vSlots) JDirectIOSocket::freePages(s.data);
}

int JFastIOSocket::writeToFile(const void* data, int length) { return m_pFile->write(data, length); }

unsigned JFastIOSocket::getAlignment() { return m_pFile ? m_pFile->getAlignment() : 0; }

std::uint64_t JFastIOSocket::getTotal() {
    JAutoLock lock(m_oFileLock);
    return m_uTotal;
}

void JFastIOSocket::assertionFailed(const char* condition, int line) {
    JLog::log(JLOG_ERROR, std::string("ASSERTION FAILED (") + condition + ")", __FILE__, line, "JFastIOSocket", this);
}

// ---- the producer ------------------------------------------------------------

unsigned JFastIOSocket::copyFrom(JIOVecArray& io, char* dest, unsigned room) {
    unsigned copied = 0;
    while (copied < room && io.remaining() > 0) {
        // Empty buffers are passed over (advancing by a count of the next
        // buffer's bytes steps past them).
        const JIOVec* v = io.current();
        unsigned k = 0;
        while (k < io.count() && v[k].length == 0) ++k;
        if (k == io.count()) break;
        const unsigned step = std::min(room - copied, v[k].length);
        std::memcpy(dest + copied, v[k].buffer, step);
        io.advance(step);
        copied += step;
    }
    return copied;
}

void JFastIOSocket::reportPendingLocked() {
    if (!m_pPendingError) return;
    JError* e = m_pPendingError;
    m_pPendingError = nullptr;
    throw e;
}

void JFastIOSocket::addNotification(Slot& slot, JWriteNotifier* notifier, int value) {
    JAutoLock lock(m_oBufferLock);
    slot.notifications.emplace_back(notifier, value);
}

void JFastIOSocket::addFill(Slot& slot, unsigned count) {
    JAutoLock lock(m_oBufferLock);
    slot.fill += count;
}

void JFastIOSocket::reportPending() {
    JAutoLock lock(m_oBufferLock);
    reportPendingLocked();
}

void JFastIOSocket::handOver() {
    JAutoLock lock(m_oBufferLock);
    m_vSlots[m_uCurrent].fill = m_uBufferSize;
    m_oFull.set();
    m_uCurrent = (m_uCurrent + 1) % m_vSlots.size();
    waitForCurrentSlotLocked();
}

void JFastIOSocket::waitForCurrentSlotLocked() {
    // Waiting on a slot the writer cannot empty would never end: its error
    // is thrown here, even in the middle of a write.
    while (m_vSlots[m_uCurrent].fill != 0) {
        m_oBufferLock.unlock();
        m_oFreed.wait();
        m_oBufferLock.lock();
        reportPendingLocked();
    }
}

void JFastIOSocket::resumeAfterFailedDrain() {
    JAutoLock lock(m_oBufferLock);
    if (!m_bDrainPadded) return;
    // Its zeros stay in the file, as the padding of an aligned record does.
    m_bDrainPadded = false;
    m_uDrainPad = 0;
    m_uCurrent = (m_uCurrent + 1) % m_vSlots.size();
    waitForCurrentSlotLocked();
}

void JFastIOSocket::writevNotify(const JIOVec* buffers, int count, JWriteNotifier* notifier) {
    if (m_bFinalized) {
        int sum = 0;
        try {
            JAutoLock lock(m_oFileLock);
            std::uint32_t expected = 0;
            for (int i = 0; i < count; ++i) {
                const int n = writeToFile(buffers[i].buffer, static_cast<int>(buffers[i].length));
                if (n != static_cast<int>(buffers[i].length)) assertionFailed("n==pBufs->bufLength", __LINE__);
                sum += n;
                expected += buffers[i].length;
            }
            if (sum != static_cast<int>(expected)) assertionFailed("r==(int)nTotalBufsLength", __LINE__);
        } catch (JError* e) {
            logCaught(e);
            if (notifier) notifier->notifyFailed();
            throw;
        }
        if (notifier) notifier->notifyWritten(sum);
        return;
    }

    // The writer's error is thrown before anything of this write is taken,
    // or after all of it (data and padding) is in the ring, never between
    // the two: a write cut short of its padding would shift every later
    // record off its alignment.
    reportPending();
    resumeAfterFailedDrain();
    JIOVecArray io(buffers, count > 0 ? static_cast<unsigned>(count) : 0u);
    const unsigned n = io.remaining();
    const unsigned a = getAlignment();
    unsigned pad = roundUp(n, a) - n;
    const int value = static_cast<int>(n + pad);
    if (n == 0) {
        if (notifier) notifier->notifyWritten(0);
        return;
    }

    while (m_vSlots[m_uCurrent].fill + io.remaining() >= m_uBufferSize) {
        Slot& s = m_vSlots[m_uCurrent];
        const unsigned room = m_uBufferSize - s.fill;
        if (copyFrom(io, s.data + s.fill, room) != room) assertionFailed("nBytesToWrite==nWrittenBytes", __LINE__);
        if (io.remaining() == 0 && notifier) {
            addNotification(s, notifier, value);
            notifier = nullptr;
        }
        handOver();
    }
    if (io.remaining() > 0) {
        Slot& s = m_vSlots[m_uCurrent];
        const unsigned rest = io.remaining();
        if (copyFrom(io, s.data + s.fill, rest) != rest)
            assertionFailed("nWrittenBytes==io_it.bufs_length()", __LINE__);
        if (notifier) addNotification(s, notifier, value);
        addFill(s, rest);
    }

    while (pad > 0 && m_vSlots[m_uCurrent].fill + pad >= m_uBufferSize) {
        Slot& s = m_vSlots[m_uCurrent];
        const unsigned room = m_uBufferSize - s.fill;
        std::memset(s.data + s.fill, 0, room);
        pad -= room;
        handOver();
    }
    if (pad > 0) {
        Slot& s = m_vSlots[m_uCurrent];
        std::memset(s.data + s.fill, 0, pad);
        addFill(s, pad);
    }
    reportPending();
}

void JFastIOSocket::writeNotify(const void* buffer, int size, JWriteNotifier* notifier) {
    JIOVec v{const_cast<void*>(buffer), size > 0 ? static_cast<std::uint32_t>(size) : 0u};
    writevNotify(&v, 1, notifier);
}

int JFastIOSocket::write(const void* buffer, int size) {
    const bool padded = !m_bFinalized;
    const unsigned a = getAlignment();
    writeNotify(buffer, size, nullptr);
    return padded ? static_cast<int>(roundUp(static_cast<unsigned>(size), a)) : size;
}

int JFastIOSocket::writev(const JIOVec* buffers, int count) {
    const bool padded = !m_bFinalized;
    const unsigned a = getAlignment();
    std::uint32_t n = 0;
    for (int i = 0; i < count; ++i) n += buffers[i].length;
    writevNotify(buffers, count, nullptr);
    return padded ? static_cast<int>(roundUp(n, a)) : static_cast<int>(n);
}

// ---- finalisation --------------------------------------------------------------

unsigned JFastIOSocket::drain() {
    {
        JAutoLock lock(m_oBufferLock);
        reportPendingLocked();
        Slot& s = m_vSlots[m_uCurrent];
        if (!m_bDrainPadded) {
            if (s.fill != 0) {
                m_uDrainPad = m_uBufferSize - s.fill;
                std::memset(s.data + s.fill, 0, m_uDrainPad);
                s.fill = m_uBufferSize;
                m_bDrainPadded = true;
            } else {
                m_uDrainPad = 0;
            }
        }
        // Also after a failed drain: the writer tries a refused buffer again
        // only when told that one is full.
        m_oFull.set();
    }
    for (;;) {
        {
            JAutoLock lock(m_oBufferLock);
            reportPendingLocked();
            const bool busy = std::any_of(m_vSlots.begin(), m_vSlots.end(), [](const Slot& s) { return s.fill != 0; });
            if (!busy) break;
        }
        m_oFreed.wait();
    }
    const unsigned pad = m_uDrainPad;
    {
        JAutoLock lock(m_oBufferLock);
        m_bDrainPadded = false;
        m_uDrainPad = 0;
    }
    {
        JAutoLock lock(m_oFileLock);
        m_uTotal -= pad;
    }
    // Only now, with everything in the file: a drain that failed leaves the
    // stream buffering, able to be flushed again.
    m_bFinalized = true;
    return pad;
}

void JFastIOSocket::reopenPlainAndCut() {
    JAutoLock lock(m_oFileLock);
    // Opened before the direct file is given up, so a failure keeps it.
    JFileSocket* plain = new JFileSocket(m_sFileName.c_str(), 1, true);
    delete m_pFile;
    m_pFile = plain;
    m_pFile->truncate(static_cast<std::int64_t>(m_uTotal));
}

void JFastIOSocket::flush() {
    if (m_bFinalized) return;
    drain();
    // Also when nothing was padded: later writes come unpadded, which the
    // direct file would refuse.
    reopenPlainAndCut();
}

int JFastIOSocket::rewind() {
    if (!m_bFinalized) {
        drain();
        reopenPlainAndCut();
    }
    JAutoLock lock(m_oFileLock);
    m_pFile->seek(static_cast<std::int64_t>(0), 0);
    return 0;
}

// ---- the writer thread ---------------------------------------------------------

void JFastIOSocket::writeStatistics(std::uint64_t total) {
    const JTime now = JTime::now();
    if (m_oLastSample < now) {
        const std::uint64_t rate = (total - m_uLastTotal) * 1000000u / static_cast<std::uint64_t>(now - m_oLastSample);
        m_uAverage = (m_uAverage * 7 + rate) >> 3;
        m_oLastSample = now;
        m_uLastTotal = total;
    }
    if (now < JTime(m_oStart.getValue() + m_uReports * 1000000u)) return;
    unsigned current;
    {
        JAutoLock lock(m_oBufferLock);
        current = m_uCurrent;
    }
    const std::size_t count = m_vSlots.size();
    const unsigned lag = static_cast<unsigned>((count + current - m_uWriterIndex) % count);
    const unsigned lagMs =
        m_uAverage ? static_cast<unsigned>(std::uint64_t(m_uBufferSize) * lag * 1000u / m_uAverage) : 0u;
    JLog::trace(this, "lag = %d buffer (%u ms), avg bytes/second = %u.", static_cast<int>(lag), lagMs,
                static_cast<unsigned>(m_uAverage));
    ++m_uReports;
}

void JFastIOSocket::writerEntry(void* stream) { static_cast<JFastIOSocket*>(stream)->writerLoop(); }

void JFastIOSocket::run() { writerLoop(); }

void JFastIOSocket::writerLoop() {
    m_oStart = JTime::now();
    JWaitForMultipleObjects wait(m_oStop, m_oFull, false);
    for (;;) {
        if (wait.wait() == 0) return;
        for (;;) {
            Slot* slot;
            {
                JAutoLock lock(m_oBufferLock);
                slot = &m_vSlots[m_uWriterIndex];
                if (slot->fill != m_uBufferSize) break;
            }
            JError* error = nullptr;
            std::uint64_t total = 0;
            {
                JAutoLock lock(m_oFileLock);
                try {
                    const int n = writeToFile(slot->data, static_cast<int>(m_uBufferSize));
                    if (n != static_cast<int>(m_uBufferSize))
                        throw new JTextError(__FILE__, __LINE__, "JFastIOSocket: %d of %u bytes written", n,
                                             m_uBufferSize);
                    m_uTotal += m_uBufferSize;
                } catch (JError* e) {
                    logCaught(e);
                    error = e;
                    // Back to where the buffer began, so that writing it again
                    // neither duplicates what part of it reached the file nor
                    // leaves a gap.
                    try {
                        m_pFile->seek(static_cast<std::int64_t>(m_uTotal), 0);
                    } catch (JError* e2) {
                        logCaught(e2);
                        delete e2;
                    }
                }
                total = m_uTotal;
            }
            if (!error) {
                if (isTraceEnabled(kTraceStats)) writeStatistics(total);
                for (auto& n : slot->notifications) {
                    try {
                        n.first->notifyWritten(n.second);
                    } catch (JError* e) {
                        logCaught(e);
                        delete e;
                    }
                }
            }
            JAutoLock lock(m_oBufferLock);
            m_oFreed.set();
            if (error) {
                if (!m_pPendingError)
                    m_pPendingError = error;
                else
                    delete error;
                break;
            }
            slot->fill = 0;
            slot->notifications.clear();
            m_uWriterIndex = (m_uWriterIndex + 1) % m_vSlots.size();
        }
    }
}
