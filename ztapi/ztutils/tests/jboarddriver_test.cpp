/*
 * Checks JBoardDriver and JStatusLed against a SimulatedBoard instead of real hardware. Tests
 * preload its registers or inject failures, call the driver's static functions, then inspect the
 * returned value and the writes the board recorded. readSensor and setValue report trouble through
 * the log, with a reading of zero, so the fixture's log capture is the way to tell a failure from
 * a true zero. Driver calls need a live board object, and a fresh one gives a test or table row
 * its own registers and counters.
 */
#include "jboarddriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JLog.h"
#include "simulated_board.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::SimulatedBoard;

class Board : public ::testing::Test {
protected:
    // As a fixture member, the capture starts before the test body and outlives the boards created
    // in it, so messages from a board's whole lifetime are recorded.
    zt_test::JLogCapture log_{zt_test::JLogCapture::Start::kNow};
};

// No SimulatedBoard exists here, so opening the driver fails. The reads must still return 0.0 and
// the setters must return normally, with the failure visible in the log alone.
TEST_F(Board, WithoutTheBridgeDriverEverythingIsSkippedAndReadsZero) {
    JBoardDriver::resetForTests();
    for (int id = 0; id <= JBoardDriver::STOP_WDT; ++id) EXPECT_EQ(JBoardDriver::readSensor(id), 0.0) << id;
    JBoardDriver::setValue(JBoardDriver::START_WDT, 10);
    JStatusLed::setStatus(JStatusLed::Led, 1, 2);
    EXPECT_TRUE(log_.contains("Cannot open the SMBus driver: "));
    EXPECT_FALSE(log_.contains("Error getting motherboard value")) << "no bus work was tried";
    bool codeTwo = false;
    // Level and text must match in the same message; two separate log lines that each meet half of
    // the condition do not count.
    for (const JLogMsg& m : log_.containing("82801EB_1"))
        codeTwo = codeTwo || (m.level == JLOG_EXCEPTION && m.text.find("cannot find the file") != std::string::npos);
    EXPECT_TRUE(codeTwo) << "opening fails as for a device that is not there";
}

