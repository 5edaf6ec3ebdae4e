// Log outputs and inputs with a thread of their own.
//
// A threaded output's write only queues the message (at most queueLimit
// wait; later ones are counted lost and announced by an overflow notice in
// front of the next message that finds room), and its writer thread writes
// each one with writeMessage, trying a failed one again after the retry
// delay. Before the thread is started, and after it is stopped, write calls
// writeMessage at once on the caller's thread, and a failure counts the
// message lost.
//
// A threaded input's reader thread receives messages with receiveMessage
// and hands them to the log service until it is stopped.
//
// Which outputs and inputs run threads is the configuration's business: the
// renderer's build starts the threads of everything its configuration
// makes, the plug-ins' build starts none.
//
// A concrete class starts the thread (when its start flag asked for it) as
// the last step of its own constructor, once everything the thread may use
// exists, and stops it as the first step of its own destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "JLog.h"
#include "jthread.h"
#include "jtime.h"

class JLogThreadedOutput : public JLog::GenericOutput, public JThread {
public:
    static constexpr int kDefaultQueueLimit = 200;

    JLogThreadedOutput(const std::string& name, int queueLimit, int priority, bool start);
    // Stops the writer as stop(0 s, true) would; the messages still queued
    // are counted lost and the count logged.
    ~JLogThreadedOutput() override;
    JLogThreadedOutput(const JLogThreadedOutput&) = delete;
    JLogThreadedOutput& operator=(const JLogThreadedOutput&) = delete;

    // From JLog::dispatch: queues the message, or writes it at once while no
    // writer runs.
    void write(const JLogMsg& msg) override;
    // The same, answering whether the message was queued or written (false:
    // counted lost).
    bool accept(const JLogMsg& msg);

    // Starts the writer thread unless it runs.
    virtual void start();
    // Asks the writer to end: it writes what is queued until now + *grace
    // (null: 0) and counts the rest lost. join waits for it; otherwise the
    // answer tells whether it has ended. Once ended, a count of lost
    // messages is logged "### <name> LOG OVERFLOW, LOST <n> MESSAGES ###".
    virtual bool stop(const JTime* grace, bool join);
    // Writes one message to the destination; false when it failed. Called
    // by one thread at a time, never with the output's lock held.
    virtual bool writeMessage(const JLogMsg& msg) = 0;
    // On the writer thread, after its last message.
    virtual void onWriterExit() {}

    int getQueueLimit() const { return m_iQueueLimit; }
    bool isWriterRunning();
    unsigned getLostCount();
    std::size_t getQueuedCount();
    // A failed message is tried again after this delay (5 s).
    void setRetryDelay(const JTime& delay) { m_oRetryDelay = delay; }

protected:
    // The last step of a concrete output's constructor.
    void startWhenAsked();
    // The first step of a concrete output's destructor: stop(0 s, true).
    void stopWriter();

private:
    static void writerEntry(void* output);
    void writerLoop();
    // Under the output lock: queues the notice of the lost messages, or
    // writes it at once without a writer.
    bool announceLosses();
    JLogMsg overflowNotice(unsigned lost) const;

    int m_iQueueLimit;
    int m_iPriority;
    bool m_bStartAsked;
    JTime m_oRetryDelay{5000};
    JMutex m_oLock;  // the queue, the semaphore pointer and the lost count
    JSemaphore* m_pSemaphore = nullptr;
    std::deque<JLogMsg> m_qQueue;
    unsigned m_uLost = 0;
    JFlag m_oStop{false, false};
    std::atomic<std::uint64_t> m_uStopDeadline{0};
    bool m_bStopped = false;  // stopWriter ran
};

class JLogThreadedInput : public JLog::GenericInput, public JThread {
public:
    JLogThreadedInput(const std::string& name, int priority, bool start);
    ~JLogThreadedInput() override;
    JLogThreadedInput(const JLogThreadedInput&) = delete;
    JLogThreadedInput& operator=(const JLogThreadedInput&) = delete;

    // Starts the reader thread when it never ran.
    virtual void start();
    // As the output's stop; a reader ends within about a second.
    virtual bool stop(const JTime* grace, bool join);
    // 1: a message was received into msg; 0: none (nothing arrived in time,
    // or nothing to deliver); negative: an error, after which the reader
    // waits the retry delay (or for its stop) before trying again.
    virtual int receiveMessage(JLogMsg& msg) = 0;
    // On the reader thread as it ends.
    virtual void onReaderExit() {}

    bool isReaderRunning() { return getHandle() != INVALID_HANDLE_VALUE; }
    void setRetryDelay(const JTime& delay) { m_oRetryDelay = delay; }

protected:
    void startWhenAsked();
    // stop(0 s, true), once.
    void stopReader();
    // Ends a receive that waits, after the stop event was set; the reader
    // sees the stop within a second without it.
    virtual void interruptReceive() {}

private:
    static void readerEntry(void* input);
    void readerLoop();

    int m_iPriority;
    bool m_bStartAsked;
    bool m_bStarted = false;
    JTime m_oRetryDelay;
    JFlag m_oStop{false, false};
    std::atomic<std::uint64_t> m_uStopDeadline{0};
    bool m_bStopped = false;
};
