// Checks a document against a Relax NG grammar with the two outside
// validators, xmllint (libxml2) and jing: both must accept.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

inline ::testing::AssertionResult acceptedByValidators(const std::string& grammar, const std::string& document,
                                                       const std::string& tag) {
    std::string dir = ::testing::TempDir();
    std::string rng = dir + "/" + tag + ".rng";
    std::string xml = dir + "/" + tag + ".xml";
    std::ofstream(rng) << grammar;
    std::ofstream(xml) << document;
    std::string out = dir + "/" + tag + ".out";
    std::string xmllint = "xmllint --noout --relaxng '" + rng + "' '" + xml + "' >'" + out + "' 2>&1";
    if (std::system(xmllint.c_str()) != 0) {
        std::ifstream in(out);
        std::string why((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return ::testing::AssertionFailure() << "xmllint refuses " << tag << ": " << why;
    }
    std::string jing = "jing '" + rng + "' '" + xml + "' >'" + out + "' 2>&1";
    if (std::system(jing.c_str()) != 0) {
        std::ifstream in(out);
        std::string why((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return ::testing::AssertionFailure() << "jing refuses " << tag << ": " << why;
    }
    return ::testing::AssertionSuccess();
}

#include "jerror.h"

// True when f throws a library error (which is deleted here).
template <class F>
bool throwsJError(F f) {
    try {
        f();
    } catch (JError* e) {
        delete e;
        return true;
    }
    return false;
}
