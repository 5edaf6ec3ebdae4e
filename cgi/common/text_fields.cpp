#include "common/text_fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int nullPadding(char* str, int max) {
    if (!str || max <= 0) return 0;
    int end = max;
    for (int i = 0; i < max; ++i) {
        if (str[i] == '\0') {
            end = i;
            break;
        }
    }
    if (end < max) memset(str + end, 0, static_cast<size_t>(max - end));
    if (end == 0) return 1;
    int n = end;
    while (n > 0 && str[n - 1] == ' ') {
        --n;
        str[n] = '\0';
    }
    return n;
}

int spacePadding(char* str, int max) {
    if (!str || max <= 0) return 0;
    const void* nul = memchr(str, '\0', static_cast<size_t>(max));
    if (!nul) return 0;
    size_t at = static_cast<size_t>(static_cast<const char*>(nul) - str);
    memset(str + at, ' ', static_cast<size_t>(max) - at);
    return 0;
}

uint32_t convertIPtoI(const char* in_addr) {
    if (!in_addr) return 0;
    // A private, terminated copy: the parts are read from it, so a text
    // without three dots, or without a NUL within 79 characters, never makes
    // the reader run past what the caller gave.
    char text[80];
    size_t n = strnlen(in_addr, sizeof text - 1);
    memcpy(text, in_addr, n);
    text[n] = '\0';

    uint32_t value = 0;
    char* part = text;
    for (int shift = 24; shift >= 0 && part; shift -= 8) {
        char* dot = strchr(part, '.');
        if (dot) *dot = '\0';
        value += static_cast<uint32_t>(atoi(part)) << shift;
        part = dot ? dot + 1 : nullptr;
    }
    return value;
}

void convertItoIP(char* ip, uint32_t addr) {
    if (!ip) return;
    memset(ip, 0, 80);
    snprintf(ip, 80, "%u.%u.%u.%u", (addr >> 24) & 0xffu, (addr >> 16) & 0xffu, (addr >> 8) & 0xffu, addr & 0xffu);
}
