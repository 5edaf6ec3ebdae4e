// The utility library's errors in tests: the text of a thrown JError*, and
// catching one to look at.
#pragma once

#include <memory>
#include <string>

#include "jerror.h"

namespace zt_test {

// The whole message of an error (getMessage into a buffer of `size`).
inline std::string messageOf(JError& e, unsigned size = 2048) {
    std::string buffer(size, '\0');
    e.getMessage(buffer.data(), size);
    return std::string(buffer.c_str());
}
inline std::string messageOf(JError* e) { return e ? messageOf(*e) : std::string(); }
inline std::string messageOf(const std::unique_ptr<JError>& e) { return messageOf(e.get()); }

// Runs f and answers the JError it throws (null when none); the caller owns
// it.
template <class F>
std::unique_ptr<JError> thrown(F&& f) {
    try {
        f();
    } catch (JError* e) {
        return std::unique_ptr<JError>(e);
    }
    return nullptr;
}

}  // namespace zt_test
