// Alarm: the alarm settings pages. An administrator sees and changes the
// alarm section of the configuration: the actions on system events (page 0),
// the silent alarms (1), the alarm input of each camera with its presets
// (2 to 4) and the alarm groups with their presets (5 to 7). With cmd 1 a
// page stores its form first (the fields it owns, under one hold of the
// configuration lock) and posts MSG_CFG_ALARM; every request then renders a
// page from its template in the working directory.
#include "cfg/cfg_access.h"
#include "cgic.h"
#include "frame/page_escape.h"
#include "frame/page_frame.h"
#include "frame/page_template.h"
#include "common/privilege.h"

#include <iterator>
#include <cstdio>
#include <cstring>

namespace {

// Attached once in cgiMain and detached there before it returns; the handlers in between pass it
// to page_update.
cfg_shm* shm_alarm = nullptr;
// This process's copy of the alarm section, filled once per request. The page writers print from
// it, and each store hands page_update the matching part of it together with the offset in the
// segment.
alarm_setting arm;
// Slot m is linked from an alarm record as the value m + 1, with 0 standing for no macro.
macro_setting g_macros[256];
// Tested only for zero, to skip the scan of the table; each slot's created byte decides whether it
// is listed.
int g_macro_num = 0;

// The request's camera number (1 to 20) and group (0 to 4).
int g_camera = 0;
int g_group = 0;

// These names make up both the form field names read by SystemNotification and the script lines of
// emit_notification. The order must match event_byte, and Protect_Full must stay last because the
// page leaves it out by stopping at 6 events.
const char* const kEvents[7] = {"Disk_Failure", "Disk_Full",     "Network_Failure",
                                "Fan_Failure",  "Power_Restore", "Authentication_Lockout",
                                "Protect_Full"};

// Maps an index of kEvents to its byte in s, so one loop can serve arm as well as a form being
// built. i must be 0 to 6; it is not checked here.
uint8_t* event_byte(alarm_system_notification_setting& s, int i) {
    uint8_t* bytes[7] = {&s.disk_failure, &s.disk_full,     &s.network_failure,
                         &s.fan_failure,  &s.power_restore, &s.authentication_lockout,
                         &s.protect_full};
    return bytes[i];
}

// Cameras 1 to 16 use alarm_io_local[0] to [15] and 17 to 20 use alarm_io_ip[0] to [3], so camera
// 18 is alarm_io_ip[1]. n is not checked here: cgiMain refuses a bad camera number for pages 3 and
// 4 before their handlers run.
alarm_io_setting& io_record(int n) { return n <= 16 ? arm.alarm_io_local[n - 1] : arm.alarm_io_ip[n - 17]; }

// The place in the segment of the record that io_record(n) returns from arm. Both go to
// page_update together, so the split at 16 has to be the same in the two functions; otherwise one
// camera's settings would be written over another's.
size_t io_offset(int n) {
    return n <= 16 ? page_off_alarms() + offsetof(alarm_setting, alarm_io_local) + (n - 1) * sizeof(alarm_io_setting)
                   : page_off_alarms() + offsetof(alarm_setting, alarm_io_ip) + (n - 17) * sizeof(alarm_io_setting);
}

// Offset of group g, counted from 0. With g = 0 it is also the start of the whole array, which is
// how GroupAlarm stores all the groups at once.
size_t group_offset(int g) {
    return page_off_alarms() + offsetof(alarm_setting, alarm_group) + g * sizeof(alarm_group_setting);
}

// How many groups the pages show and compare; the arrays themselves keep CFG_ALARM_GROUP_COUNT
// entries.
int group_count() { return page_three_group() ? 3 : CFG_ALARM_GROUP_COUNT; }

// Called after a successful store, so that whoever takes the message finds the new settings in
// place. The handlers do not look at the result: the settings are already written by then.
int post_alarm() { return put_msg(msgid, MSG_CFG_ALARM); }

// Each handler stores before it calls page_header, so a failed write can still be answered with
// status 503 instead of a page.
int store_failed() { return page_refuse(503, "The configuration could not be written."); }

// Copies macro m's first 15 name characters (terminated) into name; its
// created byte.
int isMacroValid(int macro, char* name) {
    // Copies 15 bytes whatever the name's length, so name must have room for 16 with the
    // terminator. macro is the slot index from 0, not the link value.
    memcpy(name, g_macros[macro].name, 15);
    name[15] = 0;
    return g_macros[macro].created;
}

// Attaches the segment and fills arm, g_macros and g_macro_num from it. A null return means that
// nothing was attached and none of the three was loaded, so cgiMain must stop there.
cfg_shm* loadAlarmConfig() {
    static const page_attach_spec kSpec = {"Alarm.c", "Alarm.c", false, false};
    cfg_shm* shm = page_attach(&kSpec);
    if (!shm) return nullptr;
    page_read_model(shm, nullptr);
    rw_alarm_setting(0, shm, semid, &arm);
    rw_macro_setting(0, shm, semid, g_macros);
    rw_macro_num(0, shm, semid, &g_macro_num);
    return shm;
}

// ---- shared writers ----

void emit_macro(FILE* out, void*) {
    // Value 0 is written for every model and macro table, so a link can always be removed.
    fputs("<option value=0>None", out);
    if (g_macro_num == 0) return;
    // The record keeps the link in one byte as macro number + 1, so the
    // last macro of the table cannot be linked and is not offered.
    for (int m = 0; m < 255; ++m) {
        // Slot 4 is offered as value 5. Slot 255 would need 256, which the cast to uint8_t in the
        // store would turn into 0, the value for None.
        char name[16];
        if (!isMacroValid(m, name)) continue;
        fprintf(out, "<option value=%d>", m + 1);
        page_escape(out, name, sizeof name, PAGE_ESC_HTML);
    }
}

// Cameras 17 to 20 are titled by their own count, so 17 appears as "IP Camera 1".
void emit_camera_title(FILE* out, bool line_feed) {
    if (g_camera <= 16)
        fprintf(out, "Camera %d", g_camera);
    else
        fprintf(out, "IP Camera %d", g_camera - 16);
    if (line_feed) fputc('\n', out);
}

// ---- page 0: system notifications ----

const struct {
    // Appended to the event's name to form the name of its check box.
    const char* suffix;
    // The box's bit in the event byte. It must agree with the packing in SystemNotification, or a
    // saved box would come back under another action.
    uint8_t bit;
    // True for relays 3 and 4, whose lines are left out unless page_four_relay() holds.
    bool four_relay_only;
} kNotifyLines[] = {
    {"_B", 0x01, false},  {"_E", 0x02, false}, {"_T", 0x80, false}, {"_R1", 0x04, false},
    {"_R2", 0x08, false}, {"_R3", 0x10, true}, {"_R4", 0x20, true},
};

// Prints the masked bit itself rather than 0 or 1, since a script takes any non-zero number as
// checked. For the byte 0x85 the _B line gets 1, _T gets 128, _R1 gets 4 and _E gets 0.
void emit_notification(FILE* out, void*) {
    int events = g_brand == 2 ? 7 : 6;
    for (int i = 0; i < events; ++i) {
        uint8_t mask = *event_byte(arm.system_notification, i);
        for (const auto& l : kNotifyLines) {
            if (l.four_relay_only && !page_four_relay()) continue;
            fprintf(out, "System_Notification.%s%s.checked = %d\n", kEvents[i], l.suffix, mask & l.bit);
        }
    }
    if (g_brand == 2)
        fprintf(out, "System_Notification.Relay_Follow.checked = %d\n", arm.system_notification.relay_follow);
}

// Page 0. The form replaces the whole notification record, unlike the stores of the other pages,
// which assign only chosen fields inside their records.
int SystemNotification(int cmd) {
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        alarm_system_notification_setting form;
        // Clears the record first, so that no leftover stack bytes are stored when it is copied
        // whole into the configuration.
        memset(&form, 0, sizeof form);
        // Highest bit first: each round shifts the mask left, so after six rounds _R4 is at 0x20
        // and _B at 0x01. With only _R1 and _B set, the rounds give 000101, or 5.
        static const char* const kBits[6] = {"_R4", "_R3", "_R2", "_R1", "_E", "_B"};
        for (int i = 0; i < 7; ++i) {
            int mask = 0;
            char field[64];
            for (const char* suffix : kBits) {
                snprintf(field, sizeof field, "%s%s", kEvents[i], suffix);
                mask = (mask << 1) | (page_form_on(field) ? 1 : 0);
            }
            // _T is set apart from the loop because its bit is 0x80, and 0x40 between it and _R4
            // is not used by these boxes.
            snprintf(field, sizeof field, "%s_T", kEvents[i]);
            if (page_form_on(field)) mask |= 0x80;
            *event_byte(form, i) = static_cast<uint8_t>(mask);
        }
        form.relay_follow = page_form_on("Relay_Follow") ? 1 : 0;
        if (page_update(shm_alarm, page_off_alarms() + offsetof(alarm_setting, system_notification),
                        &arm.system_notification, [&](alarm_system_notification_setting& r) { r = form; }) < 0)
            return store_failed();
        post_alarm();
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_notification},
        {kPageMarkerLanguage, page_emit_language},
    };
    return page_render_or_report("0.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr);
}

