// The locked accessors against the segment's fixed byte layout. The table
// below is the layout as the recorder's programs rely on it, written out
// independently of the library's own table, which must agree with it.
#include "tests/support/cfg_segment.h"

#include "cfg/cfg_access.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using call_fn = int (*)(int r0w1, cfg_shm* shm, int sem, void* setting, int index);

// A half-open span of segment bytes, from offset up to but not including offset + size. For an
// array row it describes record 0; the tests reach later records by adding a shift.
struct range {
    uint32_t offset;
    uint32_t size;
};

struct expected_accessor {
    const char* name;
    // One common signature lets accessors with different setting types share a table. The macros
    // below build lambdas without captures, which is what allows them to convert to this plain
    // function pointer.
    call_fn call;
    uint32_t count;  // records of the array, 0: no index
    bool writable;
    // A copy offset is the segment offset minus view. With view 664, the range at 2232 lands at
    // byte 1568 of the caller's record, not at its start.
    uint32_t view;  // segment offset of the caller's record
    // Usually one range. The two camlino rows have two: they share the 4 bytes at 2232, then part
    // ways, one owning 2236 to 2827 and the other 2828 to 3211.
    std::vector<range> ranges;
};

// Drops the index, because the wrapped accessor takes none. T must be the accessor's own setting
// type, since the cast from void* is unchecked.
#define PLAIN(fn, T) [](int rw, cfg_shm* s, int m, void* p, int) { return fn(rw, s, m, static_cast<T*>(p)); }
#define INDEXED(fn, T) [](int rw, cfg_shm* s, int m, void* p, int i) { return fn(rw, s, m, static_cast<T*>(p), i); }
// Drops the direction as well, so such a row reads even when called with 1. Tests that write must
// therefore look at writable first.
#define READONLY(fn, T) [](int, cfg_shm* s, int m, void* p, int) { return fn(s, m, static_cast<T*>(p)); }
// The offset serves twice, as view and as the start of the range, so the copy begins with the
// first byte transferred.
#define ONE(name, call, off, size)   \
    {                                \
#name, call, 0, true, off, { \
            { off, size }            \
        }                            \
    }
// The size is that of one record and also the distance between records. The view stays at record 0
// for any index, because the caller passes a single record and not the whole array.
#define ARRAY(name, call, count, off, size) \
    {                                       \
#name, call, count, true, off, {    \
            { off, size }                   \
        }                                   \
    }
#define READ(name, call, off, size)   \
    {                                 \
#name, call, 0, false, off, { \
            { off, size }             \
        }                             \
    }

