// Log forwarding over datagrams. The output runs under the JLog lock (it is
// an output); the input's thread runs outside it and takes it only through
// JLog::dispatch and JLog::configure.
#include "log_forwarding.h"

#include <new>

#include "jerror.h"
#include "jip.h"
#include "jsocket.h"

namespace {

unsigned char* allocateBuffer(const char* kind, const std::string& name, int bufferSize) {
    unsigned char* buffer = nullptr;
    if (bufferSize >= 0 && bufferSize < 0x7FFFFFFF)
        buffer = new (std::nothrow) unsigned char[std::size_t(bufferSize) + 1];
    if (!buffer)
        throw new JTextError("JLogOutput", __LINE__, "new %s(%s, %d) couldn't malloc the buffer", kind, name.c_str(),
                             bufferSize);
    return buffer;
}

// Receive room of the input's socket: a burst of several slaves must not
// overflow it while the master's outputs write (the system caps the value).
constexpr int kInputReceiveBuffer = 4 * 1024 * 1024;

}  // namespace

// ---- JLogGenericMsgOutput ---------------------------------------------------

JLogGenericMsgOutput::JLogGenericMsgOutput(const std::string& name, int bufferSize)
    : GenericOutput(name),
      m_pBuffer(allocateBuffer("JLogGenericMsgOutput", name, bufferSize)),
      m_uCapacity(std::uint32_t(bufferSize) + 1) {}

JLogGenericMsgOutput::~JLogGenericMsgOutput() {
    JLogGenericMsgOutput::close();
    delete[] m_pBuffer;
}

void JLogGenericMsgOutput::close() {
    delete m_pSocket;
    m_pSocket = nullptr;
}

void JLogGenericMsgOutput::write(const JLogMsg& msg) {
    try {
        if (!m_pSocket) {
            const JTime now = JTime::preciseNow();
            if (m_oLastOpenAttempt.getValue() != 0 && now - m_oLastOpenAttempt < kReopenDelayUs) return;
            m_oLastOpenAttempt = now.getValue() != 0 ? now : JTime(std::uint64_t(1));
            open();
            if (!m_pSocket) return;
            m_oLastOpenAttempt = JTime();
        }
        if (serialize(msg) > 0) send();
    } catch (JError* e) {
        // Logged by the catch-site convention (dropped, since this runs inside a
        // dispatch); the next message opens a new socket at once.
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        close();
    }
}

int JLogGenericMsgOutput::serialize(const JLogMsg& msg) {
    m_iLength = msg.serialize(m_pBuffer, m_uCapacity);
    return m_iLength;
}

void JLogGenericMsgOutput::send() { m_pSocket->write(m_pBuffer, m_iLength); }

// ---- JLogMsgUdpOutput -------------------------------------------------------

JLogMsgUdpOutput::JLogMsgUdpOutput(const std::string& name, const std::string& server, int port, int interfaceNumber,
                                   const std::string& hostName, int localPort, int bufferSize)
    : JLogGenericMsgOutput(name, bufferSize),
      m_sServer(server),
      m_iPort(port),
      m_iInterfaceNumber(interfaceNumber),
      m_sHostName(hostName),
      m_iLocalPort(localPort) {
    try {
        JSocket::wsaStartup();
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    }
    if (m_sServer.empty()) JLog::log(JLOG_WARNING, "JLogMsgUdpOutput(%s): empty \"Server\" field", name.c_str());
}

bool JLogMsgUdpOutput::open() {
    close();
    JUDPSocket* socket = nullptr;
    try {
        socket = new JUDPSocket(&m_uSocketTrace, name);
        const int on = 1;
        socket->setSockOpt(winsock::WS_SOL_SOCKET, winsock::WS_SO_REUSEADDR, &on, sizeof on);
        socket->connect(JInetAddr(m_sServer.c_str(), static_cast<unsigned short>(m_iPort)));
        m_pSocket = socket;
        return true;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        delete socket;
        return false;
    }
}

// ---- JLogGenericMsgInput ----------------------------------------------------

JLogGenericMsgInput::JLogGenericMsgInput(const std::string& name, int bufferSize, bool start)
    : GenericInput(name),
      JThread(name + "-LogMsgInput"),
      m_pBuffer(allocateBuffer("JLogGenericMsgInput", name, bufferSize)),
      m_uCapacity(std::uint32_t(bufferSize) + 1),
      m_oWake(true, false) {
    if (start) JThread::start(0, 0u);
}

JLogGenericMsgInput::~JLogGenericMsgInput() {
    stopThread();
    JLogGenericMsgInput::close();
    delete[] m_pBuffer;
}

void JLogGenericMsgInput::setSocket(JSocket* socket) {
    JSocket* previous;
    {
        std::lock_guard<std::mutex> guard(m_oSocketLock);
        previous = m_pSocket;
        m_pSocket = socket;
    }
    delete previous;
}

