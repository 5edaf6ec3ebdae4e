// ATM sockets on a machine without an ATM provider: every socket fails to be
// made as Winsock without the provider fails; the traffic parameters, the
// provider's QoS buffers, the address record and its texts are checked
// byte for byte; and the operations that need only a socket handle (accept,
// waiting for the peer's close) run over real loopback connections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "jatm.h"
#include "jip.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::messageOf;
using zt_test::thrown;

// JSysError::getCode() is expected to return the Winsock number combined with kJErrorSocket, so
// the tests compare against the combined value.
constexpr unsigned kAtmNoFamily = kJErrorSocket | 10047;  // WSAEAFNOSUPPORT
constexpr unsigned kAtmInvalid = kJErrorSocket | 10022;   // WSAEINVAL

// The socket's provider buffer as lowercase hexadecimal.
std::string atmHex(const char* bytes, std::size_t n) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        // The cast to unsigned char matters: a negative char would be sign-extended and print as
        // ffffffff, which the three-byte buffer would cut to "ff" only by truncation.
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[i]));
        out += two;
    }
    return out;
}

// The low 32 bits, lowest byte first, as hexadecimal: 24 gives 18000000 and -2 gives feffffff.
std::string atmLE(std::int64_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(u >> (8 * i));
    return atmHex(b, 4);
}

// The 115-byte buffer written out from the layout by hand: AAL parameters,
// traffic descriptor (only CLP 0+1 filled), bearer capability, QoS class.
std::string atmGolden(int txMTU, int rxMTU, int txPCR, int txSCR, int txMBS, int rxPCR, int rxSCR, int rxMBS,
                      bool bestEffort, const char* trafficTiming, const char* classes) {
    // Callers pass -1 for an unspecified value, but the buffer marks it as -2. Other values, 0
    // included, are written as they are.
    auto spec = [](int v) { return atmLE(v == -1 ? -2 : v); };
    // A part starts with its type and its length, and the length counts those 8 bytes too: here 8
    // + 16 = 24. The four parts add up to 24 + 68 + 13 + 10 = 115 bytes.
    std::string g = atmLE(0) + atmLE(24) + atmLE(5) + spec(txMTU) + spec(rxMTU) +
                    "01"
                    "00"
                    "0000";
    g += atmLE(1) + atmLE(68);
    // Sending first, then receiving, with seven words each. The rates and the burst size sit in
    // the second, fourth and sixth; the others are absent. With the best-effort word this makes 8
    // + 56 + 4 = 68.
    for (int d : {0, 1}) {
        const int pcr = d ? rxPCR : txPCR, scr = d ? rxSCR : txSCR, mbs = d ? rxMBS : txMBS;
        g += atmLE(-2) + spec(pcr) + atmLE(-2) + spec(scr) + atmLE(-2) + spec(mbs) + atmLE(-2);
    }
    g += atmLE(bestEffort ? 1 : 0);
    // This part is 13 bytes long and no padding follows it, so the last part starts at the odd
    // offset 105.
    g += atmLE(2) + atmLE(13) + "10" + trafficTiming +
         "00"
         "00";
    g += atmLE(10) + atmLE(10) + classes;
    return g;
}

// An ATM socket without a system socket, unicast or multicast as asked, for
// what the QoS block turns into.
class AtmQoSProbe : public JATMSocket {
public:
    explicit AtmQoSProbe(bool multicast) : JATMSocket(nullptr, "probe"), m_bMulticast(multicast) {}
    // Overridden so that a test can pick the branch applyQoS() takes without a real multicast
    // socket.
    bool isMulticast() override { return m_bMulticast; }
    // An empty string means that no provider buffer was attached, which is how the tests below
    // recognise a block that was left alone.
    std::string buffer() const {
        const JQoS* q = getQoS();
        if (!q || !q->providerBuffer) return std::string();
        EXPECT_EQ(q->providerLength, kATMQoSBufferSize);
        return atmHex(q->providerBuffer, q->providerLength);
    }

private:
    bool m_bMulticast;
};

