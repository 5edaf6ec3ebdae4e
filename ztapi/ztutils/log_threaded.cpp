// Threaded log outputs and inputs: the bounded queue with its lost count and
// overflow notice, the writer loop with its retry, the reader loop, and
// their stops.
//
// Locks: the JLog lock may be held when an output's lock is taken (dispatch
// calls write); the writer thread never holds its output's lock while it
// calls writeMessage, and stop logs only after releasing it, so a writer
// that logs cannot deadlock against the thread that stops it.
#include "log_threaded.h"

#include <exception>

#include "jerror.h"
#include "log_build.h"
#include "platform/win_thread.h"

namespace {

constexpr int kStopIndex = 0;
constexpr int kQueueIndex = 2;

std::uint64_t deadlineAfter(const JTime* grace) { return (JTime::now() + (grace ? *grace : JTime())).getValue(); }

}  // namespace

// ============================================================== JLogThreadedOutput

JLogThreadedOutput::JLogThreadedOutput(const std::string& name, int queueLimit, int priority, bool start)
    : GenericOutput(name),
      JThread(name),
      m_iQueueLimit(queueLimit > 0 ? queueLimit : kDefaultQueueLimit),
      m_iPriority(priority),
      m_bStartAsked(start) {}

JLogThreadedOutput::~JLogThreadedOutput() {
    stopWriter();
    delete m_pSemaphore;
}

void JLogThreadedOutput::startWhenAsked() {
    if (m_bStartAsked) start();
}

void JLogThreadedOutput::stopWriter() {
    if (m_bStopped) return;
    m_bStopped = true;
    const JTime none;
    stop(&none, true);
}

bool JLogThreadedOutput::isWriterRunning() { return getHandle() != INVALID_HANDLE_VALUE; }

unsigned JLogThreadedOutput::getLostCount() {
    JAutoLock lock(m_oLock);
    return m_uLost;
}

std::size_t JLogThreadedOutput::getQueuedCount() {
    JAutoLock lock(m_oLock);
    return m_qQueue.size();
}

void JLogThreadedOutput::start() {
    {
        JAutoLock lock(m_oLock);
        if (m_pSemaphore) return;
        m_pSemaphore = new JSemaphore(0, m_iQueueLimit);
        m_oStop.reset();
    }
    // Started without the output lock: starting a thread may log.
    try {
        // Not JThread::start: the thread would reach run() through this
        // object's table while a derived part may still be constructed.
        startThread(&JLogThreadedOutput::writerEntry, this, m_iPriority, 0u);
    } catch (JError*) {
        JAutoLock lock(m_oLock);
        delete m_pSemaphore;
        m_pSemaphore = nullptr;
        m_uLost += static_cast<unsigned>(m_qQueue.size());  // queued meanwhile, for no writer
        m_qQueue.clear();
        throw;
    }
}

JLogMsg JLogThreadedOutput::overflowNotice(unsigned lost) const {
    const std::string text = JLog::format("### LOG OVERFLOW, LOST %u MESSAGES ###", lost);
    return JLogMsg(JLOG_WARNING, text.c_str(), JTime::now(), GetCurrentProcessId(), 0, name.c_str(),
                   JLog::getApplicationName().c_str(), "", "", 0, "");
}

bool JLogThreadedOutput::announceLosses() {
    if (m_uLost == 0) return true;
    JLogMsg notice = overflowNotice(m_uLost);
    if (m_pSemaphore) {
        try {
            m_pSemaphore->release();
        } catch (JError* e) {
            delete e;  // no room for the notice either
            return false;
        }
        m_qQueue.push_back(std::move(notice));
        m_uLost = 0;
        return true;
    }
    if (!writeMessage(notice)) return false;
    m_uLost = 0;
    return true;
}

bool JLogThreadedOutput::accept(const JLogMsg& msg) {
    JAutoLock lock(m_oLock);
    if (!announceLosses()) {
        ++m_uLost;  // the message in hand is not tried
        return false;
    }
    if (m_pSemaphore) {
        try {
            m_pSemaphore->release();
        } catch (JError* e) {
            // Full: counted, and announced in front of the first message
            // accepted once the writer has taken some.
            delete e;
            ++m_uLost;
            return false;
        }
        m_qQueue.push_back(msg);
        return true;
    }
    if (writeMessage(msg)) return true;
    if (zt_utils::logbuild::countsFailedLines()) ++m_uLost;
    return false;
}

void JLogThreadedOutput::write(const JLogMsg& msg) { accept(msg); }

bool JLogThreadedOutput::stop(const JTime* grace, bool join) {
    bool ok = true;
    if (isWriterRunning()) {
        try {
            m_uStopDeadline.store(deadlineAfter(grace));
            m_oStop.set();
            if (join) {
                JThread::join();
                ok = true;
            } else {
                ok = tryJoin();
            }
        } catch (JError* e) {
            delete e;
            ok = false;
        }
    }
    if (!ok) return false;
    unsigned lost;
    {
        JAutoLock lock(m_oLock);
        delete m_pSemaphore;
        m_pSemaphore = nullptr;
        // Nothing is left to write what is still queued (a writer that never
        // got to its drain).
        m_uLost += static_cast<unsigned>(m_qQueue.size());
        m_qQueue.clear();
        lost = m_uLost;
        m_uLost = 0;
    }
    if (lost != 0) JLog::log(JLOG_WARNING, "### %s LOG OVERFLOW, LOST %u MESSAGES ###", name.c_str(), lost);
    return true;
}