TEST_F(Board, ReadingsConvertTheRawRegisters) {
    struct Row {
        int id;
        unsigned monitorReg;  // SMBus monitor 0x2E, else 0
        uint8_t monitorValue;
        unsigned monitorReg2;
        uint8_t monitorValue2;
        unsigned w83627Reg;  // hardware monitor, else 0
        uint8_t w83627Value;
        double expected;
    };
    // Fan counts are two bytes, low byte first: 0x8C and 0x0A make 0x0A8C = 2700, and 5400000 /
    // 2700 = 2000. Counts of 0 and 0xFFFF read as 0 rather than dividing. Register 0x77 adds
    // quarter degrees, from bits 2-3 for TEMP_CPU1 and bits 6-7 for TEMP_CPU2, so 0x0C with 40
    // gives 40.75. For VM12, 200 scales to about 3.2125, and after the offset and factor to about
    // 1.607.
    const Row rows[] = {
        {JBoardDriver::CPUFAN1, 0x28, 0x8C, 0x29, 0x0A, 0, 0, 2000.0},
        {JBoardDriver::CPUFAN1, 0x28, 0xFF, 0x29, 0xFF, 0, 0, 0.0},
        {JBoardDriver::CPUFAN2, 0x2A, 0, 0x2B, 0, 0, 0, 0.0},
        {JBoardDriver::FAN1, 0x2C, 0x10, 0x2D, 0x0E, 0, 0, 5400000.0 / 0x0E10},
        {JBoardDriver::TEMP_CPU1, 0x25, 40, 0x77, 0x0C, 0, 0, 40.75},
        {JBoardDriver::TEMP_CPU2, 0x27, 30, 0x77, 0xC0, 0, 0, 30.75},
        {JBoardDriver::V2_5, 0x20, 100, 0, 0, 0, 0, 100 * 4 * 0.003255208333333333},
        {JBoardDriver::VCORE_, 0x21, 100, 0, 0, 0, 0, 100 * 4 * 0.0029296875},
        {JBoardDriver::FAN3, 0, 0, 0, 0, 0x2A, 100, 1350000.0 / 3200},
        {JBoardDriver::FAN4, 0, 0, 0, 0, 0x28, 0, 0.0},
        {JBoardDriver::VCORE, 0, 0, 0, 0, 0x20, 100, 100 * 0.016062745098039215},
        {JBoardDriver::VM12, 0, 0, 0, 0, 0x25, 200,
         (200 * 0.016062745098039215 - 2.9000000000000004) * 5.142857142857143},
        {JBoardDriver::TEMP_CHIPSET, 0, 0, 0, 0, 0x27, 45, 45.0},
        {JBoardDriver::FAN6, 0, 0, 0, 0, 0, 0, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(JBoardDriver::getValueName(r.id));
        // A new board for each row keeps one row's registers from feeding the next conversion. A
        // zero register number in the row means nothing is preloaded.
        SimulatedBoard board;
        if (r.monitorReg) board.slaves[0x2E][r.monitorReg] = r.monitorValue;
        if (r.monitorReg2) board.slaves[0x2E][r.monitorReg2] = r.monitorValue2;
        if (r.w83627Reg) board.w83627[r.w83627Reg] = r.w83627Value;
        EXPECT_DOUBLE_EQ(JBoardDriver::readSensor(r.id), r.expected);
        EXPECT_EQ(board.locks, board.unlocks);
    }
    SimulatedBoard board;
    // Reading START_WDT returns register 0xF6 of logical device 8, and the chip must be out of
    // configuration mode again afterwards.
    board.logical[0x08][0xF6] = 7;
    EXPECT_EQ(JBoardDriver::readSensor(JBoardDriver::START_WDT), 7.0);
    EXPECT_FALSE(board.inConfiguration);
    EXPECT_STREQ(JBoardDriver::getValueName(24), "UNKNOWN");
    EXPECT_FALSE(log_.contains("Error getting"));
}

// Duties for the fans on the 0x2E monitor are clamped to 1..254: 0 becomes 1, 255 becomes 254, and
// 128 passes unchanged. The filter on registers 0x30 to 0x32 drops other writes, such as those of
// the set-up.
TEST_F(Board, FanDutiesAreKeptOffTheMonitorsSpecialSettings) {
    SimulatedBoard board;
    JBoardDriver::setValue(JBoardDriver::CPUFAN1, 0);
    JBoardDriver::setValue(JBoardDriver::CPUFAN2, 255);
    JBoardDriver::setValue(JBoardDriver::FAN1, 128);
    std::vector<SimulatedBoard::ByteWrite> duties;
    for (const auto& w : board.byteWrites)
        if (w.address == 0x2E && w.reg >= 0x30 && w.reg <= 0x32) duties.push_back(w);
    EXPECT_EQ(duties, (std::vector<SimulatedBoard::ByteWrite>{{0x2E, 0x30, 1}, {0x2E, 0x31, 254}, {0x2E, 0x32, 128}}));
    board.monitorWrites.clear();
    JBoardDriver::setValue(JBoardDriver::FAN3, 0);
    JBoardDriver::setValue(JBoardDriver::PWM_FREQ_FAN7, 0x3);
    // FAN3 is on the other chip, where a duty of 0 is written as it is. The frequency value 0x3
    // lands in the upper four bits as 0x30. Each value is preceded by writing 0 to 0x4E, so the
    // order of the pairs matters.
    EXPECT_EQ(board.monitorWrites,
              (std::vector<std::pair<uint8_t, uint8_t>>{{0x4E, 0}, {0x5A, 0}, {0x4E, 0}, {0x5C, 0x30}}));
}

// The recorded pairs are logical device and register, not values. Starting from 0xFF shows which
// bits the first start clears and that the rest survive: bit 3 of 0xF5 (0xF7 left) and bits 6-7 of
// 0xF7 (0x3F left). The second start writes just 0xF6, replacing 10 with 20, and stopping writes 0
// there.
TEST_F(Board, OnlyTheFirstWatchdogStartPreparesItsModeRegisters) {
    SimulatedBoard board;
    board.logical[0x08][0xF5] = 0xFF;
    board.logical[0x08][0xF7] = 0xFF;
    JBoardDriver::setValue(JBoardDriver::START_WDT, 10);
    JBoardDriver::setValue(JBoardDriver::START_WDT, 20);
    std::vector<std::pair<uint8_t, uint8_t>> watchdog;
    for (const auto& w : board.configurationWrites)
        if (w.first == 0x08 && w.second != 0x30) watchdog.push_back(w);
    EXPECT_EQ(watchdog, (std::vector<std::pair<uint8_t, uint8_t>>{{8, 0xF5}, {8, 0xF7}, {8, 0xF6}, {8, 0xF6}}));
    EXPECT_EQ(board.logical[0x08][0xF5], 0xF7);
    EXPECT_EQ(board.logical[0x08][0xF7], 0x3F);
    EXPECT_EQ(board.logical[0x08][0xF6], 20);
    JBoardDriver::setValue(JBoardDriver::STOP_WDT, 0);
    EXPECT_EQ(board.logical[0x08][0xF6], 0);
    EXPECT_FALSE(board.inConfiguration);
}

// Register 0x20 holds 100, which would read as about 1.6 on the expected chip, so the 0.0 proves
// that the chip id is checked before the value is used.
TEST_F(Board, AnotherSuperIoChipIsLeftAndItsValuesReadZero) {
    SimulatedBoard board;
    board.chipId = 0x51;
    board.w83627[0x20] = 100;
    EXPECT_EQ(JBoardDriver::readSensor(JBoardDriver::VCORE), 0.0);
    EXPECT_FALSE(board.inConfiguration);
    EXPECT_TRUE(log_.has(JLOG_ERROR, "The super I/O chip is not a W83627HF"));
    EXPECT_FALSE(JBoardDriver::initSuperIo());
}

// One write-byte-data transaction after the SMBus set-up, as the simulated
// device answers it: the error text (empty: none) and the sleeps it took.
std::pair<std::string, int> writeOnce(SimulatedBoard& board) {
    // The transaction needs an open device and a finished set-up. The board is reached through the
    // driver, so the parameter just makes callers have one alive.
    EXPECT_TRUE(JBoardDriver::openDevice());
    EXPECT_TRUE(JBoardDriver::initSmbus());
    (void)board;
    // The sleep counter is shared by all boards, so the result is a difference taken after the
    // set-up.
    const int before = SimulatedBoard::sleeps();
    const std::string text = zt_test::messageOf(zt_test::thrown([] { JBoardDriver::smbusWriteByteData(0x2E, 1, 2); }));
    return {text, SimulatedBoard::sleeps() - before};
}

TEST_F(Board, SmbusTransactionsWaitAtMostFiveSleeps) {
    struct Row {
        const char* what;
        // Number of status reads that still find the transaction busy; 0 completes on the first
        // read and -1 never completes.
        int pollsToComplete;
        // Status read, counted from 1, that shows a device error, or -1 for none. Read 2 comes
        // after one sleep and read 6 after the fifth.
        int errorAtPoll;
        // Error bits added to the final status: 0x08 is reported as 0xa, because 0x02 is set as
        // well.
        uint8_t endBits;
        std::string text;
        int sleeps;
    };
    const Row rows[] = {
        {"at once", 0, -1, 0, "", 0},
        {"after two sleeps", 2, -1, 0, "", 2},
        {"on the read after the fifth sleep", 5, -1, 0, "", 5},
        {"never", -1, -1, 0, "SMBUS write timeout ! (addr 0x2e, cmd 0x1, data 0x2, status 0x1)", 5},
        {"device error early", -1, 2, 0, "SMBUS dev error ! (addr 0x2e, cmd 0x1, status 0x5)", 1},
        {"device error after the fifth sleep", -1, 6, 0,
         "SMBUS write timeout ! (addr 0x2e, cmd 0x1, data 0x2, status 0x5)", 5},
        {"bus error", 0, -1, 0x08, "SMBUS bus error ! (addr 0x2e, cmd 0x1, status 0xa)", 0},
        {"failed", 0, -1, 0x10, "SMBUS failed ! (addr 0x2e, cmd 0x1, status 0x12)", 0},
        {"alert", 0, -1, 0x20, "SMBUS alert ! (addr 0x2e, cmd 0x1, status 0x22)", 0},
    };
    // The sixth read is the limit. Completion seen there still succeeds, but a device error first
    // seen there is reported as a timeout, with the error bit showing in status 0x5.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SimulatedBoard board;
        board.pollsToComplete = r.pollsToComplete;
        board.errorAtPoll = r.errorAtPoll;
        board.endBits = r.endBits;
        EXPECT_EQ(writeOnce(board), std::make_pair(r.text, r.sleeps));
    }
}

