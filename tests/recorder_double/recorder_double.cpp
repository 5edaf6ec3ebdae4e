/*
 * Plays a recorder for a client under test, with one thread for control traffic and one for media.
 * The control thread frames and logs requests, updates the play state under lock_, and queues
 * scripted answers in outgoing_ with due times. The data thread compares generation_ and
 * openGeneration_ with its own copies to learn when to rebuild its packets or its data path, then
 * sends them paced and perturbed. start() must come first, since it sets the time base and the
 * sockets that both threads use.
 */
#include "recorder_double.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tests/media/stream_writer.h"

namespace recorder_double {

namespace {

// The largest datagram the client takes.
constexpr std::size_t kDatagram = 1500;
// These two sizes leave 1474 and 1486 payload bytes in a full 1500-byte datagram. They are also
// the shortest packets that stamp() will number.
constexpr std::size_t kRtpHeader = 26;
constexpr std::size_t kPlainHeader = 14;

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// A socket bound to address and port (kAnyPort: 0); -1 with a line on
// standard error.
int boundSocket(int type, const std::string& address, int port, std::uint16_t* bound) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // Lets a fixed port be bound again while connections of an earlier run still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = ipv4(address, static_cast<std::uint16_t>(port == kAnyPort ? 0 : port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "recorder_double: bind %s:%d: %s\n", address.c_str(), port, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (type == SOCK_STREAM && ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks the port, so it is read back from the socket. This is how
    // callers learn the number to give the client.
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    *bound = ntohs(a.sin_port);
    return fd;
}

// Sets the descriptor to -1, so a second call does nothing and cannot close a number that has
// since been given to another file.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// send() may take fewer bytes than offered, so the loop moves on by what was taken. An interrupted
// call is repeated and a full buffer is waited on for up to 100 ms at a time. MSG_NOSIGNAL turns a
// closed peer into a false return instead of a SIGPIPE that would end the test program.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool isPull(DataForm f) { return f == DataForm::PullLive || f == DataForm::PullPlayback; }
// Everything but the two UDP forms runs over TCP, so both pull forms count as TCP. A new form
// added to DataForm would count as TCP as well.
bool isTcpForm(DataForm f) { return f != DataForm::UdpRtp && f != DataForm::UdpPlain; }
bool isRtpForm(DataForm f) { return f == DataForm::UdpRtp || f == DataForm::TcpRtp || f == DataForm::PullLive; }

// Splits data into pieces of at most the given size, the last one holding the rest: 3000 bytes at
// 1474 give 1474, 1474 and 52. Empty data gives no pieces. The size must be above 0, or the loop
// would not advance.
std::vector<Bytes> cut(const Bytes& data, std::size_t piece) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < data.size(); at += piece)
        out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + piece)));
    return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

// Prepares the same stream in two ways: as chunks for continuous sending and as separate I-frames
// for pulls and I-frame mode. iframeHeaders runs parallel to iframes, so one index serves both.
Source sourceFromProgramStream(const Bytes& stream, const zt_media::ChunkOptions& options) {
    Source s;
    s.chunks = zt_media::chunkStream(stream, options);
    s.iframes = zt_media::iframeUnits(stream);
    const std::uint64_t pts0 = s.iframes.empty() ? 0 : s.iframes.front().pts;
    for (const zt_media::IFrameUnit& unit : s.iframes) {
        // Turns 90 kHz ticks since the first I-frame into microseconds, cut down to whole
        // milliseconds. A distance of 3003 ticks gives 3003000 / 90 = 33366, then 33000. The
        // multiplication comes before the division so that the fraction of a millisecond is not
        // lost too early.
        const std::uint64_t time = options.startTime + (unit.pts - pts0) * 1000 / 90 / 1000 * 1000;
        s.iframeHeaders.push_back(
            zt_media::shortHeader(zt_media::chunkFields(time, options, static_cast<std::uint32_t>(unit.pts)), 0));
    }
    return s;
}

RecorderDouble::RecorderDouble(Config config) : config_(std::move(config)) {}

RecorderDouble::~RecorderDouble() { stop(); }

std::uint64_t RecorderDouble::nowUs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Counts from start(), which sets startUs_ before anything else. Due times, log times and the
// deadline share this base.
std::uint64_t RecorderDouble::nowMs() const { return (nowUs() - startUs_) / 1000; }

