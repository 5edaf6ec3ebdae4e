// The recorder side's configuration objects for tests: a segment, semaphore
// set and queue under CFG_IPC_KEY made for one test, as the configuration
// service makes them (the test process runs in a private IPC namespace,
// zt_ipc_test_main), and removed after it. Header only: it needs the
// configuration library (cgicfg), which a recorder test links anyway.
#pragma once

#include "cfg/cfg_shm.h"
#include "cfg/debug.h"
#include "cfg/shm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

// ThreadSanitizer does not take System V semaphore operations for
// synchronisation, so tests in which threads of one process share the
// segment under the configuration lock would report races that the lock
// excludes. (Between processes, as in use, it does not watch at all.)
#if defined(__SANITIZE_THREAD__)
#define ZT_SKIP_IF_TSAN() GTEST_SKIP() << "System V semaphores are invisible to ThreadSanitizer"
#else
#define ZT_SKIP_IF_TSAN() \
    do {                  \
    } while (0)
#endif

namespace zt_test {

// The objects themselves, for fixtures that make them at another moment.
struct CfgObjects {
    // Makes queue, segment and semaphore set and zeroes the segment. 0, or
    // -1 when one of them could not be had.
    int create() {
        msg = create_msg(CFG_IPC_KEY);
        if (msg < 0 || create_shm(CFG_IPC_KEY, CFG_SHM_SIZE) < 0) return -1;
        sem = create_sem(CFG_IPC_KEY, 1);
        shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
        if (sem < 0 || shm == nullptr) return -1;
        memset(shm, 0, CFG_SHM_SIZE);
        return 0;
    }
    // Detaches and removes all three (those that exist).
    void remove() {
        if (shm) detach_shm(shm);
        shm = nullptr;
        remove_msg(CFG_IPC_KEY);
        remove_shm(CFG_IPC_KEY);
        remove_sem(CFG_IPC_KEY);
    }

    cfg_shm* shm = nullptr;
    int sem = -1;
    int msg = -1;
};

// The debug log of the recorder side ("code|text" lines) written to a file
// of its own while the capture lives; the level is restored afterwards.
class DebugLogCapture {
public:
    DebugLogCapture() : m_saved(debug_log), m_saved_level(debugLevels) { debug_log = tmpfile(); }
    ~DebugLogCapture() {
        fclose(debug_log);
        debug_log = m_saved;
        debugLevels = m_saved_level;
    }
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;
    std::string text() {
        fflush(debug_log);
        rewind(debug_log);
        std::string out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, debug_log)) > 0) out.append(buf, n);
        return out;
    }

private:
    FILE* m_saved;
    int m_saved_level;
};

}  // namespace zt_test

class SegmentTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(objects.create(), 0);
        shm = objects.shm;
        sem = objects.sem;
        msg = objects.msg;
    }
    void TearDown() override { objects.remove(); }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(shm); }

    zt_test::CfgObjects objects;
    cfg_shm* shm = nullptr;
    int sem = -1;
    int msg = -1;
};
