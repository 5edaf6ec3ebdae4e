// The recorder configuration image (9172 bytes) that lies at the start of the
// configuration segment and in the file "./CFG_SHM". Separately built programs
// share these bytes, so the layout is fixed to the byte: fixed-width types,
// natural alignment, every unused byte an explicit pad_<offset> member, and
// the offset and size of every field checked at compile time below.
//
// Numbers are in the recorder's native (big-endian) byte order; text fields
// are NUL-terminated and NUL-padded, so a field of n bytes holds at most
// n - 1 characters; an IP address is a u32 with its first dotted part in the
// top byte. Choice fields hold the index of a choice of the page template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Checks a record's size, and that every byte of it belongs to a member (no
// padding that the compiler chose): each unused byte is a pad_ member.
#define CFG_CHECK_RECORD(T, size)                                                     \
    static_assert(sizeof(T) == (size) && std::has_unique_object_representations_v<T>, \
                  #T " has the wrong size or hidden padding")

// Checks one field against its fixed place in the record.
#define CFG_CHECK_FIELD(T, f, off, size) \
    static_assert(offsetof(T, f) == (off) && sizeof(T::f) == (size), #T "." #f " is misplaced")

// Access levels of user_setting; a smaller number is more privileged.
enum { ACCESS_LEVEL_ADMIN = 0, ACCESS_LEVEL_MANAGER = 1, ACCESS_LEVEL_OPERATOR = 2 };

// Action bits of the alarm records.
enum {
    // The eight values are single bits that exactly fill the uint8_t action member, so they
    // combine with OR and are tested with AND: buzzer plus relay 1 is 0x01 | 0x04 = 0x05. A ninth
    // bit, 0x100, would be lost when stored.
    ALARM_ACT_BUZZER = 0x01,
    ALARM_ACT_EMAIL = 0x02,
    ALARM_ACT_RELAY1 = 0x04,
    ALARM_ACT_RELAY2 = 0x08,
    ALARM_ACT_RELAY3 = 0x10,
    ALARM_ACT_RELAY4 = 0x20,
    ALARM_ACT_PROTECT = 0x40,
    ALARM_ACT_FURTHER = 0x80,
};

// Record counts.
enum {
    // The arrays below are written with plain numbers (users[25], local[16], ip[4]), so changing a
    // count here resizes nothing. Constant, array and layout checks have to change together, along
    // with each program that shares the image.
    CFG_USER_COUNT = 25,
    CFG_ANALOG_CAMERA_COUNT = 16,
    CFG_IP_CAMERA_COUNT = 4,
    // The indexes 0 to 255 fit in one byte but the count 256 does not, so a uint8_t loop counter
    // would wrap to 0 before reaching it.
    CFG_SCHEDULE_COUNT = 256,
    CFG_ALARM_LOCAL_COUNT = 16,
    CFG_ALARM_IP_COUNT = 4,
    CFG_ALARM_GROUP_COUNT = 5,
};

// Four single bytes give this record an alignment of 1, which lets arrays of it start at odd
// offsets: 9 in alarm_group_setting and 5 in alarm_io_setting, with no padding before them.
struct ptz_preset_setting {
    uint8_t enable;
    uint8_t bus;
    uint8_t address;
    uint8_t preset;
};

// Unlike alarm_io_setting this record begins with a 32-bit word, so its later members sit four
// bytes further on and the two types cannot be read through each other.
struct alarm_group_setting {
    // The one 4-byte member sets the alignment of the whole record, and so of alarm_setting and
    // dvr_config, to at least 4.
    uint32_t input_select;
    uint8_t input_mode;
    uint8_t input_type;
    uint8_t timeout;
    // One byte wide, while schedule_entry_setting keeps its macro in two bytes; a value above 255
    // would be cut when copied from there to here.
    uint8_t macro;
    // Holds ALARM_ACT_ bits. Change one bit with a read, OR or AND, and write, because a plain
    // assignment drops the other seven.
    uint8_t action;
    ptz_preset_setting ptz_presets[4];
    // The members end at 9 + 4 * 4 = 25; three more bytes make 28, a multiple of 4, so that
    // input_select stays aligned in the next array element.
    uint8_t pad_25[3];
};

// Made of bytes only, so its 22-byte size needs no rounding and element n of an array lies 22 * n
// bytes after the first. Local and IP alarm inputs share this type but live in separate arrays
// with separate accessors.
struct alarm_io_setting {
    uint8_t input_mode;
    uint8_t input_type;
    uint8_t timeout;
    uint8_t macro;
    uint8_t action;
    ptz_preset_setting ptz_presets[4];
    // Follows the four presets at 5 + 16 = 21 and is the record's last byte; alarm_group_setting
    // has no counterpart to it.
    uint8_t key_switch;
};

// A separate record rather than two loose bytes, so that rw_alarm_silent_alarm_setting can move it
// without touching the notification choices just before it.
struct alarm_silent_alarm_setting {
    uint8_t silent_camera_alarm;
    uint8_t silent_system_alarm;
};

// Eight bytes at the very start of alarm_setting, moved alone by
// rw_alarm_system_notification_setting or together with the rest by rw_alarm_setting.
struct alarm_system_notification_setting {
    uint8_t disk_failure;
    uint8_t disk_full;
    uint8_t network_failure;
    uint8_t fan_failure;
    uint8_t power_restore;
    uint8_t authentication_lockout;
    uint8_t protect_full;
    uint8_t relay_follow;
};

// The parts add up as 8 + 2 + 16 * 22 + 4 * 22 = 450, then 2 bytes of padding and 5 * 28 = 140,
// giving 592.
struct alarm_setting {
    alarm_system_notification_setting system_notification;
    alarm_silent_alarm_setting silent_alarm;
    // Input n starts at 10 + 22 * n within this record, so input 3 is at 76. The offset need not
    // be a multiple of 4 because the element type has alignment 1.
    alarm_io_setting alarm_io_local[16];
    alarm_io_setting alarm_io_ip[4];
    // Moves alarm_group from 450 to 452, the next multiple of 4, as its 32-bit input_select
    // requires.
    uint8_t pad_450[2];
    // cfg_access.h declares no accessor for a single group; changing one through the rw_ functions
    // means reading the whole alarm_setting, editing it and writing it back. Changes another
    // program makes to the section between those two calls are overwritten.
    alarm_group_setting alarm_group[5];
};

// Runs of single bytes are broken up by a 32-bit word at 20 and 16-bit words at 34, and each of
// these needs padding in front. A new one-byte field could take over a pad_ byte without moving
// anything else.
struct analog_camera_setting {
    uint8_t enable;
    uint8_t liveStream_quality;
    uint8_t liveStream_resolution;
    uint8_t quality;
    uint8_t resolution;
    uint8_t record_mode;
    uint8_t covert;
    uint8_t low_latency_mode;
    uint8_t audio;
    uint8_t image_stabilization;
    uint8_t liveStream_rate;
    uint8_t timelapse_rate;
    uint8_t event_rate;
    uint8_t alarm_rate;
    uint8_t dual;
    uint8_t pre_event_duration;
    uint8_t post_event_duration;
    uint8_t pre_alarm_duration;
    uint8_t post_alarm_duration;
    // The nineteen single bytes above end at 18, so one byte is needed to put alarm_input at 20.
    uint8_t pad_19[1];
    uint32_t alarm_input;
    uint8_t vidloss;
    uint8_t protect;
    uint8_t fullscreen_alarm;
    uint8_t alarm_indicator;
    uint8_t motion_detection;
    uint8_t motion_indicator;
    uint8_t sensitivity;
    uint8_t target_size;
    uint8_t rejection;
    // Nine single bytes from 24 end at 32; this one makes the offset of grid even, 34 instead of
    // 33.
    uint8_t pad_33[1];
    // Sixteen separate 16-bit words, 256 bits in all. Byte order applies to each word, so a reader
    // on a little-endian machine swaps the bytes inside each word but not the order of the words.
    uint16_t grid[16];
    // Room for 15 characters and the closing NUL; a 16-character title would leave the field
    // without an end and run on into brightness.
    uint8_t title[16];
    uint8_t brightness;
    uint8_t contrast;
    uint8_t saturation;
    uint8_t agc;
    // Rounds 86 up to 88. Without these bytes the next camera's alarm_input would be at 86 + 20 =
    // 106, which is not a multiple of 4; with them it is at 108.
    uint8_t pad_86[2];
};

// Similar in content to camlino_media_connection_config but different in order, text lengths and
// number widths, so values pass between the two only field by field.
struct camlinoII_media_config {
    // At most 32 characters plus NUL, half of what user_name in the other connection record can
    // hold, so a name copied from there may not fit.
    uint8_t adminName[33];
    uint8_t adminPassword[33];
    uint8_t transmissionType;
    // The two 33-byte texts and transmissionType fill 0 to 66; this byte brings httpport to 68.
    uint8_t pad_67[1];
    // Four bytes here against two for http_port in the other connection record, so a copy in that
    // direction narrows the value and anything above 65535 would be cut.
    uint32_t httpport;
    uint8_t bitrate;
    uint8_t resolution;
    uint8_t frameQuality;
    uint8_t ivop;
    uint8_t audioEnable;
    // Five single bytes run from 72 to 76, and three more reach 80, the next multiple of 4.
    uint8_t pad_77[3];
    uint32_t unicast_port;
    // The spelling is part of the member's name and is repeated in its layout check; a rename has
    // to change both, and each user of the field.
    uint32_t muticast_ipaddr;
    uint32_t multicast_port;
    uint32_t multicast_ttl;
};

// Two 64-byte texts, two bytes, six 16-bit ports, two bytes of padding and one 32-bit address: 128
// + 2 + 12 + 2 + 4 = 148.
struct camlino_media_connection_config {
    uint8_t user_name[64];
    uint8_t password[64];
    uint8_t streaming_method;
    uint8_t channel_number;
    // The texts and two single bytes end at 130, already even, so the six 16-bit ports follow
    // without padding.
    uint16_t video_control_port;
    uint16_t video_streaming_port;
    uint16_t http_port;
    uint16_t video_multicast_port;
    uint16_t audio_multicast_port;
    uint16_t rtsp_port;
    // The ports end at 130 + 6 * 2 = 142; two more bytes put multicast_ip at 144.
    uint8_t pad_142[2];
    // The first dotted part is the top byte: for a.b.c.d the value is a * 2^24 + b * 2^16 + c *
    // 2^8 + d.
    uint32_t multicast_ip;
};

// Shares many field names with analog_camera_setting, but at other offsets and in 40 bytes rather
// than 88. Code that serves both kinds of camera has to pick the type first.
struct ip_camera_setting {
    uint8_t enable;
    // One byte of enable would leave ip_addr at 1; three more put it at 4.
    uint8_t pad_1[3];
    uint32_t ip_addr;
    uint8_t record_mode;
    uint8_t covert;
    uint8_t pre_event_duration;
    uint8_t post_event_duration;
    uint8_t pre_alarm_duration;
    uint8_t post_alarm_duration;
    // Six single bytes from 8 end at 13, so alarm_input needs two more to reach 16.
    uint8_t pad_14[2];
    uint32_t alarm_input;
    uint8_t vidloss;
    uint8_t protect;
    uint8_t fullscreen_alarm;
    uint8_t alarm_indicator;
    // Ends the record at 24 + 16 = 40, a multiple of 4, so no padding follows it.
    uint8_t title[16];
};

// Holds 16 * 88 = 1408 bytes of local cameras, 4 * 40 = 160 of IP cameras, 4 type bytes, then 4 *
// 148 = 592 and 4 * 96 = 384 of connection data: 2548 in all. The last three arrays run parallel
// to ip, one element per IP camera.
struct camera_setting {
    analog_camera_setting local[16];
    // Starts at 1408 in this record and at 664 + 1408 = 2072 in the segment; IP camera 2 is
    // therefore at 2072 + 2 * 40 = 2152.
    ip_camera_setting ip[4];
    // Both connection accessors move these four bytes along with their own connection array, so
    // each of them also writes the types of all four cameras. The caller's copy must hold current
    // types before a write.
    uint8_t ip_camera_type[4];
    // Lies beside camlinoII_setting rather than in a union with it, so each IP camera has room for
    // both kinds of connection data and writing one array leaves the other as it was.
    camlino_media_connection_config camlino_setting[4];
    camlinoII_media_config camlinoII_setting[4];
};

// All bytes, eleven of them, at the very start of the segment. The odd size is why dvr_config has
// a padding byte right after it.
struct display_setting {
    uint8_t current_timedate;
    uint8_t speed;
    uint8_t playback_timedate;
    uint8_t camera_titles;
    uint8_t text_insertion;
    uint8_t text_timeout;
    // Four of the first six members have a _B twin here. text_insertion and text_timeout have
    // none, so the distance from a member to its twin is not constant: 6 for speed, 6 for
    // playback_timedate and 6 for camera_titles, but no twin at 10 or 11.
    uint8_t current_timedate_B;
    uint8_t speed_B;
    uint8_t playback_timedate_B;
    uint8_t camera_titles_B;
    uint8_t image_stabilization;
};

// Begins with nine groups of four bytes, one for the system and eight for disks, each a health
// byte, a padding byte and a signed 16-bit temperature. Disk n, counted from 1, starts at 4 * n,
// so disk 3 is at 12.
struct info_setting {
    uint8_t system_health;
    // Each health byte is followed by one such byte, because a 16-bit temperature needs an even
    // offset.
    uint8_t pad_1[1];
    // Signed, so values below zero are possible; read as unsigned 16-bit, -5 would appear as
    // 65531.
    int16_t system_temp;
    uint8_t disk1_health;
    uint8_t pad_5[1];
    int16_t disk1_temp;
    uint8_t disk2_health;
    uint8_t pad_9[1];
    int16_t disk2_temp;
    uint8_t disk3_health;
    uint8_t pad_13[1];
    int16_t disk3_temp;
    uint8_t disk4_health;
    uint8_t pad_17[1];
    int16_t disk4_temp;
    uint8_t disk5_health;
    uint8_t pad_21[1];
    int16_t disk5_temp;
    uint8_t disk6_health;
    uint8_t pad_25[1];
    int16_t disk6_temp;
    uint8_t disk7_health;
    uint8_t pad_29[1];
    int16_t disk7_temp;
    uint8_t disk8_health;
    uint8_t pad_33[1];
    int16_t disk8_temp;
    // The nine groups end at 9 * 4 = 36. The five fan bytes and the texts after them need no
    // alignment, so they follow one another without gaps up to 177.
    uint8_t fan1_status;
    uint8_t fan2_status;
    uint8_t fan3_status;
    uint8_t fan4_status;
    uint8_t fan5_status;
    uint8_t model[25];
    // Holds 24 characters and NUL, while serial_number in perm_setting is 32 bytes long; a copy
    // from there must be bounded by the size of this field.
    uint8_t serial_number[25];
    // rw_info_hostname moves these 65 bytes alone, at 8864 + 91 = 8955 in the segment. The rest of
    // the section has just a read accessor, read_info_setting, in cfg_access.h.
    uint8_t hostname[65];
    uint8_t software_version[21];
    // The texts end at 156 + 21 = 177, and three bytes bring software_date to 180.
    uint8_t pad_177[3];
    uint32_t software_date;
    uint8_t bootcode_version[21];
    uint8_t fpga_version[21];
    uint8_t orvPlayer_version[21];
    // Three texts of 21 bytes from 184 end at 247; one byte makes disk_size start at 248.
    uint8_t pad_247[1];
    uint32_t disk_size;
    uint32_t day_stored;
    uint32_t rec_start_time;
    uint32_t rec_end_time;
    uint32_t ip_address;
    // Thirteen bytes, against six for mac_addr in perm_setting, so the two are different forms of
    // an address and cannot be copied byte for byte. Twelve characters and NUL leave room for two
    // digits per address byte without separators.
    uint8_t mac_address[13];
    // Brings the end of the text, 268 + 13 = 281, up to 284 for the 32-bit field after it.
    uint8_t pad_281[3];
    // cfg_rt_update_data has a field of the same name, but that record is packed and the field is
    // unaligned there; this one is aligned at 284.
    uint32_t dhcp_lease_exp;
    uint8_t ddns_update_status;
    // One status byte at 288 is followed by three of padding, so that dhcp_update_date lies at
    // 292.
    uint8_t pad_289[3];
    uint32_t dhcp_update_date;
    uint8_t max_users_supported;
    // Completes the record to 300; the next member of dvr_config, the 32-bit marker, then needs no
    // padding of its own.
    uint8_t pad_297[3];
};

// Single bytes and 16-bit numbers alternate, which is why four separate gaps are needed in 28
// bytes.
struct network_advanced_setting {
    uint16_t tcp_mtu_size;
    uint16_t bandwidth_limit;
    uint16_t tcp_control_port;
    uint16_t listen_port;
    uint8_t streaming_protocol;
    // streaming_protocol at 8 is followed by a 32-bit address, so three bytes are skipped to reach
    // 12.
    uint8_t pad_9[3];
    uint32_t receiver_ip_addr;
    uint16_t streaming_port;
    uint8_t sender_control;
    // Keeps sender_control_port even, at 20; pad_23 does the same for receiver_control_port at 24.
    uint8_t pad_19[1];
    uint16_t sender_control_port;
    uint8_t receiver_control;
    uint8_t pad_23[1];
    uint16_t receiver_control_port;
    // The last port ends at 26; the 32-bit receiver_ip_addr makes the record size a multiple of 4,
    // hence 28.
    uint8_t pad_26[2];
};

// Two addresses, a 16-bit port and one byte come to 11; the last padding byte makes 12.
struct network_dialout_setting {
    uint32_t primary_server_ip_addr;
    uint32_t backup_server_ip_addr;
    uint16_t port;
    uint8_t minutes;
    uint8_t pad_11[1];
};

// Needs no padding at all: the three 129-byte addresses and the 65-byte server name end at 3 * 129
// + 65 = 452, which is even, so smtp_port fits there directly. Changing one text length by an odd
// number would break that.
struct network_email_setting {
    uint8_t email_addr1[129];
    uint8_t email_addr2[129];
    uint8_t email_addr3[129];
    uint8_t smtp_server[65];
    uint16_t smtp_port;
    uint8_t smtp_authentication;
    uint8_t smtp_username[65];
    // Takes 16 characters and NUL, far fewer than the 64 of smtp_username; a shared copy routine
    // needs each field's own size.
    uint8_t smtp_password[17];
    uint8_t smtp_ssl;
};

// One switch byte with padding, then eighteen addresses: nine to allow and nine to deny, in the
// same order. Each deny_ member lies 9 * 4 = 36 bytes after its allow_ twin, for example 4 and 40.
// cfg_access.h has no accessor for this part alone, so it moves with rw_network_setting.
struct network_ip_filter_setting {
    uint8_t ip_filtering;
    uint8_t pad_1[3];
    uint32_t allow_address1;
    uint32_t allow_address2;
    uint32_t allow_address3;
    // A range takes two neighbouring words, start then finish, so range n, counted from 1, begins
    // at 16 + 8 * (n - 1): range 3 is at 32.
    uint32_t allow_range1_start;
    uint32_t allow_range1_finish;
    uint32_t allow_range2_start;
    uint32_t allow_range2_finish;
    uint32_t allow_range3_start;
    uint32_t allow_range3_finish;
    uint32_t deny_address1;
    uint32_t deny_address2;
    uint32_t deny_address3;
    uint32_t deny_range1_start;
    uint32_t deny_range1_finish;
    uint32_t deny_range2_start;
    uint32_t deny_range2_finish;
    uint32_t deny_range3_start;
    uint32_t deny_range3_finish;
};

// The one-byte type and its padding are followed by five 32-bit addresses up to 24, then by three
// texts of 65, 17 and 5 bytes up to 111.
struct network_ip_setting {
    uint8_t type;
    uint8_t pad_1[3];
    uint32_t ip_addr;
    uint32_t subnet_mask;
    uint32_t gateway;
    uint32_t primary_dns;
    uint32_t secondary_dns;
    uint8_t pppoe_username[65];
    uint8_t pppoe_password[17];
    // The shortest text of the record: four characters and NUL.
    uint8_t ethernet_password[5];
    // Makes the size 112, a multiple of 4, so ip_advanced can follow directly in network_setting.
    uint8_t pad_111[1];
};

// Seven single bytes. As the size is odd, network_setting adds a byte after this record before the
// email settings.
struct network_notification_setting {
    uint8_t record;
    uint8_t archive;
    uint8_t menu_access;
    uint8_t power_up;
    uint8_t connection;
    uint8_t alarm;
    uint8_t vidloss;
};

struct network_serial_pass_setting {
    uint8_t enable;
    uint8_t mode;
    // enable and mode take 0 and 1; two more bytes put remote_ipaddr at 4.
    uint8_t pad_2[2];
    uint32_t remote_ipaddr;
    uint16_t port;
    uint8_t serial_port;
    uint8_t autoconnect;
};

// Two 16-bit or byte groups and two server addresses come first, then a long run of texts. Their
// lengths of 17, 33 and 65 bytes leave room for 16, 32 and 64 characters.
struct network_service_setting {
    uint16_t http_port;
    // Moves ntp_primary_server from 2 to 4.
    uint8_t pad_2[2];
    uint32_t ntp_primary_server;
    uint32_t ntp_secondary_server;
    uint8_t ntp_update_interval;
    uint8_t snmp;
    uint8_t name_service;
    // Starts at the odd offset 15. Text needs no alignment, so the eleven texts from here to
    // wins_device_name are packed end to end, and lengthening one shifts all those after it.
    uint8_t ddns_username[33];
    uint8_t ddns_password[17];
    uint8_t ddns_domain_name[65];
    uint8_t tzo_email[65];
    uint8_t tzo_key[17];
    uint8_t tzo_domain[65];
    uint8_t gnudip_username[33];
    uint8_t gnudip_password[17];
    uint8_t gnudip_server_addr[65];
    uint8_t gnudip_domain_name[65];
    uint8_t wins_device_name[33];
    // The run of texts ends at 457 + 33 = 490, and two bytes bring wins_server to 492.
    uint8_t pad_490[2];
    uint32_t wins_server;
    uint8_t disabled_domain_name[65];
    // Rounds 496 + 65 = 561 up to 564, which keeps the streaming record after it at a multiple of
    // 4.
    uint8_t pad_561[3];
};

struct network_streaming_setting {
    uint8_t direct_stream;
    uint8_t camera;
    // Two single bytes come first, so two more are needed before the 32-bit address at 4.
    uint8_t pad_2[2];
    uint32_t ip_addr;
};

// Groups nine records, eight of which have an accessor of their own; ip_filter is the exception. A
// write of the whole record replaces all nine, so a program that changes one part does better with
// the narrower accessor.
struct network_setting {
    network_ip_setting ip_settings;
    network_advanced_setting ip_advanced;
    network_ip_filter_setting ip_filter;
    network_service_setting services;
    network_streaming_setting streaming;
    network_serial_pass_setting serial_pass;
    network_notification_setting email_notification;
    // The notification record ends at 800 + 7 = 807, but email_setup contains a 16-bit port and
    // must start at an even offset.
    uint8_t pad_807[1];
    network_email_setting email_setup;
    // email_setup ends at 808 + 538 = 1346, which is even but not a multiple of 4 as the addresses
    // in dialout_setup need; two bytes give 1348.
    uint8_t pad_1346[2];
    network_dialout_setting dialout_setup;
};

// Not the same as system_front_panel_setting: this one lies inside schedules_setting and has its
// own accessor, rw_frontpanel_setting.
struct frontpanel_setting {
    // Sixteen 16-bit numbers, each in big-endian order. The member's spelling is repeated in its
    // layout check.
    uint16_t marco_key[16];
};

// Its widest members are 16 bits, so alignment is 2 and the size of 14 need not be a multiple of
// 4. Entry n of the table lies at 14 * n.
struct schedule_entry_setting {
    uint8_t created;
    uint8_t enable;
    // Two bytes wide, so numbers above 255 can be stored here, unlike in the alarm records.
    uint16_t macro;
    uint8_t hour;
    uint8_t min;
    uint8_t stop_hour;
    uint8_t stop_min;
    uint16_t frequency;
    // A single byte holds 0 to 255, so a four-digit year does not fit.
    uint8_t specific_date_yy;
    uint8_t specific_date_mm;
    uint8_t specific_date_dd;
    // The date ends at 12; one more byte makes the size even, so macro and frequency stay aligned
    // in the following entry.
    uint8_t pad_13[1];
};

// The table takes 256 * 14 = 3584 bytes and the key record 32, giving 3616. In the segment entry n
// lies at 3212 + 14 * n, so entry 10 is at 3352.
struct schedules_setting {
    schedule_entry_setting schedules[256];
    // At 3212 + 3584 = 6796 in the segment. rw_schedules_setting moves it together with the table,
    // so writing all schedules also overwrites the keys.
    frontpanel_setting frontpanel;
};

// One byte kept as a record so that it has its own accessor; three padding bytes follow it in
// system_setting.
struct system_audio_setting {
    uint8_t audio_output;
};

struct system_disk_setting {
    uint8_t disk_overwrite;
    // Puts the 16-bit auto_delete_mode at 2; the four single bytes after it then fill the record
    // to 8.
    uint8_t pad_1[1];
    uint16_t auto_delete_mode;
    uint8_t max_protection_percent;
    uint8_t protection_notify;
    uint8_t disk_full_alart;
    uint8_t raid1_mirror_enable;
};

// The two dwell bytes together take 2 bytes, so the 16-bit instant_replay is already even and no
// padding is needed.
struct system_front_panel_setting {
    uint8_t sequencing_dwell_a;
    uint8_t sequencing_dwell_b;
    uint16_t instant_replay;
    uint8_t panel_keytone;
    uint8_t panel_lighting_timeout;
    uint8_t all_light_off;
    uint8_t remote_ctrl_id;
};

struct system_language_setting {
    uint8_t language;
    uint8_t currency;
};

// Eleven single bytes, one of padding and three 16-bit timeouts: 11 + 1 + 6 = 18.
struct system_security_setting {
    uint8_t front_panel;
    uint8_t macros;
    uint8_t menu;
    uint8_t search;
    uint8_t archive;
    uint8_t covert;
    uint8_t ptz_control;
    uint8_t frontpanel_ptz_access;
    // The three reserve members are ordinary named bytes with layout checks of their own, and they
    // travel with the record like the others.
    uint8_t reserve2;
    uint8_t reserve3;
    uint8_t reserve4;
    uint8_t pad_11[1];
    // The timeouts run opposite to the ACCESS_LEVEL_ numbers: operator (2) at 12, manager (1) at
    // 14, admin (0) at 16. Level n is thus at 16 - 2 * n, and indexing upward from this member by
    // level would pick the wrong one.
    uint16_t operator_timeout;
    uint16_t manager_timeout;
    uint16_t admin_timeout;
};

// Two blocks of four bytes for the buses, with each bus 2 member four bytes after its bus 1 twin,
// then six bytes for rs232.
struct system_serial_setting {
    uint8_t bus_1_type;
    uint8_t b1_protocol;
    uint8_t b1_baudrate;
    uint8_t b1_address;
    uint8_t bus_2_type;
    uint8_t b2_protocol;
    uint8_t b2_baudrate;
    uint8_t b2_address;
    uint8_t rs232_protocol;
    uint8_t rs232_baudrate;
    uint8_t rs232_databits;
    uint8_t rs232_parity;
    uint8_t rs232_stop;
    uint8_t rs232_flowcontrol;
    uint8_t utc_protocol;
    // Fifteen single bytes fill 0 to 14; this one makes utc_camera_onoff start at 16.
    uint8_t pad_15[1];
    uint16_t utc_camera_onoff;
};

// A 32-bit time, four bytes of choices, then two blocks of seven bytes with the same layout, one
// for dl_s and one for dl_e members.
struct system_time_date_setting {
    uint32_t current_time;
    uint8_t time_format;
    uint8_t timezone;
    uint8_t date_format;
    uint8_t daylight_saving;
    // First of the seven dl_s bytes. Each has its dl_e twin exactly seven bytes later, for example
    // dl_smonth at 8 and dl_emonth at 15.
    uint8_t dl_smonth;
    uint8_t dl_sweekno;
    uint8_t dl_sweekday;
    uint8_t dl_sfrhour;
    uint8_t dl_sfrmin;
    uint8_t dl_stohour;
    uint8_t dl_stomin;
    uint8_t dl_emonth;
    uint8_t dl_eweekno;
    uint8_t dl_eweekday;
    uint8_t dl_efrhour;
    uint8_t dl_efrmin;
    uint8_t dl_etohour;
    uint8_t dl_etomin;
    // The two blocks end at 8 + 2 * 7 = 22; two bytes round the size up to 24 for the 32-bit
    // current_time.
    uint8_t pad_22[2];
};

struct system_setting {
    system_front_panel_setting front_panel;
    system_audio_setting audio;
    // The audio byte ends at 9, and time_date starts with a 32-bit number, so it is moved to 12.
    uint8_t pad_9[3];
    system_time_date_setting time_date;
    system_security_setting security;
    system_language_setting language;
    system_disk_setting disk;
    system_serial_setting serial;
    // serial ends at 64 + 18 = 82; rounding to 84 lets info follow at a multiple of 4 in
    // dvr_config.
    uint8_t pad_82[2];
};

// Texts of 13 and 9 bytes end at 22, which is even, so timeout needs no padding. The size is 26
// and user n is at 12 + 26 * n in the segment: user 2 is at 64.
struct user_setting {
    uint8_t username[13];
    // Eight characters and NUL. It starts right after the 13 bytes of username, so an overlong
    // name would run into it.
    uint8_t password[9];
    uint16_t timeout;
    // Smaller means more privileged, so "at least manager" is access_level <=
    // ACCESS_LEVEL_MANAGER. Zero is the administrator level, which is also what a zero-filled
    // record contains.
    uint8_t access_level;
    uint8_t enable;
};

// Because config is the first member of cfg_shm, an offset in this record is also an offset in the
// segment. A change of size in one section moves each section after it, and with them perm, the
// macros and the rest of the segment.
struct dvr_config {
    display_setting display;
    // display ends at 11, but users contain a 16-bit timeout and need an even offset.
    uint8_t pad_11[1];
    user_setting users[25];
    // The users end at 12 + 25 * 26 = 662. The cameras contain 32-bit members, so two bytes are
    // added to reach 664.
    uint8_t pad_662[2];
    camera_setting cameras;
    schedules_setting schedules;
    alarm_setting alarms;
    network_setting network;
    system_setting system;
    info_setting info;
    // The sections end at 8864 + 300 = 9164, a multiple of 4, so this 32-bit number follows
    // without padding.
    uint32_t marker;
    uint8_t video_sys;
    uint8_t checksum;
    // Completes 9170 to 9172, a multiple of 4 as the 32-bit members of the image require.
    uint8_t pad_9170[2];
};

// ---- layout checks ----
CFG_CHECK_RECORD(ptz_preset_setting, 4);
// A right size alone does not prove a right record. Without pad_25 this one would still measure 28
// bytes, since the compiler would add three of its own; the trait in CFG_CHECK_RECORD is what
// stops the build then.
CFG_CHECK_RECORD(alarm_group_setting, 28);
CFG_CHECK_RECORD(alarm_io_setting, 22);
CFG_CHECK_RECORD(alarm_silent_alarm_setting, 2);
CFG_CHECK_RECORD(alarm_system_notification_setting, 8);
CFG_CHECK_RECORD(alarm_setting, 592);
CFG_CHECK_RECORD(analog_camera_setting, 88);
CFG_CHECK_RECORD(camlinoII_media_config, 96);
CFG_CHECK_RECORD(camlino_media_connection_config, 148);
CFG_CHECK_RECORD(ip_camera_setting, 40);
// Sizes are checked for the inner records as well as for the outer ones, so a mistake is reported
// where it was made and not just as a wrong total.
CFG_CHECK_RECORD(camera_setting, 2548);
CFG_CHECK_RECORD(display_setting, 11);
CFG_CHECK_RECORD(info_setting, 300);
CFG_CHECK_RECORD(network_advanced_setting, 28);
CFG_CHECK_RECORD(network_dialout_setting, 12);
CFG_CHECK_RECORD(network_email_setting, 538);
CFG_CHECK_RECORD(network_ip_filter_setting, 76);
CFG_CHECK_RECORD(network_ip_setting, 112);
CFG_CHECK_RECORD(network_notification_setting, 7);
CFG_CHECK_RECORD(network_serial_pass_setting, 12);
CFG_CHECK_RECORD(network_service_setting, 564);
CFG_CHECK_RECORD(network_streaming_setting, 8);
CFG_CHECK_RECORD(network_setting, 1360);
CFG_CHECK_RECORD(frontpanel_setting, 32);
CFG_CHECK_RECORD(schedule_entry_setting, 14);
CFG_CHECK_RECORD(schedules_setting, 3616);
CFG_CHECK_RECORD(system_audio_setting, 1);
CFG_CHECK_RECORD(system_disk_setting, 8);
CFG_CHECK_RECORD(system_front_panel_setting, 8);
CFG_CHECK_RECORD(system_language_setting, 2);
CFG_CHECK_RECORD(system_security_setting, 18);
CFG_CHECK_RECORD(system_serial_setting, 18);
CFG_CHECK_RECORD(system_time_date_setting, 24);
CFG_CHECK_RECORD(system_setting, 84);
CFG_CHECK_RECORD(user_setting, 26);
CFG_CHECK_RECORD(dvr_config, 9172);
// Swapping two one-byte members changes neither size nor padding and passes the record checks; the
// offsets below catch it. The pad_ members have no line, as the offsets around them and the record
// size fix their place.
CFG_CHECK_FIELD(ptz_preset_setting, enable, 0, 1);
CFG_CHECK_FIELD(ptz_preset_setting, bus, 1, 1);
CFG_CHECK_FIELD(ptz_preset_setting, address, 2, 1);
CFG_CHECK_FIELD(ptz_preset_setting, preset, 3, 1);
CFG_CHECK_FIELD(alarm_group_setting, input_select, 0, 4);
CFG_CHECK_FIELD(alarm_group_setting, input_mode, 4, 1);
CFG_CHECK_FIELD(alarm_group_setting, input_type, 5, 1);
CFG_CHECK_FIELD(alarm_group_setting, timeout, 6, 1);
CFG_CHECK_FIELD(alarm_group_setting, macro, 7, 1);
CFG_CHECK_FIELD(alarm_group_setting, action, 8, 1);
CFG_CHECK_FIELD(alarm_group_setting, ptz_presets, 9, 16);
CFG_CHECK_FIELD(alarm_io_setting, input_mode, 0, 1);
CFG_CHECK_FIELD(alarm_io_setting, input_type, 1, 1);
CFG_CHECK_FIELD(alarm_io_setting, timeout, 2, 1);
CFG_CHECK_FIELD(alarm_io_setting, macro, 3, 1);
CFG_CHECK_FIELD(alarm_io_setting, action, 4, 1);
CFG_CHECK_FIELD(alarm_io_setting, ptz_presets, 5, 16);
CFG_CHECK_FIELD(alarm_io_setting, key_switch, 21, 1);
CFG_CHECK_FIELD(alarm_silent_alarm_setting, silent_camera_alarm, 0, 1);
CFG_CHECK_FIELD(alarm_silent_alarm_setting, silent_system_alarm, 1, 1);
CFG_CHECK_FIELD(alarm_system_notification_setting, disk_failure, 0, 1);
CFG_CHECK_FIELD(alarm_system_notification_setting, disk_full, 1, 1);
CFG_CHECK_FIELD(alarm_system_notification_setting, network_failure, 2, 1);
CFG_CHECK_FIELD(alarm_system_notification_setting, fan_failure, 3, 1);
CFG_CHECK_FIELD(alarm_system_notification_setting, power_restore, 4, 1);
CFG_CHECK_FIELD(alarm_system_notification_setting, authentication_lockout, 5, 1);
CFG_CHECK_FIELD(alarm_system_notification_setting, protect_full, 6, 1);
CFG_CHECK_FIELD(alarm_system_notification_setting, relay_follow, 7, 1);
CFG_CHECK_FIELD(alarm_setting, system_notification, 0, 8);
CFG_CHECK_FIELD(alarm_setting, silent_alarm, 8, 2);
// The size of an array member is checked as a whole: 16 * 22 = 352. A wrong element count fails
// here even if other members make up for it.
CFG_CHECK_FIELD(alarm_setting, alarm_io_local, 10, 352);
CFG_CHECK_FIELD(alarm_setting, alarm_io_ip, 362, 88);
CFG_CHECK_FIELD(alarm_setting, alarm_group, 452, 140);
CFG_CHECK_FIELD(analog_camera_setting, enable, 0, 1);
CFG_CHECK_FIELD(analog_camera_setting, liveStream_quality, 1, 1);
CFG_CHECK_FIELD(analog_camera_setting, liveStream_resolution, 2, 1);
CFG_CHECK_FIELD(analog_camera_setting, quality, 3, 1);
CFG_CHECK_FIELD(analog_camera_setting, resolution, 4, 1);
CFG_CHECK_FIELD(analog_camera_setting, record_mode, 5, 1);
CFG_CHECK_FIELD(analog_camera_setting, covert, 6, 1);
CFG_CHECK_FIELD(analog_camera_setting, low_latency_mode, 7, 1);
CFG_CHECK_FIELD(analog_camera_setting, audio, 8, 1);
CFG_CHECK_FIELD(analog_camera_setting, image_stabilization, 9, 1);
CFG_CHECK_FIELD(analog_camera_setting, liveStream_rate, 10, 1);
CFG_CHECK_FIELD(analog_camera_setting, timelapse_rate, 11, 1);
CFG_CHECK_FIELD(analog_camera_setting, event_rate, 12, 1);
CFG_CHECK_FIELD(analog_camera_setting, alarm_rate, 13, 1);
CFG_CHECK_FIELD(analog_camera_setting, dual, 14, 1);
CFG_CHECK_FIELD(analog_camera_setting, pre_event_duration, 15, 1);
CFG_CHECK_FIELD(analog_camera_setting, post_event_duration, 16, 1);
CFG_CHECK_FIELD(analog_camera_setting, pre_alarm_duration, 17, 1);
CFG_CHECK_FIELD(analog_camera_setting, post_alarm_duration, 18, 1);
CFG_CHECK_FIELD(analog_camera_setting, alarm_input, 20, 4);
CFG_CHECK_FIELD(analog_camera_setting, vidloss, 24, 1);
CFG_CHECK_FIELD(analog_camera_setting, protect, 25, 1);
CFG_CHECK_FIELD(analog_camera_setting, fullscreen_alarm, 26, 1);
CFG_CHECK_FIELD(analog_camera_setting, alarm_indicator, 27, 1);
CFG_CHECK_FIELD(analog_camera_setting, motion_detection, 28, 1);
CFG_CHECK_FIELD(analog_camera_setting, motion_indicator, 29, 1);
CFG_CHECK_FIELD(analog_camera_setting, sensitivity, 30, 1);
CFG_CHECK_FIELD(analog_camera_setting, target_size, 31, 1);
CFG_CHECK_FIELD(analog_camera_setting, rejection, 32, 1);
CFG_CHECK_FIELD(analog_camera_setting, grid, 34, 32);
CFG_CHECK_FIELD(analog_camera_setting, title, 66, 16);
CFG_CHECK_FIELD(analog_camera_setting, brightness, 82, 1);
CFG_CHECK_FIELD(analog_camera_setting, contrast, 83, 1);
CFG_CHECK_FIELD(analog_camera_setting, saturation, 84, 1);
CFG_CHECK_FIELD(analog_camera_setting, agc, 85, 1);
CFG_CHECK_FIELD(camlinoII_media_config, adminName, 0, 33);
CFG_CHECK_FIELD(camlinoII_media_config, adminPassword, 33, 33);
CFG_CHECK_FIELD(camlinoII_media_config, transmissionType, 66, 1);
CFG_CHECK_FIELD(camlinoII_media_config, httpport, 68, 4);
CFG_CHECK_FIELD(camlinoII_media_config, bitrate, 72, 1);
CFG_CHECK_FIELD(camlinoII_media_config, resolution, 73, 1);
CFG_CHECK_FIELD(camlinoII_media_config, frameQuality, 74, 1);
CFG_CHECK_FIELD(camlinoII_media_config, ivop, 75, 1);
CFG_CHECK_FIELD(camlinoII_media_config, audioEnable, 76, 1);
CFG_CHECK_FIELD(camlinoII_media_config, unicast_port, 80, 4);
CFG_CHECK_FIELD(camlinoII_media_config, muticast_ipaddr, 84, 4);
CFG_CHECK_FIELD(camlinoII_media_config, multicast_port, 88, 4);
CFG_CHECK_FIELD(camlinoII_media_config, multicast_ttl, 92, 4);
CFG_CHECK_FIELD(camlino_media_connection_config, user_name, 0, 64);
CFG_CHECK_FIELD(camlino_media_connection_config, password, 64, 64);
CFG_CHECK_FIELD(camlino_media_connection_config, streaming_method, 128, 1);
CFG_CHECK_FIELD(camlino_media_connection_config, channel_number, 129, 1);
CFG_CHECK_FIELD(camlino_media_connection_config, video_control_port, 130, 2);
CFG_CHECK_FIELD(camlino_media_connection_config, video_streaming_port, 132, 2);
CFG_CHECK_FIELD(camlino_media_connection_config, http_port, 134, 2);
CFG_CHECK_FIELD(camlino_media_connection_config, video_multicast_port, 136, 2);
CFG_CHECK_FIELD(camlino_media_connection_config, audio_multicast_port, 138, 2);
CFG_CHECK_FIELD(camlino_media_connection_config, rtsp_port, 140, 2);
CFG_CHECK_FIELD(camlino_media_connection_config, multicast_ip, 144, 4);
CFG_CHECK_FIELD(ip_camera_setting, enable, 0, 1);
CFG_CHECK_FIELD(ip_camera_setting, ip_addr, 4, 4);
CFG_CHECK_FIELD(ip_camera_setting, record_mode, 8, 1);
CFG_CHECK_FIELD(ip_camera_setting, covert, 9, 1);
CFG_CHECK_FIELD(ip_camera_setting, pre_event_duration, 10, 1);
CFG_CHECK_FIELD(ip_camera_setting, post_event_duration, 11, 1);
CFG_CHECK_FIELD(ip_camera_setting, pre_alarm_duration, 12, 1);
CFG_CHECK_FIELD(ip_camera_setting, post_alarm_duration, 13, 1);
CFG_CHECK_FIELD(ip_camera_setting, alarm_input, 16, 4);
CFG_CHECK_FIELD(ip_camera_setting, vidloss, 20, 1);
CFG_CHECK_FIELD(ip_camera_setting, protect, 21, 1);
CFG_CHECK_FIELD(ip_camera_setting, fullscreen_alarm, 22, 1);
CFG_CHECK_FIELD(ip_camera_setting, alarm_indicator, 23, 1);
CFG_CHECK_FIELD(ip_camera_setting, title, 24, 16);
// 16 * 88 = 1408, which is also the offset expected of ip on the following line; where no padding
// lies between, offset plus size gives the next offset.
CFG_CHECK_FIELD(camera_setting, local, 0, 1408);
CFG_CHECK_FIELD(camera_setting, ip, 1408, 160);
CFG_CHECK_FIELD(camera_setting, ip_camera_type, 1568, 4);
CFG_CHECK_FIELD(camera_setting, camlino_setting, 1572, 592);
CFG_CHECK_FIELD(camera_setting, camlinoII_setting, 2164, 384);
CFG_CHECK_FIELD(display_setting, current_timedate, 0, 1);
CFG_CHECK_FIELD(display_setting, speed, 1, 1);
CFG_CHECK_FIELD(display_setting, playback_timedate, 2, 1);
CFG_CHECK_FIELD(display_setting, camera_titles, 3, 1);
CFG_CHECK_FIELD(display_setting, text_insertion, 4, 1);
CFG_CHECK_FIELD(display_setting, text_timeout, 5, 1);
CFG_CHECK_FIELD(display_setting, current_timedate_B, 6, 1);
CFG_CHECK_FIELD(display_setting, speed_B, 7, 1);
CFG_CHECK_FIELD(display_setting, playback_timedate_B, 8, 1);
CFG_CHECK_FIELD(display_setting, camera_titles_B, 9, 1);
CFG_CHECK_FIELD(display_setting, image_stabilization, 10, 1);
CFG_CHECK_FIELD(info_setting, system_health, 0, 1);
CFG_CHECK_FIELD(info_setting, system_temp, 2, 2);
CFG_CHECK_FIELD(info_setting, disk1_health, 4, 1);
CFG_CHECK_FIELD(info_setting, disk1_temp, 6, 2);
CFG_CHECK_FIELD(info_setting, disk2_health, 8, 1);
CFG_CHECK_FIELD(info_setting, disk2_temp, 10, 2);
CFG_CHECK_FIELD(info_setting, disk3_health, 12, 1);
CFG_CHECK_FIELD(info_setting, disk3_temp, 14, 2);
CFG_CHECK_FIELD(info_setting, disk4_health, 16, 1);
CFG_CHECK_FIELD(info_setting, disk4_temp, 18, 2);
CFG_CHECK_FIELD(info_setting, disk5_health, 20, 1);
CFG_CHECK_FIELD(info_setting, disk5_temp, 22, 2);
CFG_CHECK_FIELD(info_setting, disk6_health, 24, 1);
CFG_CHECK_FIELD(info_setting, disk6_temp, 26, 2);
CFG_CHECK_FIELD(info_setting, disk7_health, 28, 1);
CFG_CHECK_FIELD(info_setting, disk7_temp, 30, 2);
CFG_CHECK_FIELD(info_setting, disk8_health, 32, 1);
CFG_CHECK_FIELD(info_setting, disk8_temp, 34, 2);
CFG_CHECK_FIELD(info_setting, fan1_status, 36, 1);
CFG_CHECK_FIELD(info_setting, fan2_status, 37, 1);
CFG_CHECK_FIELD(info_setting, fan3_status, 38, 1);
CFG_CHECK_FIELD(info_setting, fan4_status, 39, 1);
CFG_CHECK_FIELD(info_setting, fan5_status, 40, 1);
CFG_CHECK_FIELD(info_setting, model, 41, 25);
CFG_CHECK_FIELD(info_setting, serial_number, 66, 25);
CFG_CHECK_FIELD(info_setting, hostname, 91, 65);
CFG_CHECK_FIELD(info_setting, software_version, 156, 21);
CFG_CHECK_FIELD(info_setting, software_date, 180, 4);
CFG_CHECK_FIELD(info_setting, bootcode_version, 184, 21);
CFG_CHECK_FIELD(info_setting, fpga_version, 205, 21);
CFG_CHECK_FIELD(info_setting, orvPlayer_version, 226, 21);
CFG_CHECK_FIELD(info_setting, disk_size, 248, 4);
CFG_CHECK_FIELD(info_setting, day_stored, 252, 4);
CFG_CHECK_FIELD(info_setting, rec_start_time, 256, 4);
CFG_CHECK_FIELD(info_setting, rec_end_time, 260, 4);
CFG_CHECK_FIELD(info_setting, ip_address, 264, 4);
CFG_CHECK_FIELD(info_setting, mac_address, 268, 13);
CFG_CHECK_FIELD(info_setting, dhcp_lease_exp, 284, 4);
CFG_CHECK_FIELD(info_setting, ddns_update_status, 288, 1);
CFG_CHECK_FIELD(info_setting, dhcp_update_date, 292, 4);
CFG_CHECK_FIELD(info_setting, max_users_supported, 296, 1);
CFG_CHECK_FIELD(network_advanced_setting, tcp_mtu_size, 0, 2);
CFG_CHECK_FIELD(network_advanced_setting, bandwidth_limit, 2, 2);
CFG_CHECK_FIELD(network_advanced_setting, tcp_control_port, 4, 2);
CFG_CHECK_FIELD(network_advanced_setting, listen_port, 6, 2);
CFG_CHECK_FIELD(network_advanced_setting, streaming_protocol, 8, 1);
CFG_CHECK_FIELD(network_advanced_setting, receiver_ip_addr, 12, 4);
CFG_CHECK_FIELD(network_advanced_setting, streaming_port, 16, 2);
CFG_CHECK_FIELD(network_advanced_setting, sender_control, 18, 1);
CFG_CHECK_FIELD(network_advanced_setting, sender_control_port, 20, 2);
CFG_CHECK_FIELD(network_advanced_setting, receiver_control, 22, 1);
CFG_CHECK_FIELD(network_advanced_setting, receiver_control_port, 24, 2);
CFG_CHECK_FIELD(network_dialout_setting, primary_server_ip_addr, 0, 4);
CFG_CHECK_FIELD(network_dialout_setting, backup_server_ip_addr, 4, 4);
CFG_CHECK_FIELD(network_dialout_setting, port, 8, 2);
CFG_CHECK_FIELD(network_dialout_setting, minutes, 10, 1);
CFG_CHECK_FIELD(network_email_setting, email_addr1, 0, 129);
CFG_CHECK_FIELD(network_email_setting, email_addr2, 129, 129);
CFG_CHECK_FIELD(network_email_setting, email_addr3, 258, 129);
CFG_CHECK_FIELD(network_email_setting, smtp_server, 387, 65);
CFG_CHECK_FIELD(network_email_setting, smtp_port, 452, 2);
CFG_CHECK_FIELD(network_email_setting, smtp_authentication, 454, 1);
CFG_CHECK_FIELD(network_email_setting, smtp_username, 455, 65);
CFG_CHECK_FIELD(network_email_setting, smtp_password, 520, 17);
CFG_CHECK_FIELD(network_email_setting, smtp_ssl, 537, 1);
CFG_CHECK_FIELD(network_ip_filter_setting, ip_filtering, 0, 1);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_address1, 4, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_address2, 8, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_address3, 12, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_range1_start, 16, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_range1_finish, 20, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_range2_start, 24, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_range2_finish, 28, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_range3_start, 32, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, allow_range3_finish, 36, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_address1, 40, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_address2, 44, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_address3, 48, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_range1_start, 52, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_range1_finish, 56, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_range2_start, 60, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_range2_finish, 64, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_range3_start, 68, 4);
CFG_CHECK_FIELD(network_ip_filter_setting, deny_range3_finish, 72, 4);
CFG_CHECK_FIELD(network_ip_setting, type, 0, 1);
CFG_CHECK_FIELD(network_ip_setting, ip_addr, 4, 4);
CFG_CHECK_FIELD(network_ip_setting, subnet_mask, 8, 4);
CFG_CHECK_FIELD(network_ip_setting, gateway, 12, 4);
CFG_CHECK_FIELD(network_ip_setting, primary_dns, 16, 4);
CFG_CHECK_FIELD(network_ip_setting, secondary_dns, 20, 4);
CFG_CHECK_FIELD(network_ip_setting, pppoe_username, 24, 65);
CFG_CHECK_FIELD(network_ip_setting, pppoe_password, 89, 17);
CFG_CHECK_FIELD(network_ip_setting, ethernet_password, 106, 5);
CFG_CHECK_FIELD(network_notification_setting, record, 0, 1);
CFG_CHECK_FIELD(network_notification_setting, archive, 1, 1);
CFG_CHECK_FIELD(network_notification_setting, menu_access, 2, 1);
CFG_CHECK_FIELD(network_notification_setting, power_up, 3, 1);
CFG_CHECK_FIELD(network_notification_setting, connection, 4, 1);
CFG_CHECK_FIELD(network_notification_setting, alarm, 5, 1);
CFG_CHECK_FIELD(network_notification_setting, vidloss, 6, 1);
CFG_CHECK_FIELD(network_serial_pass_setting, enable, 0, 1);
CFG_CHECK_FIELD(network_serial_pass_setting, mode, 1, 1);
CFG_CHECK_FIELD(network_serial_pass_setting, remote_ipaddr, 4, 4);
CFG_CHECK_FIELD(network_serial_pass_setting, port, 8, 2);
CFG_CHECK_FIELD(network_serial_pass_setting, serial_port, 10, 1);
CFG_CHECK_FIELD(network_serial_pass_setting, autoconnect, 11, 1);
CFG_CHECK_FIELD(network_service_setting, http_port, 0, 2);
CFG_CHECK_FIELD(network_service_setting, ntp_primary_server, 4, 4);
CFG_CHECK_FIELD(network_service_setting, ntp_secondary_server, 8, 4);
CFG_CHECK_FIELD(network_service_setting, ntp_update_interval, 12, 1);
CFG_CHECK_FIELD(network_service_setting, snmp, 13, 1);
CFG_CHECK_FIELD(network_service_setting, name_service, 14, 1);
CFG_CHECK_FIELD(network_service_setting, ddns_username, 15, 33);
CFG_CHECK_FIELD(network_service_setting, ddns_password, 48, 17);
CFG_CHECK_FIELD(network_service_setting, ddns_domain_name, 65, 65);
CFG_CHECK_FIELD(network_service_setting, tzo_email, 130, 65);
CFG_CHECK_FIELD(network_service_setting, tzo_key, 195, 17);
CFG_CHECK_FIELD(network_service_setting, tzo_domain, 212, 65);
CFG_CHECK_FIELD(network_service_setting, gnudip_username, 277, 33);
CFG_CHECK_FIELD(network_service_setting, gnudip_password, 310, 17);
CFG_CHECK_FIELD(network_service_setting, gnudip_server_addr, 327, 65);
CFG_CHECK_FIELD(network_service_setting, gnudip_domain_name, 392, 65);
CFG_CHECK_FIELD(network_service_setting, wins_device_name, 457, 33);
CFG_CHECK_FIELD(network_service_setting, wins_server, 492, 4);
CFG_CHECK_FIELD(network_service_setting, disabled_domain_name, 496, 65);
CFG_CHECK_FIELD(network_streaming_setting, direct_stream, 0, 1);
CFG_CHECK_FIELD(network_streaming_setting, camera, 1, 1);
CFG_CHECK_FIELD(network_streaming_setting, ip_addr, 4, 4);
// Here the chain breaks twice, after email_notification (800 + 7 is not 808) and after email_setup
// (808 + 538 is not 1348), exactly where the padding members sit.
CFG_CHECK_FIELD(network_setting, ip_settings, 0, 112);
CFG_CHECK_FIELD(network_setting, ip_advanced, 112, 28);
CFG_CHECK_FIELD(network_setting, ip_filter, 140, 76);
CFG_CHECK_FIELD(network_setting, services, 216, 564);
CFG_CHECK_FIELD(network_setting, streaming, 780, 8);
CFG_CHECK_FIELD(network_setting, serial_pass, 788, 12);
CFG_CHECK_FIELD(network_setting, email_notification, 800, 7);
CFG_CHECK_FIELD(network_setting, email_setup, 808, 538);
CFG_CHECK_FIELD(network_setting, dialout_setup, 1348, 12);
CFG_CHECK_FIELD(frontpanel_setting, marco_key, 0, 32);
CFG_CHECK_FIELD(schedule_entry_setting, created, 0, 1);
CFG_CHECK_FIELD(schedule_entry_setting, enable, 1, 1);
CFG_CHECK_FIELD(schedule_entry_setting, macro, 2, 2);
CFG_CHECK_FIELD(schedule_entry_setting, hour, 4, 1);
CFG_CHECK_FIELD(schedule_entry_setting, min, 5, 1);
CFG_CHECK_FIELD(schedule_entry_setting, stop_hour, 6, 1);
CFG_CHECK_FIELD(schedule_entry_setting, stop_min, 7, 1);
CFG_CHECK_FIELD(schedule_entry_setting, frequency, 8, 2);
CFG_CHECK_FIELD(schedule_entry_setting, specific_date_yy, 10, 1);
CFG_CHECK_FIELD(schedule_entry_setting, specific_date_mm, 11, 1);
CFG_CHECK_FIELD(schedule_entry_setting, specific_date_dd, 12, 1);
CFG_CHECK_FIELD(schedules_setting, schedules, 0, 3584);
CFG_CHECK_FIELD(schedules_setting, frontpanel, 3584, 32);
CFG_CHECK_FIELD(system_audio_setting, audio_output, 0, 1);
CFG_CHECK_FIELD(system_disk_setting, disk_overwrite, 0, 1);
CFG_CHECK_FIELD(system_disk_setting, auto_delete_mode, 2, 2);
CFG_CHECK_FIELD(system_disk_setting, max_protection_percent, 4, 1);
CFG_CHECK_FIELD(system_disk_setting, protection_notify, 5, 1);
CFG_CHECK_FIELD(system_disk_setting, disk_full_alart, 6, 1);
CFG_CHECK_FIELD(system_disk_setting, raid1_mirror_enable, 7, 1);
CFG_CHECK_FIELD(system_front_panel_setting, sequencing_dwell_a, 0, 1);
CFG_CHECK_FIELD(system_front_panel_setting, sequencing_dwell_b, 1, 1);
CFG_CHECK_FIELD(system_front_panel_setting, instant_replay, 2, 2);
CFG_CHECK_FIELD(system_front_panel_setting, panel_keytone, 4, 1);
CFG_CHECK_FIELD(system_front_panel_setting, panel_lighting_timeout, 5, 1);
CFG_CHECK_FIELD(system_front_panel_setting, all_light_off, 6, 1);
CFG_CHECK_FIELD(system_front_panel_setting, remote_ctrl_id, 7, 1);
CFG_CHECK_FIELD(system_language_setting, language, 0, 1);
CFG_CHECK_FIELD(system_language_setting, currency, 1, 1);
CFG_CHECK_FIELD(system_security_setting, front_panel, 0, 1);
CFG_CHECK_FIELD(system_security_setting, macros, 1, 1);
CFG_CHECK_FIELD(system_security_setting, menu, 2, 1);
CFG_CHECK_FIELD(system_security_setting, search, 3, 1);
CFG_CHECK_FIELD(system_security_setting, archive, 4, 1);
CFG_CHECK_FIELD(system_security_setting, covert, 5, 1);
CFG_CHECK_FIELD(system_security_setting, ptz_control, 6, 1);
CFG_CHECK_FIELD(system_security_setting, frontpanel_ptz_access, 7, 1);
CFG_CHECK_FIELD(system_security_setting, reserve2, 8, 1);
CFG_CHECK_FIELD(system_security_setting, reserve3, 9, 1);
CFG_CHECK_FIELD(system_security_setting, reserve4, 10, 1);
CFG_CHECK_FIELD(system_security_setting, operator_timeout, 12, 2);
CFG_CHECK_FIELD(system_security_setting, manager_timeout, 14, 2);
CFG_CHECK_FIELD(system_security_setting, admin_timeout, 16, 2);
CFG_CHECK_FIELD(system_serial_setting, bus_1_type, 0, 1);
CFG_CHECK_FIELD(system_serial_setting, b1_protocol, 1, 1);
CFG_CHECK_FIELD(system_serial_setting, b1_baudrate, 2, 1);
CFG_CHECK_FIELD(system_serial_setting, b1_address, 3, 1);
CFG_CHECK_FIELD(system_serial_setting, bus_2_type, 4, 1);
CFG_CHECK_FIELD(system_serial_setting, b2_protocol, 5, 1);
CFG_CHECK_FIELD(system_serial_setting, b2_baudrate, 6, 1);
CFG_CHECK_FIELD(system_serial_setting, b2_address, 7, 1);
CFG_CHECK_FIELD(system_serial_setting, rs232_protocol, 8, 1);
CFG_CHECK_FIELD(system_serial_setting, rs232_baudrate, 9, 1);
CFG_CHECK_FIELD(system_serial_setting, rs232_databits, 10, 1);
CFG_CHECK_FIELD(system_serial_setting, rs232_parity, 11, 1);
CFG_CHECK_FIELD(system_serial_setting, rs232_stop, 12, 1);
CFG_CHECK_FIELD(system_serial_setting, rs232_flowcontrol, 13, 1);
CFG_CHECK_FIELD(system_serial_setting, utc_protocol, 14, 1);
CFG_CHECK_FIELD(system_serial_setting, utc_camera_onoff, 16, 2);
CFG_CHECK_FIELD(system_time_date_setting, current_time, 0, 4);
CFG_CHECK_FIELD(system_time_date_setting, time_format, 4, 1);
CFG_CHECK_FIELD(system_time_date_setting, timezone, 5, 1);
CFG_CHECK_FIELD(system_time_date_setting, date_format, 6, 1);
CFG_CHECK_FIELD(system_time_date_setting, daylight_saving, 7, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_smonth, 8, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_sweekno, 9, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_sweekday, 10, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_sfrhour, 11, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_sfrmin, 12, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_stohour, 13, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_stomin, 14, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_emonth, 15, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_eweekno, 16, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_eweekday, 17, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_efrhour, 18, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_efrmin, 19, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_etohour, 20, 1);
CFG_CHECK_FIELD(system_time_date_setting, dl_etomin, 21, 1);
CFG_CHECK_FIELD(system_setting, front_panel, 0, 8);
CFG_CHECK_FIELD(system_setting, audio, 8, 1);
CFG_CHECK_FIELD(system_setting, time_date, 12, 24);
CFG_CHECK_FIELD(system_setting, security, 36, 18);
CFG_CHECK_FIELD(system_setting, language, 54, 2);
CFG_CHECK_FIELD(system_setting, disk, 56, 8);
CFG_CHECK_FIELD(system_setting, serial, 64, 18);
CFG_CHECK_FIELD(user_setting, username, 0, 13);
CFG_CHECK_FIELD(user_setting, password, 13, 9);
CFG_CHECK_FIELD(user_setting, timeout, 22, 2);
CFG_CHECK_FIELD(user_setting, access_level, 24, 1);
CFG_CHECK_FIELD(user_setting, enable, 25, 1);
// These offsets of whole sections are the ones to compare with when looking at the segment or at
// the configuration file byte by byte.
CFG_CHECK_FIELD(dvr_config, display, 0, 11);
CFG_CHECK_FIELD(dvr_config, users, 12, 650);
CFG_CHECK_FIELD(dvr_config, cameras, 664, 2548);
CFG_CHECK_FIELD(dvr_config, schedules, 3212, 3616);
CFG_CHECK_FIELD(dvr_config, alarms, 6828, 592);
CFG_CHECK_FIELD(dvr_config, network, 7420, 1360);
CFG_CHECK_FIELD(dvr_config, system, 8780, 84);
CFG_CHECK_FIELD(dvr_config, info, 8864, 300);
CFG_CHECK_FIELD(dvr_config, marker, 9164, 4);
CFG_CHECK_FIELD(dvr_config, video_sys, 9168, 1);
// Ends at 9170, two bytes short of the image size; the rest is pad_9170, and perm begins at 9172
// in cfg_shm.
CFG_CHECK_FIELD(dvr_config, checksum, 9169, 1);
