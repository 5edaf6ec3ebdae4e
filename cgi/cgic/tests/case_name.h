// Readable test names for table cases: the case's description with every
// character that may not appear in a test name replaced by "_".
#ifndef CGIC_TESTS_CASE_NAME_H
#define CGIC_TESTS_CASE_NAME_H

#include <ctype.h>

#include <string>

namespace cgitest {

inline std::string case_name(const char* what) {
    std::string s(what);
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

}  // namespace cgitest

#endif
