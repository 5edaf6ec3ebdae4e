// The kernel services of lbus_uart_ports.c, declared for a user-space build
// with the kernel's names, types and constant values. The test fixture
// (fake_kernel.cpp) implements the functions over a fake register file and
// records every call. Only what the probe uses is here.
#pragma once

#include <errno.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define __iomem

typedef uint8_t u8;
typedef uint64_t phys_addr_t;
typedef unsigned int gfp_t;
typedef uint64_t upf_t;

#define GFP_KERNEL ((gfp_t)0xcc0u)

// <linux/serial_reg.h>
#define UART_LCR 3
#define UART_SCR 7

// <linux/serial_core.h>
#define UPIO_MEM 2
#define UPF_SKIP_TEST ((upf_t)1 << 6)
#define UPF_SHARE_IRQ ((upf_t)1 << 24)
#define UPF_BOOT_AUTOCONF ((upf_t)1 << 28)

// The board kernel's tick and <linux/time64.h>.
#define HZ 250
#define USEC_PER_SEC 1000000L

// <linux/printk.h>: a level is SOH and one character before the text.
#define KERN_SOH "\001"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_DEFAULT KERN_SOH "d"
#define pr_notice(fmt, ...) printk(KERN_NOTICE fmt, ##__VA_ARGS__)

struct device;

struct uart_port {
    unsigned char __iomem* membase;
    phys_addr_t mapbase;
    unsigned int irq;
    unsigned int uartclk;
    unsigned char regshift;
    unsigned char iotype;
    upf_t flags;
    struct device* dev;
};

struct uart_8250_port {
    struct uart_port port;
};

void __iomem* ioremap(phys_addr_t offset, size_t size);
void iounmap(volatile void __iomem* addr);
u8 readb(const volatile void __iomem* addr);
void writeb(u8 value, volatile void __iomem* addr);
void* kmalloc(size_t size, gfp_t flags);
void kfree(const void* block);
int serial8250_register_8250_port(const struct uart_8250_port* up);
void serial8250_unregister_port(int line);
void fsleep(unsigned long usecs);
int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
