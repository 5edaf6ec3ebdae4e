#include "jboarddriver.h"

#include "jerror.h"

namespace {

// Windows' ERROR_FILE_NOT_FOUND: what opening a device that does not exist
// answers there.
constexpr unsigned kNoDevice = 2;

}  // namespace

JBoardDriver::JBoardDriver(PortAccess* ports) : m_poPorts(ports) {}

// This platform has no port-I/O bridge driver: opening its device fails
// as on any machine but the appliance board.
void JBoardDriver::accessWrite(unsigned port, unsigned size, uint32_t value) {
    if (!m_poPorts)
        throw new JSysError(kNoDevice, "CreateFile(\\\\.\\82801EB_1) SMBus controller", __FILE__, __LINE__, 0);
    m_poPorts->writePort(port, size, value);
}

uint32_t JBoardDriver::accessRead(unsigned port, unsigned size) {
    if (!m_poPorts)
        throw new JSysError(kNoDevice, "CreateFile(\\\\.\\82801EB_1) SMBus controller", __FILE__, __LINE__, 0);
    return m_poPorts->readPort(port, size);
}

uint8_t JBoardDriver::readMonitorRegister(unsigned reg) {
    accessWrite(monitorIndexPort, 1, reg);
    return static_cast<uint8_t>(accessRead(monitorDataPort, 1));
}

void JBoardDriver::writeMonitorRegister(unsigned reg, uint8_t value) {
    accessWrite(monitorIndexPort, 1, reg);
    accessWrite(monitorDataPort, 1, value);
}

unsigned JBoardDriver::getFanDivisor(int fan) {
    // Register bank 0 holds the divisor registers.
    writeMonitorRegister(0x4E, 0);
    // 0x5D holds the third divisor bit of each fan.
    const uint8_t third = readMonitorRegister(0x5D);
    unsigned exponent = 0;
    switch (fan) {
        case 3: exponent = ((third >> 7) & 1) << 2 | (readMonitorRegister(0x4B) >> 6 & 3); break;
        case 4: exponent = ((third >> 5) & 1) << 2 | (readMonitorRegister(0x47) >> 4 & 3); break;
        case 6: exponent = ((third >> 6) & 1) << 2 | (readMonitorRegister(0x47) >> 6 & 3); break;
        default:
            // The text names FAN7: the board's name of the fan the monitor
            // counts as its sixth.
            throw new JTextError("Fan divisor supported only for FAN3, FAN4, and FAN7 components", __FILE__, __LINE__);
    }
    return 1u << exponent;
}
