// Shared pieces of the XML tests: the library frame held for each test, and
// the text of a thrown library error (zt_test::messageOf, zt_test::thrown).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ZTXml.h"
#include "jerror.h"
#include "tests/support/thrown_error.h"

// Holds the XML library's counted initialisation for the duration of a test.
class XmlLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ZTXml::initialize(); }
    void TearDown() override { ZTXml::shutdown(); }
};
