// The data receiver against the recorder double on 127.0.0.1: the stream of
// every transport through the connection, the test host and the MPEG-4
// translator into a recording media output, whose frames are ffprobe's; the
// recording tee and the byte counter against what the double sent; then the
// receiver alone with a translator that keeps what it is handed, for the
// perturbations and edge cases, and a foreign RTP sender (ffmpeg).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Bitstream.h"
#include "CIMpeg4Translator.h"
#include "ChunkHeader.h"
#include "ControlProtocol.h"
#include "IFrameQueue.h"
#include "NetworkStream.h"
#include "keeping_translator.h"
#include "ps_reference.h"
#include "recorder_double.h"
#include "recording_output.h"
#include "stream_test_host.h"
#include "tests/media/program_stream_units.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "trace_capture.h"
#include "ztapi/ztutils/tests/private_network.h"

namespace {

using recorder_double::Answer;
using recorder_double::Config;
using recorder_double::RecorderDouble;
using recorder_double::Request;
using recorder_double::Source;
using stream_test::Bytes;
using stream_test::KeepingTranslator;
using stream_test::RecordingOutput;
using stream_test::StreamTestHost;

const std::string kMain = ZT_MEDIA_DIR "/ps/pal_mpeg4_mp2_48k";
const std::string kNtsc = ZT_MEDIA_DIR "/ps/ntsc_mpeg4_mp2_44k";
// 2026-12-17 10:00:00 as the recorder counts: seconds since 1960.
constexpr std::uint64_t kT0 = 2113207200ull * 1000000;
// Datagrams are paced so that the receive buffer never overflows on a
// loaded machine; TCP goes unpaced.
constexpr std::uint64_t kUdpRate = 8000000;

zt_media::ChunkOptions chunkOptions() {
    zt_media::ChunkOptions o;
    o.startTime = kT0;
    o.bitRate = 4000000;
    return o;
}

// The PAL stream as the double sends it and what ffprobe says of it.
struct Media {
    Source source;
    std::vector<stream_test::Reference> video;
    std::size_t skip = 0;  // bytes before the first picture-level start code
    std::int64_t p0 = 0;
};

const Media& media() {
    static const Media m = [] {
        Media r;
        const Bytes vob = stream_test::readFile(kMain + ".vob");
        r.source = recorder_double::sourceFromProgramStream(vob, chunkOptions());
        for (const auto& p : stream_test::readPackets(kMain + ".packets"))
            if (p.type == "video") r.video.push_back(p);
        r.skip = stream_test::firstPictureLevel(stream_test::readFile(kMain + ".video"), true);
        r.p0 = kt::OrvHeader(r.source.chunks.at(0).header.data(), false, false).getPTS();
        return r;
    }();
    return m;
}

std::uint64_t expectedTime(std::int64_t pts) { return kT0 + (pts - media().p0) * 1000000 / 90000; }

// Every picture of the stream, as ffprobe has it: size, key flag, time.
void expectFfprobesPictures(const RecordingOutput& out) {
    const Media& m = media();
    ASSERT_EQ(out.videoFrames.size(), m.video.size());
    for (std::size_t i = 0; i < m.video.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const zt_ci::Bitstream& f = *out.videoFrames[i];
        EXPECT_EQ(f.getLinearSize() + (i == 0 ? m.skip : 0), m.video[i].size);
        EXPECT_EQ(f.getFlags(), m.video[i].key ? 3 : 0);
        EXPECT_EQ(f.getTimestamp(), expectedTime(m.video[i].pts));
    }
}

// The intra pictures of the stream as I-frame requests deliver them, from
// the first: key frames with the times of their headers (ffprobe's,
// truncated to the millisecond), the pictures the translator makes of the
// double's I-frame units when they are handed to it directly.
void expectIntraPictures(const RecordingOutput& out, std::size_t count) {
    const Media& m = media();
    RecordingOutput direct;
    {
        kt::CIMpeg4Translator t(&direct);
        for (std::size_t i = 0; i < count; ++i) {
            const Bytes& unit = m.source.iframes.at(i).bytes;
            t.takeCompleteFrame(new kt::OrvHeader(m.source.iframeHeaders[i].data(), false, true), unit.data(),
                                static_cast<unsigned>(unit.size()));
        }
    }
    std::vector<const stream_test::Reference*> keys;
    for (const auto& r : m.video)
        if (r.key) keys.push_back(&r);
    ASSERT_GE(out.videoFrames.size(), count);
    ASSERT_EQ(direct.videoFrames.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("intra picture " + std::to_string(i));
        const zt_ci::Bitstream& f = *out.videoFrames[i];
        const zt_ci::Bitstream& d = *direct.videoFrames[i];
        EXPECT_EQ(f.getFlags(), 3);
        EXPECT_EQ(f.getTimestamp(), expectedTime(keys[i]->pts) / 1000 * 1000);
        EXPECT_TRUE(Bytes(f.getLinearData(), f.getLinearData() + f.getLinearSize()) ==
                    Bytes(d.getLinearData(), d.getLinearData() + d.getLinearSize()));
    }
}

// ---- a recording that counts what the receiver appends --------------------------

struct RecordLog {
    void add(const std::string& call, unsigned length) {
        std::lock_guard<std::mutex> g(lock);
        ++calls[call];
        bytes[call] += length;
    }
    std::map<std::string, std::size_t> callCounts() const {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    std::uint64_t bytesOf(const std::string& call) const {
        std::lock_guard<std::mutex> g(lock);
        const auto it = bytes.find(call);
        return it == bytes.end() ? 0 : it->second;
    }
    mutable std::mutex lock;
    std::map<std::string, std::size_t> calls;
    std::map<std::string, std::uint64_t> bytes;
};

class CountingRecord : public IStreamRecord {
public:
    explicit CountingRecord(std::shared_ptr<RecordLog> log) : log_(std::move(log)) {}
    int Open(const std::string&, const FileTrailer*) override {
        active_ = true;
        return 0;
    }
    void Close() override { active_ = false; }
    int AppendDatagram(const std::uint8_t*, unsigned n) override { return note("AppendDatagram", n); }
    int AppendDatagramPlayback(const std::uint8_t*, unsigned n) override { return note("AppendDatagramPlayback", n); }
    int AppendDatagramTCP(const std::uint8_t*, unsigned n, int subKind) override {
        return note("AppendDatagramTCP" + std::to_string(subKind), n);
    }
    bool isActive() const override { return active_; }

private:
    int note(const std::string& call, unsigned n) {
        log_->add(call, n);
        return 0;
    }
    std::shared_ptr<RecordLog> log_;
    std::atomic<bool> active_{false};
};

// ---- through the connection -------------------------------------------------------

// The double, the host with the default receiver, the MPEG-4 translator
// into a recording output, and recording through the counting record.
struct Receiving {
    explicit Receiving(Config config)
        : recorder(std::move(config)),
          translator(&out),
          host({}, [this] { return std::unique_ptr<IStreamRecord>(new CountingRecord(records)); }) {
        translator.enableAudio(true);
        host.setTranslator(&translator);
        host.conn().SetTraceLevel(2, 5);
        // A data port of the system's choice: test programs run side by side.
        host.conn().SetVideoPort(0);
        started = recorder.start();
    }
    ~Receiving() {
        host.conn().Disconnect();
        host.setTranslator(nullptr);
    }

