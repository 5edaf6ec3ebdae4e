// Texts of the codec-interface numbers and the field height.
#include <gtest/gtest.h>

#include "code_texts.h"

using namespace zt_ci;

// The rows sit on both edges of the known codes: 11 and -23 have names, 12 and -24 do not. The
// last row is the smallest int, written as a subtraction because 2147483648 does not fit an int;
// negating it to index a table would overflow.
TEST(CodeTexts, ResultCodesIncludingUnknownOnes) {
    const std::pair<int, const char*> cases[] = {
        {0, "ZTCI_RET_OK"},
        {6, "ZTCI_RET_VIDEO_INFO_CHANGE"},
        {11, "ZTCI_RET_MISS_DATA"},
        {12, "ZTCI_RET_<UNKNOWN>"},
        {-1, "ZTCI_ERROR_NOT_SUPPORTED"},
        {-18, "ZTCI_ERROR_WRONG_VERSION"},
        {-23, "ZTCI_ERROR_NODES_NO_MATCH"},
        {-24, "ZTCI_ERROR_<UNKNOWN>"},
        {-2147483647 - 1, "ZTCI_ERROR_<UNKNOWN>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(resultText(code), text) << code;
}

TEST(CodeTexts, StatesInterlacesAndColours) {
    EXPECT_EQ(stateText(ZTCI_ST_RUNNING), "ZTCI_ST_RUNNING");
    EXPECT_EQ(stateText(ZTCI_ST_RESTART), "ZTCI_ST_RESTART");
    // The literal is split between the question marks because the unbroken sequence is a trigraph,
    // which a compiler honouring trigraphs would turn into a closing bracket.
    EXPECT_EQ(stateText(9),
              "unknown state (?"
              "?)");
    EXPECT_EQ(stateText(0),
              "unknown state (?"
              "?)");

    EXPECT_EQ(interlaceText(ZTCI_TWO_FIELDS_BOTTOM_FIRST), "TWO_FIELDS_BOTTOM_FIRST");
    EXPECT_EQ(interlaceText(ZTCI_DOUBLE_PROGRESSIVE), "DOUBLE_PROGRESSIVE");
    EXPECT_EQ(interlaceText(12), "<UNKNOWN INTERLACE>");

    EXPECT_EQ(colorText(ZTCI_WINDOWS_BGR32), "WINDOWS_BGR32");
    EXPECT_EQ(colorText(ZTCI_RGB24), "RGB24");
    EXPECT_EQ(colorText(ZTCI_NOT_INITIALIZED_COLOR), "<UNKNOWN COLOR>");
    EXPECT_EQ(colorText(ZTCI_FOURCC('U', 'Y', 'V', 'Y')), "<UNKNOWN COLOR>");
    // The characters are taken from the lowest byte up: 0x49 is I, 0x59 is Y, 0x55 is U and 0x56
    // is V.
    EXPECT_EQ(fourCCText(0x56555949u), "IYUV");
}

// The text has three columns, blank when unset. The low two bits pick the first letter, 4 gives P
// and 8 gives D. For 0x37 the low bits are 3 and 4 is set, which makes "KP "; the bits above 8 add
// nothing.
TEST(CodeTexts, PictureFlags) {
    const std::pair<unsigned, const char*> cases[] = {
        {3, "K  "}, {1, "T  "}, {2, "I  "}, {12, " PD"}, {8, "  D"}, {0x37, "KP "}, {0, "   "},
    };
    for (const auto& [flags, text] : cases) EXPECT_EQ(pictureFlagsText(flags), text) << flags;
}

TEST(CodeTexts, FieldHeight) {
    EXPECT_EQ(getFieldHeight(576, ZTCI_TWO_FIELDS_TOP_FIRST), 288u);
    // An odd height rounds up, so 577 lines give 289. Formats that are not two fields in one
    // picture, a single top field among them, keep the full height.
    EXPECT_EQ(getFieldHeight(577, ZTCI_SEPARATE_FIELDS), 289u);
    EXPECT_EQ(getFieldHeight(577, ZTCI_TWO_FIELDS_BOTTOM_FIRST), 289u);
    EXPECT_EQ(getFieldHeight(576, ZTCI_PROGRESSIVE), 576u);
    EXPECT_EQ(getFieldHeight(576, ZTCI_TOP_FIELD), 576u);
}

// A null result means success. For 29.97 the fractions run 29/1, 30/1, 989/33, 2997/100: 989/33 is
// about 0.0003 off, enough for 1e-3 but not for 5e-05, which goes on to 2997/100.
TEST(RationalApproximation, ContinuedFractionStopsAtTheFirstFractionWithinPrecision) {
    struct Case {
        double value, precision;
        unsigned num, den;
    };
    const Case cases[] = {
        {29.97, 1e-3, 989, 33}, {29.97, 5e-05, 2997, 100}, {30000.0 / 1001.0, 1e-6, 30000, 1001}, {25.0, 1e-3, 25, 1},
        {1e-7, 1e-3, 0, 1},     {1.0, 5e-05, 1, 1},        {12.0 / 11.0, 1e-6, 12, 11},
    };
    for (const Case& c : cases) {
        unsigned num = 7, den = 7;
        EXPECT_EQ(tryApproximateRational(&num, &den, c.value, c.precision), nullptr) << c.value;
        EXPECT_EQ(num, c.num) << c.value << " / " << c.precision;
        EXPECT_EQ(den, c.den) << c.value << " / " << c.precision;
    }
}

TEST(RationalApproximation, RefusalsLeaveTheFractionAlone) {
    // The third pair is refused for its precision, since the same 29.97 is accepted with 5e-05
    // above. The start values 7 and 9 differ, so a swap would show too.
    const std::pair<double, double> cases[] = {{2000.0, 1e-3}, {-1500.0, 1e-3}, {29.97, 1e-7}};
    for (const auto& [value, precision] : cases) {
        unsigned num = 7, den = 9;
        EXPECT_NE(tryApproximateRational(&num, &den, value, precision), nullptr) << value;
        EXPECT_EQ(num, 7u);
        EXPECT_EQ(den, 9u);
    }
}

#include "jerror.h"
#include "log_capture.h"

TEST(RationalApproximation, ThrowingFormCarriesTheTextAndCode100) {
    unsigned num = 0, den = 0;
    try {
        approximateRational(&num, &den, 2000.0, 1e-3);
        FAIL() << "no error thrown";
    } catch (JTextError* e) {
        EXPECT_STREQ(e->getText(), "float value out of representable range");
        EXPECT_EQ(e->getTag(), 100);
        // The error is thrown as a pointer, so the handler that catches it must delete it.
        delete e;
    }
    approximateRational(&num, &den, 29.97, 5e-05);
    EXPECT_EQ(num, 2997u);
    EXPECT_EQ(den, 100u);
}

TEST(ReduceFraction, ReducesAndRefusesAZeroDenominator) {
    LogCapture log;
    unsigned num = 60000, den = 2002;
    EXPECT_TRUE(reduceFraction(&num, &den));
    EXPECT_EQ(num, 30000u);
    EXPECT_EQ(den, 1001u);
    EXPECT_TRUE(log.empty());

    num = 25;
    den = 0;
    // The refusal must leave both numbers as they were and report the failed check through the
    // diagnostic sink.
    EXPECT_FALSE(reduceFraction(&num, &den));
    EXPECT_EQ(num, 25u);
    EXPECT_EQ(den, 0u);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_ERROR, "ASSERTION FAILED (*pDen != 0)"));
}

#include "tests/support/jlog_capture.h"

using zt_test::JLogCapture;

// No LogCapture is used here, because it would replace the diagnostic sink and keep the message
// from the log service.
TEST(ReduceFraction, TheFailedCheckReachesTheLogServiceAtError) {
    JLogCapture log;
    log.attach();
    unsigned num = 1, den = 0;
    reduceFraction(&num, &den);
    // The outputs go before the checks, so a failing ASSERT, which leaves the function at once,
    // cannot leave one attached for later tests.
    JLog::removeAllOutputs();
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].level, JLOG_ERROR);
    EXPECT_EQ(log.messages()[0].text, "ASSERTION FAILED (*pDen != 0)");
}
