/*
 * Finding the CPLD's two 16550 UARTs and handing them to the 8250 serial
 * core. This is the whole of the driver's probe and remove, apart from the
 * platform-bus glue in cpldserial_module.c, so that it can be exercised in
 * user space against a fake register file.
 */
#ifndef CPLDSERIAL_LBUS_UART_PORTS_H
#define CPLDSERIAL_LBUS_UART_PORTS_H

#include "lbus_kernel.h"

enum {
    kCpldWindowSize = 0x200000,  /* bytes of the CPLD window that are mapped */
    kLbusUartCount = 2,          /* UART positions in the CPLD */
    kLbusUartFirstOffset = 0x30, /* CPLD offset of UART 0's registers */
    kLbusUartStride = 16,        /* distance from one UART's registers to the next */
    kLbusScratchPattern = 0xAA,  /* written to and read back from the scratch register */
    kLbusUartClock = 7372800,    /* Hz, the UARTs' input clock */
};

/* One UART registered with the 8250 core: the serial line it was given. */
struct lbus_port {
    struct lbus_port* next;
    int line;
};

/* Where the UARTs are and how they are wired. */
struct lbus_uart_config {
    phys_addr_t phys_base;     /* physical address of the CPLD window */
    unsigned long window_size; /* bytes to map from phys_base */
    unsigned int irq;          /* Linux interrupt number shared by both UARTs */
    struct device* dev;        /* the bound device, parent of the serial ports */
};

/*
 * What a successful probe holds until remove: the mapped window and the
 * registered ports, newest first. Both are empty (NULL) when nothing is held.
 */
struct lbus_uart_state {
    void __iomem* cpld_base;
    struct lbus_port* lbus_ports;
};

/*
 * Maps the window, tests each UART position with its scratch register and
 * registers every UART that answers. Needs an empty state; sleeps, so it
 * runs only in process context.
 * Returns 0 with the window mapped and one or two ports in the state;
 * -ENOMEM when the window cannot be mapped or a list node cannot be
 * allocated; -ENODEV when no UART could be registered. On failure nothing
 * is left behind: the ports already registered are unregistered, the nodes
 * freed and the window unmapped, and the state is empty again.
 */
int lbus_probe_uarts(struct lbus_uart_state* state, const struct lbus_uart_config* config);

/*
 * Undoes a successful probe: unregisters the ports newest first, frees
 * their nodes and unmaps the window once. Leaves the state empty; does
 * nothing for an empty state.
 */
void lbus_release_uarts(struct lbus_uart_state* state);

#endif /* CPLDSERIAL_LBUS_UART_PORTS_H */
