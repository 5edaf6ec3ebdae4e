// comhost driving lib/FwGauge.so: registration into the store, creation by
// ProgID, calls by name and identifier, unregistration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/server.h"
#include "platform/utf16.h"
#include "platform/registry_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::u16string kClsidKey = u"CLSID\\{2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1E83}";
const std::u16string kPageKey = u"CLSID\\{A4C2E871-3F5D-4B09-9C6A-D17E0B48F25E}";
const std::u16string kScripting = u"{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
const std::u16string kInitializing = u"{7DD95802-9882-11CF-9FA9-00AA006C42C4}";
const std::u16string kLibKey = u"TypeLib\\{B3D91E6A-7C24-4F58-9A0B-E6F1C8D4A279}";

// Runs comhost as a child process against a registry store in a temporary folder, then reads that
// store from the test's own process to see what the child left there. Each test gets fresh
// folders, so a test that needs the control must register it itself.
class Comhost : public ::testing::Test {
protected:
    // The variable is set for this process too, because value() and the key checks read the store
    // here and not through the child. The reset comes after it, so that state from an earlier
    // test's folder is not used.
    void SetUp() override {
        ::setenv("ZT_REGISTRY_DIR", m_store.path().c_str(), 1);
        zt_platform::reg_store_reset();
    }
    void TearDown() override { zt_platform::reg_store_reset(); }

    // An empty storeDir stands for the fixture's own store. The child works in m_files, which is
    // why a bare file name given as an argument finds what firmware() wrote.
    zt_test::ProgramResult comhost(std::vector<std::string> args, const std::string& storeDir = "") {
        zt_test::ProgramRun run;
        run.program = ZT_PROGRAM_COMHOST;
        run.args = std::move(args);
        run.env = {"ZT_REGISTRY_DIR=" + (storeDir.empty() ? m_store.path() : storeDir)};
        run.workDir = m_files.path();
        return zt_test::runProgram(run);
    }

    // A null name reads the key's default value. The "<missing>" text keeps an absent value apart
    // from one that is present but empty, and shows up as such in a failed comparison.
    static std::string value(const std::u16string& key, const char16_t* name = nullptr) {
        std::u16string v;
        if (!zt_com::readClassesRootString(key, name, &v)) return "<missing>";
        return zt_platform::utf8FromUtf16(v);
    }

    // Writes 32 bytes, all zero except a, b and c at offsets 25, 26 and 27, and returns what the
    // folder's write gives back, which the tests pass on as the file argument.
    std::string firmware(const std::string& name, int a, int b, int c) {
        std::string bytes(32, '\0');
        bytes[25] = char(a), bytes[26] = char(b), bytes[27] = char(c);
        return m_files.write(name, bytes);
    }

    zt_test::TempDir m_store{"zt_comhost_store"};
    zt_test::TempDir m_files{"zt_comhost_files"};
};

