// Socket addresses: JSockAddr's copy of the system's address bytes and its
// texts.
#include <cstring>
#include <string>

#include "jsocket.h"
#include "ztstring.h"

JSockAddr::JSockAddr(const JSockAddr& other) { assign(other.m_pAddr, other.m_iLength); }

JSockAddr::JSockAddr(const void* bytes, int length) { assign(bytes, length); }

JSockAddr::~JSockAddr() { delete[] m_pAddr; }

void JSockAddr::assign(const void* bytes, int length) {
    delete[] m_pAddr;
    m_pAddr = nullptr;
    m_iLength = 0;
    if (length < 0) return;
    // A block of length 0 is still a (non-empty) address: only the absence
    // of a block makes an address empty.
    m_pAddr = new unsigned char[static_cast<std::size_t>(length) + 1]();
    if (bytes) std::memcpy(m_pAddr, bytes, static_cast<std::size_t>(length));
    m_iLength = length;
}

JSockAddr& JSockAddr::operator=(const JSockAddr& other) {
    if (this != &other) {
        if (other.m_pAddr)
            assign(other.m_pAddr, other.m_iLength);
        else {
            delete[] m_pAddr;
            m_pAddr = nullptr;
            m_iLength = 0;
        }
    }
    return *this;
}

bool JSockAddr::operator==(const JSockAddr& other) const {
    if (!m_pAddr) return !other.m_pAddr;
    if (!other.m_pAddr) return false;
    return m_iLength == other.m_iLength &&
           std::memcmp(m_pAddr, other.m_pAddr, static_cast<std::size_t>(m_iLength)) == 0;
}

int JSockAddr::getFamily() const {
    if (!m_pAddr || m_iLength < 2) return -1;
    std::uint16_t family;
    std::memcpy(&family, m_pAddr, sizeof family);
    return family;
}

namespace {

void ipv4Text(const unsigned char* block, char* buffer, int size) {
    std::uint16_t port;
    std::memcpy(&port, block + 2, sizeof port);
    zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%d.%d.%d.%d:%d", block[4], block[5], block[6],
                                 block[7], winsock::ws_ntohs(port));
}

// The 20 address bytes of an ATM socket address follow its family (two
// bytes and two of padding), its address type and its digit count (four
// bytes each): they begin at offset 12 of the 76 bytes.
void atmText(const unsigned char* block, int length, char* buffer, int size) {
    constexpr int kAddressOffset = 12;
    if (length < kAddressOffset + 20) return;
    std::string text;
    char part[4];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(part, sizeof part, "%.2x", block[kAddressOffset + i]);
        if (i) text += '.';
        text += part;
    }
    zt_utils::snprintfTerminated(buffer, static_cast<unsigned>(size), "%s", text.c_str());
}

}  // namespace

void JSockAddr::toString(std::string& out) {
    char buffer[256];
    toString(buffer, sizeof buffer);
    out = buffer;
}

void JSockAddr::toString(char* buffer, int size) {
    if (size <= 0) return;
    buffer[0] = '\0';
    if (!m_pAddr) return;
    const int family = getFamily();
    if (family == 2 && m_iLength >= 8)
        ipv4Text(m_pAddr, buffer, size);
    else if (family == 22)
        atmText(m_pAddr, m_iLength, buffer, size);
}