// False leaves the sockets opened so far in their members, and the threads are not started.
bool RecorderDouble::start() {
    startUs_ = nowUs();
    // A seed of 0 becomes 1. The same seed gives the same starting state for drops, reorders and
    // TCP cuts, and the same ssrc_, which is derived from it.
    random_ = config_.data.perturb.seed ? config_.data.perturb.seed : 1;
    ssrc_ = 0x5EED0000u ^ (random_ * 2654435761u);
    listener_ = boundSocket(SOCK_STREAM, config_.address, config_.controlPort, &controlPort_);
    if (listener_ < 0) return false;
    if (config_.natPort != 0) {
        natListener_ = boundSocket(SOCK_STREAM, config_.natAddress.empty() ? config_.address : config_.natAddress,
                                   config_.natPort, &natPort_);
        if (natListener_ < 0) return false;
    }
    if (config_.helloPort != 0) {
        helloSocket_ = boundSocket(SOCK_DGRAM, config_.helloAddress.empty() ? config_.address : config_.helloAddress,
                                   config_.helloPort, &helloPort_);
        if (helloSocket_ < 0) return false;
    }
    // The pipe exists to end the control thread's poll(): stop() writes a byte and the loop leaves
    // at once instead of at its next timeout.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // The threads start last because they use the sockets, the pipe and the time base without a
    // lock.
    control_ = std::thread([this] { controlLoop(); });
    data_ = std::thread([this] { dataLoop(); });
    return true;
}

void RecorderDouble::stop() {
    if (stopping_.exchange(true)) {
        // Reached when stopping_ was already set. Joining a thread twice is an error, hence the
        // joinable() tests.
        if (control_.joinable()) control_.join();
        if (data_.joinable()) data_.join();
        return;
    }
    if (wake_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t w = ::write(wake_[1], &c, 1);
    }
    {
        // Wakes the data thread if it waits on changed_, so the joins below need not sit out its
        // timeout, which can be 2 s while it waits for a NAT connection.
        std::lock_guard<std::mutex> g(lock_);
        changed_.notify_all();
    }
    if (control_.joinable()) control_.join();
    if (data_.joinable()) data_.join();
    // Descriptors are closed after both joins. Closing earlier could hand a number to another file
    // while a thread still polls or writes to it.
    closeFd(connection_);
    closeFd(listener_);
    closeFd(natListener_);
    closeFd(helloSocket_);
    // The connections left in the map are those that no stream has taken. openDataPath() removes
    // an entry when it takes the descriptor over, so none is closed twice.
    for (auto& [token, fd] : natByToken_) ::close(fd);
    natByToken_.clear();
    closeFd(wake_[0]);
    closeFd(wake_[1]);
}

std::vector<LoggedRequest> RecorderDouble::requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
}

std::vector<Request> RecorderDouble::requestKinds() const {
    std::vector<Request> kinds;
    // Goes through the copy that requests() returns, so lock_ is not held during the loop.
    for (const LoggedRequest& r : requests()) kinds.push_back(r.request.kind);
    return kinds;
}

std::vector<std::uint64_t> RecorderDouble::helloTimes() const {
    std::lock_guard<std::mutex> g(lock_);
    return hellos_;
}

std::vector<SentWrite> RecorderDouble::sent() const {
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
}

// ---- control -------------------------------------------------------------

void RecorderDouble::controlLoop() {
    const std::uint64_t deadline = static_cast<std::uint64_t>(config_.deadlineMs);
    // The deadline ends the loop without outside help, so a test that hangs does not keep the
    // double running for ever.
    while (!stopping_ && nowMs() < deadline) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        // One control client is served at a time. While a connection is open it takes the
        // listener's place in the poll set, and a second client waits in the listen backlog until
        // the first is gone.
        fds.push_back({connection_ >= 0 ? connection_ : listener_, POLLIN, 0});
        if (natListener_ >= 0) fds.push_back({natListener_, POLLIN, 0});
        if (helloSocket_ >= 0) fds.push_back({helloSocket_, POLLIN, 0});
        // The wait is at most 50 ms, so that stopping_ and the deadline are noticed. A queued
        // answer shortens it: due in 12 ms gives 12, overdue gives 0.
        int timeout = 50;
        if (!outgoing_.empty()) {
            const std::uint64_t now = nowMs(), due = outgoing_.front().dueMs;
            timeout = due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(due - now, 50));
        }
        ::poll(fds.data(), fds.size(), timeout);
        if (fds[0].revents) break;
        if (fds[1].revents) {
            if (connection_ < 0) {
                connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // A new connection starts with an empty framer and no held bytes. Half a packet
                // from the previous client would otherwise be joined to the first one of this
                // client.
                framer_ = Framer();
                held_.clear();
            } else {
                std::uint8_t buffer[4096];
                const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
                // Zero means that the client closed and a negative value is an error. Both drop
                // the queued answers, which would otherwise reach the next client to connect.
                if (n <= 0) {
                    closeFd(connection_);
                    outgoing_.clear();
                } else {
                    // One read may hold part of a packet or several of them. The framer keeps the
                    // rest for the next read, and the loop hands on each packet that is complete.
                    framer_.feed(buffer, static_cast<std::size_t>(n));
                    while (auto packet = framer_.next()) onRequest(parseRequest(*packet));
                }
            }
        }
        // The first two entries are fixed, but the NAT and hello sockets are optional, so these
        // entries are recognised by descriptor and not by position.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == natListener_) acceptNat();
            if (fds[i].fd == helloSocket_) readHellos();
        }
        flushDue();
    }
    // Also ends the data thread when this loop stopped by deadline. The notify keeps it from
    // waiting out its timeout.
    stopping_ = true;
    std::lock_guard<std::mutex> g(lock_);
    changed_.notify_all();
}

