/*
 * Every typed accessor here is a thin wrapper that picks a row of one table and passes it to
 * cfg_access, which does the checking, locking and copying. A row tells which bytes of the
 * configuration segment to move, whether an index is needed and whether writing is allowed.
 * cfg_find_accessor reaches the same rows by name. Adding an accessor takes a row number, a table
 * row at the same position and a wrapper with the matching pointer type. The lock is held for one
 * call only, so a read followed by a write is two separate steps.
 */
#include "cfg/cfg_access.h"

#include "cfg/shm.h"

#include <cstdio>
#include <cstring>

// The segment's macro_num is copied byte for byte into or out of the caller's int, so both must
// have the same size.
static_assert(sizeof(int) == 4, "rw_macro_num moves the caller's int as the segment's u32");

namespace {

// Row numbers of cfg_accessors, in table order.
enum row : int {
    // These numbers index the table directly. A new one has to go at the same position in both
    // lists: two swapped rows would still compile, and the wrappers would then move the wrong
    // record.
    kRowDisplay,
    kRowAllUsers,
    kRowUser,
    kRowAnalogCamera,
    kRowIpCamera,
    // This row and the next have two spans each, and both include ip_camera_type.
    kRowCamlino,
    kRowCamlinoIi,
    kRowSchedules,
    kRowScheduleEntry,
    kRowFrontpanel,
    kRowAlarm,
    kRowAlarmNotification,
    kRowAlarmSilent,
    kRowAlarmIoLocal,
    kRowAlarmIoIp,
    kRowNetwork,
    kRowNetworkIp,
    kRowNetworkAdvanced,
    kRowNetworkService,
    kRowNetworkStreaming,
    kRowNetworkSerialPass,
    kRowNetworkNotification,
    kRowNetworkEmail,
    kRowNetworkDialout,
    kRowSystemFrontPanel,
    kRowSystemAudio,
    kRowSystemTimeDate,
    kRowSystemSecurity,
    kRowSystemLanguage,
    kRowSystemDisk,
    kRowSystemSerial,
    kRowInfoHostname,
    // This row and the next start at the same offset; one moves the whole array, the other a
    // single entry chosen by index.
    kRowMacros,
    kRowMacroEntry,
    kRowMacroNum,
    // From here to the end the rows are read-only.
    kRowInfo,
    kRowPerm,
    kRowTvFormat,
    kRowModel,
    // Not a row: as the last value it equals the number of rows, which the static_assert after the
    // table relies on.
    kRowCount
};

// A span is offset, size and view, where view is the segment offset that corresponds to the start
// of the caller's buffer. WHOLE and RECORD set view equal to offset, so their data lands at the
// buffer's first byte.
#define SEG(f) static_cast<uint32_t>(offsetof(cfg_shm, f))
#define SIZE(f) static_cast<uint32_t>(sizeof(cfg_shm::f))
// A section or record moved as a whole.
#define WHOLE(f)                    \
    {                               \
        { SEG(f), SIZE(f), SEG(f) } \
    }
// One record of an array.
#define RECORD(f)                                                        \
    {                                                                    \
        { SEG(f), static_cast<uint32_t>(sizeof(cfg_shm::f[0])), SEG(f) } \
    }

}  // namespace

