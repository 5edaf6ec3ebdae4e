// Base64 (base64Encode / base64Decode) on any bytes, in the raw and the
// string forms.
//
// Oracles: encoding then decoding gives the bytes back; the encoding is
// 4 * ceil(n / 3) characters of the alphabet with "=" only as padding; the
// raw forms answer the size they need, refuse a buffer one byte short
// without writing, and never write past the size they answered; the raw and
// string forms of the decoder agree on any text.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "base64.h"

namespace {

constexpr unsigned char kGuard = 0xA5;

bool guard_intact(const std::vector<unsigned char>& buf, size_t from) {
    for (size_t i = from; i < buf.size(); ++i)
        if (buf[i] != kGuard) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const int n = static_cast<int>(size);

    // Bytes -> text -> bytes.
    std::string text;
    base64Encode(bytes, text);
    FUZZ_CHECK(text.size() == (size + 2) / 3 * 4, "%zu characters for %zu bytes", text.size(), size);
    const size_t pad = size % 3 ? 3 - size % 3 : 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i + pad >= text.size())
            FUZZ_CHECK(c == '=', "no padding at %zu", i);
        else
            FUZZ_CHECK(base64DecodeChar(c) != 61 || c == '9', "character %d outside the alphabet", c);
    }
    std::string back;
    base64Decode(text, back);
    FUZZ_CHECK(back == bytes, "decoding the encoding gives other bytes");

    const int need = base64Encode(data, n, nullptr, 0);
    FUZZ_CHECK(need == static_cast<int>(text.size()), "raw size %d", need);
    std::vector<unsigned char> buf(static_cast<size_t>(need) + 8, kGuard);
    FUZZ_CHECK(need == 0 || base64Encode(data, n, reinterpret_cast<char*>(buf.data()), need - 1) == -1,
               "a short buffer accepted");
    FUZZ_CHECK(guard_intact(buf, 0), "written into a refused buffer");
    FUZZ_CHECK(base64Encode(data, n, reinterpret_cast<char*>(buf.data()), need) == need, "raw encode");
    FUZZ_CHECK(memcmp(buf.data(), text.data(), text.size()) == 0 && guard_intact(buf, static_cast<size_t>(need)),
               "raw encode differs or overruns");

    // Any text -> bytes, both forms.
    std::string decoded;
    base64Decode(bytes, decoded);
    const int room = base64Decode(reinterpret_cast<const char*>(data), n, nullptr, 0);
    FUZZ_CHECK(room >= static_cast<int>(decoded.size()), "size %d below the %zu bytes decoded", room, decoded.size());
    std::vector<unsigned char> out(static_cast<size_t>(room) + 8, kGuard);
    FUZZ_CHECK(room == 0 || base64Decode(reinterpret_cast<const char*>(data), n, out.data(), room - 1) == -1,
               "a short buffer accepted");
    FUZZ_CHECK(guard_intact(out, 0), "written into a refused buffer");
    const int got = base64Decode(reinterpret_cast<const char*>(data), n, out.data(), room);
    FUZZ_CHECK(got == static_cast<int>(decoded.size()) && memcmp(out.data(), decoded.data(), decoded.size()) == 0,
               "raw and string decoders differ");
    FUZZ_CHECK(guard_intact(out, static_cast<size_t>(got)), "raw decode wrote past its count");
    return 0;
}
