// XML parameter documents: typed access, grammar building, validation and
// the merge of setup documents.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ZTXml.h"
#include "ZTXmlParams.h"
#include "xml_test_support.h"
#include "jerror.h"
#include "log_capture.h"
#include "xml_check.h"

namespace {

// Checks ZTXmlParams, which keeps a document of parameter values and, when parameters are made
// through its create calls, a Relax NG grammar that grows along with it. One group of tests
// creates parameters and compares the grammar with literals and with outside validators. Another
// loads plain documents without a grammar to look at reading, marking and merging alone. A merge
// answers 1 when at most dynamic values changed, 0 when others changed or there was no document
// yet, and a negative number when it was refused.
class XmlParams : public XmlLibraryTest {
protected:
    // A document held as it is, no grammar.
    static void hold(ZTXmlParams& p, const std::string& xml) { ASSERT_EQ(0, p.setConfig(xml, false)); }

    // The grammar element (as text) that defines the named parameter.
    static std::string definitionOf(ZTXmlParams& p, const std::string& name) {
        // Works on the live grammar of p, so parameters must have been created first; without a
        // root element the loop below would have nothing to start from.
        xmlNodePtr root = xmlDocGetRootElement(p.getSchemaDocument());
        std::string found;
        for (xmlNodePtr d = root->children; d; d = d->next) {
            // Dumped with level 0 and no formatting, so the text can be compared with one-line
            // literals. The content is copied into a string before the buffer that owns it is
            // freed.
            xmlBufferPtr b = xmlBufferCreate();
            xmlNodeDump(b, p.getSchemaDocument(), d, 0, 0);
            std::string text(reinterpret_cast<const char*>(xmlBufferContent(b)));
            xmlBufferFree(b);
            // The second condition leaves out a definition that holds the element directly after
            // the name Sub1 and an optional tag. If several definitions remain, their texts are
            // joined, so an unwanted duplicate shows up in an exact comparison.
            if (text.find("<element name=\"" + name + "\">") != std::string::npos &&
                text.find("name=\"Sub1\"><optional><element name=\"" + name + "\">") == std::string::npos)
                found += text;
        }
        return found;
    }

    // A setup document as a plug-in builds one.
    static void buildSetup(ZTXmlParams& p) {
        // The argument after the dynamic flag selects the bounds: 1 uses the first number as
        // minimum, 2 uses it as maximum, and 3 uses both as a range. Here that means at least 100,
        // and the final 0 has no effect.
        p.createIntegerParam("MTU", "PACKETIZER_OPTIONS", 65000, true, 1, 100, 0);
        p.createIntegerParam("Mode", "PACKETIZER_OPTIONS", 2, false, 3, 0, 5);
        p.createDoubleParam("Gain", "PACKETIZER_OPTIONS", 0.5, false, 3, -1.5, 1e7);
        p.createBooleanParam("Trace", "", true, false);
        // The semicolons separate the permitted values, and the starting value has to be one of
        // them for the document to validate. A null list, as for Label, leaves the text free.
        p.createStringParam("Format", "PACKETIZER_OPTIONS", "linear", false, "linear;ztsp;raw");
        p.createStringParam("Label", "", "free <text> & more", true, nullptr);
        p.createIntegerParam("Level", "DECODER", -3, false, 1, -5, 0);
    }
};

}  // namespace

