/*
 * Probe and remove of the CPLD's UARTs (see lbus_uart_ports.h).
 *
 * The log lines keep the texts the board's logs have always shown. Two
 * things differ from the 2.6 driver on purpose: the virtual address of the
 * window is printed hashed (%p), as the kernel wants of every pointer it
 * logs, and a probe that fails gives back everything it took, because the
 * driver core never runs remove for a device whose probe failed.
 */
#include "lbus_uart_ports.h"

/* One timer tick, the settling time the CPLD needs after a register write. */
#define LBUS_SETTLE_USECS (USEC_PER_SEC / HZ)

/* Physical address of register reg of UART index. */
static unsigned long long lbus_uart_phys(const struct lbus_uart_config* config, int index, int reg) {
    return (unsigned long long)config->phys_base + kLbusUartFirstOffset + kLbusUartStride * index + reg;
}

/*
 * Writes 0 to the line control register and the scratch pattern to the
 * scratch register, letting the CPLD settle after each write, and answers
 * whether the pattern reads back. readb and writeb are the ordered
 * accessors, so no further barrier is needed between them.
 */
static bool lbus_uart_answers(const struct lbus_uart_config* config, u8 __iomem* regs, int index) {
    u8 got;

    writeb(0, regs + UART_LCR);
    fsleep(LBUS_SETTLE_USECS);
    writeb(kLbusScratchPattern, regs + UART_SCR);
    fsleep(LBUS_SETTLE_USECS);
    got = readb(regs + UART_SCR);
    printk(KERN_DEFAULT "test reg %llx write =%x  read=%x\n", lbus_uart_phys(config, index, UART_SCR),
           kLbusScratchPattern, got);
    if (got != kLbusScratchPattern) {
        printk(KERN_DEFAULT "uart on memory %llx was not available \n\n", lbus_uart_phys(config, index, 0));
        return false;
    }
    return true;
}

/* Hands UART index to the 8250 core; its line number, or a negative error. */
static int lbus_uart_register(const struct lbus_uart_config* config, u8 __iomem* regs, int index) {
    struct uart_8250_port up;

    memset(&up, 0, sizeof(up));
    up.port.membase = regs;
    up.port.mapbase = config->phys_base + kLbusUartFirstOffset + kLbusUartStride * index;
    up.port.irq = config->irq;
    up.port.uartclk = kLbusUartClock;
    up.port.regshift = 0;
    up.port.iotype = UPIO_MEM;
    /* The core identifies the UART type itself, shares the interrupt line
     * with the other UART and skips its loop-back test. */
    up.port.flags = UPF_BOOT_AUTOCONF | UPF_SHARE_IRQ | UPF_SKIP_TEST;
    up.port.dev = config->dev;
    return serial8250_register_8250_port(&up);
}

int lbus_probe_uarts(struct lbus_uart_state* state, const struct lbus_uart_config* config) {
    int index;

    state->lbus_ports = NULL;
    state->cpld_base = ioremap(config->phys_base, config->window_size);
    if (!state->cpld_base) return -ENOMEM;
    printk(KERN_DEFAULT "cpld phy_base=%llx   virt_base=%p\n\n", (unsigned long long)config->phys_base,
           state->cpld_base);

    for (index = 0; index < kLbusUartCount; ++index) {
        u8 __iomem* regs = (u8 __iomem*)state->cpld_base + kLbusUartFirstOffset + kLbusUartStride * index;
        struct lbus_port* node;
        int line;

        if (!lbus_uart_answers(config, regs, index)) continue;

        node = kmalloc(sizeof(*node), GFP_KERNEL);
        if (!node) {
            lbus_release_uarts(state);
            return -ENOMEM;
        }
        line = lbus_uart_register(config, regs, index);
        if (line < 0) {
            pr_notice("cpldserial: register_serial()  irq %d failed\n", (int)config->irq);
            kfree(node);
            continue;
        }
        node->line = line;
        node->next = state->lbus_ports;
        state->lbus_ports = node;
    }

    if (!state->lbus_ports) {
        lbus_release_uarts(state);
        return -ENODEV;
    }
    return 0;
}

void lbus_release_uarts(struct lbus_uart_state* state) {
    struct lbus_port* node;

    while ((node = state->lbus_ports) != NULL) {
        state->lbus_ports = node->next;
        serial8250_unregister_port(node->line);
        kfree(node);
    }
    if (state->cpld_base) {
        iounmap(state->cpld_base);
        state->cpld_base = NULL;
    }
}
