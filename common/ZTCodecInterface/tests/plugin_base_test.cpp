// The plug-in bases driven as a host drives them: through the instance
// record and its tables. The log service seen here is this test program's
// own (the program links the library as a module does).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/jlog_capture.h"

using zt_test::JLogCapture;
#include "private_registry.h"
#include "module_version.h"
#include "recording_kinds.h"
#include "xml_test_support.h"

namespace {

// Gives the kind's own function table from the record. The cast is unchecked, so T has to be the
// table type of the kind that made the instance; a wrong T would call through the wrong slots.
template <class T>
const T* table(const ZTCIInstance* p) {
    return static_cast<const T*>(p->psFunctions);
}

// Ends an object the way a host does.
void release(ZTCIInstance* p) { ASSERT_EQ(p->psCommon->release(p), ZTCI_RET_OK); }

// Builds the expected text for arguments the entry takes as const char*. Such a pointer is easily
// taken for a string to print, and an address like 0x14 has no characters behind it, so the
// expectation is given as a plain address.
const void* ptr(std::uintptr_t v) { return reinterpret_cast<const void*>(v); }
// Makes a pointer out of a small number so a call can be followed by its arguments. The result
// must not be dereferenced: it suits entries that hand the pointer on and objects that just note
// it. Different numbers for neighbouring arguments make a swap visible.
template <class T>
T* fake(std::uintptr_t v) {
    return reinterpret_cast<T*>(v);
}

// ---- instance, state checks, last error -------------------------------------------

TEST(CommonBase, NewInstanceIsUninitialisedAndUnnamedUntilNamed) {
    // The object is made with new and not deleted here, because release through the common table
    // is what ends it.
    auto* d = new RecDecoder;
    ZTCIInstance* p = d->getInstance();
    unsigned state = 0;
    const char* lastError = nullptr;
    EXPECT_EQ(p->psCommon->getState(p, &state), ZTCI_RET_OK);
    EXPECT_EQ(state, ZTCI_ST_NOT_INITIALIZED);
    EXPECT_EQ(p->psCommon->getLastError(p, &lastError), ZTCI_RET_OK);
    EXPECT_STREQ(lastError, "");
    EXPECT_STREQ(p->szName, "<none set>");
    EXPECT_EQ(p->dwApiVersion, ZTCI_API_VERSION);
    EXPECT_EQ(p->pvOwner, static_cast<void*>(d));
    d->setName("MPEG4ASP CI Packetizer");
    EXPECT_STREQ(p->szName, "MPEG4ASP CI Packetizer");
    // The string passed here is a temporary that is gone before the next line reads szName, so the
    // record must point at text the instance keeps, and must follow a second naming.
    d->setName(std::string("renamed"));
    EXPECT_STREQ(p->szName, "renamed");
    release(p);
}

// One row for both state checks: the state to put the object in, the mask to ask about, and the
// answer, last error and log text expected.
struct StateCase {
    const char* title;
    unsigned state;
    // Read according to the flag below: the states that pass for checkStateAllowed, the states
    // that are refused for checkStateForbidden.
    unsigned mask;
    bool forbidden;  // checkStateForbidden rather than checkStateAllowed
    int code;
    const char* lastError;  // null: no refusal, last error untouched
};

// googletest uses this to print a parameter, so a failed row shows its title and not the raw bytes
// of the struct.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.title; }

class StateChecks : public ::testing::TestWithParam<StateCase> {};

// Puts a decoder straight into the row's state and runs one of the two checks. A refusal has to
// show up three ways, as the code, as the last error and as a warning that carries the instance
// name; a pass must leave no trace in either text.
TEST_P(StateChecks, AnswerAndTextOfEachRefusal) {
    const StateCase& c = GetParam();
    JLogCapture log;
    auto* d = new RecDecoder;
    d->setName("dec");
    // Attached after the object exists, because the first instance sets up the module's logging
    // and the capture has to be an output of that set-up.
    log.attach();
    d->setState(c.state);
    // Ends in a colon and a space, and the checks append their own text directly to it. The
    // expected strings below depend on that exact ending.
    const std::string method = "Mpeg4ASPDecoder::start(): ";
    const int code = c.forbidden ? d->checkStateForbidden(c.mask, method) : d->checkStateAllowed(c.mask, method);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(d->getStateValue(), c.state) << "a check never changes the state";
    if (c.lastError) {
        EXPECT_EQ(d->getLastErrorText(), c.lastError);
        EXPECT_TRUE(log.has(JLOG_WARNING, std::string(c.lastError) + " [context: dec]"));
    } else {
        EXPECT_EQ(d->getLastErrorText(), "");
        EXPECT_TRUE(log.messages().empty());
    }
    release(d->getInstance());
}

// The double space is real: the method text ends in "(): " and the refusal adds " - Interface...".
// In the next string the same joining gives "(): : function".
const char kFatal[] = "Mpeg4ASPDecoder::start():  - Interface in erroneous irrecoverable state, release it";
const char kRunning[] = "Mpeg4ASPDecoder::start(): : function not available in the current state: ZTCI_ST_RUNNING";

// The error state wins over the mask in both checks: it answers ZTCI_ERROR_FATAL even when the
// mask of allowed states includes it. State 0x40 has no name, so its text falls back to the
// unknown form; that literal is split between the question marks because two of them followed by a
// closing bracket form a trigraph. The titles become test names, so they must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommonBase, StateChecks,
    ::testing::Values(
        StateCase{"allowed_in_mask", ZTCI_ST_READY, ZTCI_ST_READY, false, 0, nullptr},
        StateCase{"allowed_outside_mask", ZTCI_ST_RUNNING, ZTCI_ST_READY, false, ZTCI_ERROR_NOT_AVAILABLE, kRunning},
        StateCase{"allowed_error_first", ZTCI_ST_ERROR, ZTCI_ST_READY, false, ZTCI_ERROR_FATAL, kFatal},
        StateCase{"allowed_error_even_in_mask", ZTCI_ST_ERROR, ZTCI_ST_ERROR | ZTCI_ST_READY, false, ZTCI_ERROR_FATAL,
                  kFatal},
        StateCase{"forbidden_outside_mask", ZTCI_ST_READY, ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_RUNNING, true, 0, nullptr},
        StateCase{"forbidden_in_mask", ZTCI_ST_RUNNING, ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_RUNNING, true,
                  ZTCI_ERROR_NOT_AVAILABLE, kRunning},
        StateCase{"forbidden_error_first", ZTCI_ST_ERROR, ZTCI_ST_NOT_INITIALIZED, true, ZTCI_ERROR_FATAL, kFatal},
        StateCase{"unknown_state_text", 0x40, ZTCI_ST_READY, false, ZTCI_ERROR_NOT_AVAILABLE,
                  "Mpeg4ASPDecoder::start(): : function not available in the current state: unknown state (?"
                  "?)"}),
    [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.title); });

