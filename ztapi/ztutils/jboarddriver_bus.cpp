// The board's bus access: the bridge driver's ports and PCI configuration
// space, the 82801EB's SMBus host controller and the W83627HF super I/O.
#include <chrono>
#include <memory>
#include <thread>

#include "JLog.h"
#include "jboarddriver.h"
#include "jboarddriver_internal.h"
#include "jerror.h"
#include "platform/board_bridge.h"
#include "platform/win_error.h"
#include "ztstring.h"

namespace {

// Turns board register access into requests to the bridge driver and builds SMBus transactions,
// super I/O configuration and hardware monitor access on top of them. Port and PCI calls throw a
// heap-allocated JSysError when the driver reports an error; the two init methods catch it, log it
// and answer false. openDevice must succeed first, then initSmbus before SMBus transactions and
// initSuperIo before monitor access, because these store the port numbers in the shared BusState.
// An SMBus transaction fills the controller's registers, clears old status, starts, and waits in
// finish for the outcome.
constexpr char kDeviceName[] = "\\\\.\\82801EB_1";
constexpr uint32_t kLockTimeout = 5000000;

// Host status bits.
constexpr uint8_t kBusy = 0x01;
constexpr uint8_t kCompleted = 0x02;
constexpr uint8_t kDeviceError = 0x04;
constexpr uint8_t kBusError = 0x08;
constexpr uint8_t kFailed = 0x10;
constexpr uint8_t kAlert = 0x20;
// Host registers, from the SMBus base.
constexpr unsigned kHostStatus = 0;
constexpr unsigned kHostControl = 2;
constexpr unsigned kHostCommand = 3;
constexpr unsigned kSlaveAddress = 4;
constexpr unsigned kData0 = 5;
constexpr uint8_t kByteProtocol = 0x04;
constexpr uint8_t kByteDataProtocol = 0x08;
constexpr uint8_t kStart = 0x40;

constexpr unsigned kSuperIoIndex = 0x2E;
constexpr unsigned kSuperIoData = 0x2F;

// Each ready flag is set as the last step of its init method, so smbusBase and the monitor ports
// count only while their flag is true.
struct BusState {
    std::unique_ptr<zt_platform::BoardBridge> device;
    unsigned smbusBase = 0;
    bool smbusReady = false;
    unsigned monitorIndexPort = 0;
    unsigned monitorDataPort = 0;
    bool superIoReady = false;
    void (*sleep)(unsigned) = nullptr;
};

// The object is never deleted, so it stays usable during static destruction whatever the order. An
// open device is released only by resetForTests.
BusState& bus() {
    static BusState* s = new BusState;
    return *s;
}

void pause(unsigned ms) {
    if (bus().sleep)
        bus().sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One request of the bridge driver; its error code, ERROR_INVALID_HANDLE
// while the device is not open.
DWORD request(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    zt_platform::BoardBridge* device = bus().device.get();
    if (!device) return ERROR_INVALID_HANDLE;
    return device->ioControl(code, in, inSize, out, outSize);
}

void logErrorOf(JError* e) {
    char message[1024] = {};
    e->getMessage(message, sizeof message);
    // The message is passed as an argument, not as the format, because it may itself contain a
    // percent sign.
    JLog::log(JLOG_ERROR, "%s", message);
}

// Selects the wording of a failure and whether the command byte is part of it; the wait itself is
// the same for all four.
enum class Kind { kSend, kReceive, kWrite, kRead };

// Waits for the transaction's end and checks how it ended.
void finish(Kind kind, unsigned address, uint8_t command, uint8_t data) {
    auto status = [] { return static_cast<uint8_t>(JBoardDriver::smbusReadRegister(kHostStatus, 1)); };
    auto timeout = [&](uint8_t s) -> JError* {
        switch (kind) {
            case Kind::kSend:
                return new JTextError(__FILE__, __LINE__, "SMBUS send timeout ! (addr 0x%x, data 0x%x, status 0x%x)",
                                      address, data, s);
            case Kind::kReceive:
                return new JTextError(__FILE__, __LINE__, "SMBUS read timeout ! (addr 0x%x, status 0x%x)", address, s);
            case Kind::kWrite:
                return new JTextError(__FILE__, __LINE__,
                                      "SMBUS write timeout ! (addr 0x%x, cmd 0x%x, data 0x%x, status 0x%x)", address,
                                      command, data, s);
            case Kind::kRead:
            default:
                return new JTextError(__FILE__, __LINE__, "SMBUS read timeout ! (addr 0x%x, cmd 0x%x, status 0x%x)",
                                      address, command, s);
        }
    };
    uint8_t s = status();
    // A device error on the first read skips the wait and goes straight to the checks after the
    // loop.
    if (!(s & kDeviceError)) {
        // Five sleeps of 20 ms give a transaction about 100 ms, with up to six status reads in
        // this phase.
        int tries = 5;
        for (;;) {
            // Completion is looked at before the tries: a transaction seen
            // completed on the status read after the last sleep has
            // completed, it has not timed out.
            if (!(s & kBusy) && (s & kCompleted)) break;
            if (tries == 0) throw timeout(s);
            pause(20);
            --tries;
            s = status();
            if (s & kDeviceError) {
                // After one of the first four sleeps a device error is left to the checks below;
                // after the fifth, tries is 0 and it is reported as a timeout.
                if (tries > 0) break;
                throw timeout(s);
            }
        }
    }
    // The loop does not look at the bus error, failed and alert bits, so they are judged here.
    // Status 0x0A (completed and bus error) leaves the loop and throws "bus error", while a
    // lasting 0x08 without the completed bit ends as a timeout.
    s = status();
    const bool withCommand = kind == Kind::kWrite || kind == Kind::kRead;
    auto fail = [&](const char* what) -> JError* {
        if (withCommand)
            return new JTextError(__FILE__, __LINE__, "SMBUS %s ! (addr 0x%x, cmd 0x%x, status 0x%x)", what, address,
                                  command, s);
        return new JTextError(__FILE__, __LINE__, "SMBUS %s ! (addr 0x%x, status 0x%x)", what, address, s);
    };
    // The first matching bit names the error: 0x14 is reported as "dev error", though the printed
    // status still shows both bits.
    if (s & kDeviceError) throw fail("dev error");
    if (s & kBusError) throw fail("bus error");
    if (s & kFailed) throw fail("failed");
    if (s & kAlert) throw fail("alert");
}

void start() {
    // The control register is read back so that the protocol chosen before is kept: 0x08 becomes
    // 0x48. Setting the start bit launches the transaction, so address, command and data must
    // already be in place.
    const uint32_t control = JBoardDriver::smbusReadRegister(kHostControl, 1);
    JBoardDriver::smbusWriteRegister(kHostControl, 1, (control | kStart) & 0xFF);
}

// The chip remembers only the last index written, so selecting a register and using the data port
// must not be interleaved with another user's access.
void superIoSelect(unsigned reg) { JBoardDriver::writePort(kSuperIoIndex, 1, reg); }
uint8_t superIoRead(unsigned reg) {
    superIoSelect(reg);
    return static_cast<uint8_t>(JBoardDriver::readPort(kSuperIoData, 1));
}
void superIoWrite(unsigned reg, uint8_t value) {
    superIoSelect(reg);
    JBoardDriver::writePort(kSuperIoData, 1, value);
}

}  // namespace

namespace zt_board {

bool superIoReady() { return bus().superIoReady; }

uint8_t readMonitor(unsigned reg) {
    // The index must be written before every data access. Until initSuperIo has stored the ports
    // both are 0, and this would write to port 0.
    JBoardDriver::writePort(bus().monitorIndexPort, 1, reg);
    return static_cast<uint8_t>(JBoardDriver::readPort(bus().monitorDataPort, 1));
}

void writeMonitor(unsigned reg, uint8_t value) {
    JBoardDriver::writePort(bus().monitorIndexPort, 1, reg);
    JBoardDriver::writePort(bus().monitorDataPort, 1, value);
}

// The chip opens its configuration registers only after 0x87 has been written twice in a row to
// the index port. Pair this with leaveConfiguration, on error paths too.
void enterConfiguration() {
    JBoardDriver::writePort(kSuperIoIndex, 1, 0x87);
    JBoardDriver::writePort(kSuperIoIndex, 1, 0x87);
}

void leaveConfiguration() { JBoardDriver::writePort(kSuperIoIndex, 1, 0xAA); }

// Register 0x07 decides which logical device the registers from 0x30 upwards belong to, so call
// this before touching them.
void selectLogicalDevice(uint8_t device) { superIoWrite(0x07, device); }

uint8_t readConfiguration(unsigned reg) { return superIoRead(reg); }
void writeConfiguration(unsigned reg, uint8_t value) { superIoWrite(reg, value); }

}  // namespace zt_board

bool JBoardDriver::openDevice() {
    BusState& s = bus();
    if (s.device) return true;
    DWORD error = 0;
    // A null result leaves device empty, so a later call tries to open it again.
    s.device.reset(zt_platform::openBoardBridge(kDeviceName, &error));
    if (s.device) return true;
    // This error lives on the stack because it is only logged here; thrown errors are allocated,
    // and their catcher deletes them.
    JSysError e(error, "CreateFile(\\\\.\\82801EB_1) SMBus controller", __FILE__, __LINE__, 0);
    JLog::logCaught(&e, __FILE__, __LINE__);
    char message[1024] = {};
    e.getMessage(message, sizeof message);
    JLog::log(JLOG_ERROR, "Cannot open the SMBus driver: %s", message);
    return false;
}

bool JBoardDriver::lockBridge() {
    const uint32_t timeout = kLockTimeout;
    uint32_t out = 0;
    if (request(zt_platform::kBridgeLock, &timeout, sizeof timeout, &out, sizeof out) == 0) return true;
    JLog::log(JLOG_ERROR, "SMBUS lock failed, trying again...");
    const uint32_t none[2] = {0, 0};
    // The result of this unlock is ignored because the second lock request decides the answer.
    // With no open device all three requests fail and the method returns false.
    request(zt_platform::kBridgeUnlock, none, sizeof none, &out, sizeof out);
    if (request(zt_platform::kBridgeLock, &timeout, sizeof timeout, &out, sizeof out) == 0) return true;
    // Going on without the lock would let this process's transactions
    // interleave with another user's on the same controller registers.
    JLog::log(JLOG_ERROR, "IOCTL_BRIDGE_LOCK seems to be dead locked");
    return false;
}

// A failure is logged and not thrown, so a caller can unlock while handling another error.
void JBoardDriver::unlockBridge() {
    const uint32_t none[2] = {0, 0};
    uint32_t out = 0;
    if (const DWORD error = request(zt_platform::kBridgeUnlock, none, sizeof none, &out, sizeof out))
        JLog::log(JLOG_ERROR, "IOCTL_BRIDGE_UNLOCK failed, error=%i", static_cast<int>(error));
}

uint32_t JBoardDriver::readPort(unsigned port, unsigned size) {
    const uint32_t in[2] = {port, size};
    // Starting from 0 keeps the upper bytes defined if the driver fills in fewer than four.
    uint32_t value = 0;
    if (const DWORD error = request(zt_platform::kBridgeReadPort, in, sizeof in, &value, sizeof value)) {
        char text[128];
        zt_utils::snprintfTerminated(text, sizeof text, "IOCTL_READ_PORT addr:0x%x size:%i", port,
                                     static_cast<int>(size));
        throw new JSysError(error, text, __FILE__, __LINE__, 0);
    }
    return value;
}

void JBoardDriver::writePort(unsigned port, unsigned size, uint32_t value) {
    // The value sits between port and size here, unlike the read request, which is just port and
    // size.
    const uint32_t in[3] = {port, value, size};
    if (const DWORD error = request(zt_platform::kBridgeWritePort, in, sizeof in, nullptr, 0)) {
        char text[128];
        zt_utils::snprintfTerminated(text, sizeof text, "IOCTL_WRITE_PORT addr:0x%x size:%i val:0x%x", port,
                                     static_cast<int>(size), value);
        throw new JSysError(error, text, __FILE__, __LINE__, 0);
    }
}

uint32_t JBoardDriver::readPciConfig(unsigned offset, unsigned size) {
    const uint32_t in[2] = {offset, size};
    uint32_t value = 0;
    if (const DWORD error = request(zt_platform::kBridgeReadCfg, in, sizeof in, &value, sizeof value)) {
        char text[128];
        zt_utils::snprintfTerminated(text, sizeof text, "IOCTL_READ_CFG addr:0x%x size:%i", offset,
                                     static_cast<int>(size));
        throw new JSysError(error, text, __FILE__, __LINE__, 0);
    }
    return value;
}

void JBoardDriver::writePciConfig(unsigned offset, unsigned size, uint32_t value) {
    const uint32_t in[3] = {offset, value, size};
    if (const DWORD error = request(zt_platform::kBridgeWriteCfg, in, sizeof in, nullptr, 0)) {
        char text[128];
        zt_utils::snprintfTerminated(text, sizeof text, "IOCTL_WRITE_CFG addr:0x%x size:%i val:0x%x", offset,
                                     static_cast<int>(size), value);
        throw new JSysError(error, text, __FILE__, __LINE__, 0);
    }
}

bool JBoardDriver::initSmbus() {
    BusState& s = bus();
    if (s.smbusReady) return true;
    try {
        // The mask drops the low five bits, which are not part of the address of the 32-port
        // block: 0x1101 gives base 0x1100.
        s.smbusBase = readPciConfig(0x20, 4) & 0xFFE0;
        uint32_t config = readPciConfig(0x40, 1);
        // Clears bits 1 and 2, sets bit 0 and keeps the rest, so 0x12 becomes 0x11.
        config = (config & ~0x06u) | 0x01u;
        writePciConfig(0x40, 1, config & 0xFF);
        s.smbusReady = true;
        return true;
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        logErrorOf(e);
        delete e;
        return false;
    }
}

uint32_t JBoardDriver::smbusReadRegister(unsigned offset, unsigned size) {
    // The base is added unchecked; before initSmbus it is 0 and the offset itself would be used as
    // the port number.
    return readPort(bus().smbusBase + offset, size);
}

void JBoardDriver::smbusWriteRegister(unsigned offset, unsigned size, uint32_t value) {
    writePort(bus().smbusBase + offset, size, value);
}

void JBoardDriver::smbusSendByte(unsigned address, uint8_t byte) {
    // The 7-bit address goes into the upper bits and bit 0 gives the direction, 0 for write and 1
    // for read: device 0x2D is 0x5A here and 0x5B in the receive and read methods.
    smbusWriteRegister(kSlaveAddress, 1, (address << 1) & 0xFF);
    smbusWriteRegister(kHostCommand, 1, byte);
    smbusWriteRegister(kHostControl, 1, kByteProtocol);
    // Status flags are cleared by writing ones to them. Without this, finish could take the
    // completed bit of an earlier transaction for the end of this one.
    smbusWriteRegister(kHostStatus, 1, 0xFF);
    start();
    finish(Kind::kSend, address, 0, byte);
}

uint8_t JBoardDriver::smbusReceiveByte(unsigned address) {
    smbusWriteRegister(kSlaveAddress, 1, ((address << 1) | 1) & 0xFF);
    smbusWriteRegister(kHostControl, 1, kByteProtocol);
    smbusWriteRegister(kHostStatus, 1, 0xFF);
    start();
    finish(Kind::kReceive, address, 0, 0);
    // The data register is read only after finish has returned; a failed transaction throws before
    // reaching this line.
    return static_cast<uint8_t>(smbusReadRegister(kData0, 1));
}

void JBoardDriver::smbusWriteByteData(unsigned address, uint8_t command, uint8_t byte) {
    smbusWriteRegister(kHostStatus, 1, 0xFF);
    smbusWriteRegister(kSlaveAddress, 1, (address << 1) & 0xFF);
    smbusWriteRegister(kHostCommand, 1, command);
    smbusWriteRegister(kHostControl, 1, kByteDataProtocol);
    smbusWriteRegister(kData0, 1, byte);
    smbusWriteRegister(kHostStatus, 1, 0xFF);
    start();
    finish(Kind::kWrite, address, command, byte);
}

uint8_t JBoardDriver::smbusReadByteData(unsigned address, uint8_t command) {
    smbusWriteRegister(kSlaveAddress, 1, ((address << 1) | 1) & 0xFF);
    smbusWriteRegister(kHostCommand, 1, command);
    smbusWriteRegister(kHostControl, 1, kByteDataProtocol);
    const uint32_t status = smbusReadRegister(kHostStatus, 1);
    // Writing back the bits just read clears the flags that were set, and the completed bit is
    // added in any case: 0x04 is written as 0x06.
    smbusWriteRegister(kHostStatus, 1, (status | kCompleted) & 0xFF);
    start();
    finish(Kind::kRead, address, command, 0);
    return static_cast<uint8_t>(smbusReadRegister(kData0, 1));
}

bool JBoardDriver::initSuperIo() {
    BusState& s = bus();
    if (s.superIoReady) return true;
    try {
        zt_board::enterConfiguration();
        // Thrown inside the try block so that a wrong chip also passes through the handler, which
        // leaves configuration mode and logs.
        if (superIoRead(0x20) != 0x52) throw new JTextError("The super I/O chip is not a W83627HF", __FILE__, __LINE__);
        zt_board::selectLogicalDevice(0x0B);
        const uint8_t active = superIoRead(0x30);
        if (!(active & 0x01)) superIoWrite(0x30, 0x01);
        // The base address comes in two halves, high byte first: 0x02 and 0x90 give 0x290, which
        // puts the monitor's index port at 0x295 and its data port at 0x296.
        const unsigned base = static_cast<unsigned>(superIoRead(0x60)) << 8 | superIoRead(0x61);
        s.monitorIndexPort = base + 5;
        s.monitorDataPort = base + 6;
        zt_board::selectLogicalDevice(0x08);
        const uint8_t watchdog = superIoRead(0x30);
        // Only bit 0 is added, so other activation bits survive: 0x02 becomes 0x03.
        if (!(watchdog & 0x01)) superIoWrite(0x30, watchdog | 0x01);
        zt_board::leaveConfiguration();
        s.superIoReady = true;
        return true;
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        s.superIoReady = false;
        // Leaving configuration mode needs the same port that may just have failed. A second error
        // must be caught here, or it would escape the method and the first one would never be
        // deleted.
        try {
            zt_board::leaveConfiguration();
        } catch (JError* again) {
            JLog::logCaught(again, __FILE__, __LINE__);
            delete again;
        }
        logErrorOf(e);
        delete e;
        return false;
    }
}

// Passing null brings back the real sleep; resetForTests leaves the hook as it is.
void JBoardDriver::setSleepForTests(void (*sleep)(unsigned)) { bus().sleep = sleep; }

void JBoardDriver::resetForTests() {
    BusState& s = bus();
    s.device.reset();
    s.smbusBase = 0;
    s.smbusReady = false;
    s.monitorIndexPort = s.monitorDataPort = 0;
    s.superIoReady = false;
    zt_board::resetSetUps();
}