// The columns are name, index limit (0 for no index), the range as text for the error message,
// writable, number of spans, and the spans. Each row with a limit needs a range text, because a
// refused index prints it.
const cfg_accessor cfg_accessors[] = {
    {"rw_display_setting", 0, nullptr, true, 1, WHOLE(config.display)},
    {"rw_all_user_setting", 0, nullptr, true, 1, WHOLE(config.users)},
    {"rw_user_setting", CFG_USER_COUNT, "user_num >= 0 && user_num < 25", true, 1, RECORD(config.users)},
    {"rw_analog_camera_setting", CFG_ANALOG_CAMERA_COUNT, "camera_num >= 0 && camera_num < 16", true, 1,
     RECORD(config.cameras.local)},
    {"rw_ip_camera_setting", CFG_IP_CAMERA_COUNT, "camera_num >= 0 && camera_num < 4", true, 1,
     RECORD(config.cameras.ip)},
    {"rw_ip_camera_camlino_setting",
     0,
     nullptr,
     true,
     2,
     {{SEG(config.cameras.ip_camera_type), SIZE(config.cameras.ip_camera_type), SEG(config.cameras)},
      {SEG(config.cameras.camlino_setting), SIZE(config.cameras.camlino_setting), SEG(config.cameras)}}},
    {"rw_ip_camera_camlino_II_setting",
     0,
     nullptr,
     true,
     2,
     {{SEG(config.cameras.ip_camera_type), SIZE(config.cameras.ip_camera_type), SEG(config.cameras)},
      {SEG(config.cameras.camlinoII_setting), SIZE(config.cameras.camlinoII_setting), SEG(config.cameras)}}},
    {"rw_schedules_setting", 0, nullptr, true, 1, WHOLE(config.schedules)},
    {"rw_schedule_entry_setting", CFG_SCHEDULE_COUNT, "entry_num >= 0 && entry_num < 256", true, 1,
     RECORD(config.schedules.schedules)},
    {"rw_frontpanel_setting", 0, nullptr, true, 1, WHOLE(config.schedules.frontpanel)},
    {"rw_alarm_setting", 0, nullptr, true, 1, WHOLE(config.alarms)},
    {"rw_alarm_system_notification_setting", 0, nullptr, true, 1, WHOLE(config.alarms.system_notification)},
    {"rw_alarm_silent_alarm_setting", 0, nullptr, true, 1, WHOLE(config.alarms.silent_alarm)},
    {"rw_alarm_io_setting_local", CFG_ALARM_LOCAL_COUNT, "local_num >= 0 && local_num < 16", true, 1,
     RECORD(config.alarms.alarm_io_local)},
    {"rw_alarm_io_setting_ip", CFG_ALARM_IP_COUNT, "ip_num >= 0 && ip_num < 4", true, 1,
     RECORD(config.alarms.alarm_io_ip)},
    {"rw_network_setting", 0, nullptr, true, 1, WHOLE(config.network)},
    {"rw_network_ip_setting", 0, nullptr, true, 1, WHOLE(config.network.ip_settings)},
    {"rw_network_advanced_setting", 0, nullptr, true, 1, WHOLE(config.network.ip_advanced)},
    {"rw_network_service_setting", 0, nullptr, true, 1, WHOLE(config.network.services)},
    {"rw_network_streaming_setting", 0, nullptr, true, 1, WHOLE(config.network.streaming)},
    {"rw_network_serial_pass_setting", 0, nullptr, true, 1, WHOLE(config.network.serial_pass)},
    {"rw_network_notification_setting", 0, nullptr, true, 1, WHOLE(config.network.email_notification)},
    {"rw_network_email_setting", 0, nullptr, true, 1, WHOLE(config.network.email_setup)},
    {"rw_network_dialout_setting", 0, nullptr, true, 1, WHOLE(config.network.dialout_setup)},
    {"rw_system_front_panel_setting", 0, nullptr, true, 1, WHOLE(config.system.front_panel)},
    {"rw_system_audio_output_setting", 0, nullptr, true, 1, WHOLE(config.system.audio)},
    {"rw_system_time_date_setting", 0, nullptr, true, 1, WHOLE(config.system.time_date)},
    {"rw_system_security_setting", 0, nullptr, true, 1, WHOLE(config.system.security)},
    {"rw_system_language_setting", 0, nullptr, true, 1, WHOLE(config.system.language)},
    {"rw_system_disk_setting", 0, nullptr, true, 1, WHOLE(config.system.disk)},
    {"rw_system_serial_setting", 0, nullptr, true, 1, WHOLE(config.system.serial)},
    {"rw_info_hostname", 0, nullptr, true, 1, WHOLE(config.info.hostname)},
    {"rw_macro_setting", 0, nullptr, true, 1, WHOLE(macros)},
    {"rw_macro_setting_entry", 256, "macro_num >= 0 && macro_num < 256", true, 1, RECORD(macros)},
    {"rw_macro_num", 0, nullptr, true, 1, WHOLE(macro_num)},
    {"read_info_setting", 0, nullptr, false, 1, WHOLE(config.info)},
    {"read_perm_setting", 0, nullptr, false, 1, WHOLE(perm)},
    {"read_tv_format_setting", 0, nullptr, false, 1, WHOLE(config.video_sys)},
    {"read_config_model", 0, nullptr, false, 1, WHOLE(cfgmodel)},
};