TEST_F(XmlParams, TypedGettersReadTheStoredForms) {
    ZTXmlParams p(true, "ConfigParams", nullptr);
    // An ASSERT inside hold leaves that helper but not the test, so after a failed load the checks
    // below still run and fail as well.
    hold(p,
         "<ConfigParams><S><i1> 12ab</i1><i2>-7</i2><e></e><letters>abc</letters><d>2.5e-3</d>"
         "<b1>TRUE</b1><b2>1</b2><b3>-3</b3><b4>0</b4><b5>FALSE</b5><yes>yes</yes><str>a b</str></S></ConfigParams>");
    // Leading space is skipped and reading stops at the first character that is no digit, so "
    // 12ab" gives 12. Text without any leading number, such as "abc", is an error further down.
    EXPECT_EQ(12, p.getIntegerParam("i1", "S"));
    EXPECT_EQ(-7, p.getIntegerParam("i2", "S"));
    EXPECT_DOUBLE_EQ(0.0025, p.getDoubleParam("d", "S"));
    // Any number other than 0 counts as true, so -3 does too, and the words are accepted in
    // capitals. An empty element is false here, while the integer and double getters throw for the
    // same element.
    const std::pair<const char*, bool> bools[] = {{"b1", true},  {"b2", true},  {"b3", true},
                                                  {"b4", false}, {"b5", false}, {"e", false}};
    for (const auto& [name, value] : bools) EXPECT_EQ(value, p.getBoolParam(name, "S")) << name;
    EXPECT_EQ("a b", p.getStringParam("str", "S"));
    EXPECT_EQ("", p.getStringParam("e", "S"));

    LogCapture log;
    for (const char* name : {"e", "letters", "missing"}) {
        EXPECT_TRUE(throwsJError([&] { p.getIntegerParam(name, "S"); })) << name;
        EXPECT_TRUE(throwsJError([&] { p.getDoubleParam(name, "S"); })) << name;
    }
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                             "integerFromNode(): Could not convert content of a Node to integer value (abc)."));
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                             "doubleFromNode(): Could not convert content of a Node to double value ()."));
    EXPECT_EQ("XmlParamsError: Param yes in SubNode S",
              zt_test::messageOf(zt_test::thrown([&] { p.getBoolParam("yes", "S"); })));
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                             "boolFromNode(): Could not convert content of a Node to bool value (yes)."));
    // Setting does not create: the call reports false, and the getter on the next line still finds
    // nothing.
    EXPECT_FALSE(p.setIntegerParam("missing", "S", 1));
    EXPECT_TRUE(throwsJError([&] { p.getIntegerParam("missing", "S"); }));
}

TEST_F(XmlParams, CreatingPlacesParametersAndTheirDefinitions) {
    ZTXmlParams p(true, "ConfigParams", nullptr);
    p.createIntegerParam("Top", "", 5);
    EXPECT_EQ(5, p.getIntegerParam("Top", nullptr));
    // An empty sub-path places a new parameter directly under the root, but a getter needs a null
    // pointer to reach it there and throws for an empty string.
    EXPECT_TRUE(throwsJError([&] { p.getIntegerParam("Top", ""); }));
    EXPECT_EQ(std::list<std::string>{"Top"}, p.getParamNames(nullptr));

    p.createIntegerParam("MTU", "PACKETIZER_OPTIONS", 65000, true, 1, 100, 0);
    EXPECT_EQ(65000, p.getIntegerParam("MTU", "PACKETIZER_OPTIONS"));
    EXPECT_TRUE(p.isDynamic("MTU", "PACKETIZER_OPTIONS"));
    // Naming the root returns what is inside it, without its own tags. The mark is an attribute
    // with an empty value, so its presence is what counts.
    EXPECT_STREQ("<Top>5</Top><PACKETIZER_OPTIONS><MTU dynamic=\"\">65000</MTU></PACKETIZER_OPTIONS>",
                 p.getConfig("ConfigParams"));
    // Both the sub-node and the parameter are optional, which is why a document holding just a few
    // parameters can pass the grammar. The interleave rule lets several definitions of one name
    // join and their elements come in any order.
    EXPECT_EQ(
        "<define name=\"ParamPACKETIZER_OPTIONS\" combine=\"interleave\"><optional><optional><element name=\"MTU\">"
        "<optional><attribute name=\"dynamic\"/></optional><data type=\"positiveInteger\"><param "
        "name=\"minInclusive\">100</param></data></element></optional></optional></define>",
        definitionOf(p, "MTU"));

    // Again: a warning, the new value, nothing added.
    LogCapture log;
    // Kept as a copy to show that the second create call changes the value from 65000 to 1500 but
    // leaves the definition alone.
    std::string before = definitionOf(p, "MTU");
    p.createIntegerParam("MTU", "PACKETIZER_OPTIONS", 1500, true, 1, 100, 0);
    EXPECT_TRUE(
        log.contains(zt_utils::DIAG_WARNING,
                     "createIntegerParam(): a parameter named MTU already exists under subpath PACKETIZER_OPTIONS!!!"));
    EXPECT_EQ(1500, p.getIntegerParam("MTU", "PACKETIZER_OPTIONS"));
    EXPECT_EQ(before, definitionOf(p, "MTU"));
    EXPECT_EQ(std::list<std::string>{"MTU"}, p.getParamNames("PACKETIZER_OPTIONS"));

    // A parameter whose content does not read is updated in place, never doubled.
    hold(p, "<ConfigParams><S><n>letters</n></S></ConfigParams>");
    // Whether the parameter exists must be decided by its element, not by a successful read:
    // "letters" is no integer, and taking that for absence would add a second n.
    p.createIntegerParam("n", "S", 4);
    EXPECT_EQ(4, p.getIntegerParam("n", "S"));
    EXPECT_EQ(std::list<std::string>{"n"}, p.getParamNames("S"));
}

