// The 16-bit system-flags word of a compressed frame's header.
//
// Bits 0 to 3 hold the frame's kind (1 to 8 defined), bits 5 and 6 a small
// counter; every other bit is carried along unchanged by every operation.
// Kinds 5 and 6 carry data; every other non-zero kind is synthetic (made
// without payload).
#pragma once

#include <cstdint>
#include <string>

class SystemFlags {
public:
    constexpr SystemFlags(std::uint16_t word = 0) : m_wValue(word) {}

    SystemFlags& assign(const SystemFlags& other) {
        m_wValue = other.m_wValue;
        return *this;
    }
    constexpr std::uint16_t getValue() const { return m_wValue; }
    constexpr int kind() const { return m_wValue & kKindMask; }

    constexpr bool isData() const { return kind() == 5 || kind() == 6; }
    constexpr bool isSynthetic() const { return kind() != 0 && !isData(); }
    constexpr bool isDefined() const { return kind() != 0; }

    constexpr bool isTypeD() const { return kind() == 1; }
    constexpr bool isTypeN() const { return kind() == 2; }
    constexpr bool isTypeV() const { return kind() == 3; }
    constexpr bool isTypeC() const { return kind() == 4; }
    constexpr bool isTypePlain() const { return kind() == 5; }  // data without a letter
    constexpr bool isTypeA() const { return kind() == 6; }
    constexpr bool isTypeF() const { return kind() == 7; }
    constexpr bool isTypeS() const { return kind() == 8; }

    void setTypeD() { setKind(1); }
    void setTypeN() { setKind(2); }
    void setTypeV() { setKind(3); }
    void setTypeC() { setKind(4); }
    void setTypePlain() { setKind(5); }
    void setTypeA() { setKind(6); }
    void setTypeF() { setKind(7); }
    void setTypeS() { setKind(8); }

    static constexpr bool sameKind(SystemFlags a, SystemFlags b) { return a.kind() == b.kind(); }

    constexpr int getCounter() const { return (m_wValue & kCounterMask) >> kCounterShift; }
    void setCounter(int n) {
        m_wValue = std::uint16_t((m_wValue & ~kCounterMask) | ((unsigned(n) & 3u) << kCounterShift));
    }
    void incrementCounter() { setCounter(getCounter() + 1); }

    // The kind's letter; empty for kind 5 and for kinds 0 and 9 to 15.
    std::string toString() const;

    // One word per kind, holding the kind alone.
    static const SystemFlags TypeD, TypeN, TypeV, TypeC, TypePlain, TypeA, TypeF, TypeS;

private:
    static constexpr std::uint16_t kKindMask = 0x000F;
    static constexpr std::uint16_t kCounterMask = 0x0060;
    static constexpr int kCounterShift = 5;

    void setKind(int k) { m_wValue = std::uint16_t((m_wValue & ~kKindMask) | k); }

    std::uint16_t m_wValue;
};