TEST(ATMSocket, CellRatesFollowTheRoundingAndTheLimits) {
    struct Case {
        int bytes, cells;
    };
    // The expected values fit (bytes + 52) / 48 rounded down: 43 gives 95 / 48 = 1, 44 gives 96 /
    // 48 = 2 and 100000 gives 2084. Negative input means unspecified and gives -1. 20000000 would
    // give 416667 and is held at 365566; the largest int also checks that the addition does not
    // overflow.
    for (const Case c : {Case{-1, -1}, Case{-7, -1}, Case{0, 1}, Case{43, 1}, Case{44, 2}, Case{100000, 2084},
                         Case{20000000, 365566}, Case{2147483647, 365566}})
        EXPECT_EQ(JATMSocket::cellRate(c.bytes), c.cells) << c.bytes;
}

TEST(ATMSocket, ServiceTypesGiveTheirGoldenProviderBuffers) {
    struct Case {
        int tx, rx;
        bool bestEffort;
        const char* trafficTiming;
        const char* classes;
    };
    // The classes text has one byte per direction, sending first: types 1 and 2 give 00 and 01,
    // types 3 and 4 both give 03. The 4/2 row shows that type 2 on one side decides the traffic
    // and timing bytes even against type 4. Best effort is set just for 1/1.
    for (const Case c :
         {Case{1, 1, true, "0000", "0000"}, Case{2, 1, false, "0401", "0100"}, Case{1, 2, false, "0401", "0001"},
          Case{3, 1, false, "0801", "0300"}, Case{4, 4, false, "0800", "0303"}, Case{4, 2, false, "0401", "0301"}}) {
        AtmQoSProbe s(false);
        s.setATMQoS(c.tx, 100, 200, 300, 1500, c.rx, 10, 20, 30, -1);
        // The argument orders differ: setATMQoS takes the sustained rate before the peak rate
        // (100, 200), atmGolden the peak first (200, 100).
        EXPECT_EQ(s.buffer(), atmGolden(1500, -1, 200, 100, 300, 20, 10, 30, c.bestEffort, c.trafficTiming, c.classes))
            << c.tx << "/" << c.rx;
        const JQoS* q = s.getQoS();
        for (const JFlowSpec* f : {&q->sending, &q->receiving}) {
            EXPECT_EQ(f->serviceType, 1u);
            // ANDing the fields gives all ones only if each of the seven is all ones, so one check
            // covers them. The generic specs stay unspecified with service type 1, and the real
            // figures travel in the provider buffer.
            EXPECT_EQ(f->tokenRate & f->tokenBucketSize & f->peakBandwidth & f->latency & f->delayVariation &
                          f->maxSduSize & f->minimumPolicedSize,
                      0xFFFFFFFFu);
        }
    }
    // Unspecified rates and sizes are absent (-2) in the buffer; a second
    // call replaces the first one's buffer (which is freed).
    AtmQoSProbe s(false);
    // Uses distinct numbers first, so that anything left over from this call would show in the
    // buffer compared below.
    s.setATMQoS(2, 1, 2, 3, 4, 2, 5, 6, 7, 8);
    s.setATMQoS(1, -1, -1, -1, -1, 1, -1, -1, -1, -1);
    EXPECT_EQ(s.buffer(), atmGolden(-1, -1, -1, -1, -1, -1, -1, -1, true, "0000", "0000"));
}

