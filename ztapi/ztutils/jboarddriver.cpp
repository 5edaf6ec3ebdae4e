// The board's values, watchdog and status LEDs over its bus access.
#include "jboarddriver.h"

#include "JLog.h"
#include "jboarddriver_internal.h"
#include "jerror.h"
#include "jthread.h"

namespace {

constexpr unsigned kMonitor = 0x2E;  // the fan and voltage monitor on the SMBus
constexpr unsigned kLedLow = 0x62;   // LEDs 1 to 16
constexpr unsigned kLedHigh = 0x63;  // LEDs 17 to 32

// Set-up flags and LED states for the whole process. The public operations touch them only while
// holding the lock in here. Each flag records that a device was already programmed, so later calls
// skip that bus traffic.
struct BoardState {
    JMutex lock;
    bool monitorReady = false;
    bool ledsReady = false;
    bool firstWatchdogStart = true;
    // The last selector byte written for each group of four LEDs: bytes 0 to 3 belong to the
    // controller at 0x62, bytes 4 to 7 to the one at 0x63. writeLed changes one LED from this copy
    // instead of reading the controller back.
    uint8_t shadow[8] = {};
};

// Created on first use and never deleted, so the state stays valid for code that still runs during
// static destruction at exit.
BoardState& board() {
    static BoardState* s = new BoardState;
    return *s;
}

// Indexed by ValueId, so the order must follow the enum exactly; an id inserted in only one of the
// two would shift every later name in the logs.
const char* const kValueNames[] = {
    "CPUFAN1",       "CPUFAN2",       "FAN1",   "FAN3",      "FAN4",      "FAN6",         "FAN7",      "PWM_FREQ_FAN3",
    "PWM_FREQ_FAN4", "PWM_FREQ_FAN7", "VCORE",  "V3_3",      "V5",        "V12",          "VM12",      "V2_5",
    "V5_",           "V3_3_",         "VCORE_", "TEMP_CPU1", "TEMP_CPU2", "TEMP_CHIPSET", "START_WDT", "STOP_WDT",
};

// Indexed by StatusId. The null entry holds the place of RaidDiskStatus so that Led keeps its
// index; getStatusName turns it into "UNKNOWN".
const char* const kStatusNames[] = {
    "KelStarted",       "UpgradeProcess",   "RecoveryProcess", "RecoveryFailed", "FanAlarm", "VoltageAlarm",
    "TemperatureAlarm", "RaidGlobalStatus", "RaidHdPresent",   "RaidHdStatus",   nullptr,    "Led",
};

// Logs the error twice, once as a caught exception and once as its plain text. It does not delete
// the error; the catch block that calls it does.
void logBoth(JError* e) {
    JLog::logCaught(e, __FILE__, __LINE__);
    char message[1024] = {};
    e->getMessage(message, sizeof message);
    JLog::log(JLOG_ERROR, "%s", message);
}

// A monitor register at 0x2E: the register number is sent, then the value
// received.
uint8_t monitorRegister(uint8_t reg) {
    JBoardDriver::smbusSendByte(kMonitor, reg);
    return JBoardDriver::smbusReceiveByte(kMonitor);
}

// Read-modify-write of a monitor register. Clearing comes before setting, so a bit in both masks
// ends up set. For example, clear 0x04 and set 0x03 turn 0xC4 into 0xC3. These are two bus
// transactions, so the bridge lock must be held across them.
void modify(uint8_t reg, uint8_t clear, uint8_t set) {
    const uint8_t old = JBoardDriver::smbusReadByteData(kMonitor, reg);
    JBoardDriver::smbusWriteByteData(kMonitor, reg, static_cast<uint8_t>((old & ~clear) | set));
}

// Programs the SMBus monitor once. The flag is set only after the last write, so a failure part
// way makes the next call repeat the whole sequence. Errors are absorbed here, which lets the
// callers go on to values that come from the super I/O instead.
bool initMonitor() {
    BoardState& b = board();
    if (b.monitorReady) return true;
    try {
        modify(0x40, 0, 0x20);
        for (uint8_t reg : {0x5C, 0x5D, 0x5E}) JBoardDriver::smbusWriteByteData(kMonitor, reg, 0xE0);
        for (uint8_t reg : {0x5F, 0x60, 0x61}) modify(reg, 0x04, 0x03);
        modify(0x62, 0x05, 0x02);
        // The inverted mask keeps only the 0xAA bits of the old value, then 0x22 is set on top.
        modify(0x63, static_cast<uint8_t>(~0xAA), 0x22);
        modify(0x62, 0, 0x08);
        modify(0x63, 0, 0x88);
        b.monitorReady = true;
        return true;
    } catch (JError* e) {
        logBoth(e);
        delete e;
        return false;
    }
}

// The fan duty and frequency registers sit behind a bank switch, so writeValue calls this before
// touching them; with another bank selected the same index would reach a different register.
void selectBank0() { zt_board::writeMonitor(0x4E, 0); }

// The count is inversely proportional to the speed: 1800 gives 5400000 / 1800 = 3000. The two
// extreme counts mean no usable reading; answering 0.0 for them also avoids a division by zero.
double fanFromCount(unsigned count) { return count == 0 || count == 0xFFFF ? 0.0 : 5400000.0 / count; }

// Reads one value and scales it. Bus errors are not caught here but pass on to underBridge. Ids
// without a case, such as FAN6 and the PWM frequencies, read 0.0.
double readValue(int id) {
    const bool superIo = zt_board::superIoReady();
    // Answers false without touching the ports when the super I/O was not found, so those values
    // fall back to 0.0 while the SMBus ones can still be read.
    auto w83627 = [&](unsigned reg, double& raw) {
        if (!superIo) return false;
        raw = zt_board::readMonitor(reg);
        return true;
    };
    double raw = 0;
    switch (id) {
        case JBoardDriver::CPUFAN1:
        case JBoardDriver::CPUFAN2:
        case JBoardDriver::FAN1: {
            // Relies on these three ids being 0 to 2: they select the register pairs 0x28/0x29,
            // 0x2A/0x2B and 0x2C/0x2D, low byte first. Bytes 0x08 and 0x07 combine to 7 * 256 + 8
            // = 1800.
            const uint8_t low = static_cast<uint8_t>(0x28 + 2 * id);
            const unsigned lo = monitorRegister(low);
            const unsigned hi = monitorRegister(low + 1);
            return fanFromCount(hi * 256 + lo);
        }
        case JBoardDriver::FAN3:
        case JBoardDriver::FAN4:
        case JBoardDriver::FAN7: {
            const unsigned reg = id == JBoardDriver::FAN3 ? 0x2A : id == JBoardDriver::FAN4 ? 0x28 : 0x29;
            // A raw count of 0 would divide by zero below. A count of 15 gives 1350000 / 480 =
            // 2812.5.
            if (!w83627(reg, raw) || raw == 0) return 0.0;
            return 1350000.0 / (raw * 32);
        }
        case JBoardDriver::VCORE: return w83627(0x20, raw) ? raw * 0.016062745098039215 : 0.0;
        case JBoardDriver::V3_3: return w83627(0x22, raw) ? raw * 0.016062745098039215 : 0.0;
        case JBoardDriver::V5: return w83627(0x23, raw) ? raw * 0.026985411764705886 : 0.0;
        case JBoardDriver::V12: return w83627(0x24, raw) ? raw * 0.06103843137254902 : 0.0;
        // A negative rail, measured with an offset that has to be taken off before scaling. A raw
        // 35 gives (0.562 - 2.9) * 5.143, about -12.02.
        case JBoardDriver::VM12:
            return w83627(0x25, raw) ? (raw * 0.016062745098039215 - 2.9000000000000004) * 5.142857142857143 : 0.0;
        // The factor 4 brings the 8-bit reading to the 10-bit scale of the constant: 192 * 4 *
        // 0.0032552 is 2.5. The next three voltages work the same way.
        case JBoardDriver::V2_5: return monitorRegister(0x20) * 4 * 0.003255208333333333;
        case JBoardDriver::V5_: return monitorRegister(0x23) * 4 * 0.006510416666666666;
        case JBoardDriver::V3_3_: return monitorRegister(0x22) * 4 * 0.0042968749999999995;
        case JBoardDriver::VCORE_: return monitorRegister(0x21) * 4 * 0.0029296875;
        // Register 0x77 holds quarter degrees for both CPU temperatures: bits 2 and 3 for this
        // one, bits 6 and 7 for TEMP_CPU2. A whole part of 45 with 0x08 in 0x77 gives 45.5.
        case JBoardDriver::TEMP_CPU1: {
            const unsigned whole = monitorRegister(0x25);
            return whole + ((monitorRegister(0x77) >> 2) & 3) * 0.25;
        }
        case JBoardDriver::TEMP_CPU2: {
            const unsigned whole = monitorRegister(0x27);
            return whole + (monitorRegister(0x77) >> 6) * 0.25;
        }
        case JBoardDriver::TEMP_CHIPSET: return w83627(0x27, raw) ? raw : 0.0;
        // Reading this id returns the byte in register 0xF6, the one that setting START_WDT or
        // STOP_WDT writes.
        case JBoardDriver::START_WDT: {
            zt_board::enterConfiguration();
            zt_board::selectLogicalDevice(0x08);
            const uint8_t counter = zt_board::readConfiguration(0xF6);
            zt_board::leaveConfiguration();
            return counter;
        }
        default: return 0.0;
    }
}

// Writes one setting. Ids that are only measured fall through to the default and change nothing,
// and bus errors pass on to underBridge.
void writeValue(int id, int value) {
    BoardState& b = board();
    const bool superIo = zt_board::superIoReady();
    switch (id) {
        case JBoardDriver::CPUFAN1:
        case JBoardDriver::CPUFAN2:
        case JBoardDriver::FAN1: {
            // The monitor takes 0 and 255 as special settings, not duties.
            int duty = value;
            if (duty == 0) duty = 1;
            if (duty == 255) duty = 254;
            JBoardDriver::smbusWriteByteData(kMonitor, static_cast<uint8_t>(0x30 + id), static_cast<uint8_t>(duty));
            return;
        }
        // Both ids write the same duty register, so setting either one changes the duty of both.
        case JBoardDriver::FAN3:
        case JBoardDriver::FAN4:
            if (!superIo) return;
            selectBank0();
            zt_board::writeMonitor(0x5A, static_cast<uint8_t>(value));
            return;
        case JBoardDriver::FAN7:
            if (!superIo) return;
            selectBank0();
            zt_board::writeMonitor(0x5B, static_cast<uint8_t>(value));
            return;
        case JBoardDriver::PWM_FREQ_FAN3:
        case JBoardDriver::PWM_FREQ_FAN4:
        case JBoardDriver::PWM_FREQ_FAN7: {
            if (!superIo) return;
            selectBank0();
            // One register holds two frequency settings: the high nibble for FAN7, the low one for
            // FAN3 and FAN4 together. The old value is read so the other nibble survives: with
            // 0x35 stored, value 0xA gives 0xA5 for FAN7 and 0x3A for the others.
            const uint8_t old = zt_board::readMonitor(0x5C);
            const uint8_t next = id == JBoardDriver::PWM_FREQ_FAN7
                                     ? static_cast<uint8_t>((old & 0x0F) | ((value << 4) & 0xF0))
                                     : static_cast<uint8_t>((old & 0xF0) | (value & 0x0F));
            zt_board::writeMonitor(0x5C, next);
            return;
        }
        case JBoardDriver::START_WDT:
            zt_board::enterConfiguration();
            zt_board::selectLogicalDevice(0x08);
            // These bits need clearing only once per process, and before the counter is loaded, so
            // the first start already runs with them in place. Later starts just reload the
            // counter.
            if (b.firstWatchdogStart) {
                zt_board::writeConfiguration(0xF5, zt_board::readConfiguration(0xF5) & ~0x08);
                zt_board::writeConfiguration(0xF7, zt_board::readConfiguration(0xF7) & 0x3F);
                b.firstWatchdogStart = false;
            }
            zt_board::writeConfiguration(0xF6, static_cast<uint8_t>(value));
            zt_board::leaveConfiguration();
            return;
        case JBoardDriver::STOP_WDT:
            zt_board::enterConfiguration();
            zt_board::selectLogicalDevice(0x08);
            // A count of 0 stops the watchdog; the set-up bits from the first start stay as they
            // are.
            zt_board::writeConfiguration(0xF6, 0);
            zt_board::leaveConfiguration();
            return;
        default: return;
    }
}

// Runs the bus work of one public operation under the bridge lock; a
// failure is logged with the operation's line and answers false.
template <class Work>
bool underBridge(Work&& work, const char* name, bool setting, int value) {
    // No log here, because openDevice reports its own failure.
    if (!JBoardDriver::openDevice()) return false;
    bool locked = false;
    try {
        locked = JBoardDriver::lockBridge();
        // Without the driver's lock another user's transaction could run
        // into ours on the same controller: nothing is sent unlocked.
        if (!locked) throw new JTextError("IOCTL_BRIDGE_LOCK seems to be dead locked", __FILE__, __LINE__);
        work();
        JBoardDriver::unlockBridge();
        return true;
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
        // Releases the lock only if it was obtained; otherwise this could drop a lock that another
        // user of the driver holds.
        if (locked) JBoardDriver::unlockBridge();
        if (setting)
            JLog::log(JLOG_ERROR, "Error setting motherboard value %s to %i", name, value);
        else
            JLog::log(JLOG_ERROR, "Error getting motherboard value %s", name);
        return false;
    }
}

}  // namespace

