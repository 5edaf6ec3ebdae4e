/*
 * Plays a data receiver for connection tests by writing its main calls as text into a shared log
 * and answering starts as the chosen Start value says. A pending start needs SetStartNotice first,
 * because complete later posts the port to that window. With a real socket, StartReceive binds it
 * and receive then reads from it.
 */
#include "fake_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stream_test {

FakeReceiver::FakeReceiver(std::shared_ptr<FakeReceiverLog> log, Start start, std::uint16_t port,
                           const DataReceiverSetup& setup)
    : log_(std::move(log)), start_(start), port_(port), setup_(setup), mode_(setup.mode) {
    log_->live = this;
    log_->made++;
    note("Made(" + std::to_string(setup.mode) + "," + (setup.natData ? "nat" : "direct") + ")");
}

FakeReceiver::~FakeReceiver() {
    if (record_) record_->Close();
    if (socket_ >= 0) ::close(socket_);
    // A newer receiver may already have registered itself, and its entry must survive this one's
    // end.
    if (log_->live == this) log_->live = nullptr;
    note("Deleted");
}

void FakeReceiver::SetStartNotice(HWND window, UINT message, WPARAM token) {
    notice_ = window;
    message_ = message;
    token_ = token;
}

int FakeReceiver::StartReceive(std::uint16_t port) {
    note("StartReceive(" + std::to_string(port) + ")");
    switch (start_) {
        case Start::Port: return port_;
        case Start::Fail: return 0;
        case Start::Pending: return kStartPending;
        case Start::RealSocket: {
            // The port in the address stays 0, so the system picks a free one and getsockname
            // reads it back; the port argument is only logged.
            socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
            socklen_t length = sizeof a;
            getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length);
            bound_ = ntohs(a.sin_port);
            return bound_;
        }
    }
    return 0;
}

int FakeReceiver::StartMulticastReceive(const std::string& group, std::uint16_t port, const std::string&,
                                        const std::string&, std::uint16_t) {
    note("StartMulticastReceive(" + group + "," + std::to_string(port) + ")");
    return start_ == Start::Fail ? 0 : port;
}

void FakeReceiver::complete(std::uint16_t port) {
    // Stored before posting, so whoever handles the message already finds it through
    // GetNatDataPort.
    natDataPort_ = port;
    PostMessageA(notice_, message_, token_, port);
}

void FakeReceiver::SetMode(int mode) {
    mode_ = mode;
    note("SetMode(" + std::to_string(mode) + ")");
}

void FakeReceiver::SetNatPort(std::uint16_t port) { note("SetNatPort(" + std::to_string(port) + ")"); }

std::unique_ptr<IStreamRecord> FakeReceiver::AttachRecord(std::unique_ptr<IStreamRecord> record) {
    note("AttachRecord");
    // After the swap the parameter holds the former record, or null if there was none, and
    // ownership passes to the caller.
    std::swap(record, record_);
    return record;
}

std::unique_ptr<IStreamRecord> FakeReceiver::DetachRecord() {
    note("DetachRecord");
    return std::move(record_);
}

std::vector<std::uint8_t> FakeReceiver::receive(int timeoutMs) {
    std::vector<std::uint8_t> out;
    pollfd p{socket_, POLLIN, 0};
    // A timeout, a poll error or a socket that was never opened gives an empty result.
    if (socket_ < 0 || ::poll(&p, 1, timeoutMs) <= 0) return out;
    out.resize(2048);
    const ssize_t n = ::recv(socket_, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

DataReceiverFactory fakeReceivers(std::shared_ptr<FakeReceiverLog> log, FakeReceiver::Start start, std::uint16_t port) {
    return [log, start, port](const DataReceiverSetup& setup) -> std::unique_ptr<IDataReceiver> {
        return std::make_unique<FakeReceiver>(log, start, port, setup);
    };
}

}  // namespace stream_test