void RecorderDouble::flushDue() {
    // Looks only at the front, so an entry waits for those queued before it even when its own time
    // has come. This keeps the answers in the order in which they were queued.
    while (!outgoing_.empty() && outgoing_.front().dueMs <= nowMs()) {
        Scheduled s = std::move(outgoing_.front());
        outgoing_.erase(outgoing_.begin());
        if (connection_ < 0) continue;
        if (!s.bytes.empty()) writeAll(connection_, s.bytes.data(), s.bytes.size());
        // A close entry ends the connection and discards what was queued behind it.
        if (s.close) {
            closeFd(connection_);
            outgoing_.clear();
        }
    }
}

void RecorderDouble::acceptNat() {
    const int fd = ::accept4(natListener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    natConnections_++;
    readNatHello(fd);
}

// The NAT hello comes right after the connect: it is read here with a short
// bound, answered with the port the double names the connection by (its
// peer port), and the connection waits for the stream open that names it.
void RecorderDouble::readNatHello(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    // The peer's port is the token: it goes back in the hello answer and serves as the key in
    // natByToken_. The stream open later names it in its port field.
    const std::uint16_t token = ntohs(peer.sin_port);
    Bytes hello;
    // This runs on the control thread, so other control traffic waits meanwhile, for one second at
    // most. Reading ends at 8 bytes, and asking for no more than are missing leaves later bytes in
    // the socket.
    const auto until = nowMs() + 1000;
    while (hello.size() < 8 && nowMs() < until && !stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        std::uint8_t b[64];
        const ssize_t n = ::recv(fd, b, 8 - hello.size(), 0);
        if (n <= 0) break;
        hello.insert(hello.end(), b, b + n);
    }
    // Only a valid hello is answered, and only if the configuration wants it. The connection is
    // registered below in either case, so a test can leave the hello unanswered and still stream
    // over it.
    if (isNatHello(hello.data(), hello.size()) && config_.answerNatHello) {
        const Bytes answer = natHelloAnswer(token);
        writeAll(fd, answer.data(), answer.size());
    }
    std::lock_guard<std::mutex> g(lock_);
    natByToken_[token] = fd;
    lastNat_ = fd;
    changed_.notify_all();
}

void RecorderDouble::readHellos() {
    std::uint8_t b[64];
    const ssize_t n = ::recv(helloSocket_, b, sizeof b, 0);
    if (n <= 0 || !isUdpHello(b, static_cast<std::size_t>(n))) return;
    std::lock_guard<std::mutex> g(lock_);
    hellos_.push_back(nowMs());
    // With a multicast group set, a hello starts the stream without a stream open. This works from
    // Idle only, so a hello repeated during play does not restart it, nor does one after a pause
    // or stop. Raising generation_ makes the data thread load its packets.
    if (!config_.data.multicastGroup.empty() && play_ == Play::Idle) {
        play_ = Play::Playing;
        ++generation_;
    }
    changed_.notify_all();
}

void RecorderDouble::onRequest(const ParsedRequest& r) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The state changes before the answer is queued, so a client that has its answer can rely
        // on the request having taken effect. The lock ends before answer(), which works on
        // members of the control thread.
        log_.push_back({nowMs(), r});
        switch (r.kind) {
            case Request::StreamOpen:
                opened_ = true;
                openMode_ = r.mode;
                openAddress_ = r.address;
                openPort_ = r.dataPort;
                streamNumber_ = r.streamNumber;
                // An open starts nothing by itself: data waits for a play command. Raising
                // generation_ has the packets rebuilt and openGeneration_ has a new data path
                // made. pullsAtOpen_ remembers the pulls asked so far, so that they are not served
                // to the new stream.
                play_ = Play::Idle;
                ++generation_;
                ++openGeneration_;
                pullsAtOpen_ = pullsAsked_;
                break;
            case Request::StreamControl:
                // Command 3 pauses, 2 stops and any other plays if a stream is open. None of them
                // raises generation_, so the data thread keeps its position and a later play goes
                // on from there.
                if (r.command == 3)
                    play_ = Play::Paused;
                else if (r.command == 2)
                    play_ = Play::Stopped;
                else if (opened_) {
                    // In the pull forms, commands 4 and 5 each ask for one more I-frame, even
                    // while already playing.
                    if (isPull(formOfMode(openMode_)) && (r.command == 4 || r.command == 5)) ++pullsAsked_;
                    if (play_ != Play::Playing) play_ = Play::Playing;
                }
                break;
            case Request::Stop: play_ = Play::Stopped; break;
            case Request::StreamSwitch:
                // A switch raises generation_ but not openGeneration_: the new stream starts from
                // its first packet on the data path that is already open.
                streamNumber_ = r.streamNumber;
                openMode_ = r.mode;
                ++generation_;
                break;
            case Request::StreamClose:
                opened_ = false;
                play_ = Play::Stopped;
                break;
            default: break;
        }
        changed_.notify_all();
    }
    answer(r);
}

