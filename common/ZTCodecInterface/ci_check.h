// How the codec-interface classes report a broken expectation: the check is
// logged at ERROR as "ASSERTION FAILED (<expression>)" and the caller decides
// whether the operation goes on. The expression texts are part of what the
// log shows, so they are spelled by the caller rather than stringised.
// Reports travel through the utility library's diagnostic seam, which hands
// them to the module's log service.
#pragma once

#include "jdiag.h"

namespace zt_ci {

// Logs the failed check; never throws.
void assertionFailed(const char* expression) noexcept;

// Evaluates to the condition, logging it when false.
inline bool check(bool condition, const char* expression) noexcept {
    if (!condition) assertionFailed(expression);
    return condition;
}

// Logs one message at the given level (zt_utils::DIAG_*) without an object
// context; never throws.
void logText(int level, const char* text) noexcept;

}  // namespace zt_ci