TEST_F(XmlParams, BoundsAndChoicesBecomeDatatypes) {
    struct Case {
        int kind, bound1, bound2;
        const char* expected;
    };
    // The sign of the minimum picks the type: 1 gives positiveInteger and needs no further limit,
    // 0 gives nonNegativeInteger, and -5 gives plain integer with a stated minimum. A minimum of 2
    // keeps positiveInteger and adds the limit. With a maximum alone, or with the unlisted kind 7,
    // the type is integer.
    const Case cases[] = {
        {1, 1, 0, "<data type=\"positiveInteger\"/>"},
        {1, 0, 0, "<data type=\"nonNegativeInteger\"/>"},
        {1, -5, 0, "<data type=\"integer\"><param name=\"minInclusive\">-5</param></data>"},
        {2, 10, 0, "<data type=\"integer\"><param name=\"maxInclusive\">10</param></data>"},
        {3, 2, 9,
         "<data type=\"positiveInteger\"><param name=\"minInclusive\">2</param><param "
         "name=\"maxInclusive\">9</param></data>"},
        {7, 3, 4, "<data type=\"integer\"/>"},
    };
    ZTXmlParams p;
    int i = 0;
    for (const Case& c : cases) {
        std::string name = "p" + std::to_string(i++);
        // The value 3 lies within the bounds of every case, as it must, because the whole document
        // is validated at the end of the test.
        p.createIntegerParam(name.c_str(), "S", 3, false, c.kind, c.bound1, c.bound2);
        EXPECT_NE(std::string::npos, definitionOf(p, name).find(c.expected)) << name << definitionOf(p, name);
    }
    p.createStringParam("three", "S", "b", false, "a;b;c");
    EXPECT_NE(std::string::npos,
              definitionOf(p, "three").find("<choice><value>a</value><value>b</value><value>c</value></choice>"));
    p.createStringParam("one", "S", "a", false, "a");
    EXPECT_NE(std::string::npos, definitionOf(p, "one").find("<choice><value>a</value></choice>"));
    p.createStringParam("free", "S", "x", false, "");
    EXPECT_NE(std::string::npos, definitionOf(p, "free").find("<data type=\"string\"/>"));
    // The upper bound is written as 1e+07, a form the grammar's double type accepts.
    p.createDoubleParam("g", "S", 1.5, false, 3, 0.25, 1e7);
    EXPECT_NE(std::string::npos,
              definitionOf(p, "g").find(
                  "<param name=\"minInclusive\">0.25</param><param name=\"maxInclusive\">1e+07</param>"));
    EXPECT_TRUE(p.validateParams());
    EXPECT_TRUE(acceptedByValidators(p.getSchema(), p.getConfig(true), "bounds"));
}

TEST_F(XmlParams, GrammarsAreAcceptedByOutsideValidators) {
    ZTXmlParams p(true, "ConfigParams", nullptr);
    buildSetup(p);
    EXPECT_TRUE(p.validateParams());
    EXPECT_TRUE(acceptedByValidators(p.getSchema(), p.getConfig(true), "setup"));

    // A value out of its bounds fails here and in both outside validators.
    ZTXmlParams bad(true, "ConfigParams", nullptr);
    buildSetup(bad);
    // The setter stores 50 without looking at the minimum of 100, so the breach comes to light
    // when the document is validated.
    bad.setIntegerParam("MTU", "PACKETIZER_OPTIONS", 50);
    LogCapture log;
    EXPECT_FALSE(bad.validateParams());
    // The tag names the files handed to the validators, so a different one keeps these apart from
    // those of the passing document.
    EXPECT_FALSE(acceptedByValidators(bad.getSchema(), bad.getConfig(true), "setup_bad"));
    // The document is kept for the caller.
    EXPECT_NE(nullptr, bad.getDocument());
}

TEST_F(XmlParams, SchemaReplacement) {
    ZTXmlParams p(true, "ConfigParams", nullptr);
    buildSetup(p);
    ZTXmlParams other(true, "ConfigParams", nullptr);
    other.createIntegerParam("Only", "X", 1);
    std::string narrow = other.getSchema();
    EXPECT_TRUE(acceptedByValidators(narrow, other.getConfig(true), "narrow"));
    LogCapture log;
    // The three calls fail at successive depths and their order matters. A valid grammar that does
    // not fit the current document gives -3 and leaves a grammar in place. Well-formed XML that is
    // no Relax NG gives -2 and leaves none, and text that is not XML gives -1.
    EXPECT_EQ(-3, p.setSchema(narrow));
    EXPECT_NE(nullptr, p.getSchemaDocument());
    EXPECT_EQ(-2, p.setSchema("<notrelaxng/>"));
    EXPECT_EQ(nullptr, p.getSchemaDocument());
    EXPECT_EQ(-1, p.setSchema("not xml"));
    // With no grammar held any more, validation has nothing to object to and succeeds.
    EXPECT_TRUE(p.validate(p.getDocument()));
}

