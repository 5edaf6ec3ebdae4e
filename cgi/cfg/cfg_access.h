// Locked accessors of the configuration segment: each copies exactly the bytes
// of one section or one record between the segment and the caller's copy,
// under semaphore 0 of the configuration set, and nothing around them.
//
// rw_ accessors: r0w1 0 copies segment -> setting, any other value copies
// setting -> segment. read_ accessors only read. Result 0, or -1 when the
// lock failed or the index is out of range; an index out of range is written
// to standard error as the range condition and the segment is not touched.
#pragma once

#include "cfg/cfg_shm.h"

#include <cstdint>

// One byte range that an accessor moves. view is the segment offset at which
// the caller's record begins: equal to offset for every accessor except the
// two IP-camera connection accessors, which take a whole camera_setting and
// move two of its members.
struct cfg_span {
    uint32_t offset;
    uint32_t size;
    uint32_t view;
};

// One accessor: its name, its byte ranges and, for a record of an array, the
// number of records (the index runs from 0 to count - 1 and record n lies
// n * size bytes after the first) with the range condition it reports.
struct cfg_accessor {
    const char* name;
    uint32_t count;
    const char* range;
    bool writable;
    uint32_t nspans;
    cfg_span spans[2];
};

// Every accessor of the segment, in one table that drives them all.
extern const cfg_accessor cfg_accessors[];
extern const int cfg_accessor_count;
// The table row of that name, or nullptr.
const cfg_accessor* cfg_find_accessor(const char* name);

// Moves the ranges of one accessor (index ignored unless it has a count).
int cfg_access(const cfg_accessor* acc, int r0w1, cfg_shm* shm, int sem, void* setting, int index);

int rw_display_setting(int r0w1, cfg_shm* shm, int sem, display_setting* setting);
int rw_all_user_setting(int r0w1, cfg_shm* shm, int sem, user_setting* setting);
int rw_user_setting(int r0w1, cfg_shm* shm, int sem, user_setting* setting, int user_num);
int rw_analog_camera_setting(int r0w1, cfg_shm* shm, int sem, analog_camera_setting* setting, int camera_num);
int rw_ip_camera_setting(int r0w1, cfg_shm* shm, int sem, ip_camera_setting* setting, int camera_num);
// Move only ip_camera_type and camlino_setting (respectively
// camlinoII_setting) of the caller's whole camera record.
int rw_ip_camera_camlino_setting(int r0w1, cfg_shm* shm, int sem, camera_setting* setting);
int rw_ip_camera_camlino_II_setting(int r0w1, cfg_shm* shm, int sem, camera_setting* setting);
int rw_schedules_setting(int r0w1, cfg_shm* shm, int sem, schedules_setting* setting);
int rw_schedule_entry_setting(int r0w1, cfg_shm* shm, int sem, schedule_entry_setting* setting, int entry_num);
int rw_frontpanel_setting(int r0w1, cfg_shm* shm, int sem, frontpanel_setting* setting);
int rw_alarm_setting(int r0w1, cfg_shm* shm, int sem, alarm_setting* setting);
int rw_alarm_system_notification_setting(int r0w1, cfg_shm* shm, int sem, alarm_system_notification_setting* setting);
int rw_alarm_silent_alarm_setting(int r0w1, cfg_shm* shm, int sem, alarm_silent_alarm_setting* setting);
int rw_alarm_io_setting_local(int r0w1, cfg_shm* shm, int sem, alarm_io_setting* setting, int local_num);
int rw_alarm_io_setting_ip(int r0w1, cfg_shm* shm, int sem, alarm_io_setting* setting, int ip_num);
int rw_network_setting(int r0w1, cfg_shm* shm, int sem, network_setting* setting);
int rw_network_ip_setting(int r0w1, cfg_shm* shm, int sem, network_ip_setting* setting);
int rw_network_advanced_setting(int r0w1, cfg_shm* shm, int sem, network_advanced_setting* setting);
int rw_network_service_setting(int r0w1, cfg_shm* shm, int sem, network_service_setting* setting);
int rw_network_streaming_setting(int r0w1, cfg_shm* shm, int sem, network_streaming_setting* setting);
int rw_network_serial_pass_setting(int r0w1, cfg_shm* shm, int sem, network_serial_pass_setting* setting);
int rw_network_notification_setting(int r0w1, cfg_shm* shm, int sem, network_notification_setting* setting);
int rw_network_email_setting(int r0w1, cfg_shm* shm, int sem, network_email_setting* setting);
int rw_network_dialout_setting(int r0w1, cfg_shm* shm, int sem, network_dialout_setting* setting);
int rw_system_front_panel_setting(int r0w1, cfg_shm* shm, int sem, system_front_panel_setting* setting);
int rw_system_audio_output_setting(int r0w1, cfg_shm* shm, int sem, system_audio_setting* setting);
int rw_system_time_date_setting(int r0w1, cfg_shm* shm, int sem, system_time_date_setting* setting);
int rw_system_security_setting(int r0w1, cfg_shm* shm, int sem, system_security_setting* setting);
int rw_system_language_setting(int r0w1, cfg_shm* shm, int sem, system_language_setting* setting);
int rw_system_disk_setting(int r0w1, cfg_shm* shm, int sem, system_disk_setting* setting);
int rw_system_serial_setting(int r0w1, cfg_shm* shm, int sem, system_serial_setting* setting);
// host_name: 65 bytes, the info section's hostname field.
int rw_info_hostname(int r0w1, cfg_shm* shm, int sem, char* host_name);
int rw_macro_setting(int r0w1, cfg_shm* shm, int sem, macro_setting* setting);
int rw_macro_setting_entry(int r0w1, cfg_shm* shm, int sem, macro_setting* setting, int macro_num);
int rw_macro_num(int r0w1, cfg_shm* shm, int sem, int* p_macro_num);

int read_info_setting(cfg_shm* shm, int sem, info_setting* setting);
int read_perm_setting(cfg_shm* shm, int sem, perm_setting* setting);
int read_tv_format_setting(cfg_shm* shm, int sem, uint8_t* setting);
int read_config_model(cfg_shm* shm, int sem, cfg_model* setting);
