// A command server for subscribers (text commands over TCP lines and UDP
// datagrams) and the fan-out of datagrams to a list of destinations.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "jip.h"
#include "jthread.h"

// What a program implements to receive the server's commands. The client is
// null for a command that came by datagram; a handler answers a TCP client
// by writing to its socket.
class JSuscriberHandler {
public:
    virtual ~JSuscriberHandler() = default;
    // On the server thread: non-zero when the command is done, 0 to have it
    // run on a worker thread.
    virtual int handleCommand(const char* command, JSocket* client) = 0;
    // On a worker thread, concurrently with the server and other workers.
    // The client socket stays valid until this returns, even when the server
    // has already lost the connection.
    virtual void runCommand(const char* command, JSocket* client) = 0;
    // On the server thread: the connection ended; the socket is deleted
    // right after (once no worker uses it any more).
    virtual void clientLost(JSocket* client) = 0;
};

// The server's thread serves one port: flag bit 0 (1) TCP clients, one
// command per line; bit 1 (2) UDP datagrams, one command per datagram. It
// listens on loopback unless an address is named ("0.0.0.0" for every
// interface). Commands the handler does not finish at once run on worker
// threads, at most kMaxWorkers at a time; a further one waits for a worker
// to end. The destructor stops the thread within about a second (plus the
// time a handler call takes) and waits for the workers.
class JSuscriber : public JThread {
public:
    static constexpr int kLineSize = 1024;
    static constexpr int kMaxWorkers = 8;

    JSuscriber(int port, JSuscriberHandler* handler, unsigned flags, const char* address = nullptr);
    ~JSuscriber() override;

    void processCommand(const char* command, JSocket* client);
    // The ports actually bound (useful with port 0); 0 without that socket.
    unsigned short getTcpPort();
    unsigned short getUdpPort();

protected:
    void run() override;

private:
    struct Client {
        std::shared_ptr<JSocket> socket;
        std::array<char, kLineSize> line{};
        int fill = 0;
    };
    struct Worker;

    void readClient(std::size_t index, bool& lost);
    void dropClient(std::size_t index);
    void collectWorkers(bool all);
    std::shared_ptr<JSocket> shareOf(JSocket* client);

    std::unique_ptr<JUDPSocket> m_pUdp;
    std::unique_ptr<JTCPSocket> m_pListener;
    std::unique_ptr<JUDPSocket> m_pWake;  // a datagram to it ends the wait at once
    std::vector<Client> m_vClients;
    std::vector<std::unique_ptr<Worker>> m_vWorkers;
    JSuscriberHandler* m_pHandler;
    unsigned m_uFlags;
    std::atomic<int> m_iStop{0};
};

// Sends each block to every unicast destination and once to the multicast
// group for all the destinations that are multicast members.
class JDatagramFanOut {
public:
    // group: null for no multicast sender.
    explicit JDatagramFanOut(const JSockAddr* group);
    ~JDatagramFanOut();
    JDatagramFanOut(const JDatagramFanOut&) = delete;
    JDatagramFanOut& operator=(const JDatagramFanOut&) = delete;

    // Takes ownership of destination.
    void add(JSockAddr* destination, int id, bool multicast);
    void remove(const JSockAddr& destination);
    void removeId(int id);
    // Sends to every destination even when one fails, then throws the
    // first unicast error; multicast errors are swallowed.
    void send(const void* data, int length);
    std::size_t getCount();

private:
    struct Destination {
        std::unique_ptr<JSockAddr> address;
        int id;
        bool multicast;
    };
    std::unique_ptr<JUDPSocket> m_pUnicast;
    std::unique_ptr<JIPMulticastSocket> m_pMulticast;
    std::unique_ptr<JSockAddr> m_pGroup;
    std::vector<Destination> m_vDestinations;
    JMutex m_oLock;
};
