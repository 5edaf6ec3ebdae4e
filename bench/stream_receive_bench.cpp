// The data receiver's cost, with the recorder double's program sending the
// chunked 704 x 576, 4 Mbit/s MPEG-4 and MP2 stream (made here by ffmpeg,
// its map inserted by tests/media/insert_psm.py) from another process as
// RTP-wrapped datagrams (mode 30):
//
// 1. Rate: CNetworkStream receiving, classifying and translating (the MPEG-4
//    translator into an output that counts) the unpaced stream, in CPU time
//    per datagram taken; beside it a bare recvmmsg loop over the same
//    unpaced traffic, interleaved round by round (interleave.h). Goal: at
//    least 0.5 times the bare loop's speed.
// 2. Sixteen streams: 16 receivers, each taking the stream once, paced at
//    4 Mbit/s, the process's CPU time per wall second in cores, beside 16
//    bare loops over the same streams; and whether every datagram of every
//    stream was taken and every picture delivered (ffprobe's count). Goal:
//    under one core with every frame delivered.
//
// The CPU time is the process's: its main thread only waits meanwhile, and
// the senders run in their own processes.
//
//   stream_receive_bench [rounds] [seconds of the stream, 20 by default]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "CIMpeg4Translator.h"
#include "ChunkHeader.h"
#include "MediaOutput.h"
#include "MetaData.h"
#include "OrvRenderV2/stream/tests/discarding_output.h"
#include "NetworkStream.h"
#include "StreamHost.h"
#include "VideoInfo.h"
#include "interleave.h"
#include "program_stream.h"
#include "platform/com/safearray.h"
#include "platform/win_debug_output.h"

