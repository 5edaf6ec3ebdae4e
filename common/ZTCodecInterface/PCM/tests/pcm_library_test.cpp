// The library additions the PCM plug-in's build carries: the model-type
// table with the "Orbiton 1605 D" and its board detection over a registry
// of the test's own, the fan divisors of the hardware monitor over a fake
// port bridge, and 64-bit parameters of XML documents.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "JLog.h"
#include "ZTXml.h"
#include "ZTXmlParams.h"
#include "jboarddriver.h"
#include "jerror.h"
#include "jregistryw.h"
#include "log_capture.h"
#include "modeltypes.h"
#include "private_registry.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/thrown_error.h"

namespace {

constexpr const char* kEnumKey = "SYSTEM\\CurrentControlSet\\Services\\usbehci\\Enum";
constexpr const char* kModelKey = "SOFTWARE\\Velarion\\ProtoImage";

// Looks for the text anywhere in a message of exactly this level. An empty text matches any
// message of the level.
bool logged(const zt_test::JLogCapture& log, int level, const std::string& text) {
    for (const JLogMsg& m : log.messages())
        if (m.level == level && m.text.find(text) != std::string::npos) return true;
    return false;
}

class PcmBuildModelTypes : public ::testing::Test {
protected:
    // Each test starts without a model and without controller entries, whatever the test before it
    // wrote.
    void SetUp() override {
        JSystemRegistryKey::deleteKey(JREG_LOCAL_MACHINE, kEnumKey);
        JSystemRegistryKey::deleteKey(JREG_LOCAL_MACHINE, kModelKey);
    }
    static void setModel(const char* name) {
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, kModelKey, JREG_KEY_ALL_ACCESS);
        key.writeString("Model", name);
    }
    // Writes the values under the given names plus "Count", the number of them. Values from an
    // earlier call are not removed here, so a test deletes the key before it writes another set.
    static void setEnum(const std::vector<std::pair<const char*, const char*>>& values) {
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, kEnumKey, JREG_KEY_ALL_ACCESS);
        for (const auto& [name, text] : values) key.writeString(name, text);
        key.writeDword("Count", static_cast<uint32_t>(values.size()));
    }
};

// With 21 entries the valid indexes are 0 to 20, and 21 is answered with "Unknown". Names are
// compared whole and without regard to case: "Orbiton 1605" gives 16 although it is the beginning
// of entry 20.
TEST_F(PcmBuildModelTypes, TheTableHasThe1605D) {
    EXPECT_EQ(ZTModelType::kModelCount, 21);
    EXPECT_STREQ(ZTModelType::getModelName(20), "Orbiton 1605 D");
    EXPECT_EQ(ZTModelType::modelFromName("orbiton 1605 d"), 20);
    EXPECT_EQ(ZTModelType::modelFromName("Orbiton 1605"), 16);
    EXPECT_STREQ(ZTModelType::getModelName(21), "Unknown");
}

