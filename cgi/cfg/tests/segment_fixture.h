// A configuration segment, semaphore set and queue made for one test (the
// test process runs in a private IPC namespace) and removed after it.
#pragma once

#include "cfg/cfg_shm.h"
#include "cfg/shm.h"

#include <gtest/gtest.h>

class SegmentTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(create_shm(CFG_IPC_KEY, CFG_SHM_SIZE), 0);
        sem = create_sem(CFG_IPC_KEY, 1);
        ASSERT_GE(sem, 0);
        msg = create_msg(CFG_IPC_KEY);
        ASSERT_GE(msg, 0);
        shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
        ASSERT_NE(shm, nullptr);
    }
    void TearDown() override {
        detach_shm(shm);
        remove_msg(CFG_IPC_KEY);
        remove_shm(CFG_IPC_KEY);
        remove_sem(CFG_IPC_KEY);
    }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(shm); }

    cfg_shm* shm = nullptr;
    int sem = -1;
    int msg = -1;
};
