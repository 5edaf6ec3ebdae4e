// Line I/O over a socket (JLineIO), the paced and the heat-monitored file
// streams, and the growth failure of JVector.
#include <cstring>
#include <string>

#include "jlineio.h"
#include "jstreamlog.h"
#include "ztstring.h"

JLineIO::JLineIO() : m_pRead(new char[256]), m_pWrite(new char[256]) {}

// Delegating to the default constructor gives the object both buffers before setSocket runs.
JLineIO::JLineIO(JSocket* socket, bool owns) : JLineIO() { setSocket(socket, owns); }

JLineIO::~JLineIO() {
    if (m_bOwns) delete m_pSocket;
    delete[] m_pRead;
    delete[] m_pWrite;
}

// A previously owned socket is deleted unless the same pointer comes in again, in which case only
// the ownership flag changes. Either way, bytes read ahead but not yet consumed are dropped.
void JLineIO::setSocket(JSocket* socket, bool owns) {
    if (m_bOwns && m_pSocket != socket) delete m_pSocket;
    m_pSocket = socket;
    m_bOwns = owns;
    m_iReadPos = m_iReadEnd = 0;
}

void JLineIO::nullSocket() const {
    throw new JTextError(__FILE__, __LINE__, "Null socket pointer in JLineIO::writeLine instance %p",
                         static_cast<const void*>(this));
}

// Sends the text and its CR LF in one socket write and returns that write's result, so the count
// includes the line ending. Null text goes out as an empty line.
int JLineIO::writeLine(const char* text) {
    if (!m_pSocket) nullSocket();
    const std::size_t n = std::strlen(text ? text : "");
    if (n + 3 > static_cast<std::size_t>(m_iWriteSize)) {
        if ((n + 3) * 2 > 0x7FFFFFFF) throw new JTextError("JLineIO::writeLine - line too long", __FILE__, __LINE__);
        char* bigger = new char[(n + 3) * 2];
        // The old contents need no copying, because the whole line is written into the buffer
        // below. A 300-byte text gets (300 + 3) * 2 = 606 bytes.
        delete[] m_pWrite;
        m_pWrite = bigger;
        m_iWriteSize = static_cast<int>((n + 3) * 2);
    }
    std::memcpy(m_pWrite, text ? text : "", n);
    m_pWrite[n] = '\r';
    m_pWrite[n + 1] = '\n';
    return m_pSocket->write(m_pWrite, static_cast<int>(n + 2));
}

// The returned pointer points into m_pRead, so the next readLine call may overwrite or free it.
// With "ab\r\ncd" buffered, the first call returns "ab" and leaves m_iReadPos at 4; the next one
// moves "cd" to the front and reads on.
char* JLineIO::readLine() {
    if (!m_pSocket) nullSocket();
    if (m_iReadPos > 0) {
        std::memmove(m_pRead, m_pRead + m_iReadPos, static_cast<std::size_t>(m_iReadEnd - m_iReadPos));
        m_iReadEnd -= m_iReadPos;
        m_iReadPos = 0;
    }
    int scan = 0;
    for (;;) {
        for (int i = scan; i < m_iReadEnd; ++i) {
            if (m_pRead[i] != '\n') continue;
            m_pRead[i] = '\0';
            if (i > 0 && m_pRead[i - 1] == '\r') m_pRead[i - 1] = '\0';
            m_iReadPos = i + 1;
            return m_pRead;
        }
        // Bytes already searched hold no newline, so the next pass looks only at what the coming
        // read adds.
        scan = m_iReadEnd;
        if (m_iReadEnd > m_iMaxLine)
            throw new JTextError(__FILE__, __LINE__, "JLineIO::readLine - line longer than %d bytes", m_iMaxLine);
        // One byte always stays free for the terminator of an unterminated
        // last line.
        if (m_iReadEnd > m_iReadSize / 2 || m_iReadEnd + 1 >= m_iReadSize) {
            // With 129 bytes held in a 256-byte buffer, the size doubles to 512 and the read below
            // may take 512 - 129 - 1 = 382 bytes.
            char* bigger = new char[static_cast<std::size_t>(m_iReadSize) * 2];
            std::memcpy(bigger, m_pRead, static_cast<std::size_t>(m_iReadEnd));
            delete[] m_pRead;
            m_pRead = bigger;
            m_iReadSize *= 2;
        }
        const int n = m_pSocket->read(m_pRead + m_iReadEnd, m_iReadSize - m_iReadEnd - 1);
        if (n <= 0) {
            // End of stream and a read error are treated alike: null if nothing is held, otherwise
            // the remainder is returned as a last line without a newline.
            if (m_iReadEnd == 0) return nullptr;
            m_pRead[m_iReadEnd] = '\0';
            // Marks the remainder as consumed, so the next call starts with an empty buffer.
            m_iReadPos = m_iReadEnd;
            return m_pRead;
        }
        m_iReadEnd += n;
    }
}

