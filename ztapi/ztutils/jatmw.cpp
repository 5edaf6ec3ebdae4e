// ATM sockets and addresses over the platform's Winsock calls.
#include "jatm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "jstreamlog.h"
#include "platform/winsock_events.h"
#include "ztstring.h"

using namespace winsock;

namespace {

constexpr const char* kATMClass = "JATMSocket *";
constexpr const char* kSVCClass = "JSVCSocket *";
constexpr const char* kMulticastClass = "JSVCMulticastSocket *";

constexpr std::uint32_t kNotSpecified = 0xFFFFFFFFu;  // -1
// Marks a field left out of the provider's buffer. Callers say -1 for not specified, so
// absentWhenUnspecified turns -1 into this value before it is written.
constexpr std::int32_t kAbsent = -2;

// Winsock's multipoint socket flags.
constexpr unsigned kRootFlags = 0x02 | 0x08;  // control and data root: 10
constexpr unsigned kLeafFlags = 0x04 | 0x10;  // control and data leaf: 20
constexpr DWORD kJoinSenderOnly = 1;

// Takes the code as an argument because a failed connect reports its code in the event record, not
// through WSAGetLastError.
JSysError* socketErrorOf(int code, const char* function, const char* file, int line) {
    return new JSysError(static_cast<unsigned>(code) | kJErrorSocket, function, file, line, 0);
}
// Reads the thread's last socket error, so it must run before any other socket call, such as
// closesocket, can replace that error.
JSysError* lastSocketError(const char* function, const char* file, int line) {
    return socketErrorOf(WSAGetLastError(), function, file, line);
}

std::string messageOf(JError* e) {
    char text[1024] = {};
    e->getMessage(text, sizeof text);
    return text;
}

// Little-endian fields of the provider's buffers, whatever the host.
class LEWriter {
public:
    // The writer checks no bounds: the buffer must hold everything that the elements put into it.
    explicit LEWriter(unsigned char* p) : m_p(p) {}
    // The wide parameter takes both negative markers and unsigned values; the cast keeps the low
    // 32 bits, so -2 is written as FE FF FF FF.
    void u32(std::int64_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) *m_p++ = static_cast<unsigned char>(u >> (8 * i));
    }
    void u8(unsigned v) { *m_p++ = static_cast<unsigned char>(v); }
    // Element header: type and length with the header.
    void element(int type, int length) {
        // The length counts these 8 header bytes too, so an element with 16 bytes of content is
        // given as 24.
        u32(type);
        u32(length);
    }

private:
    unsigned char* m_p;
};

int absentWhenUnspecified(int v) { return v == -1 ? kAbsent : v; }

// Writes 24 bytes: the 8-byte header, three 4-byte fields and four single bytes. Both the full
// provider buffer and the small one in addLeaf start with it.
void aalParameters(LEWriter& w, int forwardSdu, int backwardSdu) {
    w.element(0, 24);
    w.u32(5);  // AAL5
    w.u32(absentWhenUnspecified(forwardSdu));
    w.u32(absentWhenUnspecified(backwardSdu));
    w.u8(1);  // message mode
    w.u8(0);  // null SSCS
    w.u8(0);
    w.u8(0);
}

// Resets only the two flow specs and leaves the provider buffer alone. The 1 is the best effort
// service type.
void unspecifiedFlowSpecs(JQoS& q) {
    for (JFlowSpec* f : {&q.sending, &q.receiving})
        *f = JFlowSpec{kNotSpecified, kNotSpecified, kNotSpecified, kNotSpecified, kNotSpecified, 1,
                       kNotSpecified, kNotSpecified};
}

// An event of the Winsock kind, closed on every way out.
class ScopedEvent {
public:
    ScopedEvent() : m_h(WSACreateEvent()) {}
    ~ScopedEvent() {
        if (m_h != WSA_INVALID_EVENT) WSACloseEvent(m_h);
    }
    // A copy would close the same event twice.
    ScopedEvent(const ScopedEvent&) = delete;
    ScopedEvent& operator=(const ScopedEvent&) = delete;
    bool valid() const { return m_h != WSA_INVALID_EVENT; }
    WSAEVENT get() const { return m_h; }

private:
    WSAEVENT m_h;
};

