// The appliance main board: its values (fans, voltages, temperatures, fan
// PWM, the W83627HF watchdog) read and set by number, its front-panel status
// LEDs, and underneath them the bus access through the board's port-I/O
// bridge driver (platform/board_bridge.h): raw ports, the SMBus of the
// 82801EB I/O controller hub and the W83627HF super I/O's configuration and
// hardware-monitor ports.
//
// The bridge driver exists only on the maker's appliance board. On every
// other machine opening it fails, each public operation returns at once
// after logging that, and every value reads 0.0.
//
// Everything is process-wide: one device, one SMBus base, one set of super
// I/O ports, set up once on first use (a failed set-up is tried again next
// time). The three public operations (readSensor, setValue and
// JStatusLed::setStatus) hold the board lock for their whole run, so they
// exclude each other within the process, and the bridge driver's own lock
// around their bus work, which extends that to the driver's other users.
// They never throw: failures are logged and a read answers 0.0.
//
// The instance part (PortAccess, getFanDivisor) is what the PCM plug-in's
// build of the library adds (jboarddriver_fan.cpp).
#pragma once

#include <cstdint>

class JBoardDriver {
public:
    // Value ids of readSensor and setValue.
    enum ValueId {
        CPUFAN1 = 0,
        CPUFAN2,
        FAN1,
        FAN3,
        FAN4,
        FAN6,
        FAN7,
        PWM_FREQ_FAN3,
        PWM_FREQ_FAN4,
        PWM_FREQ_FAN7,
        VCORE,
        V3_3,
        V5,
        V12,
        VM12,
        V2_5,
        V5_,
        V3_3_,
        VCORE_,
        TEMP_CPU1,
        TEMP_CPU2,
        TEMP_CHIPSET,
        START_WDT,
        STOP_WDT,
    };

    // The value, 0.0 when it cannot be read (an id without a reading, no
    // device, a bus failure: the last two are logged).
    static double readSensor(int id);
    // Sets the value; ids without a setting do nothing. Fan duties (ids 0
    // to 2) are kept within 1 to 254.
    static void setValue(int id, int value);
    // The id's name, "UNKNOWN" for any other id.
    static const char* getValueName(int id);

    // ---- the bus access ----
    // True when the bridge device is open (it is opened on the first call
    // that finds it; a failure is logged and tried again next time).
    static bool openDevice();
    // Takes the bridge driver's lock, trying once more after an unlock when
    // the first request fails. False (logged) when the lock could not be
    // had: the caller must then not touch the bus. Never throws.
    static bool lockBridge();
    static void unlockBridge();
    // Port and PCI configuration access of `size` bytes; a failed request
    // throws JSysError* naming the request, the address, the size (and the
    // value).
    static uint32_t readPort(unsigned port, unsigned size);
    static void writePort(unsigned port, unsigned size, uint32_t value);
    static uint32_t readPciConfig(unsigned offset, unsigned size);
    static void writePciConfig(unsigned offset, unsigned size, uint32_t value);

    // Sets the SMBus host controller up once; false (logged) on failure.
    static bool initSmbus();
    static uint32_t smbusReadRegister(unsigned offset, unsigned size);
    static void smbusWriteRegister(unsigned offset, unsigned size, uint32_t value);
    // SMBus transactions with 7-bit addresses. A transaction that does not
    // complete within five 20 ms sleeps, or ends with an error bit, throws
    // JTextError* naming it.
    static void smbusSendByte(unsigned address, uint8_t byte);
    static uint8_t smbusReceiveByte(unsigned address);
    static void smbusWriteByteData(unsigned address, uint8_t command, uint8_t byte);
    static uint8_t smbusReadByteData(unsigned address, uint8_t command);
    // Finds the W83627HF and its hardware monitor's ports once; false
    // (logged, configuration mode left again) when it is not there.
    static bool initSuperIo();

    // For tests: what the bus waits with instead of sleeping (null: sleep),
    // and forgetting every set-up and the open device, as a new process
    // would start.
    static void setSleepForTests(void (*sleep)(unsigned milliseconds));
    static void resetForTests();

    // ---- the PCM plug-in's build ----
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

    // The clock divisor (1 to 128) of fan 3, 4 or 6 of the hardware monitor.
    // Throws JTextError* for another fan, and passes the port errors on.
    unsigned getFanDivisor(int fan);

    unsigned monitorIndexPort = kDefaultMonitorIndexPort;
    unsigned monitorDataPort = kDefaultMonitorDataPort;

private:
    void accessWrite(unsigned port, unsigned size, uint32_t value);
    uint32_t accessRead(unsigned port, unsigned size);
    uint8_t readMonitorRegister(unsigned reg);
    void writeMonitorRegister(unsigned reg, uint8_t value);

    PortAccess* m_poPorts;
};

// The front-panel status LEDs: 32 LEDs of two bits each behind the SMBus
// LED controllers at 0x62 (LEDs 1 to 16) and 0x63 (17 to 32).
class JStatusLed {
public:
    enum StatusId {
        KelStarted = 0,
        UpgradeProcess,
        RecoveryProcess,
        RecoveryFailed,
        FanAlarm,
        VoltageAlarm,
        TemperatureAlarm,
        RaidGlobalStatus,
        RaidHdPresent,
        RaidHdStatus,
        RaidDiskStatus,  // no name of its own
        Led,
    };

    // Shows the status on its LEDs (value and extra as each status reads
    // them). Never throws; failures are logged.
    static void setStatus(int id, int value, int extra);
    // The id's name, "UNKNOWN" for any other id and for RaidDiskStatus.
    static const char* getStatusName(int id);
    // Sets LED 1 to 32 to state 0 to 3 (only the state's two bits are
    // used). Another LED number is refused with an ERROR log and nothing is
    // written. Bus errors throw; the caller holds the board and bridge
    // locks.
    static void writeLed(uint8_t led, uint8_t state);
    // Sets both LED controllers up once (every LED in state 1); false
    // (logged) on failure.
    static bool init();
};