// Hands out bytes that readLine read ahead before touching the socket, so binary data following
// text lines arrives complete and in order. It blocks until n bytes are delivered or the socket
// returns less than 1, so the result can be short.
int JLineIO::read(void* destination, int n) {
    char* out = static_cast<char*>(destination);
    int delivered = 0;
    const int held = m_iReadEnd - m_iReadPos;
    if (held > 0 && n > 0) {
        const int take = std::min(held, n);
        std::memcpy(out, m_pRead + m_iReadPos, static_cast<std::size_t>(take));
        m_iReadPos += take;
        if (m_iReadPos == m_iReadEnd) m_iReadPos = m_iReadEnd = 0;
        delivered = take;
    }
    while (delivered < n) {
        // Checked only here, so a request met from the buffer works without a socket.
        if (!m_pSocket) nullSocket();
        const int r = m_pSocket->read(out + delivered, n - delivered);
        if (r < 1) break;
        delivered += r;
    }
    return delivered;
}

// ============================================================== paced and monitored files

JFileLimitedSocket::JFileLimitedSocket(const char* fileName, int mode, int limit)
    : JFileSocket(fileName, mode, true), m_iLimit(limit) {}

int JFileLimitedSocket::read(void* buffer, int size) {
    const int n = JFileSocket::read(buffer, size);
    if (n >= 1 && m_iLimit > 0) JTime(static_cast<std::uint64_t>(m_iLimit)).sleep();
    return n;
}

int JFileLimitedSocket::write(const void* buffer, int size) {
    const JTime start = JTime::preciseNow();
    const int n = JFileSocket::write(buffer, size);
    if (n >= 1 && m_iLimit > 0) {
        // The time these n bytes may take at m_iLimit bytes per 1000000 time units. Splitting off
        // the remainder keeps the fraction: 2500 bytes at a limit of 1000 give 2000000 + 500000 =
        // 2500000.
        const std::int64_t budget = static_cast<std::int64_t>(n / m_iLimit) * 1000000 +
                                    static_cast<std::int64_t>(n % m_iLimit) * 1000000 / m_iLimit;
        // Time spent in the write itself counts towards the budget, so a slow write sleeps less or
        // not at all.
        const std::int64_t rest = budget - (JTime::preciseNow() - start);
        if (rest > 0) JTime(static_cast<std::uint64_t>(rest)).sleep();
    }
    return n;
}

void JOverHeatingError::getMessage(char* buffer, unsigned size) {
    const std::string text = "OverHeating error on disk " + zt_utils::toString(m_iDisk);
    copyMessage(text.c_str(), buffer, size);
}

JHeatFileSocket::JHeatFileSocket(const char* fileName, int mode, bool share, JHeatMonitor* monitor)
    : JFileSocket(fileName, mode, share), m_pMonitor(monitor) {}

int JHeatFileSocket::write(const void* buffer, int size) {
    // Tested before the base write, so a refused call writes nothing. Without a monitor, or with
    // m_bCheck off, writes pass unchecked.
    if (m_bCheck && m_pMonitor && m_pMonitor->isOverheated(m_iDisk))
        throw new JOverHeatingError(__FILE__, __LINE__, m_iDisk);
    return JFileSocket::write(buffer, size);
}

JHeatFastIOSocket::JHeatFastIOSocket(const char* fileName, int mode, int bufferSize, int bufferCount,
                                     unsigned* traceFlags, JHeatMonitor* monitor)
    : JFastIOSocket(fileName, mode, bufferSize, bufferCount, traceFlags, JTraceableObject::kUnnamed),
      m_pMonitor(monitor) {}

void JHeatFastIOSocket::refuseWhenOverheated() {
    // Loaded once, so the error names the same disk that was tested even if m_iDisk changes
    // meanwhile.
    const int disk = m_iDisk.load();
    if (m_bCheck.load() && m_pMonitor && m_pMonitor->isOverheated(disk))
        throw new JOverHeatingError(__FILE__, __LINE__, disk);
}

void JHeatFastIOSocket::writevNotify(const JIOVec* buffers, int count, JWriteNotifier* notifier) {
    refuseWhenOverheated();
    JFastIOSocket::writevNotify(buffers, count, notifier);
}

// Repeats the test made in writevNotify, since the disk may have overheated after the data was
// accepted there.
int JHeatFastIOSocket::writeToFile(const void* data, int length) {
    refuseWhenOverheated();
    return JFastIOSocket::writeToFile(data, length);
}

// Never returns: it logs, then throws a heap-allocated error that the catcher receives as a
// pointer.
void jvectorReallocFailed() {
    zt_utils::streamLog(zt_utils::STREAM_LOG_DEBUG, nullptr, nullptr, nullptr, 0, "JVector[] : realloc chie.\n");
    throw new JTextError("JVector : out of memory", __FILE__, __LINE__);
}
