// The pull reader, the element tree and element paths.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ZTXml.h"
#include "ZTXmlTree.h"
#include "xml_test_support.h"
#include "jerror.h"
#include "log_capture.h"
#include "xml_check.h"

namespace {

// The base class holds the library open around each test, so the tree is parsed and destroyed
// while libxml2 is initialised. Tests that build no tree use a plain TEST instead.
class XmlTree : public XmlLibraryTest {
protected:
    // Builds the tree of the text's root element.
    void load(const std::string& text) {
        ZTXmlReader reader(text.data(), static_cast<int>(text.size()));
        // The reader has to stand on an element before parse can take over from it. A failed
        // ASSERT leaves load alone, so the calling test still runs on afterwards.
        ASSERT_TRUE(reader.readToElement());
        tree.parse(&reader);
    }
    ZTXmlTree tree;
};

}  // namespace

TEST(XmlPath, SplitsAtEveryBackslash) {
    // A path with n backslashes gives n + 1 names, and neighbouring or outer separators give empty
    // ones. The last case has two backslashes, hence three names with an empty one at either end.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {""}}, {"A", {"A"}}, {"A\\B", {"A", "B"}}, {"A\\\\B", {"A", "", "B"}}, {"\\A\\", {"", "A", ""}},
    };
    for (const auto& [text, names] : cases)
        EXPECT_EQ(names, static_cast<std::vector<std::string>>(ZTXmlPath(text))) << text;
}

TEST_F(XmlTree, ReaderReportsStartsEndsAndTextOnly) {
    // The declaration, the comment, the processing instruction and the blank text must leave no
    // trace in the list. The empty element e still reports a start and an end, and the CDATA
    // section arrives as ordinary text.
    const std::string text =
        "<?xml version=\"1.0\"?><!-- note --><r a=\"1\" b=\"2\"> <?pi x?><e/><t><![CDATA[x<y]]></t> </r>";
    ZTXmlReader reader(text.data(), static_cast<int>(text.size()));
    std::vector<std::string> seen;
    while (reader.read()) {
        switch (reader.getNodeType()) {
            case ZTXmlReader::ElementBegin: seen.push_back("<" + reader.getElementName()); break;
            case ZTXmlReader::ElementEnd: seen.push_back(">" + reader.getElementName()); break;
            case ZTXmlReader::Text: seen.push_back("'" + reader.getText()); break;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"<r", "<e", ">e", "<t", "'x<y", ">t", ">r"}), seen);

    // The first reader has run to its end and reading goes forward, so a second one starts from
    // the top.
    ZTXmlReader again(text.data(), static_cast<int>(text.size()));
    ASSERT_TRUE(again.readToElement("r"));
    std::map<std::string, std::string> attributes;
    EXPECT_TRUE(again.getAttributes(attributes));
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}), attributes);
    ASSERT_TRUE(again.readToElement("e"));
    // Element e has no attributes, which is reported as false.
    EXPECT_FALSE(again.getAttributes(attributes));
    EXPECT_FALSE(again.readToElement("missing"));
}

TEST_F(XmlTree, TypedGettersAlongPaths) {
    load(
        "<root><n> 0x1F </n><o>017</o><q>-9000000000</q><u>42</u><d>2.5</d><b>TrUe</b><bin>aGVsbG8=</bin>"
        "<s>  spaced  </s><sub><leaf>x</leaf></sub><empty/></root>");
    EXPECT_EQ("root", tree.getName());
    // Blanks around the number are ignored and the prefix picks the base: 0x1F is 1 * 16 + 15 =
    // 31, and 017 on the next line is octal, 1 * 8 + 7 = 15.
    EXPECT_EQ(31, tree.getInteger(ZTXmlPath("n")));
    EXPECT_EQ(15, tree.getInteger(ZTXmlPath("o")));
    // This value does not fit 32 bits, so it shows that the 64-bit getter does not narrow.
    EXPECT_EQ(-9000000000LL, tree.getQword(ZTXmlPath("q")));
    EXPECT_EQ(42u, tree.getUnsigned(ZTXmlPath("u")));
    EXPECT_DOUBLE_EQ(2.5, tree.getDouble(ZTXmlPath("d")));
    EXPECT_TRUE(tree.getBool(ZTXmlPath("b")));
    EXPECT_EQ("hello", tree.getBinary(ZTXmlPath("bin")));
    EXPECT_EQ("  spaced  ", tree.getRawString(ZTXmlPath("s")));
    EXPECT_EQ("spaced", tree.getString(ZTXmlPath("s")));
    // With true the path begins with the root's own name, with false it begins one level below it.
    EXPECT_EQ("x", tree.findElement(ZTXmlPath("root\\sub\\leaf"), true).getString());
    EXPECT_TRUE(tree.findElement(ZTXmlPath("empty"), false).getChildren().empty());

    // Element sub holds an element but no text of its own, so it fails just as the empty one does,
    // with a message different from that of a missing element.
    const std::pair<const char*, const char*> failures[] = {
        {"sub", "ZTXmlTree::getRawString() failed: element sub has no text content\n"},
        {"missing", "Cannot find the element named missing"},
        {"empty", "ZTXmlTree::getRawString() failed: element empty has no text content\n"},
    };
    for (const auto& [path, message] : failures) {
        const char* at = path;  // clang 14 cannot capture a structured binding
        EXPECT_EQ(message, zt_test::messageOf(zt_test::thrown([&] { tree.getString(ZTXmlPath(at)); }))) << path;
    }
    EXPECT_EQ("Cannot find the element named other",
              zt_test::messageOf(zt_test::thrown([&] { tree.findElement(ZTXmlPath("other\\sub"), true); })));

    LogCapture log;
    int value = 0;
    // The try form answers false and logs what the plain getter would throw.
    EXPECT_FALSE(tree.tryGetInteger(ZTXmlPath("b"), value));
    EXPECT_TRUE(log.contains(zt_utils::DIAG_EXCEPTION, "Cannot convert the string TrUe to an integer"));
    bool flag = false;
    EXPECT_TRUE(tree.tryGetBool(ZTXmlPath("b"), flag));
    EXPECT_TRUE(flag);
}

