// The utility library's errors in tests: the text of a thrown JError*, and
// catching one to look at.
#pragma once

#include <memory>
#include <string>

#include "jerror.h"

namespace zt_test {

// The whole message of an error (getMessage into a buffer of `size`). The
// buffer starts filled with '#', not NUL, so that a message getMessage leaves
// unterminated shows as trailing '#'s instead of passing unnoticed.
inline std::string messageOf(JError& e, unsigned size = 2048) {
    std::string buffer(size, '#');
    e.getMessage(buffer.data(), size);
    return std::string(buffer.c_str());
}
inline std::string messageOf(JError* e) { return e ? messageOf(*e) : std::string(); }
inline std::string messageOf(const std::unique_ptr<JError>& e) { return messageOf(e.get()); }
// The message of an error the caller hands over (a caught JError*); the error
// is deleted.
inline std::string takeMessage(JError* e) { return messageOf(std::unique_ptr<JError>(e)); }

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
