// The UART probe and remove of cpldserial under a fake kernel: which UARTs
// get registered and how, the order of the register accesses, and that a
// failing probe leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_kernel.h"

namespace cpldserial_test {
namespace {

constexpr phys_addr_t kDefaultWindow = 0xF0000000;
constexpr unsigned int kIrq = 21;
// The sum of 1 << 28, 1 << 24 and 1 << 6. Written as a number, it also catches a changed UPF_
// constant in the shim.
constexpr upf_t kExpectedFlags = 0x11000040;  // boot autoconf, shared IRQ, skip test

// A device pointer the probe only passes on; never dereferenced.
struct device* const kDevice = reinterpret_cast<struct device*>(0x1000);

// The values follow the field order of lbus_uart_config, so reordering that structure means
// reordering them here.
lbus_uart_config boardConfig(phys_addr_t window = kDefaultWindow) {
    return lbus_uart_config{window, kCpldWindowSize, kIrq, kDevice};
}

// Walks from the head, where the probe inserts each new node, so the line registered last comes
// first.
std::vector<int> listedLines(const lbus_uart_state& state) {
    std::vector<int> lines;
    for (const lbus_port* node = state.lbus_ports; node; node = node->next) lines.push_back(node->line);
    return lines;
}

std::vector<std::string> logTexts(const FakeKernel& kernel) {
    std::vector<std::string> texts;
    for (const LogLine& line : kernel.log) texts.push_back(line.text);
    return texts;
}

// Everything the probe can hold is given back.
void expectNothingHeld(const FakeKernel& kernel, const lbus_uart_state& state) {
    // Checks the fake's books as well as the probe's state, since a cleared pointer alone would
    // not show that the port, block or mapping behind it was given back. It holds after a failed
    // probe and after a release, but not between a successful probe and its release.
    EXPECT_FALSE(kernel.mapped);
    EXPECT_TRUE(kernel.registered.empty());
    EXPECT_TRUE(kernel.liveBlocks.empty());
    EXPECT_EQ(state.cpld_base, nullptr);
    EXPECT_EQ(state.lbus_ports, nullptr);
}

TEST(CpldSerialProbe, TestsEachUartAndRegistersItInTheOrderOfTheHardwareDialogue) {
    FakeKernel kernel;
    lbus_uart_state state{};
    lbus_uart_config config = boardConfig();
    ASSERT_EQ(lbus_probe_uarts(&state, &config), 0);

    // One tick of settling after each write: 1,000,000 / HZ microseconds.
    const std::string settle = "sleep " + std::to_string(1000000 / HZ);
    // The whole sequence is compared, so an extra, missing or swapped access fails. The offsets
    // are the UART's base plus the register number: 0x30 + 3 = 33 for line control and 0x40 + 7 =
    // 47 for scratch. Each "alloc" stands before its "register", so a failed allocation never
    // leaves a port that no list node remembers.
    EXPECT_EQ(kernel.events, (std::vector<std::string>{
                                 "map f0000000+200000",
                                 "write 33=00",
                                 settle,
                                 "write 37=aa",
                                 settle,
                                 "read 37=aa",
                                 "alloc",
                                 "register 30 -> 4",
                                 "write 43=00",
                                 settle,
                                 "write 47=aa",
                                 settle,
                                 "read 47=aa",
                                 "alloc",
                                 "register 40 -> 5",
                             }));
    lbus_release_uarts(&state);
}

TEST(CpldSerialProbe, HandsEachUartToThe8250CoreWithTheBoardsWiring) {
    // A board revision may move the window: every address follows it.
    for (phys_addr_t window : {kDefaultWindow, phys_addr_t{0xE8000000}}) {
        // Names the window in any failure message, as both rounds run the same checks.
        SCOPED_TRACE(window);
        FakeKernel kernel(window);
        lbus_uart_state state{};
        lbus_uart_config config = boardConfig(window);
        ASSERT_EQ(lbus_probe_uarts(&state, &config), 0);
        // Stops the test before at() could throw on a missing line.
        ASSERT_EQ(kernel.registered.size(), 2u);
        // membase is checked against the mapped address and mapbase against the physical one. For
        // the second UART in the moved window, mapbase is 0xE8000000 + 0x30 + 16 = 0xE8000040.
        auto* base = static_cast<unsigned char*>(state.cpld_base);
        for (int index = 0; index < 2; ++index) {
            const uart_port& port = kernel.registered.at(4 + index);
            EXPECT_EQ(port.membase, base + 0x30 + 16 * index);
            EXPECT_EQ(port.mapbase, window + 0x30 + 16 * index);
            EXPECT_EQ(port.irq, kIrq);
            EXPECT_EQ(port.uartclk, 7372800u);
            EXPECT_EQ(port.regshift, 0);
            EXPECT_EQ(port.iotype, UPIO_MEM);
            EXPECT_EQ(port.flags, kExpectedFlags);
            EXPECT_EQ(port.dev, kDevice);
        }
        lbus_release_uarts(&state);
        expectNothingHeld(kernel, state);
    }
}

TEST(CpldSerialProbe, RegistersTheUartsThatAnswerTheirScratchRegister) {
    // Only the start of this line is fixed, because the mapped address printed after it differs
    // from run to run.
    const std::string mapLine = "cpld phy_base=f0000000   virt_base=";
    const std::string answer0 = "test reg f0000037 write =aa  read=aa\n";
    const std::string answer1 = "test reg f0000047 write =aa  read=aa\n";
    const std::string silent0 = "test reg f0000037 write =aa  read=ff\n";
    const std::string silent1 = "test reg f0000047 write =aa  read=ff\n";
    const std::string missing0 = "uart on memory f0000030 was not available \n\n";
    const std::string missing1 = "uart on memory f0000040 was not available \n\n";
    struct Case {
        const char* name;
        bool fitted0, fitted1;
        int result;
        std::vector<int> lines;  // newest first
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"both", true, true, 0, {5, 4}, {mapLine, answer0, answer1}},
        {"only the first", true, false, 0, {4}, {mapLine, answer0, silent1, missing1}},
        {"only the second", false, true, 0, {4}, {mapLine, silent0, missing0, answer1}},
        {"none", false, false, -ENODEV, {}, {mapLine, silent0, missing0, silent1, missing1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel kernel;
        kernel.uartFitted[0] = c.fitted0;
        kernel.uartFitted[1] = c.fitted1;
        lbus_uart_state state{};
        lbus_uart_config config = boardConfig();
        EXPECT_EQ(lbus_probe_uarts(&state, &config), c.result);
        EXPECT_EQ(listedLines(state), c.lines);

        std::vector<std::string> texts = logTexts(kernel);
        // Must stop the case on a mismatch, since the checks below index both lists by the same i.
        ASSERT_EQ(texts.size(), c.log.size());
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(texts[0].rfind(mapLine, 0), 0u) << texts[0];
        EXPECT_EQ(texts[0].substr(texts[0].size() - 2), "\n\n");
        for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(texts[i], c.log[i]);
        // No registration is refused in these cases, so the notice level must not appear.
        for (const LogLine& line : kernel.log) EXPECT_EQ(line.level, 'd') << line.text;

        // Release is called only after a success. A failed probe has to have cleaned up by itself,
        // which the checks after this block then prove.
        if (c.result == 0) {
            EXPECT_TRUE(kernel.mapped);
            EXPECT_EQ(kernel.registered.size(), c.lines.size());
            lbus_release_uarts(&state);
        }
        expectNothingHeld(kernel, state);
        // One unmap is expected on both paths, whether the probe or the release did it.
        EXPECT_EQ(kernel.unmaps, 1);
    }
}

TEST(CpldSerialProbe, RemoveUnregistersNewestFirstAndUnmapsOnce) {
    FakeKernel kernel;
    lbus_uart_state state{};
    lbus_uart_config config = boardConfig();
    ASSERT_EQ(lbus_probe_uarts(&state, &config), 0);
    // Drops the probe's events so that the comparison below sees only those of the remove.
    kernel.events.clear();

    lbus_release_uarts(&state);
    EXPECT_EQ(kernel.events, (std::vector<std::string>{"unregister 5", "free", "unregister 4", "free", "unmap"}));
    expectNothingHeld(kernel, state);

    // A second remove finds nothing to give back.
    kernel.events.clear();
    // The first release left both pointers NULL, so its loop and its unmap are skipped.
    lbus_release_uarts(&state);
    EXPECT_TRUE(kernel.events.empty());
    EXPECT_EQ(kernel.unmaps, 1);
}

TEST(CpldSerialProbe, AFailingProbeGivesBackWhatItTook) {
    struct Case {
        const char* name;
        bool failMap;
        int failAllocation;
        std::set<int> refuse;
        int result;
        std::vector<std::string> tail;  // the events after the last register access
    };
    const Case cases[] = {
        {"the window cannot be mapped", true, 0, {}, -ENOMEM, {"map f0000000+200000"}},
        {"the first node cannot be allocated", false, 1, {}, -ENOMEM, {"read 37=aa", "alloc", "unmap"}},
        {"the second node cannot be allocated",
         false,
         2,
         {},
         -ENOMEM,
         {"read 47=aa", "alloc", "unregister 4", "free", "unmap"}},
        {"both registrations are refused",
         false,
         0,
         {1, 2},
         -ENODEV,
         {"read 47=aa", "alloc", "register 40 refused", "free", "unmap"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel kernel;
        kernel.failMap = c.failMap;
        kernel.failAllocation = c.failAllocation;
        kernel.refuseRegistration = c.refuse;
        lbus_uart_state state{};
        lbus_uart_config config = boardConfig();
        EXPECT_EQ(lbus_probe_uarts(&state, &config), c.result);
        expectNothingHeld(kernel, state);
        // Without this stop, a tail longer than the recorded events would move the iterator below
        // before the start of the vector.
        ASSERT_GE(kernel.events.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(kernel.events.end() - c.tail.size(), kernel.events.end()), c.tail);
        // When ioremap fails there is no mapping, so an unmap would itself be an error.
        EXPECT_EQ(kernel.unmaps, c.failMap ? 0 : 1);
    }
}

TEST(CpldSerialProbe, ARefusedRegistrationSkipsThatUartAtNoticeLevel) {
    FakeKernel kernel;
    // Refuses the first call only, which is the one for UART 0 at offset 0x30.
    kernel.refuseRegistration = {1};
    lbus_uart_state state{};
    lbus_uart_config config = boardConfig();
    ASSERT_EQ(lbus_probe_uarts(&state, &config), 0);

    EXPECT_EQ(listedLines(state), std::vector<int>{4});
    EXPECT_EQ(kernel.registered.at(4).mapbase, kDefaultWindow + 0x40);
    EXPECT_EQ(kernel.liveBlocks.size(), 1u);  // the refused UART's node is freed
    // The four lines are the mapping, UART 0's scratch test, the refusal and UART 1's scratch
    // test, which puts the notice at index 2.
    ASSERT_EQ(kernel.log.size(), 4u);
    EXPECT_EQ(kernel.log[2].level, '5');
    EXPECT_EQ(kernel.log[2].text, "cpldserial: register_serial()  irq 21 failed\n");

    lbus_release_uarts(&state);
    expectNothingHeld(kernel, state);
}

}  // namespace
}  // namespace cpldserial_test
