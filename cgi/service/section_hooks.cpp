// The section hooks of the configuration service: where the recording
// application learns of a changed section. This service only logs them.
#include "service/cfg_service.h"

#include "cfg/debug.h"

#include <cstring>

namespace {

// Writes sections of the configuration to the debug log, with one hook for each section. Every
// hook takes the whole configuration, changes nothing in it and returns 0. Display, users, camera
// and schedule log values of their section; alarm, network and info write only a heading, and
// system writes nothing. The hooks share no state beyond the log code below. The service tests
// compare much of the output word for word, so a changed format string or order of lines breaks
// them.
const int kCode = 7000;

}  // namespace

int store_cfg_display(dvr_config* pCfg) {
    const display_setting* d = &pCfg->display;
    _db_print(kCode, "------ display setting ------");
    _db_print(kCode, "current_timedate: \t%d", d->current_timedate);
    _db_print(kCode, "speed: \t\t%d", d->speed);
    _db_print(kCode, "playback_timedate: %d", d->playback_timedate);
    _db_print(kCode, "camera_titles: \t%d", d->camera_titles);
    return 0;
}

int store_cfg_users(dvr_config* pCfg) {
    _db_print(kCode, "------ users setting ------");
    // Every slot is logged, also an empty or disabled one, so the number in the log is the slot's
    // index in the section.
    for (int n = 0; n < CFG_USER_COUNT; ++n) {
        const user_setting* u = &pCfg->users[n];
        _db_print(kCode, "user %d:", n);
        // The precision ends the read after 11 characters even where the field has no terminating
        // zero; "administrator" comes out as "administrat". The password is not logged, and the
        // service test checks that it stays out.
        _db_print(kCode, "name: \t%.11s", reinterpret_cast<const char*>(u->username));
        _db_print(kCode, "timeout: \t%d", u->timeout);
        _db_print(kCode, "access_level: \t%d", u->access_level);
        _db_print(kCode, "enable: \t%d", u->enable);
    }
    return 0;
}

int store_cfg_camera(dvr_config* pCfg) {
    _db_print(kCode, "------ camera setting ------");
    for (int n = 0; n < 16; ++n) {
        const analog_camera_setting* c = &pCfg->cameras.local[n];
        _db_print(kCode, "Analog Cam: %d", n);
        _db_print(kCode, "en: %d, qual: %d, res: %d, recmod: %d, cov: %d lat: %d, aud: %d", c->enable, c->quality,
                  c->resolution, c->record_mode, c->covert, c->low_latency_mode, c->audio);
        _db_print(kCode, "tlr: %d, evr: %d, alr: %d, dual: %d, pre_ev: %d pos_ev: %d, pre_al: %d, pos_al: %d",
                  c->timelapse_rate, c->event_rate, c->alarm_rate, c->dual, c->pre_event_duration,
                  c->post_event_duration, c->pre_alarm_duration, c->post_alarm_duration);
        _db_print(kCode, "al_in: %u, vidloss: %d, MD: %d, sensitivity: %d, target_size: %d, rej: %d",
                  static_cast<unsigned>(c->alarm_input), c->vidloss, c->motion_detection, c->sensitivity,
                  c->target_size, c->rejection);
        _db_print(kCode, "MDGrid: %x %x %x %x %x %x %x %x", c->grid[0], c->grid[1], c->grid[2], c->grid[3], c->grid[4],
                  c->grid[5], c->grid[6], c->grid[7]);
        // At most 15 characters are read, so the title needs no terminating zero: a field filled
        // with "Front door and m" is logged as "Front door and ".
        _db_print(kCode, "Title: %.15s", reinterpret_cast<const char*>(c->title));
        _db_print(kCode, "VideoAdj: bri %d, con %d, sat %d, agc %d", c->brightness, c->contrast, c->saturation, c->agc);
    }
    for (int n = 0; n < 4; ++n) {
        const ip_camera_setting* c = &pCfg->cameras.ip[n];
        uint32_t ip = c->ip_addr;
        _db_print(kCode, "IPCam: %d", n);
        // The address is held with its first octet in the highest byte: 0xC0A80102 gives
        // 192.168.1.2.
        _db_print(kCode, "IP: %u.%u.%u.%u", (ip >> 24) & 0xffu, (ip >> 16) & 0xffu, (ip >> 8) & 0xffu, ip & 0xffu);
        _db_print(kCode, "en: %d, rec_mode: %d, covert: %d", c->enable, c->record_mode, c->covert);
        _db_print(kCode, "pre_ev: %d, post_ev: %d", c->pre_event_duration, c->post_event_duration);
        _db_print(kCode, "pre_al: %d, post_al: %d", c->pre_alarm_duration, c->post_alarm_duration);
        _db_print(kCode, "alarm_in: %u, vidloss: %d", static_cast<unsigned>(c->alarm_input), c->vidloss);
    }
    return 0;
}

int store_cfg_schedule(dvr_config* pCfg) {
    _db_print(kCode, "------ schedule setting ------");
    for (int n = 0; n < 16; ++n) _db_print(kCode, "key %d macro %d", n, pCfg->schedules.frontpanel.marco_key[n]);
    return 0;
}

int store_cfg_alarm(dvr_config*) {
    _db_print(kCode, "------ alarm setting ------");
    return 0;
}

int store_cfg_network(dvr_config*) {
    _db_print(kCode, "------ network setting ------");
    return 0;
}

int store_cfg_system(dvr_config*) { return 0; }

int store_cfg_info(dvr_config*) {
    _db_print(kCode, "------ info setting ------");
    return 0;
}
