/*
 * Cuts a fixed-width recording id into its fields by character position. parse_playback_id checks
 * the length first, because getCmr and getTime start reading in the middle of the string, and it
 * sets the caller's outputs only once every field has passed.
 */
#include "playback_id.h"

#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

int getCmr(const char* pbid) {
    if (!is_digit(pbid[4]) || !is_digit(pbid[5])) return -1;
    int cam = (pbid[4] - '0') * 10 + (pbid[5] - '0');
    return cam >= 1 && cam <= 20 ? cam : -1;
}

int getDate(const char* pbid) {
    int date = 0;
    for (int i = 0; i < 4; ++i) {
        int v = hex_value(pbid[i]);
        if (v < 0) return -1;
        date = date * 16 + v;
    }
    // For 10CF the value is 4303: 4303 / 32 = 134, 134 % 16 = 6, and 4303 % 32 = 15, so June 15.
    // Five bits cannot exceed 31, hence no upper check on the day.
    int month = (date / 32) % 16;
    int day = date % 32;
    if (month < 1 || month > 12 || day < 1) return -1;
    return date;
}

int getTime(const char* pbid) {
    int t = 0;
    for (int i = 6; i < 11; ++i) {
        if (!is_digit(pbid[i])) return -1;
        t = t * 10 + (pbid[i] - '0');
    }
    return t <= 86399 ? t : -1;
}

int parse_playback_id(const char* pbid, int* cam, int* date, int* seconds) {
    if (!pbid || strnlen(pbid, PBID_LEN + 1) != PBID_LEN) return -1;
    int c = getCmr(pbid);
    if (c < 0) return -1;
    int d = getDate(pbid);
    if (d < 0) return -1;
    int t = getTime(pbid);
    if (t < 0) return -1;
    *cam = c;
    *date = d;
    *seconds = t;
    return 0;
}
