// A stand-in for the kernel under lbus_uart_ports.c: the CPLD window as a
// fake register file with UARTs that are fitted or not, the allocator, the
// 8250 core's registration and the kernel log. It records every call in
// order and fails the running test on an access the kernel would not
// survive (outside the window, after unmapping, an unknown line or block).
#pragma once

extern "C" {
#include "lbus_uart_ports.h"
}

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cpldserial_test {

struct LogLine {
    char level;  // the character after SOH ('5' notice, 'd' default), 0 for none
    std::string text;
};

class FakeKernel {
public:
    // Installs itself as the kernel the shim's functions reach; one at a time.
    explicit FakeKernel(phys_addr_t window = 0xF0000000);
    ~FakeKernel();
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    // The board: a UART that is not fitted reads 0xFF (the floating bus).
    bool uartFitted[kLbusUartCount] = {true, true};
    // Failures to inject, by the 1-based number of the call (0: none).
    bool failMap = false;
    int failAllocation = 0;
    std::set<int> refuseRegistration;
    // Lines the 8250 core hands out, counting up (ttyS0..3 are the PC's).
    int nextLine = 4;

    // What happened, in order: "map f0000000+200000", "write 33=00",
    // "sleep 4000", "read 37=aa", "alloc", "register 30 -> 4",
    // "register 30 refused", "unregister 4", "free", "unmap".
    std::vector<std::string> events;
    std::vector<LogLine> log;
    // The ports the 8250 core holds now, by line, as they were handed over.
    std::map<int, uart_port> registered;
    std::set<const void*> liveBlocks;
    bool mapped = false;
    int unmaps = 0;

    // The shim's functions.
    void* ioremap(phys_addr_t offset, size_t size);
    void iounmap(volatile void* addr);
    u8 readb(const volatile void* addr);
    void writeb(u8 value, volatile void* addr);
    void* kmalloc(size_t size);
    void kfree(const void* block);
    int registerPort(const uart_8250_port* up);
    void unregisterPort(int line);
    void sleep(unsigned long usecs);
    void printk(const std::string& message);

    static FakeKernel& current();

private:
    // Offset of addr in the mapped window; fails the test and answers -1
    // when it is not in it.
    long offsetOf(const volatile void* addr, const char* what) const;

    phys_addr_t m_window;
    std::vector<uint8_t> m_registers;
    int m_allocations = 0;
    int m_registrations = 0;
};

}  // namespace cpldserial_test