TEST_F(PcmBuildModelTypes, SoftwareTypeOfEachHardwareType) {
    struct Row {
        const char* model;  // "" : none in the registry
        int software;
    };
    // The expected software type for each model name in the registry. No controller key exists
    // here, so "Orbiton 1600" comes out as 16; with the matching controller it would be 20, as the
    // next test shows.
    const Row rows[] = {
        {"Veskora HD", 17},
        {"Orbiton 3100", 12},
        {"Scene Analytics Appliance", 11},
        {"Enhanced Central Archive Appliance", 10},
        {"Orbiton 1600", 16},
        {"Tamrix Duo", 0},
        {"Orbiton 1605 D", 0},
        {"", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        // Without this the last row, which writes no model, would still find the one of the row
        // before.
        JSystemRegistryKey::deleteKey(JREG_LOCAL_MACHINE, kModelKey);
        if (*row.model) setModel(row.model);
        EXPECT_EQ(ZTModelType::defaultSoftwareType(), row.software);
    }
}

// The hardware model stays the same throughout; what changes is the list of USB controllers, and
// with it the software type, 20 or 16.
TEST_F(PcmBuildModelTypes, The1605IsToldApartByItsUsbController) {
    setModel("Orbiton 1600");  // hardware type 15
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);

    // The controller's string in the second of several values.
    setEnum({{"0", "PCI\\VEN_8086&DEV_24DD&SUBSYS_00000000\\3&61aaa01&0&EF"},
             {"1", "PCI\\VEN_1033&DEV_00E0&SUBSYS_202017DC&REV_04\\4&1b2d1fb8&0&2240"},
             {"2", "PCI\\VEN_1106&DEV_3104\\5&2"}});
    EXPECT_TRUE(ZTModelType::autoDetectModelType());
    EXPECT_EQ(ZTModelType::defaultSoftwareType(), 20);

    // Other controllers only.
    JSystemRegistryKey::deleteKey(JREG_LOCAL_MACHINE, kEnumKey);
    // The second value has the right vendor and subsystem but device 00E1 in place of 00E0, so a
    // match on part of the string is not enough.
    setEnum({{"0", "PCI\\VEN_8086&DEV_24DD"}, {"1", "PCI\\VEN_1033&DEV_00E1&SUBSYS_202017DC"}});
    EXPECT_FALSE(ZTModelType::autoDetectModelType());
    EXPECT_EQ(ZTModelType::defaultSoftwareType(), 16);

    // No key at all: the caught error and the warning, and the 1605.
    JSystemRegistryKey::deleteKey(JREG_LOCAL_MACHINE, kEnumKey);
    // Drops what the first two detections logged, so the checks below see the messages of this one
    // alone.
    log.clear();
    EXPECT_FALSE(ZTModelType::autoDetectModelType());
    EXPECT_TRUE(logged(log, JLOG_EXCEPTION, "")) << "the caught error";
    EXPECT_TRUE(logged(log, JLOG_WARNING,
                       "autoDetectModelType(): Could not open SYSTEM\\CurrentControlSet\\Services\\usbehci\\Enum "
                       "from registry...\n"));
    EXPECT_EQ(ZTModelType::defaultSoftwareType(), 16);
}

// The hardware monitor's registers behind its index and data ports.
class FakeMonitor : public JBoardDriver::PortAccess {
public:
    // A write to the index port selects a register, and a write to the data port stores into the
    // selected one. The list of writes keeps register numbers, not values.
    void writePort(unsigned port, unsigned size, uint32_t value) override {
        EXPECT_EQ(size, 1u);
        if (port == JBoardDriver::kDefaultMonitorIndexPort) {
            selected = value;
        } else {
            EXPECT_EQ(port, JBoardDriver::kDefaultMonitorDataPort);
            registers[selected] = static_cast<uint8_t>(value);
            writes.push_back(selected);
        }
    }
    uint32_t readPort(unsigned port, unsigned size) override {
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(port, JBoardDriver::kDefaultMonitorDataPort);
        // Fails on a read of any register besides the three that hold divisor bits.
        if (selected != 0x5D && selected != 0x4B && selected != 0x47) ADD_FAILURE() << "read of " << selected;
        EXPECT_EQ(registers[0x4E], 0) << "bank 0 selected before any read";
        return registers[selected];
    }
    // Register 0x4E starts at a value other than 0, so a driver that reads before selecting bank 0
    // fails the check in readPort.
    std::map<unsigned, uint8_t> registers{{0x4E, 0x80}};
    std::vector<unsigned> writes;
    unsigned selected = 0;
};