// clang-format off
const std::vector<expected_accessor> kAccessors = {
    ONE(rw_display_setting, PLAIN(rw_display_setting, display_setting), 0, 11),
    ONE(rw_all_user_setting, PLAIN(rw_all_user_setting, user_setting), 12, 650),
    ARRAY(rw_user_setting, INDEXED(rw_user_setting, user_setting), 25, 12, 26),
    ARRAY(rw_analog_camera_setting, INDEXED(rw_analog_camera_setting, analog_camera_setting), 16, 664, 88),
    ARRAY(rw_ip_camera_setting, INDEXED(rw_ip_camera_setting, ip_camera_setting), 4, 2072, 40),
    {"rw_ip_camera_camlino_setting", PLAIN(rw_ip_camera_camlino_setting, camera_setting), 0, true, 664, {{2232, 4}, {2236, 592}}},
    {"rw_ip_camera_camlino_II_setting", PLAIN(rw_ip_camera_camlino_II_setting, camera_setting), 0, true, 664, {{2232, 4}, {2828, 384}}},
    ONE(rw_schedules_setting, PLAIN(rw_schedules_setting, schedules_setting), 3212, 3616),
    ARRAY(rw_schedule_entry_setting, INDEXED(rw_schedule_entry_setting, schedule_entry_setting), 256, 3212, 14),
    ONE(rw_frontpanel_setting, PLAIN(rw_frontpanel_setting, frontpanel_setting), 6796, 32),
    ONE(rw_alarm_setting, PLAIN(rw_alarm_setting, alarm_setting), 6828, 592),
    ONE(rw_alarm_system_notification_setting, PLAIN(rw_alarm_system_notification_setting, alarm_system_notification_setting), 6828, 8),
    ONE(rw_alarm_silent_alarm_setting, PLAIN(rw_alarm_silent_alarm_setting, alarm_silent_alarm_setting), 6836, 2),
    ARRAY(rw_alarm_io_setting_local, INDEXED(rw_alarm_io_setting_local, alarm_io_setting), 16, 6838, 22),
    ARRAY(rw_alarm_io_setting_ip, INDEXED(rw_alarm_io_setting_ip, alarm_io_setting), 4, 7190, 22),
    ONE(rw_network_setting, PLAIN(rw_network_setting, network_setting), 7420, 1360),
    ONE(rw_network_ip_setting, PLAIN(rw_network_ip_setting, network_ip_setting), 7420, 112),
    ONE(rw_network_advanced_setting, PLAIN(rw_network_advanced_setting, network_advanced_setting), 7532, 28),
    ONE(rw_network_service_setting, PLAIN(rw_network_service_setting, network_service_setting), 7636, 564),
    ONE(rw_network_streaming_setting, PLAIN(rw_network_streaming_setting, network_streaming_setting), 8200, 8),
    ONE(rw_network_serial_pass_setting, PLAIN(rw_network_serial_pass_setting, network_serial_pass_setting), 8208, 12),
    ONE(rw_network_notification_setting, PLAIN(rw_network_notification_setting, network_notification_setting), 8220, 7),
    ONE(rw_network_email_setting, PLAIN(rw_network_email_setting, network_email_setting), 8228, 538),
    ONE(rw_network_dialout_setting, PLAIN(rw_network_dialout_setting, network_dialout_setting), 8768, 12),
    ONE(rw_system_front_panel_setting, PLAIN(rw_system_front_panel_setting, system_front_panel_setting), 8780, 8),
    ONE(rw_system_audio_output_setting, PLAIN(rw_system_audio_output_setting, system_audio_setting), 8788, 1),
    ONE(rw_system_time_date_setting, PLAIN(rw_system_time_date_setting, system_time_date_setting), 8792, 24),
    ONE(rw_system_security_setting, PLAIN(rw_system_security_setting, system_security_setting), 8816, 18),
    ONE(rw_system_language_setting, PLAIN(rw_system_language_setting, system_language_setting), 8834, 2),
    ONE(rw_system_disk_setting, PLAIN(rw_system_disk_setting, system_disk_setting), 8836, 8),
    ONE(rw_system_serial_setting, PLAIN(rw_system_serial_setting, system_serial_setting), 8844, 18),
    ONE(rw_info_hostname, PLAIN(rw_info_hostname, char), 8955, 65),
    ONE(rw_macro_setting, PLAIN(rw_macro_setting, macro_setting), 9212, 5120),
    ARRAY(rw_macro_setting_entry, INDEXED(rw_macro_setting_entry, macro_setting), 256, 9212, 20),
    ONE(rw_macro_num, PLAIN(rw_macro_num, int), 14332, 4),
    READ(read_info_setting, READONLY(read_info_setting, info_setting), 8864, 300),
    READ(read_perm_setting, READONLY(read_perm_setting, perm_setting), 9172, 40),
    READ(read_tv_format_setting, READONLY(read_tv_format_setting, uint8_t), 9168, 1),
    READ(read_config_model, READONLY(read_config_model, cfg_model), 30786, 70),
};
// clang-format on

// The caller's copy: large enough for any part, with room to see overruns.
struct copy_buffer {
    // The tests pass this buffer as many different setting types, so it needs an alignment that
    // suits them, which a bare byte array would not promise.
    alignas(8) unsigned char bytes[CFG_SHM_SIZE];
};

// Index that exercises the stride: the last record.
int last_index(const expected_accessor& a) { return a.count ? static_cast<int>(a.count) - 1 : 0; }

// True when segment byte at belongs to the accessor's part, moved by shift bytes. For
// rw_user_setting at index 24 the shift is 24 * 26 = 624, so the range starting at 12 covers 636
// to 661.
bool in_ranges(const expected_accessor& a, uint32_t at, uint32_t shift) {
    for (const range& r : a.ranges)
        if (at >= r.offset + shift && at < r.offset + shift + r.size) return true;
    return false;
}

class AccessorTest : public SegmentTest {
protected:
    // Left uninitialised here: a test has to fill it with a known pattern before it can tell
    // copied bytes from untouched ones. The fixture owns it, and gtest builds a new fixture for
    // each test.
    copy_buffer* mine = new copy_buffer;
    ~AccessorTest() override { delete mine; }
};

}  // namespace

