// Collects what the library reports while a test runs (one capture at a
// time; the tests of a program run one after another).
#pragma once

#include <string>
#include <vector>

#include "jdiag.h"

class LogCapture {
public:
    struct Line {
        int level;
        std::string text;
    };

    LogCapture() {
        lines().clear();
        m_previous = zt_utils::setDiagnosticSink(&LogCapture::sink);
    }
    ~LogCapture() { zt_utils::setDiagnosticSink(m_previous); }

    bool contains(int level, const std::string& text) const {
        for (const Line& l : lines())
            if (l.level == level && l.text.find(text) != std::string::npos) return true;
        return false;
    }
    bool empty() const { return lines().empty(); }

private:
    static std::vector<Line>& lines() {
        static std::vector<Line> captured;
        return captured;
    }
    static void sink(int level, const char*, const char*, int, const char* text) { lines().push_back({level, text}); }

    zt_utils::DiagnosticSink m_previous = nullptr;
};
