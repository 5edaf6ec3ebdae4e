// Stream sockets over ATM adaptation layer 5: permanent circuits
// (JPVCSocket), switched circuits with a listening side (JSVCSocket),
// point-to-multipoint trees (JSVCMulticastSocket), the traffic parameters
// derived from a socket's QoS block (JATMSocket), and the ATM address
// (JSVCAddr).
//
// Every socket is made with family 22, type 3 (raw), protocol 5 (AAL5).
// Without an ATM provider, which is the case on this platform, making one
// fails with WSAEAFNOSUPPORT in the constructor, exactly as on a machine
// without ATM hardware; the QoS buffers, the address record and its text
// form need no provider.
#pragma once

#include <cstdint>
#include <string>

#include "jsocket.h"
#include "jthread.h"

// The ATM provider's QoS buffer that setATMQoS builds: four information
// elements (AAL parameters, traffic descriptor, broadband bearer capability,
// QoS class), each a 4-byte type, a 4-byte length and its bytes, packed,
// little-endian.
inline constexpr unsigned kATMQoSBufferSize = 115;

class JATMSocket : public JStreamSocket {
public:
    JATMSocket(unsigned* traceFlags, const std::string& name) : JStreamSocket(traceFlags, name) {}

    virtual bool isMulticast() = 0;
    // Derives the ATM parameters from the flow specs when one of them asks
    // for controlled load (service type 2); sends nothing to the system: the
    // next association, accept or leaf addition uses the block.
    void applyQoS() override;

    // Asks the provider; each part whose pointer is not null is stored.
    void getConnectionId(int* vpi, int* vci, int* device);
    // Rates in cells per second, sizes in bytes, -1 for not specified.
    // Rewrites the socket's QoS block: both flow specs unspecified but for
    // best effort, and the 115-byte provider buffer (the previous one is
    // freed).
    void setATMQoS(int txServiceType, int txSCR, int txPCR, int txMBS, int txMTU, int rxServiceType, int rxSCR,
                   int rxPCR, int rxMBS, int rxMTU);
    // Bytes per second to cells per second: -1 for a negative value, else
    // (v + 52) / 48 kept within 1 to 365566.
    static int cellRate(int bytesPerSecond);

protected:
    JATMSocket(SOCKET handle, unsigned* traceFlags, const std::string& name)
        : JStreamSocket(handle, traceFlags, name) {}
};

class JPVCSocket : public JATMSocket {
public:
    // JSysError "socket" when no AAL5 socket can be made.
    JPVCSocket();
    const char* getTypeName() override { return "pvc"; }
    bool isMulticast() override { return false; }
    // Binds the socket to the circuit, with a copy of its QoS block.
    void associate(int vpi, int vci, int device);
};

class JSVCSocket : public JATMSocket {
public:
    // JSysError "WSASocket" when no AAL5 socket can be made.
    JSVCSocket(unsigned* traceFlags, const std::string& name);
    JSVCSocket(unsigned socketFlags, unsigned* traceFlags, const std::string& name);
    // Wraps an accepted connection (or a leaf), which it then owns.
    JSVCSocket(SOCKET handle, unsigned* traceFlags, const std::string& name);

    const char* getTypeName() override { return "svc"; }
    bool isMulticast() override { return false; }
    // Binds to the device's own address with that selector.
    void bindSelector(int selector, int device);
    // A new JSVCSocket for the next connection, after at most the accept
    // time-out (JTextError "Accept Timeout"); *from (when given) a new copy
    // of the peer's address, which the caller owns.
    JSocket* accept() override { return accept(nullptr); }
    virtual JSVCSocket* accept(JSockAddr** from);
    // Returns once the peer has closed the connection; JTimeoutError after
    // the time-out (milliseconds).
    void waitForClose(int timeoutMs);

protected:
    void create(unsigned socketFlags);
};

class JSVCMulticastSocket : public JSVCSocket {
public:
    // Socket flags 10 (control and data root) for the root, 20 (control and
    // data leaf) otherwise.
    JSVCMulticastSocket(bool root, unsigned* traceFlags, const std::string& name);
    bool isMulticast() override { return true; }
    // Adds a leaf to the tree, one at a time; a new JSVCSocket for the leaf's
    // connection, which the caller owns.
    JSVCSocket* addLeaf(const JSockAddr& leaf, bool useDefaultQoS);

private:
    JMutex m_oLeafLock;
};

// An ATM address: the system's 76-byte ATM socket address with a 20-byte
// NSAP address whose last byte is the selector.
class JSVCAddr : public JSockAddr {
public:
    JSVCAddr() = default;
    // The system's text conversion for family 22; JSysError
    // "WSAStringToAddress" for a text it does not take.
    explicit JSVCAddr(const char* text);

    void setDigits(const unsigned char digits[20]);
    // The address of the machine's first ATM device; JSysError naming the
    // socket call where there is none.
    void setLocal();
    void setSelector(unsigned char selector);
    // Address bytes 0 to 18 all 0 (the selector is not looked at); an empty
    // address is null.
    bool isNull() const;
    // The 20 address bytes; null for an empty address.
    const unsigned char* getDigits() const;

    void getHostName(char* buffer, int size) override { toString(buffer, size); }
    using JSockAddr::toString;
    // Two lowercase hexadecimal digits per address byte with "." between,
    // 59 characters; the empty text for an empty address.
    void toString(char* buffer, int size) override;

    static constexpr int kRecordSize = 76;
    static constexpr int kDigitsOffset = 12;

private:
    // A fresh block: the record's fixed fields and 20 zero address bytes.
    void prepare();
};