// The provider's record of SIO_ASSOCIATE_PVC: the circuit, then a copy of
// the socket's QoS block (all zero without one).
struct ATMPVCParams {
    std::uint32_t device;
    std::uint32_t vpi;
    std::uint32_t vci;
    JQoS qos;
};
// The three circuit fields take 12 bytes, and 4 bytes of padding go with them because JQoS holds a
// pointer. The check stops a layout change from reaching the provider unnoticed.
static_assert(sizeof(ATMPVCParams) == 12 + 4 + sizeof(JQoS));

struct ATMConnectionId {
    std::uint32_t device;
    std::uint32_t vpi;
    std::uint32_t vci;
};

}  // namespace

// ============================================================== JATMSocket

int JATMSocket::cellRate(int bytesPerSecond) {
    if (bytesPerSecond < 0) return -1;
    // The sum is made in 64 bits because adding 52 to the largest int would overflow. 9600 bytes
    // per second give 9652 / 48 = 201 cells, and 0 gives 1.
    const std::int64_t cells = (static_cast<std::int64_t>(bytesPerSecond) + 52) / 48;
    return static_cast<int>(std::clamp<std::int64_t>(cells, 1, 365566));
}

void JATMSocket::applyQoS() {
    // Without a QoS block there is nothing to derive from, and none is made here.
    if (!m_pQoS) return;
    // setATMQoS leaves both flow specs at service type 1, so a second call finds no type 2 and
    // keeps the provider buffer as it is until new flow specs are set.
    const JFlowSpec tx = m_pQoS->sending, rx = m_pQoS->receiving;
    // An unspecified field, 0xFFFFFFFF, becomes -1 as an int and passes through cellRate as -1.
    // The bucket size is converted to cells in the same way, while the SDU sizes stay in bytes.
    auto rate = [](std::uint32_t v) { return cellRate(static_cast<int>(v)); };
    if (!isMulticast()) {
        if (tx.serviceType != 2 && rx.serviceType != 2) return;
        setATMQoS(4, rate(tx.tokenRate), rate(tx.peakBandwidth), rate(tx.tokenBucketSize),
                  static_cast<int>(tx.maxSduSize), 4, rate(rx.tokenRate), rate(rx.peakBandwidth),
                  rate(rx.tokenBucketSize), static_cast<int>(rx.maxSduSize));
    } else {
        // Only the sending side decides for a tree. The receiving rates are passed as 0, which is
        // written as a real zero and not as absent.
        if (tx.serviceType != 2) return;
        setATMQoS(4, rate(tx.tokenRate), rate(tx.peakBandwidth), rate(tx.tokenBucketSize),
                  static_cast<int>(tx.maxSduSize), 0, 0, 0, 0, static_cast<int>(rx.maxSduSize));
    }
}