// ---- page 1: silent alarms ----

void emit_silent(FILE* out, void*) {
    // Everything goes on one line, as assignments to script variables rather than to form
    // elements.
    fprintf(out, "m_Silent_System_Alarms=%d;m_Silent_Camera_Alarms=%d;", arm.silent_alarm.silent_system_alarm,
            arm.silent_alarm.silent_camera_alarm);
}

// Page 1. Both boxes are read before page_update, so the update itself only assigns two bytes.
int SilentAlarm(int cmd) {
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        uint8_t camera = page_form_box("Silent_Camera_Alarms") ? 1 : 0;
        uint8_t system = page_form_box("Silent_System_Alarms") ? 1 : 0;
        if (page_update(shm_alarm, page_off_alarms() + offsetof(alarm_setting, silent_alarm), &arm.silent_alarm,
                        [&](alarm_silent_alarm_setting& r) {
                            r.silent_camera_alarm = camera;
                            r.silent_system_alarm = system;
                        }) < 0)
            return store_failed();
        post_alarm();
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_silent},
        {kPageMarkerLanguage, page_emit_language},
    };
    return page_render_or_report("1.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr);
}

// ---- page 2: alarm input list ----

int AlarmInput() {
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, nullptr},
        {kPageMarkerLanguage, page_emit_language},
    };
    return page_render_or_report("2.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr);
}