namespace zt_board {

// Forgets the set-ups without touching the hardware. The zeroed shadow matches no real LED state
// until JStatusLed::init fills it again.
void resetSetUps() {
    BoardState& b = board();
    b.monitorReady = false;
    b.ledsReady = false;
    b.firstWatchdogStart = true;
    for (uint8_t& s : b.shadow) s = 0;
}

}  // namespace zt_board

const char* JBoardDriver::getValueName(int id) {
    return id >= 0 && id < static_cast<int>(std::size(kValueNames)) ? kValueNames[id] : "UNKNOWN";
}

// The result stays 0.0 unless readValue completes, so every failure on the way reads as 0.0. The
// board lock is taken before the bridge lock, the same order as in the other public operations.
double JBoardDriver::readSensor(int id) {
    JAutoLock guard(board().lock);
    double result = 0.0;
    underBridge(
        [&] {
            if (!initSmbus()) return;
            // The results of these two set-ups are ignored on purpose: each value needs only one
            // of the two chips, and readValue checks for the super I/O itself.
            initSuperIo();
            initMonitor();
            result = readValue(id);
        },
        getValueName(id), false, 0);
    return result;
}

void JBoardDriver::setValue(int id, int value) {
    JAutoLock guard(board().lock);
    underBridge(
        [&] {
            if (!initSmbus()) return;
            initSuperIo();
            initMonitor();
            writeValue(id, value);
        },
        getValueName(id), true, value);
}