void JATMSocket::setATMQoS(int txServiceType, int txSCR, int txPCR, int txMBS, int txMTU, int rxServiceType, int rxSCR,
                           int rxPCR, int rxMBS, int rxMTU) {
    // The new block is zeroed, so its provider buffer is null and the delete[] further down does
    // nothing on the first call.
    if (!m_pQoS) m_pQoS = new JQoS{};
    zt_utils::streamLog(zt_utils::STREAM_LOG_DEBUG, this, kATMClass, __FILE__, __LINE__,
                        "setATMQoS() - ATM %s QoS Parameters in cells/s : txSCR=%d txPCR=%d txMBS=%d txMTU=%d "
                        "rxSCR=%d rxPCR=%d rxMBS=%d rxMTU=%d\n",
                        isMulticast() ? "Multicast" : "Unicast", txSCR, txPCR, txMBS, txMTU, rxSCR, rxPCR, rxMBS,
                        rxMTU);
    unspecifiedFlowSpecs(*m_pQoS);

    auto either = [&](int type) { return txServiceType == type || rxServiceType == type; };
    // The class is chosen for each direction on its own: type 2 gives 1, types 3 and 4 give 3, and
    // anything else gives 0.
    auto qosClass = [](int type) { return type == 2 ? 1 : (type == 3 || type == 4) ? 3 : 0; };
    unsigned trafficType = 0x00, timing = 0x00;
    // The bearer element has one traffic type for both directions, so the first match wins:
    // sending with type 4 and receiving with type 2 is described as constant bit rate.
    if (either(2)) {
        trafficType = 0x04;  // constant bit rate
        timing = 0x01;       // end-to-end timing required
    } else if (either(3)) {
        trafficType = 0x08;  // variable bit rate
        timing = 0x01;
    } else if (either(4)) {
        trafficType = 0x08;
    }
    const bool bestEffort = !either(2) && !either(3) && !either(4);

    // The four elements below fill it exactly: 24 + 68 + 13 + 10 = 115. A field added to one must
    // also change that element's length and kATMQoSBufferSize.
    auto* buffer = new char[kATMQoSBufferSize];
    LEWriter w(reinterpret_cast<unsigned char*>(buffer));
    aalParameters(w, txMTU, rxMTU);
    // 68 is the 8-byte header, two descriptors of 28 bytes each and the 4-byte best effort flag.
    w.element(1, 68);
    // Peak, sustainable and burst for CLP 0 and for CLP 0+1, then tagging:
    // only CLP 0+1 is filled.
    auto descriptor = [&w](int pcr, int scr, int mbs) {
        // Peak comes before sustainable here, while setATMQoS takes its sustainable rate first;
        // keep the two orders apart. Each value follows an absent CLP 0 field, so a descriptor is
        // 3 * 8 + 4 = 28 bytes.
        for (int v : {pcr, scr, mbs}) {
            w.u32(kAbsent);
            w.u32(absentWhenUnspecified(v));
        }
        w.u32(kAbsent);
    };
    descriptor(txPCR, txSCR, txMBS);
    descriptor(rxPCR, rxSCR, rxMBS);
    w.u32(bestEffort ? 1 : 0);
    w.element(2, 13);
    w.u8(0x10);  // bearer class X
    w.u8(trafficType);
    w.u8(timing);
    w.u8(0);  // not susceptible to clipping
    w.u8(0);  // point-to-point
    w.element(10, 10);
    w.u8(static_cast<unsigned>(qosClass(txServiceType)));
    w.u8(static_cast<unsigned>(qosClass(rxServiceType)));

    // The buffer of an earlier call goes: the block holds one.
    delete[] m_pQoS->providerBuffer;
    // The block now owns the buffer, and the next call releases it with delete[], so it has to
    // come from new[].
    m_pQoS->providerBuffer = buffer;
    m_pQoS->providerLength = kATMQoSBufferSize;
}

void JATMSocket::getConnectionId(int* vpi, int* vci, int* device) {
    ATMConnectionId id{};
    DWORD returned = 0;
    if (WSAIoctl(m_hSocket, SIO_GET_ATM_CONNECTION_ID, nullptr, 0, &id, sizeof id, &returned, nullptr, nullptr) ==
        SOCKET_ERROR)
        throw lastSocketError("WSAIoctl(SIO_GET_ATM_CONNECTION_ID)", __FILE__, __LINE__);
    // Stored only after the call has succeeded, so a throw leaves the caller's variables
    // untouched.
    if (vpi) *vpi = static_cast<int>(id.vpi);
    if (vci) *vci = static_cast<int>(id.vci);
    if (device) *device = static_cast<int>(id.device);
}

// ============================================================== JPVCSocket

JPVCSocket::JPVCSocket() : JATMSocket(nullptr, JTraceableObject::kUnnamed) {
    m_hSocket = winsock::socket(WS_AF_ATM, WS_SOCK_RAW, ATMPROTO_AAL5);
    if (m_hSocket == INVALID_SOCKET) throw lastSocketError("socket", __FILE__, __LINE__);
}