void JLogThreadedOutput::writerEntry(void* output) { static_cast<JLogThreadedOutput*>(output)->writerLoop(); }

void JLogThreadedOutput::writerLoop() {
    JSemaphore* queued;
    {
        JAutoLock lock(m_oLock);
        queued = m_pSemaphore;
    }
    JWaitableTimer retry(false);
    JWaitForMultipleObjects wait(m_oStop, retry, *queued, false);
    JLogMsg pending;
    bool hasPending = false;
    for (;;) {
        const unsigned index = wait.wait();
        if (index == kStopIndex) break;
        if (index == kQueueIndex) {
            JAutoLock lock(m_oLock);
            // A message still waiting for its retry gives way to the newer
            // one: it is lost, and counted so.
            if (hasPending) ++m_uLost;
            pending = std::move(m_qQueue.front());
            m_qQueue.pop_front();
            hasPending = true;
        } else {
            retry.stop();
            if (!hasPending) continue;
        }
        if (writeMessage(pending))
            hasPending = false;
        else
            retry.start(m_oRetryDelay);
    }
    // Stopped: what is queued is written until the deadline or the first
    // failure, the rest counted lost.
    {
        JAutoLock lock(m_oLock);
        if (hasPending) ++m_uLost;
        bool failed = false;
        while (!m_qQueue.empty()) {
            if (!failed && JTime::now().getValue() < m_uStopDeadline.load()) {
                const JLogMsg copy = m_qQueue.front();
                m_oLock.unlock();
                failed = !writeMessage(copy);
                m_oLock.lock();
            } else {
                ++m_uLost;
            }
            m_qQueue.pop_front();
        }
        delete m_pSemaphore;
        m_pSemaphore = nullptr;
    }
    onWriterExit();
}

// ============================================================== JLogThreadedInput

JLogThreadedInput::JLogThreadedInput(const std::string& name, int priority, bool start)
    : GenericInput(name),
      JThread(name),
      m_iPriority(priority),
      m_bStartAsked(start),
      m_oRetryDelay(zt_utils::logbuild::inputRetryDelayMs()) {}

JLogThreadedInput::~JLogThreadedInput() { stopReader(); }

void JLogThreadedInput::startWhenAsked() {
    if (m_bStartAsked) start();
}

void JLogThreadedInput::stopReader() {
    if (m_bStopped) return;
    m_bStopped = true;
    const JTime none;
    stop(&none, true);
}

void JLogThreadedInput::start() {
    if (m_bStarted) return;
    m_bStarted = true;
    m_oStop.reset();
    startThread(&JLogThreadedInput::readerEntry, this, m_iPriority, 0u);
}

bool JLogThreadedInput::stop(const JTime* grace, bool join) {
    if (!isReaderRunning()) return true;
    try {
        m_uStopDeadline.store(deadlineAfter(grace));
        m_oStop.set();
        try {
            interruptReceive();
        } catch (JError* e) {
            delete e;  // the receive ends within a second without it
        }
        if (join) {
            JThread::join();
            return true;
        }
        return tryJoin();
    } catch (JError* e) {
        delete e;
        return false;
    }
}

void JLogThreadedInput::readerEntry(void* input) { static_cast<JLogThreadedInput*>(input)->readerLoop(); }

void JLogThreadedInput::readerLoop() {
    using namespace zt_utils::logbuild;
    JLogMsg msg;
    // What escapes a receive or a delivery: ends the reader (renderer), or
    // is reported, and the loop goes on (plug-ins).
    auto survives = [this](std::exception_ptr escaped) {
        if (inputEndsOnEscapedError()) std::rethrow_exception(escaped);
        try {
            std::rethrow_exception(escaped);
        } catch (JError* e) {
            caughtInside(e, __FILE__, __LINE__);
        } catch (const std::exception& e) {
            JLog::log(JLOG_ERROR, "%s: unexpected exception while receiving: %s", name.c_str(), e.what());
        }
    };
    try {
        JWaitableTimer retry(false);
        JWaitForMultipleObjects wait(m_oStop, retry, false);
        for (;;) {
            if (m_oStop.timedWait(0)) break;
            int r;
            try {
                r = receiveMessage(msg);
            } catch (...) {
                survives(std::current_exception());
                r = -1;
            }
            if (r == 0) continue;
            if (r < 0) {
                retry.stop();
                retry.start(m_oRetryDelay);
                if (wait.wait() == 0) {
                    retry.stop();
                    break;
                }
                continue;
            }
            try {
                if (msg.level == 0 && msg.text == "RELOAD_CONFIG") {
                    JLog::configure(1);
                    if (announcesReload()) JLog::log(JLOG_INFO, "%s", "---- LOG CONFIGURATION RELOADED ----");
                } else {
                    dispatch(msg);
                }
            } catch (...) {
                survives(std::current_exception());
            }
        }
    } catch (JError* e) {
        delete e;  // ends the reader; the input stays in the input list
    } catch (const std::exception& e) {
        // Nothing may leave the thread's top.
        JLog::log(JLOG_ERROR, "%s: unexpected exception while receiving: %s", name.c_str(), e.what());
    }
    onReaderExit();
}
