// A StreamHost for the stream engine's tests: a real window on the thread
// that makes it (the test thread, whose loop the test drives), the
// connection made over it with the factories the test gives, and a record of
// every call. It behaves as the display control does where the engine
// relies on it:
// - timer 100 traces "TIMEOUT TIMER FIRED" and calls KillTimeoutTimer;
// - timer 107 calls the receiver's SendUDPHello;
// - Stop requests ControlStream(EV_STOP, SC_STOP, -1);
// - SetThrottle posts 0x8008, whose handler queues 1015 or 1016;
// - 0x8006 calls OneShotIFrameMode after a 250 ms timer;
// - the intake builds headers and walks text blocks into its translator
//   under its stream lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common.h"
#include "Connection.h"
#include "StreamHost.h"

namespace stream_test {

class StreamTestHost : public StreamHost {
public:
    static constexpr UINT_PTR kIFrameTimerId = 112;

    explicit StreamTestHost(DataReceiverFactory receivers = {}, StreamRecordFactory records = {});
    ~StreamTestHost() override;
    StreamTestHost(const StreamTestHost&) = delete;
    StreamTestHost& operator=(const StreamTestHost&) = delete;

    Connection& conn() { return *connection_; }
    void setTranslator(kt::CITranslator* t);

    // Every call so far, "Name(arguments)", in order.
    std::vector<std::string> calls() const;
    // The calls that begin with prefix.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    std::size_t count(const std::string& prefix) const { return callsStartingWith(prefix).size(); }
    void clearCalls();
    // Runs the test thread's loop until done or timeoutMs of real time.
    bool runUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);
    // The text blocks given to TakeOLETextData, as bytes.
    std::vector<std::vector<std::uint8_t>> textBlocks() const;
    std::vector<std::uint64_t> playedFrameTimes() const;
    int renderingStateMarker() const { return marker_; }
    double lastFrameRate() const { return frameRate_; }

    // StreamHost
    void TakeConnectEvent(eConnectResponse response, unsigned value) override;
    void TakeErrorEvent(eErrorCode code, const std::u16string& text, unsigned value) override;
    void TakeStreamControlSuccess(eCommand command) override;
    void FireStreamSwitched() override;
    void Stop() override;
    void TakeChunkHeader(const std::uint8_t* header) override;
    void TakeEOC(const std::uint8_t* payload) override;
    void TakeOLETextData(SAFEARRAY* block, kt::eStreamType type) override;
    void SetThrottle(bool pause) override;
    void FireVideoStatusChange(std::string cameraTitle, std::string bitRate, std::string time,
                               std::string marks) override;
    void FireATMTextChange(std::string text) override;
    void SetLastPlayedFrameTime(std::uint64_t timestamp) override;
    HWND window() const override { return window_; }
    kt::Mutex& streamLock() override { return streamLock_; }
    kt::CITranslator* translator() override { return translator_; }
    Connection* connection() override { return connection_.get(); }
    void setRenderingStateMarker(int marker) override { marker_ = marker; }

private:
    static LRESULT WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void note(std::string call);

    HWND window_ = nullptr;
    kt::Mutex streamLock_;
    kt::CITranslator* translator_ = nullptr;
    std::unique_ptr<Connection> connection_;
    mutable std::mutex callsLock_;
    std::vector<std::string> calls_;
    std::vector<std::vector<std::uint8_t>> texts_;
    std::vector<std::uint64_t> frameTimes_;
    std::atomic<int> marker_{0};
    std::atomic<double> frameRate_{0};
};

}  // namespace stream_test
