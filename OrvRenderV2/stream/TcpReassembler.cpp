/*
 * Cuts a TCP byte stream into whole packets, whatever the boundaries of the receives. Each pass of
 * the loop in feed handles one state and either uses up bytes and goes on, or returns with the
 * remainder held or discarded. The state lies in awaitSoc_, inPacket_ and buffer_: held bytes
 * without inPacket_ are a partial header, and with it expected_ tells where the packet ends. A
 * payload length out of range leads to awaitStartOfChunk, after which findStartOfChunk decides
 * when parsing resumes.
 */
#include "TcpReassembler.h"

#include <algorithm>

#include "Common.h"
#include "Timestamp.h"

namespace kt {

TcpReassembler::TcpReassembler(TcpForm form) : form_(form) {}

void TcpReassembler::setTrace(int level, Trace trace) {
    traceLevel_ = level;
    trace_ = std::move(trace);
}

void TcpReassembler::setForm(TcpForm form) {
    form_ = form;
    // Held bytes were measured with the old form's header size and cannot be continued under the
    // new one.
    awaitStartOfChunk();
}

void TcpReassembler::awaitStartOfChunk() {
    clear();
    awaitSoc_ = true;
}

void TcpReassembler::clear() {
    inPacket_ = false;
    expected_ = 0;
    buffer_.clear();
}

TcpReassembler::State TcpReassembler::state() const {
    // This is tested first because it overrides the other states, as it does in feed.
    if (awaitSoc_) return State::AwaitingStartOfChunk;
    if (inPacket_) return State::InPacket;
    return buffer_.empty() ? State::Idle : State::PartialHeader;
}

std::uint32_t TcpReassembler::lengthField(const std::uint8_t* header) const {
    // The length is the last four bytes of the header in both forms: offset 22 of the 26-byte
    // header, offset 10 of the 14-byte one. The caller must hold a full header.
    return ReadBigEndian(header, headerSize() - 4, 4);
}

void TcpReassembler::reserve(std::size_t total) {
    // The slack spares a new allocation when the next packet is slightly larger: a total of 5,026
    // reserves 6,026. The cap still holds the largest packet whose length passes the checks in
    // feed.
    if (buffer_.capacity() < total) buffer_.reserve(std::min(total + kSlack, kMaxCapacity));
}

// Tests packet starts only and does not search byte by byte. On true, p stands on the first byte
// of the start packet, so feed parses it like any other.
bool TcpReassembler::findStartOfChunk(const std::uint8_t*& p, std::size_t& n) {
    if (form_ == TcpForm::RtpWrapped) {
        while (true) {
            // Byte 15 is the last one the test below reads.
            if (n < 16) {
                note(3, formatString("<16 Ignoring data after switch command:%zu", n));
                return false;
            }
            const bool wrapped = p[0] == kRtpFirstByte && p[12] == 0xFF && p[13] == 0xFF;
            if (wrapped && (p[15] == 8 || (p[14] == 1 && p[15] == 4))) {
                note(3, formatString("Found SOC after switch command:%zu", n));
                return true;
            }
            if (!wrapped || n < kRtpWrappedHeaderSize) {
                note(3, formatString("Ignoring data after switch command:%zu", n));
                return false;
            }
            note(1, formatString("Ignoring data for SOC:%zu", n));
            // The packet is stepped over when its length is one a packet
            // can have and it ends inside this receive.
            const std::uint32_t e = ReadBigEndian(p, 22, 4);
            // A packet that ends exactly with the receive leaves nothing to test, so it counts as
            // not found too. With 1,000 bytes and a payload of 474, 500 are stepped over and 500
            // remain; with a payload of 974 the call returns false.
            if (e < kMinTcpPayload || e > kMaxTcpPayload || kRtpWrappedHeaderSize + e >= n) return false;
            p += kRtpWrappedHeaderSize + e;
            n -= kRtpWrappedHeaderSize + e;
        }
    }
    if (n < 4 || p[0] != 0xFF || p[1] != 0xFF || !(p[3] == 6 || (p[2] == 0 && p[3] == 7))) {
        note(3, formatString("Ignoring data after switchplayback command:%zu", n));
        return false;
    }
    note(3, formatString("Found Playback SOC after switch command:%zu", n));
    return true;
}

void TcpReassembler::feed(const std::uint8_t* p, std::size_t n, const Sink& sink) {
    const std::size_t h = headerSize();
    while (n > 0) {
        if (awaitSoc_) {
            // The rest of this receive is dropped, and awaitSoc_ stays set for the next one.
            if (!findStartOfChunk(p, n)) return;
            awaitSoc_ = false;
        }
        if (!inPacket_ && !buffer_.empty()) {
            // A partial header: complete it, then go on as in a packet.
            const std::size_t held = buffer_.size();
            // Takes no more than the header lacks: with 10 of 26 bytes held and 100 received, 16
            // are taken and 84 are left for the payload.
            const std::size_t take = std::min(h - held, n);
            note(3, formatString("Processing partial HDR*************ret:%zu hdr rcvd:%zu", n, held));
            buffer_.insert(buffer_.end(), p, p + take);
            p += take;
            n -= take;
            if (buffer_.size() < h) {
                note(3, formatString("Processing partial Header-Not enough hdr bytes-%zu CurBytesRead:%zu",
                                     buffer_.size(), take));
                return;
            }
            const std::uint32_t e = lengthField(buffer_.data());
            // The length is checked before it sizes the buffer or expected_.
            if (e < kMinTcpPayload || e > kMaxTcpPayload) {
                note(1, formatString("Invalid data length***************%u", e));
                awaitStartOfChunk();
                return;
            }
            expected_ = h + e;
            inPacket_ = true;
            reserve(expected_);
            // The bytes left go to the in-packet branch; if there are none, the loop ends and the
            // next receive continues there.
            continue;
        }
        if (inPacket_) {
            const std::size_t missing = expected_ - buffer_.size();
            const std::size_t take = std::min(missing, n);
            buffer_.insert(buffer_.end(), p, p + take);
            p += take;
            n -= take;
            if (buffer_.size() < expected_) return;
            if (n > 0) {
                note(3, formatString("TRAILING HEADER CASE*************remBytes:%zu totallen%zu", n, expected_));
                // This only traces; the finished packet is still delivered, and the next pass
                // judges the following bytes by their length field.
                if (p[0] != 0xFF && p[0] != kRtpFirstByte) note(1, "TRAILING HEADER: illegal BYTE");
            }
            // The buffer stays allocated for the next packet that straddles.
            sink(buffer_.data(), expected_);
            // Must come after the sink, which reads from buffer_.
            clear();
            continue;
        }
        // Idle: a new packet begins here.
        if (n < h) {
            note(3, "Got less than full header ");
            reserve(h);
            buffer_.assign(p, p + n);
            return;
        }
        const std::uint32_t e = lengthField(p);
        if (e < kMinTcpPayload || e > kMaxTcpPayload) {
            if (e > kMaxTcpPayload) note(1, "OOPS!!!!!!");
            note(1, n == h ? std::string("invalid data len : OOPS!!!!!!")
                           : formatString("Invalid data length***************%u", e));
            awaitStartOfChunk();
            return;
        }
        const std::size_t total = h + e;
        if (n >= total) {
            note(n == total ? 4 : 3, n == total ? std::string("Got header with full data")
                                                : formatString("Got header,full data with more data ret:%zu", n));
            // The packet is passed in place, without a copy, so the sink must be done with it
            // before feed's caller reuses the receive buffer.
            sink(p, total);
            p += total;
            n -= total;
            continue;
        }
        note(n == h ? 3 : 4, n == h ? "Got only header " : "Got header with partial data");
        reserve(total);
        // The header is complete here, even if nothing follows it, so the packet's size is known:
        // with a payload of 1,400 in the wrapped form expected_ is 1,426, and after 1,000 bytes
        // the next receive has to supply 426.
        buffer_.assign(p, p + n);
        expected_ = total;
        inPacket_ = true;
        return;
    }
}

}  // namespace kt
