// The telnet output and its shared servers.
//
// Servers live in a process-wide table keyed by their address and port.
// An output's destructor only marks its server released; the table is
// cleaned inside JLog::removeAllOutputs, which unlinks the released
// servers under the locks and leaves their destruction (joining the
// accepting thread, which may be logging and so waiting for the JLog lock)
// until the cleaning thread has released the JLog lock. A configuration
// that makes an output for the same address and port in between takes the
// unlinked server up again, so the port is never held by a server on its
// way out while a new one tries to bind it.
#include <algorithm>
#include <map>

#include "JLogOutput.h"
#include "log_build.h"
#include "jip.h"
#include "jregistryw.h"

namespace {

struct TelnetTable {
    JMutex lock;  // the telnet table lock: after the JLog lock, before a client lock
    std::map<std::uint64_t, JTelnetOutput::TelnetServer*> servers;
    // Unlinked, waiting for their destruction after the JLog lock.
    std::vector<std::pair<std::uint64_t, JTelnetOutput::TelnetServer*>> retiring;
};

TelnetTable& table() {
    static TelnetTable* t = new TelnetTable;  // never destroyed: servers may outlive static destruction
    return *t;
}

std::uint64_t keyOf(const JInetAddr& address) {
    return (std::uint64_t(address.getAddress()) << 16) | address.getPort();
}

// The address a server of these settings listens on: the listen address
// when one is given, else the interface's; interface 0 means loopback, so
// that a log server is not open to the network unless configured so.
JInetAddr listenAddress(int interfaceNumber, const std::string& listenAddressText, int port) {
    JInetAddr address;
    if (!listenAddressText.empty()) {
        address.setNumeric(listenAddressText.c_str(), static_cast<unsigned short>(port));
    } else if (interfaceNumber < 1) {
        address.setNumeric("127.0.0.1", static_cast<unsigned short>(port));
    } else {
        address = JInetAddr(interfaceNumber, static_cast<unsigned short>(port));
    }
    return address;
}

std::string messageOf(JError* e) {
    char text[1024] = {};
    e->getMessage(text, sizeof text);
    return text;
}

// Destroys unlinked servers; runs with no log lock held.
void destroyRetired() {
    TelnetTable& t = table();
    std::vector<std::pair<std::uint64_t, JTelnetOutput::TelnetServer*>> doomed;
    {
        JAutoLock guard(t.lock);
        doomed.swap(t.retiring);
    }
    for (auto& entry : doomed) delete entry.second;
}

}  // namespace

// ---- TelnetServer -----------------------------------------------------------

JTelnetOutput::TelnetServer::TelnetServer(int interfaceNumber, int port)
    : JThread("TelnetServer - on tcp port=" + std::to_string(port)) {
    listenOn(listenAddress(interfaceNumber, std::string(), port));
}

JTelnetOutput::TelnetServer::TelnetServer(const JInetAddr& address, int sendTimeoutMs)
    : JThread("TelnetServer - on tcp port=" + std::to_string(address.getPort())), m_iSendTimeout(sendTimeoutMs) {
    listenOn(address);
}

void JTelnetOutput::TelnetServer::listenOn(const JInetAddr& address) {
    JSocket::wsaStartup();
    m_bSocketLayer = true;
    try {
        m_pListener = new JTCPSocket(nullptr, "TelnetServer");
        // Lets a new server take the port while connections of an earlier one
        // linger in TIME_WAIT; a port that another socket listens on stays
        // refused.
        const int on = 1;
        m_pListener->setSockOpt(winsock::WS_SOL_SOCKET, winsock::WS_SO_REUSEADDR, &on, sizeof on);
        m_pListener->bind(address);
        m_pListener->listen(0x7FFFFFFF);
        m_uPort = m_pListener->getLocalPort();
        setName("TelnetServer - on tcp port=" + std::to_string(m_uPort));
        start(0, 0u);
    } catch (...) {
        delete m_pListener;
        m_pListener = nullptr;
        winsock::WSACleanup();
        m_bSocketLayer = false;
        throw;
    }
}

JTelnetOutput::TelnetServer::~TelnetServer() {
    if (m_pListener) {
        m_bStopping = true;
        m_pListener->close();  // a waiting accept returns
        join();
        delete m_pListener;
        m_pListener = nullptr;
    }
    std::vector<JTCPSocket*> clients;
    {
        JAutoLock guard(m_oClientLock);
        clients.swap(m_vClients);
    }
    // Closed outside the client lock: closing traces through the log.
    for (JTCPSocket* c : clients) {
        try {
            c->shutdown(winsock::SD_BOTH);
        } catch (JError* e) {
            delete e;  // a client that went away already
        }
        delete c;
    }
    if (m_bSocketLayer) winsock::WSACleanup();
}

void JTelnetOutput::TelnetServer::run() {
    while (!m_bStopping) {
        JTCPSocket* client = nullptr;
        try {
            client = m_pListener->accept(nullptr);
        } catch (JError* e) {
            if (!m_bStopping) JLog::logCaught(e, __FILE__, __LINE__);
            delete e;
            return;
        }
        if (!client) return;  // the listener was closed
        if (m_bStopping) {
            delete client;
            return;
        }
        client->setWriteTimeout(m_iSendTimeout);
        JAutoLock guard(m_oClientLock);
        m_vClients.push_back(client);
    }
}

