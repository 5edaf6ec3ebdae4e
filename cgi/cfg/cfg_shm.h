// The configuration segment: the one shared-memory segment (31150 bytes under
// key 0x660) in which every recorder-side program meets, with its semaphore
// set of one lock and its message queue under the same key. The segment is
// packed as a whole, so some multi-byte fields sit at unaligned offsets
// (ul_stat at 14370): read and write those through cfg/unaligned.h, never
// through a pointer or reference to the field.
#pragma once

#include "cfg/dvr_config.h"
#include "cfg/unaligned.h"

enum {
    CFG_IPC_KEY = 0x660,
    CFG_SHM_SIZE = 31150,
    LODEX_SHMBUF_SIZE = 16384,
};

// Message types of the configuration queue. Every message carries one text
// byte; for the search and disk-analysis requests it is the slot number.
enum {
    MSG_SCH_START = 1,
    MSG_SCH_UPDATE = 2,
    MSG_SCH_CANCEL = 3,
    MSG_SRV_EXIT = 0x100,
    MSG_DA_MAP = 0x300,  // 0x300 + op, or 0x302 + zoom
    MSG_CFG_DISPLAY = 0x1000,
    MSG_CFG_USERS = 0x1001,
    MSG_CFG_CAMERA = 0x1002,
    MSG_CFG_SCHEDULE = 0x1003,
    MSG_CFG_ALARM = 0x1004,
    MSG_CFG_NETWORK = 0x1005,
    MSG_CFG_SYSTEM = 0x1006,
    MSG_CFG_INFO = 0x1007,
    MSG_FW_UPLOAD = 0x3009,
    MSG_DHCP_QUERY = 0x300A,
    MSG_DHCP_RELEASE = 0x300B,
    MSG_SET_TIME = 0x300D,
    MSG_LOG_FETCH = 0x300E,
};

// Hand-shake values of ip_status and release_date_status.
enum { RT_STATUS_ASKED = 0, RT_STATUS_ANSWERED = 1, RT_STATUS_DONE = 255 };

struct perm_setting {
    uint8_t mac_addr[6];
    uint8_t spare[2];
    uint8_t serial_number[32];
};

struct macro_setting {
    uint8_t created;
    uint8_t name[16];
    uint8_t include_disp;
    uint8_t store_setting;
    uint8_t include_dispB;
};

struct __attribute__((packed)) cfg_rt_update_data {
    uint8_t ip_status;
    uint32_t ip_addr;
    uint32_t subnet_mask;
    uint32_t gateway;
    uint32_t primary_dns;
    uint32_t secondary_dns;
    uint8_t release_date_status;
    uint32_t dhcp_lease_exp;
    uint32_t dhcp_update_date;
    uint32_t cur_ts;
};

struct data_ul_stat {
    uint32_t status;
    uint32_t buf_id;
    uint32_t total_size;
    uint32_t recv_size;
    uint32_t cur_size;
    uint32_t start_ts;
    uint32_t access_ts;
    uint32_t cancel;
};

struct __attribute__((packed)) cfg_model {
    uint8_t g_model;
    uint8_t g_channelAmt;
    uint8_t g_brand;
    uint8_t g_user_login_status[25];
    uint8_t g_day_light_saving_flag;
    uint16_t pre_rec_duration[20];
    uint8_t firmware_update_status;
};

struct __attribute__((packed)) cfg_log_info {
    int32_t index;
    int32_t total;
    char log_msg[256];
    char log_time[30];
};

struct __attribute__((packed)) cfg_shm {
    dvr_config config;
    perm_setting perm;
    macro_setting macros[256];
    uint32_t macro_num;
    cfg_rt_update_data rt_update;
    data_ul_stat ul_stat;
    uint8_t ul_shmbuf[LODEX_SHMBUF_SIZE];
    cfg_model cfgmodel;
    cfg_log_info log_info;
};

// The words of ul_stat, which lie 2 bytes off 4-byte alignment; word_offset
// is the word's offset in data_ul_stat, e.g. offsetof(data_ul_stat, status).
inline uint32_t cfg_ul_load(const cfg_shm* shm, size_t word_offset) {
    return cfg_load_u32(CFG_MEMBER_CADDR(shm, cfg_shm, ul_stat) + word_offset);
}

inline void cfg_ul_store(cfg_shm* shm, size_t word_offset, uint32_t v) {
    cfg_store_u32(CFG_MEMBER_ADDR(shm, cfg_shm, ul_stat) + word_offset, v);
}

// The model-name table, indexed [g_brand][g_model].
enum { CFG_BRAND_COUNT = 2, CFG_MODEL_COUNT = 3 };
extern const char* const modelname[CFG_BRAND_COUNT][CFG_MODEL_COUNT];