// ---- page 3: alarm input of camera n ----

void emit_alarm_set_title(FILE* out, void*) { emit_camera_title(out, false); }

// Fills the form of page 3 from the camera's record. A line is written only if its condition
// holds, because a script that assigns to an element absent from the form stops with an error and
// leaves the later fields unset.
void emit_alarm_set_info(FILE* out, void*) {
    const alarm_io_setting& io = io_record(g_camera);
    fprintf(out, "m_CameraID=%d;\n", g_camera);
    fprintf(out, "AlarmIO.Camera.value=%d;\n", g_camera);
    fprintf(out, "AlarmIO.Input_Mode.value=%d;\n", io.input_mode);
    fprintf(out, "AlarmIO.Input_Type.value=%d;\n", io.input_type);
    fprintf(out, "AlarmIO.Timeout.value=%d;\n", io.timeout);
    fprintf(out, "AlarmIO.Link_to_Macro.value=%d;\n", io.macro);
    if (!page_three_group()) fprintf(out, "AlarmIO.Protect.checked=%d;\n", (io.action & ALARM_ACT_PROTECT) ? 1 : 0);
    fprintf(out, "AlarmIO.Buzzer.checked=%d;\n", (io.action & ALARM_ACT_BUZZER) ? 1 : 0);
    fprintf(out, "AlarmIO.Email.checked=%d;\n", (io.action & ALARM_ACT_EMAIL) ? 1 : 0);
    fprintf(out, "AlarmIO.Relay1.checked=%d;\n", (io.action & ALARM_ACT_RELAY1) ? 1 : 0);
    fprintf(out, "AlarmIO.Relay2.checked=%d;\n", (io.action & ALARM_ACT_RELAY2) ? 1 : 0);
    if (page_four_relay()) {
        fprintf(out, "AlarmIO.Relay3.checked=%d;\n", (io.action & ALARM_ACT_RELAY3) ? 1 : 0);
        fprintf(out, "AlarmIO.Relay4.checked=%d;\n", (io.action & ALARM_ACT_RELAY4) ? 1 : 0);
    }
    // The same condition as in emit_key_switch, which puts this box into the form; the two have to
    // change together.
    if (g_brand == 2 && g_camera == 16) fprintf(out, "AlarmIO.KeySwitch.checked = %d\n", io.key_switch);
}