TEST(AccessorTable, AgreesWithTheFixedLayout) {
    // Equal counts, together with finding each distinct name below, also rule out a library entry
    // that has no row here.
    ASSERT_EQ(cfg_accessor_count, static_cast<int>(kAccessors.size()));
    for (const expected_accessor& e : kAccessors) {
        SCOPED_TRACE(e.name);
        const cfg_accessor* a = cfg_find_accessor(e.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->count, e.count);
        EXPECT_EQ(a->writable, e.writable);
        // Must stop the test on a mismatch, because the loop below indexes the library's spans by
        // the length of the expected list.
        ASSERT_EQ(a->nspans, e.ranges.size());
        for (size_t i = 0; i < e.ranges.size(); ++i) {
            EXPECT_EQ(a->spans[i].offset, e.ranges[i].offset);
            EXPECT_EQ(a->spans[i].size, e.ranges[i].size);
            EXPECT_EQ(a->spans[i].view, e.view);
        }
    }
}

TEST_F(AccessorTest, WriteChangesExactlyItsBytes) {
    for (const expected_accessor& e : kAccessors) {
        if (!e.writable) continue;
        SCOPED_TRACE(e.name);
        int index = last_index(e);
        // Byte distance from record 0 to the tested record. For rw_schedule_entry_setting it is
        // 255 * 14 = 3570, so bytes 6782 to 6795 should change. Array rows have a single range, so
        // its size is the stride.
        uint32_t shift = e.count ? static_cast<uint32_t>(index) * e.ranges[0].size : 0;
        // 0xA5 and 0x5A differ in every bit, so a byte that was copied cannot pass for one that
        // was left alone.
        memset(shm, 0xA5, CFG_SHM_SIZE);
        memset(mine, 0x5A, sizeof *mine);
        ASSERT_EQ(e.call(1, shm, sem, mine, index), 0);
        for (uint32_t at = 0; at < CFG_SHM_SIZE; ++at)
            ASSERT_EQ(bytes()[at], in_ranges(e, at, shift) ? 0x5A : 0xA5) << "segment offset " << at;
    }
    // A value of 1 means the locks were given back: 0 would be a lock still held, 2 one released
    // twice.
    EXPECT_EQ(getSemVal(sem, 0), 1);
}

TEST_F(AccessorTest, ReadFillsExactlyItsPartOfTheCopy) {
    for (const expected_accessor& e : kAccessors) {
        SCOPED_TRACE(e.name);
        int index = last_index(e);
        uint32_t shift = e.count ? static_cast<uint32_t>(index) * e.ranges[0].size : 0;
        // Since 7 is odd, the pattern repeats only after 256 bytes, so a copy taken from a
        // slightly wrong offset or a neighbouring record shows up as wrong values.
        for (uint32_t at = 0; at < CFG_SHM_SIZE; ++at) bytes()[at] = static_cast<unsigned char>(at * 7 + 1);
        memset(mine, 0xA5, sizeof *mine);
        ASSERT_EQ(e.call(0, shm, sem, mine, index), 0);
        for (uint32_t at = 0; at < sizeof mine->bytes; ++at) {
            // Byte `at` of the copy mirrors segment byte view + at (+ record).
            uint32_t seg = e.view + at;
            // The position is tested without the shift, because the copy is laid out like record
            // 0, while the expected value comes from the shifted record. For user 24, copy byte 0
            // is judged as segment byte 12 but must hold the pattern of byte 636, which is 101.
            if (in_ranges(e, seg, 0))
                ASSERT_EQ(mine->bytes[at], static_cast<unsigned char>((seg + shift) * 7 + 1)) << "copy offset " << at;
            else
                ASSERT_EQ(mine->bytes[at], 0xA5) << "copy offset " << at;
        }
    }
}

TEST_F(AccessorTest, OutOfRangeIndexIsRefusedAndTouchesNothing) {
    std::vector<unsigned char> before(CFG_SHM_SIZE);
    // Fills the segment and its reference copy together, so one memcmp can later prove that no
    // segment byte moved.
    for (uint32_t at = 0; at < CFG_SHM_SIZE; ++at) bytes()[at] = before[at] = static_cast<unsigned char>(at * 13 + 5);
    for (const expected_accessor& e : kAccessors) {
        if (!e.count) continue;
        const cfg_accessor* a = cfg_find_accessor(e.name);
        ASSERT_NE(a, nullptr);
        // The value 1 << 30 matters for overflow: multiplied by an 88-byte record in 32-bit
        // arithmetic it wraps to 0 and would look like record 0. The index itself must be checked,
        // not the computed offset.
        for (int bad : {static_cast<int>(e.count), -1, 256, 1 << 30}) {
            // Keeps a listed value from being tested as bad if an array is long enough to contain
            // it. With counts of at most 256, as in the table, nothing is skipped.
            if (bad >= 0 && static_cast<uint32_t>(bad) < e.count) continue;
            SCOPED_TRACE(std::string(e.name) + " index " + std::to_string(bad));
            for (int dir : {0, 1}) {
                memset(mine, 0x3C, sizeof *mine);
                // gtest allows one stderr capture at a time, so it is closed again in the same
                // pass, before any assertion that could leave the test.
                testing::internal::CaptureStderr();
                EXPECT_EQ(e.call(dir, shm, sem, mine, bad), -1);
                std::string err = testing::internal::GetCapturedStderr();
                // The refusal must quote the accessor's own range condition, so that the log tells
                // which limit was broken.
                EXPECT_NE(err.find(a->range), std::string::npos) << err;
                ASSERT_EQ(memcmp(bytes(), before.data(), CFG_SHM_SIZE), 0);
                for (unsigned char c : mine->bytes) ASSERT_EQ(c, 0x3C);
            }
        }
    }
    EXPECT_EQ(getSemVal(sem, 0), 1);
}

