// Shared pieces of the XML tests: the library frame held for each test and
// the text of a thrown library error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ZTXml.h"
#include "jerror.h"

// Holds the XML library's counted initialisation for the duration of a test.
class XmlLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ZTXml::initialize(); }
    void TearDown() override { ZTXml::shutdown(); }
};

// Answers the error's message and deletes the error.
inline std::string messageOf(JError* e) {
    std::string text;
    e->getMessage(text);
    delete e;
    return text;
}