// The name of the model that the block names, or nullptr when g_brand or
// g_model lies outside the table.
const char* cfg_model_name(const cfg_model* model);

// ---- layout checks ----
CFG_CHECK_RECORD(perm_setting, 40);
CFG_CHECK_RECORD(macro_setting, 20);
CFG_CHECK_RECORD(cfg_rt_update_data, 34);
CFG_CHECK_RECORD(data_ul_stat, 32);
CFG_CHECK_RECORD(cfg_model, 70);
CFG_CHECK_RECORD(cfg_log_info, 294);
CFG_CHECK_RECORD(cfg_shm, 31150);
CFG_CHECK_FIELD(perm_setting, mac_addr, 0, 6);
CFG_CHECK_FIELD(perm_setting, spare, 6, 2);
CFG_CHECK_FIELD(perm_setting, serial_number, 8, 32);
CFG_CHECK_FIELD(macro_setting, created, 0, 1);
CFG_CHECK_FIELD(macro_setting, name, 1, 16);
CFG_CHECK_FIELD(macro_setting, include_disp, 17, 1);
CFG_CHECK_FIELD(macro_setting, store_setting, 18, 1);
CFG_CHECK_FIELD(macro_setting, include_dispB, 19, 1);
CFG_CHECK_FIELD(cfg_rt_update_data, ip_status, 0, 1);
CFG_CHECK_FIELD(cfg_rt_update_data, ip_addr, 1, 4);
CFG_CHECK_FIELD(cfg_rt_update_data, subnet_mask, 5, 4);
CFG_CHECK_FIELD(cfg_rt_update_data, gateway, 9, 4);
CFG_CHECK_FIELD(cfg_rt_update_data, primary_dns, 13, 4);
CFG_CHECK_FIELD(cfg_rt_update_data, secondary_dns, 17, 4);
CFG_CHECK_FIELD(cfg_rt_update_data, release_date_status, 21, 1);
CFG_CHECK_FIELD(cfg_rt_update_data, dhcp_lease_exp, 22, 4);
CFG_CHECK_FIELD(cfg_rt_update_data, dhcp_update_date, 26, 4);
CFG_CHECK_FIELD(cfg_rt_update_data, cur_ts, 30, 4);
CFG_CHECK_FIELD(data_ul_stat, status, 0, 4);
CFG_CHECK_FIELD(data_ul_stat, buf_id, 4, 4);
CFG_CHECK_FIELD(data_ul_stat, total_size, 8, 4);
CFG_CHECK_FIELD(data_ul_stat, recv_size, 12, 4);
CFG_CHECK_FIELD(data_ul_stat, cur_size, 16, 4);
CFG_CHECK_FIELD(data_ul_stat, start_ts, 20, 4);
CFG_CHECK_FIELD(data_ul_stat, access_ts, 24, 4);
CFG_CHECK_FIELD(data_ul_stat, cancel, 28, 4);
CFG_CHECK_FIELD(cfg_model, g_model, 0, 1);
CFG_CHECK_FIELD(cfg_model, g_channelAmt, 1, 1);
CFG_CHECK_FIELD(cfg_model, g_brand, 2, 1);
CFG_CHECK_FIELD(cfg_model, g_user_login_status, 3, 25);
CFG_CHECK_FIELD(cfg_model, g_day_light_saving_flag, 28, 1);
CFG_CHECK_FIELD(cfg_model, pre_rec_duration, 29, 40);
CFG_CHECK_FIELD(cfg_model, firmware_update_status, 69, 1);
CFG_CHECK_FIELD(cfg_log_info, index, 0, 4);
CFG_CHECK_FIELD(cfg_log_info, total, 4, 4);
CFG_CHECK_FIELD(cfg_log_info, log_msg, 8, 256);
CFG_CHECK_FIELD(cfg_log_info, log_time, 264, 30);
CFG_CHECK_FIELD(cfg_shm, config, 0, 9172);
CFG_CHECK_FIELD(cfg_shm, perm, 9172, 40);
CFG_CHECK_FIELD(cfg_shm, macros, 9212, 5120);
CFG_CHECK_FIELD(cfg_shm, macro_num, 14332, 4);
CFG_CHECK_FIELD(cfg_shm, rt_update, 14336, 34);
CFG_CHECK_FIELD(cfg_shm, ul_stat, 14370, 32);
CFG_CHECK_FIELD(cfg_shm, ul_shmbuf, 14402, 16384);
CFG_CHECK_FIELD(cfg_shm, cfgmodel, 30786, 70);
CFG_CHECK_FIELD(cfg_shm, log_info, 30856, 294);
