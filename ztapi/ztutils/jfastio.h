// The fast file writer: a write-only file stream for high, steady data
// rates. Writes are copied into a ring of page-aligned buffers and a writer
// thread of the stream's own hands every full buffer to an unbuffered file,
// so the producer waits for the disk only when the whole ring is full.
//
// Every write is padded with zeros to the file's direct-I/O alignment, so
// each record starts on an aligned offset. The first flush, rewind or the
// destruction finalises the stream: the ring is written out, the file is
// reopened for ordinary I/O and cut to its true length, and every later
// write goes straight to it without padding.
//
// One producer thread at a time. An error of the writer thread reaches the
// producer as the very same error object, thrown by its next write, flush or
// rewind; the buffer it failed on stays in the ring and is written again
// at the next hand-over (or flush), so nothing is lost without an error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jsocket.h"
#include "jthread.h"

class JFastIOSocket : public JSocket, public JThread {
public:
    // Only mode 2 (write, create or truncate) is supported. bufferCount must
    // be at least 1 and bufferSize a positive multiple of the file's
    // alignment; anything else throws JTextError, as does memory that
    // cannot be had ("Could not allocate aligned memory"). The writer thread
    // runs at priority 1.
    JFastIOSocket(const char* fileName, int mode, int bufferSize, int bufferCount, unsigned* traceFlags,
                  const std::string& name);
    // Finalises unless that was done (errors are logged), stops the writer
    // and frees the ring. A ring the disk refused to take is lost, logged;
    // the file keeps what was really written.
    ~JFastIOSocket() override;

    // The trace name of the stream (the socket part's); the thread's name is
    // getThreadName.
    const std::string& getName() const override { return JSocket::getName(); }
    const std::string& getThreadName() const { return JThread::getName(); }

    // Writes straight into the current file with its own write. The writer
    // thread calls it for every full buffer; after finalisation the producer
    // calls it. A derived stream may check first.
    virtual int writeToFile(const void* data, int length);

    const char* getTypeName() override { return "file"; }
    int rewind() override;
    unsigned getAlignment() override;

    // length raised to the alignment before finalisation, length after it.
    int write(const void* buffer, int size) override;
    void writeNotify(const void* buffer, int size, JWriteNotifier* notifier) override;
    // Copies into the ring; the notifier (may be null) is told the padded
    // count once the buffer holding the last byte is in the file (after
    // finalisation: the count at once, or notifyFailed before the error is
    // thrown on).
    void writevNotify(const JIOVec* buffers, int count, JWriteNotifier* notifier) override;
    // The buffered path without a notifier; answers what write would.
    int writev(const JIOVec* buffers, int count) override;
    // Finalises (once).
    void flush() override;

    bool isFinalized() const { return m_bFinalized; }
    // Bytes the ring put into the file: whole buffers while buffering, the
    // length the file was cut to once finalised.
    std::uint64_t getTotal();

protected:
    void run() override;
    // What the destructor does before it frees: finalises unless that was
    // done, stops and joins the writer. Idempotent. A derived stream that
    // overrides writeToFile calls it first in its own destructor, so that
    // its part still exists while the ring is written out.
    void finish();

private:
    struct Slot {
        char* data = nullptr;
        unsigned fill = 0;  // == buffer size while it waits for the writer
        std::vector<std::pair<JWriteNotifier*, int>> notifications;
    };

    static void writerEntry(void* stream);
    void writerLoop();
    // Copies up to room bytes of io into dest; answers the count.
    static unsigned copyFrom(JIOVecArray& io, char* dest, unsigned room);
    void addNotification(Slot& slot, JWriteNotifier* notifier, int value);
    void addFill(Slot& slot, unsigned count);
    // Throws the stored error of the writer (reportPendingLocked: with the
    // buffer lock held).
    void reportPending();
    void reportPendingLocked();
    // Marks the current slot full and moves on, waiting while the next slot
    // still holds data.
    void handOver();
    // Under the buffer lock: waits until the writer has emptied the current
    // slot, throwing its error when it has one.
    void waitForCurrentSlotLocked();
    // A slot a failed drain padded and handed over becomes an ordinary
    // member of the file when the producer writes on instead of finishing.
    void resumeAfterFailedDrain();
    // Writes the whole ring and waits for it; answers the zeros it added to
    // fill the last buffer. Throws the writer's error without finalising.
    unsigned drain();
    // The ring is empty: reopens the file for ordinary I/O and cuts it to
    // the total (the position is then there).
    void reopenPlainAndCut();
    void writeStatistics(std::uint64_t total);
    void assertionFailed(const char* condition, int line);

    std::string m_sFileName;
    unsigned m_uBufferSize = 0;
    bool m_bFinalized = false;
    bool m_bFinished = false;
    JFileSocket* m_pFile = nullptr;  // replaced only under the file lock
    std::uint64_t m_uTotal = 0;      // under the file lock
    JError* m_pPendingError = nullptr;
    unsigned m_uCurrent = 0;
    std::vector<Slot> m_vSlots;
    JMutex m_oBufferLock;
    JMutex m_oFileLock;
    JFlag m_oFull{false, false};
    JFlag m_oFreed{false, false};
    JFlag m_oStop{false, false};

    // Set by a drain that handed over a padded current slot, until the
    // drain ends or the producer writes on.
    bool m_bDrainPadded = false;
    unsigned m_uDrainPad = 0;

    // The writer thread's own.
    unsigned m_uWriterIndex = 0;
    JTime m_oStart;
    JTime m_oLastSample;
    std::uint64_t m_uLastTotal = 0;
    std::uint64_t m_uAverage = 0;
    std::uint64_t m_uReports = 0;
};
