// Socket address texts (WSAStringToAddressA, platform) of the ATM family
// through JSVCAddr's text constructor (ztutils), and of the IPv4 family.
//
// Oracles: a text is taken or refused with WSAEINVAL and nothing else; a
// taken NSAP text has exactly 40 hexadecimal digits, which the 59-character
// text form gives back, and that text reads to the same record (fixed
// point); a taken E.164 text is its decimal digits; every record has the
// fixed fields of an ATM address. An IPv4 text taken reads back from the
// record's dotted address and port to the same record.
#include <arpa/inet.h>
#include <ctype.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "jatm.h"
#include "platform/winsock.h"

namespace {

std::uint32_t word(const unsigned char* r, int at) {
    std::uint32_t v;
    memcpy(&v, r + at, 4);
    return v;
}

void checkAtm(const std::string& text) {
    JSVCAddr* a = nullptr;
    try {
        a = new JSVCAddr(text.c_str());
    } catch (JError* e) {
        auto* sys = dynamic_cast<JSysError*>(e);
        FUZZ_CHECK(sys && sys->getCode() == (kJErrorSocket | 10022u), "refused otherwise than with WSAEINVAL");
        delete e;
        return;
    }
    const auto* r = reinterpret_cast<const unsigned char*>(a->getSockAddr());
    FUZZ_CHECK(a->getLength() == 76 && a->getFamily() == 22, "record of %d bytes", a->getLength());
    FUZZ_CHECK(word(r, 32) == 0xFFFFFFFFu && word(r, 40) == 0xFFFFFFFEu && word(r, 60) == 0xFFFFFFFEu, "fixed fields");
    std::string digits;
    for (char c : text)
        if (c != '.' && c != '+') digits += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (word(r, 4) == 2) {
        FUZZ_CHECK(word(r, 8) == 20 && digits.size() == 40, "NSAP of %zu digits", digits.size());
        std::string shown;
        a->toString(shown);
        std::string undotted;
        for (char c : shown)
            if (c != '.') undotted += c;
        FUZZ_CHECK(shown.size() == 59 && undotted == digits, "text form %s", shown.c_str());
        JSVCAddr again(shown.c_str());
        FUZZ_CHECK(again == *a, "the text form reads to another record");
    } else {
        FUZZ_CHECK(word(r, 4) == 1, "address type %u", word(r, 4));
        FUZZ_CHECK(word(r, 8) == digits.size() && digits.size() >= 1 && digits.size() <= 15 &&
                       memcmp(r + 12, digits.data(), digits.size()) == 0,
                   "E.164 digits");
        for (size_t i = digits.size(); i < 20; ++i) FUZZ_CHECK(r[12 + i] == 0, "byte %zu after the digits", i);
    }
    delete a;
}

void checkInet(const std::string& text) {
    winsock::SOCKADDR_IN in{};
    int length = sizeof in;
    if (winsock::WSAStringToAddressA(text.c_str(), 2, nullptr, reinterpret_cast<winsock::SOCKADDR*>(&in), &length) !=
        0) {
        FUZZ_CHECK(winsock::WSAGetLastError() == 10022, "refused with %d", winsock::WSAGetLastError());
        return;
    }
    FUZZ_CHECK(length == 16 && in.sin_family == 2, "record");
    char dotted[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = in.sin_addr.s_addr_value;
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    const std::string again = std::string(dotted) + ":" + std::to_string(ntohs(in.sin_port));
    winsock::SOCKADDR_IN back{};
    length = sizeof back;
    FUZZ_CHECK(winsock::WSAStringToAddressA(again.c_str(), 2, nullptr, reinterpret_cast<winsock::SOCKADDR*>(&back),
                                            &length) == 0 &&
                   memcmp(&back, &in, sizeof in) == 0,
               "%s does not read back", again.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the calls take terminated texts
    checkAtm(text);
    checkInet(text);
    return 0;
}