namespace {

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ffprobe's count of the stream's pictures.
long ffprobePictures(const std::string& stream) {
    FILE* p = popen(("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of "
                     "csv=p=0 " +
                     stream)
                        .c_str(),
                    "r");
    if (!p) return -1;
    long n = -1;
    if (std::fscanf(p, "%ld", &n) != 1) n = -1;
    pclose(p);
    return n;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts what the translator hands on and deletes it.
class CountingOutput : public stream_test::DiscardingOutput {
public:
    int takeVideoFrame(zt_ci::Bitstream* frame) override {
        ++pictures;
        delete frame;
        return 0;
    }
    std::atomic<std::size_t> pictures{0};
};

// The translator, counting the datagrams' payloads it is given.
class CountingTranslator : public kt::CIMpeg4Translator {
public:
    explicit CountingTranslator(kt::MediaOutput* output) : kt::CIMpeg4Translator(output) {}
    int takeData(const std::uint8_t* bytes, unsigned length) override {
        ++pieces;
        return kt::CIMpeg4Translator::takeData(bytes, length);
    }
    int takeChunkHeader(kt::ChunkHeader* header) override {
        ++pieces;
        return kt::CIMpeg4Translator::takeChunkHeader(header);
    }
    std::atomic<std::size_t> pieces{0};
};

// The display control's part as the receiver sees it: headers and data into
// the translator under the stream lock, nothing else.
class BenchHost : public StreamHost {
public:
    BenchHost() : translator_(&output) {}
    void TakeConnectEvent(eConnectResponse, unsigned) override {}
    void TakeErrorEvent(eErrorCode, const std::u16string&, unsigned) override {}
    void TakeStreamControlSuccess(eCommand) override {}
    void FireStreamSwitched() override {}
    void Stop() override {}
    void TakeChunkHeader(const std::uint8_t* header) override {
        auto* h = new kt::OrvHeader(header, false, false);
        kt::AutoLock g(&lock_);
        translator_.takeChunkHeader(h);
    }
    void TakeEOC(const std::uint8_t* payload) override {
        auto* h = new kt::OrvHeader(payload, true, false);
        kt::AutoLock g(&lock_);
        translator_.takeChunkHeader(h);
    }
    void TakeOLETextData(SAFEARRAY*, kt::eStreamType) override {}
    void SetThrottle(bool) override {}
    void FireVideoStatusChange(std::string, std::string, std::string, std::string) override {}
    void FireATMTextChange(std::string) override {}
    void SetLastPlayedFrameTime(std::uint64_t) override {}
    HWND window() const override { return nullptr; }
    kt::Mutex& streamLock() override { return lock_; }
    kt::CITranslator* translator() override { return &translator_; }
    Connection* connection() override { return nullptr; }
    void setRenderingStateMarker(int) override {}

    std::size_t datagrams() const { return translator_.pieces; }
    // The last picture, which waits for the start of the next.
    void finish() {
        kt::AutoLock g(&lock_);
        translator_.finish();
    }
    CountingOutput output;

private:
    kt::Mutex lock_;
    CountingTranslator translator_;
};

// One receiver of mode 30 from the double on 127.0.0.1.
struct OurReceiver {
    OurReceiver() {
        DataReceiverSetup s;
        s.mode = 30;
        s.host = &host;
        s.recorderAddress = "127.0.0.1";
        receiver = std::make_unique<CNetworkStream>(s);
        receiver->SetTrace(0, 0);
        port = static_cast<std::uint16_t>(receiver->StartReceive(0));
    }
    std::size_t taken() const { return host.datagrams(); }
    std::size_t pictures() {
        host.finish();
        return host.output.pictures;
    }
    BenchHost host;
    std::unique_ptr<CNetworkStream> receiver;
    std::uint16_t port = 0;
};

// The reference: a thread taking datagrams in batches of 32 with recvmmsg,
// counting them, until it is stopped.
struct BareLoop {
    BareLoop() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int big = static_cast<int>(CNetworkStream::kReceiveBufferBytes);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        timeval t{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        thread = std::thread([this] { run(); });
    }
    ~BareLoop() {
        stop = true;
        thread.join();
        ::close(fd);
    }
    void run() {
        constexpr int kBatch = 32;
        std::vector<char> buffers(kBatch * 1500);
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        sockaddr_in from[kBatch];
        while (!stop) {
            for (int i = 0; i < kBatch; ++i) {
                vectors[i] = {buffers.data() + i * 1500, 1500};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &from[i];
                messages[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            const int n = recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);
            if (n > 0) count += static_cast<std::size_t>(n);
        }
    }
    std::size_t taken() const { return count; }
    std::size_t pictures() { return 0; }
    int fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> count{0};
    std::thread thread;
};

// The double's program sending one stream; its account of what it sent.
class Sender {
public:
    // budget 0: the stream once, else looped up to that many datagrams.
    Sender(const std::string& folder, int index, const std::string& stream, std::uint16_t port, std::uint64_t bitRate,
           std::size_t budget) {
        script_ = folder + "/send" + std::to_string(index) + ".script";
        log_ = folder + "/send" + std::to_string(index) + ".log";
        std::ofstream s(script_);
        s << "address 127.0.0.1\nstart-time 2113207200\nstream-bit-rate 4000000\nmedia " << stream << "\nbit-rate "
          << bitRate << "\nloop " << (budget ? 1 : 0) << "\ndeadline-ms 600000\npacket-budget "
          << (budget ? budget : 100000000) << "\nsend 30 127.0.0.1 " << port << "\n";
        s.close();
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (!freopen(log_.c_str(), "w", stdout)) _exit(127);
            execl(ZT_RECORDER_DOUBLE, ZT_RECORDER_DOUBLE, "--script", script_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Waits for its end; the datagrams it sent, or -1.
    long finish() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            unsigned long packets = 0;
            unsigned long long bytes = 0;
            if (std::sscanf(line.c_str(), "sent %lu packets %llu bytes", &packets, &bytes) == 2)
                return static_cast<long>(packets);
        }
        return -1;
    }

private:
    std::string script_, log_;
    pid_t pid_ = -1;
};

// Waits until count() stops moving for 300 ms.
template <class Count>
void settle(Count count) {
    for (std::size_t last = ~std::size_t{0}; last != count();) {
        last = count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

// One round of the rate: CPU seconds per datagram taken, or -1.
template <class Receiver>
double rateRound(const std::string& folder, const std::string& stream, std::size_t budget) {
    Receiver r;
    if (r.port == 0) return -1;
    const double cpu0 = processSeconds();
    Sender sender(folder, 0, stream, r.port, 0, budget);
    if (sender.finish() < 0) return -1;
    settle([&] { return r.taken(); });
    const double cpu = processSeconds() - cpu0;
    const std::size_t taken = r.taken();
    return taken ? cpu / static_cast<double>(taken) : -1;
}

struct Sixteen {
    double cores = 0;
    std::size_t sent = 0, taken = 0, streamsComplete = 0, pictures = 0;
};

template <class Receiver>
bool sixteen(const std::string& folder, const std::string& stream, Sixteen& out) {
    constexpr int kStreams = 16;
    std::vector<std::unique_ptr<Receiver>> receivers;
    for (int i = 0; i < kStreams; ++i) {
        receivers.push_back(std::make_unique<Receiver>());
        if (receivers.back()->port == 0) return false;
    }
    const double cpu0 = processSeconds(), wall0 = wallSeconds();
    std::vector<std::unique_ptr<Sender>> senders;
    for (int i = 0; i < kStreams; ++i)
        senders.push_back(std::make_unique<Sender>(folder, i, stream, receivers[i]->port, 4000000, 0));
    std::vector<long> sent;
    for (auto& s : senders) sent.push_back(s->finish());
    const double wall = wallSeconds() - wall0;
    const double cpu = processSeconds() - cpu0;
    for (int i = 0; i < kStreams; ++i) {
        settle([&] { return receivers[i]->taken(); });
        if (sent[i] < 0) return false;
        out.sent += static_cast<std::size_t>(sent[i]);
        out.taken += receivers[i]->taken();
        out.pictures += receivers[i]->pictures();
        out.streamsComplete += receivers[i]->taken() == static_cast<std::size_t>(sent[i]);
    }
    out.cores = cpu / wall;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    signal(SIGPIPE, SIG_IGN);
    zt_platform::SetDebugOutputSink([](const char*) {});
    char folderTemplate[] = "/tmp/stream-receive-bench-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder) return 1;
    const std::string dir = folder, stream = dir + "/s.vob";
    if (!bench::makeProgramStream(dir, seconds, stream, "-maxrate 4M -bufsize 2M")) {
        std::fprintf(stderr, "stream_receive_bench: ffmpeg could not make the stream\n");
        return 1;
    }

    // 200,000 datagrams a round: some 290 MB unpaced over the loopback.
    constexpr std::size_t kBudget = 200000;
    bench::Interleaved rate;
    if (!bench::interleave(
            rounds, [&] { return rateRound<OurReceiver>(dir, stream, kBudget); },
            [&] { return rateRound<BareLoop>(dir, stream, kBudget); }, rate)) {
        std::fprintf(stderr, "stream_receive_bench: a rate round failed\n");
        return 1;
    }
    bench::report("Receive rate, unpaced chunked 4 Mbit/s stream (CPU time per datagram taken)",
                  "CNetworkStream + classify + MPEG-4 translation", "bare recvmmsg loop", rate, "us", 1e6);
    std::printf("  ours: %.0f datagrams per CPU-second, bare loop %.0f; goal: at least 0.5x the bare loop's\n",
                1.0 / rate.ours.median(), 1.0 / rate.reference.median());

    Sixteen ours, bare;
    if (!sixteen<OurReceiver>(dir, stream, ours) || !sixteen<BareLoop>(dir, stream, bare)) {
        std::fprintf(stderr, "stream_receive_bench: the sixteen streams failed\n");
        return 1;
    }
    std::printf("Sixteen live streams of %d s paced at 4 Mbit/s (process CPU time per wall second)\n", seconds);
    std::printf(
        "  %-44s %6.3f cores  %zu of %zu datagrams taken, %zu of 16 streams whole, %zu of %ld pictures (ffprobe's)\n",
        "CNetworkStream + classify + MPEG-4 translation", ours.cores, ours.taken, ours.sent, ours.streamsComplete,
        ours.pictures, 16 * ffprobePictures(stream));
    std::printf("  %-44s %6.3f cores  %zu of %zu datagrams taken\n", "bare recvmmsg loops", bare.cores, bare.taken,
                bare.sent);
    std::printf("  ratio %.2fx of the bare loops' CPU; goal: under one core with every frame delivered\n",
                bare.cores > 0 ? ours.cores / bare.cores : 0.0);
    shell("rm -rf " + dir);
    return 0;
}