TEST_F(XmlParams, MergeMatrix) {
    // A and D cover two ways of being dynamic: dyn carries its own mark, while x and y have none
    // and depend on the one on D.
    const std::string current =
        "<ConfigParams><A><dyn dynamic=\"\">1</dyn><fixed>2</fixed><empty/></A>"
        "<D dynamic=\"\"><x>1</x><y>2</y></D><top>7</top></ConfigParams>";
    struct Case {
        const char* name;
        const char* incoming;
        int result;
    };
    // The incoming texts carry no marks, so a result of 1 for dyn and y must come from those in
    // the current document. In the unknown element case a valid change to dyn stands before the
    // unknown B, so the merge has work to undo or hold back when it fails. A null entry means that
    // the current text is merged with itself, whereas the empty string is passed on as it is.
    const Case cases[] = {
        {"identical", nullptr, 1},
        {"dynamic changed", "<ConfigParams><A><dyn>9</dyn></A></ConfigParams>", 1},
        {"below a dynamic sub-node", "<ConfigParams><D><y>5</y></D></ConfigParams>", 1},
        {"fixed changed", "<ConfigParams><A><fixed>3</fixed></A></ConfigParams>", 0},
        {"top changed", "<ConfigParams><top>8</top></ConfigParams>", 0},
        {"top same", "<ConfigParams><top>7</top></ConfigParams>", 1},
        {"empty subset", "<ConfigParams/>", 1},
        {"unknown element", "<ConfigParams><A><dyn>5</dyn></A><B/></ConfigParams>", -3},
        {"unknown parameter", "<ConfigParams><A><nope>1</nope></A></ConfigParams>", -3},
        {"no root", "", -1},
    };
    for (const Case& c : cases) {
        ZTXmlParams p(true, "ConfigParams", nullptr);
        hold(p, current);
        // Copied into a string, so the later comparison does not depend on what the returned
        // pointer refers to after the merge.
        std::string before = p.getConfig(false);
        LogCapture log;
        EXPECT_EQ(c.result, p.mergeFromXMLContent(c.incoming ? c.incoming : current)) << c.name;
        if (c.result == -3) {
            EXPECT_EQ(before, p.getConfig(false)) << c.name;
            EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "mergeFromXMLContent(): Merge failed!")) << c.name;
        }
    }
}

TEST_F(XmlParams, MergeUpdatesValuesAndKeepsMarks) {
    ZTXmlParams p(true, "ConfigParams", nullptr);
    hold(p, "<ConfigParams><A><dyn dynamic=\"\">1</dyn><empty/></A><lone/></ConfigParams>");
    EXPECT_EQ(1, p.mergeFromXMLContent("<ConfigParams><A><dyn>9</dyn></A></ConfigParams>"));
    EXPECT_EQ(9, p.getIntegerParam("dyn", "A"));
    // The incoming dyn had no mark, so only its value was taken over.
    EXPECT_TRUE(p.isDynamic("dyn", "A"));
    // Parameters that were empty elements take their new values.
    EXPECT_EQ(0, p.mergeFromXMLContent("<ConfigParams><lone>3</lone><A><empty>4</empty></A></ConfigParams>"));
    EXPECT_EQ(3, p.getIntegerParam("lone", nullptr));
    EXPECT_EQ(4, p.getIntegerParam("empty", "A"));

    LogCapture log;
    EXPECT_EQ(-3, p.mergeFromXMLContent("<ConfigParams><A><ghost>1</ghost></A></ConfigParams>"));
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                             "mergeNodes(): Source document has no element Node named ghost under Node A."));

    // Without a document of its own the object takes over the incoming one, and this counts as a
    // change that is not dynamic, hence 0.
    ZTXmlParams fresh(true, "ConfigParams", nullptr);
    const std::string text = "<ConfigParams><X><v>1</v></X></ConfigParams>";
    EXPECT_EQ(0, fresh.mergeFromXMLContent(text));
    EXPECT_EQ(1, fresh.getIntegerParam("v", "X"));

    ZTXmlParams copy(true, "ConfigParams", nullptr);
    EXPECT_EQ(0, copy.mergeFromParams(&p));
    // The second merge brings nothing new and gives 1, which shows that the first one copied the
    // content. A null source is refused like a failed merge.
    EXPECT_EQ(1, copy.mergeFromParams(&p));
    EXPECT_EQ(-3, copy.mergeFromParams(nullptr));
}