// The first request of a kind takes the first scripted answer, the second the next, and the last
// one repeats. With two answers listed, the third request uses index 1 again. A kind without a
// script gets a default Answer. Dropped requests count too, so "drop, then answer" can be
// scripted.
void RecorderDouble::answer(const ParsedRequest& r) {
    const std::size_t n = counts_[r.kind]++;
    Answer a;
    const auto it = config_.behaviour.find(r.kind);
    if (it != config_.behaviour.end() && !it->second.empty()) a = it->second[std::min(n, it->second.size() - 1)];
    if (a.drop) return;
    if (a.close) {
        outgoing_.push_back({nowMs() + static_cast<std::uint64_t>(a.delayMs), {}, true});
        return;
    }
    Bytes bytes = answerBytes(r, a);
    if (bytes.empty()) return;
    // Overwrites the length field in bytes 4 to 7 with a value far above what is sent, to see how
    // the client treats an absurd length.
    if (a.garbageLength) putBig(bytes, 4, 0x7FFFFF00u, 4);
    schedule(a, std::move(bytes));
}

// Builds the answer for one request kind. Other kinds give empty bytes, and answer() then sends
// nothing.
Bytes RecorderDouble::answerBytes(const ParsedRequest& r, const Answer& a) {
    const auto st = static_cast<std::uint8_t>(a.status);
    switch (r.kind) {
        case Request::Connect: return controlPacket(105, 0, {st, 0, 0, static_cast<std::uint8_t>(a.deviceType)});
        case Request::Status: {
            // The ninth byte is present only when natByte is 0 or more. A negative value gives the
            // 8-byte payload, in which the client finds no such byte at all.
            Bytes payload(a.natByte < 0 ? 8 : 9, 0);
            if (a.natByte >= 0) payload[8] = static_cast<std::uint8_t>(a.natByte);
            return controlPacket(116, 19, payload);
        }
        case Request::VideoPort: {
            Bytes payload(12, 0);
            payload[0] = static_cast<std::uint8_t>(a.videoPortMarker);
            // A scripted port wins, then the port the NAT listener really got, then 7000.
            const int port = a.videoPort >= 0 ? a.videoPort : (natPort_ ? natPort_ : 7000);
            putBig(payload, 10, static_cast<std::uint16_t>(port), 2);
            return controlPacket(104, 0, payload);
        }
        case Request::StreamOpen: {
            Bytes payload(3, 0);
            payload[0] = st;
            putBig(payload, 1, static_cast<std::uint16_t>(a.streamId), 2);
            return controlPacket(116, 0, payload);
        }
        case Request::StreamClose: {
            Bytes payload(3, 0);
            // The status of a close is fixed at 1, whatever the script says. The stream id is
            // echoed from the request.
            payload[0] = 1;
            putBig(payload, 1, r.streamId, 2);
            return controlPacket(116, 1, payload);
        }
        case Request::StreamControl:
        case Request::Stop:
        case Request::StreamSwitch: {
            Bytes payload(7, 0);
            payload[0] = st;
            putBig(payload, 1, r.streamId, 2);
            putBig(payload, 3, a.value, 4);
            // Control and stop are answered with the same code, 2, and a switch with 6. The
            // payload has the same layout for all three.
            return controlPacket(116, r.kind == Request::StreamSwitch ? 6 : 2, payload);
        }
        default: return {};
    }
}