// Sums up the enabled presets. Without four relays only the first preset counts; with them the
// enabled numbers are listed, so presets 1 and 3 give "1,3". The wording comes from script
// variables, which the browser writes out in place.
void emit_alarm_set_presets(FILE* out, void*) {
    const alarm_io_setting& io = io_record(g_camera);
    if (!page_four_relay()) {
        if (!io.ptz_presets[0].enable)
            fputs("<script> document.write(ALARM_INPUT_OUTPUT14) </script>", out);
        else
            fputs("<script> document.write(ALARM_INPUT_OUTPUT15 + \" 1\") </script>", out);
        return;
    }
    bool any = false;
    for (int p = 0; p < 4; ++p) {
        if (!io.ptz_presets[p].enable) continue;
        // The comma goes before every number but the first, so none is left at the end.
        fprintf(out, any ? ",%d" : "%d", p + 1);
        any = true;
    }
    if (!any) fputs("<script> document.write(ALARM_INPUT_OUTPUT14) </script>\n", out);
}

// Adds the key switch row to the table of page 3 for camera 16 of brand 2, and nothing in other
// cases.
void emit_key_switch(FILE* out, void*) {
    if (g_brand != 2 || g_camera != 16) return;
    fputs("<tr><td colspan=2>&nbsp;\n", out);
    fputs("<tr><td><script> document.write(ALARM_INPUT_OUTPUT20) </script>\n", out);
    fputs("<td><input type='CheckBox' style='WIDTH: 25; HEIGHT: 25px;' id=KeySwitch name=KeySwitch>\n", out);
}

// For pages 3 to 7. The header has been sent by the time the template is tried, so a failure can
// only be told in the body of the page.
int render_or_say(const char* name, const page_marker* kMarkers, int count) {
    if (page_render(name, cgiOut, kMarkers, count, nullptr) == 0) return 0;
    fputs("to open file failed\n", cgiOut);
    return -1;
}

// Renders page 3 for g_camera. Also used by Presets after a store, so it relies on arm and
// g_camera alone and reads nothing from the form.
int SamAlarmSet() {
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerTitle, emit_alarm_set_title}, {kPageMarkerInformation, emit_alarm_set_info},
        {"<!-- Macro -->", emit_macro},           {"<!-- PTZ Presets -->", emit_alarm_set_presets},
        {"<!-- Key Switch -->", emit_key_switch}, {kPageMarkerLanguage, page_emit_language},
    };
    return render_or_say("3.htm", kMarkers, static_cast<int>(std::size(kMarkers)));
}

// Reads the four fields that the alarm input and group pages share.
struct io_form {
    // Kept as int while being read; the stores narrow each one to uint8_t.
    int input_mode, input_type, timeout, macro;
};

// Stops at the first field that is refused, which leaves the later ones unset, so callers must not
// use *f after -1. The limits 0 and 255 are what the one-byte fields of the records can hold.
int read_io_form(io_form* f) {
    if (page_form_int("Input_Mode", 0, 0, 255, &f->input_mode) < 0 ||
        page_form_int("Input_Type", 0, 0, 255, &f->input_type) < 0 ||
        page_form_int("Timeout", 1, 0, 255, &f->timeout) < 0 ||
        page_form_int("Link_to_Macro", 0, 0, 255, &f->macro) < 0)
        return -1;
    return 0;
}