    Connection& conn() { return host.conn(); }
    bool run(const std::function<bool()>& done, DWORD ms = 10000) { return host.runUntil(done, ms); }
    // Connects, opens, starts recording and plays.
    ::testing::AssertionResult open(int mode, int speed = 0, const std::function<void()>& beforePlay = {}) {
        if (conn().Connect("127.0.0.1", recorder.controlPort(), mode, u"abcd") != 0)
            return ::testing::AssertionFailure() << "Connect refused";
        if (!run([&] { return host.count("TakeConnectEvent(0,") == 1; })) return failure("no stream open");
        conn().StartRecording("stream.clip", nullptr);
        if (beforePlay) beforePlay();
        conn().ControlStream(EV_CONTROL, ctlproto::SC_PLAY, speed);
        if (!run([&] { return conn().GetState() == CS_PLAYING; })) return failure("not playing");
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure(const char* what) {
        auto f = ::testing::AssertionFailure() << what << ", state " << conn().GetState() << "\ncalls:";
        for (const std::string& c : host.calls()) f << " " << c;
        f << "\ntraces:\n";
        for (const std::string& l : traces.lines()) f << l;
        return f;
    }
    CNetworkStream* receiver() { return dynamic_cast<CNetworkStream*>(conn().GetReceiver()); }
    void takeBytes() {
        if (IDataReceiver* r = conn().GetReceiver()) taken += static_cast<std::uint64_t>(r->TakeByteCount());
    }
    // Runs until the double has sent its stream and the receiver has taken
    // every byte of it (or nothing came for a while).
    void drain() {
        run([&] { return recorder.dataFinished(); }, 30000);
        for (std::uint64_t last = ~0ull; last != taken;) {
            last = taken;
            run(
                [&] {
                    takeBytes();
                    return taken >= recorder.bytesSent();
                },
                500);
            takeBytes();
        }
    }
    // Ends the stream (the receiver and its thread go) and the translator's
    // last picture.
    void finish() {
        takeBytes();
        conn().Disconnect();
        kt::AutoLock g(&host.streamLock());
        translator.finish();
    }

    stream_test::TraceCapture traces;
    RecorderDouble recorder;
    RecordingOutput out;
    kt::CIMpeg4Translator translator;
    std::shared_ptr<RecordLog> records = std::make_shared<RecordLog>();
    StreamTestHost host;
    std::uint64_t taken = 0;
    bool started = false;
};

Config streaming(std::uint64_t bitRate) {
    Config c;
    c.data.sources.push_back(media().source);
    c.data.bitRate = bitRate;
    c.deadlineMs = 40000;
    return c;
}

enum class Tee { Datagram, Playback, Tcp6 };

struct TransportCase {
    const char* name;
    int mode;
    Tee tee;
    bool nat;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class Transports : public ::testing::TestWithParam<TransportCase> {};

TEST_P(Transports, DeliverFfprobesPicturesAndRecordWhatCame) {
    const TransportCase& c = GetParam();
    const bool udp = c.mode == 30 || c.mode == 11;
    Config config = streaming(udp ? kUdpRate : 0);
    if (c.nat) {
        // The NAT listener at a port of the system's choice, which the video
        // port answer names.
        config.natPort = recorder_double::kAnyPort;
    } else if (!udp) {
        config.data.perturb.tcpCutMax = 5000;
    }
    Receiving r(config);
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.open(c.mode));
    r.drain();
    r.finish();
    expectFfprobesPictures(r.out);
    EXPECT_FALSE(r.out.audioFrames.empty());
    EXPECT_EQ(r.taken, r.recorder.bytesSent());
    EXPECT_FALSE(r.traces.contains("Missing packets")) << "nothing was lost on the way";

