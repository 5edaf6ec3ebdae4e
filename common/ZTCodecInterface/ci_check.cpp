#include "ci_check.h"

#include <string>

namespace zt_ci {

void assertionFailed(const char* expression) noexcept {
    try {
        std::string text = "ASSERTION FAILED (";
        text += expression;
        text += ")";
        zt_utils::diagnostic(zt_utils::DIAG_ERROR, nullptr, nullptr, 0, text.c_str());
    } catch (...) {
        // Logging must not turn a reported mistake into a crash.
    }
}

void logText(int level, const char* text) noexcept {
    try {
        zt_utils::diagnostic(level, nullptr, nullptr, 0, text);
    } catch (...) {
    }
}

}  // namespace zt_ci
