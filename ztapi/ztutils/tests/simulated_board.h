// A simulated appliance board behind the bridge driver's control codes: the
// 82801EB's SMBus host controller (transactions that complete after a
// number of status polls, or end with error bits, or never), its slaves
// (the fan and voltage monitor at 0x2E, the LED controllers at 0x62 and
// 0x63), the SMBus controller's PCI configuration bytes, and the W83627HF
// super I/O at ports 0x2E/0x2F with its configuration mode, chip id,
// logical devices 8 and 0x0B and the hardware monitor's index and data
// ports at its base + 5 and + 6. Registered in place of the device for as
// long as it lives.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "jboarddriver.h"
#include "platform/board_bridge.h"
#include "platform/win_error.h"

namespace zt_test {

class SimulatedBoard : public zt_platform::BoardBridge {
public:
    static constexpr unsigned kSmbusBase = 0x0400;
    static constexpr unsigned kMonitorBase = 0x0290;

    SimulatedBoard() {
        pci[0x20] = kSmbusBase | 0x01;
        pci[0x40] = 0x06;
        logical[0x0B][0x60] = kMonitorBase >> 8;
        logical[0x0B][0x61] = kMonitorBase & 0xFF;
        JBoardDriver::resetForTests();
        s_sleeps = 0;
        JBoardDriver::setSleepForTests(&countSleep);
        zt_platform::setBoardBridgeForTests(this);
    }
    ~SimulatedBoard() override {
        zt_platform::setBoardBridgeForTests(nullptr);
        JBoardDriver::setSleepForTests(nullptr);
        JBoardDriver::resetForTests();
    }

    // ---- what a test sets ----
    int pollsToComplete = 0;  // status polls a transaction stays busy for (-1: for ever)
    uint8_t endBits = 0;      // error bits a finished transaction shows
    int errorAtPoll = -1;     // the poll from which the device error bit shows (-1: never)
    int lockFailures = 0;     // lock requests that fail first
    uint8_t chipId = 0x52;
    std::map<unsigned, std::map<uint8_t, uint8_t>> slaves;  // SMBus address -> registers
    std::map<uint8_t, uint8_t> w83627;                      // hardware monitor registers
    std::map<uint8_t, std::map<uint8_t, uint8_t>> logical;  // logical device -> configuration registers
    std::map<unsigned, uint32_t> pci;

    // ---- what a test reads ----
    struct ByteWrite {
        unsigned address;
        uint8_t reg;
        uint8_t value;
        bool operator==(const ByteWrite& o) const {
            return std::tie(address, reg, value) == std::tie(o.address, o.reg, o.value);
        }
    };
    std::vector<ByteWrite> byteWrites;  // completed write-byte-data transactions
    int transactions = 0;
    int locks = 0, unlocks = 0;
    bool inConfiguration = false;
    std::vector<std::pair<uint8_t, uint8_t>> configurationWrites;  // (logical device, register) written
    std::vector<std::pair<uint8_t, uint8_t>> monitorWrites;        // hardware monitor (register, value)
    static int sleeps() { return s_sleeps; }