void RecorderDouble::schedule(const Answer& a, Bytes bytes) {
    // Held bytes go out in front of the next answer that is not held, in the same write, so the
    // client gets two packets in one read. The delay of the held answer has no effect, and without
    // a next answer it is not sent.
    if (a.coalesceWithNext) {
        held_.insert(held_.end(), bytes.begin(), bytes.end());
        return;
    }
    if (!held_.empty()) {
        bytes.insert(bytes.begin(), held_.begin(), held_.end());
        held_.clear();
    }
    std::uint64_t due = nowMs() + static_cast<std::uint64_t>(a.delayMs);
    // An answer is not due before the one queued last, or the two would swap on the wire. After
    // one due at 200 ms, an answer without delay also waits until 200 ms.
    if (!outgoing_.empty()) due = std::max(due, outgoing_.back().dueMs);
    std::size_t from = 0;
    // Offsets count from the start of the joined bytes, held ones included. For 20 bytes, splitAt
    // 4 and 12 and a pause of 10 ms, bytes 0-3 go at the due time, 4-11 ten ms later and 12-19
    // after another ten. Offsets that do not rise or lie outside the bytes are skipped, so no
    // piece is empty.
    for (std::size_t at : a.splitAt) {
        if (at <= from || at >= bytes.size()) continue;
        outgoing_.push_back(
            {due,
             Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(at)),
             false});
        due += static_cast<std::uint64_t>(a.splitPauseMs);
        from = at;
    }
    outgoing_.push_back({due, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()), false});
}

// ---- data ----------------------------------------------------------------

std::vector<Bytes> RecorderDouble::streamPackets(const Source& source, DataForm form) const {
    using zt_media::plainPacket;
    using zt_media::rtpPacket;
    std::vector<Bytes> out;
    // Raw packets are used as they are, whatever the form, and nothing below applies to them.
    if (!source.raw.empty()) return source.raw;
    const bool rtp = isRtpForm(form);
    const std::size_t udpPiece =
        config_.data.udpPiece ? config_.data.udpPiece : kDatagram - (rtp ? kRtpHeader : kPlainHeader);
    // I-frame mode over UDP uses plain packets even when the form is RTP: a header packet, then
    // the pieces of the frame. The size goes into a copy of the header, so the source stays
    // unchanged for the next use.
    if (config_.data.iframeMode && !isTcpForm(form)) {
        for (std::size_t i = 0; i < source.iframes.size(); ++i) {
            const Bytes& data = source.iframes[i].bytes;
            Bytes header = source.iframeHeaders[i];
            putBig(header, 48, data.size(), 4);
            out.push_back(plainPacket(0, 4, 0, header));
            for (const Bytes& piece : cut(data, udpPiece)) out.push_back(plainPacket(0, 5, 0, piece));
        }
        return out;
    }
    std::size_t text = 0;
    for (std::size_t c = 0; c < source.chunks.size(); ++c) {
        // Text blocks go out before the chunk whose index they carry. The index text moves forward
        // only, so texts must be sorted by chunk. A text numbered past the last chunk is not sent.
        for (; text < source.texts.size() && source.texts[text].first <= c; ++text) {
            const Bytes& block = source.texts[text].second;
            out.push_back(rtp ? rtpPacket(0, 1, 3, block) : plainPacket(0, 3, 0, block));
        }
        const zt_media::Chunk& chunk = source.chunks[c];
        switch (form) {
            case DataForm::UdpRtp:
            case DataForm::TcpRtp: {
                // RTP forms mark the end of a chunk with a packet of its own. UDP and TCP differ
                // only in piece size, since a datagram must fit the client's limit and a TCP piece
                // need not.
                out.push_back(rtpPacket(0, 1, 8, chunk.header));
                const std::size_t piece = form == DataForm::UdpRtp ? udpPiece : config_.data.tcpPiece;
                for (const Bytes& p : cut(chunk.data, piece)) out.push_back(rtpPacket(0, 1, 2, p));
                out.push_back(rtpPacket(0, 1, 9, chunk.end));
                break;
            }
            case DataForm::UdpPlain:
                out.push_back(plainPacket(0, 1, 0, chunk.header));
                for (const Bytes& p : cut(chunk.data, udpPiece)) out.push_back(plainPacket(0, 2, 0, p));
                break;
            // TCP has no datagram limit, so header and data go as one packet.
            case DataForm::TcpPlain: out.push_back(plainPacket(0, 6, 0, concat(chunk.header, chunk.data))); break;
            default: break;
        }
    }
    return out;
}

