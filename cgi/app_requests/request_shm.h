// The segments of the two slot protocols that the recording application owns:
// recording search (16 slots) and disk analysis (8 slots). The application
// creates each segment with a semaphore set of one lock under the same key;
// a page claims a slot, writes its request into it, posts the request on the
// configuration queue with the slot number as text byte and polls the slot.
// Both layouts are packed as a whole, in native byte order.
#pragma once

#include "cfg/dvr_config.h"

enum {
    SCH_IPC_KEY = 0x661,
    DA_IPC_KEY = 0x662,
    SCH_SLOT_COUNT = 16,
    SCH_RESULT_COUNT = 400,
    DA_SLOT_COUNT = 8,
};

struct __attribute__((packed)) QZ_SEARCH_FILTERS {
    uint32_t alarmmap;
    uint32_t eventmap;
    uint32_t starttime;
    uint32_t endtime;
    uint16_t textlen;
    char fieldtext[500];
};

// One 16x16 motion grid, one 16-bit row mask per row.
struct ACT_GRID {
    uint16_t info[16];
};

struct __attribute__((packed)) QZ_MOTION_SEARCH_FILTERS {
    uint32_t starttime;
    uint32_t endtime;
    uint32_t cameramap;
    uint8_t rangeindex;
    ACT_GRID grid[16];
};

struct __attribute__((packed)) daily_hour {
    uint8_t day_map;
    uint16_t start_min;
    uint16_t end_min;
};

struct __attribute__((packed)) sch_local_result {
    uint32_t index;
    uint8_t start_field;
    uint8_t name_flags;
    uint32_t camera_map;
    uint32_t start_time;
    uint32_t end_time;
    uint16_t reserved;
};

// One search slot; web_user 0 marks it free.
struct __attribute__((packed)) sch_shm {
    QZ_SEARCH_FILTERS filters;
    QZ_MOTION_SEARCH_FILTERS mt_filter;
    uint32_t camera_map;
    uint32_t dh_map;
    daily_hour dh[32];
    sch_local_result results[SCH_RESULT_COUNT];
    uint32_t web_user;
    uint8_t sch_chnl;
    uint8_t sch_stop;
    uint16_t sch_stopped;
    uint16_t dummy;
    uint8_t sch_end;
    uint8_t sch_progress;
    uint32_t sch_access_ts;
    uint32_t sch_prev_result_num;
    uint32_t sch_result_num;
};

struct __attribute__((packed)) sch_list {
    sch_shm slots[SCH_SLOT_COUNT];
    uint32_t conn_counter;  // last connection id handed out; never 0 after the first
};

struct __attribute__((packed)) phy_disk_map {
    uint8_t level;
    uint8_t last;
    uint8_t target_pos;
    uint32_t target_block;
    uint32_t timestamp[36];
    uint8_t flag[20][36];
    uint32_t max_blocks;
    uint32_t logical_block[37];
};

// One disk-analysis slot; conn_id 0 marks it free.
struct __attribute__((packed)) da_shm {
    phy_disk_map da_map;
    uint32_t conn_id;
    uint32_t access_ts;
    uint8_t da_op_started;
    uint8_t da_op_done;
};

struct __attribute__((packed)) da_list {
    da_shm slots[DA_SLOT_COUNT];
    uint32_t conn_counter;
};

// ---- layout checks ----
CFG_CHECK_RECORD(QZ_SEARCH_FILTERS, 518);
CFG_CHECK_FIELD(QZ_SEARCH_FILTERS, textlen, 16, 2);
CFG_CHECK_FIELD(QZ_SEARCH_FILTERS, fieldtext, 18, 500);
CFG_CHECK_RECORD(ACT_GRID, 32);
CFG_CHECK_RECORD(QZ_MOTION_SEARCH_FILTERS, 525);
CFG_CHECK_FIELD(QZ_MOTION_SEARCH_FILTERS, cameramap, 8, 4);
CFG_CHECK_FIELD(QZ_MOTION_SEARCH_FILTERS, rangeindex, 12, 1);
CFG_CHECK_FIELD(QZ_MOTION_SEARCH_FILTERS, grid, 13, 512);
CFG_CHECK_RECORD(daily_hour, 5);
CFG_CHECK_FIELD(daily_hour, start_min, 1, 2);
CFG_CHECK_FIELD(daily_hour, end_min, 3, 2);
CFG_CHECK_RECORD(sch_local_result, 20);
CFG_CHECK_FIELD(sch_local_result, start_field, 4, 1);
CFG_CHECK_FIELD(sch_local_result, name_flags, 5, 1);
CFG_CHECK_FIELD(sch_local_result, camera_map, 6, 4);
CFG_CHECK_FIELD(sch_local_result, start_time, 10, 4);
CFG_CHECK_FIELD(sch_local_result, end_time, 14, 4);
CFG_CHECK_FIELD(sch_local_result, reserved, 18, 2);
CFG_CHECK_RECORD(sch_shm, 9235);
CFG_CHECK_FIELD(sch_shm, filters, 0, 518);
CFG_CHECK_FIELD(sch_shm, mt_filter, 518, 525);
CFG_CHECK_FIELD(sch_shm, camera_map, 1043, 4);
CFG_CHECK_FIELD(sch_shm, dh_map, 1047, 4);
CFG_CHECK_FIELD(sch_shm, dh, 1051, 160);
CFG_CHECK_FIELD(sch_shm, results, 1211, 8000);
CFG_CHECK_FIELD(sch_shm, web_user, 9211, 4);
CFG_CHECK_FIELD(sch_shm, sch_chnl, 9215, 1);
CFG_CHECK_FIELD(sch_shm, sch_stop, 9216, 1);
CFG_CHECK_FIELD(sch_shm, sch_stopped, 9217, 2);
CFG_CHECK_FIELD(sch_shm, dummy, 9219, 2);
CFG_CHECK_FIELD(sch_shm, sch_end, 9221, 1);
CFG_CHECK_FIELD(sch_shm, sch_progress, 9222, 1);
CFG_CHECK_FIELD(sch_shm, sch_access_ts, 9223, 4);
CFG_CHECK_FIELD(sch_shm, sch_prev_result_num, 9227, 4);
CFG_CHECK_FIELD(sch_shm, sch_result_num, 9231, 4);
CFG_CHECK_RECORD(sch_list, 147764);
CFG_CHECK_FIELD(sch_list, conn_counter, 147760, 4);
CFG_CHECK_RECORD(phy_disk_map, 1023);
CFG_CHECK_FIELD(phy_disk_map, target_pos, 2, 1);
CFG_CHECK_FIELD(phy_disk_map, target_block, 3, 4);
CFG_CHECK_FIELD(phy_disk_map, timestamp, 7, 144);
CFG_CHECK_FIELD(phy_disk_map, flag, 151, 720);
CFG_CHECK_FIELD(phy_disk_map, max_blocks, 871, 4);
CFG_CHECK_FIELD(phy_disk_map, logical_block, 875, 148);
CFG_CHECK_RECORD(da_shm, 1033);
CFG_CHECK_FIELD(da_shm, conn_id, 1023, 4);
CFG_CHECK_FIELD(da_shm, access_ts, 1027, 4);
CFG_CHECK_FIELD(da_shm, da_op_started, 1031, 1);
CFG_CHECK_FIELD(da_shm, da_op_done, 1032, 1);
CFG_CHECK_RECORD(da_list, 8268);
CFG_CHECK_FIELD(da_list, conn_counter, 8264, 4);
