// Persistent memory window and its allocator.
#include "pmem.h"

#include <pthread.h>
#include <stdio.h>

#include "boardio/physmem.h"

namespace {

// Maps one physical range and hands it out by moving a cursor forward. The lock covers window,
// cursor and end together, so an allocation never mixes two mappings. mm_init must succeed before
// pm_alloc can; a later mm_init or mm_exit ends the use of blocks handed out before.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
physmem_window g_win;  // cleared: not mapped
uint8_t* g_cursor;
uint8_t* g_end;

}  // namespace

int mm_init(uint32_t phys, uint32_t size) {
    int fd = physmem_open(1);
    if (fd < 0) {
        perror("open /dev/mem error");
        return -1;
    }
    physmem_window w{};
    int rc = physmem_map(fd, phys, size, 1, &w);
    physmem_close(fd);  // the mapping outlives the descriptor
    if (rc != 0) {
        printf("mmap on 0x%08x failed\n", phys);
        return -1;
    }
    pthread_mutex_lock(&g_lock);
    // The old window goes only after the new one is mapped, so a failed call leaves it in use.
    physmem_unmap(&g_win);
    g_win = w;
    g_cursor = w.virt;
    g_end = w.virt + w.len;
    pthread_mutex_unlock(&g_lock);
    printf("Persistent Memory : phys=0x%08x virt=0x%08lx size=0x%x\n", phys, (unsigned long)(uintptr_t)w.virt, size);
    return 0;
}

void mm_exit(void) {
    pthread_mutex_lock(&g_lock);
    physmem_unmap(&g_win);
    g_cursor = g_end = nullptr;
    pthread_mutex_unlock(&g_lock);
}

int pm_alloc(uint32_t size, void** virt, uint32_t* phys) {
    // Widened first so that large sizes cannot wrap: 513 becomes 1024, 0xFFFFFFFF becomes
    // 0x100000000.
    uint64_t rounded = ((uint64_t)size + 511) & ~(uint64_t)511;
    pthread_mutex_lock(&g_lock);
    if (!g_win.map_base) {
        pthread_mutex_unlock(&g_lock);
        printf("Persistent Memory is not Initialized!\n");
        return -1;
    }
    if (rounded > (uint64_t)(g_end - g_cursor)) {
        pthread_mutex_unlock(&g_lock);
        printf("Out of Persistent Memory!\n");
        return -1;
    }
    *virt = g_cursor;
    *phys = g_win.phys + (uint32_t)(g_cursor - g_win.virt);
    g_cursor += rounded;
    pthread_mutex_unlock(&g_lock);
    return 0;
}
