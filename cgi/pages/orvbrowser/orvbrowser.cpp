// Orvbrowser: the page that hosts the browser viewing control, live or, for
// a request that names a recording by its id, playback. It prints into the
// page's script what the control needs to connect to this recorder, the
// caller's rights to covert cameras and to the front-panel functions, and
// the camera, model and clock-format values.
//
// What the page sends depends on the caller:
//   - the connection password goes only to callers whose level lets them
//     open streams (an enabled user of a known level); any other caller
//     gets an empty one;
//   - for a caller who may not see covert cameras, their channel cells are
//     not sent at all, and a playback request for one is refused;
//   - every text from the configuration is printed escaped for the script.
// A playback id is taken only when it is exactly eleven characters with a
// valid date (month 1 to 12, day 1 to 31), camera and second of the day, and
// a stored clock format outside the table falls back to the first entry.
#include "playback_id.h"

#include "cgic.h"
#include "cfg/cfg_access.h"
#include "frame/page_escape.h"
#include "frame/page_frame.h"
#include "frame/page_template.h"
#include "common/privilege.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

enum { kCameraSlots = 20, kAnalogSlots = 16 };

network_setting netSetting;
system_time_date_setting time_date;

const char* const dt_format[3][2] = {
    {"%m/%d/%y %H:%M:%S", "%m/%d/%y %I:%M:%S %p"},
    {"%d/%m/%y %H:%M:%S", "%d/%m/%y %I:%M:%S %p"},
    {"%y/%m/%d %H:%M:%S", "%y/%m/%d %I:%M:%S %p"},
};

struct page_values {
    uint8_t covert_access;
    uint8_t frontpanel_access;
    bool may_stream;
    uint8_t covert_list[kCameraSlots];
    int m_cam, m_date, m_time;
};

const char* format_text() {
    unsigned d = time_date.date_format, t = time_date.time_format;
    if (d > 2 || t > 1) return dt_format[0][0];
    return dt_format[d][t];
}

// A right guarded by security byte s: granted for s 0, otherwise for levels
// 0 to 3 - s.
uint8_t right(uint8_t s, int level) { return s == 0 || 3 - static_cast<int>(s) >= level ? 1 : 0; }

uint8_t segment_byte(cfg_shm* shm, size_t offset) { return reinterpret_cast<const uint8_t*>(shm)[offset]; }

size_t security_offset() {
    return offsetof(cfg_shm, config) + offsetof(dvr_config, system) + offsetof(system_setting, security);
}

uint8_t camera_covert(cfg_shm* shm, int i) {
    size_t off = i < kAnalogSlots ? page_off_analog(i) + offsetof(analog_camera_setting, covert)
                                  : page_off_ip(i - kAnalogSlots) + offsetof(ip_camera_setting, covert);
    return segment_byte(shm, off);
}

// The "id" field as the request gave it: every decoded byte counts, so an
// id followed by "%00" and more is not taken for the id alone.
const cgiFormEntry* id_entry() {
    for (const cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next)
        if (strcmp(e->attr, "id") == 0) return e;
    return nullptr;
}

bool id_has_bytes() {
    const cgiFormEntry* e = id_entry();
    return e && e->valueLength > 0;
}

bool id_is_text() {
    const cgiFormEntry* e = id_entry();
    return e && e->valueLength == PBID_LEN && strnlen(e->value, PBID_LEN + 1) == PBID_LEN;
}

void print_connection(FILE* out, const page_values* v) {
    fprintf(out, "\t\tg_conn_port=\"%d\";\n", netSetting.ip_advanced.listen_port);
    fprintf(out, "\t\tm_port=%d;\n", netSetting.ip_advanced.tcp_control_port);
    fputs("\t\tg_conn_pass=\"", out);
    if (v->may_stream)
        page_escape(out, reinterpret_cast<const char*>(netSetting.ip_settings.ethernet_password), 4, PAGE_ESC_SCRIPT);
    fputs("\";\n", out);
    fprintf(out, "\t\tg_covert_access=%d;\n", v->covert_access);
}

void emit_live_information(FILE* out, void* ctx) {
    const page_values* v = static_cast<const page_values*>(ctx);
    print_connection(out, v);
    fprintf(out, "\t\tg_frontpanel_access=%d;\n", v->frontpanel_access);
    fprintf(out, "\t\ttop.m_CameraCount=%d;\n", g_channelAmt);
    fprintf(out, "\t\ttop.m_ModelName=%d;\n", g_model);
    fprintf(out, "\t\ttop.m_pType=%d;\n", g_brand);
    fprintf(out, "\t\ttop.logType(%d);\n", g_model);
    fprintf(out, "\t\tdt_format = \"%s\";\n", format_text());
    for (int i = 0; i < kCameraSlots; ++i) fprintf(out, "\t\tg_covert_list[%d]=%d;\n", i, v->covert_list[i]);
}

