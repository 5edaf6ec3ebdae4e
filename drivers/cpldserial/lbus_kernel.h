/*
 * The kernel services the UART probe uses, in one place. Inside the kernel
 * they are the kernel's own; a user-space build (the unit tests) puts a
 * shim of the same names first on its include path, so lbus_uart_ports.c
 * compiles unchanged in both.
 */
#ifndef CPLDSERIAL_LBUS_KERNEL_H
#define CPLDSERIAL_LBUS_KERNEL_H

#ifdef __KERNEL__
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/io.h>
#include <linux/printk.h>
#include <linux/serial_8250.h>
#include <linux/serial_core.h>
#include <linux/serial_reg.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/time64.h>
#include <linux/types.h>
#else
#include "kernel_shim.h"
#endif

#endif /* CPLDSERIAL_LBUS_KERNEL_H */