// Checks that an over-long message is cut and not refused, and that the last error and the log
// receive the same cut text.
TEST(CommonBase, LogErrorFKeepsTheFirst1023Characters) {
    JLogCapture log;
    auto* d = new RecDecoder;
    d->setName("cut");
    log.attach();
    const std::string expansion(2000, 'x');
    d->logErrorF("%s%s", "head-", expansion.c_str());
    // The whole text would be 5 + 2000 = 2005 characters. The first 1023 are "head-" and 1018
    // times x, which leaves one place for the terminator in a buffer of 1024.
    const std::string kept = ("head-" + expansion).substr(0, 1023);
    EXPECT_EQ(d->getLastErrorText(), kept);
    EXPECT_TRUE(log.has(JLOG_WARNING, kept + " [context: cut]"));

    // Without a format the text is empty, not what the buffer held before.
    const char* noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    d->logErrorF(noFormat, 0);
#pragma GCC diagnostic pop
    EXPECT_EQ(d->getLastErrorText(), "");
    release(d->getInstance());
}

// ---- the module's logging -------------------------------------------------------

TEST(CommonBase, TheLastInstanceShutsTheModulesLoggingDownAndTheNextSetsItUpAgain) {
    // The instance count and the logging flag belong to the whole program, not to one object. An
    // instance left unreleased by an earlier test would spoil each count below, so the test stops
    // here if one is still alive.
    ASSERT_EQ(ZTCommonGeneric::getInstanceCount(), 0u);
    ASSERT_FALSE(ZTCommonGeneric::isLoggingInitialised());
    JLogCapture log;

    auto* first = new RecDecoder;
    EXPECT_EQ(ZTCommonGeneric::getInstanceCount(), 1u);
    EXPECT_TRUE(ZTCommonGeneric::isLoggingInitialised());
    EXPECT_TRUE(JLog::isInitialised()) << "configured from the registry";
    EXPECT_EQ(JLog::getMode(), 10) << "the first time: the key's outputs, a console output when none";
    log.attach();  // an output of the module's logging, which the first instance set up
    // A different kind on purpose: the count is shared by the kinds, not kept for each.
    auto* second = new RecPacketizer;
    EXPECT_EQ(ZTCommonGeneric::getInstanceCount(), 2u);
    EXPECT_FALSE(log.outputDeleted()) << "only the first instance configures";

    // The instance that set the logging up goes first. Logging must survive it, which shows that
    // the count decides and not the object that did the set-up.
    release(first->getInstance());
    EXPECT_EQ(ZTCommonGeneric::getInstanceCount(), 1u);
    EXPECT_TRUE(ZTCommonGeneric::isLoggingInitialised());
    EXPECT_FALSE(log.outputDeleted()) << "logging stays up while an instance lives";
    second->logError("still logged");
    // The second instance was not named, so the context in the log line is the placeholder name.
    EXPECT_TRUE(log.has(JLOG_WARNING, "still logged [context: <none set>]"));

    release(second->getInstance());
    EXPECT_EQ(ZTCommonGeneric::getInstanceCount(), 0u);
    EXPECT_FALSE(ZTCommonGeneric::isLoggingInitialised());
    EXPECT_TRUE(log.outputDeleted()) << "the last instance shuts the module's logging down";
    EXPECT_TRUE(JLog::getOutputs().empty());

    // Going from no instance to one again must repeat the set-up, here through a third kind.
    auto* third = new RecUnpacketizer;
    EXPECT_EQ(ZTCommonGeneric::getInstanceCount(), 1u);
    EXPECT_TRUE(ZTCommonGeneric::isLoggingInitialised());
    // The shutdown emptied the list of outputs, so the capture has to be attached anew to the
    // logging that the third instance set up.
    log.attach();
    release(third->getInstance());
    EXPECT_FALSE(ZTCommonGeneric::isLoggingInitialised());
    EXPECT_TRUE(log.outputDeleted());
}

// ---- output descriptions ---------------------------------------------------------

