// web_test_fields: prints the fields of a configuration image that the
// browser test's stores change, one "name=value" line each, read through the
// records' own layout rather than offsets of the test's.
//
//   web_test_fields IMAGE
#include "cfg/cfg_shm.h"

#include <cstdio>
#include <cstring>

namespace {

// The array need not end in a zero byte: the copy stops at the first zero, at size or after 127
// characters, and the buffer gets its own terminator. An empty field prints as "name=".
void text(const char* name, const uint8_t* bytes, size_t size) {
    char buf[128];
    size_t n = 0;
    // Both bounds are tested before bytes[n] is read, so a field filled to its last byte is not
    // overrun.
    while (n < size && n < sizeof buf - 1 && bytes[n]) {
        buf[n] = static_cast<char>(bytes[n]);
        ++n;
    }
    buf[n] = '\0';
    printf("%s=%s\n", name, buf);
}

// Integer fields of different widths convert to unsigned long here, so one format serves them.
void num(const char* name, unsigned long value) { printf("%s=%lu\n", name, value); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: web_test_fields IMAGE\n");
        return 2;
    }
    // Static storage keeps the whole configuration off the stack.
    static dvr_config cfg;
    FILE* f = fopen(argv[1], "rb");
    // A shorter file is refused with status 1; a longer one passes, since only its first sizeof
    // cfg bytes are read.
    if (!f || fread(&cfg, 1, sizeof cfg, f) != sizeof cfg) {
        fprintf(stderr, "web_test_fields: %s is no configuration image of %zu bytes\n", argv[1], sizeof cfg);
        return 1;
    }
    fclose(f);

    const alarm_setting& a = cfg.alarms;
    num("notification.disk_failure", a.system_notification.disk_failure);
    num("notification.disk_full", a.system_notification.disk_full);
    num("notification.relay_follow", a.system_notification.relay_follow);
    num("silent.system", a.silent_alarm.silent_system_alarm);
    num("silent.camera", a.silent_alarm.silent_camera_alarm);
    // Printed names count from 1 while the arrays count from 0, so element 0 appears as io1.
    const alarm_io_setting& io = a.alarm_io_local[0];
    num("io1.input_mode", io.input_mode);
    num("io1.timeout", io.timeout);
    num("io1.action", io.action);
    num("io1.preset1.enable", io.ptz_presets[0].enable);
    num("io1.preset1.bus", io.ptz_presets[0].bus);
    num("io1.preset1.address", io.ptz_presets[0].address);
    num("io1.preset1.preset", io.ptz_presets[0].preset);
    const alarm_group_setting& g = a.alarm_group[0];
    num("group1.input_select", g.input_select);
    num("group1.timeout", g.timeout);
    num("group1.action", g.action);
    num("group1.preset.enable", g.ptz_presets[0].enable);
    num("group1.preset.address", g.ptz_presets[0].address);

    for (int c = 0; c < 2; ++c) {
        const analog_camera_setting& cam = cfg.cameras.local[c];
        char name[64];
// The field's name becomes part of the format: CAM_NUM(quality) with c = 0 prints
// "camera1.quality=...". It expands to two statements, so it needs braces under an if.
#define CAM_NUM(field)                                      \
    snprintf(name, sizeof name, "camera%d." #field, c + 1); \
    num(name, cam.field)
        CAM_NUM(quality);
        CAM_NUM(record_mode);
        CAM_NUM(covert);
        CAM_NUM(event_rate);
        CAM_NUM(post_event_duration);
        CAM_NUM(alarm_input);
        CAM_NUM(vidloss);
        CAM_NUM(sensitivity);
        CAM_NUM(brightness);
        CAM_NUM(agc);
#undef CAM_NUM
        // Written out because the macro would put "grid[0]" into the name.
        snprintf(name, sizeof name, "camera%d.grid0", c + 1);
        num(name, cam.grid[0]);
        snprintf(name, sizeof name, "camera%d.title", c + 1);
        text(name, cam.title, sizeof cam.title);
    }
    const ip_camera_setting& ip = cfg.cameras.ip[0];
    // The highest byte comes first: 0xC0A80105 prints as 192.168.1.5.
    printf("ip1.address=%u.%u.%u.%u\n", ip.ip_addr >> 24, (ip.ip_addr >> 16) & 255, (ip.ip_addr >> 8) & 255,
           ip.ip_addr & 255);
    num("ip1.record_mode", ip.record_mode);
    return 0;
}