TEST(ATMSocket, ApplyQoSTurnsControlledLoadIntoCellRates) {
    // Best effort both ways: the block stays as it is.
    AtmQoSProbe plain(false);
    // The sixth argument is the service type: 1 is best effort, 2 controlled load.
    plain.setSendingFlowSpec(1000, 2000, 3000, 0, 0, 1, 1500, 0);
    plain.setReceivingFlowSpec(1000, 2000, 3000, 0, 0, 1, 1500, 0);
    plain.applyQoS();
    EXPECT_EQ(plain.buffer(), "");
    // The generic spec keeps its numbers here, unlike after setATMQoS, which sets those fields to
    // all ones.
    EXPECT_EQ(plain.getQoS()->sending.tokenRate, 1000u);

    // Controlled load sending on a unicast socket: service type 4 both ways.
    AtmQoSProbe unicast(false);
    unicast.setSendingFlowSpec(100000, 4800, 200000, 0, 0, 2, 9180, 0);
    unicast.setReceivingFlowSpec(48000, 0xFFFFFFFFu, 96000, 0, 0, 1, 1500, 0);
    unicast.applyQoS();
    // Token rate, bucket size and peak rate all go through the cell rounding: 100000 gives 2084,
    // 4800 gives 101 and 200000 gives 4167. The receiving bucket of 0xFFFFFFFF is unspecified and
    // so absent. Receiving gets class 03 although its own spec asked for best effort.
    EXPECT_EQ(unicast.buffer(), atmGolden(9180, 1500, 4167, 2084, 101, 2001, 1001, -1, false, "0800", "0303"));

    // Multicast: the receiving side carries only its SDU size.
    AtmQoSProbe multicast(true);
    multicast.setSendingFlowSpec(100000, 4800, 200000, 0, 0, 2, 9180, 0);
    multicast.setReceivingFlowSpec(48000, 4800, 96000, 0, 0, 2, 1500, 0);
    multicast.applyQoS();
    // The receiving rates are 0 and not -1, so the buffer holds real zeros instead of the absent
    // mark, and the receiving class is 00. The controlled load asked for on that side has no
    // effect.
    EXPECT_EQ(multicast.buffer(), atmGolden(9180, 1500, 4167, 2084, 101, 0, 0, 0, false, "0800", "0300"));
    AtmQoSProbe receivingOnly(true);
    receivingOnly.setSendingFlowSpec(1, 1, 1, 0, 0, 1, 1, 0);
    receivingOnly.setReceivingFlowSpec(1, 1, 1, 0, 0, 2, 1, 0);
    receivingOnly.applyQoS();
    EXPECT_EQ(receivingOnly.buffer(), "") << "a multicast socket looks at the sending side only";
}

TEST(ATMSocket, NoSocketCanBeMadeWithoutAnATMProvider) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* function;
    };
    // The code is the same in all cases, so the function name is what tells which call failed: the
    // default permanent-circuit constructor and setLocal() report a form of socket, the others
    // WSASocket.
    const Case cases[] = {
        {"pvc", [] { JPVCSocket s; }, "socket"},
        {"svc", [] { JSVCSocket s(nullptr, "svc"); }, "WSASocket"},
        {"svc with flags", [] { JSVCSocket s(1u, nullptr, "svc"); }, "WSASocket"},
        {"multicast root", [] { JSVCMulticastSocket s(true, nullptr, "root"); }, "WSASocket"},
        {"multicast leaf", [] { JSVCMulticastSocket s(false, nullptr, "leaf"); }, "WSASocket"},
        {"local address",
         [] {
             JSVCAddr a;
             a.setLocal();
         },
         "socket(AF_ATM,SOCK_RAW,ATMPROTO_AAL5)"},
    };
    for (const Case& c : cases) {
        auto e = thrown(c.make);
        // Borrows the error that e owns; the pointer is valid until the end of this pass.
        auto* sys = dynamic_cast<JSysError*>(e.get());
        ASSERT_NE(sys, nullptr) << c.what;
        EXPECT_EQ(sys->getCode(), kAtmNoFamily) << c.what;
        EXPECT_STREQ(sys->getFunction(), c.function) << c.what;
    }
}

