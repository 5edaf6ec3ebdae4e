// Collects the library's diagnostic reports while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "jdiag.h"

// The sink is a static function with no object to write to, so all captures share one store. A
// nested capture empties the outer one's reports, and captures must end in reverse order to
// restore the right sink.
class DiagCapture {
public:
    struct Report {
        int level;
        std::string className;
        std::string text;
    };

    DiagCapture() {
        previous_ = zt_utils::setDiagnosticSink(&DiagCapture::sink);
        clear();
    }
    ~DiagCapture() { zt_utils::setDiagnosticSink(previous_); }

    // Returns a copy made under the lock, so callers can walk it while other threads report.
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }
    bool contains(const std::string& text) {
        // Takes no lock here: reports() locks the same non-recursive mutex.
        for (const Report& r : reports())
            if (r.text.find(text) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Report>& store() {
        static std::vector<Report> s;
        return s;
    }
    static void sink(int level, const char* className, const char*, int, const char* text) {
        std::lock_guard<std::mutex> lock(mutex());
        // Null texts become empty, as a std::string cannot be built from null.
        store().push_back({level, className ? className : "", text ? text : ""});
    }
    zt_utils::DiagnosticSink previous_;
};
