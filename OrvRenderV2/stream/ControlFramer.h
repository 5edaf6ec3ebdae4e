// Cuts the control connection's byte stream into packets. Reads need not
// begin or end at packet boundaries: bytes accumulate, every complete packet
// is handed over in order, and the remainder waits for the next read (a
// header split anywhere is joined). Bytes that do not begin with the 0xFF
// 0xFF marker are skipped to the next marker, and a header whose payload
// length exceeds 65,536 bytes is dropped the same way, so garbage neither
// stalls the reader nor makes it buffer gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ControlProtocol.h"

namespace kt {

class ControlFramer {
public:
    // A complete packet, valid during the call only.
    using PacketHandler = std::function<void(const ctlproto::Packet&)>;
    // A note on dropped bytes: its trace level (1 a refused length, 2
    // skipped bytes) and the text, with a line end.
    using DropHandler = std::function<void(int level, const std::string& text)>;

    // Feeds bytes and hands over every packet they complete. A handler may
    // not feed the same framer again.
    void feed(const std::uint8_t* bytes, std::size_t count, const PacketHandler& onPacket, const DropHandler& onDrop);
    // Forgets everything buffered (a new connection).
    void reset();
    // Bytes waiting for the rest of their packet.
    std::size_t buffered() const { return pending_.size() - start_; }

private:
    // Drops bytes before the next marker that starts after `from`; keeps a
    // last 0xFF that may begin one. Answers the number of bytes dropped.
    std::size_t skipToMarker(std::size_t from);

    std::vector<std::uint8_t> pending_;
    std::size_t start_ = 0;
    // Set while resynchronising: one note per run of garbage, not one per
    // candidate header inside it.
    bool lost_ = false;
};

}  // namespace kt