TEST(XmlTreeConversions, RefuseWhatIsNotOneValue) {
    // The last number exceeds the 32-bit int range, so it must be refused rather than cut down.
    const std::pair<const char*, const char*> failures[] = {
        {"", "Cannot convert the string  to an integer"},
        {"abc", "Cannot convert the string abc to an integer"},
        {"99999999999", "Cannot convert the string 99999999999 to an integer"},
    };
    for (const auto& [text, message] : failures) {
        const char* value = text;  // clang 14 cannot capture a structured binding
        EXPECT_EQ(message, zt_test::messageOf(zt_test::thrown([&] { ZTXmlTree::toInteger(value); }))) << text;
    }
    // The two words are what counts as a boolean here; 1 is refused, although ZTXmlParams accepts
    // numbers for its own booleans.
    for (const char* text : {"1", "yes", ""})
        EXPECT_EQ(std::string("Cannot convert the string ") + text + " to a boolean",
                  zt_test::messageOf(zt_test::thrown([&] { ZTXmlTree::toBool(text); })));
    EXPECT_FALSE(ZTXmlTree::toBool(" FALSE "));
    EXPECT_TRUE(throwsJError([&] { ZTXmlTree::toDouble("x"); }));
    EXPECT_TRUE(throwsJError([&] { ZTXmlTree::toUnsigned(""); }));
}

TEST_F(XmlTree, UnfinishedOrTooDeepTextLeavesTheTreeCleared) {
    LogCapture log;
    // Element a is never closed, so the error comes after part of the content has been read.
    const std::string cut = "<a x=\"1\"><b>text</b>";
    // libxml2 itself reports the cut, before the tree sees the end.
    const std::string text = zt_test::messageOf(zt_test::thrown([&] { load(cut); }));
    // A result of 0 means the text starts with this prefix. The remainder is libxml2's own wording
    // and is not compared.
    EXPECT_EQ(0u, text.rfind("xmlTextReaderRead() failed (", 0)) << text;
    EXPECT_EQ("", tree.getName());
    EXPECT_TRUE(tree.getChildren().empty());
    EXPECT_TRUE(tree.getAttributes().empty());
    EXPECT_TRUE(log.contains(zt_utils::DIAG_EXCEPTION, "xmlTextReaderRead() failed ("));

    // The 300 nested elements are well formed, so depth is the one thing that can make this fail.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<d>";
    for (int i = 0; i < 300; ++i) deep += "</d>";
    EXPECT_TRUE(throwsJError([&] { load(deep); }));
    EXPECT_TRUE(tree.getChildren().empty());
}

TEST_F(XmlTree, MisuseIsReported) {
    LogCapture log;
    // The call logs and returns instead of throwing, so the test can go on.
    tree.parse(nullptr);
    EXPECT_TRUE(log.contains(zt_utils::DIAG_CRITICAL,
                             "FATAL ASSERTION FAILED !! (poReader != NULL): ZTXmlTree::parse(NULL) has been called"));
    const std::string text = "<a>t</a>";
    ZTXmlReader reader(text.data(), static_cast<int>(text.size()));
    // One read puts the reader on the start of a, not on its text, which makes the getText call
    // below a misuse.
    ASSERT_TRUE(reader.read());
    reader.getText();
    EXPECT_TRUE(
        log.contains(zt_utils::DIAG_CRITICAL, "ZTXmlReader::getText() can only be called on a node of type Text"));
}
