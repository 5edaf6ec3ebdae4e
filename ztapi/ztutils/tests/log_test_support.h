// What the log tests share: a registry of the test's own in a temporary
// folder, an output that keeps what it gets, and a fixture for the tests
// (of threads, hooks, the system information, ...) that check what reaches
// the log service.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "JLog.h"
#include "jlightreg.h"
#include "jregistryw.h"
#include "log_config.h"
#include "platform/registry_store.h"
#include "tests/support/temp_dir.h"

namespace logtest {

// Points the registry store at a new temporary folder for the life of the
// object; child processes inherit it through the environment.
class TemporaryRegistry {
public:
    TemporaryRegistry() : folder_(temp_.path()) {
        ::setenv("ZT_REGISTRY_DIR", folder_.c_str(), 1);
        zt_platform::reg_store_reset();
    }
    ~TemporaryRegistry() {
        ::unsetenv("ZT_REGISTRY_DIR");
        zt_platform::reg_store_reset();
    }
    TemporaryRegistry(const TemporaryRegistry&) = delete;
    TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;

    // The subkey name below "SOFTWARE\Velarion\Log", created when missing.
    JSystemRegistryKey subKey(const std::string& name) {
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, (std::string(zt_utils::logconfig::kDefaultPath) + "\\" + name).c_str(),
                   JREG_KEY_ALL_ACCESS);
        return key;
    }
    void createLogKey() {
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, zt_utils::logconfig::kDefaultPath, JREG_KEY_ALL_ACCESS);
    }
    const std::string& folder() const { return folder_; }

private:
    zt_test::TempDir temp_{"zt-log-registry"};
    std::string folder_;
};

// A key of the light registry (where the log outputs read their settings)
// made for one test and deleted when the test is done with it.
class ScratchKey {
public:
    explicit ScratchKey(const char* path) : path_(path) { key.create(JREG_LOCAL_MACHINE, path, JREG_KEY_ALL_ACCESS); }
    ~ScratchKey() { JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, path_.c_str()); }
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    JLightRegistryKey key;

private:
    std::string path_;
};

// A message of the level and text, stamped now.
inline JLogMsg message(int level, const std::string& text) {
    JLogMsg m;
    m.level = level;
    m.text = text;
    m.time = JTime::now();
    return m;
}

// The outputs JLog has now, as "name:class".
inline std::vector<std::string> outputList() {
    std::vector<std::string> out;
    for (const JLog::EndpointInfo& e : JLog::getOutputs()) out.push_back(e.name + ":" + e.className);
    return out;
}

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps a copy of every message; tells when it is destroyed.
class Recorder : public JLog::GenericOutput {
public:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<JLogMsg> messages;
        bool destroyed = false;

        // Waits until pred holds (checked under the lock) or the time is up.
        bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
            std::unique_lock<std::mutex> guard(lock);
            return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), pred);
        }
        std::vector<JLogMsg> copy() {
            std::lock_guard<std::mutex> guard(lock);
            return messages;
        }
    };

    explicit Recorder(Shared* shared, const std::string& name = "recorder") : GenericOutput(name), shared_(shared) {}
    ~Recorder() override {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->destroyed = true;
        shared_->changed.notify_all();
    }
    void write(const JLogMsg& msg) override {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->messages.push_back(msg);
        shared_->changed.notify_all();
    }

private:
    Shared* shared_;
};

// A test that checks what reaches the log service: for its duration a
// Recorder of log_ is the only output.
class LogRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        JLog::removeAllOutputs();
        JLog::addLogOutput(new Recorder(&log_));
    }
    void TearDown() override { JLog::removeAllOutputs(); }

    // The texts logged at level, in order.
    std::vector<std::string> textsAt(int level) {
        std::vector<std::string> out;
        for (const JLogMsg& m : log_.copy())
            if (m.level == level) out.push_back(m.text);
        return out;
    }
    std::size_t logged() { return log_.copy().size(); }
    void clearLog() {
        std::lock_guard<std::mutex> guard(log_.lock);
        log_.messages.clear();
    }

    Recorder::Shared log_;
};

inline std::vector<std::string> names(const std::vector<JLog::EndpointInfo>& list) {
    std::vector<std::string> out;
    for (const JLog::EndpointInfo& e : list) out.push_back(e.name);
    return out;
}

// Sends a message to the forwarding port on 127.0.0.1, as any local process
// could, from a socket bound to source when one is named (an address of the
// test's own network).
inline void sendToForwardingPort(const JLogMsg& msg, const char* source = nullptr) {
    unsigned char buffer[16401];
    const int n = msg.serialize(buffer, sizeof buffer);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ASSERT_EQ(::inet_pton(AF_INET, source, &from.sin_addr), 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(zt_utils::logconfig::kForwardingPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(fd, buffer, std::size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(n));
    ::close(fd);
}

}  // namespace logtest
