// Small blocks over the stream family: text lines over any stream
// (JLineIO), a paced file stream (JFileLimitedSocket), a file stream and a
// fast writer that refuse to write while their disk is over-heated
// (JHeatFileSocket, JHeatFastIOSocket) and a growable array of plain records
// (JVector).
#pragma once

#include <cstdlib>
#include <cstring>

#include <atomic>

#include "jerror.h"
#include "jfastio.h"
#include "jsocket.h"

// Lines end in LF or CR LF and are written with CR LF. A lone CR is part
// of the line. The last line is delivered at the end of the input even
// without a line end. A line longer than the cap (1 MiB unless set) is an
// error rather than a buffer that grows without bound.
class JLineIO {
public:
    static constexpr int kDefaultMaxLine = 1 << 20;

    JLineIO();
    JLineIO(JSocket* socket, bool owns);
    virtual ~JLineIO();
    JLineIO(const JLineIO&) = delete;
    JLineIO& operator=(const JLineIO&) = delete;

    // Deletes an owned current socket; drops the buffered input.
    void setSocket(JSocket* socket, bool owns);
    // The text and CR LF in one write; that write's result.
    int writeLine(const char* text);
    // The next line without its end, valid until the next read; null at the
    // end of the input. JTextError for a line longer than the cap.
    char* readLine();
    // Buffered bytes first, then reads of the socket until n are delivered
    // or a read gives less than 1.
    int read(void* destination, int n);

    void setMaxLineLength(int bytes) { m_iMaxLine = bytes > 0 ? bytes : kDefaultMaxLine; }
    int getMaxLineLength() const { return m_iMaxLine; }
    int getReadBufferSize() const { return m_iReadSize; }
    int getWriteBufferSize() const { return m_iWriteSize; }

private:
    void nullSocket() const;

    JSocket* m_pSocket = nullptr;
    bool m_bOwns = false;
    char* m_pRead;
    int m_iReadSize = 256;
    char* m_pWrite;
    int m_iWriteSize = 256;
    int m_iReadPos = 0;
    int m_iReadEnd = 0;
    int m_iMaxLine = kDefaultMaxLine;
};

// Reads pause limit microseconds (in whole milliseconds) after each read
// that gave data; writes are held to limit bytes per second. A limit of 0
// or less paces nothing.
class JFileLimitedSocket : public JFileSocket {
public:
    JFileLimitedSocket(const char* fileName, int mode, int limit);
    int read(void* buffer, int size) override;
    int write(const void* buffer, int size) override;

private:
    int m_iLimit;
};

// The user's view of the disks' temperature.
class JHeatMonitor {
public:
    virtual bool isOverheated(int disk) = 0;
    virtual ~JHeatMonitor() = default;
};

class JOverHeatingError : public JError {
public:
    JOverHeatingError(const char* file, int line, int disk) : JError(file, line), m_iDisk(disk) {}
    using JError::getMessage;
    void getMessage(char* buffer, unsigned size) override;
    int getDisk() const { return m_iDisk; }

private:
    int m_iDisk;
};

// Refuses a write (JOverHeatingError, nothing written) while the check is
// on and the monitor reports the disk over-heated. The check is off until
// setHeatCheck turns it on.
class JHeatFileSocket : public JFileSocket {
public:
    JHeatFileSocket(const char* fileName, int mode, bool share, JHeatMonitor* monitor);
    void setHeatCheck(int disk, bool enabled) {
        m_iDisk = disk;
        m_bCheck = enabled;
    }
    int write(const void* buffer, int size) override;

private:
    JHeatMonitor* m_pMonitor;
    int m_iDisk = 0;
    bool m_bCheck = false;
};

// The fast writer with the same check: a write of the producer is refused
// before anything of it is copied, and a full buffer whose hand-over to the
// file is refused stays in the ring and reaches the producer as the stream's
// pending error (the writer thread asks the monitor too, so the monitor must
// answer from any thread).
class JHeatFastIOSocket : public JFastIOSocket {
public:
    JHeatFastIOSocket(const char* fileName, int mode, int bufferSize, int bufferCount, unsigned* traceFlags,
                      JHeatMonitor* monitor);
    ~JHeatFastIOSocket() override { finish(); }
    void setHeatCheck(int disk, bool enabled) {
        m_iDisk.store(disk);
        m_bCheck.store(enabled);
    }
    // write, writeNotify and writev all come here.
    void writevNotify(const JIOVec* buffers, int count, JWriteNotifier* notifier) override;
    int writeToFile(const void* data, int length) override;

private:
    void refuseWhenOverheated();

    JHeatMonitor* m_pMonitor;
    std::atomic<int> m_iDisk{0};
    std::atomic<bool> m_bCheck{false};
};

void jvectorReallocFailed();

// A growable array of plain records, moved as raw bytes. Indexes below 0
// are refused with JTextError; operator[] grows the array to reach any
// other index.
template <class T>
class JVector {
public:
    explicit JVector(int capacity) : m_iCapacity(capacity > 0 ? capacity : 0) {
        m_pData = static_cast<T*>(std::malloc(sizeof(T) * (m_iCapacity ? m_iCapacity : 1)));
        if (!m_pData) jvectorReallocFailed();
    }
    ~JVector() { std::free(m_pData); }
    JVector(const JVector&) = delete;
    JVector& operator=(const JVector&) = delete;

    T& operator[](int i) {
        if (i < 0) throw new JTextError("JVector[] : negative index", __FILE__, __LINE__);
        if (i >= m_iCapacity) resize(i + 16);
        if (i >= m_iCount) m_iCount = i + 1;
        return m_pData[i];
    }
    int size() const { return m_iCount; }
    int capacity() const { return m_iCapacity; }
    void remove(int i) {
        if (i < 0 || i >= m_iCount) throw new JTextError("JVector::remove : index out of range", __FILE__, __LINE__);
        std::memmove(static_cast<void*>(m_pData + i), m_pData + i + 1,
                     sizeof(T) * static_cast<std::size_t>(m_iCount - i - 1));
        --m_iCount;
        if (m_iCount + 16 <= m_iCapacity) resize(m_iCount);
    }

private:
    void resize(int capacity) {
        void* p = std::realloc(m_pData, sizeof(T) * static_cast<std::size_t>(capacity ? capacity : 1));
        if (!p) jvectorReallocFailed();  // throws: nothing is handed out without storage
        m_pData = static_cast<T*>(p);
        m_iCapacity = capacity;
    }

    T* m_pData;
    int m_iCount = 0;
    int m_iCapacity;
};
