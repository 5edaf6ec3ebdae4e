/*
 * Runs a command server on one select loop, and sends datagrams to a list of destinations. The
 * loop passes UDP datagrams and TCP lines to processCommand, which offers the command to the
 * handler first and starts a worker thread when the handler answers 0. The client and worker lists
 * have no lock: run works on them on the server thread, and the destructor touches them only after
 * join. Sockets are shared with the workers, so a lost connection does not take the socket away
 * from a running command. The fan-out is independent of the server and guards its own list with a
 * mutex.
 */
#include "jsuscriber.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "JLog.h"
#include "jerror.h"

namespace {

// Commands of every server of the module, for the collection of ended
// workers on every 12th.
std::atomic<int> g_commandCount{0};

JInetAddr loopbackOr(const char* address, unsigned short port) {
    JInetAddr a;
    a.setNumeric(address && *address ? address : "127.0.0.1", port);
    return a;
}

unsigned short portOf(JSocket& socket) {
    std::unique_ptr<JSockAddr> local(socket.getLocalAddress());
    return local ? JInetAddr(*local).getPort() : 0;
}

}  // namespace

// One command handed to a thread. It keeps its own copy of the text and a share of the socket,
// since the caller's line buffer is reused once processCommand returns. The handler is a plain
// pointer and must outlive the server.
struct JSuscriber::Worker {
    JThread thread{""};
    std::string command;
    std::shared_ptr<JSocket> client;
    JSuscriberHandler* handler = nullptr;

    static void starter(void* argument) {
        auto* w = static_cast<Worker*>(argument);
        std::printf("JSuscriberStarter\n");
        w->handler->runCommand(w->command.c_str(), w->client.get());
        w->client.reset();  // the server may have lost it: the last owner deletes it
    }
};

// The sockets are bound here, so the port getters can answer before run serves anything. Flags 3
// opens both sockets on the same port number, but with port 0 the system picks one for each.
JSuscriber::JSuscriber(int port, JSuscriberHandler* handler, unsigned flags, const char* address)
    : JThread(""), m_pHandler(handler), m_uFlags(flags) {
    const JInetAddr local = loopbackOr(address, static_cast<unsigned short>(port));
    if (flags & 1) {
        m_pListener = std::make_unique<JTCPSocket>(nullptr, "JSocket");
        m_pListener->create();
        m_pListener->JSocket::bind(local);
        m_pListener->listen(0x7FFFFFFF);
    }
    if (flags & 2) {
        m_pUdp = std::make_unique<JUDPSocket>(nullptr, "UDPSocket");
        m_pUdp->create();
        m_pUdp->JSocket::bind(local);
    }
    m_pWake = std::make_unique<JUDPSocket>(nullptr, "UDPSocket");
    m_pWake->create();
    m_pWake->JSocket::bind(loopbackOr(nullptr, 0));
}

// The order matters. The stop flag is set before the nudge, so the woken loop sees it; join comes
// before the client list is cleared, since run uses that list without a lock; the workers are
// joined last, while their Worker objects still exist.
JSuscriber::~JSuscriber() {
    m_iStop.store(1);
    try {
        const JInetAddr self = loopbackOr(nullptr, portOf(*m_pWake));
        const char nudge = 0;
        m_pWake->sendTo(&nudge, 1, 0, self);
    } catch (JError* e) {
        delete e;  // the wait still ends within its second
    }
    join();
    m_vClients.clear();
    collectWorkers(true);
    m_pUdp.reset();
    m_pListener.reset();
}

unsigned short JSuscriber::getTcpPort() { return m_pListener ? portOf(*m_pListener) : 0; }
unsigned short JSuscriber::getUdpPort() { return m_pUdp ? portOf(*m_pUdp) : 0; }

std::shared_ptr<JSocket> JSuscriber::shareOf(JSocket* client) {
    for (const Client& c : m_vClients)
        if (c.socket.get() == client) return c.socket;
    return nullptr;
}

// With all set this blocks until every worker has ended. Entries are emptied first and erased in a
// second pass, so the printed numbers are positions before the cleaning.
void JSuscriber::collectWorkers(bool all) {
    for (std::size_t i = 0; i < m_vWorkers.size(); ++i) {
        Worker& w = *m_vWorkers[i];
        if (all) {
            w.thread.join();
        } else if (!w.thread.tryJoin()) {
            continue;
        }
        if (!all) std::printf("Cleaning up thread %d\n", static_cast<int>(i));
        m_vWorkers[i].reset();
    }
    for (std::size_t i = m_vWorkers.size(); i-- > 0;)
        if (!m_vWorkers[i]) m_vWorkers.erase(m_vWorkers.begin() + static_cast<std::ptrdiff_t>(i));
}

