/*
 * Gives the page programs their model data, response header, refusal page, form field readers,
 * configuration lock and segment offsets. page_attach must run first, because the model read and
 * the lock use semid, and page_read_model must run before the two model tests, which read its
 * globals. The number and address readers print the refusal page themselves and return -1, so a
 * caller only has to stop.
 */
#include "frame/page_frame.h"

#include "cfg/cfg_access.h"
#include "cgic.h"
#include "frame/page_escape.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

uint8_t g_model;
uint8_t g_channelAmt;
uint8_t g_brand;
uint8_t g_IPchannelAmt = 20;
uint8_t language;

namespace {

// Shared by page_header and page_refuse, so whichever runs first writes the header and the other
// adds none.
bool header_sent = false;

}  // namespace

int page_read_model(cfg_shm* shm, cfg_model* model) {
    cfg_model m;
    memset(&m, 0, sizeof m);
    // The result is only passed on: the globals below are set from m even when the read reports a
    // failure.
    int rc = read_config_model(shm, semid, &m);
    g_model = m.g_model;
    g_channelAmt = m.g_channelAmt > CFG_ANALOG_CAMERA_COUNT ? uint8_t(CFG_ANALOG_CAMERA_COUNT) : m.g_channelAmt;
    g_brand = m.g_brand;
    // page_four_relay reads g_brand and g_model, so both must be set before this line.
    g_IPchannelAmt = page_four_relay() ? 20 : 18;
    language = 0;
    if (model) memcpy(model, &m, sizeof m);
    return rc;
}

bool page_four_relay() { return g_brand == 2 || g_model == 1; }

// Never true together with page_four_relay, but both can be false, as with model 0 and brand 0.
bool page_three_group() { return g_model == 2 && g_brand != 2; }

void page_header() {
    if (header_sent) return;
    header_sent = true;
    cgiHeaderContentType("text/html");
}

bool page_header_sent() { return header_sent; }

bool page_may_see_conn_pass(int user_level) { return user_level >= 0 && user_level <= ACCESS_LEVEL_OPERATOR; }

int page_refuse(int status, const char* reason) {
    // Once a header is out the status can no longer change, so a late refusal only adds its text
    // to the page already begun.
    if (!header_sent) {
        header_sent = true;
        cgiHeaderSent = 1;
        const char* text = status == 403 ? "Forbidden" : status == 503 ? "Service Unavailable" : "Bad Request";
        fprintf(cgiOut, "Status: %d %s\r\nContent-type: text/html\r\n\r\n", status, text);
    }
    fputs("<html><head><title>Request refused</title></head><body><p>", cgiOut);
    page_escape(cgiOut, reason, strlen(reason), PAGE_ESC_HTML);
    fputs("</p><p>Nothing was changed.</p></body></html>\n", cgiOut);
    return -1;
}

namespace {

// A whole decimal number, optionally negative, nothing else; false when the
// text is none or does not fit a long long.
bool parse_whole(const char* text, long long* out) {
    const char* p = text;
    bool negative = *p == '-';
    if (negative) ++p;
    // Refuses an empty text and a lone minus sign.
    if (!*p) return false;
    long long v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Tests before multiplying, so v never overflows. With v at 922337203685477580, a next
        // digit 7 just fits, while 8 lowers the limit to 922337203685477579 and is refused.
        if (v > (LLONG_MAX - (*p - '0')) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    *out = negative ? -v : v;
    return true;
}

// The form field's text: 1, 0 when it is missing or empty, -1 when it is
// longer than the room.
int form_field(const char* name, char* text, int room) {
    text[0] = 0;
    cgiFormResultType r = cgiFormString(name, text, room);
    if (r == cgiFormNotFound || r == cgiFormEmpty) return 0;
    return r == cgiFormSuccess ? 1 : -1;
}

}  // namespace

// A missing or empty field yields defaultV without a check against min and max. On refusal *out is
// left untouched.
int page_form_int(const char* name, int defaultV, int min, int max, int* out) {
    char text[32];
    int got = form_field(name, text, sizeof text);
    if (got == 0) {
        *out = defaultV;
        return 0;
    }
    long long v = 0;
    // The range is checked on the long long, so the later cast to int cannot lose digits.
    if (got < 0 || !parse_whole(text, &v) || v < min || v > max) {
        char reason[200];
        snprintf(reason, sizeof reason, "The value \"%.24s\" of %s is not a whole number from %d to %d.", text, name,
                 min, max);
        return page_refuse(400, reason);
    }
    *out = static_cast<int>(v);
    return 0;
}

int page_form_address(const char* name, uint32_t* out) {
    char text[32];
    int got = form_field(name, text, sizeof text);
    *out = 0;
    if (got == 0) return 0;
    uint32_t addr = 0;
    int parts = 0;
    const char* p = text;
    bool ok = got > 0;
    while (ok && parts < 4) {
        int digits = 0, v = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) v = v * 10 + (*p++ - '0'), ++digits;
        // The digit loop takes up to four digits, so 1234 is seen as four and refused here instead
        // of being split.
        ok = digits > 0 && digits <= 3 && v <= 255;
        addr = addr << 8 | static_cast<uint32_t>(v);
        ++parts;
        if (parts < 4) ok = ok && *p++ == '.';
    }
    // ok must be tested first: after a missing dot p may already stand past the NUL. The *p test
    // refuses text after the fourth number.
    if (!ok || *p) {
        char reason[200];
        snprintf(reason, sizeof reason, "The value \"%.24s\" of %s is not an address of four numbers from 0 to 255.",
                 text, name);
        return page_refuse(400, reason);
    }
    *out = addr;
    return 0;
}

bool page_form_box(const char* name) { return cgiFormCheckboxSingle(name) == cgiFormSuccess; }

bool page_form_on(const char* name) {
    char v[80];
    v[0] = 0;
    cgiFormString(name, v, sizeof v);
    // Compares two characters only, so any value that begins with "on" counts.
    return strncmp(v, "on", 2) == 0;
}

// max must be at least 1, and a text that is too long is cut, not refused.
void page_form_text(const char* name, char* out, int max) {
    memset(out, 0, static_cast<size_t>(max));
    cgiFormString(name, out, max);
    out[max - 1] = 0;
    // cgiFormString leaves the bytes after the text as they were; keep the
    // field NUL-padded.
    size_t n = strlen(out);
    memset(out + n, 0, static_cast<size_t>(max) - n);
}

int page_lock() { return down(semid, 0); }

void page_unlock() { up(semid, 0); }

// This and the functions below give byte offsets from the start of the segment, not pointers.
size_t page_off_alarms() { return offsetof(cfg_shm, config) + offsetof(dvr_config, alarms); }

size_t page_off_cameras() { return offsetof(cfg_shm, config) + offsetof(dvr_config, cameras); }

size_t page_off_analog(int index) {
    return page_off_cameras() + offsetof(camera_setting, local) +
           static_cast<size_t>(index) * sizeof(analog_camera_setting);
}

// k counts IP records, not cameras: camera index 18 is k = 2. It is not range-checked here.
size_t page_off_ip(int k) {
    return page_off_cameras() + offsetof(camera_setting, ip) + static_cast<size_t>(k) * sizeof(ip_camera_setting);
}