// Page 3. Stores the camera's input settings, actions and key switch, then shows the same page
// again. The presets in the same record are left alone, since they belong to page 4.
int AlarmSet(int cmd) {
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        io_form f;
        if (read_io_form(&f) < 0) return -1;
        // Built up from zero, so an action whose box is clear or is not read here is off after the
        // store. The whole byte is replaced, not merged with the stored one.
        uint8_t action = 0;
        if (page_form_box("Protect")) action |= ALARM_ACT_PROTECT;
        if (page_form_box("Buzzer")) action |= ALARM_ACT_BUZZER;
        if (page_form_box("Email")) action |= ALARM_ACT_EMAIL;
        if (page_form_box("Relay1")) action |= ALARM_ACT_RELAY1;
        if (page_form_box("Relay2")) action |= ALARM_ACT_RELAY2;
        if (page_four_relay()) {
            if (page_form_box("Relay3")) action |= ALARM_ACT_RELAY3;
            if (page_form_box("Relay4")) action |= ALARM_ACT_RELAY4;
        }
        uint8_t key = page_form_box("KeySwitch") ? 1 : 0;
        // Only assigns values prepared above: every check that can refuse the request has passed
        // by now, so a refused form changes nothing.
        if (page_update(shm_alarm, io_offset(g_camera), &io_record(g_camera), [&](alarm_io_setting& r) {
                r.input_mode = static_cast<uint8_t>(f.input_mode);
                r.input_type = static_cast<uint8_t>(f.input_type);
                r.timeout = static_cast<uint8_t>(f.timeout);
                r.macro = static_cast<uint8_t>(f.macro);
                r.action = action;
                r.key_switch = key;
            }) < 0)
            return store_failed();
        post_alarm();
    }
    return SamAlarmSet();
}

// ---- page 4: presets of camera n ----

void emit_presets_title(FILE* out, void*) { emit_camera_title(out, true); }

// Writes one set of preset fields, or four on a four-relay model. Field names count from 1 while
// ptz_presets counts from 0.
void emit_presets_info(FILE* out, void*) {
    const alarm_io_setting& io = io_record(g_camera);
    fprintf(out, "m_CameraID=%d;\n", g_camera);
    fprintf(out, "AlarmIO.Camera.value=%d;\n", g_camera);
    int presets = page_four_relay() ? 4 : 1;
    for (int p = 0; p < presets; ++p) {
        const ptz_preset_setting& s = io.ptz_presets[p];
        fprintf(out, "AlarmIO.PTZ_Presets_%d.checked=%d;\n", p + 1, s.enable);
        // A stored bus other than 1 or 2 is shown as 1, so a record with bus 0 still selects a
        // choice in the form.
        fprintf(out, "AlarmIO.Bus%d.value=%d;\n", p + 1, (s.bus == 1 || s.bus == 2) ? s.bus : 1);
        fprintf(out, "AlarmIO.Address%d.value=%d;\n", p + 1, s.address);
        fprintf(out, "AlarmIO.Preset%d.value=%d;\n", p + 1, s.preset);
    }
}

int SamPresets() {
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerTitle, emit_presets_title},
        {kPageMarkerInformation, emit_presets_info},
        {kPageMarkerLanguage, page_emit_language},
    };
    return render_or_say("4.htm", kMarkers, static_cast<int>(std::size(kMarkers)));
}

// Reads preset p (1-based) of a form into *s.
int read_preset_form(int p, ptz_preset_setting* s) {
    char box[32], bus[32], address[32], preset[32];
    snprintf(box, sizeof box, "PTZ_Presets_%d", p);
    snprintf(bus, sizeof bus, "Bus%d", p);
    snprintf(address, sizeof address, "Address%d", p);
    snprintf(preset, sizeof preset, "Preset%d", p);
    // Read into locals first, so *s stays as it was when one of the numbers is refused.
    int b, a, n;
    if (page_form_int(bus, 0, 0, 255, &b) < 0 || page_form_int(address, 0, 0, 255, &a) < 0 ||
        page_form_int(preset, 0, 0, 255, &n) < 0)
        return -1;
    s->enable = page_form_box(box) ? 1 : 0;
    s->bus = static_cast<uint8_t>(b);
    s->address = static_cast<uint8_t>(a);
    s->preset = static_cast<uint8_t>(n);
    return 0;
}