void JPVCSocket::associate(int vpi, int vci, int device) {
    ATMPVCParams p{};
    p.device = static_cast<std::uint32_t>(device);
    p.vpi = static_cast<std::uint32_t>(vpi);
    p.vci = static_cast<std::uint32_t>(vci);
    // The copy is taken at this moment; a later change to the socket's QoS block does not alter
    // the record sent here.
    if (m_pQoS) p.qos = *m_pQoS;
    DWORD returned = 0;
    if (WSAIoctl(m_hSocket, SIO_ASSOCIATE_PVC, &p, sizeof p, nullptr, 0, &returned, nullptr, nullptr) == SOCKET_ERROR)
        throw lastSocketError("WSAIoctl(SIO_ASSOCIATE_PVC)", __FILE__, __LINE__);
}

// ============================================================== JSVCSocket

JSVCSocket::JSVCSocket(unsigned* traceFlags, const std::string& name) : JATMSocket(traceFlags, name) { create(0); }

JSVCSocket::JSVCSocket(unsigned socketFlags, unsigned* traceFlags, const std::string& name)
    : JATMSocket(traceFlags, name) {
    create(socketFlags);
}

JSVCSocket::JSVCSocket(SOCKET handle, unsigned* traceFlags, const std::string& name)
    : JATMSocket(handle, traceFlags, name) {}

// Shared by the constructors that open their own socket. The one that wraps a handle does not come
// here, so an accepted connection or a leaf keeps the buffer sizes it arrived with.
void JSVCSocket::create(unsigned socketFlags) {
    m_hSocket = WSASocketA(WS_AF_ATM, WS_SOCK_RAW, ATMPROTO_AAL5, nullptr, 0, socketFlags);
    if (m_hSocket == INVALID_SOCKET) throw lastSocketError("WSASocket", __FILE__, __LINE__);
    setSendBufferSize(65535);
    setReceiveBufferSize(65535);
    ZT_STREAM_TRACE(this, kSVCClass, "Created ATM SVC Socket '%d'", static_cast<int>(m_hSocket));
}

void JSVCSocket::bindSelector(int selector, int device) {
    // The device number is the input of the query, and the device's full address is its output.
    DWORD number = static_cast<DWORD>(device);
    ATM_ADDRESS own{};
    DWORD returned = 0;
    if (WSAIoctl(m_hSocket, SIO_GET_ATM_ADDRESS, &number, sizeof number, &own, sizeof own, &returned, nullptr,
                 nullptr) == SOCKET_ERROR)
        throw lastSocketError("SIO_GET_ATM", __FILE__, __LINE__);
    JSVCAddr address;
    address.setDigits(own.Addr);
    // Must follow setDigits, which overwrites all 20 bytes, the selector among them. Only the low
    // 8 bits count: 261 binds selector 5.
    address.setSelector(static_cast<unsigned char>(selector));
    if (winsock::bind(m_hSocket, address.getSockAddr(), address.getLength()) == SOCKET_ERROR) {
        // The error is captured before logging, so that nothing done by the log can change the
        // code that is thrown.
        JSysError* e = lastSocketError("bind", __FILE__, __LINE__);
        ZT_STREAM_ERROR(this, kSVCClass, "Could not bind to selector '%d': %s", selector, messageOf(e).c_str());
        throw e;
    }
    ZT_STREAM_TRACE(this, kSVCClass, "Bound socket '%d' to selector '%d'", static_cast<int>(m_hSocket), selector);
}