TEST_F(XmlParams, UnknownElementWarningAndValidatedMerge) {
    ZTXmlParams p(true, "ConfigParams", nullptr);
    buildSetup(p);
    LogCapture log;
    // Refused by the grammar before any merge.
    EXPECT_EQ(-2, p.mergeFromXMLContent(
                      "<ConfigParams><PACKETIZER_OPTIONS><MTU>1</MTU></PACKETIZER_OPTIONS></ConfigParams>"));
    // 1400 respects the minimum of 100 and MTU is dynamic, so the result is 1. Format was created
    // without the mark, so changing it from linear to ztsp gives 0.
    EXPECT_EQ(1, p.mergeFromXMLContent(
                     "<ConfigParams><PACKETIZER_OPTIONS><MTU>1400</MTU></PACKETIZER_OPTIONS></ConfigParams>"));
    EXPECT_EQ(1400, p.getIntegerParam("MTU", "PACKETIZER_OPTIONS"));
    EXPECT_EQ(0, p.mergeFromXMLContent(
                     "<ConfigParams><PACKETIZER_OPTIONS><Format>ztsp</Format></PACKETIZER_OPTIONS></ConfigParams>"));

    ZTXmlParams bare(true, "ConfigParams", nullptr);
    hold(bare, "<ConfigParams><A><v>1</v></A></ConfigParams>");
    // No grammar is held here, so the unknown element passes on to the merge and fails there with
    // -3, not with the -2 seen above.
    EXPECT_EQ(-3, bare.mergeFromXMLContent("<ConfigParams><B/></ConfigParams>"));
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING,
                             "mergeNodes(): Source document has no element Node named B under Node ConfigParams."));
}

TEST_F(XmlParams, DocumentTextsAndMarks) {
    ZTXmlParams p(true, "ConfigParams", nullptr);
    LogCapture log;
    EXPECT_STREQ("", p.getConfig(true));
    EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, "getConfig(): No XML Doc currently created"));
    // Asking for the whole document when there is none gives an empty text and a warning, but
    // asking for a named part throws.
    EXPECT_TRUE(throwsJError([&] { p.getConfig("x"); }));

    hold(p, "<ConfigParams><A><v dynamic=\"\">1</v></A><B><w>2</w></B></ConfigParams>");
    EXPECT_STREQ("<v dynamic=\"\">1</v>", p.getConfig("A"));
    // Returns the element with its own tags, whereas getConfig with a name gives just the content.
    EXPECT_STREQ("<B><w>2</w></B>", p.getSubNodeConfig("B"));
    p.setDynamic("v", "A", false);
    EXPECT_FALSE(p.isDynamic("v", "A"));
    p.setDynamic("w", "B", true);
    EXPECT_TRUE(p.isDynamic("w", "B"));
    EXPECT_TRUE(p.isLeafNode("w", "B"));
    EXPECT_FALSE(p.isLeafNode("B", nullptr));
    EXPECT_EQ(0, p.setSubNodeConfig("B", "<w>5</w>"));
    // Unlike a merge, this call accepts an element that is not there yet and appends it. An
    // existing one is replaced as a whole: w goes from 2 to 5 and also loses the mark set on it a
    // few lines above.
    EXPECT_EQ(0, p.setSubNodeConfig("B", "<z>6</z>"));
    EXPECT_STREQ("<w>5</w><z>6</z>", p.getConfig("B"));
    EXPECT_EQ(-1, p.setSubNodeConfig("Missing", "<z>6</z>"));
    EXPECT_EQ(std::string("w"), reinterpret_cast<const char*>(p.findNodeByXPath("/ConfigParams/B/w")->name));
    EXPECT_EQ(nullptr, p.findNodeByXPath("/ConfigParams/none"));

    ZTXmlParams copy;
    copy = p;
    EXPECT_STREQ(p.getConfig(false), copy.getConfig(false));

    // Outside text: no entity is expanded.
    EXPECT_EQ(0, p.setConfig("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r><v>&e;</v></r>", false));
    // The parse succeeds and the parameter exists, but the reference contributes no text.
    EXPECT_EQ("", p.getStringParam("v", nullptr));
    EXPECT_EQ(-1, p.setConfig("<r>", false));
    // A failed load does not fall back to the document held before, so callers must expect a null
    // document after -1.
    EXPECT_EQ(nullptr, p.getDocument());
}
