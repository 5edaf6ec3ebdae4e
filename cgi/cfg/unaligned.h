// Loads and stores of multi-byte numbers at any address, in the native byte
// order. The packed blocks of the configuration segment (rt_update, ul_stat,
// cfgmodel) put 16- and 32-bit fields at offsets that are not multiples of
// their size; a plain pointer to such a field would promise an alignment that
// the board's processor and the sanitizers do not grant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t cfg_load_u16(const void* p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t cfg_load_u32(const void* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void cfg_store_u16(void* p, uint16_t v) { memcpy(p, &v, sizeof v); }

inline void cfg_store_u32(void* p, uint32_t v) { memcpy(p, &v, sizeof v); }

// Address of member f of the record of type T at base, as bytes.
#define CFG_MEMBER_ADDR(base, T, f) (reinterpret_cast<unsigned char*>(base) + offsetof(T, f))
#define CFG_MEMBER_CADDR(base, T, f) (reinterpret_cast<const unsigned char*>(base) + offsetof(T, f))
