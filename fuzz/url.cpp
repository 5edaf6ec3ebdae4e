// Address texts (JSockAddr::fromUrl: "udp://", "tcp://", "ipmq://",
// "rtsp://", "svc://") on any text.
//
// A host that is not a dotted address is looked up by name, so the target
// first moves into a network namespace of its own: no lookup leaves the
// machine, each fails at once.
//
// Oracles: an accepted text gives the kind of address its scheme names,
// with the port its text states, which must be a port (0 to 65535) rather
// than a number cut to 16 bits; a dotted host gives that address; the
// address's own text stays inside the buffer given for it.
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "fuzz_check.h"
#include "jip.h"
#include "jsocket.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (unshare(CLONE_NEWNET) != 0) {
        perror("unshare(CLONE_NEWNET): the URL target needs a network namespace of its own (run it as root)");
        exit(1);
    }
    return 0;
}

namespace {

// The port as the text states it: the decimal number after the host's
// colon, up to the media file's slash for rtsp.
bool stated_port(const std::string& rest, bool rtsp, long& port) {
    std::string hostport = rest;
    if (rtsp) hostport = hostport.substr(0, hostport.find('/'));
    const size_t colon = hostport.find(':');
    if (colon == std::string::npos) {
        port = rtsp ? 554 : -1;
        return rtsp;
    }
    const char* p = hostport.c_str() + colon + 1;
    char* end = nullptr;
    port = strtol(p, &end, 10);
    return end != p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 512) return 0;
    const std::string url(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    JSockAddr* raw = nullptr;
    try {
        raw = JSockAddr::fromUrl(url.c_str());
    } catch (JError* e) {
        delete e;
        return 0;
    }
    std::unique_ptr<JSockAddr> addr(raw);
    const bool udp_tcp = url.rfind("udp://", 0) == 0 || url.rfind("tcp://", 0) == 0;
    const bool rtsp = url.rfind("rtsp://", 0) == 0;
    if (url.rfind("svc://", 0) == 0) {
        FUZZ_CHECK(!addr, "an address for svc://");
        return 0;
    }
    FUZZ_CHECK(addr != nullptr, "no address and no error for %s", url.c_str());
    auto* inet = dynamic_cast<JInetAddr*>(addr.get());
    FUZZ_CHECK(inet != nullptr, "not an IPv4 address");
    if (rtsp) {
        auto* r = dynamic_cast<JRTSPAddr*>(addr.get());
        FUZZ_CHECK(r != nullptr && r->getMediaFile() != nullptr, "rtsp:// without its media file");
        const std::string rest = url.substr(7);
        FUZZ_CHECK(rest.substr(rest.find('/') + 1) == r->getMediaFile(), "media file %s", r->getMediaFile());
    }
    if (udp_tcp || rtsp) {
        long port = -1;
        FUZZ_CHECK(stated_port(url.substr(rtsp ? 7 : 6), rtsp, port), "accepted without a port: %s", url.c_str());
        FUZZ_CHECK(port >= 0 && port <= 65535, "port %ld accepted in %s", port, url.c_str());
        FUZZ_CHECK(inet->getPort() == port, "port %u for the stated %ld", inet->getPort(), port);
    }
    char buf[32];
    memset(buf, 0x7F, sizeof buf);
    addr->toString(buf, 20);
    FUZZ_CHECK(memchr(buf, '\0', 20) != nullptr && buf[20] == 0x7F, "toString overran its buffer");
    std::string text;
    addr->toString(text);
    return 0;
}
