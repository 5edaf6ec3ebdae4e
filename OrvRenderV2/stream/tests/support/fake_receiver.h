// Stand-ins for the data receiver and the clip recorder, for the tests of
// the connection: a receiver whose start answers what the test says (a
// port, 0, or pending, completed later by the test), optionally over a real
// UDP socket, and a record that logs what is done to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DataReceiver.h"
#include "StreamRecord.h"

namespace stream_test {

struct FakeReceiverLog {
    std::vector<std::string> calls;
    class FakeReceiver* live = nullptr;  // the receiver now present
    int made = 0;
};

class FakeReceiver : public IDataReceiver {
public:
    enum class Start { Port, Fail, Pending, RealSocket };

    FakeReceiver(std::shared_ptr<FakeReceiverLog> log, Start start, std::uint16_t port, const DataReceiverSetup& setup);
    ~FakeReceiver() override;

    // Completes a pending start with port (0: failure), as the receiver's
    // thread would: posted to the notice window.
    void complete(std::uint16_t port);
    // The real socket's bound port (Start::RealSocket).
    std::uint16_t boundPort() const { return bound_; }
    // A datagram received on the real socket within timeoutMs; empty if none.
    std::vector<std::uint8_t> receive(int timeoutMs);
    const DataReceiverSetup& setup() const { return setup_; }

    void SetStartNotice(HWND window, UINT message, WPARAM token) override;
    int StartReceive(std::uint16_t port) override;
    int StartMulticastReceive(const std::string& group, std::uint16_t port, const std::string& interfaceAddress,
                              const std::string& recorder, std::uint16_t helloPort) override;
    void SetMode(int mode) override;
    int GetMode() const override {
        return mode_ == 11 || mode_ == 21 || mode_ == 22 || mode_ == 51 || mode_ == 53 ? 11 : 30;
    }
    void Stop() override { note("Stop"); }
    void CloseSocket() override { note("CloseSocket"); }
    void SendUDPHello() override { note("SendUDPHello"); }
    HRESULT StartIFrameMode() override { return 0; }
    HRESULT StopIFrameMode() override { return 0; }
    HRESULT PauseIFrameMode() override { return 0; }
    HRESULT UnpauseIFrameMode() override { return 0; }
    void SetTrace(int, int) override {}
    void SetNatPort(std::uint16_t port) override;
    std::uint16_t GetNatDataPort() const override { return natDataPort_; }
    bool IsPull() const override { return mode_ >= 50 && mode_ <= 53; }
    std::unique_ptr<IStreamRecord> AttachRecord(std::unique_ptr<IStreamRecord> record) override;
    std::unique_ptr<IStreamRecord> DetachRecord() override;
    bool HasRecord() const override { return record_ != nullptr; }
    std::int32_t TakeByteCount() override { return 0; }

private:
    void note(const std::string& call) { log_->calls.push_back(call); }

    std::shared_ptr<FakeReceiverLog> log_;
    Start start_;
    std::uint16_t port_;
    DataReceiverSetup setup_;
    int mode_;
    HWND notice_ = nullptr;
    UINT message_ = 0;
    WPARAM token_ = 0;
    std::uint16_t natDataPort_ = 0;
    int socket_ = -1;
    std::uint16_t bound_ = 0;
    std::unique_ptr<IStreamRecord> record_;
};

// The factory of FakeReceivers that all log into log.
DataReceiverFactory fakeReceivers(std::shared_ptr<FakeReceiverLog> log, FakeReceiver::Start start,
                                  std::uint16_t port = 7100);

class LoggingRecord : public IStreamRecord {
public:
    explicit LoggingRecord(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
    ~LoggingRecord() override { log_->push_back("Deleted"); }
    int Open(const std::string& fileName, const FileTrailer*) override {
        log_->push_back("Open(" + fileName + ")");
        active_ = true;
        return 0;
    }
    void Close() override {
        log_->push_back("Close");
        active_ = false;
    }
    int AppendDatagram(const std::uint8_t*, unsigned length) override { return note("AppendDatagram", length); }
    int AppendDatagramPlayback(const std::uint8_t*, unsigned length) override {
        return note("AppendDatagramPlayback", length);
    }
    int AppendDatagramTCP(const std::uint8_t*, unsigned length, int subKind) override {
        return note("AppendDatagramTCP" + std::to_string(subKind), length);
    }
    bool isActive() const override { return active_; }

private:
    int note(const std::string& what, unsigned length) {
        log_->push_back(what + "(" + std::to_string(length) + ")");
        return 0;
    }
    std::shared_ptr<std::vector<std::string>> log_;
    bool active_ = false;
};

}  // namespace stream_test