TEST(ATMAddress, DigitsSelectorAndTheTextForm) {
    // The bytes not listed are zero. The last of the 20 is the selector, which setSelector()
    // changes on its own further down.
    unsigned char digits[20] = {0x47, 0x00, 0x05, 0x80, 0xff, 0xe1};
    digits[19] = 0x01;
    JSVCAddr a;
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(a.getDigits(), nullptr);
    // Filled beforehand to show that toString() replaces the text, even when the address is null
    // and the result is empty.
    std::string text = "unchanged";
    a.toString(text);
    EXPECT_EQ(text, "");

    a.setDigits(digits);
    a.toString(text);
    EXPECT_EQ(text, "47.00.05.80.ff.e1.00.00.00.00.00.00.00.00.00.00.00.00.00.01");
    // 20 pairs of digits and 19 dots: 40 + 19 = 59.
    EXPECT_EQ(text.size(), 59u);
    char host[64];
    a.getHostName(host, sizeof host);
    EXPECT_EQ(text, host);
    // Seven bytes hold six characters and the terminator, so a short buffer gets a cut text and no
    // error.
    char small[7];
    a.toString(small, sizeof small);
    EXPECT_STREQ(small, "47.00.");
    EXPECT_FALSE(a.isNull());

    // The record around the digits.
    ASSERT_EQ(a.getLength(), 76);
    const auto* r = reinterpret_cast<const unsigned char*>(a.getSockAddr());
    // Copies the word out instead of casting the pointer, which avoids alignment and aliasing
    // trouble in the raw record.
    auto le = [r](int at) {
        std::uint32_t v;
        std::memcpy(&v, r + at, 4);
        return v;
    };
    EXPECT_EQ(a.getFamily(), 22);
    EXPECT_EQ(le(4), 2u) << "NSAP";
    EXPECT_EQ(le(8), 20u);
    EXPECT_EQ(std::memcmp(r + 12, digits, 20), 0);
    EXPECT_EQ(le(32), 0xFFFFFFFFu) << "layer 2: any";
    EXPECT_EQ(le(36), 0u);
    EXPECT_EQ(le(40), 0xFFFFFFFEu) << "layer 3: absent";
    EXPECT_EQ(le(60), 0xFFFFFFFEu) << "high layer: absent";
    // Together with the checks above this covers all eleven words after the digits, from offset 32
    // to the end at 76.
    for (int at : {44, 48, 52, 56, 64, 68, 72}) EXPECT_EQ(le(at), 0u) << at;

    // Only the selector set: null.
    const unsigned char zeros[20] = {};
    JSVCAddr selectorOnly;
    selectorOnly.setDigits(zeros);
    // The selector is stored as digit 19 but does not count when deciding whether the address is
    // null.
    selectorOnly.setSelector(0x42);
    EXPECT_TRUE(selectorOnly.isNull());
    EXPECT_EQ(selectorOnly.getDigits()[19], 0x42);
    selectorOnly.toString(text);
    EXPECT_EQ(text.substr(text.size() - 3), ".42");
    a.setSelector(0x7e);
    a.toString(text);
    EXPECT_EQ(text.substr(text.size() - 3), ".7e");
}

TEST(ATMAddress, TextsParseToTheRecordAndBack) {
    const std::string text = "47.00.05.80.ff.e1.00.00.00.f2.15.0f.95.00.20.48.1a.13.01.00";
    JSVCAddr parsed(text.c_str());
    std::string back;
    parsed.toString(back);
    EXPECT_EQ(back, text);
    // Dots are separators anywhere between digits; case does not matter.
    for (const char* same :
         {"47000580FFE1000000F2150F950020481A130100", "47.0005.80.ffe100.0000.f215.0f95.0020481a1301.00"}) {
        JSVCAddr a(same);
        a.toString(back);
        EXPECT_EQ(back, text) << same;
    }
    // E.164: the number's digits.
    JSVCAddr e164("+4930123");
    const auto* r = reinterpret_cast<const unsigned char*>(e164.getSockAddr());
    std::uint32_t type, count;
    std::memcpy(&type, r + 4, 4);
    std::memcpy(&count, r + 8, 4);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 12), 7), "4930123");

    // The cases in order: empty, too short, a trailing dot, a leading dot, a double dot, 21 bytes
    // instead of 20, a character that is not hexadecimal, a plus without digits, 16 digits where
    // E.164 allows 15, and a blank. The double-dot text also has just 39 digits while keeping the
    // valid length of 59 characters, so a check of length alone would pass it.
    for (const char* bad :
         {"", "4a", "47.00.05.80.ff.e1.00.00.00.f2.15.0f.95.00.20.48.1a.13.01.00.",
          ".47.00.05.80.ff.e1.00.00.00.f2.15.0f.95.00.20.48.1a.13.01.00",
          "47..00.05.80.ff.e1.00.00.00.f2.15.0f.95.00.20.48.1a.13.01.0", "47000580FFE1000000F2150F950020481A13010000",
          "g7000580FFE1000000F2150F950020481A130100", "+", "+1234567890123456", "12 34"}) {
        auto e = thrown([&] { JSVCAddr a(bad); });
        auto* sys = dynamic_cast<JSysError*>(e.get());
        ASSERT_NE(sys, nullptr) << bad;
        EXPECT_EQ(sys->getCode(), kAtmInvalid) << bad;
        EXPECT_STREQ(sys->getFunction(), "WSAStringToAddress");
    }
}

