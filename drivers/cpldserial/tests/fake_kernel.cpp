/*
 * Backs the kernel functions the UART probe calls with one in-memory object, so the probe's real
 * code runs in user space. Each extern "C" function at the end forwards to the object that the
 * constructor stored in gKernel, so a FakeKernel must exist before the probe is called and outlive
 * the release. The calls share the mapped flag, the register bytes, the live blocks and the
 * registered lines, and misuse is detected by comparing each call with that state. Injected
 * failures are recorded as events too, so a test can see where the probe stopped.
 */
#include "fake_kernel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace cpldserial_test {
namespace {

FakeKernel* gKernel = nullptr;

// Pads with zeros up to width, and width 0 gives the shortest form: hex(0x33) is "33", hex(0, 2)
// is "00".
std::string hex(unsigned long long value, int width = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llx", width, value);
    return text;
}

}  // namespace

FakeKernel::FakeKernel(phys_addr_t window) : m_window(window), m_registers(kCpldWindowSize, 0) {
    EXPECT_EQ(gKernel, nullptr) << "one fake kernel at a time";
    gKernel = this;
}

FakeKernel::~FakeKernel() {
    // Blocks a failed test left behind are freed here; tests that check for leaks must look at
    // liveBlocks before this runs.
    for (const void* block : liveBlocks) std::free(const_cast<void*>(block));
    gKernel = nullptr;
}

FakeKernel& FakeKernel::current() {
    if (!gKernel) {
        ADD_FAILURE() << "a kernel call without a fake kernel";
        // A reference has to be returned and there is no object to refer to, so the process stops
        // here.
        std::abort();
    }
    return *gKernel;
}

long FakeKernel::offsetOf(const volatile void* addr, const char* what) const {
    auto* byte = static_cast<const volatile uint8_t*>(addr);
    const volatile uint8_t* base = m_registers.data();
    // The register bytes outlive the mapping, so only the mapped flag catches an access after
    // iounmap.
    if (!mapped || byte < base || byte >= base + m_registers.size()) {
        ADD_FAILURE() << what << " outside the mapped window";
        return -1;
    }
    return static_cast<long>(byte - base);
}

void* FakeKernel::ioremap(phys_addr_t offset, size_t size) {
    events.push_back("map " + hex(offset) + "+" + hex(size));
    EXPECT_FALSE(mapped) << "the window is mapped twice";
    // Returning before mapped is set means a failed mapping leaves nothing to unmap.
    if (failMap) return nullptr;
    EXPECT_EQ(offset, m_window);
    EXPECT_EQ(size, static_cast<size_t>(kCpldWindowSize));
    mapped = true;
    return m_registers.data();
}

void FakeKernel::iounmap(volatile void* addr) {
    events.push_back("unmap");
    EXPECT_TRUE(mapped) << "unmapping a window that is not mapped";
    EXPECT_EQ(addr, static_cast<volatile void*>(m_registers.data()));
    mapped = false;
    ++unmaps;
}

u8 FakeKernel::readb(const volatile void* addr) {
    long offset = offsetOf(addr, "read");
    if (offset < 0) return 0xFF;
    long uart = (offset - kLbusUartFirstOffset) / kLbusUartStride;
    // Only the first 8 bytes of each 16-byte stride belong to a UART: 0x47 gives uart 1 and lies
    // below 0x48, while 0x38 is in the gap after UART 0. The lower bound is needed because
    // division truncates towards zero, so 0x2f would also give uart 0. The result also guards the
    // index into uartFitted.
    bool inUart = offset >= kLbusUartFirstOffset && uart < kLbusUartCount &&
                  offset < kLbusUartFirstOffset + kLbusUartStride * uart + 8;
    u8 value = inUart && !uartFitted[uart] ? 0xFF : m_registers[offset];
    events.push_back("read " + hex(offset) + "=" + hex(value, 2));
    return value;
}

void FakeKernel::writeb(u8 value, volatile void* addr) {
    long offset = offsetOf(addr, "write");
    if (offset < 0) return;
    events.push_back("write " + hex(offset) + "=" + hex(value, 2));
    m_registers[offset] = value;
}

void* FakeKernel::kmalloc(size_t size) {
    events.push_back("alloc");
    // The count starts at 1, so a failAllocation of 0 never matches.
    if (++m_allocations == failAllocation) return nullptr;
    void* block = std::malloc(size);
    liveBlocks.insert(block);
    return block;
}

void FakeKernel::kfree(const void* block) {
    if (!block) return;
    events.push_back("free");
    // An unknown block is reported but not passed to free, which would corrupt the heap.
    if (liveBlocks.erase(block) == 0) {
        ADD_FAILURE() << "freeing a block that was not allocated";
        return;
    }
    std::free(const_cast<void*>(block));
}

int FakeKernel::registerPort(const uart_8250_port* up) {
    long offset = offsetOf(up->port.membase, "a port's registers");
    std::string name = "register " + hex(offset < 0 ? 0 : offset);
    if (refuseRegistration.count(++m_registrations)) {
        events.push_back(name + " refused");
        return -ENOSPC;
    }
    int line = nextLine++;
    events.push_back(name + " -> " + std::to_string(line));
    // The port is copied because the caller's structure lives on its stack.
    registered[line] = up->port;
    return line;
}

void FakeKernel::unregisterPort(int line) {
    events.push_back("unregister " + std::to_string(line));
    EXPECT_EQ(registered.erase(line), 1u) << "line " << line << " is not registered";
}

void FakeKernel::sleep(unsigned long usecs) { events.push_back("sleep " + std::to_string(usecs)); }

void FakeKernel::printk(const std::string& message) {
    // "\001d" before a text becomes level 'd', and both characters are cut from the stored text.
    if (message.size() >= 2 && message[0] == '\001')
        log.push_back({message[1], message.substr(2)});
    else
        log.push_back({0, message});
}

}  // namespace cpldserial_test

// The shim's functions, as the probe calls them.
using cpldserial_test::FakeKernel;

extern "C" {

void* ioremap(phys_addr_t offset, size_t size) { return FakeKernel::current().ioremap(offset, size); }
void iounmap(volatile void* addr) { FakeKernel::current().iounmap(addr); }
u8 readb(const volatile void* addr) { return FakeKernel::current().readb(addr); }
void writeb(u8 value, volatile void* addr) { FakeKernel::current().writeb(value, addr); }
void* kmalloc(size_t size, gfp_t flags) {
    // The flags are checked here because the fake's own kmalloc takes only the size.
    EXPECT_EQ(flags, GFP_KERNEL);
    return FakeKernel::current().kmalloc(size);
}
void kfree(const void* block) { FakeKernel::current().kfree(block); }
int serial8250_register_8250_port(const struct uart_8250_port* up) { return FakeKernel::current().registerPort(up); }
void serial8250_unregister_port(int line) { FakeKernel::current().unregisterPort(line); }
void fsleep(unsigned long usecs) { FakeKernel::current().sleep(usecs); }

int printk(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char text[512];
    // Text beyond 511 characters is cut, while the returned length is that of the full text.
    int length = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    FakeKernel::current().printk(text);
    return length;
}
}
