/*
 * Reads are appended to pending_, and packets are cut from start_, the offset of the first
 * unconsumed byte, so taking a packet moves no memory. The loop in feed ends when nothing, part of
 * a header or part of a payload is left. Garbage moves start_ on through skipToMarker, and lost_
 * mutes further notes until a whole packet has been cut.
 */
#include "ControlFramer.h"

#include "Common.h"

namespace kt {

void ControlFramer::reset() {
    pending_.clear();
    start_ = 0;
    lost_ = false;
}

std::size_t ControlFramer::skipToMarker(std::size_t from) {
    const std::size_t end = pending_.size();
    std::size_t i = start_ + from;
    for (; i + 1 < end; ++i)
        if (pending_[i] == ctlproto::kMarker && pending_[i + 1] == ctlproto::kMarker) break;
    // No marker: a last 0xFF may be the first half of one.
    if (i + 1 >= end) i = (end > start_ && pending_[end - 1] == ctlproto::kMarker) ? end - 1 : end;
    // Keeps the promise to drop at least `from` bytes: if the last 0xFF is the byte at start_
    // itself, i would fall back to start_ and a caller that loops would make no progress.
    if (i < start_ + from) i = start_ + from;
    const std::size_t dropped = i - start_;
    start_ = i;
    return dropped;
}

void ControlFramer::feed(const std::uint8_t* bytes, std::size_t count, const PacketHandler& onPacket,
                         const DropHandler& onDrop) {
    if (start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    }
    pending_.insert(pending_.end(), bytes, bytes + count);
    for (;;) {
        const std::size_t have = pending_.size() - start_;
        if (have == 0) break;
        const std::uint8_t* p = pending_.data() + start_;
        if (p[0] != ctlproto::kMarker || (have >= 2 && p[1] != ctlproto::kMarker)) {
            const std::size_t dropped = skipToMarker(1);
            if (!lost_ && onDrop) onDrop(2, formatString("skipped %zu bytes without packet marker\n", dropped));
            lost_ = true;
            continue;
        }
        if (have < ctlproto::kHeaderSize) break;
        const std::uint32_t length = ctlproto::PayloadLength(p);
        if (length > ctlproto::kMaxPayloadLength) {
            if (!lost_ && onDrop)
                onDrop(1, formatString("refused packet of payload length %u (cmd %u), resynchronising\n", length,
                                       static_cast<unsigned>(p[2])));
            lost_ = true;
            // The search resumes one byte on, not after the eight header bytes, because a real
            // packet may begin inside the refused header.
            skipToMarker(1);
            continue;
        }
        const std::size_t total = ctlproto::kHeaderSize + length;
        if (have < total) break;
        lost_ = false;
        const ctlproto::Packet packet{p, total};
        // Consumed before the call: a handler that calls reset leaves start_ at 0, and the loop
        // then ends on the empty buffer.
        start_ += total;
        onPacket(packet);
    }
    // Compact once the consumed part dominates, so the buffer stays small.
    if (start_ > 0 && start_ >= pending_.size() / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

}  // namespace kt