const char* JStatusLed::getStatusName(int id) {
    if (id < 0 || id >= static_cast<int>(std::size(kStatusNames)) || !kStatusNames[id]) return "UNKNOWN";
    return kStatusNames[id];
}

// Runs with the board and bridge locks already held by setStatus. The first success in a process
// puts all LEDs in state 1, replacing whatever was shown before.
bool JStatusLed::init() {
    BoardState& b = board();
    if (b.ledsReady) return true;
    try {
        for (unsigned controller : {kLedLow, kLedHigh}) {
            JBoardDriver::smbusWriteByteData(controller, 2, 0x40);
            JBoardDriver::smbusWriteByteData(controller, 3, 0x80);
            JBoardDriver::smbusWriteByteData(controller, 4, 0x10);
            JBoardDriver::smbusWriteByteData(controller, 5, 0x80);
        }
        for (unsigned controller : {kLedLow, kLedHigh})
            for (uint8_t reg = 6; reg <= 9; ++reg) JBoardDriver::smbusWriteByteData(controller, reg, 0x55);
        // 0x55 is 01 four times over, state 1 for four LEDs. The shadow must equal what was just
        // written, or the next writeLed would change neighbouring LEDs.
        for (uint8_t& s : b.shadow) s = 0x55;
        b.ledsReady = true;
        return true;
    } catch (JError* e) {
        logBoth(e);
        delete e;
        return false;
    }
}

