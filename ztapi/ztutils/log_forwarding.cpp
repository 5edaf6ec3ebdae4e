// Log forwarding over datagrams. The output writes on its writer thread,
// or without one under the JLog lock (it is an output); the input's thread
// runs outside it and takes it only through JLog::dispatch and
// JLog::configure.
#include "log_forwarding.h"

#include <new>

#include "jerror.h"
#include "jip.h"
#include "jsocket.h"
#include "log_build.h"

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

// A receive without traffic ends this often, so that the reader sees a stop.
constexpr unsigned kInputReadTimeoutMs = 1000;

}  // namespace

// ---- JLogGenericMsgOutput ---------------------------------------------------

JLogGenericMsgOutput::JLogGenericMsgOutput(const std::string& name, int bufferSize, int queueLimit, int priority,
                                           bool start)
    : JLogThreadedOutput(name, queueLimit, priority, start),
      m_pBuffer(allocateBuffer("JLogGenericMsgOutput", name, bufferSize)),
      m_uCapacity(std::uint32_t(bufferSize) + 1) {}

JLogGenericMsgOutput::~JLogGenericMsgOutput() {
    stopWriter();
    JLogGenericMsgOutput::close();
    delete[] m_pBuffer;
}

void JLogGenericMsgOutput::close() {
    delete m_pSocket;
    m_pSocket = nullptr;
}

bool JLogGenericMsgOutput::writeMessage(const JLogMsg& msg) {
    try {
        if (!m_pSocket) {
            if (zt_utils::logbuild::pacesReopening()) {
                const JTime now = JTime::preciseNow();
                if (m_oLastOpenAttempt.getValue() != 0 && now - m_oLastOpenAttempt < kReopenDelayUs) return false;
                m_oLastOpenAttempt = now.getValue() != 0 ? now : JTime(std::uint64_t(1));
            }
            open();
            if (!m_pSocket) return false;
            m_oLastOpenAttempt = JTime();
        }
        if (serialize(msg) <= 0) return false;
        return send() > 0;
    } catch (JError* e) {
        // The next message opens a new socket at once.
        zt_utils::logbuild::caughtInside(e, __FILE__, __LINE__);
        close();
        return false;
    }
}

int JLogGenericMsgOutput::serialize(const JLogMsg& msg) {
    m_iLength = msg.serialize(m_pBuffer, m_uCapacity);
    return m_iLength;
}

int JLogGenericMsgOutput::send() { return m_pSocket->write(m_pBuffer, m_iLength); }

// ---- JLogMsgUdpOutput -------------------------------------------------------

JLogMsgUdpOutput::JLogMsgUdpOutput(const std::string& name, const std::string& server, int port, int interfaceNumber,
                                   const std::string& hostName, int localPort, int bufferSize, int queueLimit,
                                   int priority, bool start)
    : JLogGenericMsgOutput(name, bufferSize, queueLimit, priority, start),
      m_sServer(server),
      m_iPort(port),
      m_iInterfaceNumber(interfaceNumber),
      m_sHostName(hostName),
      m_iLocalPort(localPort) {
    setName(name + " [Log:Out:Msg:Udp to " + server + ":" + std::to_string(port) + "]");
    try {
        JSocket::wsaStartup();
    } catch (JError* e) {
        zt_utils::logbuild::caughtInside(e, __FILE__, __LINE__);
    }
    if (m_sServer.empty()) JLog::log(JLOG_WARNING, "JLogMsgUdpOutput(%s): empty \"Server\" field", name.c_str());
    startWhenAsked();
}

JLogMsgUdpOutput::~JLogMsgUdpOutput() { stopWriter(); }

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
        zt_utils::logbuild::caughtInside(e, __FILE__, __LINE__);
        delete socket;
        return false;
    }
}

// ---- JLogGenericMsgInput ----------------------------------------------------

JLogGenericMsgInput::JLogGenericMsgInput(const std::string& name, int bufferSize, int priority, bool start)
    : JLogThreadedInput(name, priority, start),
      m_pBuffer(allocateBuffer("JLogGenericMsgInput", name, bufferSize)),
      m_uCapacity(std::uint32_t(bufferSize) + 1) {
    if (!zt_utils::logbuild::namesInputsByRole()) setName(name + "-LogMsgInput");
}

JLogGenericMsgInput::~JLogGenericMsgInput() {
    stopReader();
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

int JLogGenericMsgInput::receiveMessage(JLogMsg& msg) {
    using zt_utils::logbuild::caughtInside;
    if (!m_pSocket) {
        try {
            open();
        } catch (JError* e) {
            caughtInside(e, __FILE__, __LINE__);
            close();
        }
        if (!m_pSocket) return -1;
    }
    try {
        const int n = receive();
        if (n < 0) return -1;
        // An empty datagram (a wake-up) or one from a refused sender: nothing
        // to deliver, and no reason to pause the datagrams behind it.
        if (n == 0) return 0;
        return deserialize(msg) ? 1 : 0;
    } catch (JTimeoutError* e) {
        delete e;  // a second without traffic
        return 0;
    } catch (JError* e) {
        caughtInside(e, __FILE__, __LINE__);
        close();
        return -1;
    }
}

// ---- JLogMsgUdpInput --------------------------------------------------------

JLogMsgUdpInput::JLogMsgUdpInput(const std::string& name, int port, int bufferSize, int priority, bool start)
    : JLogGenericMsgInput(name, bufferSize, priority, start), m_iPort(port) {
    if (zt_utils::logbuild::namesInputsByRole())
        setName(name + " [Log:In:Msg:Udp port=" + std::to_string(port) + "]");
    else
        setName(name + "-LogMsgUdpInput(" + std::to_string(port) + ")");
    // Once complete: the reader opens at once.
    startWhenAsked();
}

JLogMsgUdpInput::~JLogMsgUdpInput() { stopReader(); }

bool JLogMsgUdpInput::open() {
    close();
    try {
        JSocket::wsaStartup();
    } catch (JError* e) {
        zt_utils::logbuild::caughtInside(e, __FILE__, __LINE__);
    }
    JUDPSocket* socket = nullptr;
    try {
        socket = new JUDPSocket(&m_uSocketTrace, name);
        socket->setReceiveBufferSize(kInputReceiveBuffer);
        socket->setReadTimeout(int(kInputReadTimeoutMs));
        JInetAddr local;
        local.setNumeric("127.0.0.1", static_cast<unsigned short>(m_iPort));
        socket->bind(local);
        setSocket(socket);
        return true;
    } catch (JError* e) {
        zt_utils::logbuild::caughtInside(e, __FILE__, __LINE__);
        delete socket;
        return false;
    }
}

int JLogMsgUdpInput::receive() {
    // At most a second without traffic (JTimeoutError), as the generic
    // receive's read time-out gives.
    JSocketSet readable;
    readable.add(*m_pSocket);
    JSocket::select(readable, JSocketSet::empty, JSocketSet::empty, JTime(kInputReadTimeoutMs / 1000, 0), 0);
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
