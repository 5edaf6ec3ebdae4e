/*
 * cpldserial: the recorder board's CPLD UARTs as ordinary serial ports.
 *
 * At load the module registers the platform device "lbus_uart" and its
 * driver; binding runs the probe (lbus_uart_ports.c), which registers every
 * UART that answers with the 8250 serial core. Unloading unbinds the driver,
 * which unregisters the ports and unmaps the window.
 *
 * For the recorder's board only: on another machine the default window can
 * be anything, on a PC even PCI configuration space, so do not load it there.
 */
#include <linux/err.h>
#include <linux/init.h>
#include <linux/ioport.h>
#include <linux/irqdomain.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/platform_device.h>

#include "lbus_uart_ports.h"

static ulong cpld_window = 0xF0000000;
module_param_named(window, cpld_window, ulong, 0444);
MODULE_PARM_DESC(window, "physical address of the CPLD window on the local bus (default 0xF0000000)");

static uint hw_irq = 21;
module_param_named(irq, hw_irq, uint, 0444);
MODULE_PARM_DESC(irq, "interrupt line of both UARTs on the board's interrupt controller (default 21)");

/* The Linux interrupt that hw_irq is mapped to, and whether this module made
 * that mapping (and so disposes of it at exit). */
static unsigned int lbus_virq;
static bool lbus_virq_ours;

static struct platform_device* lbus_uart_device;

/* What the bound driver holds; there is one device, so one state. */
static struct lbus_uart_state lbus_state;

static int lbus_8250_probe(struct platform_device* pdev) {
    struct lbus_uart_config config = {
        .phys_base = cpld_window,
        .window_size = kCpldWindowSize,
        .dev = &pdev->dev,
    };
    int irq = platform_get_irq(pdev, 0);

    if (irq < 0) return irq;
    config.irq = irq;
    return lbus_probe_uarts(&lbus_state, &config);
}

static int lbus_8250_remove(struct platform_device* pdev) {
    lbus_release_uarts(&lbus_state);
    return 0;
}

static struct platform_driver lbus_uart_driver = {
    .probe = lbus_8250_probe,
    .remove = lbus_8250_remove,
    .driver =
        {
            .name = "lbus_uart",
        },
};

/*
 * The board's interrupt controller numbers its lines in its own IRQ domain
 * (the default one on the board); the 8250 core wants the Linux interrupt,
 * which the device carries as its IRQ resource.
 */
static int lbus_map_irq(void) {
    lbus_virq_ours = irq_find_mapping(NULL, hw_irq) == 0;
    lbus_virq = irq_create_mapping(NULL, hw_irq);
    if (!lbus_virq) {
        pr_err("cpldserial: interrupt line %u cannot be mapped\n", hw_irq);
        return -ENXIO;
    }
    return 0;
}

static void lbus_unmap_irq(void) {
    if (lbus_virq_ours) irq_dispose_mapping(lbus_virq);
    lbus_virq = 0;
    lbus_virq_ours = false;
}

static int __init lbus_8250_init(void) {
    struct resource irq_resource;
    int err;

    err = lbus_map_irq();
    if (err) return err;

    irq_resource = (struct resource)DEFINE_RES_IRQ(lbus_virq);
    lbus_uart_device = platform_device_register_simple("lbus_uart", PLATFORM_DEVID_NONE, &irq_resource, 1);
    if (IS_ERR(lbus_uart_device)) {
        err = PTR_ERR(lbus_uart_device);
        goto unmap_irq;
    }

    /* Binds the driver to the device and so runs the probe. A probe that
     * finds no UART leaves the driver registered and unbound. */
    err = platform_driver_register(&lbus_uart_driver);
    if (err) goto unregister_device;
    return 0;

unregister_device:
    platform_device_unregister(lbus_uart_device);
unmap_irq:
    lbus_unmap_irq();
    return err;
}

static void __exit lbus_8250_exit(void) {
    platform_driver_unregister(&lbus_uart_driver);
    platform_device_unregister(lbus_uart_device);
    lbus_unmap_irq();
}

module_init(lbus_8250_init);
module_exit(lbus_8250_exit);

MODULE_DESCRIPTION("16550 UARTs of the CPLD on the recorder board's local bus");
MODULE_LICENSE("GPL");