// Page 4. Every preset on the form is read before the update begins, so a bad third preset cannot
// leave the first two stored.
int Presets(int cmd) {
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        int presets = page_four_relay() ? 4 : 1;
        // Only the first `presets` entries are filled, and only those are copied in the update; on
        // a model with one preset the other three in the record keep their values.
        ptz_preset_setting form[4];
        for (int p = 0; p < presets; ++p)
            if (read_preset_form(p + 1, &form[p]) < 0) return -1;
        if (page_update(shm_alarm, io_offset(g_camera), &io_record(g_camera), [&](alarm_io_setting& r) {
                for (int p = 0; p < presets; ++p) r.ptz_presets[p] = form[p];
            }) < 0)
            return store_failed();
        post_alarm();
    }
    // After a store the alarm input page of the camera is shown.
    return cmd == 1 ? SamAlarmSet() : SamPresets();
}

// ---- page 5: alarm groups ----

void emit_groups_info(FILE* out, void*) {
    for (int g = 0; g < group_count(); ++g)
        fprintf(out, "GroupAlarms.GroupAlarmsEnable%d.checked=%d;\n", g,
                (arm.alarm_group[g].input_select & 0x80000000u) ? 1 : 0);
}

int SamGroupAlarm() {
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_groups_info},
        {kPageMarkerLanguage, page_emit_language},
    };
    return render_or_say("5.htm", kMarkers, static_cast<int>(std::size(kMarkers)));
}

// Page 5. Changes the enable flag of the groups in a single update of the whole array, so the new
// flags are stored together.
int GroupAlarm(int cmd) {
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        // Taken from the form before the update, which then has no form field left to read.
        bool enable[CFG_ALARM_GROUP_COUNT];
        for (int g = 0; g < CFG_ALARM_GROUP_COUNT; ++g) {
            char box[32];
            snprintf(box, sizeof box, "GroupAlarmsEnable%d", g);
            enable[g] = page_form_box(box);
        }
        using groups = alarm_group_setting[CFG_ALARM_GROUP_COUNT];
        // The parameter is a reference to the whole array, matching &arm.alarm_group. Only the top
        // bit of each input_select changes: enabling 0x00000005 gives 0x80000005, and clearing it
        // later brings the same cameras back.
        if (page_update(shm_alarm, group_offset(0), &arm.alarm_group, [&](groups& r) {
                for (int g = 0; g < CFG_ALARM_GROUP_COUNT; ++g)
                    r[g].input_select = (r[g].input_select & 0x7fffffffu) | (enable[g] ? 0x80000000u : 0);
            }) < 0)
            return store_failed();
        post_alarm();
    }
    return SamGroupAlarm();
}

// ---- page 6: alarm group g ----

void emit_group_title(FILE* out, void*) { fprintf(out, "Group Alarms #%d\n", g_group + 1); }

// Camera indexes the group pages offer: the analog cameras and the IP
// cameras of the model.
template <class F>
void for_each_offered_index(F f) {
    // The index is at once the bit in input_select and the number in the box name cmr<i>. Page 6
    // uses this walk both to fill in the boxes and to read them, so the two cover the same
    // cameras.
    for (int i = 0; i < g_channelAmt; ++i) f(i);
    for (int i = PAGE_IP_FIRST_INDEX; i < g_IPchannelAmt; ++i) f(i);
}