// Called from run, this holds up the other clients and datagrams for as long as handleCommand
// takes or no worker is free.
void JSuscriber::processCommand(const char* command, JSocket* client) {
    if (g_commandCount.fetch_add(1) > 10) {
        g_commandCount.store(0);
        std::printf("Performing garbage collecting\n");
        collectWorkers(false);
    }
    std::printf("JSuscriber::processCommand\n");
    if (m_pHandler->handleCommand(command, client)) return;

    // Every worker busy: this command waits for one to end.
    while (m_vWorkers.size() >= static_cast<std::size_t>(kMaxWorkers)) {
        // The destructor sets the flag and then waits in join, so this loop must give up too
        // instead of waiting for a worker to end.
        if (m_iStop.load()) {
            zt_utils::logDebug("command dropped, the server stops: %s\n", command);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::size_t i = m_vWorkers.size(); i-- > 0;)
            if (m_vWorkers[i]->thread.tryJoin()) m_vWorkers.erase(m_vWorkers.begin() + static_cast<std::ptrdiff_t>(i));
    }

    auto worker = std::make_unique<Worker>();
    worker->command = command;
    worker->client = client ? shareOf(client) : nullptr;
    worker->handler = m_pHandler;
    Worker* w = worker.get();
    // The vector owns the Worker before its thread starts. w stays valid when the vector grows,
    // since only the unique_ptr moves.
    m_vWorkers.push_back(std::move(worker));
    try {
        w->thread.startThread(&Worker::starter, w, 0, 0);
    } catch (...) {
        // The thread did not start, so the entry must not stay behind for a later join.
        m_vWorkers.pop_back();
        throw;
    }
}

// The local share keeps the socket alive through clientLost and the erase. Later clients move down
// one place, so the caller must look at the same index again.
void JSuscriber::dropClient(std::size_t index) {
    zt_utils::logDebug("lost contact with %d\n", static_cast<int>(index));
    const std::shared_ptr<JSocket> socket = m_vClients[index].socket;
    m_pHandler->clientLost(socket.get());
    m_vClients.erase(m_vClients.begin() + static_cast<std::ptrdiff_t>(index));
    // The socket is deleted here, or by the last worker that still uses it.
}

// Appends what has arrived to the client's buffer and runs each finished line. If the buffer holds
// ab, a newline and cd, then ab runs and cd moves to the front with fill 2, to be completed by a
// later read. When lost is set, index no longer refers to this client.
void JSuscriber::readClient(std::size_t index, bool& lost) {
    Client& c = m_vClients[index];
    const int room = kLineSize - c.fill;
    const int n = room > 0 ? c.socket->tryRead(c.line.data() + c.fill, room) : 0;
    if (n < 1) {
        dropClient(index);
        lost = true;
        return;
    }
    lost = false;
    int start = 0;  // where the command being scanned begins
    const int end = c.fill + n;
    // Only the new bytes are scanned, as those before fill were already found to hold no line end.
    for (int i = c.fill; i < end; ++i) {
        if (c.line[static_cast<std::size_t>(i)] != '\0' && c.line[static_cast<std::size_t>(i)] != '\n') continue;
        c.line[static_cast<std::size_t>(i)] = '\0';
        // Lines of fewer than two characters are ignored, which also covers a lone carriage
        // return. At the end of a longer line a carriage return stays in the command.
        if (i - start >= 2) {
            std::shared_ptr<JSocket> keep = c.socket;  // the handler may not drop it under us
            processCommand(c.line.data() + start, keep.get());
        }
        start = i + 1;
    }
    if (start > 0) std::memmove(c.line.data(), c.line.data() + start, static_cast<std::size_t>(end - start));
    c.fill = end - start;
    // A full buffer without a line end can never make a command: the client
    // goes now rather than when it next sends.
    if (c.fill == kLineSize) {
        dropClient(index);
        lost = true;
    }
}