// One failed lock is retried and the reading succeeds; two in a row make the driver give up before
// any transaction or set-up. The setter must fail the same way, so the failures are injected again
// before it is called.
TEST_F(Board, NothingGoesOnTheBusWithoutTheBridgeLock) {
    {
        SimulatedBoard board;
        board.lockFailures = 1;
        board.slaves[0x2E][0x25] = 40;
        EXPECT_EQ(JBoardDriver::readSensor(JBoardDriver::TEMP_CPU1), 40.0);
        EXPECT_TRUE(log_.has(JLOG_ERROR, "SMBUS lock failed, trying again..."));
    }
    log_.clear();
    SimulatedBoard board;
    board.lockFailures = 2;
    board.slaves[0x2E][0x25] = 40;
    EXPECT_EQ(JBoardDriver::readSensor(JBoardDriver::TEMP_CPU1), 0.0);
    EXPECT_TRUE(log_.has(JLOG_ERROR, "IOCTL_BRIDGE_LOCK seems to be dead locked"));
    EXPECT_TRUE(log_.has(JLOG_ERROR, "Error getting motherboard value TEMP_CPU1"));
    EXPECT_EQ(board.transactions, 0);
    EXPECT_EQ(board.pci[0x40], 0x06u) << "not even the set-up ran";
    board.lockFailures = 2;
    JBoardDriver::setValue(JBoardDriver::CPUFAN1, 9);
    EXPECT_TRUE(log_.has(JLOG_ERROR, "Error setting motherboard value CPUFAN1 to 9"));
}