TEST_F(Comhost, RegistersCreatesCallsAndUnregistersTheControl) {
    zt_test::ProgramResult r = comhost({"register", ZT_FWGAUGE_MODULE});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_NE(r.out.find("registered"), std::string::npos);

    // What the store holds now.
    EXPECT_EQ(value(u"FWGAUGE.FwGaugeCtrl.1\\CLSID"), "{2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1E83}");
    EXPECT_EQ(value(kClsidKey), "FwGauge Control");
    EXPECT_EQ(value(kClsidKey + u"\\ProgID"), "FWGAUGE.FwGaugeCtrl.1");
    // The store holds this number as decimal text: 0x20191 is expected as "131473".
    EXPECT_EQ(value(kClsidKey + u"\\MiscStatus\\1"), std::to_string(0x20191));
    EXPECT_EQ(value(kClsidKey + u"\\InprocServer32", u"ThreadingModel"), "Apartment");
    const std::string module = value(kClsidKey + u"\\InprocServer32");
    // Only the end of the path is compared, as the folder before it depends on where the module
    // was built.
    EXPECT_EQ(module.substr(module.size() - std::string("/FwGauge.so").size()), "/FwGauge.so");
    EXPECT_EQ(module[0], '/') << "an absolute path";
    EXPECT_EQ(value(kClsidKey + u"\\TypeLib"), "{B3D91E6A-7C24-4F58-9A0B-E6F1C8D4A279}");
    EXPECT_EQ(value(kClsidKey + u"\\Version"), "1.0");
    EXPECT_TRUE(zt_com::classesRootKeyExists(kClsidKey + u"\\Implemented Categories\\" + kScripting));
    EXPECT_TRUE(zt_com::classesRootKeyExists(kClsidKey + u"\\Implemented Categories\\" + kInitializing));
    EXPECT_EQ(value(u"Component Categories\\" + kScripting, u"409"), "Controls safely scriptable!");
    EXPECT_EQ(value(u"Component Categories\\" + kInitializing, u"409"),
              "Controls safely initializable from persistent data!");
    EXPECT_EQ(value(kLibKey + u"\\1.0"), "fwGauge ActiveX Control module");
    EXPECT_EQ(value(u"Interface\\{5C0E7B29-A84D-4E36-B1F9-2D6A3E8C7F04}"), "_DFwGauge");
    EXPECT_EQ(value(kPageKey), "FwGauge Property Page");
    EXPECT_EQ(value(u"FWGAUGE.FwGaugePropPage.1\\CLSID"), "{A4C2E871-3F5D-4B09-9C6A-D17E0B48F25E}");

    r = comhost({"create", "FWGAUGE.FwGaugeCtrl.1"});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    // The class identifier is printed even though the object was asked for by ProgID, so this also
    // proves the ProgID lookup.
    EXPECT_EQ(r.out, "created {2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1E83}\n");
    r = comhost({"create", "FWGAUGE.FwGaugePropPage.1"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();

    // Both files hold the same bytes and differ only in name, yet one call gives true and the
    // other false: the file name takes part in the answer.
    const std::string good = firmware("morvanepro16.hex", 0, 11, 21);
    const std::string bad = firmware("queldapro16.hex", 0, 11, 21);
    r = comhost({"call", "FWGAUGE.FwGaugeCtrl.1", "fwGaugebyFilename", good});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(r.out, "true\n");
    // "#1" skips the lookup by name and calls the identifier directly; "s:" is stripped before the
    // text reaches the method.
    r = comhost({"call", "FWGAUGE.FwGaugeCtrl.1", "#1", "s:" + bad});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(r.out, "false\n");
    // The brace selects the class identifier route instead of the ProgID one, and the upper-case
    // member name shows that names are matched without regard to case.
    r = comhost({"call", "{2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1E83}", "FWGAUGEBYFILENAME", "morvanepro16.hex"});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(r.out, "true\n") << "a relative name, in the working folder";

    r = comhost({"unregister", ZT_FWGAUGE_MODULE});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    // The child removed the keys from outside this process, which has already read them; the store
    // is reset before looking again.
    zt_platform::reg_store_reset();
    EXPECT_FALSE(zt_com::classesRootKeyExists(kClsidKey));
    EXPECT_FALSE(zt_com::classesRootKeyExists(kPageKey));
    EXPECT_FALSE(zt_com::classesRootKeyExists(u"FWGAUGE.FwGaugeCtrl.1"));
    EXPECT_FALSE(zt_com::classesRootKeyExists(kLibKey));
    EXPECT_FALSE(zt_com::classesRootKeyExists(u"Interface\\{5C0E7B29-A84D-4E36-B1F9-2D6A3E8C7F04}"));
    // The categories stay.
    EXPECT_EQ(value(u"Component Categories\\" + kScripting, u"409"), "Controls safely scriptable!");
    EXPECT_EQ(value(u"Component Categories\\" + kInitializing, u"409"),
              "Controls safely initializable from persistent data!");

    r = comhost({"create", "FWGAUGE.FwGaugeCtrl.1"});
    EXPECT_TRUE(r.exitedWith(2)) << r.describe();
    // 0x80040154 is REGDB_E_CLASSNOTREG: with its keys gone, the ProgID no longer leads to a
    // class.
    EXPECT_NE(r.err.find("0x80040154"), std::string::npos) << r.err;
    r = comhost({"unregister", ZT_FWGAUGE_MODULE});
    EXPECT_TRUE(r.exitedWith(2)) << "the type library is gone: " << r.describe();
    EXPECT_NE(r.err.find("0x80040200"), std::string::npos) << r.err;
}

TEST_F(Comhost, ArgumentTypesReachTheMember) {
    ASSERT_TRUE(comhost({"register", ZT_FWGAUGE_MODULE}).exitedWith(0));
    // An integer and a boolean are texts to the method: files named "7" and "-1".
    firmware("7", 1, 0, 0);
    zt_test::ProgramResult r = comhost({"call", "FWGAUGE.FwGaugeCtrl.1", "fwGaugebyFilename", "i:7"});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(r.out, "true\n");
    // A COM true is -1, so "b:true" becomes the text "-1" when the method asks for a string, and
    // the file needs that name.
    firmware("-1", 1, 0, 0);
    r = comhost({"call", "FWGAUGE.FwGaugeCtrl.1", "fwGaugebyFilename", "b:true"});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(r.out, "true\n");

    // The member is found but gets no argument, so it is the call itself that fails, with
    // DISP_E_BADPARAMCOUNT.
    r = comhost({"call", "FWGAUGE.FwGaugeCtrl.1", "fwGaugebyFilename"});
    EXPECT_TRUE(r.exitedWith(2)) << r.describe();
    EXPECT_NE(r.err.find("0x8002000E"), std::string::npos) << "bad parameter count: " << r.err;
    // DISP_E_UNKNOWNNAME comes from the lookup, before any call is made.
    r = comhost({"call", "FWGAUGE.FwGaugeCtrl.1", "NoSuchMember", "x"});
    EXPECT_TRUE(r.exitedWith(2)) << r.describe();
    EXPECT_NE(r.err.find("0x80020006"), std::string::npos) << r.err;
    // The number stops at "x", so the argument is refused before an object is created; that makes
    // it a command line error (1) and not a failed call (2).
    r = comhost({"call", "FWGAUGE.FwGaugeCtrl.1", "#1", "i:12x"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
}

TEST_F(Comhost, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // "launch" comes with enough arguments to pass the first count check and is refused only after
    // no command has matched. The two create cases fail at different points: an unknown ProgID is
    // not registered, while a malformed identifier in braces is already refused as text, with
    // CO_E_CLASSSTRING.
    const Case cases[] = {
        {{}, 1, "usage"},
        {{"register"}, 1, "usage"},
        {{"launch", "x"}, 1, "usage"},
        {{"register", "no-such-module.so"}, 2, "cannot find"},
        {{"create", "NO.Such.1"}, 2, "0x80040154"},
        {{"create", "{not-a-guid}"}, 2, "0x800401F3"},
    };
    for (const Case& c : cases) {
        const zt_test::ProgramResult r = comhost(c.args);
        EXPECT_TRUE(r.exitedWith(c.status)) << r.describe();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // A module that is no COM server.
    const std::string notServer = m_files.write("plain.so", "not an object file");
    // The file exists, so the path check passes and the failure has to come from loading it.
    const zt_test::ProgramResult r = comhost({"register", notServer});
    EXPECT_TRUE(r.exitedWith(2)) << r.describe();
}

TEST_F(Comhost, AStoreThatCannotBeWrittenFailsTheTypeLibraryStep) {
    // The store folder is a file: nothing can be written.
    const std::string blocked = m_files.write("store-is-a-file", "");
    const zt_test::ProgramResult r = comhost({"register", ZT_FWGAUGE_MODULE}, blocked);
    EXPECT_TRUE(r.exitedWith(2)) << r.describe();
    // The entry point's name in the message shows that the module was loaded and its function
    // found; the code is the one the function returned.
    EXPECT_NE(r.err.find("DllRegisterServer failed: 0x80040200"), std::string::npos) << r.err;
}

}  // namespace