std::vector<Bytes> RecorderDouble::pullPackets(const Source& source, std::size_t index, DataForm form) const {
    std::vector<Bytes> out;
    if (source.iframes.empty()) return out;
    // Pulls go round the I-frames: with three of them, the fourth pull, index 3, gets the first
    // again. The empty case has to return before this, as it would divide by zero.
    index %= source.iframes.size();
    const Bytes& data = source.iframes[index].bytes;
    Bytes header = source.iframeHeaders[index];
    putBig(header, 48, data.size(), 4);
    if (form == DataForm::PullPlayback) {
        out.push_back(zt_media::plainPacket(0, 7, 0, concat(header, data)));
    } else {
        out.push_back(zt_media::rtpPacket(0, 1, 4, header));
        for (const Bytes& p : cut(data, config_.data.tcpPiece)) out.push_back(zt_media::rtpPacket(0, 1, 5, p));
    }
    return out;
}

// The counters run in any case, but copies of the bytes are kept only on request, so a long run
// does not fill memory. For TCP this is called per write, so packetsSent_ counts pieces there and
// not protocol packets.
void RecorderDouble::noteSent(const Bytes& bytes) {
    ++packetsSent_;
    bytesSent_ += bytes.size();
    if (!config_.data.keepSent) return;
    std::lock_guard<std::mutex> g(lock_);
    sent_.push_back({nowUs() - startUs_, bytes});
}

void RecorderDouble::pace(std::size_t bytes) {
    if (config_.data.bitRate == 0) return;
    pacedBytes_ += bytes;
    // The due time comes from all bytes since the path was opened, not from the last packet, so a
    // late wake-up is made good by the packets that follow. At 8000000 bit/s, the packet that
    // brings the total to 1000000 bytes goes out one second after the start.
    const std::uint64_t due = paceStartUs_ + pacedBytes_ * 8u * 1000000u / config_.data.bitRate;
    while (!stopping_) {
        const std::uint64_t now = nowUs();
        if (now >= due) break;
        // Sleeps at most 20 ms at a time, so that stopping_ is noticed even at a very low bit
        // rate.
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<std::uint64_t>(due - now, 20000)));
    }
}

bool RecorderDouble::sendTcp(const Bytes& bytes) {
    const std::size_t cutMax = config_.data.perturb.tcpCutMax;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t n = bytes.size() - at;
        if (cutMax) {
            // Each write takes 1 to tcpCutMax bytes, so packet borders fall anywhere in the
            // client's reads. The low 8 bits are shifted out because they repeat quickly in this
            // kind of generator.
            random_ = random_ * 1103515245u + 12345u;
            n = std::min(n, 1 + (random_ >> 8) % cutMax);
        }
        if (!writeAll(dataSocket_, bytes.data() + at, n)) return false;
        noteSent(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
        at += n;
    }
    return true;
}