JSVCSocket* JSVCSocket::accept(JSockAddr** from) {
    // A negative time-out skips the wait, and the accept call below then does the waiting.
    if (m_iAcceptTimeout >= 0) {
        JSocketSet ready;
        ready.add(this);
        try {
            JSocket::select(ready, JSocketSet::empty, JSocketSet::empty, JTime(m_iAcceptTimeout), 0);
        } catch (JTimeoutError* e) {
            // Errors are thrown as pointers, so the handler must delete the one it swallows. The
            // isSet test below then reports the time-out in this method's own form.
            delete e;
        }
        if (!ready.isSet(*this)) throw new JTextError("Accept Timeout", __FILE__, __LINE__);
    }
    unsigned char address[JSVCAddr::kRecordSize] = {};
    // Goes in as the room available and comes back as the address's real length, which is what the
    // peer copy uses.
    int n = sizeof address;
    const SOCKET h = winsock::accept(m_hSocket, reinterpret_cast<SOCKADDR*>(address), &n);
    if (h == INVALID_SOCKET) {
        JSysError* e = lastSocketError("accept", __FILE__, __LINE__);
        ZT_STREAM_ERROR(this, kSVCClass, "Could not accept connection: %s", messageOf(e).c_str());
        throw e;
    }
    JSockAddr peer(address, n);
    char text[256];
    peer.toString(text, sizeof text);
    ZT_STREAM_TRACE(this, kSVCClass, "Accepted ATM SVC connection on socket '%d' from '%s'", static_cast<int>(h), text);
    // Reached only once the connection is accepted; on a throw *from keeps its old value.
    if (from) *from = new JSockAddr(peer);
    // The connection gets the listener's trace mask and name, so both log alike.
    return new JSVCSocket(h, getTraceMask(), getName());
}

void JSVCSocket::waitForClose(int timeoutMs) {
    ScopedEvent event;
    if (!event.valid()) throw lastSocketError("JSVCSocket::waitForClose(WSACreateEvent)", __FILE__, __LINE__);
    // One name serves two failures, that of the event selection and that of the wait on it.
    constexpr const char* kSelect = "JSVCSocket::waitForClose(WSAEventSelect(FD_CLOSE))";
    if (WSAEventSelect(m_hSocket, event.get(), FD_CLOSE) == SOCKET_ERROR)
        throw lastSocketError(kSelect, __FILE__, __LINE__);
    const WSAEVENT handle = event.get();
    // A time-out of -1 becomes 0xFFFFFFFF, which Winsock takes as waiting without limit.
    const DWORD r = WSAWaitForMultipleEvents(1, &handle, FALSE, static_cast<DWORD>(timeoutMs), FALSE);
    if (r == WSA_WAIT_FAILED) throw lastSocketError(kSelect, __FILE__, __LINE__);
    if (r == WSA_WAIT_TIMEOUT) throw new JTimeoutError(__FILE__, __LINE__, 0);
    WSANETWORKEVENTS happened{};
    // FD_CLOSE is the only event asked for, so the signal itself is the answer and the record is
    // not read. The call still matters for the error it may report.
    if (WSAEnumNetworkEvents(m_hSocket, event.get(), &happened) == SOCKET_ERROR)
        throw lastSocketError("WSAEnumNetworkEvents", __FILE__, __LINE__);
}

// ============================================================== JSVCMulticastSocket

JSVCMulticastSocket::JSVCMulticastSocket(bool root, unsigned* traceFlags, const std::string& name)
    : JSVCSocket(root ? kRootFlags : kLeafFlags, traceFlags, name) {}

