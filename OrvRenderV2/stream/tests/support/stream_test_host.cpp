/*
 * Hosts a Connection behind a message-only window and records what the connection reports, so that
 * tests can compare it as text. Callbacks append to the call log under callsLock_; headers and
 * text sectors go on to an optional translator under streamLock_. Timers and posted messages come
 * back through WindowProcedure to OnMessage, which calls into the connection, so they take effect
 * only while messages are being run.
 */
#include "stream_test_host.h"

#include <cstdio>

#include "CITranslator.h"
#include "ChunkHeader.h"
#include "ControlProtocol.h"
#include "MetaData.h"
#include "platform/win_debug_output.h"

namespace stream_test {

namespace {

const char* registeredClass() {
    // The name contains the buffer's own address, which keeps it distinct within the process. The
    // buffer is static because the returned pointer is used long after the call, and the class is
    // registered once, on first use.
    static char name[64];
    static const bool registered = [] {
        std::snprintf(name, sizeof name, "StreamTestHost:%p", static_cast<const void*>(&name));
        WNDCLASSA c{};
        c.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT { return DefWindowProcA(w, m, wp, lp); };
        c.lpszClassName = name;
        return RegisterClassA(&c) != 0;
    }();
    return registered ? name : nullptr;
}

}  // namespace

StreamTestHost::StreamTestHost(DataReceiverFactory receivers, StreamRecordFactory records) {
    window_ = CreateWindowExA(0, registeredClass(), "stream test host", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr);
    // The pointer must be stored before the procedure is swapped, since WindowProcedure finds the
    // host through it. Until then the class's plain default procedure answers.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StreamTestHost::WindowProcedure));
    connection_ = std::make_unique<Connection>(this, std::move(receivers), std::move(records));
}

StreamTestHost::~StreamTestHost() {
    // Disconnect runs while connection_ is still set, because callbacks such as Stop and
    // FireStreamSwitched use it.
    connection_->Disconnect();
    connection_.reset();
    // Cleared first, so messages sent during DestroyWindow get the default handling instead of
    // reaching a host that is half gone.
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

// The translator is not owned. Pass null before deleting it; the lock makes this wait until a
// hand-over in progress has finished.
void StreamTestHost::setTranslator(kt::CITranslator* t) {
    kt::AutoLock g(&streamLock_);
    translator_ = t;
}

LRESULT StreamTestHost::WindowProcedure(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<StreamTestHost*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (self) return self->OnMessage(message, wParam, lParam);
    return DefWindowProcA(w, message, wParam, lParam);
}

LRESULT StreamTestHost::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        note("Timer(" + std::to_string(wParam) + ")");
        if (wParam == kAnswerTimerId) {
            OutputDebugStringA("TIMEOUT TIMER FIRED\n");
            connection_->KillTimeoutTimer();
        } else if (wParam == kHelloTimerId) {
            // The receiver may be gone by the time the timer fires.
            if (IDataReceiver* r = connection_->GetReceiver()) r->SendUDPHello();
        } else if (wParam == kIFrameTimerId) {
            // A window timer repeats until killed, so this makes it fire once per request.
            KillTimer(window_, kIFrameTimerId);
            connection_->OneShotIFrameMode();
        }
        return 0;
    }
    if (message == kNextIFrameMessage) {
        note("NextIFrame(" + std::to_string(wParam) + ")");
        // Setting a timer with an id already in use restarts it, so several of these messages
        // within the delay lead to one request.
        SetTimer(window_, kIFrameTimerId, kNextIFrameDelayMs, nullptr);
        return 0;
    }
    if (message == kThrottleMessage) {
        connection_->QueueThrottleRequest(static_cast<int>(wParam));
        return 0;
    }
    return DefWindowProcA(window_, message, wParam, lParam);
}

