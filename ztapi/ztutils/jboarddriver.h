// The appliance main board's port access, as far as the build of the
// library that the PCM plug-in carries uses it: one port read or write
// through the board's port-I/O bridge driver, and the fan clock divisors of
// the W83627HF hardware monitor read through the monitor's index and data
// ports. The bridge driver exists only on the maker's appliance board; on
// any other machine every port access throws JSysError.
//
// The port access is a seam (PortAccess) so that the register protocol can
// be driven without the board.
#pragma once

#include <cstdint>

class JBoardDriver {
public:
    // One port access of `size` bytes; failures throw a JError (by pointer).
    class PortAccess {
    public:
        virtual ~PortAccess() = default;
        virtual void writePort(unsigned port, unsigned size, uint32_t value) = 0;
        virtual uint32_t readPort(unsigned port, unsigned size) = 0;
    };

    // The hardware monitor's ports at its power-on base address 0x290 (base
    // + 5 and base + 6), as the board's super I/O set-up leaves them.
    static constexpr unsigned kDefaultMonitorIndexPort = 0x295;
    static constexpr unsigned kDefaultMonitorDataPort = 0x296;

    // Null: the bridge driver device "\\.\82801EB_1".
    explicit JBoardDriver(PortAccess* ports = nullptr);

    void writePort(unsigned port, unsigned size, uint32_t value);
    uint32_t readPort(unsigned port, unsigned size);

    // The clock divisor (1 to 128) of fan 3, 4 or 6 of the hardware monitor.
    // Throws JTextError* for another fan, and passes the port errors on.
    unsigned getFanDivisor(int fan);

    unsigned monitorIndexPort = kDefaultMonitorIndexPort;
    unsigned monitorDataPort = kDefaultMonitorDataPort;

private:
    uint8_t readMonitorRegister(unsigned reg);
    void writeMonitorRegister(unsigned reg, uint8_t value);

    PortAccess* m_poPorts;
};
