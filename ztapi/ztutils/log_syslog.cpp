// The syslog output: one BSD syslog datagram per line over UDP.
#include <algorithm>
#include <cstring>

#include "JLogOutput.h"
#include "jip.h"
#include "jregistryw.h"
#include "ztstring.h"

namespace {

// Both constructors gather their settings, let open build a connected UDP socket, then name the
// writer and start it if asked. From then on each formatted line reaches writeLine, which wraps it
// in a syslog header and sends it. open stores m_pSocket as its last step, so a null pointer means
// that some step failed, and lines are then dropped without a further error. The JError failures
// it meets are logged, not passed on, so an output with bad network settings still gets
// constructed.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Bounds header and line together; the text buffer holds one byte more for the terminator.
constexpr unsigned kDatagramLimit = 1024;

// The error's text, then the error deleted: every failure of open is
// logged by the catch-site convention first, then as one ERROR line.
std::string caughtText(JError* e, const char* file, int line) {
    JLog::logCaught(e, file, line);
    char text[1024] = {};
    e->getMessage(text, sizeof text);
    // The text already sits in the local buffer, so it outlives the error. Callers must not touch
    // e afterwards.
    delete e;
    return text;
}

// A JError of another type makes the cast null and yields false. The socket flag is masked off so
// that the rest compares with the plain Winsock number.
bool isAccessDenied(JError* e) {
    auto* sys = dynamic_cast<JSysError*>(e);
    return sys && (sys->getCode() & ~kJErrorSocket) == static_cast<unsigned>(winsock::WSAEACCES);
}

}  // namespace

JLogSyslog::JLogSyslog(const std::string& name, zt_utils::IRegistryReadAccess& key, int queueLimit, int priority,
                       bool start)
    : JLogFormattedOutput(name, key, true, queueLimit, priority, start) {
    std::string text;
    // Each value is copied over only when the read succeeds, so an absent entry keeps the member's
    // initial value.
    if (key.tryReadString("HostName", text)) m_sHostName = text;
    if (key.tryReadString("Server", text)) m_sServer = text;
    std::uint32_t value = 0;
    if (key.tryReadDword("LocalPort", value)) m_iLocalPort = static_cast<int>(value);
    if (key.tryReadDword("ServerPort", value)) m_iServerPort = static_cast<int>(value);
    if (key.tryReadDword("IpInterfaceNumber", value)) m_iInterfaceNumber = static_cast<int>(value);
    // A stored 0xFFFFFFFF becomes -1 here, which makes open leave the type of service alone.
    if (key.tryReadDword("Precedence", value)) m_iPrecedence = static_cast<int>(value);
    if (key.tryReadDword("Facility", value)) m_iFacility = static_cast<int>(value);
    // Must come before startWhenAsked: the writer thread uses m_pSocket without a lock.
    open();
    nameWriter();
    startWhenAsked();
}

JLogSyslog::JLogSyslog(const std::string& name, const std::string& server, std::uint32_t levelMask, const char* format,
                       const std::string& hostName, int localPort, int serverPort, int interfaceNumber, int precedence,
                       int facility, int queueLimit, int priority, bool start)
    : JLogFormattedOutput(name, levelMask, format, false, queueLimit, priority, start),
      m_iServerPort(serverPort),
      m_iLocalPort(localPort),
      m_iInterfaceNumber(interfaceNumber),
      m_iPrecedence(precedence),
      m_iFacility(facility),
      m_sServer(server),
      m_sHostName(hostName) {
    open();
    nameWriter();
    startWhenAsked();
}

void JLogSyslog::nameWriter() {
    setName(name + " [Log:Out:Formatted:Syslog to " + m_sServer + ":" + std::to_string(m_iServerPort) + "]");
}

JLogSyslog::~JLogSyslog() {
    // First, because the writer may still be inside writeLine, using the socket deleted next.
    stopWriter();
    delete m_pSocket;
    if (m_bSocketLayer) winsock::WSACleanup();
}

