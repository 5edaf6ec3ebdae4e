// Catching the library's heap-allocated errors in tests.
#pragma once

#include <memory>

#include "jerror.h"

// Runs f and answers the JError it throws (null when none); the caller
// owns it.
template <class F>
std::unique_ptr<JError> thrown(F&& f) {
    try {
        f();
    } catch (JError* e) {
        return std::unique_ptr<JError>(e);
    }
    return nullptr;
}