// Fills the form of page 6. Cameras already chosen in another group are collected in mask and
// their boxes disabled; a browser does not send a disabled box, so such a camera is not added when
// this form is stored.
void emit_group_info(FILE* out, void*) {
    const alarm_group_setting& grp = arm.alarm_group[g_group];
    uint32_t mask = 0;
    for (int g = 0; g < group_count(); ++g)
        if (g != g_group) mask |= arm.alarm_group[g].input_select;
    fprintf(out, "m_Group=%d;\n", g_group);
    // Another group's enable flag is the sign bit, so the number can be negative: with only
    // 0x80000003 in the other groups it prints -2147483645. The low bits read the same either way.
    fprintf(out, "m_Mask=%d;\n", static_cast<int32_t>(mask));
    fprintf(out, "GroupAlarmsInput.Group.value=%d;\n", g_group);
    for_each_offered_index([&](int i) {
        fprintf(out, "GroupAlarmsInput.cmr%d.checked=%d;\n", i, (grp.input_select >> i) & 1);
        if ((mask >> i) & 1) fprintf(out, "GroupAlarmsInput.cmr%d.disabled = true\n", i);
    });
    fprintf(out, "GroupAlarmsInput.Input_Mode.value=%d;\n", grp.input_mode);
    fprintf(out, "GroupAlarmsInput.Input_Type.value=%d;\n", grp.input_type);
    fprintf(out, "GroupAlarmsInput.Timeout.value=%d;\n", grp.timeout);
    fprintf(out, "GroupAlarmsInput.Link_to_Macro.value=%d;\n", grp.macro);
    fprintf(out, "GroupAlarmsInput.Buzzer.checked=%d;\n", (grp.action & ALARM_ACT_BUZZER) ? 1 : 0);
    fprintf(out, "GroupAlarmsInput.Email.checked=%d;\n", (grp.action & ALARM_ACT_EMAIL) ? 1 : 0);
    fprintf(out, "GroupAlarmsInput.Relay1.checked=%d;\n", (grp.action & ALARM_ACT_RELAY1) ? 1 : 0);
    fprintf(out, "GroupAlarmsInput.Relay2.checked=%d;\n", (grp.action & ALARM_ACT_RELAY2) ? 1 : 0);
}

// Groups use only the first of their preset entries, the one that page 7 edits.
void emit_group_presets(FILE* out, void*) {
    if (arm.alarm_group[g_group].ptz_presets[0].enable)
        fputs("<script> document.write(ALARM_GROUP_IO15 + \" 1\") </script>", out);
    else
        fputs("<script> document.write(ALARM_GROUP_IO14) </script>", out);
}

// Renders page 6 for g_group. GroupPresets also ends here after a store, so it takes its values
// from arm and not from the form.
int SamGroupAlarmInput() {
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerTitle, emit_group_title},
        {kPageMarkerInformation, emit_group_info},
        {"<!-- Macro -->", emit_macro},
        {"<!-- PTZ Presets -->", emit_group_presets},
        {kPageMarkerLanguage, page_emit_language},
    };
    return render_or_say("6.htm", kMarkers, static_cast<int>(std::size(kMarkers)));
}

// Page 6. Stores the cameras, input settings and actions of one group, then goes back to the list
// of groups. Without a store it shows the group's own form.
int GroupAlarmInput(int cmd) {
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        io_form f;
        if (read_io_form(&f) < 0) return -1;
        uint32_t members = 0;
        for_each_offered_index([&](int i) {
            char box[16];
            snprintf(box, sizeof box, "cmr%d", i);
            if (page_form_box(box)) members |= 1u << i;
        });
        uint8_t action = 0;
        if (page_form_box("Buzzer")) action |= ALARM_ACT_BUZZER;
        if (page_form_box("Email")) action |= ALARM_ACT_EMAIL;
        if (page_form_box("Relay1")) action |= ALARM_ACT_RELAY1;
        if (page_form_box("Relay2")) action |= ALARM_ACT_RELAY2;
        if (page_update(shm_alarm, group_offset(g_group), &arm.alarm_group[g_group], [&](alarm_group_setting& r) {
                // Replaces the 20 camera bits and keeps the rest, above all the enable flag set on
                // page 5. With 0x80000003 stored and boxes cmr1 and cmr4 checked, members is 0x12
                // and the result 0x80000012.
                r.input_select = (r.input_select & ~0xfffffu) | members;
                r.input_mode = static_cast<uint8_t>(f.input_mode);
                r.input_type = static_cast<uint8_t>(f.input_type);
                r.timeout = static_cast<uint8_t>(f.timeout);
                r.macro = static_cast<uint8_t>(f.macro);
                r.action = action;
            }) < 0)
            return store_failed();
        post_alarm();
        return SamGroupAlarm();
    }
    return SamGroupAlarmInput();
}