TEST_F(AccessorTest, UserIndexLimitsAreTheOnesOfTheLayout) {
    // Index 24 is the last user (26 bytes at 636); 25 is refused.
    memset(shm, 0, CFG_SHM_SIZE);
    user_setting u;
    memset(&u, 0, sizeof u);
    // Copies no terminator; the memset before it supplies the zero bytes that follow the name.
    memcpy(u.username, "admin", 5);
    ASSERT_EQ(rw_user_setting(1, shm, sem, &u, 24), 0);
    EXPECT_EQ(memcmp(bytes() + 636, "admin", 5), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rw_user_setting(1, shm, sem, &u, 25), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("user_num >= 0 && user_num < 25"), std::string::npos);
}

TEST_F(AccessorTest, FailedLockCopiesNothing) {
    memset(shm, 0x11, CFG_SHM_SIZE);
    display_setting d;
    memset(&d, 0x22, sizeof d);
    testing::internal::CaptureStderr();
    // An id 1000 above the real one stands for a set that does not exist, so taking the lock fails
    // instead of blocking.
    EXPECT_EQ(rw_display_setting(0, shm, sem + 1000, &d), -1);
    EXPECT_EQ(rw_display_setting(1, shm, sem + 1000, &d), -1);
    testing::internal::GetCapturedStderr();
    // The first byte on each side is the witness: a read that went ahead would have put 0x11 here,
    // a write would have put 0x22 into segment byte 0.
    EXPECT_EQ(d.current_timedate, 0x22);
    EXPECT_EQ(bytes()[0], 0x11);
}

// Covers the edges of the lookup: models 0 and 2 of brand 1 share a name, while model 3 of brand 0
// and brands 2 and 255 give null rather than reading beyond the names.
TEST(ModelName, IsIndexedOnlyWithinItsTable) {
    struct {
        uint8_t brand, model;
        const char* name;
    } const cases[] = {
        {0, 0, "Talvek16"},      {0, 1, "Morvane"}, {0, 2, "Morvane Pro"}, {1, 0, "Ostrel Cambry"},
        {1, 2, "Ostrel Cambry"}, {0, 3, nullptr},   {2, 0, nullptr},       {255, 255, nullptr},
    };
    for (const auto& c : cases) {
        cfg_model m;
        memset(&m, 0, sizeof m);
        m.g_brand = c.brand;
        m.g_model = c.model;
        const char* got = cfg_model_name(&m);
        if (c.name)
            EXPECT_STREQ(got, c.name) << int(c.brand) << "/" << int(c.model);
        else
            EXPECT_EQ(got, nullptr) << int(c.brand) << "/" << int(c.model);
    }
}

TEST(UnalignedFields, UploadWordsSitAtTheirOffsets) {
    // Static storage keeps a whole segment off the stack. No shared memory is needed, as only
    // offsets are tested.
    static cfg_shm seg;
    memset(&seg, 0, sizeof seg);
    cfg_ul_store(&seg, offsetof(data_ul_stat, cancel), 0x01020304u);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&seg);
    uint32_t raw;
    // Reads at a literal offset, so the store is checked independently of the library's offsetof.
    // 14370 + 28 = 14398 is not a multiple of 4, hence memcpy instead of a uint32_t pointer.
    memcpy(&raw, b + 14370 + 28, 4);
    EXPECT_EQ(raw, 0x01020304u);
    EXPECT_EQ(cfg_ul_load(&seg, offsetof(data_ul_stat, cancel)), 0x01020304u);
    cfg_store_u32(CFG_MEMBER_ADDR(&seg, cfg_shm, rt_update) + offsetof(cfg_rt_update_data, cur_ts), 77u);
    // Byte 14366 is unaligned too. Store and memcpy both use native byte order, so the comparison
    // holds on either endianness.
    memcpy(&raw, b + 14336 + 30, 4);
    EXPECT_EQ(raw, 77u);
}