const int cfg_accessor_count = static_cast<int>(sizeof cfg_accessors / sizeof cfg_accessors[0]);
// This catches a row that was forgotten or added on one side only; it cannot tell whether the
// order matches.
static_assert(sizeof cfg_accessors / sizeof cfg_accessors[0] == kRowCount, "one table row per accessor");

const cfg_accessor* cfg_find_accessor(const char* name) {
    // The name is tested in the loop condition, so a null name skips the loop and gives nullptr,
    // the same as an unknown one.
    for (int i = 0; name && i < cfg_accessor_count; ++i)
        if (strcmp(cfg_accessors[i].name, name) == 0) return &cfg_accessors[i];
    return nullptr;
}

// All refusals come before the lock is taken, so a refused call leaves both segment and buffer
// untouched. The void pointer carries no size: the caller must supply a buffer that fits the row.
int cfg_access(const cfg_accessor* acc, int r0w1, cfg_shm* shm, int sem, void* setting, int index) {
    if (!acc || !shm || !setting) return -1;
    uint32_t record = 0;
    // A row without a limit ignores index altogether, and record stays 0.
    if (acc->count) {
        // The negative test comes first, so the cast sees only values it keeps. With a limit of
        // 25, index 24 passes and 25 is refused.
        if (index < 0 || static_cast<uint32_t>(index) >= acc->count) {
            fprintf(stderr, "cfg_access.cpp: %s: index %d refused: `%s' does not hold\n", acc->name, index, acc->range);
            return -1;
        }
        // The step between records is the size of the first span, which works because each indexed
        // row has exactly one span covering one record. With a 100-byte record, index 3 would
        // start 300 bytes in.
        record = static_cast<uint32_t>(index) * acc->spans[0].size;
    }
    // The wrappers for read-only rows pass 0, so this guards callers that use a row from
    // cfg_find_accessor directly.
    if (r0w1 && !acc->writable) return -1;
    // One lock covers all spans, so a reader cannot get the camera types from before a write and
    // the settings from after it.
    if (down(sem, 0) != 0) return -1;
    unsigned char* seg = reinterpret_cast<unsigned char*>(shm);
    unsigned char* mine = static_cast<unsigned char*>(setting);
    for (uint32_t i = 0; i < acc->nspans; ++i) {
        const cfg_span& s = acc->spans[i];
        // The index moves only the segment side; the caller's buffer holds a single record from
        // its first byte.
        unsigned char* there = seg + s.offset + record;
        // For WHOLE and RECORD the difference is 0. For the two camlino rows view is the start of
        // config.cameras, so each span lands at its own place inside the caller's camera_setting.
        unsigned char* here = mine + (s.offset - s.view);
        if (r0w1)
            memcpy(there, here, s.size);
        else
            memcpy(here, there, s.size);
    }
    // The bytes have been moved by now, so a failure here means that the lock was not released
    // properly, not that the copy is missing.
    return up(sem, 0);
}

namespace {

// The row and the pointer type must agree in each wrapper below. The pointer becomes void* here,
// so the compiler cannot notice a mismatch. The default index suits the rows without a limit.
inline int move(row r, int r0w1, cfg_shm* shm, int sem, void* setting, int index = 0) {
    return cfg_access(&cfg_accessors[r], r0w1, shm, sem, setting, index);
}

}  // namespace