TEST(PcmBuildBoardDriver, FanDivisors) {
    struct Row {
        int fan;
        uint8_t r5d, r4b, r47;
        unsigned divisor;
    };
    // The divisor is 2 to the power of a three-bit code. The high bit is in 0x5D: bit 7 for fan 3,
    // bit 5 for fan 4, bit 6 for fan 6. The low two are bits 7-6 of 0x4B for fan 3, and bits 5-4
    // or 7-6 of 0x47 for fans 4 and 6. Fan 3 with 0x00 and 0xC0 has code 3, divisor 8; with 0x80
    // it has code 7, divisor 128. The last row of each group sets the unrelated bits to show that
    // they are masked out.
    const Row rows[] = {
        {3, 0x80, 0xC0, 0x00, 128}, {3, 0x00, 0xC0, 0x00, 8}, {3, 0x7F, 0x40, 0xFF, 2},
        {4, 0x20, 0x00, 0x30, 128}, {4, 0x00, 0xFF, 0x10, 2}, {4, 0xDF, 0xFF, 0xCF, 1},
        {6, 0x40, 0x00, 0xC0, 128}, {6, 0x00, 0xFF, 0x80, 4}, {6, 0xBF, 0xFF, 0x3F, 1},
    };
    for (const Row& row : rows) {
        // The cast makes the register print as a number and not as a character.
        SCOPED_TRACE(::testing::Message() << "fan " << row.fan << " 0x5D " << int(row.r5d));
        FakeMonitor monitor;
        monitor.registers[0x5D] = row.r5d;
        monitor.registers[0x4B] = row.r4b;
        monitor.registers[0x47] = row.r47;
        JBoardDriver board(&monitor);
        EXPECT_EQ(board.getFanDivisor(row.fan), row.divisor);
        // The bank selection is the one register write allowed; the monitor's settings stay as
        // they were.
        EXPECT_EQ(monitor.writes, std::vector<unsigned>{0x4E});
    }
    // Numbers other than 3, 4 and 6 end in an exception instead of a made-up divisor.
    for (int fan : {1, 2, 5, 7}) {
        FakeMonitor monitor;
        JBoardDriver board(&monitor);
        EXPECT_EQ(zt_test::messageOf(zt_test::thrown([&] { board.getFanDivisor(fan); })),
                  "Fan divisor supported only for FAN3, FAN4, and FAN7 components")
            << fan;
    }
    // Without the appliance board's bridge driver every access fails.
    JBoardDriver none;
    EXPECT_NE(zt_test::thrown([&] { none.getFanDivisor(3); }), nullptr);
}

// The XML library is started and shut down around each test. Parameter objects are locals of the
// test body, so they are gone before the shutdown.
class PcmBuildLongParams : public ::testing::Test {
protected:
    void SetUp() override { ZTXml::initialize(); }
    void TearDown() override { ZTXml::shutdown(); }
};

TEST_F(PcmBuildLongParams, ReadWriteAndCreate) {
    ZTXmlParams p(true, "ConfigParams", nullptr);
    // Big is the largest 64-bit value, 2^64 - 1, and Over is one more. The other entries are texts
    // that a plain strtoull would partly accept, such as a sign or a leading blank.
    ASSERT_EQ(p.setConfig("<ConfigParams><Sub><Big>18446744073709551615</Big><Zero>0</Zero><Bad>abc</Bad>"
                          "<Minus>-1</Minus><Plus>+5</Plus><Over>18446744073709551616</Over><Blank> 5</Blank>"
                          "</Sub></ConfigParams>",
                          false),
              0);
    EXPECT_EQ(p.getLongParam("Big", "Sub"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(p.getLongParam("Zero", "Sub"), 0u);
    // Only plain digits within range count as a number. A malformed value and a missing one throw
    // the same message; the log tells them apart.
    for (const char* name : {"Bad", "Minus", "Plus", "Over", "Blank", "Missing"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        EXPECT_EQ(zt_test::messageOf(zt_test::thrown([&] { p.getLongParam(name, "Sub"); })),
                  std::string("XmlParamsError: Param ") + name + " in SubNode Sub");
        if (std::string(name) == "Bad") {
            EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                                     "longFromNode(): Could not convert content of a Node to long value (abc)."));
        }
    }

    // Setting replaces an existing parameter and returns false for a missing one without throwing.
    // The value needs more than 32 bits, so a truncation would show.
    EXPECT_TRUE(p.setLongParam("Zero", "Sub", 0x123456789ABCull));
    EXPECT_EQ(p.getLongParam("Zero", "Sub"), 0x123456789ABCull);
    EXPECT_FALSE(p.setLongParam("Missing", "Sub", 1));

    {
        LogCapture log;
        // Creating a parameter that already exists is no error: it logs a warning and still
        // returns a value.
        EXPECT_EQ(p.createLongParam("Big", "Sub", std::numeric_limits<uint64_t>::max()),
                  std::numeric_limits<uint64_t>::max());
        EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                                 "createLongParam(): a parameter named Big already exists under subpath Sub!!!"));
        EXPECT_EQ(p.getLongParam("Big", "Sub"), std::numeric_limits<uint64_t>::max());
    }
    // The subpath "Other" does not exist yet and is made along with the parameter. 5000000000 lies
    // above 2^32, and the last argument marks the parameter as dynamic.
    EXPECT_EQ(p.createLongParam("Fresh", "Other", 5000000000ull, true), 5000000000ull);
    EXPECT_EQ(p.getLongParam("Fresh", "Other"), 5000000000ull);
    EXPECT_TRUE(p.isDynamic("Fresh", "Other"));
}

}  // namespace