void JTelnetOutput::TelnetServer::send(const char* bytes, int length) {
    std::vector<JTCPSocket*> dropped;
    std::vector<std::string> reasons;
    {
        JAutoLock guard(m_oClientLock);
        for (auto it = m_vClients.begin(); it != m_vClients.end();) {
            try {
                (*it)->write(bytes, length);
                ++it;
            } catch (JError* e) {
                // Gone, or not reading: a write that waited out the send time-out
                // drops the client instead of holding every logging thread.
                reasons.push_back(messageOf(e));
                delete e;
                dropped.push_back(*it);
                it = m_vClients.erase(it);
            }
        }
    }
    // Only in the build that reports what its outputs catch: the renderer's
    // writes here on the output's writer thread, where a line logged would
    // come back to this output.
    if (zt_utils::logbuild::reportsCaughtErrors())
        for (const std::string& why : reasons)
            JLog::log(JLOG_EXCEPTION, why, __FILE__, __LINE__, "Exception CATCH", nullptr);
    for (JTCPSocket* c : dropped) {
        try {
            c->shutdown(winsock::SD_BOTH);
        } catch (JError* e) {
            delete e;
        }
        delete c;
    }
}

int JTelnetOutput::TelnetServer::getClientCount() {
    JAutoLock guard(m_oClientLock);
    return static_cast<int>(m_vClients.size());
}

// ---- JTelnetOutput ------------------------------------------------------------

JTelnetOutput::JTelnetOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, int queueLimit, int priority,
                             bool start)
    : JLogFormattedOutput(name, key, true, queueLimit, priority, start) {
    std::uint32_t value = 0;
    if (!key.tryReadDword("TelnetPort", value)) {
        // No clients can come: its lines are formatted and dropped on the
        // caller's thread.
        JLog::log(JLOG_ERROR, "Telnet Output logging not starting: missing \"TelnetPort\" entry in registry.");
        return;
    }
    m_iTelnetPort = static_cast<int>(value);
    setName(name + " [Log:Out:Formatted:Telnet port=" + std::to_string(m_iTelnetPort) + "]");
    takeServer(key);
    startWhenAsked();
}

void JTelnetOutput::takeServer(zt_utils::IRegistryReadAccess& key) {
    std::uint32_t value = 0;
    if (key.tryReadDword("TelnetInterfaceNumber", value)) m_iInterfaceNumber = static_cast<int>(value);
    std::string listenText;
    key.tryReadString("TelnetListenAddress", listenText);
    int sendTimeout = kDefaultSendTimeoutMs;
    if (key.tryReadDword("TelnetSendTimeout", value))
        sendTimeout = static_cast<int>(std::min<std::uint32_t>(value, 600000));

    TelnetTable& t = table();
    TelnetServer* server = nullptr;
    try {
        const JInetAddr address = listenAddress(m_iInterfaceNumber, listenText, m_iTelnetPort);
        m_uServerKey = keyOf(address);
        m_bHasKey = true;
        {
            JAutoLock guard(t.lock);
            auto found = t.servers.find(m_uServerKey);
            if (found == t.servers.end()) {
                auto retired = std::find_if(t.retiring.begin(), t.retiring.end(),
                                            [&](const auto& entry) { return entry.first == m_uServerKey; });
                if (retired != t.retiring.end()) {
                    found = t.servers.emplace(m_uServerKey, retired->second).first;
                    t.retiring.erase(retired);
                }
            }
            if (found != t.servers.end()) {
                found->second->released = false;
                return;
            }
        }
        server = new TelnetServer(address, sendTimeout);
    } catch (JError* e) {
        if (zt_utils::logbuild::reportsCaughtErrors()) JLog::logCaught(e, __FILE__, __LINE__);
        const std::string why = messageOf(e);
        delete e;
        JLog::log(JLOG_ERROR,
                  "Telnet Output logging not starting: the requested TCP port number could not be obtained: %s.",
                  why.c_str());
        return;
    }
    bool entered = false;
    {
        JAutoLock guard(t.lock);
        entered = t.servers.emplace(m_uServerKey, server).second;
    }
    if (!entered) delete server;  // another output entered one meanwhile; cannot happen under the JLog lock
}

JTelnetOutput::~JTelnetOutput() {
    stopWriter();
    if (!m_bHasKey) return;
    TelnetTable& t = table();
    JAutoLock guard(t.lock);
    auto found = t.servers.find(m_uServerKey);
    if (found != t.servers.end()) found->second->released = true;
}

void JTelnetOutput::writeLine(const JLogMsg&, std::string line) {
    if (!m_bHasKey) return;
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
    TelnetTable& t = table();
    JAutoLock guard(t.lock);
    auto found = t.servers.find(m_uServerKey);
    if (found != t.servers.end()) found->second->send(line.data(), static_cast<int>(line.size()));
}

void JTelnetOutput::cleanTable() {
    TelnetTable& t = table();
    bool any = false;
    {
        JAutoLock guard(t.lock);
        for (auto it = t.servers.begin(); it != t.servers.end();) {
            if (it->second->released) {
                t.retiring.emplace_back(it->first, it->second);
                it = t.servers.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
    }
    if (any) JLog::afterUnlock(&destroyRetired);
}

unsigned short JTelnetOutput::getListeningPort() const {
    if (!m_bHasKey) return 0;
    TelnetTable& t = table();
    JAutoLock guard(t.lock);
    auto found = t.servers.find(m_uServerKey);
    return found != t.servers.end() ? found->second->getPort() : 0;
}

int JTelnetOutput::getClientCount() const {
    if (!m_bHasKey) return 0;
    TelnetTable& t = table();
    JAutoLock guard(t.lock);
    auto found = t.servers.find(m_uServerKey);
    return found != t.servers.end() ? found->second->getClientCount() : 0;
}