JSVCSocket* JSVCMulticastSocket::addLeaf(const JSockAddr& leaf, bool useDefaultQoS) {
    // Held until the method returns, the wait for the connection included, so a second caller may
    // wait for the first one's whole connect time-out.
    JAutoLock lock(m_oLeafLock);
    // toString is not a const member, so the text is made from a copy of the caller's address.
    JSockAddr target(leaf);
    char text[256];
    target.toString(text, sizeof text);
    const int self = static_cast<int>(m_hSocket);

    // With a time-out of 0 or more, the join is followed by a bounded wait for its outcome; a
    // negative one returns as soon as the join call has given a handle.
    if (m_iConnectTimeout >= 0) {
        const SOCKET h = WSAJoinLeaf(m_hSocket, target.getSockAddr(), target.getLength(), nullptr, nullptr, m_pQoS,
                                     nullptr, kJoinSenderOnly);
        if (h == INVALID_SOCKET) {
            JSysError* e = lastSocketError("WSAJoinLeaf", __FILE__, __LINE__);
            ZT_STREAM_ERROR(this, kMulticastClass, "Could not add multicast leaf '%s': %s", text, messageOf(e).c_str());
            throw e;
        }
        // The leaf handle goes with every failure below.
        struct LeafGuard {
            SOCKET h;
            ~LeafGuard() {
                if (h != INVALID_SOCKET) winsock::closesocket(h);
            }
        } guard{h};
        ScopedEvent event;
        if (!event.valid()) throw lastSocketError("WSACreateEvent", __FILE__, __LINE__);
        if (WSAEventSelect(h, event.get(), FD_CONNECT) == SOCKET_ERROR)
            throw lastSocketError("WSAEventSelect(FD_CONNECT)", __FILE__, __LINE__);
        const WSAEVENT handle = event.get();
        const DWORD r = WSAWaitForMultipleEvents(1, &handle, FALSE, static_cast<DWORD>(m_iConnectTimeout), FALSE);
        if (r == WSA_WAIT_FAILED) throw lastSocketError("WSAEventSelect(FD_CONNECT)", __FILE__, __LINE__);
        if (r == WSA_WAIT_TIMEOUT) throw new JTextError("Connect Timeout", __FILE__, __LINE__);
        WSANETWORKEVENTS happened{};
        if (WSAEnumNetworkEvents(h, event.get(), &happened) == SOCKET_ERROR)
            throw lastSocketError("WSAEnumNetworkEvents", __FILE__, __LINE__);
        // The signal says only that the attempt has ended. This slot says how: 0 is success, and
        // any other value is the error code to throw.
        if (happened.iErrorCode[FD_CONNECT_BIT] != 0)
            throw socketErrorOf(happened.iErrorCode[FD_CONNECT_BIT], "WSAJoinLeaf", __FILE__, __LINE__);
        // Disarms the guard, because the new JSVCSocket owns the handle from here on and a second
        // close must not follow.
        guard.h = INVALID_SOCKET;
        return new JSVCSocket(h, getTraceMask(), getName());
    }

    SOCKET h;
    if (useDefaultQoS) {
        JQoS qos{};
        unspecifiedFlowSpecs(qos);
        // The block only borrows this local array for the length of the join call. It must never
        // reach code that frees providerBuffer, as setATMQoS does.
        unsigned char aal[24];
        LEWriter w(aal);
        // The default asks for SDUs of up to 8192 bytes each way and leaves every rate
        // unspecified.
        aalParameters(w, 8192, 8192);
        qos.providerBuffer = reinterpret_cast<char*>(aal);
        qos.providerLength = sizeof aal;
        h = WSAJoinLeaf(m_hSocket, target.getSockAddr(), target.getLength(), nullptr, nullptr, &qos, nullptr,
                        kJoinSenderOnly);
        if (h == INVALID_SOCKET) {
            JSysError* e = lastSocketError("WSAJoinLeaf", __FILE__, __LINE__);
            ZT_STREAM_ERROR(this, kMulticastClass,
                            "Could not add multicast leaf '%s' on socket '%d' (using qos settings): %s", text, self,
                            messageOf(e).c_str());
            throw e;
        }
    } else {
        // Uses the socket's own block; when none was set, the pointer is null and the join asks
        // for no particular quality.
        h = WSAJoinLeaf(m_hSocket, target.getSockAddr(), target.getLength(), nullptr, nullptr, m_pQoS, nullptr,
                        kJoinSenderOnly);
        if (h == INVALID_SOCKET) {
            JSysError* e = lastSocketError("WSAJoinLeaf", __FILE__, __LINE__);
            ZT_STREAM_ERROR(this, kMulticastClass,
                            "Could not add multicast leaf '%s' on socket '%d' (not using qos settings): %s", text, self,
                            messageOf(e).c_str());
            throw e;
        }
    }
    ZT_STREAM_TRACE(this, kMulticastClass, "Added leaf '%s' to multicast tree on socket '%d'", text, self);
    return new JSVCSocket(h, getTraceMask(), getName());
}