void JLogSyslog::open() {
    delete m_pSocket;
    m_pSocket = nullptr;
    // The flag holds this object to one successful startup, matching the single WSACleanup in the
    // destructor, even if open runs again.
    if (!m_bSocketLayer) {
        try {
            JSocket::wsaStartup();
            m_bSocketLayer = true;
        } catch (JError* e) {
            caughtText(e, __FILE__, __LINE__);
            return;
        }
    }
    if (m_sHostName.empty()) {
        try {
            m_sHostName = JSocket::getLocalHostName();
        } catch (JError* e) {
            caughtText(e, __FILE__, __LINE__);  // the address text stands in below
        }
    }
    if (m_sServer.empty()) {
        JLog::log(JLOG_ERROR, "SysLog network logging not started: missing \"Server\" key in registry");
        return;
    }
    JInetAddr local;
    try {
        local = JInetAddr(m_iInterfaceNumber, static_cast<unsigned short>(m_iLocalPort));
    } catch (JError* e) {
        const std::string why = caughtText(e, __FILE__, __LINE__);
        JLog::log(JLOG_ERROR, "SysLog network logging not started: could not find IP interface #%d: %s",
                  m_iInterfaceNumber, why.c_str());
        return;
    }
    // Has to wait until the interface lookup has filled in local.
    if (m_sHostName.empty()) local.toString(m_sHostName);
    JInetAddr server;
    try {
        server.lookup(m_sServer.c_str(), static_cast<unsigned short>(m_iServerPort));
    } catch (JError* e) {
        const std::string why = caughtText(e, __FILE__, __LINE__);
        JLog::log(JLOG_ERROR, "SysLog network logging not started: could not resolve syslog server DNS name(%s): %s",
                  m_sServer.c_str(), why.c_str());
        return;
    }
    JUDPSocket* socket = nullptr;
    try {
        socket = new JUDPSocket(nullptr, "SysLog");
        const int on = 1;
        // Takes effect only if set before bind.
        socket->setSockOpt(winsock::WS_SOL_SOCKET, winsock::WS_SO_REUSEADDR, &on, sizeof on);
        try {
            socket->bind(local);
        } catch (JError* e) {
            // The syslog port 514 is privileged on this system: a process that
            // may not bind it sends from a port of the system's choosing rather
            // than not at all. The server does not look at the source port.
            if (!isAccessDenied(e) || m_iLocalPort <= 0 || m_iLocalPort >= 1024) throw;
            // This error ends here, while the rethrown one is deleted by the outer handler. Port
            // 514 refused for access is retried as port 0; port 5140 is reported as a failure.
            delete e;
            local.setPort(0);
            socket->bind(local);
        }
    } catch (JError* e) {
        delete socket;
        const std::string why = caughtText(e, __FILE__, __LINE__);
        JLog::log(JLOG_ERROR, "SysLog network logging not started: could not bind on local port (%d): %s", m_iLocalPort,
                  why.c_str());
        return;
    }
    try {
        // On UDP this sends nothing; it fixes the destination, so write needs no address.
        socket->connect(server);
    } catch (JError* e) {
        delete socket;
        const std::string why = caughtText(e, __FILE__, __LINE__);
        JLog::log(JLOG_ERROR, "SysLog network logging not started: could not connect to syslog server: %s",
                  why.c_str());
        return;
    }
    if (m_iPrecedence >= 0) {
        try {
            socket->setTypeOfService(m_iPrecedence);
        } catch (JError* e) {
            caughtText(e, __FILE__, __LINE__);  // lines still go out, without the class of service
        }
    }
    // Blanks separate the header's fields, so "log host" must travel as "log_host".
    std::replace(m_sHostName.begin(), m_sHostName.end(), ' ', '_');
    std::replace(m_sHostName.begin(), m_sHostName.end(), '\t', '_');
    m_pSocket = socket;
}

// After the fallback to port 0 this differs from m_iLocalPort.
unsigned short JLogSyslog::getBoundPort() const { return m_pSocket ? m_pSocket->getLocalPort() : 0; }

// Syslog counts downwards, lower being more urgent; unlisted levels become 5, notice.
int JLogSyslog::severityOf(int level) {
    switch (level) {
        case JLOG_FULLDEBUG:
        case JLOG_DEBUG:
        case JLOG_TRACE: return 7;
        case JLOG_INFO: return 6;
        case JLOG_WARNING: return 4;
        case JLOG_ERROR: return 3;
        case JLOG_CRITICAL: return 2;
        default: return 5;
    }
}

std::string JLogSyslog::datagram(const JLogMsg& msg, const std::string& line) const {
    const zt_utils::LogLocalTime t = zt_utils::logLocalTime(msg.time);
    char buf[kDatagramLimit + 1];
    // Facility 16 with an error gives 16 * 8 + 3, so "<131>". The month index maps 1 to 0 and 12
    // to 11, and a month of 0 to 11, still inside the table.
    zt_utils::snprintfTerminated(buf, sizeof buf, "<%d>%s %2d %02d:%02d:%02d %s %s",
                                 m_iFacility * 8 + severityOf(msg.level), kMonths[(t.month + 11) % 12], t.day, t.hour,
                                 t.minute, t.second, m_sHostName.c_str(), line.c_str());
    return buf;
}

void JLogSyslog::writeLine(const JLogMsg& msg, std::string line) {
    if (!m_pSocket) return;
    const std::string d = datagram(msg, line);
    m_pSocket->write(d.data(), static_cast<int>(d.size()));  // a failure is caught by write
}
