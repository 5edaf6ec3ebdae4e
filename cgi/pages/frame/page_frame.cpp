#include "frame/page_frame.h"

#include "cfg/cfg_access.h"
#include "cgic.h"
#include "frame/page_escape.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

uint8_t g_model;
uint8_t g_channelAmt;
uint8_t g_brand;
uint8_t g_IPchannelAmt = 20;
uint8_t language;

namespace {

bool header_sent = false;

}  // namespace

int page_read_model(cfg_shm* shm, cfg_model* model) {
    cfg_model m;
    memset(&m, 0, sizeof m);
    int rc = read_config_model(shm, semid, &m);
    g_model = m.g_model;
    g_channelAmt = m.g_channelAmt > CFG_ANALOG_CAMERA_COUNT ? uint8_t(CFG_ANALOG_CAMERA_COUNT) : m.g_channelAmt;
    g_brand = m.g_brand;
    g_IPchannelAmt = page_four_relay() ? 20 : 18;
    language = 0;
    if (model) memcpy(model, &m, sizeof m);
    return rc;
}

bool page_four_relay() { return g_brand == 2 || g_model == 1; }

bool page_three_group() { return g_model == 2 && g_brand != 2; }

void page_header() {
    if (header_sent) return;
    header_sent = true;
    cgiHeaderContentType("text/html");
}

bool page_header_sent() { return header_sent; }

int page_refuse(int status, const char* reason) {
    if (!header_sent) {
        header_sent = true;
        const char* text = status == 403 ? "Forbidden" : status == 503 ? "Service Unavailable" : "Bad Request";
        fprintf(cgiOut, "Status: %d %s\r\nContent-type: text/html\r\n\r\n", status, text);
    }
    fputs("<html><head><title>Request refused</title></head><body><p>", cgiOut);
    page_escape(cgiOut, reason, strlen(reason), PAGE_ESC_HTML);
    fputs("</p><p>Nothing was changed.</p></body></html>\n", cgiOut);
    return -1;
}

int page_form_int(const char* name, int defaultV, int min, int max, int* out) {
    int v = defaultV;
    cgiFormInteger(name, &v, defaultV);
    if (v < min || v > max) {
        char reason[200];
        snprintf(reason, sizeof reason, "The value %d of %s is out of range (%d to %d).", v, name, min, max);
        return page_refuse(400, reason);
    }
    *out = v;
    return 0;
}

bool page_form_box(const char* name) { return cgiFormCheckboxSingle(name) == cgiFormSuccess; }

bool page_form_on(const char* name) {
    char v[80];
    v[0] = 0;
    cgiFormString(name, v, sizeof v);
    return strncmp(v, "on", 2) == 0;
}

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

size_t page_off_alarms() { return offsetof(cfg_shm, config) + offsetof(dvr_config, alarms); }

size_t page_off_cameras() { return offsetof(cfg_shm, config) + offsetof(dvr_config, cameras); }

size_t page_off_analog(int index) {
    return page_off_cameras() + offsetof(camera_setting, local) +
           static_cast<size_t>(index) * sizeof(analog_camera_setting);
}

size_t page_off_ip(int k) {
    return page_off_cameras() + offsetof(camera_setting, ip) + static_cast<size_t>(k) * sizeof(ip_camera_setting);
}