void JStatusLed::writeLed(uint8_t led, uint8_t state) {
    if (led == 0 || led > 32) {
        JLog::log(JLOG_ERROR, "JStatusLed::writeLed() called with invalid led index (%u)", unsigned(led));
        return;
    }
    // LED 10, for example, has i = 9: controller 0x62, register 6 + 9 / 4 = 8, shift 2, shadow
    // byte 2. From 0x55, state 3 gives 0x51 | 0x0C = 0x5D.
    const unsigned i = led - 1u;
    const unsigned controller = i < 16 ? kLedLow : kLedHigh;
    const uint8_t reg = static_cast<uint8_t>(6 + (i % 16) / 4);
    const unsigned shift = 2 * (i % 4);
    BoardState& b = board();
    // Only the state's two bits: more would spill into the neighbouring
    // LEDs of the same register.
    const uint8_t selector = static_cast<uint8_t>((b.shadow[i / 4] & ~(3u << shift)) | ((state & 3u) << shift));
    JBoardDriver::smbusWriteByteData(controller, reg, selector);
    // Updated only after the write succeeded; when it throws, the shadow keeps the last value that
    // was written successfully.
    b.shadow[i / 4] = selector;
}

namespace {

// A RAID disk's pair of LEDs: 17 + 2x and 18 + 2x, for the disks the panel
// has. A disk index outside them is refused rather than wrapped into
// another LED's number.
void diskPair(int disk, uint8_t first, uint8_t second) {
    if (disk < 0 || disk > 7) {
        JLog::log(JLOG_ERROR, "JStatusLed::setStatus() called with invalid disk index (%d)", disk);
        return;
    }
    JStatusLed::writeLed(static_cast<uint8_t>(17 + 2 * disk), first);
    JStatusLed::writeLed(static_cast<uint8_t>(18 + 2 * disk), second);
}

// Translates a status into LED states. Errors from writeLed pass on to underBridge, so a two-LED
// status can be left half shown when the second write fails.
void showStatus(int id, int v, int x) {
    const bool on = v != 0;
    switch (id) {
        case JStatusLed::KelStarted:
            JStatusLed::writeLed(9, on ? 0 : 1);
            JStatusLed::writeLed(10, 1);
            return;
        // This status and the two recovery ones share LEDs 9 and 10 with KelStarted, so the last
        // one set is what shows. Switching one of them off writes nothing; KelStarted is the one
        // that writes the pair for both values.
        case JStatusLed::UpgradeProcess:
            if (!on) return;
            JStatusLed::writeLed(9, 0);
            JStatusLed::writeLed(10, 0);
            return;
        case JStatusLed::RecoveryProcess:
            if (!on) return;
            JStatusLed::writeLed(9, 1);
            JStatusLed::writeLed(10, 3);
            return;
        case JStatusLed::RecoveryFailed:
            if (!on) return;
            JStatusLed::writeLed(9, 1);
            JStatusLed::writeLed(10, 0);
            return;
        case JStatusLed::FanAlarm:
            JStatusLed::writeLed(3, on ? 1 : 0);
            JStatusLed::writeLed(4, on ? 0 : 1);
            return;
        case JStatusLed::VoltageAlarm:
            JStatusLed::writeLed(1, on ? 0 : 1);
            JStatusLed::writeLed(2, on ? 0 : 1);
            return;
        case JStatusLed::TemperatureAlarm:
            JStatusLed::writeLed(5, on ? 1 : 0);
            JStatusLed::writeLed(6, on ? 0 : 1);
            return;
        case JStatusLed::RaidGlobalStatus:
            if (on) {
                JStatusLed::writeLed(7, 0);
                JStatusLed::writeLed(8, 1);
            } else {
                // The extra value matters only when the status is off: 0 puts LED 7 in state 1,
                // anything else puts it in state 0.
                JStatusLed::writeLed(7, x == 0 ? 1 : 0);
                JStatusLed::writeLed(8, 0);
            }
            return;
        case JStatusLed::RaidHdPresent:
            // Only an absent disk is shown, with both LEDs in state 1. For a present disk the pair
            // is left for RaidHdStatus to set.
            if (!on) diskPair(x, 1, 1);
            return;
        case JStatusLed::RaidHdStatus: diskPair(x, on ? 0 : 1, on ? 1 : 0); return;
        // Maps six disks onto the panel's pairs, skipping pair 3: disks 0 to 2 use pairs 0 to 2,
        // disks 3 to 5 use pairs 4 to 6. Disk 3 therefore lights LEDs 25 and 26. Other indexes are
        // ignored without a log.
        case JStatusLed::RaidDiskStatus:
            if (x >= 0 && x <= 2)
                diskPair(x, on ? 0 : 1, on ? 1 : 0);
            else if (x >= 3 && x <= 5)
                diskPair(x + 1, on ? 0 : 1, on ? 1 : 0);
            return;
        case JStatusLed::Led:
            // Here the value is the LED number and the extra its state. The range is checked
            // before the cast, since 265 would otherwise wrap to LED 9; writeLed then refuses 0
            // and 33 to 255.
            if (v < 0 || v > 255) {
                JLog::log(JLOG_ERROR, "JStatusLed::writeLed() called with invalid led index (%d)", v);
                return;
            }
            JStatusLed::writeLed(static_cast<uint8_t>(v), static_cast<uint8_t>(x));
            return;
        default: return;
    }
}

}  // namespace

void JStatusLed::setStatus(int id, int value, int extra) {
    JAutoLock guard(board().lock);
    underBridge(
        [&] {
            if (!JBoardDriver::initSmbus()) return;
            // showStatus must not run without this set-up: with the shadow still zero, writing one
            // LED would put the other three of its register in state 0.
            if (!init()) return;
            showStatus(id, value, extra);
        },
        getStatusName(id), true, value);
}