TEST(CommonBase, OutputVideoInfoOnlyOnceInitialisedAndPresent) {
    auto* d = new RecDecoder;
    ZTCIInstance* p = d->getInstance();
    auto info = static_cast<const ZTCIVideoCommonFunctions*>(p->psInfoFunctions);
    // A recognisable non-null address, so that a refused call which still stored something, even
    // null, would be noticed.
    const ZTCIVideoInfo* out = fake<const ZTCIVideoInfo>(0x1234);
    EXPECT_EQ(info->getOutputVideoInfo(p, &out), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(out, fake<const ZTCIVideoInfo>(0x1234)) << "the output pointer is left alone";
    EXPECT_EQ(d->getLastErrorText(),
              "getOutputVideoInfo(): function not available in the current state: "
              "ZTCI_ST_NOT_INITIALIZED");

    // Passes the state check, so the second refusal comes from the next condition: no output
    // description is present yet. The code is the same in both cases and the last error tells them
    // apart.
    d->setState(ZTCI_ST_READY);
    EXPECT_EQ(info->getOutputVideoInfo(p, &out), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(d->getLastErrorText(), "getOutputVideoInfo(): ERROR_NOT_AVAILABLE: OutputZTVideoInfo is NULL");
    release(p);
}

TEST(CommonBase, DllVersionWithoutAStampIsALocalError) {
    EXPECT_EQ(zt_ci::getModuleVersion(nullptr), ZTCI_ERROR_WRONG_PARAM);
    // Filled with nines so that zeros afterwards prove the function cleared the array even though
    // it failed.
    unsigned short version[4] = {9, 9, 9, 9};
    EXPECT_EQ(zt_ci::getModuleVersion(version), ZTCI_ERROR_LOCAL) << "this test program carries no version";
    // The OR of the four parts is zero exactly when each part is zero.
    EXPECT_EQ(version[0] | version[1] | version[2] | version[3], 0);
}

// ---- probes ------------------------------------------------------------------------

struct EscapeCase {
    std::string text;
    std::string escaped;
};

// Maps each special character to a letter between underscores and back. Case matters: _o_ and _c_
// are round brackets, _O_ and _C_ square ones, _p_ is the percent sign and _P_ the plus. In the
// last row the space and the bracket stand side by side, so "_s_" and "_o_" follow each other with
// a double underscore.
TEST(Probe, EscapeTable) {
    const EscapeCase cases[] = {
        {" ", "_s_"},
        {"(", "_o_"},
        {")", "_c_"},
        {"%", "_p_"},
        {"#", "_n_"},
        {"[", "_O_"},
        {"]", "_C_"},
        {"+", "_P_"},
        {"-", "_M_"},
        {"plain_name", "plain_name"},
        {"Rate (fps)", "Rate_s__o_fps_c_"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(ZTProbe::escape(c.text), c.escaped) << c.text;
        // The percent sign is left out of the round trip because unescape does not give back the
        // single character; the check after the loop covers it.
        if (c.text != "%") {
            EXPECT_EQ(ZTProbe::unescape(c.escaped), c.text) << c.escaped;
        }
    }
    EXPECT_EQ(ZTProbe::unescape("_p_"), "%%") << "a percent sign comes back doubled";
    EXPECT_EQ(ZTProbe::unescape("a_x_b_"), "a_x_b_") << "groups that name nothing stay";

    ZTProbe probe;
    // Setting the escaped form must decode it for getName: Q, then _s_ as a space, _o_ as an
    // opening bracket, x, and _c_ as the closing bracket.
    probe.setEscapedName("Q_s__o_x_c_");
    EXPECT_EQ(probe.getName(), "Q (x)");
    EXPECT_EQ(probe.getEscapedName(), "Q_s__o_x_c_");
}

// Covers how an entry gets its type letter, how that letter appears in the list, and how values of
// each type are laid out as bytes.
TEST(Probe, ListLettersAndValues) {
    ZTProbe probe;
    // A new probe already asks the list question, which is why entries can be added without naming
    // it first.
    EXPECT_EQ(probe.getName(), "List Info");
    EXPECT_EQ(probe.getType(), 'x');
    probe.addEntry("A", 'i');
    // Without a type argument the first character is the type: "uB" is B of type u. The list shows
    // u as i and a leading B as p, while getEntryType still reports the u. The empty entry further
    // down adds nothing, not even a separator.
    probe.addEntry(std::string("uB"));
    probe.addEntry("BPicture");
    probe.addEntry("");
    std::string list;
    probe.getListText(list);
    EXPECT_EQ(list, "iA;iB;pPicture");
    EXPECT_EQ(probe.getEntryType(1), 'u');
    // Three entries were kept, so index 9 lies past the end and answers x instead of reading
    // outside the list.
    EXPECT_EQ(probe.getEntryType(9), 'x');

    unsigned char bytes[8] = {};
    probe.setUInt(0xFFFFFFFFu);
    EXPECT_EQ(probe.getSize(), 8u);
    ASSERT_TRUE(probe.getValue(bytes));
    // Low byte first, so the comparison assumes a little-endian machine. Had the 32-bit value been
    // extended as signed, the last four bytes would be 0xFF too.
    const unsigned char allOnesLow[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, allOnesLow, 8), 0) << "unsigned values are zero-extended";
    probe.setInt(-2);
    ASSERT_TRUE(probe.getValue(bytes));
    // As 64 bits -2 is 0xFFFFFFFFFFFFFFFE, so the lowest byte is 0xFE and the highest, filled by
    // the sign, is 0xFF.
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[7], 0xFF) << "signed values are sign-extended";
    probe.setString("abc");
    // Three characters and the terminator.
    EXPECT_EQ(probe.getSize(), 4u);
    // Changing the type to B leaves the probe with no size, so getValue has to refuse; a readable
    // text is still given.
    probe.setType('B');
    EXPECT_EQ(probe.getSize(), 0u);
    EXPECT_FALSE(probe.getValue(bytes));
    EXPECT_EQ(probe.valueText(), "Bitmap");
}

// Follows the steps for passing a probe to a component: matchPrefix first, then the component
// fills the probe, then prefixEntries. For the list the mark divides entries already there from
// those the component adds, so Own stays as it was and Frames becomes dec_Frames, with the prefix
// placed after the type letter.
TEST(Probe, PrefixEntriesAddsThePrefixToWhatAComponentAdded) {
    ZTProbe probe;
    probe.addEntry("Own", 'i');
    EXPECT_FALSE(probe.matchPrefix("dec_"));  // the list question: nothing to strip, a mark is pushed
    probe.addEntry("Frames", 'i');
    probe.addEntry("Name", 's');
    probe.prefixEntries("dec_");
    std::string list;
    probe.getListText(list);
    EXPECT_EQ(list, "iOwn;idec_Frames;sdec_Name");

    // With a name set, the probe asks for one value. Now matchPrefix returns true and strips the
    // prefix, so a component sees its own bare name.
    probe.setName("dec_Frames");
    EXPECT_TRUE(probe.matchPrefix("dec_"));
    EXPECT_EQ(probe.getName(), "Frames");
}

// Every kind's probes, in the order its list gives them.
struct KindProbes {
    const char* kind;
    // Makes a new instance and hands over its record; the test that calls it has to release it.
    std::function<ZTCIInstance*()> create;
    // Bare names without the type letter. The test puts an i before each, so the table suits kinds
    // whose listed probes are integers.
    std::vector<const char*> names;
};

void PrintTo(const KindProbes& k, std::ostream* os) { *os << k.kind; }

class ProbeOrder : public ::testing::TestWithParam<KindProbes> {};

// Joins the names into the exact list text, such as "iA;iB" for A and B, and compares it whole, so
// a missing, extra or moved probe fails. Each name is then asked for on its own, without the
// letter, to show that what is listed can also be answered.
TEST_P(ProbeOrder, ListIsTheKindsCountersInItsOrder) {
    const KindProbes& k = GetParam();
    ZTCIInstance* p = k.create();
    std::string expected;
    for (const char* name : k.names) expected += std::string(expected.empty() ? "" : ";") + "i" + name;
    const char* list = nullptr;
    ASSERT_EQ(p->psCommon->getProbeList(p, &list), ZTCI_RET_OK);
    EXPECT_STREQ(list, expected.c_str());
    for (const char* name : k.names) {
        unsigned size = 0;
        EXPECT_EQ(p->psCommon->getProbeSize(p, name, &size), ZTCI_RET_OK) << name;
        EXPECT_EQ(size, 8u);
    }
    release(p);
}

// The order inside each braces is part of the expectation. Kinds differ in small ways that are
// easy to miss when editing: the scalability extractor lists NR_RESTART_PICS where the decoder and
// the constrained extractor list NR_RESTARTS, and the auth helper has NR_EMPTY_PICS where the
// others have NR_IN_EMPTY_PICS.
INSTANTIATE_TEST_SUITE_P(
    KindBases, ProbeOrder,
    ::testing::Values(KindProbes{"decoder",
                                 [] { return (new RecDecoder)->getInstance(); },
                                 {ZTCI_PROBE_PROCESSING_TIME, ZTCI_PROBE_CODED_PIC_SIZE, ZTCI_PROBE_NR_SKIPPED_PICS,
                                  ZTCI_PROBE_NR_INPUT_PICS, ZTCI_PROBE_NR_IN_OMITTED_PICS, ZTCI_PROBE_NR_IN_EMPTY_PICS,
                                  ZTCI_PROBE_NR_CONCEALED_PICS, ZTCI_PROBE_NR_CORRUPTED_PICS, ZTCI_PROBE_NR_RESTARTS}},
                      KindProbes{"packetizer",
                                 [] { return (new RecPacketizer)->getInstance(); },
                                 {ZTCI_PROBE_CODED_PIC_SIZE, ZTCI_PROBE_NR_INPUT_PICS, ZTCI_PROBE_NR_IN_EMPTY_PICS,
                                  ZTCI_PROBE_NR_CORRUPTED_PICS}},
                      KindProbes{"unpacketizer",
                                 [] { return (new RecUnpacketizer)->getInstance(); },
                                 {ZTCI_PROBE_CODED_PIC_SIZE, ZTCI_PROBE_NR_INPUT_PICS, ZTCI_PROBE_NR_IN_EMPTY_PICS,
                                  ZTCI_PROBE_NR_CORRUPTED_PICS}},
                      KindProbes{"scalabilityextractor",
                                 [] { return (new RecScalExtractor)->getInstance(); },
                                 {ZTCI_PROBE_CODED_PIC_SIZE, ZTCI_PROBE_NR_SKIPPED_PICS, ZTCI_PROBE_NR_INPUT_PICS,
                                  ZTCI_PROBE_NR_IN_OMITTED_PICS, ZTCI_PROBE_NR_IN_EMPTY_PICS,
                                  ZTCI_PROBE_NR_CORRUPTED_PICS, ZTCI_PROBE_NR_RESTART_PICS}},
                      KindProbes{"constrainedextractor",
                                 [] { return (new RecConstrainedExtractor)->getInstance(); },
                                 {ZTCI_PROBE_CODED_PIC_SIZE, ZTCI_PROBE_NR_DROPPED_PICS, ZTCI_PROBE_NR_SKIPPED_PICS,
                                  ZTCI_PROBE_NR_INPUT_PICS, ZTCI_PROBE_NR_IN_OMITTED_PICS, ZTCI_PROBE_NR_IN_EMPTY_PICS,
                                  ZTCI_PROBE_NR_CORRUPTED_PICS, ZTCI_PROBE_NR_RESTARTS}},
                      KindProbes{"authhelper",
                                 [] { return (new RecAuthHelper)->getInstance(); },
                                 {ZTCI_PROBE_NR_INPUT_PICS, ZTCI_PROBE_NR_EMPTY_PICS, ZTCI_PROBE_NR_CORRUPTED_PICS}}),
    [](const ::testing::TestParamInfo<KindProbes>& i) { return std::string(i.param.kind); });

// A plug-in class that adds a probe of its own whose bare name begins with a
// type letter.
class BitrateDecoder : public RecDecoder {
public:
    // One method serves both questions. For the list name it adds an entry, for its own name it
    // sets the value, and other names are left as the base class answered them.
    void fillProbe(ZTProbe& probe) override {
        // The base goes first, so its counters are still answered and stand before the added probe
        // in the list.
        RecDecoder::fillProbe(probe);
        if (probe.getName() == ZTProbe::kListName)
            probe.addEntry("bitrate", 'i');
        else if (probe.getName() == "bitrate")
            probe.setInt(512000);
    }
};

// Checks that a probe can be asked for by bare name or with its type letter in front, and that
// failed requests leave the caller's buffer alone.
TEST(KindBases, ProbeValuesByBareAndTypedNames) {
    auto* d = new BitrateDecoder;
    ZTCIInstance* p = d->getInstance();
    const ZTCICommonFunctions* c = p->psCommon;
    // Fills the counters with consecutive values from 100, so each probe has its own number and a
    // mix-up shows: skipped pictures read 100, input pictures 101, processing time 108.
    d->setCounters(100);
    // Above the largest signed 32-bit number. Passed through a signed int it would come back as
    // -2147483647.
    d->setRestarts(0x80000001u);

    struct Ask {
        const char* name;
        long long value;
    };
    const Ask asks[] = {
        {ZTCI_PROBE_NR_SKIPPED_PICS, 100},
        {"i" ZTCI_PROBE_NR_INPUT_PICS, 101},
        {ZTCI_PROBE_PROCESSING_TIME, 108},
        {ZTCI_PROBE_NR_RESTARTS, 0x80000001LL},  // a count never reads negative
        {"bitrate", 512000},                     // a bare name beginning with b stays whole
        {"ibitrate", 512000},
    };
    for (const Ask& a : asks) {
        unsigned size = 0;
        EXPECT_EQ(c->getProbeSize(p, a.name, &size), ZTCI_RET_OK) << a.name;
        EXPECT_EQ(size, 8u) << a.name;
        long long value = 0;
        EXPECT_EQ(c->getProbeValue(p, a.name, sizeof value, &size, &value), ZTCI_RET_OK) << a.name;
        EXPECT_EQ(value, a.value) << a.name;
    }

    // Starts at 77 so that the zero seen after the refusal must have been written by the call.
    unsigned size = 77;
    char small[4] = {1, 2, 3, 4};
    // The value needs 8 bytes and the buffer offers 4; the call must refuse and not copy a part.
    EXPECT_EQ(c->getProbeValue(p, ZTCI_PROBE_NR_INPUT_PICS, sizeof small, &size, small), ZTCI_ERROR_NO_SPACE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(small[0], 1) << "nothing written into a buffer too small";

    // An unknown name is recognised by its size: no class sets a value, the size stays 0, and the
    // entry turns that into a wrong-parameter answer.
    EXPECT_EQ(c->getProbeSize(p, "unknown", &size), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(d->getLastErrorText(), "getProbeSize(): Probe size was 0.\n");
    EXPECT_EQ(c->getProbeSize(p, "s" ZTCI_PROBE_NR_INPUT_PICS, &size), ZTCI_ERROR_WRONG_PARAM)
        << "the letter must be the one the list shows";
    long long value = 0;
    EXPECT_EQ(c->getProbeValue(p, "unknown", sizeof value, &size, &value), ZTCI_ERROR_WRONG_PARAM);
    EXPECT_EQ(d->getLastErrorText(), "getProbeValue(): failed.\n");
    release(p);
}

// ---- tables ---------------------------------------------------------------------------

struct TableCall {
    // One call through a table, with the code the recording object is known to answer and the text
    // it should have noted.
    const char* title;
    std::function<int(ZTCIInstance*)> call;
    // The codes differ within a kind's list, so an entry wired to the wrong method shows here as
    // well as in the text.
    int code;
    // An empty text means that the plug-in object must not have been reached.
    std::string text;
};

// Calls each entry through the tables and checks that the object saw
// exactly the arguments given and the entry answered its code unchanged.
template <class Kind>
void expectPassedThrough(const std::vector<TableCall>& calls) {
    for (const TableCall& t : calls) {
        // A new object for each row, so calls() holds the trace of this call alone.
        auto* object = new Kind;
        ZTCIInstance* p = object->getInstance();
        EXPECT_EQ(t.call(p), t.code) << t.title;
        EXPECT_EQ(object->calls(), t.text) << t.title;
        release(p);
    }
}

// The common entries 6 to 9 that every kind sends to its plug-in class.
std::vector<TableCall> commonCalls() {
    // The setup entry is left out because not every kind passes it on: the packetizer base handles
    // it itself, and the decoder test adds its own row. Note that initVideo arrives in the object
    // as init.
    return {
        {"getSetupSchema", [](ZTCIInstance* p) { return p->psCommon->getSetupSchema(p, fake<const char*>(0x11)); }, 60,
         callText("getSetupSchema", fake<const char*>(0x11))},
        {"getSetup", [](ZTCIInstance* p) { return p->psCommon->getSetup(p, fake<const char*>(0x12)); }, 61,
         callText("getSetup", fake<const char*>(0x12))},
        {"initVideo", [](ZTCIInstance* p) { return p->psCommon->initVideo(p, fake<const ZTCIVideoInfo>(0x13)); }, 63,
         callText("init", fake<const ZTCIVideoInfo>(0x13))},
    };
}

TEST(KindBases, DecoderEntriesPassArgumentsUnchanged) {
    using T = ZTCIVideoDecoderFunctions;
    std::vector<TableCall> calls = commonCalls();
    // The decoder hands the setup text on unread, which is why a made-up address will do here.
    calls.push_back({"setup", [](ZTCIInstance* p) { return p->psCommon->setup(p, fake<const char>(0x14)); }, 62,
                     callText("setup", ptr(0x14))});
    const std::vector<TableCall> own = {
        {"getFrameFormat",
         [](ZTCIInstance* p) { return table<T>(p)->getFrameFormat(p, fake<ZTCIRawFrameFormat>(0x21)); }, 1,
         callText("getFrameFormat", fake<ZTCIRawFrameFormat>(0x21))},
        {"start", [](ZTCIInstance* p) { return table<T>(p)->start(p); }, 2, "start()"},
        {"stop", [](ZTCIInstance* p) { return table<T>(p)->stop(p); }, 3, "stop()"},
        {"setOutputRawFrame",
         [](ZTCIInstance* p) {
             // Two pointers of the same type could be swapped without a compiler error, so they
             // carry different numbers. The setRegion row does the same with plain integers: its
             // negative values and -40000, which does not fit in 16 bits, would also expose a
             // narrowing or unsigned conversion.
             return table<T>(p)->setOutputRawFrame(p, fake<ZTCIRawFrame>(0x22), fake<ZTCIRawFrame>(0x23));
         },
         4, callText("setOutputRawFrame", fake<ZTCIRawFrame>(0x22), fake<ZTCIRawFrame>(0x23))},
        {"decodePicture",
         [](ZTCIInstance* p) { return table<T>(p)->decodePicture(p, fake<const ZTCIBitstream>(0x24)); }, 5,
         callText("decodePicture", fake<const ZTCIBitstream>(0x24))},
        {"setRegion", [](ZTCIInstance* p) { return table<T>(p)->setRegion(p, -1, 2, 3000, -40000); }, 6,
         "setRegion(-1,2,3000,-40000)"},
        {"getRegion",
         [](ZTCIInstance* p) {
             // Four int pointers in a row; the separate addresses pin down their order.
             return table<T>(p)->getRegion(p, fake<int>(0x30), fake<int>(0x34), fake<int>(0x38), fake<int>(0x3C));
         },
         7, callText("getRegion", fake<int>(0x30), fake<int>(0x34), fake<int>(0x38), fake<int>(0x3C))},
        {"setInputVideoInfo",
         [](ZTCIInstance* p) { return table<T>(p)->setInputVideoInfo(p, fake<const ZTCIVideoInfo>(0x25)); }, 64,
         callText("setInputVideoInfo", fake<const ZTCIVideoInfo>(0x25))},
    };
    calls.insert(calls.end(), own.begin(), own.end());
    expectPassedThrough<RecDecoder>(calls);
}

TEST(KindBases, PacketizerAndUnpacketizerEntriesPassArgumentsUnchanged) {
    using P = ZTCIPacketizerFunctions;
    std::vector<TableCall> calls = commonCalls();
    const std::vector<TableCall> own = {
        {"packetize",
         [](ZTCIInstance* p) {
             return table<P>(p)->packetize(p, fake<const ZTCIBitstream>(0x41), fake<ZTCIBitstream>(0x42));
         },
         11, callText("packetize", fake<const ZTCIBitstream>(0x41), fake<ZTCIBitstream>(0x42))},
        {"setInputVideoInfo",
         [](ZTCIInstance* p) { return table<P>(p)->setInputVideoInfo(p, fake<const ZTCIVideoInfo>(0x43)); }, 64,
         callText("setInputVideoInfo", fake<const ZTCIVideoInfo>(0x43))},
        {"getOutBitstreamAllocSize",
         [](ZTCIInstance* p) { return table<P>(p)->getOutBitstreamAllocSize(p, fake<unsigned>(0x44)); }, 12,
         callText("getOutBitstreamAllocSize", fake<unsigned>(0x44))},
    };
    calls.insert(calls.end(), own.begin(), own.end());
    expectPassedThrough<RecPacketizer>(calls);

    using U = ZTCIUnpacketizerFunctions;
    // The last row calls the reserved third slot: it is filled and can be called, answers not
    // available, and does not reach the object.
    expectPassedThrough<RecUnpacketizer>({
        {"unpacketize",
         [](ZTCIInstance* p) {
             return table<U>(p)->unpacketize(p, fake<const ZTCIBitstream>(0x51), fake<ZTCIBitstream>(0x52));
         },
         21, callText("unpacketize", fake<const ZTCIBitstream>(0x51), fake<ZTCIBitstream>(0x52))},
        {"setInputVideoInfo",
         [](ZTCIInstance* p) { return table<U>(p)->setInputVideoInfo(p, fake<const ZTCIVideoInfo>(0x53)); }, 64,
         callText("setInputVideoInfo", fake<const ZTCIVideoInfo>(0x53))},
        {"third entry", [](ZTCIInstance* p) { return table<U>(p)->reserved2(p, fake<void>(0x54)); },
         ZTCI_ERROR_NOT_AVAILABLE, ""},
    });
}

// The auth helper's entries take their own record type while the common entries take the general
// one. The rows therefore convert the pointer on each call, which works because both views share
// one address, as checked first.
TEST(KindBases, AuthHelperEntriesReadTheSixSlotRecord) {
    auto auth = [](ZTCIInstance* p) { return reinterpret_cast<ZTCIAuthInstance*>(p); };
    // Reads the table pointer with its real type from the auth record, so no cast of the table is
    // needed here. The lambdas are captured by copy, so the rows that store them do not depend on
    // these locals.
    auto helper = [auth](ZTCIInstance* p) { return auth(p)->psFunctions; };
    auto* probe = new RecAuthHelper;
    ZTCIAuthInstance* record = probe->getAuthInstance();
    EXPECT_EQ(static_cast<void*>(record), static_cast<void*>(probe->getInstance()));
    EXPECT_EQ(record->pvOwner, static_cast<void*>(probe));
    EXPECT_EQ(record->dwApiVersion, ZTCI_API_VERSION);
    // This kind leaves the audio slot null, so the slot must not be called without a test.
    EXPECT_EQ(record->psCommon->initAudio, nullptr);
    // The first object served for the record checks alone; the table calls below make their own.
    release(probe->getInstance());

    std::vector<TableCall> calls = commonCalls();
    const std::vector<TableCall> own = {
        {"getNodesSupported",
         [=](ZTCIInstance* p) {
             return helper(p)->getNodesSupported(auth(p), fake<const char>(0x61), fake<const char*>(0x62));
         },
         31, callText("getNodesSupported", ptr(0x61), fake<const char*>(0x62))},
        {"processParameters",
         [=](ZTCIInstance* p) { return helper(p)->processParameters(auth(p), fake<void>(0x63), fake<void>(0x64)); }, 32,
         callText("processParameters", fake<void>(0x63), fake<void>(0x64))},
        {"processPicture",
         [=](ZTCIInstance* p) {
             return helper(p)->processPicture(auth(p), fake<const ZTCIBitstream>(0x65), fake<ZTCIAuthSegments*>(0x66));
         },
         33, callText("processPicture", fake<const ZTCIBitstream>(0x65), fake<ZTCIAuthSegments*>(0x66))},
        {"getSegmentationVersion",
         [=](ZTCIInstance* p) { return helper(p)->getSegmentationVersion(auth(p), fake<unsigned>(0x67)); }, 34,
         callText("getSegmentationVersion", fake<unsigned>(0x67))},
    };
    calls.insert(calls.end(), own.begin(), own.end());
    expectPassedThrough<RecAuthHelper>(calls);
}

// Entries every extractor table has, in its own slots.
template <class T>
std::vector<TableCall> extractorCalls() {
    // Written once for both extractors, with T choosing the table. The compiler finds each entry
    // by name in T, so the two tables may place them in different slots and still share these
    // rows.
    return {
        {"start", [](ZTCIInstance* p) { return table<T>(p)->start(p); }, 71, "start()"},
        {"stop", [](ZTCIInstance* p) { return table<T>(p)->stop(p); }, 72, "stop()"},
        {"extractStream",
         [](ZTCIInstance* p) {
             return table<T>(p)->extractStream(p, fake<const ZTCIBitstream>(0x81), fake<ZTCIBitstream>(0x82));
         },
         73, callText("extractStream", fake<const ZTCIBitstream>(0x81), fake<ZTCIBitstream>(0x82))},
        {"getMaxAccessLevel", [](ZTCIInstance* p) { return table<T>(p)->getMaxAccessLevel(p, fake<unsigned>(0x83)); },
         74, callText("getMaxAccessLevel", fake<unsigned>(0x83))},
        {"getNextPictureHint", [](ZTCIInstance* p) { return table<T>(p)->getNextPictureHint(p, fake<uint64_t>(0x88)); },
         75, callText("getNextPictureHint", fake<uint64_t>(0x88))},
        {"setInputVideoInfo",
         [](ZTCIInstance* p) { return table<T>(p)->setInputVideoInfo(p, fake<const ZTCIVideoInfo>(0x84)); }, 64,
         callText("setInputVideoInfo", fake<const ZTCIVideoInfo>(0x84))},
    };
}

TEST(KindBases, ExtractorEntriesPassArgumentsUnchanged) {
    using S = ZTCIScalabilityExtractorFunctions;
    std::vector<TableCall> scal = commonCalls();
    // The common and shared rows come first, then the entry that belongs to this kind alone.
    for (TableCall& t : extractorCalls<S>()) scal.push_back(t);
    scal.push_back({"isRateReduced",
                    [](ZTCIInstance* p) { return table<S>(p)->isRateReduced(p, fake<unsigned>(0x85)); }, 76,
                    callText("isRateReduced", fake<unsigned>(0x85))});
    expectPassedThrough<RecScalExtractor>(scal);

    using C = ZTCIConstrainedExtractorFunctions;
    std::vector<TableCall> constrained = commonCalls();
    for (TableCall& t : extractorCalls<C>()) constrained.push_back(t);
    // Zero or negative limits must arrive as given: the table does not check or correct them, so
    // that is left to the plug-in class.
    constrained.push_back({"setConstraints",
                           [](ZTCIInstance* p) { return table<C>(p)->setConstraints(p, 64000, -1, 30000, 1001, -2); },
                           77, "setConstraints(64000,-1,30000,1001,-2)"});
    constrained.push_back({"getPipeDelay",
                           [](ZTCIInstance* p) { return table<C>(p)->getPipeDelay(p, fake<unsigned>(0x86)); }, 78,
                           callText("getPipeDelay", fake<unsigned>(0x86))});
    expectPassedThrough<RecConstrainedExtractor>(constrained);
}

// Reads the values right after construction, before any init, setup or setConstraints call, so
// they are what the constructors leave.
TEST(KindBases, ExtractorsStartUnconstrainedAndUnanchored) {
    auto* c = new RecConstrainedExtractor;
    EXPECT_EQ(c->constraints(), "constraints(0,-1,0,1,0)");
    EXPECT_EQ(c->getRateDivisor(), 1);
    release(c->getInstance());
    auto* s = new RecScalExtractor;
    EXPECT_EQ(s->nextSequence(), 0u);
    release(s->getInstance());
}

TEST(KindBases, CommonEntriesReachTheObject) {
    // Declared before the object that holds its address, as it has to be valid when release
    // destroys the decoder.
    bool destroyed = false;
    auto* d = new RecDecoder(&destroyed);
    ZTCIInstance* p = d->getInstance();
    d->setState(ZTCI_ST_RUNNING);
    unsigned state = 0;
    EXPECT_EQ(p->psCommon->getState(p, &state), ZTCI_RET_OK);
    EXPECT_EQ(state, ZTCI_ST_RUNNING);
    d->logError("refused");
    const char* text = nullptr;
    EXPECT_EQ(p->psCommon->getLastError(p, &text), ZTCI_RET_OK);
    EXPECT_STREQ(text, "refused");
    // The entry must test the record before using it, since the way to the object leads through
    // the record.
    EXPECT_EQ(p->psCommon->getState(nullptr, &state), ZTCI_ERROR_WRONG_PARAM) << "no record, no object";
    EXPECT_EQ(p->psCommon->release(p), ZTCI_RET_OK);
    EXPECT_TRUE(destroyed);
}

// A plug-in operation that lets an error escape.
class ThrowingDecoder : public RecDecoder {
public:
    // The error is thrown as a pointer, so a handler has to catch the pointer type; one written
    // for a JTextError value or reference would let it pass.
    int start() override { throw new JTextError("decoder state lost", 100); }
};

// The entry has to stop the error at the table, because a host calls through plain function
// pointers and expects a code. It answers fatal, stores the message after "unexpected error: " and
// moves the instance to the error state.
TEST(KindBases, AnEscapedErrorNeverCrossesAnEntryAndPutsTheInstanceInError) {
    auto* d = new ThrowingDecoder;
    ZTCIInstance* p = d->getInstance();
    d->setState(ZTCI_ST_READY);
    EXPECT_EQ(table<ZTCIVideoDecoderFunctions>(p)->start(p), ZTCI_ERROR_FATAL);
    unsigned state = 0;
    p->psCommon->getState(p, &state);
    EXPECT_EQ(state, ZTCI_ST_ERROR);
    EXPECT_EQ(d->getLastErrorText(), "unexpected error: decoder state lost");
    // READY is in the mask, yet the answer is fatal, since the state is now ERROR. Release still
    // has to work from here.
    EXPECT_EQ(d->checkStateAllowed(ZTCI_ST_READY, "next(): "), ZTCI_ERROR_FATAL);
    release(p);
}

// ---- packetizer setup -----------------------------------------------------------------

class PacketizerSetup : public XmlLibraryTest {
protected:
    static std::string mtu(int value) {
        return "<ConfigParams><PACKETIZER_OPTIONS><MTU>" + std::to_string(value) +
               "</MTU></PACKETIZER_OPTIONS></ConfigParams>";
    }
    // Goes through the common table as a host would, so the state check, the merging and the
    // change of state are tested together.
    int setup(RecPacketizer* object, const std::string& text) {
        ZTCIInstance* p = object->getInstance();
        return p->psCommon->setup(p, text.c_str());
    }
};

// Walks one packetizer through its states, with each setup building on the values left by the one
// before.
TEST_F(PacketizerSetup, DefaultMtuMinimumAndStateRules) {
    auto* pk = new RecPacketizer;
    EXPECT_EQ(setup(pk, ""), ZTCI_ERROR_NOT_AVAILABLE) << "not before init";
    EXPECT_EQ(pk->getLastErrorText(),
              "ZTPacketizerGeneric::setup(): : function not available in the current state: ZTCI_ST_NOT_INITIALIZED");

    // Sets the state directly in place of an init call, which a recording object would just note.
    pk->setState(ZTCI_ST_NOT_SETUP);
    // Empty text is a valid setup: nothing is merged, the default MTU of 65000 is taken and the
    // instance becomes ready.
    EXPECT_EQ(setup(pk, ""), ZTCI_RET_OK);
    EXPECT_EQ(pk->getMTU(), 65000u);
    EXPECT_EQ(pk->getStateValue(), ZTCI_ST_READY);

    EXPECT_EQ(setup(pk, mtu(1400)), ZTCI_RET_OK) << "the MTU is dynamic: changed while ready";
    EXPECT_EQ(pk->getMTU(), 1400u);
    // 99 is one below the limit and 100, further down, is the limit itself. The refusal must leave
    // the earlier 1400 in force.
    EXPECT_EQ(setup(pk, mtu(99)), ZTCI_ERROR_WRONG_PARAM) << "below the least MTU";
    EXPECT_EQ(pk->getLastErrorText(), "setup(): Could not merge XML configuration\n");
    EXPECT_EQ(pk->getMTU(), 1400u);
    EXPECT_EQ(setup(pk, mtu(100)), ZTCI_RET_OK);
    EXPECT_EQ(pk->getMTU(), 100u);
    EXPECT_EQ(setup(pk, "<ConfigParams><PACKETIZER_OPTIONS>"), ZTCI_ERROR_WRONG_PARAM) << "not XML";

    pk->setState(ZTCI_ST_RUNNING);
    EXPECT_EQ(setup(pk, mtu(2000)), ZTCI_ERROR_NOT_AVAILABLE) << "refused while running, before merging";
    // Back to ready to read the stored parameter: it is still 100, so the 2000 refused while
    // running was not merged.
    pk->setState(ZTCI_ST_READY);
    EXPECT_EQ(pk->setupParams().getIntegerParam("MTU", "PACKETIZER_OPTIONS"), 100);
    release(pk->getInstance());
}

TEST_F(PacketizerSetup, ParameterThatIsNotDynamicChangesOnlyBeforeTheFirstSetup) {
    const std::string mode3 = "<ConfigParams><PACKETIZER_OPTIONS><Mode>3</Mode></PACKETIZER_OPTIONS></ConfigParams>";
    auto* pk = new RecPacketizer;
    // Adds the Mode parameter, which, unlike the MTU, may not change once the instance is ready.
    pk->addFixedParam();
    pk->setState(ZTCI_ST_NOT_SETUP);
    EXPECT_EQ(setup(pk, mode3), ZTCI_RET_OK) << "taken before the instance is ready";
    EXPECT_EQ(pk->setupParams().getIntegerParam("Mode", "PACKETIZER_OPTIONS"), 3);
    EXPECT_EQ(pk->getStateValue(), ZTCI_ST_READY);

    // Mixes a forbidden change with an allowed one. The MTU of 1500 would be accepted alone, but
    // the setup is taken whole or not at all, so both go back: Mode to 3 and the MTU to the
    // default 65000, which the first setup did not touch.
    const std::string mode4 =
        "<ConfigParams><PACKETIZER_OPTIONS><Mode>4</Mode><MTU>1500</MTU>"
        "</PACKETIZER_OPTIONS></ConfigParams>";
    EXPECT_EQ(setup(pk, mode4), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(pk->setupParams().getIntegerParam("Mode", "PACKETIZER_OPTIONS"), 3) << "undone";
    EXPECT_EQ(pk->setupParams().getIntegerParam("MTU", "PACKETIZER_OPTIONS"), 65000) << "undone whole";
    EXPECT_EQ(pk->getStateValue(), ZTCI_ST_READY);
    release(pk->getInstance());
}

// ---- unpacketizer packet checks ------------------------------------------------------

TEST(KindBases, PacketContiguityAndEmptyPackets) {
    // Packets point into this one array, so their distances are known. The furthest end used is
    // 251 + 10 = 261, well inside the 400 bytes.
    static unsigned char data[400];
    struct Case {
        // Just the first count values of both arrays are used; the rest are fillers.
        unsigned offsets[3];
        unsigned sizes[3];
        unsigned count;
        bool contiguous;
        bool empty;
    };
    // Packets are contiguous when each starts where the one before ends: 0 + 100 = 100 and 100 +
    // 150 = 250, while a start at 251 leaves a gap of one byte. An empty packet in the right place
    // does not break the chain but is reported as empty. A single packet is contiguous wherever it
    // starts, and a bitstream without packets is contiguous and has no empty one.
    const Case cases[] = {
        {{0, 100, 250}, {100, 150, 10}, 3, true, false}, {{0, 100, 251}, {100, 150, 10}, 3, false, false},
        {{0, 100, 0}, {100, 0, 0}, 2, true, true},       {{7, 0, 0}, {5, 0, 0}, 1, true, false},
        {{0, 0, 0}, {0, 0, 0}, 0, true, false},
    };
    for (const Case& c : cases) {
        zt_ci::Bitstream bs(1024, ZTCI_FMT_PACKET, 4);
        for (unsigned i = 0; i < c.count; ++i) ASSERT_TRUE(bs.addPacket(data + c.offsets[i], c.sizes[i], 0));
        EXPECT_EQ(ZTUnpacketizerGeneric::arePacketsContiguous(bs), c.contiguous) << c.count << " " << c.offsets[2];
        EXPECT_EQ(ZTUnpacketizerGeneric::hasEmptyPacket(bs), c.empty) << c.count;
    }
}

}  // namespace