// callsLock_ is not recursive, so this must not be called by code that already holds it.
void StreamTestHost::note(std::string call) {
    std::lock_guard<std::mutex> g(callsLock_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> StreamTestHost::calls() const {
    std::lock_guard<std::mutex> g(callsLock_);
    return calls_;
}

std::vector<std::string> StreamTestHost::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    // calls() returns a copy, so the loop runs without the lock. An empty prefix matches every
    // call.
    for (const std::string& c : calls())
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

void StreamTestHost::clearCalls() {
    std::lock_guard<std::mutex> g(callsLock_);
    calls_.clear();
}

bool StreamTestHost::runUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return zt_platform::runMessagesUntil(done, timeoutMs);
}

std::vector<std::vector<std::uint8_t>> StreamTestHost::textBlocks() const {
    std::lock_guard<std::mutex> g(callsLock_);
    return texts_;
}

std::vector<std::uint64_t> StreamTestHost::playedFrameTimes() const {
    std::lock_guard<std::mutex> g(callsLock_);
    return frameTimes_;
}

void StreamTestHost::TakeConnectEvent(eConnectResponse response, unsigned value) {
    note("TakeConnectEvent(" + std::to_string(response) + "," + std::to_string(value) + ")");
}

void StreamTestHost::TakeErrorEvent(eErrorCode code, const std::u16string& text, unsigned value) {
    note("TakeErrorEvent(" + std::to_string(code) + "," + kt::toNarrowString(text) + "," + std::to_string(value) + ")");
}

void StreamTestHost::TakeStreamControlSuccess(eCommand command) {
    note("TakeStreamControlSuccess(" + std::to_string(command) + ")");
}

void StreamTestHost::FireStreamSwitched() {
    note("FireStreamSwitched(" + std::to_string(connection_->GetStreamMode()) + ")");
}

void StreamTestHost::Stop() {
    note("Stop()");
    connection_->ControlStream(EV_STOP, ctlproto::SC_STOP, -1);
}

void StreamTestHost::TakeChunkHeader(const std::uint8_t* header) {
    note("TakeChunkHeader()");
    // The header is a heap object whose ownership passes to the translator; without one it is
    // deleted here.
    auto* h = new kt::OrvHeader(header, false, false);
    // Read before the hand-over, as the translator may delete the header at any time after it.
    frameRate_ = h->getFrameRate();
    kt::AutoLock g(&streamLock_);
    if (translator_)
        translator_->takeChunkHeader(h);
    else
        delete h;
}

void StreamTestHost::TakeEOC(const std::uint8_t* payload) {
    note("TakeEOC()");
    // Built with true as the second argument, unlike a chunk header, and frameRate_ is left as it
    // was.
    auto* h = new kt::OrvHeader(payload, true, false);
    kt::AutoLock g(&streamLock_);
    if (translator_)
        translator_->takeChunkHeader(h);
    else
        delete h;
}

void StreamTestHost::TakeOLETextData(SAFEARRAY* block, kt::eStreamType type) {
    void* data = nullptr;
    // Starting at -1 gives a size of 0 if the bound cannot be read. The lower bound is taken as 0,
    // so an upper bound of 99 means 100 bytes.
    LONG upper = -1;
    SafeArrayGetUBound(block, 1, &upper);
    const std::size_t size = static_cast<std::size_t>(upper + 1);
    if (SafeArrayAccessData(block, &data) != S_OK) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    {
        // The call and its bytes are added under one lock, so a test that sees the call also finds
        // the block. The lock is released before streamLock_ is taken, so the two are not nested
        // here.
        std::lock_guard<std::mutex> g(callsLock_);
        calls_.push_back("TakeOLETextData(" + std::to_string(type) + "," + std::to_string(size) + ")");
        texts_.emplace_back(bytes, bytes + size);
    }
    {
        // Held for the whole block, so the translator cannot change between two sectors of it.
        // Each sector is owned by the callback, which must pass it on or delete it.
        kt::AutoLock g(&streamLock_);
        kt::forEachTextSector(bytes, size, [this](kt::OrvMetaSector* sector) {
            if (translator_)
                translator_->takeMetaData(sector);
            else
                delete sector;
        });
    }
    SafeArrayUnaccessData(block);
}

void StreamTestHost::SetThrottle(bool pause) {
    note(std::string("SetThrottle(") + (pause ? "true" : "false") + ")");
    // Posted instead of called directly, so the caller returns at once and OnMessage queues the
    // throttle request later.
    PostMessageA(window_, kThrottleMessage, static_cast<WPARAM>(pause ? WM_PAUSE : WM_UNPAUSE), 0);
}

void StreamTestHost::FireVideoStatusChange(std::string cameraTitle, std::string bitRate, std::string time,
                                           std::string marks) {
    note("FireVideoStatusChange(" + cameraTitle + "|" + bitRate + "|" + time + "|" + marks + ")");
}

void StreamTestHost::FireATMTextChange(std::string text) { note("FireATMTextChange(" + text + ")"); }

void StreamTestHost::SetLastPlayedFrameTime(std::uint64_t timestamp) {
    // Played times are kept in their own list and do not appear in the call log.
    std::lock_guard<std::mutex> g(callsLock_);
    frameTimes_.push_back(timestamp);
}

}  // namespace stream_test