// The wait is limited to one second, so the stop flag is seen even if the wake datagram fails. The
// set is built anew on each pass, because afterwards it is used to tell which sockets are ready.
void JSuscriber::run() {
    char datagram[kLineSize];
    while (m_iStop.load() == 0) {
        JSocketSet readable;
        readable.add(*m_pWake);
        if (m_pUdp) readable.add(*m_pUdp);
        if (m_pListener) readable.add(*m_pListener);
        for (const Client& c : m_vClients) readable.add(*c.socket);
        try {
            JSocket::select(readable, JSocketSet::empty, JSocketSet::empty, JTime(1, 0), 0);
        } catch (JError* e) {
            delete e;
        }
        if (m_iStop.load()) break;
        if (readable.isSet(*m_pWake)) m_pWake->tryRead(datagram, sizeof datagram);

        if (m_pUdp && readable.isSet(*m_pUdp)) {
            const int n = m_pUdp->tryRead(datagram, kLineSize - 1);
            if (n >= 1) {
                datagram[n] = '\0';
                processCommand(datagram, nullptr);
            } else {
                zt_utils::logDebug("datagram lost (longer than %d bytes or unreadable)\n", kLineSize - 1);
            }
        }

        if (m_pListener && readable.isSet(*m_pListener)) {
            JTCPSocket* accepted = m_pListener->accept(nullptr);
            if (accepted) {
                zt_utils::logDebug("new client connection (%d)\n", static_cast<int>(m_vClients.size()));
                Client c;
                c.socket.reset(accepted);
                m_vClients.push_back(std::move(c));  // not in this pass's set: read from the next
            }
        }

        for (std::size_t i = 0; i < m_vClients.size();) {
            if (!readable.isSet(*m_vClients[i].socket)) {
                ++i;
                continue;
            }
            bool lost = false;
            readClient(i, lost);
            if (!lost) ++i;
        }
    }
}

JDatagramFanOut::JDatagramFanOut(const JSockAddr* group) {
    m_pUnicast = std::make_unique<JUDPSocket>(nullptr, "UDPSocket");
    m_pUnicast->create();
    if (group) {
        const JInetAddr any("0.0.0.0", 0);
        m_pMulticast = std::make_unique<JIPMulticastSocket>(*group, true, false, any, nullptr, "JSocket");
        m_pMulticast->setTTL(32);
        m_pGroup = std::make_unique<JSockAddr>(*group);
    }
}

JDatagramFanOut::~JDatagramFanOut() = default;

// Duplicates are not looked for: a unicast address added twice gets each block twice.
void JDatagramFanOut::add(JSockAddr* destination, int id, bool multicast) {
    JAutoLock guard(m_oLock);
    m_vDestinations.push_back(Destination{std::unique_ptr<JSockAddr>(destination), id, multicast});
}

void JDatagramFanOut::remove(const JSockAddr& destination) {
    JAutoLock guard(m_oLock);
    std::erase_if(m_vDestinations, [&](const Destination& d) { return *d.address == destination; });
}

void JDatagramFanOut::removeId(int id) {
    JAutoLock guard(m_oLock);
    std::erase_if(m_vDestinations, [&](const Destination& d) { return d.id == id; });
}

std::size_t JDatagramFanOut::getCount() {
    JAutoLock guard(m_oLock);
    return m_vDestinations.size();
}

// With a group, two unicast and three multicast destinations make three sends, as the first
// multicast entry stands for the whole group. The lock is held during the sends, so add and remove
// wait for them, and it is released before the throw.
void JDatagramFanOut::send(const void* data, int length) {
    JError* first = nullptr;
    {
        JAutoLock guard(m_oLock);
        bool multicastSent = false;
        for (const Destination& d : m_vDestinations) {
            if (d.multicast) {
                if (m_pMulticast && !multicastSent) {
                    // Addressed to the group, which the sender is not
                    // connected to; its errors are swallowed.
                    try {
                        m_pMulticast->sendTo(static_cast<const char*>(data), length, 0, *m_pGroup);
                    } catch (JError* e) {
                        delete e;
                    }
                }
                multicastSent = true;
                continue;
            }
            try {
                m_pUnicast->sendTo(static_cast<const char*>(data), length, 0, *d.address);
            } catch (JError* e) {
                // The others still get theirs; the first failure is reported.
                if (first)
                    delete e;
                else
                    first = e;
            }
        }
    }
    if (first) throw first;
}