bool RecorderDouble::sendDatagram(const Bytes& bytes) {
    const sockaddr_in to = ipv4(destAddress_, destPort_);
    const ssize_t w =
        ::sendto(dataSocket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A full buffer or a refused port counts as a datagram lost on the way: it is recorded as sent
    // and the stream goes on. Other errors return false.
    if (w < 0 && errno != ENOBUFS && errno != EAGAIN && errno != ECONNREFUSED) return false;
    noteSent(bytes);
    const std::size_t every = config_.data.perturb.foreignEvery;
    if (every && packetsSent_ % every == 0) {
        if (foreignSocket_ < 0) {
            std::uint16_t unused;
            foreignSocket_ = boundSocket(SOCK_DGRAM, "127.0.0.2", 0, &unused);
        }
        if (foreignSocket_ >= 0)
            ::sendto(foreignSocket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    return true;
}

// Stamps the packet's sequence number, before any perturbation, so that a
// drop leaves a gap and a reorder shows: RTP-wrapped ones at bytes 2-3,
// plain ones at 6-9.
void RecorderDouble::stamp(Bytes& packet) {
    if (keepSequence_ || packet.size() < kPlainHeader) return;
    // The first byte tells the two kinds apart: 0x80 for RTP and 0xFF for plain. Each kind has its
    // own counter, and a packet that starts otherwise passes unchanged.
    if (packet[0] == 0x80 && packet.size() >= kRtpHeader) {
        putBig(packet, 2, rtpSequence_++, 2);
        putBig(packet, 8, ssrc_, 4);
    } else if (packet[0] == 0xFF) {
        putBig(packet, 6, plainSequence_++, 4);
    }
}

bool RecorderDouble::sendPacket(Bytes packet, DataForm form) {
    pace(packet.size());
    return isTcpForm(form) ? sendTcp(packet) : sendDatagram(packet);
}

bool RecorderDouble::openDataPath(DataForm form) {
    closeDataPath();
    std::string address;
    std::uint16_t port = 0;
    int mode = 30;
    {
        // Copies what it needs and lets the lock go, since connecting below can take long and the
        // control thread must be able to go on.
        std::lock_guard<std::mutex> g(lock_);
        address = openAddress_;
        port = openPort_;
        mode = openMode_;
    }
    if (!isTcpForm(form)) {
        std::uint16_t unused;
        dataSocket_ = boundSocket(SOCK_DGRAM, config_.address, 0, &unused);
        if (dataSocket_ < 0) return false;
        const int big = 1 << 20;
        setsockopt(dataSocket_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        destAddress_ = address;
        destPort_ = port;
        // Multicast replaces the address from the stream open, and only for the UDP RTP form.
        if (!config_.data.multicastGroup.empty() && form == DataForm::UdpRtp) {
            destAddress_ = config_.data.multicastGroup;
            destPort_ = config_.data.multicastPort;
            if (!config_.data.multicastInterface.empty()) {
                in_addr a{};
                inet_pton(AF_INET, config_.data.multicastInterface.c_str(), &a);
                setsockopt(dataSocket_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
            }
        }
        dataIsTcp_ = false;
        return true;
    }
    if (isNatMode(mode)) {
        std::unique_lock<std::mutex> g(lock_);
        // The client may open the stream before its NAT connection is registered, so this waits up
        // to 2 s. The wait gives up lock_ meanwhile, which readNatHello() needs to add the
        // connection.
        changed_.wait_for(g, std::chrono::seconds(2), [&] { return stopping_ || !natByToken_.empty(); });
        const auto it = natByToken_.find(port);
        // The port of the stream open is looked up as a token. If it names no connection, the
        // latest one is used.
        int fd = it != natByToken_.end() ? it->second : lastNat_;
        if (fd < 0) return false;
        for (auto i = natByToken_.begin(); i != natByToken_.end(); ++i)
            if (i->second == fd) {
                // Taking the entry out moves ownership to dataSocket_. Left in the map, the
                // descriptor could be closed a second time or given to another stream.
                natByToken_.erase(i);
                break;
            }
        if (fd == lastNat_) lastNat_ = -1;
        dataSocket_ = fd;
    } else {
        // Without NAT the double is the side that connects, to the address and port the client
        // gave in its stream open.
        dataSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = ipv4(address, port);
        if (::connect(dataSocket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            closeFd(dataSocket_);
            return false;
        }
    }
    const int on = 1;
    setsockopt(dataSocket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    dataIsTcp_ = true;
    dataConnected_ = true;
    return true;
}

void RecorderDouble::closeDataPath() {
    if (dataSocket_ >= 0 && dataIsTcp_) ::shutdown(dataSocket_, SHUT_RDWR);
    closeFd(dataSocket_);
    dataConnected_ = false;
}

const Source& RecorderDouble::sourceFor(int streamNumber) const {
    // Gives callers something to refer to when no sources are configured. It must be static
    // because the function returns a reference.
    static const Source none;
    const std::vector<Source>& all = config_.data.sources;
    // Stream numbers wrap round the list: with two sources, stream 2 gets the first one again.
    return all.empty() ? none : all[static_cast<std::size_t>(streamNumber) % all.size()];
}

void RecorderDouble::dataLoop() {
    const DataConfig& d = config_.data;
    rtpSequence_ = d.rtpFirstSequence;
    plainSequence_ = d.plainFirstSequence;
    // These are the thread's own copies of the shared counters. A difference from the members
    // means that something was opened or switched since the last round.
    std::uint64_t generation = 0, openGeneration = 0;
    std::vector<Bytes> packets;
    std::size_t position = 0, pullIndex = 0, pullsDone = 0;
    int streamNumber = 0;
    DataForm form = DataForm::UdpRtp;
    bool pathOpen = false;
    std::vector<Bytes> pending;  // held back by a reorder
    // Draws 16 bits and compares them with the rate: 0.25 is true for draws below 16384 of 65536.
    // A rate of 0 returns before drawing, so perturbations that are off do not shift the sequence
    // of the others.
    auto chance = [&](double rate) {
        if (rate <= 0) return false;
        random_ = random_ * 1103515245u + 12345u;
        return ((random_ >> 8) & 0xFFFF) < rate * 65536.0;
    };
    // Packets are numbered and stamped before their fate is decided. A reordered packet is held
    // until a later one goes out: if 5 is held and 6 passes, the client gets 6, then 5. A
    // duplicate carries the same sequence number as its original. dropAt counts from 0 and is not
    // restarted by a new stream.
    auto perturbed = [&](Bytes p) {
        const Perturbation& q = d.perturb;
        const std::size_t number = packetNumber_++;
        stamp(p);
        if (q.dropAt.count(number) || chance(q.drop)) return;
        if (chance(q.reorder)) {
            pending.push_back(std::move(p));
            return;
        }
        sendPacket(p, form);
        if (chance(q.duplicate)) sendPacket(p, form);
        for (Bytes& held : pending) sendPacket(std::move(held), form);
        pending.clear();
    };
    while (!stopping_) {
        Play play;
        std::size_t pulls;
        {
            std::unique_lock<std::mutex> g(lock_);
            // With packets ready there is no waiting. Otherwise the thread sleeps until notified
            // or for 20 ms, and an early wake-up does no harm because the state is read again each
            // round.
            const bool busy = play_ == Play::Playing && position < packets.size();
            if (!busy) changed_.wait_for(g, std::chrono::milliseconds(20));
            play = play_;
            pulls = pullsAsked_;
            if (generation_ != generation) {
                generation = generation_;
                form = formOfMode(openMode_);
                streamNumber = streamNumber_;
                const Source& source = sourceFor(streamNumber);
                keepSequence_ = !source.raw.empty() && source.keepSequence;
                // Pull forms prepare nothing here, since their packets are built when a pull is
                // served.
                packets = isPull(form) ? std::vector<Bytes>() : streamPackets(source, form);
                position = 0;
                dataFinished_ = false;
                if (openGeneration_ != openGeneration) {
                    // A new open makes a new data path; a switch keeps it.
                    openGeneration = openGeneration_;
                    pullIndex = 0;
                    // Starts from the count saved at the open, so only pulls asked after it are
                    // served.
                    pullsDone = pullsAtOpen_;
                    g.unlock();
                    closeDataPath();
                    pathOpen = false;
                }
            }
        }
        if (play != Play::Playing) continue;
        if (!pathOpen) {
            pathOpen = openDataPath(form);
            // Pacing restarts with the path. Counted from an earlier start, the time without a
            // path would be made up in one burst.
            paceStartUs_ = nowUs();
            pacedBytes_ = 0;
            if (!pathOpen) continue;
        }
        // Checked between bursts and not per packet, so the count may pass the budget by the rest
        // of a burst.
        if (packetsSent_ >= config_.packetBudget) {
            dataFinished_ = true;
            continue;
        }
        if (isPull(form)) {
            // One I-frame is sent per pull asked. Several asks in a row add up and are served one
            // per round.
            if (pullsDone >= pulls) continue;
            ++pullsDone;
            for (Bytes& p : pullPackets(sourceFor(streamNumber), pullIndex++, form)) perturbed(std::move(p));
            continue;
        }
        // A burst of packets, then the controls are looked at again.
        for (int burst = 0; burst < 32 && position < packets.size() && !stopping_; ++burst)
            perturbed(packets[position++]);
        if (position >= packets.size() && !packets.empty()) {
            // At the end no later packet would push out the held ones, so they are sent here. When
            // looping, the packets are sent again with new sequence numbers, because perturbed()
            // stamps them as they go out.
            for (Bytes& held : pending) sendPacket(std::move(held), form);
            pending.clear();
            if (d.loop)
                position = 0;
            else
                dataFinished_ = true;
        }
    }
    // This thread opens the data and foreign sockets, so it also closes them before it ends.
    closeDataPath();
    closeFd(foreignSocket_);
}

// Does in one step what a stream open followed by a play command does, for tests that have no
// control connection. The data thread must be running for anything to be sent.
void RecorderDouble::startStream(int mode, const std::string& address, std::uint16_t port, int streamNumber) {
    std::lock_guard<std::mutex> g(lock_);
    opened_ = true;
    openMode_ = mode;
    openAddress_ = address;
    openPort_ = port;
    streamNumber_ = streamNumber;
    ++generation_;
    ++openGeneration_;
    pullsAtOpen_ = pullsAsked_;
    play_ = Play::Playing;
    changed_.notify_all();
}

// Stands for one pull command. It takes effect while a stream in a pull form is playing, and a
// call made before startStream() is not served to that stream.
void RecorderDouble::askPull() {
    std::lock_guard<std::mutex> g(lock_);
    ++pullsAsked_;
    changed_.notify_all();
}

// Looks every 2 ms and returns false on timeout, or when the double stops before the data is
// finished. With looping on, the end of the packets does not count as finished, but reaching the
// packet budget does.
bool RecorderDouble::waitDataFinished(int timeoutMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!dataFinished_ && !stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return dataFinished_;
}

bool RecorderDouble::sendForeignDatagram(const Bytes& bytes, const std::string& address, std::uint16_t port) {
    std::uint16_t unused;
    int fd = boundSocket(SOCK_DGRAM, "127.0.0.2", 0, &unused);
    if (fd < 0) return false;
    const sockaddr_in to = ipv4(address, port);
    const bool ok = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                    static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

}  // namespace recorder_double