TEST_F(Board, StatusLedsWriteTheirTwoBitsOfTheRightRegister) {
    SimulatedBoard board;
    JStatusLed::setStatus(JStatusLed::Led, 16, 3);
    ASSERT_FALSE(board.byteWrites.empty());
    // Four LEDs share a register, two bits each, starting at register 6. LED 16 has the top bits
    // of register 9, so state 3 turns 0x55 into 0xD5.
    EXPECT_EQ(board.byteWrites.back(), (SimulatedBoard::ByteWrite{0x62, 9, 0xD5}));

    // An empty write list means the call must leave the LEDs alone. LED 257 must not wrap round to
    // LED 1, and one UpgradeProcess call changes two neighbouring LEDs, 0x55 to 0x54 to 0x50.
    struct Row {
        int id, value, extra;
        std::vector<SimulatedBoard::ByteWrite> writes;
    };
    // Every LED starts in state 1 (0x55 in each selector register).
    const Row rows[] = {
        {JStatusLed::Led, 1, 8, {{0x62, 6, 0x54}}},  // the state's two bits only
        {JStatusLed::Led, 17, 0, {{0x63, 6, 0x54}}},
        {JStatusLed::Led, 33, 1, {}},
        {JStatusLed::Led, 0, 1, {}},
        {JStatusLed::Led, 256 + 1, 0, {}},
        {JStatusLed::UpgradeProcess, 0, 0, {}},
        {JStatusLed::UpgradeProcess, 1, 0, {{0x62, 8, 0x54}, {0x62, 8, 0x50}}},
        {JStatusLed::RaidHdStatus, 1, 0, {{0x63, 6, 0x54}, {0x63, 6, 0x54}}},
        {JStatusLed::RaidHdStatus, 1, 8, {}},
        {JStatusLed::RaidHdStatus, 1, 120, {}},
        {JStatusLed::RaidDiskStatus, 1, 3, {{0x63, 8, 0x54}, {0x63, 8, 0x54}}},
        {JStatusLed::RaidDiskStatus, 1, 6, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << JStatusLed::getStatusName(r.id) << " " << r.value << " " << r.extra);
        SimulatedBoard fresh;
        JStatusLed::setStatus(r.id, r.value, r.extra);
        // The first 16 writes on a fresh board belong to the set-up, so they are skipped. Rows
        // that expect no write rely on the set-up having run too, as the iterator would otherwise
        // pass the end.
        std::vector<SimulatedBoard::ByteWrite> after(fresh.byteWrites.begin() + 16, fresh.byteWrites.end());
        EXPECT_EQ(after, r.writes);
    }
    EXPECT_TRUE(log_.has(JLOG_ERROR, "JStatusLed::writeLed() called with invalid led index (33)"));
    EXPECT_STREQ(JStatusLed::getStatusName(JStatusLed::RaidDiskStatus), "UNKNOWN");
    EXPECT_STREQ(JStatusLed::getStatusName(JStatusLed::RaidHdStatus), "RaidHdStatus");
}

}  // namespace
