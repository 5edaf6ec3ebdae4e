// A recorder double on loopback: it speaks the recorder's control protocol
// from a scripted behaviour table and sends the recorder's data stream the
// way the stream open and the stream controls ask, for the stream engine's
// tests and benchmarks. A test fixture, never a deliverable.
//
// Control: a TCP listener (127.0.0.1, a given port or one the system picks)
// takes one connection at a time; every request is logged with its time and
// bytes and answered as the behaviour table says for its kind and its
// number (the n-th request of a kind takes the n-th answer of the kind's
// list, the last one repeating): given fields, a delay, a drop, a split at
// offsets with pauses, coalesced with the next answer into one write, a
// garbage length, or the connection closed.
//
// Data: a stream open plus a play start the stream to the address and port
// the open names: RTP-wrapped datagrams (mode 30), plain ones (11), or
// multicast to a group; reverse TCP (20, 21) connects to the client's
// listener; the NAT modes (42, 22) use the client's outbound connection to
// the NAT listener (5858 or another port), whose hello the double answers
// with 116/22 and a port; the pull modes (50 to 53) send one I-frame per
// stream control with command 4 or 5; I-frame mode sends plain sub-kinds 4
// and 5. Stop and pause halt the stream, unpause resumes it, a switch changes
// the source to the stream number it names. Perturbations are seeded:
// drops, duplicates, reordering, TCP writes cut at random sizes, foreign
// datagrams from 127.0.0.2. Pacing at a bit rate, or unpaced.
//
// Bounded: every run has a deadline and a packet budget and stops by itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/program_stream_units.h"
#include "wire.h"

namespace recorder_double {

// A port the system picks.
inline constexpr int kAnyPort = -1;

// One answer of the behaviour table.
struct Answer {
    // Fields. status: of connect, open, control and switch answers.
    int status = 1;
    int deviceType = 133;
    // Status answer: -1 an 8-byte payload; else 9 bytes, payload[8] this.
    int natByte = -1;
    // Video port answer: payload[0] (0xE4 unless a test says otherwise) and
    // the port at payload[10..11] (-1: the NAT listener's port, else 7000).
    int videoPortMarker = 0xE4;
    int videoPort = -1;
    int streamId = 1;
    std::uint32_t value = 0;
    // How it goes out.
    int delayMs = 0;
    bool drop = false;
    std::vector<std::size_t> splitAt;  // offsets into the answer's bytes
    int splitPauseMs = 30;
    bool coalesceWithNext = false;
    bool garbageLength = false;
    // Closes the control connection in place of answering (after delayMs).
    bool close = false;
};

using Behaviour = std::map<Request, std::vector<Answer>>;

struct LoggedRequest {
    std::uint64_t timeMs = 0;  // since start()
    ParsedRequest request;
};

// What the double streams for one stream number.
struct Source {
    // Media: chunks (start-of-chunk header, data, end-of-chunk header) and
    // I-frame units, each with its 52-byte short header (length field 0).
    std::vector<zt_media::Chunk> chunks;
    std::vector<zt_media::IFrameUnit> iframes;
    std::vector<Bytes> iframeHeaders;
    // Text blocks sent before the chunk of that index.
    std::vector<std::pair<std::size_t, Bytes>> texts;
    // Or ready packets, sent as they are apart from their sequence numbers
    // (patched unless keepSequence).
    std::vector<Bytes> raw;
    bool keepSequence = false;
};

// A source from a program stream: cut into chunks, and into I-frame units
// with short headers stamped as the chunks are.
Source sourceFromProgramStream(const Bytes& stream, const zt_media::ChunkOptions& options);

struct Perturbation {
    std::uint32_t seed = 1;
    double drop = 0, duplicate = 0, reorder = 0;
    std::set<std::size_t> dropAt;  // packet numbers (from 0) never sent
    // TCP writes cut at random sizes from 1 to this (0: whole packets).
    std::size_t tcpCutMax = 0;
    // After every n-th datagram a copy from 127.0.0.2 (0: none).
    std::size_t foreignEvery = 0;
};

struct DataConfig {
    std::vector<Source> sources;  // stream number n plays sources[n % size]
    bool iframeMode = false;      // UDP: I-frames as plain sub-kinds 4 and 5
    std::size_t udpPiece = 0;     // payload per data datagram (0: what fits 1,500)
    std::size_t tcpPiece = 8192;  // chunk data per live TCP packet
    std::uint64_t bitRate = 0;    // bit/s; 0 unpaced
    bool loop = false;
    Perturbation perturb;
    std::uint16_t rtpFirstSequence = 1;
    std::uint32_t plainFirstSequence = 1;
    // Live UDP to a multicast group in place of the open's address: started
    // by the first UDP hello, or by a play.
    std::string multicastGroup;
    std::uint16_t multicastPort = 0;
    std::string multicastInterface;
    // Keeps every data write with its time (for pacing and byte checks).
    bool keepSent = false;
};

struct Config {
    std::string address = "127.0.0.1";
    int controlPort = kAnyPort;
    Behaviour behaviour;
    // The NAT listener (0: none) and whether it answers the hello.
    int natPort = 0;
    std::string natAddress;  // empty: address
    bool answerNatHello = true;
    // A UDP socket counting UDP hellos (0: none).
    int helloPort = 0;
    std::string helloAddress;  // empty: address
    DataConfig data;
    int deadlineMs = 20000;
    std::size_t packetBudget = 200000;
};

struct SentWrite {
    std::uint64_t timeUs = 0;  // since start()
    Bytes bytes;
};

class RecorderDouble {
public:
    explicit RecorderDouble(Config config);
    ~RecorderDouble();
    RecorderDouble(const RecorderDouble&) = delete;
    RecorderDouble& operator=(const RecorderDouble&) = delete;