    DWORD ioControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
        std::lock_guard<std::mutex> guard(m_lock);
        uint32_t a[3] = {};
        std::memcpy(a, in, inSize < sizeof a ? inSize : sizeof a);
        auto answer = [&](uint32_t v) {
            if (out && outSize >= 4) std::memcpy(out, &v, 4);
        };
        switch (code) {
            case zt_platform::kBridgeLock:
                ++locks;
                if (lockFailures > 0) {
                    --lockFailures;
                    return ERROR_BUSY;
                }
                return 0;
            case zt_platform::kBridgeUnlock: ++unlocks; return 0;
            case zt_platform::kBridgeReadCfg: answer(pci[a[0]] & mask(a[1])); return 0;
            case zt_platform::kBridgeWriteCfg: pci[a[0]] = a[1] & mask(a[2]); return 0;
            case zt_platform::kBridgeReadPort: answer(readPort(a[0])); return 0;
            case zt_platform::kBridgeWritePort: writePort(a[0], static_cast<uint8_t>(a[1])); return 0;
            default: return ERROR_INVALID_FUNCTION;
        }
    }

private:
    static uint32_t mask(uint32_t size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
    static void countSleep(unsigned) { ++s_sleeps; }

    uint8_t readPort(unsigned port) {
        if (port >= kSmbusBase && port < kSmbusBase + 8) {
            const unsigned r = port - kSmbusBase;
            if (r == 0) return pollStatus();
            return m_host[r];
        }
        if (port == 0x2F) {
            if (!inConfiguration) return 0xFF;
            if (m_index == 0x20) return chipId;
            if (m_index == 0x07) return m_device;
            return logical[m_device][m_index];
        }
        if (port == monitorPort() + 6) return w83627[m_monitorIndex];
        return 0xFF;
    }

    void writePort(unsigned port, uint8_t v) {
        if (port >= kSmbusBase && port < kSmbusBase + 8) {
            const unsigned r = port - kSmbusBase;
            if (r == 0) {
                m_status &= static_cast<uint8_t>(~v);  // ones clear
                return;
            }
            m_host[r] = v;
            if (r == 2 && (v & 0x40)) run();
            return;
        }
        if (port == 0x2E) {
            if (v == 0x87) {
                if (++m_keys >= 2) inConfiguration = true;
                return;
            }
            m_keys = 0;
            if (v == 0xAA) {
                inConfiguration = false;
                return;
            }
            m_index = v;
            return;
        }
        if (port == 0x2F) {
            if (!inConfiguration) return;
            if (m_index == 0x07)
                m_device = v;
            else {
                logical[m_device][m_index] = v;
                configurationWrites.emplace_back(m_device, m_index);
            }
            return;
        }
        if (port == monitorPort() + 5) {
            m_monitorIndex = v;
            return;
        }
        if (port == monitorPort() + 6) {
            w83627[m_monitorIndex] = v;
            monitorWrites.emplace_back(m_monitorIndex, v);
        }
    }

    unsigned monitorPort() { return static_cast<unsigned>(logical[0x0B][0x60]) << 8 | logical[0x0B][0x61]; }

    void run() {
        ++transactions;
        m_polls = 0;
        m_status = 0x01;  // busy
        m_pending = true;
    }

    uint8_t pollStatus() {
        if (!m_pending) return m_status;
        ++m_polls;
        if (errorAtPoll >= 0 && m_polls >= errorAtPoll) m_status |= 0x04;
        if (pollsToComplete >= 0 && m_polls > pollsToComplete) complete();
        return m_status;
    }

    void complete() {
        m_pending = false;
        m_status = static_cast<uint8_t>((m_status & 0x04) | 0x02 | endBits);
        if (m_status & 0x1C) return;
        const unsigned address = m_host[4] >> 1;
        const bool read = m_host[4] & 1;
        const uint8_t command = m_host[3];
        auto& regs = slaves[address];
        if ((m_host[2] & 0x1C) == 0x04) {
            if (read)
                m_host[5] = regs[m_pointer[address]];
            else
                m_pointer[address] = command;
        } else if (read) {
            m_host[5] = regs[command];
        } else {
            regs[command] = m_host[5];
            byteWrites.push_back({address, command, m_host[5]});
        }
    }

    static inline int s_sleeps = 0;
    std::mutex m_lock;
    uint8_t m_host[8] = {};
    uint8_t m_status = 0;
    bool m_pending = false;
    int m_polls = 0;
    std::map<unsigned, uint8_t> m_pointer;
    int m_keys = 0;
    uint8_t m_index = 0;
    uint8_t m_device = 0;
    uint8_t m_monitorIndex = 0;
};

}  // namespace zt_test
