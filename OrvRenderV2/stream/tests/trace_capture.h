// Every line the stream engine writes to the debugger output, captured for
// the life of the object (from any thread).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/win_debug_output.h"

namespace stream_test {

// The sink is a plain function with no object to reach, so lock and store are static and shared by
// all captures in the process.
class TraceCapture {
public:
    TraceCapture() {
        // Lines left by an earlier capture are dropped before the sink goes in, so this one starts
        // empty.
        clear();
        previous_ = zt_platform::SetDebugOutputSink(&TraceCapture::sink);
    }
    // Putting back the earlier sink means nested captures must end in reverse order.
    ~TraceCapture() { zt_platform::SetDebugOutputSink(previous_); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(lock());
        return store();
    }
    // Searches a copy from lines(), so the non-recursive mutex is free again during the search.
    bool contains(const std::string& part) const {
        for (const std::string& l : lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock());
        store().clear();
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& store() {
        static std::vector<std::string> s;
        return s;
    }
    static void sink(const char* text) {
        std::lock_guard<std::mutex> g(lock());
        store().emplace_back(text);
    }

    zt_platform::DebugOutputSink previous_;
};

}  // namespace stream_test