void emit_language(FILE* out, void*) {
    fprintf(out, "<script src='language/%d.js' type='text/javascript'></script>\n", language);
}

void emit_channels(FILE* out, void* ctx) {
    const page_values* v = static_cast<const page_values*>(ctx);
    for (int i = 4; i < g_channelAmt && i < kAnalogSlots; ++i) {
        if (v->covert_list[i]) continue;
        fprintf(out,
                "\t\t<td>\n\t\t<table cellspacing=0 width=25px height=70px style='font-size:7pt;color: "
                "#888888'>\n\t\t<tr>\n\t\t<td>\n\t\t%d\n\t\t</td>\n\t\t</tr>\n\t\t<tr height=25px>\n\t\t<td "
                "align=center>\n\t\t<img src='images/Channels/sNone.jpg' border=0 name='rImage' "
                "onclick='switch_cam(%d)'>\n\t\t</td>\n\t\t</tr>\n\t\t<tr>\n\t\t<td>\n\t\t&nbsp;\n\t\t</td>\n\t\t</"
                "tr>\n\t\t</table>\n\t\t</td>\n",
                i + 1, i);
    }
}

void emit_playback_information(FILE* out, void* ctx) {
    const page_values* v = static_cast<const page_values*>(ctx);
    fprintf(out, "\t\tm_cam=%d\n", v->m_cam - 1);
    fprintf(out, "\t\tm_year=%d\n", v->m_date / 512 + 2000);
    fprintf(out, "\t\tm_month=%d\n", (v->m_date / 32) % 16);
    fprintf(out, "\t\tm_date=%d\n", v->m_date % 32);
    fprintf(out, "\t\tm_hour=%d\n", v->m_time / 3600);
    fprintf(out, "\t\tm_min=%d\n", (v->m_time / 60) % 60);
    fprintf(out, "\t\tm_sec=%d\n", v->m_time % 60);
    print_connection(out, v);
    fprintf(out, "\t\tm_CameraCount=%d;\n", g_channelAmt);
    fprintf(out, "\t\tm_ModelName=%d;\n", g_model);
    fprintf(out, "\t\ttop.m_pType=%d;\n", g_brand);
    fprintf(out, "\t\tdt_format = \"%s\";\n", format_text());
}

void showIndexHtml(page_values* v) {
    static const page_marker kMarkers[] = {
        {"<!-- information -->", emit_live_information},
        {"<!-- Language -->", emit_language},
        {"<!-- Channels -->", emit_channels},
    };
    page_render_or_report("OrvBrowser.htm", cgiOut, kMarkers, 3, v);
}

void showPlaybackHtml(page_values* v) {
    static const page_marker kMarkers[] = {
        {"<!-- Information -->", emit_playback_information},
        {"<!-- Language -->", emit_language},
    };
    page_render_or_report("Playback.htm", cgiOut, kMarkers, 2, v);
}

}  // namespace

int cgiMain(void) {
    page_values v;
    memset(&v, 0, sizeof v);
    v.covert_access = 1;
    v.frontpanel_access = 1;
    page_header();

    static const page_attach_spec kSpec = {"Info.c", "Info.c", false, false};
    cfg_shm* shm = page_attach(&kSpec);
    if (!shm) return 0;
    if (page_read_model(shm, nullptr) != 0 || rw_network_setting(0, shm, semid, &netSetting) != 0) {
        detach_shm(shm);
        return 0;
    }
    uint8_t sec_covert = segment_byte(shm, security_offset() + offsetof(system_security_setting, covert));
    uint8_t sec_front = segment_byte(shm, security_offset() + offsetof(system_security_setting, front_panel));
    language = 0;

    int user_level = getUserLevel(shm, semid, cgiRemoteUser);
    if (user_level < 0 || rw_system_time_date_setting(0, shm, semid, &time_date) != 0) {
        detach_shm(shm);
        return 0;
    }
    v.covert_access = right(sec_covert, user_level);
    v.frontpanel_access = right(sec_front, user_level);
    v.may_stream = page_may_see_conn_pass(user_level);
    if (!v.covert_access)
        for (int i = 0; i < kCameraSlots; ++i) v.covert_list[i] = camera_covert(shm, i);

    // Read with room for more than an id, so that a longer one is refused
    // rather than cut to something valid.
    char pbid[PBID_LEN + 2];
    memset(pbid, 0, sizeof pbid);
    cgiFormString("id", pbid, sizeof pbid);
    if (!pbid[0] && !id_has_bytes()) {
        showIndexHtml(&v);
    } else if (!id_is_text() || parse_playback_id(pbid, &v.m_cam, &v.m_date, &v.m_time) != 0 ||
               v.covert_list[v.m_cam - 1]) {
        fputs("Invalid argument.", cgiOut);
    } else {
        showPlaybackHtml(&v);
    }
    detach_shm(shm);
    return 0;
}
