// The TCP data stream cut back into the recorder's packets. A receive can
// end anywhere: inside a header, inside a payload, or several packets on;
// the reassembler hands every whole packet to its sink in order, carrying
// what is incomplete over to the next receive. A packet that lies wholly
// inside one receive is handed on by pointer into that receive; only a
// packet that straddles receives is assembled, in a buffer that grows to
// the largest such packet plus 1,000 bytes (at most 200,000 + 26 + 1,000).
//
// States: idle (between packets), partial header, in packet, and awaiting a
// start of chunk, which a stream switch or an invalid payload length (0 or
// above 200,000) enters and which overrides the others: data is discarded
// until a receive begins with a start of chunk (live: an RTP-wrapped sub-kind
// 8, or kind 1 sub-kind 4; playback: sub-kind 6, or kind 0 sub-kind 7).
// A new connection begins at a packet boundary, so the reassembler starts
// idle.
//
// A pure class: bytes in, packets out, traces through a callback; it runs on
// the receiver's read thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DataPacket.h"

namespace kt {

class TcpReassembler {
public:
    enum class State { Idle, PartialHeader, InPacket, AwaitingStartOfChunk };

    // A whole packet (header and payload), valid during the call only.
    using Sink = std::function<void(const std::uint8_t* packet, std::size_t length)>;
    // A trace line of that level (without line end); only called when the
    // level is not above the trace level.
    using Trace = std::function<void(int level, const std::string& text)>;

    explicit TcpReassembler(TcpForm form = TcpForm::RtpWrapped);

    void setTrace(int level, Trace trace);
    // The form follows the mode; a change drops what is held and awaits a
    // start of chunk (setMode of the receiver, a stream switch).
    void setForm(TcpForm form);
    void awaitStartOfChunk();
    TcpForm form() const { return form_; }

    // Handles one receive.
    void feed(const std::uint8_t* bytes, std::size_t count, const Sink& sink);

    State state() const;
    std::size_t headerSize() const { return form_ == TcpForm::RtpWrapped ? kRtpWrappedHeaderSize : kPlainHeaderSize; }
    // The assembly buffer's size: 0 until a packet straddles receives.
    std::size_t capacity() const { return buffer_.capacity(); }

    static constexpr std::size_t kSlack = 1000;
    static constexpr std::size_t kMaxCapacity = kMaxTcpPayload + kRtpWrappedHeaderSize + kSlack;

private:
    void clear();
    bool traces(int level) const { return trace_ && level <= traceLevel_; }
    void note(int level, const std::string& text) const {
        if (traces(level)) trace_(level, text);
    }
    // Skips to the first start of chunk of this receive; false when none
    // begins it (or a packet that can be stepped over), and the rest is
    // discarded.
    bool findStartOfChunk(const std::uint8_t*& p, std::size_t& n);
    std::uint32_t lengthField(const std::uint8_t* header) const;
    void reserve(std::size_t total);

    TcpForm form_;
    bool awaitSoc_ = false;
    bool inPacket_ = false;
    std::size_t expected_ = 0;          // the packet's total size, header included
    std::vector<std::uint8_t> buffer_;  // the bytes held: a partial header or packet
    int traceLevel_ = 0;
    Trace trace_;
};

}  // namespace kt