void JLogGenericMsgInput::close() { setSocket(nullptr); }

int JLogGenericMsgInput::receive() {
    try {
        m_iLength = m_pSocket->read(m_pBuffer, int(m_uCapacity));
    } catch (JSysError* e) {
        // A datagram longer than the buffer arrives cut to it. Reading it as the
        // fields that fit keeps the socket, and with it every datagram queued
        // behind this one, which reopening would throw away.
        if ((e->getCode() & ~kJErrorMarkMask) != unsigned(winsock::WSAEMSGSIZE)) throw;
        delete e;
        m_iLength = std::int32_t(m_uCapacity);
    }
    return m_iLength;
}

bool JLogGenericMsgInput::deserialize(JLogMsg& msg) { return msg.deserialize(m_pBuffer, m_iLength); }

void JLogGenericMsgInput::run() {
    JLogMsg msg;
    while (!m_bStop.load()) {
        try {
            if (!m_pSocket) {
                open();
                // Back to the top either way, so that a stop asked for while the
                // socket was being made is seen before the first receive.
                if (!m_pSocket) m_oWake.timedWait(1000);
                continue;
            }
            if (receive() <= 0) continue;
            if (!deserialize(msg)) continue;
            if (msg.level == 0 && msg.text == "RELOAD_CONFIG")
                JLog::configure(1);
            else
                dispatch(msg);
        } catch (JError* e) {
            zt_utils::reportCaughtError(e, __FILE__, __LINE__);
            close();
        } catch (const std::exception& e) {
            // Nothing may leave the thread's top; an output that throws something
            // else is reported and the loop goes on with a new socket.
            JLog::log(JLOG_ERROR, "%s: unexpected exception while receiving: %s", getName().c_str(), e.what());
            close();
        }
    }
}

void JLogGenericMsgInput::stopThread() {
    m_bStop.store(true);
    m_oWake.set();
    if (getHandle() == INVALID_HANDLE_VALUE || getThreadId() == JThread::getCurrentThreadId()) return;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_oSocketLock);
            if (m_pSocket) {
                try {
                    interruptReceive();
                } catch (JError* e) {
                    delete e;  // tried again below
                }
            }
        }
        if (timedWait(100)) break;
    }
    join();
}

// ---- JLogMsgUdpInput --------------------------------------------------------

JLogMsgUdpInput::JLogMsgUdpInput(const std::string& name, int port, int bufferSize)
    : JLogGenericMsgInput(name, bufferSize, false), m_iPort(port) {
    setName(name + "-LogMsgUdpInput(" + std::to_string(port) + ")");
    JThread::start(0, 0u);
}

JLogMsgUdpInput::~JLogMsgUdpInput() { stopThread(); }

bool JLogMsgUdpInput::open() {
    close();
    try {
        JSocket::wsaStartup();
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    }
    JUDPSocket* socket = nullptr;
    try {
        socket = new JUDPSocket(&m_uSocketTrace, name);
        socket->setReceiveBufferSize(kInputReceiveBuffer);
        JInetAddr local;
        local.setNumeric("127.0.0.1", static_cast<unsigned short>(m_iPort));
        socket->bind(local);
        setSocket(socket);
        return true;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        delete socket;
        return false;
    }
}

int JLogMsgUdpInput::receive() {
    winsock::SOCKADDR_IN sender{};
    int length = sizeof sender;
    int n = winsock::recvfrom(m_pSocket->getHandle(), reinterpret_cast<char*>(m_pBuffer), int(m_uCapacity), 0,
                              reinterpret_cast<winsock::SOCKADDR*>(&sender), &length);
    if (n == winsock::SOCKET_ERROR) {
        // As in the generic receive: a datagram longer than the buffer is
        // taken cut to it.
        if (winsock::WSAGetLastError() != winsock::WSAEMSGSIZE)
            throw new JSysError(unsigned(winsock::WSAGetLastError()) | kJErrorSocket, "recvfrom", __FILE__, __LINE__,
                                100);
        n = int(m_uCapacity);
    }
    const auto* address = reinterpret_cast<const unsigned char*>(&sender.sin_addr.s_addr_value);
    if (length < int(sizeof sender) || sender.sin_family != winsock::WS_AF_INET || address[0] != 127) {
        m_iLength = 0;
        return 0;
    }
    m_iLength = n;
    return m_iLength;
}

void JLogMsgUdpInput::interruptReceive() {
    JUDPSocket wake(&m_uSocketTrace, name);
    JInetAddr self;
    self.setNumeric("127.0.0.1", static_cast<unsigned short>(m_iPort));
    wake.sendTo("", 0, 0, self);
}
