// Log forwarding between the processes of one machine: an output that sends
// each message in the tagged wire form (JLogMsg::serialize) as one datagram,
// and an input whose thread receives such datagrams and hands them to this
// module's log service. The UDP pair gives the configuration its two roles:
// a slave sends to 127.0.0.1 port 16161, the master receives there.
//
// One datagram per message, no acknowledgement and no retry: a message sent
// while no master listens is lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "JLog.h"
#include "jthread.h"
#include "jtime.h"
#include "log_threaded.h"

class JSocket;

// Sends every message through a socket that it opens on demand, on its
// writer thread when it runs one (log_threaded.h), else on the caller's.
class JLogGenericMsgOutput : public JLogThreadedOutput {
public:
    // Holds a buffer of bufferSize + 1 bytes; JTextError when it cannot be had.
    JLogGenericMsgOutput(const std::string& name, int bufferSize, int queueLimit = kDefaultQueueLimit, int priority = 0,
                         bool start = false);
    ~JLogGenericMsgOutput() override;
    JLogGenericMsgOutput(const JLogGenericMsgOutput&) = delete;
    JLogGenericMsgOutput& operator=(const JLogGenericMsgOutput&) = delete;

    // Opens the socket when there is none, then serialises and sends; false
    // when the message did not go. The plug-ins' build tries to open at most
    // once per 500 ms, failing the messages in between; the renderer's
    // writer paces its retries instead. A library error closes the socket,
    // so the next message reopens it.
    bool writeMessage(const JLogMsg& msg) override;
    // Makes the socket; false when none could be made.
    virtual bool open() = 0;
    virtual void close();
    // Serialises into the buffer; answers (and keeps) the length.
    virtual int serialize(const JLogMsg& msg);
    // Writes the buffer's first length bytes as one datagram; answers the
    // bytes sent.
    virtual int send();

protected:
    static constexpr std::int64_t kReopenDelayUs = 500000;

    JSocket* m_pSocket = nullptr;
    // Monotonic time of the last failed open, 0 after a success. The
    // performance counter rather than the wall clock: a clock set back must not
    // hold the output closed.
    JTime m_oLastOpenAttempt;
    unsigned char* m_pBuffer = nullptr;
    std::uint32_t m_uCapacity = 0;
    std::int32_t m_iLength = 0;
    // Trace word of the sockets it makes: their traces stay off unless asked
    // for by name.
    unsigned m_uSocketTrace = 0;
};

// Sends to a UDP server and port from any local port. The interface number,
// host name and local port are kept for callers that read them; they change
// neither the socket nor what is sent. Its writer thread is "<name>
// [Log:Out:Msg:Udp to <server>:<port>]".
class JLogMsgUdpOutput : public JLogGenericMsgOutput {
public:
    JLogMsgUdpOutput(const std::string& name, const std::string& server, int port, int interfaceNumber,
                     const std::string& hostName, int localPort, int bufferSize, int queueLimit = kDefaultQueueLimit,
                     int priority = 0, bool start = false);
    ~JLogMsgUdpOutput() override;

    bool open() override;

    const std::string& getServer() const { return m_sServer; }
    int getPort() const { return m_iPort; }

protected:
    std::string m_sServer;
    int m_iPort;
    int m_iInterfaceNumber;
    std::string m_sHostName;
    int m_iLocalPort;
};

// Receives messages on its reader thread (log_threaded.h) and dispatches
// them to this module's outputs with the sender's fields; a level-0 message
// "RELOAD_CONFIG" makes it apply the configuration again instead
// (JLog::configure(1)).
//
// The thread opens, receives, delivers and reopens after errors until the
// input is stopped. A receive waits at most a second, so a stop is seen
// within about a second even when nothing wakes the receive. Destruction
// stops the thread and waits for it. It must not run on the input's own
// thread, and not while the destroying thread holds the JLog lock: the
// thread may be waiting for that lock to deliver a message (the log service
// deletes the inputs it removes only once the lock is free).
class JLogGenericMsgInput : public JLogThreadedInput {
public:
    // A buffer of bufferSize + 1 bytes (JTextError when it cannot be had).
    // The concrete class starts the reader (startWhenAsked) once it is
    // complete: the reader opens at once.
    JLogGenericMsgInput(const std::string& name, int bufferSize, int priority = 0, bool start = false);
    ~JLogGenericMsgInput() override;
    JLogGenericMsgInput(const JLogGenericMsgInput&) = delete;
    JLogGenericMsgInput& operator=(const JLogGenericMsgInput&) = delete;

    virtual bool open() = 0;
    virtual void close();
    // One datagram of at most the buffer's capacity; answers (and keeps) its
    // length, 0 for a datagram that carries nothing to deliver. A longer
    // datagram is taken cut to the buffer. A receive that waited a second in
    // vain throws JTimeoutError.
    virtual int receive();
    virtual bool deserialize(JLogMsg& msg);

    // Opens when there is no socket, receives and deserialises: 1 with a
    // message, 0 without one (a time-out, an empty or refused datagram),
    // -1 after a failed open or a socket error (which closes the socket).
    int receiveMessage(JLogMsg& msg) override;
    void onReaderExit() override { close(); }

protected:
    // Replaces the socket under the socket lock and deletes the previous one.
    void setSocket(JSocket* socket);

    JSocket* m_pSocket = nullptr;  // replaced only under m_oSocketLock
    unsigned char* m_pBuffer = nullptr;
    std::uint32_t m_uCapacity = 0;
    std::int32_t m_iLength = 0;
    unsigned m_uSocketTrace = 0;

private:
    std::mutex m_oSocketLock;
};

// Receives on a UDP port of the loopback address only, and takes datagrams
// only from loopback senders, so that nothing but the processes of this
// machine can feed this module's log or make it reload its configuration: a
// datagram from any other source address (one of this machine's own
// interfaces sending to 127.0.0.1 included) is read and dropped. Its reader
// thread is "<name> [Log:In:Msg:Udp port=<port>]" (renderer) or
// "<name>-LogMsgUdpInput(<port>)" (plug-ins).
class JLogMsgUdpInput : public JLogGenericMsgInput {
public:
    JLogMsgUdpInput(const std::string& name, int port, int bufferSize, int priority = 0, bool start = true);
    ~JLogMsgUdpInput() override;

    bool open() override;
    // 0 for a datagram whose sender is not in 127.0.0.0/8.
    int receive() override;
    int getPort() const { return m_iPort; }

protected:
    // An empty datagram to the input's own address.
    void interruptReceive() override;

    int m_iPort;
};
