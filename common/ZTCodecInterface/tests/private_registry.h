// Every test program that creates plug-in instances reads the log
// configuration from the registry: this points the registry store at a
// folder of the program's own, so no test depends on the machine's registry
// or changes it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/registry_store.h"

class PrivateRegistry : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ztci-registry-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_sFolder = made ? made : "";
        ::setenv("ZT_REGISTRY_DIR", m_sFolder.c_str(), 1);
        zt_platform::reg_store_reset();
    }
    void TearDown() override {
        ::unsetenv("ZT_REGISTRY_DIR");
        zt_platform::reg_store_reset();
        std::error_code ignored;
        if (!m_sFolder.empty()) std::filesystem::remove_all(m_sFolder, ignored);
    }

private:
    std::string m_sFolder;
};

// Registered once per program, however many of its sources include this.
inline ::testing::Environment* const g_privateRegistry = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);