// ============================================================== JSVCAddr

JSVCAddr::JSVCAddr(const char* text) {
    // The conversion writes straight into the record, so the block must exist first.
    prepare();
    int length = kRecordSize;
    if (WSAStringToAddressA(text ? text : "", WS_AF_ATM, nullptr, reinterpret_cast<SOCKADDR*>(m_pAddr), &length) ==
        SOCKET_ERROR)
        throw lastSocketError("WSAStringToAddress", __FILE__, __LINE__);
}

void JSVCAddr::prepare() {
    SOCKADDR_ATM record{};
    record.satm_family = WS_AF_ATM;
    record.satm_number.AddressType = ATM_NSAP;
    record.satm_number.NumofDigits = ATM_ADDR_SIZE;
    record.satm_blli.Layer2Protocol = SAP_FIELD_ANY;
    record.satm_blli.Layer3Protocol = SAP_FIELD_ABSENT;
    record.satm_bhli.HighLayerInfoType = SAP_FIELD_ABSENT;
    // The digit and selector methods reach into the record by byte offset, so its size and the
    // offset are checked when compiling.
    static_assert(sizeof record == kRecordSize && offsetof(SOCKADDR_ATM, satm_number.Addr) == kDigitsOffset);
    assign(&record, kRecordSize);
}

// Starts from a fresh record, so a selector set earlier is replaced by the last of the 20 bytes.
// The caller must supply all 20.
void JSVCAddr::setDigits(const unsigned char digits[20]) {
    prepare();
    std::memcpy(m_pAddr + kDigitsOffset, digits, ATM_ADDR_SIZE);
}

void JSVCAddr::setLocal() {
    // The old address is gone from here on: if a later step throws, the object holds zero digits
    // and isNull answers true.
    prepare();
    const SOCKET s = winsock::socket(WS_AF_ATM, WS_SOCK_RAW, ATMPROTO_AAL5);
    if (s == INVALID_SOCKET) throw lastSocketError("socket(AF_ATM,SOCK_RAW,ATMPROTO_AAL5)", __FILE__, __LINE__);
    DWORD device = 0;
    ATM_ADDRESS own{};
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_GET_ATM_ADDRESS, &device, sizeof device, &own, sizeof own, &returned, nullptr, nullptr) ==
        SOCKET_ERROR) {
        // Taken before closesocket, which could replace the last error.
        JSysError* e = lastSocketError("WSAIoctl(SIO_GET_ATM_ADDRESS)", __FILE__, __LINE__);
        winsock::closesocket(s);
        throw e;
    }
    winsock::closesocket(s);
    std::memcpy(m_pAddr + kDigitsOffset, own.Addr, ATM_ADDR_SIZE);
}

void JSVCAddr::setSelector(unsigned char selector) {
    // An empty address gets zero digits first. It still counts as null afterwards, since isNull
    // leaves the selector out.
    if (!m_pAddr) prepare();
    // The selector is byte 12 + 20 - 1 = 31 of the record.
    m_pAddr[kDigitsOffset + ATM_ADDR_SIZE - 1] = selector;
}

bool JSVCAddr::isNull() const {
    if (!m_pAddr) return true;
    const unsigned char* d = m_pAddr + kDigitsOffset;
    return std::all_of(d, d + ATM_ADDR_SIZE - 1, [](unsigned char b) { return b == 0; });
}

// Points into the object's own record, so it must not be kept across setDigits or setLocal, which
// put a fresh block in place.
const unsigned char* JSVCAddr::getDigits() const { return m_pAddr ? m_pAddr + kDigitsOffset : nullptr; }

void JSVCAddr::toString(char* buffer, int size) { JSockAddr::toString(buffer, size); }
