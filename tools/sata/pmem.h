// Persistent memory: one window of physical memory that the SATA driver and
// the disks reach by DMA, mapped once and handed out front to back.
//
// Command descriptors, region tables and other DMA records are carved from
// it with pm_alloc; nothing is returned piece by piece. The window stays
// mapped until mm_exit.
#pragma once

#include <stdint.h>

// Maps `size` bytes of physical memory from `phys` for reading and writing.
// Prints the window on success; 0, or -1 after printing why.
int mm_init(uint32_t phys, uint32_t size);

// Unmaps the window when it is mapped.
void mm_exit(void);

// Hands out `size` bytes (raised to a multiple of 512) of the window: their
// address in this process and their physical address. 0, or -1 after
// printing why (window not mapped, or not enough left). Safe to call from
// several threads.
int pm_alloc(uint32_t size, void** virt, uint32_t* phys);
