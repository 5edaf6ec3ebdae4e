// Registration data in the registry store: classes, ProgIDs, type libraries
// and component categories, written and removed again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/com/server.h"
#include "platform/utf16.h"
#include "platform/registry_store.h"
#include "tests/support/temp_dir.h"

namespace {

// Each identifier here has its own digits, so a value that ends up under the wrong key shows at
// once in the comparisons below.
constexpr CLSID kClsid = zt_com::guid("{11111111-2222-3333-4444-555555555555}");
constexpr GUID kLibid = zt_com::guid("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
constexpr IID kIid = zt_com::guid("{99999999-8888-7777-6666-555555555555}");

class Registration : public ::testing::Test {
protected:
    // The directory is named before the reset, the order in which a store that starts afresh can
    // pick up the new path.
    void SetUp() override {
        ::setenv("ZT_REGISTRY_DIR", m_dir.path().c_str(), 1);
        zt_platform::reg_store_reset();
    }
    // Runs before the fixture's members are destroyed, so the reset happens while m_dir still
    // exists.
    void TearDown() override { zt_platform::reg_store_reset(); }

    // Without a name it reads the value of the key itself. A failed read turns into the text
    // "<missing>", so an absent value shows up as a plain mismatch in EXPECT_EQ.
    static std::string value(const std::u16string& key, const char16_t* name = nullptr) {
        std::u16string v;
        if (!zt_com::readClassesRootString(key, name, &v)) return "<missing>";
        return zt_platform::utf8FromUtf16(v);
    }

    // Constructed together with the fixture and so before SetUp, which needs its path.
    zt_test::TempDir m_dir{"zt_com_reg"};
};

const zt_com::ClassRegistration kControl = {
    kClsid, u"TEST.Control.1", u"Test Control", zt_com::ClassKind::Control, u"Apartment", 0x20191, 1, &kLibid, u"1.0"};

TEST_F(Registration, ControlClassWritesItsKeysAndGoesWholly) {
    ASSERT_EQ(zt_com::registerClass(kControl, u"/opt/x/Test.so"), S_OK);
    const std::u16string key = u"CLSID\\{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(value(key), "Test Control");
    EXPECT_EQ(value(key + u"\\InprocServer32"), "/opt/x/Test.so");
    EXPECT_EQ(value(key + u"\\InprocServer32", u"ThreadingModel"), "Apartment");
    EXPECT_EQ(value(key + u"\\ProgID"), "TEST.Control.1");
    EXPECT_EQ(value(key + u"\\MiscStatus"), "0");
    // The status bits 0x20191 of kControl are stored in decimal: 131072 + 401 = 131473.
    EXPECT_EQ(value(key + u"\\MiscStatus\\1"), "131473");
    // The 1 after the module path is the number that follows the status bits in kControl.
    EXPECT_EQ(value(key + u"\\ToolboxBitmap32"), "/opt/x/Test.so, 1");
    EXPECT_EQ(value(key + u"\\TypeLib"), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    EXPECT_EQ(value(key + u"\\Version"), "1.0");
    EXPECT_TRUE(zt_com::classesRootKeyExists(key + u"\\Control"));
    EXPECT_EQ(value(u"TEST.Control.1"), "Test Control");

    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(u"TEST.Control.1", &found), S_OK);
    EXPECT_EQ(found, kClsid);
    EXPECT_EQ(CLSIDFromProgID(u"TEST.Other.1", &found), REGDB_E_CLASSNOTREG);

    // The category is added by a separate call, so the missing key afterwards shows that
    // unregisterClass also removes what registerClass did not write.
    ASSERT_EQ(zt_com::registerImplementedCategory(kClsid, CATID_SafeForScripting), S_OK);
    ASSERT_EQ(zt_com::unregisterClass(kControl), S_OK);
    EXPECT_FALSE(zt_com::classesRootKeyExists(key));
    EXPECT_FALSE(zt_com::classesRootKeyExists(u"TEST.Control.1"));
    EXPECT_EQ(zt_com::unregisterClass(kControl), S_OK) << "nothing left to remove is no error";
}

TEST_F(Registration, TypeLibraryAndItsInterfaces) {
    const zt_com::InterfaceRegistration interfaces[] = {{kIid, u"_DTest"}};
    const zt_com::TypeLibRegistration lib = {kLibid, 1, 0, 0, u"Test module", interfaces};
    EXPECT_EQ(zt_com::unregisterTypeLib(lib), TYPE_E_REGISTRYACCESS) << "not registered";
    ASSERT_EQ(zt_com::registerTypeLib(lib, u"/opt/x/Test.so"), S_OK);
    // The last part of the key is the 1 and the first 0 of lib, joined by a dot.
    const std::u16string key = u"TypeLib\\{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\\1.0";
    EXPECT_EQ(value(key), "Test module");
    EXPECT_EQ(value(key + u"\\0\\win32"), "/opt/x/Test.so");
    // The help directory is derived from the module path: everything up to and including the last
    // slash.
    EXPECT_EQ(value(key + u"\\HELPDIR"), "/opt/x/");
    EXPECT_EQ(value(u"Interface\\{99999999-8888-7777-6666-555555555555}"), "_DTest");
    EXPECT_EQ(value(u"Interface\\{99999999-8888-7777-6666-555555555555}\\TypeLib", u"Version"), "1.0");
    ASSERT_EQ(zt_com::unregisterTypeLib(lib), S_OK);
    // The key is checked without its version: removing the only version must take the library's
    // own key with it.
    EXPECT_FALSE(zt_com::classesRootKeyExists(u"TypeLib\\{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));
    EXPECT_FALSE(zt_com::classesRootKeyExists(u"Interface\\{99999999-8888-7777-6666-555555555555}"));
}

TEST_F(Registration, CategoryDescriptionsAreCutTo127Characters) {
    const std::u16string longText(200, u'x');
    ASSERT_EQ(zt_com::registerCategory(CATID_SafeForScripting, 0x409, longText), S_OK);
    // The value's name is the locale 0x409 written in hexadecimal without a prefix.
    EXPECT_EQ(value(u"Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", u"409"), std::string(127, 'x'));
    // Registering again replaces the stored text, and 27 characters are below the limit, so they
    // are kept whole.
    ASSERT_EQ(zt_com::registerCategory(CATID_SafeForScripting, 0x409, u"Controls safely scriptable!"), S_OK);
    EXPECT_EQ(value(u"Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", u"409"),
              "Controls safely scriptable!");
}

TEST_F(Registration, CreatingAnUnregisteredClassSaysSo) {
    // Starts as a non-null pointer, so the null check below proves that the failing call cleared
    // it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    // Registration succeeds although this test never creates the file. The class is then found and
    // only loading its module fails, which gives a different error from the one above.
    ASSERT_EQ(zt_com::registerClass(kControl, zt_platform::utf16FromBytes(m_dir.file("missing.so"))), S_OK);
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, &out), CO_E_DLLNOTFOUND);
}

}  // namespace