    // Binds the listeners and starts the threads; false (with a line on
    // standard error) when a socket cannot be set up.
    bool start();
    // Ends every thread and closes every socket; also at the deadline.
    void stop();

    std::uint16_t controlPort() const { return controlPort_; }
    std::uint16_t natPort() const { return natPort_; }
    std::uint16_t helloPort() const { return helloPort_; }

    std::vector<LoggedRequest> requests() const;
    std::vector<Request> requestKinds() const;
    std::vector<std::uint64_t> helloTimes() const;
    std::size_t packetsSent() const { return packetsSent_; }
    std::uint64_t bytesSent() const { return bytesSent_; }
    std::vector<SentWrite> sent() const;
    // The data stream has sent its source to the end (or its budget).
    bool dataFinished() const { return dataFinished_; }
    // A data TCP connection is up (reverse TCP connected, NAT accepted).
    bool dataConnected() const { return dataConnected_; }
    std::size_t natConnections() const { return natConnections_; }

    // Opens and plays a stream as a stream open and a play would, without a
    // control connection (the benchmarks' senders).
    void startStream(int mode, const std::string& address, std::uint16_t port, int streamNumber = 0);
    // One more I-frame of a pull stream, as a stream control with command
    // 4 or 5 asks for it.
    void askPull();
    // Waits (at most timeoutMs) until the data stream has finished.
    bool waitDataFinished(int timeoutMs) const;

    // Sends one datagram from 127.0.0.2 to the address and port (tests).
    static bool sendForeignDatagram(const Bytes& bytes, const std::string& address, std::uint16_t port);

private:
    struct Scheduled {
        std::uint64_t dueMs;
        Bytes bytes;
        bool close;
    };
    enum class Play { Idle, Playing, Paused, Stopped };

    std::uint64_t nowMs() const;
    std::uint64_t nowUs() const;
    void controlLoop();
    void dataLoop();
    void onRequest(const ParsedRequest& request);
    void answer(const ParsedRequest& request);
    Bytes answerBytes(const ParsedRequest& request, const Answer& a);
    void schedule(const Answer& a, Bytes bytes);
    void flushDue();
    void acceptNat();
    void readNatHello(int fd);
    void readHellos();

    // Data thread helpers.
    const Source& sourceFor(int streamNumber) const;
    std::vector<Bytes> streamPackets(const Source& source, DataForm form) const;
    std::vector<Bytes> pullPackets(const Source& source, std::size_t index, DataForm form) const;
    bool openDataPath(DataForm form);
    void closeDataPath();
    void stamp(Bytes& packet);
    bool sendPacket(Bytes packet, DataForm form);
    bool sendTcp(const Bytes& bytes);
    bool sendDatagram(const Bytes& bytes);
    void pace(std::size_t bytes);
    void noteSent(const Bytes& bytes);

    Config config_;
    std::uint64_t startUs_ = 0;
    std::uint16_t controlPort_ = 0, natPort_ = 0, helloPort_ = 0;
    int listener_ = -1, connection_ = -1, natListener_ = -1, helloSocket_ = -1;
    int wake_[2] = {-1, -1};
    Framer framer_;
    std::vector<Scheduled> outgoing_;
    Bytes held_;  // a coalesced answer waiting for the next
    std::map<Request, std::size_t> counts_;
    std::thread control_, data_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<LoggedRequest> log_;
    std::vector<std::uint64_t> hellos_;
    std::vector<SentWrite> sent_;
    std::map<std::uint16_t, int> natByToken_;  // NAT connections by the port answered
    int lastNat_ = -1;
    // What the control side asked of the data side (under lock_).
    Play play_ = Play::Idle;
    bool opened_ = false;
    int openMode_ = 30;
    std::string openAddress_;
    std::uint16_t openPort_ = 0;
    int streamNumber_ = 0;
    std::uint64_t generation_ = 0;      // bumped by an open or a switch
    std::uint64_t openGeneration_ = 0;  // bumped by an open
    std::size_t pullsAsked_ = 0, pullsAtOpen_ = 0;

    // The data thread's own.
    int dataSocket_ = -1;  // UDP socket or TCP connection
    int foreignSocket_ = -1;
    bool dataIsTcp_ = false;
    bool keepSequence_ = false;
    std::string destAddress_;
    std::uint16_t destPort_ = 0;
    std::uint32_t plainSequence_ = 0;
    std::uint16_t rtpSequence_ = 0;
    std::uint32_t ssrc_ = 0;
    std::uint64_t paceStartUs_ = 0, pacedBytes_ = 0;
    std::size_t packetNumber_ = 0;
    std::atomic<std::size_t> packetsSent_{0};
    std::atomic<std::uint64_t> bytesSent_{0};
    std::atomic<bool> dataFinished_{false}, dataConnected_{false};
    std::atomic<std::size_t> natConnections_{0};
    std::uint32_t random_ = 1;
};

}  // namespace recorder_double
