// The registry interface contract, run over both key classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "jlightreg.h"
#include "jregistry.h"
#include "jregistryw.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs each test once per key class, and K's static deleteKey clears the shared test path before
// and after it, so values written through one class or by an earlier test can't leak into the
// next.
template <class K>
class RegistryContract : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        // The variable must name the fresh folder before the store is reset, and the reset must
        // come before deleteKey, the first registry call of the test.
        setenv("ZT_REGISTRY_DIR", dir_.c_str(), 1);
        zt_platform::reg_store_reset();
        K::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\Contract");
    }
    void TearDown() override { K::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\Contract"); }
    zt_test::TempDir temp_{"zt_regcontract"};
    std::string dir_;
};

using KeyClasses = ::testing::Types<JSystemRegistryKey, JLightRegistryKey>;
TYPED_TEST_SUITE(RegistryContract, KeyClasses);

TYPED_TEST(RegistryContract, ValuesKeysAndCopies) {
    TypeParam key;
    EXPECT_TRUE(key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Contract\\A", JREG_KEY_ALL_ACCESS));
    // A second create of the same path still opens it but returns false, because the result tells
    // whether the key was new.
    EXPECT_FALSE(TypeParam().create(JREG_LOCAL_MACHINE, "SOFTWARE\\Contract\\A", JREG_KEY_ALL_ACCESS));
    zt_utils::IRegistryWriteAccess& w = key;
    zt_utils::IRegistryReadAccess& r = key;
    w.writeDword("d", 7);
    w.writeQword("q", 1ull << 40);
    w.writeString("s", "text");
    w.writeBinary("b", "\x00\x01", 2);
    EXPECT_EQ(r.readDword("d"), 7u);
    EXPECT_EQ(r.readQword("q"), 1ull << 40);
    EXPECT_EQ(r.readString("s"), "text");
    EXPECT_EQ(r.readBinary("b"), std::string("\x00\x01", 2));
    uint32_t number = 0;
    EXPECT_FALSE(r.tryReadDword("none", number));
    // The library throws JError by pointer, so the inner handler frees it and throws an int for
    // EXPECT_THROW to match. The string must be longer than four bytes, since a shorter one can be
    // read as a dword by the system class.
    EXPECT_THROW(
        try { r.readDword("s"); } catch (JError* e) {
            delete e;
            throw 1;
        },
        int);
    std::vector<JRegistryValueInfo> values;
    r.getValues(values);
    EXPECT_EQ(values.size(), 4u);
    EXPECT_TRUE(w.deleteValue("d"));
    EXPECT_FALSE(w.deleteValue("d"));

    TypeParam sub;
    // Both levels are made in one call, so B exists although nothing creates it by name.
    sub.create(key, "B\\C", JREG_KEY_ALL_ACCESS);
    sub.writeDword("x", 1);
    EXPECT_TRUE(zt_utils::copyRegistryKey<TypeParam>(JREG_LOCAL_MACHINE, "SOFTWARE\\Contract\\Copy", JREG_LOCAL_MACHINE,
                                                     "SOFTWARE\\Contract\\A", false, false));
    TypeParam copied;
    ASSERT_TRUE(copied.open(JREG_LOCAL_MACHINE, "SOFTWARE\\Contract\\Copy\\B\\C", JREG_KEY_READ, true));
    EXPECT_EQ(copied.readDword("x"), 1u);
    copied.close();
    sub.close();
    // B still has the subkey C, so this also shows that deleteKey takes the whole subtree.
    EXPECT_TRUE(w.deleteKey("B"));
    EXPECT_FALSE(TypeParam().open(key, "B", JREG_KEY_READ, true));
}

TYPED_TEST(RegistryContract, ListingsReplaceWhatTheCallersVectorHeld) {
    TypeParam key, sub;
    ASSERT_TRUE(key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Contract\\One", JREG_KEY_ALL_ACCESS));
    sub.create(key, "Only", JREG_KEY_ALL_ACCESS);
    key.writeDword("v", 1);
    zt_utils::IRegistryReadAccess& r = key;

    // A vector reused from an earlier listing, as a walker over a tree does.
    std::vector<JRegistrySubKeyInfo> keys(5);
    // Both vectors start larger than the real listing; a listing that appended would end with 6
    // keys and 4 values instead of 1 and 1.
    std::vector<JRegistryValueInfo> values(3);
    r.getSubKeys(keys);
    r.getValues(values);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_STREQ(keys[0].m_szName, "Only");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_STREQ(values[0].m_szName, "v");
    EXPECT_EQ(values[0].m_dwType, static_cast<uint32_t>(REG_DWORD));
}

}  // namespace
