// What the stream engine calls on the window object that owns it (the
// display control's window, COrvDisplayCtl): the outcomes of the recorder
// connection, the receiver's intake, the throttle, the on-screen display's
// events, and the few members the engine uses directly. The display control
// implements it; the stream engine's tests implement it over a window of the
// test thread (tests/support/stream_test_host.h).
//
// Threads. The connection's calls (TakeConnectEvent, TakeErrorEvent,
// TakeStreamControlSuccess, FireStreamSwitched, Stop) come on the window's
// thread. The intake (TakeChunkHeader, TakeEOC, TakeOLETextData),
// SetThrottle, the OSD's calls (FireVideoStatusChange, FireATMTextChange) and
// SetLastPlayedFrameTime may come from any thread: the receiver's read
// thread, the I-frame queue's worker, the playout thread or a file reader.
// Whatever of them touches window state an implementation posts to its
// window; a worker never touches a window itself.
//
// The window's timers and messages that call back into the engine are the
// implementer's duty:
// - timer 100 (the connection's answer timer, 5000 ms): trace "TIMEOUT TIMER
//   FIRED" and call Connection::KillTimeoutTimer;
// - timer 107 (the multicast hello, 30,000 ms): the receiver's SendUDPHello;
// - timer 111: read and zero the receiver's byte counter (bit rate);
// - message 0x8006 (the next pulled I-frame; wParam its data length in
//   playback pull, 0 in live pull): Connection::OneShotIFrameMode after a
//   250 ms timer;
// - message 0x8008 (the throttle; wParam 1015 pause, 1016 resume):
//   Connection::QueueThrottleRequest, or the file reader's pause and resume.
#pragma once

#include <cstdint>
#include <string>

#include "DataPacket.h"
#include "platform/com/safearray.h"
#include "platform/win_window.h"

namespace kt {
class CITranslator;
class Mutex;
}  // namespace kt

class Connection;

// The connection's outcomes, reported through TakeConnectEvent; the value
// beside them is always 0.
enum eConnectResponse {
    CR_STREAM_OPENED = 0,
    CR_SOCKET_ERROR = 1,
    CR_CONNECT_REFUSED = 2,
    CR_CONNECT_FAILED = 3,
    CR_OPEN_FAILED_0 = 4,
    CR_OPEN_FAILED_2 = 5,
    CR_OPEN_FAILED_3 = 6,
    CR_OPEN_FAILED_4 = 7,
    CR_OPEN_FAILED_5 = 8,
};

// The connection's errors, reported through TakeErrorEvent with a text and a
// value: the socket's error code, or the answer's status.
enum eErrorCode {
    EC_SOCKET_CLOSED = 1,   // "Socket Notify"
    EC_CONTROL_FAILED = 2,  // "Control Stream Response"
    EC_SWITCH_FAILED = 3,   // "Switch Stream Response"
};

// TakeStreamControlSuccess is called with 0 only.
enum eCommand { CMD_PLAY = 0 };

// The messages and timers of the window (see above).
inline constexpr UINT_PTR kAnswerTimerId = 100;
inline constexpr UINT kAnswerTimeoutMs = 5000;
inline constexpr UINT_PTR kHelloTimerId = 107;
inline constexpr UINT kHelloPeriodMs = 30000;
inline constexpr UINT_PTR kBitRateTimerId = 111;
inline constexpr UINT kNextIFrameMessage = WM_APP + 6;  // 0x8006
inline constexpr UINT kThrottleMessage = WM_APP + 8;    // 0x8008
inline constexpr UINT kNextIFrameDelayMs = 250;
// The throttle's requests (the connection's request codes).
inline constexpr int WM_PAUSE = 1015;
inline constexpr int WM_UNPAUSE = 1016;

class StreamHost {
public:
    virtual ~StreamHost() = default;

    // ---- the connection's outcomes (window thread) ----
    virtual void TakeConnectEvent(eConnectResponse response, unsigned value) = 0;
    virtual void TakeErrorEvent(eErrorCode code, const std::u16string& text, unsigned value) = 0;
    virtual void TakeStreamControlSuccess(eCommand command) = 0;
    // Reads Connection::GetStreamMode and the current stream and tells the
    // host program.
    virtual void FireStreamSwitched() = 0;
    // Stops playback on the display side; requests the stop through
    // Connection::ControlStream(EV_STOP, SC_STOP, -1), which empties the
    // connection's request queue.
    virtual void Stop() = 0;

    // ---- intake (any thread) ----
    // The 512-byte chunk header of a start of chunk: a kt::OrvHeader (full
    // form) to the current translator under the stream lock.
    virtual void TakeChunkHeader(const std::uint8_t* header) = 0;
    // The payload of an end of chunk: a kt::OrvHeader in its end-of-chunk
    // form to the translator under the stream lock.
    virtual void TakeEOC(const std::uint8_t* payload) = 0;
    // A one-dimensional byte array holding one text block (8 + L bytes);
    // each text sector becomes a kt::OrvMetaSector for the translator. The
    // array stays the caller's.
    virtual void TakeOLETextData(SAFEARRAY* block, kt::eStreamType type) = 0;

    // ---- the throttle (any thread) ----
    // true pauses the source (request 1015), false resumes it (1016).
    virtual void SetThrottle(bool pause) = 0;

    // ---- the on-screen display (any thread) ----
    virtual void FireVideoStatusChange(std::string cameraTitle, std::string bitRate, std::string time,
                                       std::string marks) = 0;
    virtual void FireATMTextChange(std::string text) = 0;
    // The time of the last played picture of a recorder stream.
    virtual void SetLastPlayedFrameTime(std::uint64_t timestamp) = 0;

    // ---- members the engine uses directly ----
    // The window: the answer and hello timers, posted messages.
    virtual HWND window() const = 0;
    // Every delivery into the current translator happens under it.
    virtual kt::Mutex& streamLock() = 0;
    // The current translator; null when there is none. Read under the
    // stream lock.
    virtual kt::CITranslator* translator() = 0;
    virtual Connection* connection() = 0;
    // 4 when the renderer failed a picture: the display control rebuilds
    // its renderer, OSD control and playout controller before the next
    // complete frame.
    virtual void setRenderingStateMarker(int marker) = 0;
};