// A listening TCP socket on loopback handed to a switched-circuit socket,
// which then owns it.
struct AtmLoopback {
    std::unique_ptr<JSVCSocket> listener;
    unsigned short port = 0;
    // Uses EXPECT throughout because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    AtmLoopback() {
        using namespace winsock;
        const SOCKET h = winsock::socket(WS_AF_INET, WS_SOCK_STREAM, WS_IPPROTO_TCP);
        EXPECT_NE(h, INVALID_SOCKET);
        // Zeroed, so the port is 0 and the system picks a free one at bind. getsockname() then
        // reads it back for the client to connect to.
        SOCKADDR_IN a{};
        a.sin_family = WS_AF_INET;
        a.sin_addr.s_addr_value = ws_htonl(0x7F000001u);
        int n = sizeof a;
        EXPECT_EQ(winsock::bind(h, reinterpret_cast<SOCKADDR*>(&a), n), 0);
        EXPECT_EQ(winsock::listen(h, 4), 0);
        EXPECT_EQ(getsockname(h, reinterpret_cast<SOCKADDR*>(&a), &n), 0);
        port = ws_ntohs(a.sin_port);
        listener = std::make_unique<JSVCSocket>(h, nullptr, "atm-listener");
    }
};

TEST(ATMSocket, AcceptAndWaitForCloseOverARealConnection) {
    AtmLoopback lo;
    lo.listener->setAcceptTimeout(30);
    // Nobody has connected yet, so the 30 ms run out. The delete frees the socket should accept()
    // return one after all.
    auto e = thrown([&] { delete lo.listener->accept(nullptr); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(messageOf(e), "Accept Timeout");

    // Connects before accept() is called: the listen queue completes the connection, so one thread
    // can play both sides.
    JTCPSocket client(JInetAddr("127.0.0.1", lo.port), nullptr, "client");
    lo.listener->setAcceptTimeout(5000);
    JSockAddr* from = nullptr;
    std::unique_ptr<JSVCSocket> served(lo.listener->accept(&from));
    // The caller owns the address that accept() hands out through its argument, so it goes into a
    // smart pointer before any check can leave the test.
    std::unique_ptr<JSockAddr> peer(from);
    ASSERT_NE(served, nullptr);
    ASSERT_NE(peer, nullptr);
    std::string text;
    peer->toString(text);
    // A search fixed at position 0 is a prefix test; the client's port is chosen by the system and
    // cannot be predicted.
    EXPECT_EQ(text.rfind("127.0.0.1:", 0), 0u) << text;
    EXPECT_STREQ(served->getTypeName(), "svc");
    EXPECT_EQ(served->getName(), "atm-listener");

    // Open: the wait runs out. Data waiting does not count as a close; the
    // close does, though the data is still unread.
    EXPECT_NE(dynamic_cast<JTimeoutError*>(thrown([&] { served->waitForClose(40); }).get()), nullptr);
    client.write("left unread", 11);
    EXPECT_NE(dynamic_cast<JTimeoutError*>(thrown([&] { served->waitForClose(40); }).get()), nullptr);
    // Closes from a second thread after 50 ms, so that the wait below is normally already running.
    // Its limit of 5000 ms leaves ample room on a slow machine.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client.close();
    });
    // An EXPECT, so a failure still reaches the join: leaving the test with a joinable thread
    // would end the whole program.
    EXPECT_EQ(thrown([&] { served->waitForClose(5000); }), nullptr);
    closer.join();
    char buffer[32];
    // All 11 bytes are still there, so neither wait consumed any of the data.
    EXPECT_EQ(served->read(buffer, sizeof buffer), 11);

    // What only an ATM provider answers.
    int vpi = -1;
    // The two null arguments are outputs the caller does not ask for. vpi starts at -1 to show
    // below that a failed call leaves it alone.
    auto id = thrown([&] { served->getConnectionId(&vpi, nullptr, nullptr); });
    auto* sys = dynamic_cast<JSysError*>(id.get());
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->getCode(), kAtmInvalid);
    EXPECT_STREQ(sys->getFunction(), "WSAIoctl(SIO_GET_ATM_CONNECTION_ID)");
    EXPECT_EQ(vpi, -1);
    auto bound = thrown([&] { served->bindSelector(1, 0); });
    // Must stop the test on failure, because the next line casts without a check.
    ASSERT_NE(dynamic_cast<JSysError*>(bound.get()), nullptr);
    EXPECT_STREQ(static_cast<JSysError*>(bound.get())->getFunction(), "SIO_GET_ATM");
}

}  // namespace
