// The tagged wire form of a log message: one datagram per message, a
// sequence of fields (tag letter, 4-byte big-endian length, value) with no
// header and no padding. Every client module of a machine speaks it to the
// master on 127.0.0.1 port 16161, so the bytes must stay exactly as they are.
//
// Reading never trusts a length: each one is compared with the bytes that
// are left before any pointer is moved, so a datagram that claims more than
// it holds (or a length near 2^32) cannot lead a read out of the buffer.
#include <algorithm>
#include <cstring>

#include "JLog.h"

namespace {

constexpr unsigned kFieldHead = 5;  // tag and length

std::size_t left(const unsigned char* pos, const unsigned char* end) { return pos < end ? std::size_t(end - pos) : 0; }

void putLength(unsigned char* at, std::uint32_t length) {
    at[0] = std::uint8_t(length >> 24);
    at[1] = std::uint8_t(length >> 16);
    at[2] = std::uint8_t(length >> 8);
    at[3] = std::uint8_t(length);
}

// Reads the length after a tag; false when the 4 bytes are not all there.
bool takeLength(const unsigned char*& pos, const unsigned char* end, std::uint32_t& length) {
    if (left(pos, end) < 4) return false;
    length =
        std::uint32_t(pos[0]) << 24 | std::uint32_t(pos[1]) << 16 | std::uint32_t(pos[2]) << 8 | std::uint32_t(pos[3]);
    pos += 4;
    return true;
}

// Skips the value of a field no message field carries.
bool skipField(const unsigned char*& pos, const unsigned char* end) {
    std::uint32_t length = 0;
    if (!takeLength(pos, end, length)) return false;
    if (length > left(pos, end)) return false;
    pos += length;
    return true;
}

}  // namespace

bool JLogMsg::writeNumberField(unsigned char*& pos, const unsigned char* end, char tag, std::uint64_t value,
                               unsigned valueSize) {
    if (valueSize > 8 || left(pos, end) < kFieldHead + valueSize) return false;
    pos[0] = std::uint8_t(tag);
    putLength(pos + 1, valueSize);
    unsigned char* v = pos + kFieldHead;
    for (unsigned i = 0; i < valueSize; ++i) v[i] = std::uint8_t(value >> (8 * (valueSize - 1 - i)));
    pos += kFieldHead + valueSize;
    return true;
}

bool JLogMsg::writeStringField(unsigned char*& pos, const unsigned char* end, char tag, const std::string& text,
                               bool mayCut) {
    const std::size_t room = left(pos, end);
    if (room < kFieldHead) return false;
    std::size_t length = text.size();
    if (length > room - kFieldHead) {
        if (!mayCut || room == kFieldHead) return false;  // a cut field keeps at least one byte
        length = room - kFieldHead;
    }
    pos[0] = std::uint8_t(tag);
    putLength(pos + 1, std::uint32_t(length));
    std::memcpy(pos + kFieldHead, text.data(), length);
    pos += kFieldHead + length;
    return true;
}

bool JLogMsg::readNumberField(const unsigned char*& pos, const unsigned char* end, std::uint64_t& value,
                              unsigned valueSize) {
    std::uint32_t length = 0;
    if (!takeLength(pos, end, length)) return false;
    if (length > left(pos, end)) return false;
    // A shorter value is zero-extended; a longer one gives its leading bytes.
    const unsigned n = std::min<std::uint32_t>(length, valueSize);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | pos[i];
    value = v;
    pos += length;
    return true;
}

bool JLogMsg::readStringField(const unsigned char*& pos, const unsigned char* end, std::string& text) {
    std::uint32_t length = 0;
    if (!takeLength(pos, end, length)) return false;
    const std::size_t room = left(pos, end);
    if (length > room) {
        // Cut at the end of the datagram; nothing can follow it.
        text.assign(reinterpret_cast<const char*>(pos), room);
        pos = end;
        return false;
    }
    text.assign(reinterpret_cast<const char*>(pos), length);
    pos += length;
    return true;
}

int JLogMsg::serialize(unsigned char* buffer, unsigned size) const {
    unsigned char* pos = buffer;
    const unsigned char* end = buffer + size;
    auto written = [&] { return int(pos - buffer); };
    auto text = [&](char tag, const std::string& value, bool mayCut) {
        return value.empty() || writeStringField(pos, end, tag, value, mayCut);
    };
    if (!writeNumberField(pos, end, 'w', std::uint32_t(level), 4)) return written();
    if (!writeNumberField(pos, end, 'd', time.getValue(), 8)) return written();
    if (!writeNumberField(pos, end, 'p', processId, 4)) return written();
    if (!writeNumberField(pos, end, 't', threadId, 4)) return written();
    if (!text('i', context, false)) return written();
    if (!text('u', application, false)) return written();
    if (!text('h', host, false)) return written();
    if (!writeNumberField(pos, end, 'l', std::uint32_t(line), 4)) return written();
    if (!text('f', file, true)) return written();
    if (!text('c', className, false)) return written();
    text('m', this->text, true);
    return written();
}

bool JLogMsg::deserialize(const unsigned char* bytes, int length) {
    clear();
    if (!bytes || length < 2) return false;
    const unsigned char* pos = bytes;
    const unsigned char* end = bytes + length;
    std::uint64_t number = 0;
    bool more = true;
    while (more && pos < end) {
        const char tag = char(*pos++);
        switch (tag) {
            case 'w':
                if ((more = readNumberField(pos, end, number, 4))) level = std::int32_t(std::uint32_t(number));
                break;
            case 'd':
                if ((more = readNumberField(pos, end, number, 8))) time = JTime(number);
                break;
            case 'p':
                if ((more = readNumberField(pos, end, number, 4))) processId = std::uint32_t(number);
                break;
            case 't':
                if ((more = readNumberField(pos, end, number, 4))) threadId = std::uint32_t(number);
                break;
            case 'l':
                if ((more = readNumberField(pos, end, number, 4))) line = std::int32_t(std::uint32_t(number));
                break;
            case 'i': more = readStringField(pos, end, context); break;
            case 'u': more = readStringField(pos, end, application); break;
            case 'h': more = readStringField(pos, end, host); break;
            case 'f': more = readStringField(pos, end, file); break;
            case 'c': more = readStringField(pos, end, className); break;
            case 'm': more = readStringField(pos, end, text); break;
            default: more = skipField(pos, end); break;
        }
    }
    return true;
}