    const std::size_t packets = r.recorder.packetsSent();
    const auto calls = r.records->callCounts();
    ASSERT_EQ(calls.size(), 1u);
    switch (c.tee) {
        case Tee::Datagram:
            if (udp) {
                EXPECT_EQ(calls.at("AppendDatagram"), packets);
            }
            EXPECT_EQ(r.records->bytesOf("AppendDatagram"), r.recorder.bytesSent());
            break;
        case Tee::Playback:
            EXPECT_EQ(calls.at("AppendDatagramPlayback"), packets);
            EXPECT_EQ(r.records->bytesOf("AppendDatagramPlayback"), r.recorder.bytesSent());
            break;
        case Tee::Tcp6: {
            // The start of each chunk with its data, without the 14-byte
            // packet header.
            const std::size_t chunks = media().source.chunks.size();
            EXPECT_EQ(calls.at("AppendDatagramTCP6"), chunks);
            EXPECT_EQ(r.records->bytesOf("AppendDatagramTCP6"), r.recorder.bytesSent() - 14 * chunks);
            break;
        }
    }
    if (c.nat) {
        EXPECT_EQ(r.recorder.natConnections(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Receiver, Transports,
                         ::testing::Values(TransportCase{"UdpRtp", 30, Tee::Datagram, false},
                                           TransportCase{"UdpPlain", 11, Tee::Playback, false},
                                           TransportCase{"ReverseTcpLive", 20, Tee::Datagram, false},
                                           TransportCase{"ReverseTcpPlayback", 21, Tee::Tcp6, false},
                                           TransportCase{"NatLive", 42, Tee::Datagram, true},
                                           TransportCase{"NatPlayback", 22, Tee::Tcp6, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Recording started and stopped again and again while datagrams come: the
// read thread appends only to an attached record, and the connection closes
// a record only after detaching it (the sanitizers watch the hand-over).
TEST(ReceiverRecording, RecordsComeAndGoWhileTheStreamRuns) {
    Config config = streaming(kUdpRate);
    Receiving r(config);
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.open(30));
    std::size_t turns = 0;
    while (!r.recorder.dataFinished() && turns < 400) {
        r.conn().StopRecording();
        r.run([] { return false; }, 2);
        r.conn().StartRecording("stream.clip", nullptr);
        r.run([] { return false; }, 3);
        ++turns;
    }
    r.drain();
    r.finish();
    EXPECT_GT(turns, 10u);
    const auto calls = r.records->callCounts();
    ASSERT_EQ(calls.count("AppendDatagram"), 1u);
    EXPECT_LT(calls.at("AppendDatagram"), r.recorder.packetsSent()) << "nothing recorded between two records";
    EXPECT_GT(calls.at("AppendDatagram"), 0u);
}

// NAT at the recorder's default data port, 5858, in a network of the test's
// own so that the port is free.
void natOnTheDefaultPort() {
    Config config = streaming(0);
    config.natPort = IDataReceiver::kDefaultNatPort;
    Answer noPort;
    noPort.videoPort = 0;  // the connection keeps the default
    config.behaviour[Request::VideoPort] = {noPort};
    Receiving r(config);
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.open(42));
    r.drain();
    r.finish();
    expectFfprobesPictures(r.out);
    EXPECT_EQ(r.recorder.natConnections(), 1u);
    EXPECT_EQ(r.taken, r.recorder.bytesSent());
}

TEST(ReceiverNat, ConnectsToTheDefaultDataPort) {
    if (zt_test::inPrivateNetwork()) return natOnTheDefaultPort();
    zt_test::rerunInPrivateNetwork("ReceiverNat.ConnectsToTheDefaultDataPort", "");
}

// Multicast in a network of the test's own: the group's route leaves through
// one end of a veth pair, the double sends from its address and the
// receiver takes the group's datagrams through multicast loopback. The UDP
// hello goes out at the start and at each turn of timer 107, under a manual
// message clock; tshark sees the receiver's IGMP report.
void multicastInAPrivateNetwork() {
    const bool veth = std::getenv("ZT_MULTICAST_ON_LO") == nullptr;
    const std::string local = veth ? "10.9.9.1" : "127.0.0.1";
    const std::string group = "239.7.7.7";
    constexpr std::uint16_t kGroupPort = 47000;
    zt_test::TempDir dir;
    const std::string capture = dir.file("igmp.pcap"), log = dir.file("tshark.log");
    if (veth) {
        const std::string start = "tshark -i v0 -f igmp -a duration:20 -c 1 -w " + capture + " >" + log + " 2>&1 &";
        ASSERT_EQ(std::system(start.c_str()), 0);
        for (int i = 0; i < 200 && zt_test::readFile(log).find("Capturing on") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    zt_platform::ManualMessageClock clock(1000);
    zt_platform::setMessageClock(&clock);
    {
        // A quarter of the other transports' rate: the veth pair and the
        // capture beside it make this the slowest path, and at the full rate
        // a loaded machine's stall of the read thread overflowed the socket's
        // buffer now and then (one picture of 75 lost).
        Config config = streaming(kUdpRate / 4);
        config.address = local;
        config.helloPort = recorder_double::kAnyPort;
        config.data.multicastGroup = group;
        config.data.multicastPort = kGroupPort;
        config.data.multicastInterface = local;
        Receiving r(config);
        ASSERT_TRUE(r.started);
        ASSERT_GT(r.conn().StartMulticastReceive(group, kGroupPort, local, local, r.recorder.helloPort()), 0);
        ASSERT_TRUE(r.run([&] { return r.recorder.helloTimes().size() == 1; }));
        r.drain();
        r.takeBytes();
        EXPECT_EQ(r.recorder.helloTimes().size(), 1u);
        clock.advance(kHelloPeriodMs);
        EXPECT_TRUE(r.run([&] { return r.recorder.helloTimes().size() == 2; }));
        clock.advance(kHelloPeriodMs - 1);
        r.run([] { return false; }, 100);
        EXPECT_EQ(r.recorder.helloTimes().size(), 2u);
        r.finish();
        expectFfprobesPictures(r.out);
        EXPECT_EQ(r.taken, r.recorder.bytesSent());
    }
    zt_platform::setMessageClock(nullptr);
    if (veth) {
        for (int i = 0; i < 100 && zt_test::readFile(log).find("1 packet captured") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto decoded = zt_test::runTool("tshark", {"-r", capture, "-V"});
        EXPECT_NE(decoded.out.find("Membership Report"), std::string::npos) << decoded.describe();
        EXPECT_NE(decoded.out.find(group), std::string::npos) << decoded.describe();
    }
}

TEST(ReceiverMulticast, TakesTheGroupsStreamAndSaysHello) {
    if (zt_test::inPrivateNetwork()) return multicastInAPrivateNetwork();
    zt_test::rerunInPrivateNetwork("ReceiverMulticast.TakesTheGroupsStreamAndSaysHello",
                                   "if ip link add v0 type veth peer name v1 2>/dev/null; then "
                                   "ip addr add 10.9.9.1/24 dev v0 && ip link set v0 up && ip link set v1 up && "
                                   "ip route add 224.0.0.0/4 dev v0 && $RUN; else "
                                   "ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
                                   "ZT_MULTICAST_ON_LO=1 $RUN; fi");
}

// Pull: one I-frame per request, the next asked for by 0x8006.
class Pull : public ::testing::TestWithParam<int> {};

TEST_P(Pull, DeliversOneIntraPicturePerRequest) {
    const int mode = GetParam();
    const bool nat = mode == 52 || mode == 53;
    Config config = streaming(0);
    if (nat) config.natPort = recorder_double::kAnyPort;
    Receiving r(config);
    ASSERT_TRUE(r.started);
    // Speed 1 (16 in pull mode): playback pull asks at once.
    ASSERT_TRUE(r.open(mode, 1));
    EXPECT_TRUE(r.receiver()->IsPull());
    constexpr std::size_t kPictures = 3;
    ASSERT_TRUE(r.run([&] { return r.host.count("NextIFrame(") >= kPictures; }));
    r.finish();
    expectIntraPictures(r.out, kPictures);
    const auto next = r.host.callsStartingWith("NextIFrame(");
    // Live pull posts wParam 0, playback pull the I-frame's length.
    const bool live = mode == 50 || mode == 52;
    if (live) {
        EXPECT_EQ(next.front(), "NextIFrame(0)");
    }
    if (!live) {
        EXPECT_EQ(next.front(), "NextIFrame(" + std::to_string(media().source.iframes[0].bytes.size()) + ")");
    }
    EXPECT_TRUE(r.records->callCounts().empty()) << "pulled I-frames are not recorded";
}

INSTANTIATE_TEST_SUITE_P(Receiver, Pull, ::testing::Values(50, 51, 52, 53));

// I-frame mode over plain UDP: the I-frames wait in the queue as pairs and
// reach the translator one per interval of the queue's clock.
TEST(ReceiverIFrameMode, QueuedIntraPicturesComeOnePerInterval) {
    Config config = streaming(kUdpRate);
    config.data.iframeMode = true;
    Receiving r(config);
    ASSERT_TRUE(r.started);
    kt::ManualClock clock(1000000);
    ASSERT_TRUE(r.open(11, 0, [&] {
        r.receiver()->SetClock(&clock);
        ASSERT_EQ(r.conn().GetReceiver()->StartIFrameMode(), 0);
    }));
    const std::size_t intra = media().source.iframes.size();
    IFrameQueue* queue = r.receiver()->GetIFrameQueue();
    ASSERT_NE(queue, nullptr);
    auto delivered = [&] {
        kt::AutoLock g(&r.host.streamLock());
        return r.out.videoFrames.size();
    };
    // The first goes on the worker's first turn, unless that turn found the
    // queue still empty: then it waits for the initial interval.
    ASSERT_TRUE(r.run([&] { return delivered() + queue->queued() == intra; }));
    if (delivered() == 0) clock.advance(IFrameQueue::kInitialInterval * 1000);
    ASSERT_TRUE(r.run([&] { return delivered() == 1; }));
    for (std::size_t i = 2; i <= intra; ++i) {
        clock.advance(479000);
        r.run([] { return false; }, 150);
        EXPECT_EQ(delivered(), i - 1) << "not before its interval";
        clock.advance(1000);
        ASSERT_TRUE(r.run([&] { return delivered() == i; }));
    }
    EXPECT_EQ(queue->interval(), 480);
    r.drain();
    r.finish();
    expectIntraPictures(r.out, intra);
    EXPECT_EQ(r.host.count("SetThrottle(true)"), 0u);
    EXPECT_EQ(r.host.count("SetThrottle(false)"), intra);
    EXPECT_EQ(r.records->callCounts().at("AppendDatagramPlayback"), r.recorder.packetsSent());
}

// ---- the receiver alone -----------------------------------------------------------

zt_media::ChunkHeaderFields fieldsAt(std::uint32_t seconds) {
    zt_media::ChunkHeaderFields f;
    f.seconds = seconds;
    f.pal = true;
    return f;
}

// Plain packets of one I-frame: its header announcing `announced` bytes,
// then data pieces of the given sizes.
std::vector<Bytes> plainIFrame(std::uint32_t seconds, std::uint32_t announced, const std::vector<std::size_t>& pieces,
                               std::uint8_t fill) {
    std::vector<Bytes> out{zt_media::plainPacket(0, 4, 0, zt_media::shortHeader(fieldsAt(seconds), announced))};
    for (std::size_t n : pieces) out.push_back(zt_media::plainPacket(0, 5, 0, Bytes(n, fill)));
    return out;
}

// A receiver made as the connection makes it, over a host of its own, and
// the double that feeds it.
struct Alone {
    explicit Alone(int mode, Config config = {})
        : recorder(std::move(config)), receiver(std::make_unique<CNetworkStream>(setupFor(mode, &host))) {
        host.setTranslator(&translator);
        receiver->SetTrace(2, 9);
        started = recorder.start();
    }
    ~Alone() {
        receiver.reset();
        host.setTranslator(nullptr);
    }
    static DataReceiverSetup setupFor(int mode, StreamHost* host) {
        DataReceiverSetup s;
        s.mode = mode;
        s.host = host;
        s.recorderAddress = "127.0.0.1";
        s.localAddress = "127.0.0.1";
        s.natData = ctlproto::IsNatMode(static_cast<std::uint8_t>(mode));
        return s;
    }
    // Starts the receiver and the double's stream to it.
    bool stream(int mode) {
        port = static_cast<std::uint16_t>(receiver->StartReceive(0));
        if (port == 0) return false;
        recorder.startStream(mode, "127.0.0.1", port);
        return true;
    }
    bool run(const std::function<bool()>& done, DWORD ms = 10000) { return host.runUntil(done, ms); }
    // Runs until the double is done and the receiver took every byte sent
    // but the `dropped` ones it must not take.
    void drain(std::uint64_t dropped = 0) {
        run([&] { return recorder.dataFinished(); }, 20000);
        run([&] {
            taken += static_cast<std::uint64_t>(receiver->TakeByteCount());
            return taken + dropped >= recorder.bytesSent();
        });
        run([] { return false; }, 100);
        taken += static_cast<std::uint64_t>(receiver->TakeByteCount());
    }
    template <class F>
    auto locked(F f) {
        kt::AutoLock g(&host.streamLock());
        return f(translator);
    }

    stream_test::TraceCapture traces;
    StreamTestHost host;
    KeepingTranslator translator;
    RecorderDouble recorder;
    std::unique_ptr<CNetworkStream> receiver;
    std::uint16_t port = 0;
    std::uint64_t taken = 0;
    bool started = false;
};

Config rawSource(std::vector<Bytes> packets, bool keepSequence = false) {
    Config c;
    Source s;
    s.raw = std::move(packets);
    s.keepSequence = keepSequence;
    c.data.sources.push_back(std::move(s));
    return c;
}

std::size_t countLines(const stream_test::TraceCapture& t, const std::string& part) {
    std::size_t n = 0;
    for (const std::string& l : t.lines()) n += l.find(part) != std::string::npos;
    return n;
}

// I-frames in plain datagrams, assembled.
struct IFrameCase {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<std::size_t> delivered;  // sizes of the frames handed on
    const char* trace;                   // a line that must appear, or null
};

void PrintTo(const IFrameCase& c, std::ostream* os) { *os << c.name; }

class IFrameAssembly : public ::testing::TestWithParam<IFrameCase> {};

TEST_P(IFrameAssembly, DeliversWholeIFramesOnly) {
    const IFrameCase& c = GetParam();
    std::vector<Bytes> packets = c.packets;
    // A whole one after each case: the receiver is still assembling.
    for (Bytes& p : plainIFrame(77, 500, {500}, 0x77)) packets.push_back(std::move(p));
    Alone a(11, rawSource(packets));
    ASSERT_TRUE(a.started);
    ASSERT_TRUE(a.stream(11));
    ASSERT_TRUE(a.run(
        [&] { return a.locked([](auto& t) { return !t.frames.empty() && t.frames.back().bytes.size() == 500; }); }));
    std::vector<std::size_t> sizes = a.locked([](auto& t) {
        std::vector<std::size_t> s;
        for (const auto& f : t.frames) s.push_back(f.bytes.size());
        return s;
    });
    sizes.pop_back();
    EXPECT_EQ(sizes, c.delivered);
    if (c.trace) {
        EXPECT_TRUE(a.traces.contains(c.trace)) << c.trace;
    }
    EXPECT_EQ(a.locked([](auto& t) { return t.frames.back().time; }), 77000000ull);
}

std::vector<Bytes> joined(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, IFrameAssembly,
    ::testing::Values(
        IFrameCase{"ThreePieces", plainIFrame(1, 3000, {1486, 1486, 28}, 1), {3000}, nullptr},
        IFrameCase{"OnePacket", plainIFrame(1, 1200, {1200}, 1), {1200}, nullptr},
        IFrameCase{
            "MoreThanAnnounced", plainIFrame(1, 3000, {1486, 1486, 1486}, 1), {}, "Data arrival more than expected"},
        IFrameCase{"ChunkDataInTheMiddle",
                   joined({plainIFrame(1, 3000, {1486}, 1),
                           {zt_media::plainPacket(0, 2, 0, Bytes(100, 2))},
                           {zt_media::plainPacket(0, 5, 0, Bytes(1514, 1))}}),
                   {},
                   "Reset rcvd iframe"},
        IFrameCase{"LengthZeroRefused", plainIFrame(1, 0, {100}, 1), {}, "IFrame length 0 refused"},
        IFrameCase{"LengthAboveTheLimitRefused", plainIFrame(1, 200001, {1486}, 1), {}, "IFrame length 200001 refused"},
        IFrameCase{"HeaderReplacedByTheNext",
                   joined({{zt_media::plainPacket(0, 4, 0, zt_media::shortHeader(fieldsAt(5), 800))},
                           plainIFrame(6, 800, {800}, 3)}),
                   {800},
                   nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged and foreign input on an RTP-wrapped live stream: the receiver
// drops what it must and goes on.
TEST(ReceiverInput, ShortTextLongDatagramsAndForeignSendersAreDropped) {
    const Bytes data(1000, 0x5A);
    const Bytes block = zt_media::textBlock({zt_media::textSector(1, 10, 0, std::string(28, 't'))});
    Bytes shortText = block;  // says L = 40 and holds 39 bytes after the 8
    zt_media::putBig(shortText, 4, 40, 2);
    shortText.resize(8 + 39);
    std::vector<Bytes> packets = {
        zt_media::rtpPacket(0, 1, 8, zt_media::chunkHeader(fieldsAt(1))),
        zt_media::rtpPacket(0, 1, 2, data),
        zt_media::rtpPacket(0, 1, 3, shortText),
        zt_media::rtpPacket(0, 1, 2, Bytes(2000 - 26, 0xEE)),  // 2,000 bytes
        zt_media::rtpPacket(0, 1, 3, block),
        Bytes(10, 0x80),  // shorter than its header
        zt_media::rtpPacket(0, 1, 2, data),
        zt_media::rtpPacket(0, 1, 9, zt_media::chunkHeader(fieldsAt(1))),
    };
    Config c = rawSource(packets);
    c.data.perturb.foreignEvery = 1;  // a copy of each from 127.0.0.2
    Alone a(30, c);
    auto record = std::make_shared<RecordLog>();
    auto counting = std::make_unique<CountingRecord>(record);
    counting->Open("x", nullptr);
    a.receiver->AttachRecord(std::move(counting));
    ASSERT_TRUE(a.started);
    ASSERT_TRUE(a.stream(30));
    a.drain(2000);
    // 2,000 bytes and the 10 bytes of the short one are not the recorder's
    // stream; the copies from 127.0.0.2 are not taken at all.
    EXPECT_TRUE(a.run([&] { return a.locked([](auto& t) { return t.headers == 2; }); }));
    Bytes both = data;
    both.insert(both.end(), data.begin(), data.end());
    EXPECT_EQ(a.locked([](auto& t) { return t.data; }), both);
    const auto texts = a.host.textBlocks();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], block);
    EXPECT_TRUE(a.traces.contains("receiving buffer size is too small!!! datagram dropped"));
    EXPECT_TRUE(a.traces.contains("Datagram from 127.0.0.2 dropped"));
    // Recorded: the recorder's datagrams but the 2,000 bytes and the short
    // one.
    EXPECT_EQ(record->callCounts().at("AppendDatagram"), packets.size() - 2);
    EXPECT_EQ(a.taken, a.recorder.bytesSent() - 2000);
}

// Sequence numbers: the perturbations the double makes show as gaps at trace
// level 2 and not at level 1; the data goes on.
struct SequenceCase {
    const char* name;
    int level;
    recorder_double::Perturbation perturb;
    std::uint16_t firstRtp;
    std::size_t gaps;  // "Missing packets" lines; ~0 any number but none
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class Sequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequences, GapsAreTracedAtLevelTwo) {
    const SequenceCase& c = GetParam();
    std::vector<Bytes> packets;
    for (int i = 0; i < 60; ++i)
        packets.push_back(zt_media::rtpPacket(0, 1, 2, Bytes(100, static_cast<std::uint8_t>(i))));
    Config config = rawSource(packets);
    config.data.perturb = c.perturb;
    config.data.rtpFirstSequence = c.firstRtp;
    Alone a(30, config);
    a.receiver->SetTrace(c.level, 9);
    ASSERT_TRUE(a.started);
    ASSERT_TRUE(a.stream(30));
    a.drain();
    const std::size_t gaps = countLines(a.traces, "Missing packets:");
    if (c.gaps == ~std::size_t{0})
        EXPECT_GT(gaps, 0u);
    else
        EXPECT_EQ(gaps, c.gaps);
    EXPECT_FALSE(a.locked([](auto& t) { return t.data.empty(); }));
    if (c.firstRtp == 65530) {
        EXPECT_TRUE(a.traces.contains("seqno:0  curctr:65535")) << "the wrap is one gap";
    }
}

recorder_double::Perturbation dropsAt(std::set<std::size_t> at) {
    recorder_double::Perturbation p;
    p.dropAt = std::move(at);
    return p;
}

recorder_double::Perturbation shuffled() {
    recorder_double::Perturbation p;
    p.seed = 11;
    p.duplicate = 0.1;
    p.reorder = 0.1;
    return p;
}

INSTANTIATE_TEST_SUITE_P(Receiver, Sequences,
                         ::testing::Values(SequenceCase{"NoneLost", 2, {}, 1, 0},
                                           SequenceCase{"DropsAtLevelTwo", 2, dropsAt({5, 20, 21}), 1, 2},
                                           SequenceCase{"DropsAtLevelOne", 1, dropsAt({5, 20, 21}), 1, 0},
                                           SequenceCase{"DuplicatesAndReordering", 2, shuffled(), 1, ~std::size_t{0}},
                                           // The first packet is a gap, and
                                           // the wrap from 65,535 to 0 one.
                                           SequenceCase{"RtpWrap", 2, {}, 65530, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reverse TCP takes only the recorder's connection: one from 127.0.0.2 is
// closed and listening goes on.
TEST(ReceiverInput, ReverseTcpRefusesAnotherPeer) {
    Config c;
    c.data.sources.push_back(media().source);
    Alone a(20, c);
    ASSERT_TRUE(a.started);
    a.port = static_cast<std::uint16_t>(a.receiver->StartReceive(0));
    ASSERT_NE(a.port, 0);
    const int stranger = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(a.port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(stranger, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const Bytes bogus = zt_media::rtpPacket(1, 1, 2, Bytes(500, 0xBB));
    ASSERT_EQ(::send(stranger, bogus.data(), bogus.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bogus.size()));
    char b;
    EXPECT_LE(::recv(stranger, &b, 1, 0), 0) << "closed by the receiver";
    ::close(stranger);
    EXPECT_TRUE(a.traces.contains("Data connection refused from 127.0.0.2"));
    a.recorder.startStream(20, "127.0.0.1", a.port);
    a.drain();
    EXPECT_EQ(a.taken, a.recorder.bytesSent());
    EXPECT_EQ(a.locked([](auto& t) { return t.data.size(); }), [] {
        std::size_t n = 0;
        for (const auto& chunk : media().source.chunks) n += chunk.data.size();
        return n;
    }());
}

TEST(ReceiverSetUp, PortsModesAndMulticastWithoutHello) {
    StreamTestHost host;
    // A port the system chooses, then the same port again: in use.
    CNetworkStream first(Alone::setupFor(30, &host));
    const int port = first.StartReceive(0);
    ASSERT_GT(port, 0);
    CNetworkStream second(Alone::setupFor(30, &host));
    EXPECT_EQ(second.StartReceive(static_cast<std::uint16_t>(port)), 0);
    // The pull modes at construction: TCP, their normalised mode, NAT.
    struct Mode {
        int mode, kept;
        bool pull, nat;
    };
    for (const Mode m :
         {Mode{50, 30, true, false}, Mode{53, 11, true, true}, Mode{21, 11, false, false}, Mode{42, 30, false, true}}) {
        CNetworkStream s(Alone::setupFor(m.mode, &host));
        EXPECT_EQ(s.GetMode(), m.kept) << m.mode;
        EXPECT_EQ(s.IsPull(), m.pull) << m.mode;
        EXPECT_TRUE(s.IsStream()) << m.mode;
    }
    // A multicast start with hello port 0, or without a recorder: no
    // hello, no timer.
    for (const auto& [recorder, helloPort] : {std::pair<std::string, std::uint16_t>{"127.0.0.1", 0}, {"", 9999}}) {
        DataReceiverSetup s = Alone::setupFor(30, &host);
        s.multicast = true;
        CNetworkStream m(s);
        EXPECT_GT(m.StartMulticastReceive("239.7.7.8", 0, "127.0.0.1", recorder, helloPort), 0);
        host.runUntil([] { return false; }, 50);
    }
    EXPECT_EQ(host.count("Timer("), 0u);
}

// Destruction while the read thread is blocked in its socket call, on each
// kind of socket, returns within milliseconds.
TEST(ReceiverSetUp, DestructionWhileBlockedIsQuick) {
    StreamTestHost host;
    for (int mode : {30, 20, 42}) {
        auto s = std::make_unique<CNetworkStream>(Alone::setupFor(mode, &host));
        // The NAT connect goes to a port nobody listens on behind a
        // non-routable address, so it hangs in its connect.
        if (mode == 42) {
            DataReceiverSetup setup = Alone::setupFor(mode, &host);
            setup.recorderAddress = "10.255.255.1";
            s = std::make_unique<CNetworkStream>(setup);
        }
        ASSERT_NE(s->StartReceive(0), 0) << mode;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto begin = std::chrono::steady_clock::now();
        s.reset();
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << mode;
    }
}

// A live pull I-frame announced as 20,000 bytes in 8,000 + 8,000 + 4,000 is
// delivered once, then one 0x8006 with wParam 0; playback pull waits twelve
// frame periods at speed 0 and not at all at other speeds.
TEST(ReceiverPull, LivePullAssemblesAndAsksOnce) {
    Config c;
    Source s;
    zt_media::IFrameUnit unit;
    unit.bytes.assign(20000, 0x42);
    s.iframes.push_back(unit);
    s.iframeHeaders.push_back(zt_media::shortHeader(fieldsAt(9), 0));
    c.data.sources.push_back(s);
    c.data.tcpPiece = 8000;
    Alone a(50, c);
    ASSERT_TRUE(a.started);
    a.port = static_cast<std::uint16_t>(a.receiver->StartReceive(0));
    a.recorder.startStream(50, "127.0.0.1", a.port);
    a.recorder.askPull();
    ASSERT_TRUE(a.run([&] { return a.host.count("NextIFrame(") == 1; }));
    a.run([] { return false; }, 100);
    EXPECT_EQ(a.host.callsStartingWith("NextIFrame("), std::vector<std::string>{"NextIFrame(0)"});
    const auto frames = a.locked([](auto& t) { return t.frames; });
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, unit.bytes);
    EXPECT_EQ(frames[0].time, 9000000u);
}

// More than announced: that I-frame is dropped, and the next one is asked
// for all the same, so pulling goes on.
TEST(ReceiverPull, LivePullOvershootDropsAndAsksAgain) {
    std::vector<Bytes> packets = {zt_media::rtpPacket(0, 1, 4, zt_media::shortHeader(fieldsAt(9), 1000)),
                                  zt_media::rtpPacket(0, 1, 5, Bytes(1500, 0x42))};
    Alone a(50, rawSource(packets));
    ASSERT_TRUE(a.started);
    // The live TCP form carries them as the pull stream does.
    ASSERT_TRUE(a.stream(20));
    ASSERT_TRUE(a.run([&] { return a.host.count("NextIFrame(") == 1; }));
    EXPECT_EQ(a.host.callsStartingWith("NextIFrame("), std::vector<std::string>{"NextIFrame(0)"});
    EXPECT_TRUE(a.traces.contains("Data arrival more than expected"));
    EXPECT_TRUE(a.locked([](auto& t) { return t.frames.empty(); }));
}

TEST(ReceiverPull, PlaybackPacingIsTwelveFramePeriodsAtSpeedZero) {
    struct Case {
        bool pal;
        std::uint32_t recordSpeed;
        int speed;
        DWORD ms;
    };
    for (const Case c : {Case{true, 0, 0, 480}, Case{false, 0, 0, 400}, Case{true, 7, 0, 12000}, Case{true, 0, 4, 0},
                         Case{false, 0, -2, 0}}) {
        zt_media::ChunkHeaderFields f = fieldsAt(1);
        f.pal = c.pal;
        f.recordSpeed = c.recordSpeed;
        const Bytes h = zt_media::shortHeader(f, 100);
        EXPECT_EQ(CNetworkStream::PullPacingMs(kt::OrvHeader(h.data(), false, true), c.speed), c.ms)
            << c.pal << " " << c.speed;
    }
}

// ffmpeg's RTP into a live receiver: its packets are not the recorder's
// (one gap at the start, "UNRECOG RTP PKT", nothing for the translator), and
// the receiver still takes the double's stream afterwards.
TEST(ReceiverInput, ForeignRtpSenderIsNotTakenForTheRecorder) {
    std::vector<Bytes> packets;
    for (int i = 0; i < 20; ++i) packets.push_back(zt_media::rtpPacket(0, 1, 2, Bytes(300, 0x31)));
    Config c = rawSource(packets);
    Alone a(30, c);
    ASSERT_TRUE(a.started);
    a.port = static_cast<std::uint16_t>(a.receiver->StartReceive(0));
    ASSERT_NE(a.port, 0);
    const auto sent = zt_test::runTool(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25",
                   "-t", "1", "-c:v", "mpeg4", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(a.port)});
    ASSERT_TRUE(sent.exitedWith(0)) << sent.describe();
    a.run([&] { return a.traces.contains("UNRECOG RTP PKT"); });
    a.run([] { return false; }, 200);
    EXPECT_TRUE(a.traces.contains("UNRECOG RTP PKT"));
    // One gap at the start; ffmpeg's sequence may also wrap within the second.
    std::size_t gaps = 0;
    for (const std::string& l : a.traces.lines())
        gaps += l.find("Missing packets:") != std::string::npos && l.find("seqno:0 ") == std::string::npos;
    EXPECT_EQ(gaps, 1u);
    EXPECT_TRUE(a.locked([](auto& t) { return t.data.empty() && t.frames.empty() && t.headers == 0; }));
    a.traces.clear();
    a.recorder.startStream(30, "127.0.0.1", a.port);
    ASSERT_TRUE(a.run([&] { return a.locked([](auto& t) { return t.data.size() == 20u * 300; }); }));
}

}  // namespace