// clang-format off
int rw_display_setting(int r0w1, cfg_shm* shm, int sem, display_setting* s) { return move(kRowDisplay, r0w1, shm, sem, s); }
// s must have room for all CFG_USER_COUNT records, although its type is the same as in
// rw_user_setting, which moves just one.
int rw_all_user_setting(int r0w1, cfg_shm* shm, int sem, user_setting* s) { return move(kRowAllUsers, r0w1, shm, sem, s); }
int rw_user_setting(int r0w1, cfg_shm* shm, int sem, user_setting* s, int n) { return move(kRowUser, r0w1, shm, sem, s, n); }
// Local and IP cameras are separate arrays, each numbered from 0: n goes to 15 here and to 3 for
// rw_ip_camera_setting.
int rw_analog_camera_setting(int r0w1, cfg_shm* shm, int sem, analog_camera_setting* s, int n) { return move(kRowAnalogCamera, r0w1, shm, sem, s, n); }
int rw_ip_camera_setting(int r0w1, cfg_shm* shm, int sem, ip_camera_setting* s, int n) { return move(kRowIpCamera, r0w1, shm, sem, s, n); }
// s is a full camera_setting, but only ip_camera_type and camlino_setting are moved. A read leaves
// the rest of *s as it was, and a write leaves the rest of the section alone.
int rw_ip_camera_camlino_setting(int r0w1, cfg_shm* shm, int sem, camera_setting* s) { return move(kRowCamlino, r0w1, shm, sem, s); }
// Shares ip_camera_type with the accessor above, so a write through either one also replaces the
// types that the other reads.
int rw_ip_camera_camlino_II_setting(int r0w1, cfg_shm* shm, int sem, camera_setting* s) { return move(kRowCamlinoIi, r0w1, shm, sem, s); }
// Moves the whole section, entries and front panel included. Writing back an older copy undoes
// whatever was changed through the entry or front panel accessors since it was read.
int rw_schedules_setting(int r0w1, cfg_shm* shm, int sem, schedules_setting* s) { return move(kRowSchedules, r0w1, shm, sem, s); }
int rw_schedule_entry_setting(int r0w1, cfg_shm* shm, int sem, schedule_entry_setting* s, int n) { return move(kRowScheduleEntry, r0w1, shm, sem, s, n); }
int rw_frontpanel_setting(int r0w1, cfg_shm* shm, int sem, frontpanel_setting* s) { return move(kRowFrontpanel, r0w1, shm, sem, s); }
// Covers the notification, silent alarm and both input groups that the next four accessors move
// one at a time; to change one part, the narrower accessor leaves the others alone.
int rw_alarm_setting(int r0w1, cfg_shm* shm, int sem, alarm_setting* s) { return move(kRowAlarm, r0w1, shm, sem, s); }
int rw_alarm_system_notification_setting(int r0w1, cfg_shm* shm, int sem, alarm_system_notification_setting* s) { return move(kRowAlarmNotification, r0w1, shm, sem, s); }
int rw_alarm_silent_alarm_setting(int r0w1, cfg_shm* shm, int sem, alarm_silent_alarm_setting* s) { return move(kRowAlarmSilent, r0w1, shm, sem, s); }
int rw_alarm_io_setting_local(int r0w1, cfg_shm* shm, int sem, alarm_io_setting* s, int n) { return move(kRowAlarmIoLocal, r0w1, shm, sem, s, n); }
int rw_alarm_io_setting_ip(int r0w1, cfg_shm* shm, int sem, alarm_io_setting* s, int n) { return move(kRowAlarmIoIp, r0w1, shm, sem, s, n); }
// The whole network section, of which the eight accessors that follow each move one part.
int rw_network_setting(int r0w1, cfg_shm* shm, int sem, network_setting* s) { return move(kRowNetwork, r0w1, shm, sem, s); }
int rw_network_ip_setting(int r0w1, cfg_shm* shm, int sem, network_ip_setting* s) { return move(kRowNetworkIp, r0w1, shm, sem, s); }
int rw_network_advanced_setting(int r0w1, cfg_shm* shm, int sem, network_advanced_setting* s) { return move(kRowNetworkAdvanced, r0w1, shm, sem, s); }
int rw_network_service_setting(int r0w1, cfg_shm* shm, int sem, network_service_setting* s) { return move(kRowNetworkService, r0w1, shm, sem, s); }
int rw_network_streaming_setting(int r0w1, cfg_shm* shm, int sem, network_streaming_setting* s) { return move(kRowNetworkStreaming, r0w1, shm, sem, s); }
int rw_network_serial_pass_setting(int r0w1, cfg_shm* shm, int sem, network_serial_pass_setting* s) { return move(kRowNetworkSerialPass, r0w1, shm, sem, s); }
int rw_network_notification_setting(int r0w1, cfg_shm* shm, int sem, network_notification_setting* s) { return move(kRowNetworkNotification, r0w1, shm, sem, s); }
int rw_network_email_setting(int r0w1, cfg_shm* shm, int sem, network_email_setting* s) { return move(kRowNetworkEmail, r0w1, shm, sem, s); }
int rw_network_dialout_setting(int r0w1, cfg_shm* shm, int sem, network_dialout_setting* s) { return move(kRowNetworkDialout, r0w1, shm, sem, s); }
// The system section has no accessor for the whole; each part is moved under its own lock, so
// parts read one after another may come from different moments.
int rw_system_front_panel_setting(int r0w1, cfg_shm* shm, int sem, system_front_panel_setting* s) { return move(kRowSystemFrontPanel, r0w1, shm, sem, s); }
int rw_system_audio_output_setting(int r0w1, cfg_shm* shm, int sem, system_audio_setting* s) { return move(kRowSystemAudio, r0w1, shm, sem, s); }
int rw_system_time_date_setting(int r0w1, cfg_shm* shm, int sem, system_time_date_setting* s) { return move(kRowSystemTimeDate, r0w1, shm, sem, s); }
int rw_system_security_setting(int r0w1, cfg_shm* shm, int sem, system_security_setting* s) { return move(kRowSystemSecurity, r0w1, shm, sem, s); }
int rw_system_language_setting(int r0w1, cfg_shm* shm, int sem, system_language_setting* s) { return move(kRowSystemLanguage, r0w1, shm, sem, s); }
int rw_system_disk_setting(int r0w1, cfg_shm* shm, int sem, system_disk_setting* s) { return move(kRowSystemDisk, r0w1, shm, sem, s); }
int rw_system_serial_setting(int r0w1, cfg_shm* shm, int sem, system_serial_setting* s) { return move(kRowSystemSerial, r0w1, shm, sem, s); }
// This copies the full fixed size of the field, not a string: host_name must be that large for
// writing as well as reading, and the bytes after a terminator are moved too.
int rw_info_hostname(int r0w1, cfg_shm* shm, int sem, char* host_name) { return move(kRowInfoHostname, r0w1, shm, sem, host_name); }
// s must hold the complete macro array; rw_macro_setting_entry needs room for one entry only, with
// n from 0 to 255.
int rw_macro_setting(int r0w1, cfg_shm* shm, int sem, macro_setting* s) { return move(kRowMacros, r0w1, shm, sem, s); }
int rw_macro_setting_entry(int r0w1, cfg_shm* shm, int sem, macro_setting* s, int n) { return move(kRowMacroEntry, r0w1, shm, sem, s, n); }
// The int carries the bits of an unsigned value, so anything above 0x7fffffff in the segment would
// show up as negative.
int rw_macro_num(int r0w1, cfg_shm* shm, int sem, int* p_macro_num) { return move(kRowMacroNum, r0w1, shm, sem, p_macro_num); }

// The section can only be read as a whole; the host name inside it is the one part with a writing
// accessor, rw_info_hostname.
int read_info_setting(cfg_shm* shm, int sem, info_setting* s) { return move(kRowInfo, 0, shm, sem, s); }
int read_perm_setting(cfg_shm* shm, int sem, perm_setting* s) { return move(kRowPerm, 0, shm, sem, s); }
int read_tv_format_setting(cfg_shm* shm, int sem, uint8_t* s) { return move(kRowTvFormat, 0, shm, sem, s); }
// cfgmodel, like perm and the macros, lies in the segment beside config and not inside it, so no
// config accessor moves it.
int read_config_model(cfg_shm* shm, int sem, cfg_model* s) { return move(kRowModel, 0, shm, sem, s); }
// clang-format on
