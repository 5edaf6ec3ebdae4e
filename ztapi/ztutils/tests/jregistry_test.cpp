// Registry text form over the in-memory registry: golden export, import
// rules and failures, copies.
#include "jregistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "jlightreg.h"
#include "tests/support/temp_dir.h"

namespace {

using Key = JLightRegistryKey;

// Keeps each test beneath SOFTWARE\RT and deletes that tree on both sides of it, since the
// in-memory registry outlives a single fixture object. Text passes through one file, t.reg, which
// each export or import overwrites.
class RegistryText : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        Key::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\RT");
    }
    void TearDown() override { Key::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\RT"); }
    std::string file() const { return dir_ + "/t.reg"; }
    // Exports the key at path into t.reg and returns the file's content. A JError from the export
    // is passed on to the caller, who must delete it, after the socket has been freed.
    std::string exportText(const char* path) {
        auto* out = new JFileSocket(file().c_str(), 2, false);
        try {
            zt_utils::exportRegistry<Key>(out, path);
        } catch (JError*) {
            delete out;
            throw;
        }
        // The socket has to go before the file is read, so that all it wrote is in the file.
        delete out;
        std::ifstream in(file());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The temporary ofstream is destroyed at the end of its statement, so the text is complete on
    // disk before the socket opens it. Unlike exportText, this hands the socket over and keeps no
    // pointer to delete.
    void importText(const std::string& text, const char* prefix = nullptr) {
        std::ofstream(file()) << text;
        zt_utils::importRegistry<Key>(new JFileSocket(file().c_str(), 0, false), prefix);
    }
    // Turns a failed import into its message and frees the error. An import that succeeds gives
    // "no error", which matches none of the expected messages and so fails the comparison.
    std::string importError(const std::string& text) {
        try {
            importText(text);
        } catch (JError* e) {
            std::string m;
            e->getMessage(m);
            delete e;
            return m;
        }
        return "no error";
    }
    zt_test::TempDir temp_{"zt_regtext"};
    std::string dir_;
};

// The default value comes first under an empty name, then the others in name order. Text with a
// line break can't stand on one line and is written as hex(1) bytes, while quotes inside Path are
// left unescaped. Empty has no values but still gets a section of its own, ahead of Deep.
const char kGolden[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\n"
    "\"\"=\"default\"\n"
    "\"Bin\"=hex:00,7f,ff\n"
    "\"Empty\"=hex:\n"
    "\"Lines\"=hex(1):61,0d,0a,62\n"
    "\"Multi\"=\"one\",\"two\"\n"
    "\"N\"=dword:0000002a\n"
    "\"Path\"=\"C:\\dir \"q\"\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT\\Empty]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT\\Empty\\Deep]\n"
    "\n";

TEST_F(RegistryText, GoldenExportReadsBackTheSame) {
    Key k;
    k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\RT", 0);
    k.writeString(nullptr, "default");
    k.writeBinary("Bin", "\x00\x7f\xff", 3);
    k.writeBinary("Empty", "", 0);
    k.writeString("Lines", "a\r\nb");
    // The 9 bytes are "one" and "two" with a terminator each, 4 + 4, plus the zero that ends the
    // list.
    k.setValue("Multi", REG_MULTI_SZ, "one\0two\0\0", 9);
    k.writeDword("N", 42);
    k.writeString("Path", "C:\\dir \"q\"");
    Key deep;
    deep.create(k, "Empty\\Deep", 0);
    // The path starts with a backslash here and has none in the second export below; both must
    // give the same text.
    ASSERT_EQ(exportText("\\HKEY_LOCAL_MACHINE\\SOFTWARE\\RT"), kGolden);

    Key::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\RT");
    importText(kGolden);
    Key back;
    ASSERT_TRUE(back.open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT", 0, true));
    EXPECT_EQ(back.readString("Lines"), "a\r\nb");
    // Import takes the text between the first and the last quote as one string, which is what lets
    // Path keep its inner quotes. The two parts of Multi therefore come back joined, and the value
    // is set again below before the second export is compared.
    EXPECT_EQ(back.readString("Multi"), "one\",\"two");
    EXPECT_EQ(back.readString("Path"), "C:\\dir \"q\"");
    EXPECT_EQ(back.readBinary("Empty"), "");
    EXPECT_EQ(back.readDword("N"), 42u);
    EXPECT_TRUE(Key().open(back, "Empty\\Deep", 0, true));
    back.setValue("Multi", REG_MULTI_SZ, "one\0two\0\0", 9);
    back.close();
    EXPECT_EQ(exportText("HKEY_LOCAL_MACHINE\\SOFTWARE\\RT"), kGolden);
}

// The text form has no way to write a qword. The type is refused before the section header is
// written, so no half section is left in the output.
TEST_F(RegistryText, UnwritableTypeRefusedBeforeItsSection) {
    Key k;
    k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\Q", 0);
    k.writeQword("q", 1);
    Key top;
    top.open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT", 0, false);
    top.writeDword("a", 1);
    // The bad subkey is skipped whole; its parent's export goes on.
    EXPECT_EQ(exportText("HKEY_LOCAL_MACHINE\\SOFTWARE\\RT"),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\n\"a\"=dword:00000001\n\n");
    // When the refused key is itself the one asked for, there is no parent export to go on with
    // and the error reaches the caller. An unknown root fails the same way.
    for (const char* path : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\RT\\Q", "HKEY_NOWHERE\\X"}) {
        try {
            exportText(path);
            ADD_FAILURE() << path;
        } catch (JError* e) {
            delete e;
        }
    }
}

TEST_F(RegistryText, ImportRulesAndFailures) {
    // Lines ahead of the first section are skipped, which lets HTTP headers and a REGEDIT line
    // pass. Within the section a comment is ignored, blanks may stand before the equals sign, a
    // name may go without quotes, and a string may lack its closing quote.
    importText(
        "HTTP/1.1 200 OK\nContent-Type: text/plain\n\nREGEDIT5 junk\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\n"
        "; comment\n\"a\" \t=dword:2a\nplain@=hex:01,02,1ff, zz\n\"s\"=\"open\n");
    Key k;
    ASSERT_TRUE(k.open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT", 0, true));
    EXPECT_EQ(k.readDword("a"), 42u);
    // Each hex item gives one byte: 1ff keeps its low eight bits, ff, and zz has no digits and
    // gives 00.
    EXPECT_EQ(k.readBinary("plain@"), std::string("\x01\x02\xff\x00", 4));
    EXPECT_EQ(k.readString("s"), "open");

    // The expected messages quote the offending line with its newline. A carriage return just
    // before the newline is dropped, but one inside a name is an error. REGEDIT5 is skipped above
    // only because no section had begun; after a header it is parsed as a value and lacks its
    // equals sign.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT\n", "missing ] at HKEY_LOCAL_MACHINE\\SOFTWARE\\RT"},
        {"[HKEY_NOWHERE\\X]\n", "unknown root key in HKEY_NOWHERE\\X"},
        {"[HKEY_CURRENT_USER\\X]\n", "Light key only support HKEY_LOCAL_MACHINE"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\n\"a\"b\"=dword:1\n", "missing = for \"a\"b\"=dword:1\n"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\n\"a=1\n", "missing quote for \"a=1\n"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\nREGEDIT5\n", "missing = for REGEDIT5\n"},
        // A name export could never write back.
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\nMulti\"=hex:01\n", "missing quote for Multi\"=hex:01\n"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\n\"\rulti\"=hex(1):2f\n",
         "line break in a value name at \"\rulti\"=hex(1):2f\n"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\nA\rB=dword:1\r\n", "line break in a value name at A\rB=dword:1\n"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\R\rT]\n", "line break in a key name at HKEY_LOCAL_MACHINE\\SOFTWARE\\R\rT]"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\n\"a\"=word:1\n", "unknown key format at \"a\"=word:1\n"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\RT]\n \n", "missing = for  \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(importError(c.text), c.error) << c.text;
}

// The first section's key, A, is the base that the prefix replaces, so A\B lands at RT\In\B.
TEST_F(RegistryText, PrefixMovesKeysAndRespectsSeparators) {
    importText("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"v\"=dword:1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n",
               "HKEY_LOCAL_MACHINE\\SOFTWARE\\RT\\In");
    Key k;
    EXPECT_TRUE(k.open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\In\\B", 0, true));
    // AB starts with the same letters as A but is not beneath it. The base has to end at a
    // separator, or this key would be moved to a wrong name.
    std::ofstream(file()) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\AB]\n";
    try {
        zt_utils::importRegistry<Key>(new JFileSocket(file().c_str(), 0, false), "HKEY_LOCAL_MACHINE\\SOFTWARE\\RT");
        // Reached when the import did not throw; FAIL also leaves the test.
        FAIL();
    } catch (JError* e) {
        std::string m;
        e->getMessage(m);
        delete e;
        EXPECT_EQ(m, "bad prefix in HKEY_LOCAL_MACHINE\\SOFTWARE\\AB");
    }
}

TEST_F(RegistryText, CopyReplacesOrMerges) {
    Key src;
    src.create(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\Src\\Sub", 0);
    src.writeDword("x", 1);
    Key dst;
    dst.create(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\Dst\\Own", 0);
    dst.writeDword("y", 2);
    // The destination comes before the source. With the fifth argument true the copy merges, so
    // Own survives next to the new Sub; the call below passes false, and Own is gone afterwards.
    EXPECT_TRUE(zt_utils::copyRegistryKey<Key>(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\Dst", JREG_LOCAL_MACHINE,
                                               "SOFTWARE\\RT\\Src", true, false));
    EXPECT_TRUE(Key().open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\Dst\\Own", 0, true));
    Key copied;
    ASSERT_TRUE(copied.open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\Dst\\Sub", 0, true));
    EXPECT_EQ(copied.readDword("x"), 1u);
    dst.close();
    EXPECT_TRUE(zt_utils::copyRegistryKey<Key>(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\Dst", JREG_LOCAL_MACHINE,
                                               "SOFTWARE\\RT\\Src", false, false));
    EXPECT_FALSE(Key().open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\Dst\\Own", 0, true));
    // With the last argument true, a source that doesn't exist gives false instead of an
    // exception.
    EXPECT_FALSE(zt_utils::copyRegistryKey<Key>(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\D2", JREG_LOCAL_MACHINE,
                                                "SOFTWARE\\RT\\None", false, true));
    // This must be a writable array, because the function cuts the path at its separators while it
    // walks down. Afterwards it reads as just "a".
    char path[] = "a\\b\\c";
    Key parent;
    parent.open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT", 0, false);
    // Returns the key of the last level, open and allocated with new, so the caller deletes it.
    Key* deepest = zt_utils::createRegistryKeyPath(&parent, path);
    EXPECT_FALSE(deepest->isClosed());
    delete deepest;
    EXPECT_STREQ(path, "a");
    EXPECT_TRUE(Key().open(JREG_LOCAL_MACHINE, "SOFTWARE\\RT\\a\\b\\c", 0, true));
}

}  // namespace