// ---- page 7: preset of group g ----

void emit_group_preset_info(FILE* out, void*) {
    const ptz_preset_setting& s = arm.alarm_group[g_group].ptz_presets[0];
    fprintf(out, "m_Group=%d;\n", g_group);
    fprintf(out, "m_PTZ_Presets_1=%d;\n", s.enable);
    fprintf(out, "m_Bus1=%d;\n", (s.bus == 1 || s.bus == 2) ? s.bus : 1);
    fprintf(out, "m_Address1=%d;\n", s.address);
    fprintf(out, "m_Preset1=%d;\n", s.preset);
}

int SamGroupPresets() {
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerTitle, emit_group_title},
        {kPageMarkerInformation, emit_group_preset_info},
        {kPageMarkerLanguage, page_emit_language},
    };
    return render_or_say("7.htm", kMarkers, static_cast<int>(std::size(kMarkers)));
}

// Page 7. Stores the group's single preset and leaves its cameras, inputs and actions alone, then
// returns to page 6 of the same group.
int GroupPresets(int cmd) {
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        ptz_preset_setting form;
        if (read_preset_form(1, &form) < 0) return -1;
        if (page_update(shm_alarm, group_offset(g_group), &arm.alarm_group[g_group],
                        [&](alarm_group_setting& r) { r.ptz_presets[0] = form; }) < 0)
            return store_failed();
        post_alarm();
        return SamGroupAlarmInput();
    }
    return SamGroupPresets();
}

}  // namespace

// Runs one request: attach and load, check the rights, read the numbers, refuse those out of
// range, then run the page's handler. The handlers' results are not used, since each has written
// its own answer; the return value is 1 only when the configuration could not be attached.
int cgiMain() {
    shm_alarm = loadAlarmConfig();
    if (!shm_alarm) {
        page_refuse(503, "The recorder's configuration is not available.");
        return 1;
    }
    // Comes before any form field is read, so a user below administrator can neither store nor see
    // a page. The segment is already attached here and has to be detached on this way out as well.
    if (checkPrivilige(shm_alarm, semid, cgiRemoteUser, ACCESS_LEVEL_ADMIN) < 0) {
        detach_shm(shm_alarm);
        return 0;
    }
    page_set_program("Alarm", cgiRemoteUser);

    // A missing field becomes 0, so a request without fields shows page 0 and stores nothing.
    int page = 0, cmd = 0;
    cgiFormInteger("page", &page, 0);
    cgiFormInteger("cmd", &cmd, 0);
    cgiFormInteger("CMR", &g_camera, 0);
    // The camera may come as CMR or as Camera; CMR wins unless it is missing or 0.
    if (g_camera == 0) cgiFormInteger("Camera", &g_camera, 0);
    cgiFormInteger("Group", &g_group, 0);

    char reason[120];
    // Only pages 3 and 4 index a record by camera, and only 6 and 7 by group, so a wrong number is
    // ignored on the other pages. This must precede the switch because io_record and the group
    // writers index arm without a check.
    if ((page == 3 || page == 4) && !page_camera_number_valid(g_camera)) {
        snprintf(reason, sizeof reason, "Camera number %d is out of range (1 to 20).", g_camera);
        page_refuse(400, reason);
    } else if ((page == 6 || page == 7) && (g_group < 0 || g_group >= CFG_ALARM_GROUP_COUNT)) {
        snprintf(reason, sizeof reason, "Group %d is out of range (0 to 4).", g_group);
        page_refuse(400, reason);
    } else {
        switch (page) {
            case 0: SystemNotification(cmd); break;
            case 1: SilentAlarm(cmd); break;
            case 2: AlarmInput(); break;
            case 3: AlarmSet(cmd); break;
            case 4: Presets(cmd); break;
            case 5: GroupAlarm(cmd); break;
            case 6: GroupAlarmInput(cmd); break;
            case 7: GroupPresets(cmd); break;
            // An unknown page number runs no handler, which leaves the page_header call below as
            // the only output for it.
            default: break;
        }
    }
    page_header();
    detach_shm(shm_alarm);
    return 0;
}
