// IPv4: addresses (JInetAddr, JRTSPAddr), the machine's interfaces, and
// the UDP, broadcast, TCP and multicast sockets.
#pragma once

#include <string>
#include <vector>

#include "jsocket.h"

// The 16-byte IPv4 socket address.
class JInetAddr : public JSockAddr {
public:
    JInetAddr() = default;
    JInetAddr(const JSockAddr& other) : JSockAddr(other) {}
    JInetAddr(const JInetAddr& other) : JSockAddr(other) {}
    JInetAddr(int interfaceNumber, unsigned short port);
    JInetAddr(const char* host, unsigned short port);
    JInetAddr& operator=(const JInetAddr& other) {
        JSockAddr::operator=(other);
        return *this;
    }

    // A dotted text is used as is; anything else is resolved by name.
    // JSysError (marked socket code) when the name does not resolve; the
    // address is then all zeros.
    void lookup(const char* host, unsigned short port);
    // Without any lookup; JTextError for a text that is not a dotted
    // address (the address is then all zeros).
    void setNumeric(const char* dottedText, unsigned short port);
    // Local address number n (1-based) of the system's list; the
    // any-address for n < 1. JTextError for a number beyond the list.
    void setInterface(int interfaceNumber);
    void setPort(unsigned short port);
    unsigned short getPort() const;
    std::uint32_t getAddress() const;  // network order
    std::string getIPString() const;

    // "name:port" by reverse lookup, else the numeric text; never throws.
    void getHostName(char* buffer, int size) override;
    using JSockAddr::toString;
    void toString(char* buffer, int size) override;

    static int getInterfaceCount();
    static void getInterfaces(std::vector<struct JInetInterface>& list);

private:
    void makeEmptyIPv4();
};

struct JInetInterface {
    int number;
    winsock::INTERFACE_INFO info;
};

class JRTSPAddr : public JInetAddr {
public:
    JRTSPAddr() = default;
    JRTSPAddr(const char* host, unsigned short port, const char* mediaFile);
    JRTSPAddr(const JRTSPAddr& other);
    JRTSPAddr& operator=(const JRTSPAddr& other);
    ~JRTSPAddr() override;

    const char* getMediaFile() const { return m_pMediaFile; }
    void setMediaFile(const char* mediaFile);
    void set(const char* host, unsigned short port, const char* mediaFile);
    void setNumeric(const char* dottedText, unsigned short port, const char* mediaFile);

private:
    char* m_pMediaFile = nullptr;
};

class JUDPSocket : public JDatagramSocket {
public:
    JUDPSocket(unsigned* traceFlags, const std::string& name);
    explicit JUDPSocket(unsigned short port);
    // Binds to the first free port of [firstPort, lastPort] when both are
    // not 0 (reporting each try on standard output), then sets the peer.
    JUDPSocket(const JSockAddr& peer, int firstPort, int lastPort);

    const char* getTypeName() override { return "udp"; }
    void create();
    using JSocket::bind;
    void bind(unsigned short port);
    void setPeer(const JSockAddr& peer);
    unsigned short getLocalPort();
    void setTypeOfService(int value);
};

class JBroadcastSocket : public JDatagramSocket {
public:
    JBroadcastSocket();
    explicit JBroadcastSocket(unsigned short port);

    using JDatagramSocket::sendTo;
    // To 255.255.255.255 at port.
    virtual int sendTo(const char* buffer, int size, unsigned short port);
    virtual void create();

private:
    JInetAddr m_oBroadcast;
};

class JTCPSocket : public JStreamSocket {
public:
    JTCPSocket(unsigned* traceFlags, const std::string& name);
    JTCPSocket(const JSockAddr& peer, unsigned* traceFlags, const std::string& name);
    // A listener on port.
    JTCPSocket(int port, unsigned* traceFlags, const std::string& name);
    JTCPSocket(SOCKET handle, unsigned* traceFlags, const std::string& name);

    const char* getTypeName() override { return "tcp"; }
    void create();
    using JSocket::bind;
    void bind(int port);
    unsigned short getLocalPort();
    using JStreamSocket::accept;
    // A new connection (the caller owns it and *from), null when cancelled.
    JTCPSocket* accept(JSockAddr** from);
    // Until everything is sent; JTimeoutError once the write time-out has
    // passed in all.
    int write(const void* buffer, int size) override;
    int writev(const JIOVec* buffers, int count) override;
};

class JIPMulticastSocket : public JUDPSocket {
public:
    JIPMulticastSocket(const JSockAddr& group, bool sender, bool receiver, const JSockAddr& localAddress,
                       unsigned* traceFlags, const std::string& name);
    ~JIPMulticastSocket() override;

    const char* getTypeName() override { return "ipm"; }
    // The multicast scope (TTL); never throws.
    void setTTL(int ttl);

private:
    bool m_bSender;
    bool m_bReceiver;
};
