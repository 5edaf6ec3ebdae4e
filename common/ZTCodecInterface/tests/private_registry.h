// Every test program that creates plug-in instances reads the log
// configuration from the registry: this points the registry store at a
// folder of the program's own, so no test depends on the machine's registry
// or changes it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "platform/registry_store.h"
#include "tests/support/temp_dir.h"

class PrivateRegistry : public ::testing::Environment {
public:
    void SetUp() override {
        m_poFolder = std::make_unique<zt_test::TempDir>("ztci-registry");
        ::setenv("ZT_REGISTRY_DIR", m_poFolder->path().c_str(), 1);
        zt_platform::reg_store_reset();
    }
    void TearDown() override {
        ::unsetenv("ZT_REGISTRY_DIR");
        zt_platform::reg_store_reset();
        m_poFolder.reset();
    }

private:
    std::unique_ptr<zt_test::TempDir> m_poFolder;
};

// Registered once per program, however many of its sources include this.
inline ::testing::Environment* const g_privateRegistry = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);
