// JSystemRegistryKey and the model types over a registry store in a
// temporary folder.
#include "jregistryw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "JLog.h"
#include "jerror.h"
#include "modeltypes.h"
#include "tests/support/temp_dir.h"

namespace {

// Appends a copy of each message to a vector owned by the fixture. That vector must outlive the
// output, which is why TearDown removes all outputs while logged_ still exists.
class Captured : public JLog::GenericOutput {
public:
    explicit Captured(std::vector<JLogMsg>* sink) : GenericOutput("captured"), m_pSink(sink) {}
    void write(const JLogMsg& msg) override { m_pSink->push_back(msg); }

private:
    std::vector<JLogMsg>* m_pSink;
};

// Gives each test an empty store, a log that goes to logged_ alone, and key_ open on
// SOFTWARE\Test.
class SystemRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        ::setenv("ZT_REGISTRY_DIR", dir_.c_str(), 1);
        // Must follow the setenv and precede the first key, so that key_ is created in this test's
        // folder.
        zt_platform::reg_store_reset();
        JLog::removeAllOutputs();
        JLog::addLogOutput(new Captured(&logged_));
        key_.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Test", JREG_KEY_ALL_ACCESS);
    }
    void TearDown() override {
        // The key is closed and the store reset here, while the temporary folder still exists;
        // temp_ is destroyed after TearDown.
        key_.close();
        JLog::removeAllOutputs();
        zt_platform::reg_store_reset();
    }
    // Runs f, which must throw a JSysError; returns its code and text.
    template <class F>
    static std::pair<std::uint32_t, std::string> failure(F f) {
        try {
            f();
        } catch (JSysError* e) {
            // Code and text are copied out before the error is deleted. The two fallback results
            // carry codes that no test here expects, so a wrong kind of error, or none, shows up
            // as a failed comparison.
            std::pair<std::uint32_t, std::string> r{e->getCode(), e->getFunction()};
            delete e;
            return r;
        } catch (JError* e) {
            delete e;
            return {0xFFFFFFFF, "not a JSysError"};
        }
        return {0, "no error"};
    }
    // Returns the stored bytes without text conversion. The size goes in as the room in buf, 64,
    // and comes back as the length of the value, so longer values are outside its use.
    std::string raw(const char* name) {
        std::uint32_t type = 0, size = 64;
        unsigned char buf[64];
        key_.queryValue(name, &type, buf, &size, false);
        return std::string(reinterpret_cast<char*>(buf), size);
    }
    zt_test::TempDir temp_{"zt_sysreg"};
    std::string dir_;
    std::vector<JLogMsg> logged_;
    JSystemRegistryKey key_;
};

TEST_F(SystemRegistry, OpenCreateAndTheirErrors) {
    JSystemRegistryKey k;
    // The last argument decides how a missing key is reported: true gives false as the result,
    // false throws with Windows code 2, file not found. The object stays closed either way.
    EXPECT_FALSE(k.open(JREG_LOCAL_MACHINE, "SOFTWARE\\Velarion\\Log", JREG_KEY_READ, true));
    EXPECT_TRUE(k.isClosed());
    auto f = failure([&] { k.open(JREG_LOCAL_MACHINE, "SOFTWARE\\Velarion\\Log", JREG_KEY_READ, false); });
    EXPECT_EQ(f.first, 2u);
    EXPECT_EQ(f.second, "Function=RegOpenKeyEx, key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Velarion\\Log");
    EXPECT_TRUE(k.isClosed());

    EXPECT_TRUE(k.create(JREG_CURRENT_USER, "A\\B", JREG_KEY_ALL_ACCESS));
    // Key names ignore case, so "a\b" finds the existing "A\B" and create reports that nothing new
    // was made.
    EXPECT_FALSE(k.create(JREG_CURRENT_USER, "a\\b", JREG_KEY_ALL_ACCESS));
    EXPECT_TRUE(k.open(JREG_CURRENT_USER, "A", JREG_KEY_READ, false));
    // The copy has a handle of its own and stays usable after the original is closed.
    JSystemRegistryKey copy(k);
    k.close();
    EXPECT_FALSE(copy.isClosed());
    JSystemRegistryKey child;
    EXPECT_TRUE(child.open(copy, "B", JREG_KEY_READ, false));

    // The message joins root, separator and machine name, which gives three backslashes in a row:
    // one from the join and two from the name. Code 53 is the Windows error for a network path not
    // found.
    f = failure([&] { k.connect("\\\\elsewhere", JREG_LOCAL_MACHINE); });
    EXPECT_EQ(f.first, 53u);
    EXPECT_EQ(f.second, "Function=RegConnectRegistry, key=HKEY_LOCAL_MACHINE\\\\\\elsewhere");
    // A null machine name means the local registry, so the key made in SetUp can be reached
    // through it.
    k.connect(nullptr, JREG_LOCAL_MACHINE);
    EXPECT_TRUE(child.open(k, "SOFTWARE\\Test", JREG_KEY_READ, false));

    // Root names are known for the predefined roots alone. key_ is an ordinary opened key, so its
    // errors say UNKNOWN HKEY followed by the value name.
    f = failure([&] { key_.readDword("Model"); });
    EXPECT_EQ(f.first, 2u);
    EXPECT_EQ(f.second, "Function=RegQueryValueEx, key=UNKNOWN HKEY\\Model");
    // A key that was never opened fails with code 6, invalid handle, and does not count as a
    // missing value.
    JSystemRegistryKey closed;
    f = failure([&] { closed.readDword("x"); });
    EXPECT_EQ(f.first, 6u);

    JSystemRegistryKey readOnly;
    readOnly.open(JREG_LOCAL_MACHINE, "SOFTWARE\\Test", JREG_KEY_READ, false);
    // The access asked for at open stays with the handle: the value could be written through key_,
    // but here it fails with code 5, access denied.
    f = failure([&] { readOnly.writeDword("x", 1); });
    EXPECT_EQ(f.first, 5u);
    EXPECT_EQ(f.second, "Function=RegSetValueEx, key=UNKNOWN HKEY\\x");
}

TEST_F(SystemRegistry, NumbersAreReadFromTheStoredBytes) {
    key_.writeString("One", "1");
    // The text is stored as UTF-16 with its terminator, 31 00 00 00. Read as a little-endian dword
    // that is 0x31; the number readers don't check the value's type.
    EXPECT_EQ(raw("One"), std::string("1\0\0\0", 4));
    EXPECT_EQ(key_.readDword("One"), 0x31u);
    key_.writeBinary("Short", "\x7f", 1);
    // All bits are set beforehand so that a byte the read failed to clear would show in the
    // result.
    std::uint32_t d = 0xFFFFFFFF;
    EXPECT_TRUE(key_.tryReadDword("Short", d));
    EXPECT_EQ(d, 0x7Fu);  // the bytes after a short value are zero
    // The same check for eight bytes: the four stored ones fill the low half and the high half
    // must become zero.
    std::uint64_t q = ~0ULL;
    EXPECT_TRUE(key_.tryReadQword("One", q));
    EXPECT_EQ(q, 0x31u);

    key_.writeQword("Q", 0x1122334455667788ULL);
    EXPECT_EQ(key_.readQword("Q"), 0x1122334455667788ULL);
    // Eight bytes don't fit a dword, which gives code 234, more data. The try form returns false
    // for a missing value only; other errors still throw.
    auto f = failure([&] { key_.tryReadDword("Q", d); });
    EXPECT_EQ(f.first, 234u);
    EXPECT_EQ(f.second, "Function=RegQueryValueEx, key=UNKNOWN HKEY\\Q");

    d = 5;
    EXPECT_FALSE(key_.tryReadDword("missing", d));
    EXPECT_EQ(d, 5u);
    bool b = false;
    EXPECT_FALSE(key_.tryReadBool("missing", b));
    EXPECT_FALSE(b);
    key_.writeDword("Two", 2);
    // Any nonzero number counts as true, not just 1.
    EXPECT_TRUE(key_.tryReadBool("Two", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(key_.readBool("Two"));
    EXPECT_EQ(key_.readString("Two"), "\x02");  // four bytes read as two units
}

TEST_F(SystemRegistry, StringsAreUtf16InTheStore) {
    key_.writeString("E", "\xC3\xA9");
    // U+00E9 takes two bytes in UTF-8 but one unit in the store, E9 00, followed by the two-byte
    // terminator.
    EXPECT_EQ(raw("E"), std::string("\xE9\0\0\0", 4));
    EXPECT_EQ(key_.readString("E"), "\xC3\xA9");
    // This character lies above U+FFFF, so it is stored as a surrogate pair and has to be joined
    // again on reading.
    key_.writeString("Emoji", "\xF0\x9F\x98\x80");
    EXPECT_EQ(key_.readString("Emoji"), "\xF0\x9F\x98\x80");
    key_.writeString(nullptr, nullptr);  // default value, empty text
    EXPECT_EQ(key_.readString(""), "");

    // Three units with no terminator: the reader must stop at the stored size and not look for a
    // zero beyond it.
    key_.setValue("NoTerm", REG_SZ, "a\0b\0c\0", 6);
    EXPECT_EQ(key_.readString("NoTerm"), "abc");
    key_.setValue("Empty", REG_SZ, "", 0);
    EXPECT_EQ(key_.readString("Empty"), "");
    key_.writeString("Long", "abcdef");
    // Room for three characters and the terminator, so the longer text is cut to "abc" and does
    // not fail.
    char buf[4];
    EXPECT_STREQ(key_.readString("Long", buf, sizeof buf), "abc");
    std::string s = "keep";
    EXPECT_FALSE(key_.tryReadString("missing", s));
    EXPECT_EQ(s, "keep");

    // Binary data is stored unconverted, so the zero in the middle survives. The buffer form
    // returns the number of bytes stored, 3, not the room offered.
    key_.writeBinary("Bin", "a\0b", 3);
    EXPECT_EQ(key_.readBinary("Bin"), std::string("a\0b", 3));
    unsigned char out[8];
    EXPECT_EQ(key_.readBinary("Bin", out, sizeof out), 3u);
    EXPECT_FALSE(key_.tryReadBinary("missing", s));
}

TEST_F(SystemRegistry, ListingsAndRecords) {
    key_.writeString("abc", "abc");
    // Three UTF-16 units: x, the end of that string and the end of the list.
    key_.setValue("Multi", REG_MULTI_SZ, "x\0\0\0\0\0", 6);
    key_.writeDword("D", 9);
    std::vector<JRegistryValueInfo> values(3);
    key_.getValues(values);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_STREQ(values[0].m_szName, "abc");
    EXPECT_EQ(values[0].m_dwType, REG_SZ);
    // A listing converts REG_SZ data to narrow text, so the eight stored bytes of "abc" show as
    // four with the terminator. The REG_MULTI_SZ value is left as stored and keeps its 6 bytes.
    ASSERT_EQ(values[0].m_dwSize, 4u);
    EXPECT_EQ(std::memcmp(values[0].m_pData, "abc\0", 4), 0);
    ASSERT_EQ(values[1].m_dwSize, 6u);
    EXPECT_EQ(std::memcmp(values[1].m_pData, "x\0\0\0\0\0", 6), 0);
    EXPECT_EQ(values[2].m_dwSize, 4u);

    JRegistryValueInfo* array = nullptr;
    std::int32_t count = -1;
    // This form allocates the array, and the caller frees it with delete[].
    key_.getValues(&array, &count);
    EXPECT_EQ(count, 3);
    delete[] array;
    JSystemRegistryKey empty;
    empty.create(key_, "Empty", JREG_KEY_ALL_ACCESS);
    // The array pointer is stale and count is 3 at this point, so the null and the zero checked
    // next must come from this call.
    empty.getValues(&array, &count);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);

    JSystemRegistryKey k;
    k.create(key_, "Sub2", JREG_KEY_ALL_ACCESS);
    std::vector<JRegistrySubKeyInfo> keys(5);
    key_.getSubKeys(keys);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_STREQ(keys[0].m_szName, "Empty");
    EXPECT_STREQ(keys[1].m_szName, "Sub2");
    EXPECT_TRUE(JTime(std::uint64_t(13e15)) < keys[1].m_oLastWriteTime);  // after 2012

    JRegistryValueInfo src;
    std::uint8_t byte = 1;
    src.m_pData = &byte;  // size 0: the copy owns nothing
    JRegistryValueInfo copy(src);
    EXPECT_EQ(copy.m_pData, nullptr);
    // Cleared before src is destroyed, because it points at a stack variable that must not be
    // freed.
    src.m_pData = nullptr;
    JRegistryValueInfo assigned;
    // Assignment makes a deep copy: the bytes are equal but the buffers differ, so each record can
    // free its own.
    assigned = values[0];
    EXPECT_NE(assigned.m_pData, values[0].m_pData);
    EXPECT_EQ(std::memcmp(assigned.m_pData, "abc\0", 4), 0);

    // An object is handed back even when the subkey is missing, in a closed state, so the caller
    // has to delete it whatever the result was.
    zt_utils::IRegistryReadAccess* sub = nullptr;
    EXPECT_FALSE(key_.openSubKey("Nope", &sub, true));
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->isClosed());
    delete sub;
    EXPECT_TRUE(key_.openSubKey("Sub2", &sub, true));
    EXPECT_FALSE(sub->isClosed());
    delete sub;
}

TEST_F(SystemRegistry, DeletingTreesAndValues) {
    JSystemRegistryKey k;
    // One call makes T, a, b and c, and the next adds d beside b, so the delete has to go down
    // several levels and across siblings.
    k.create(key_, "T\\a\\b\\c", JREG_KEY_ALL_ACCESS);
    k.create(key_, "T\\a\\d", JREG_KEY_ALL_ACCESS);
    k.close();
    EXPECT_TRUE(key_.deleteKey("T"));
    EXPECT_FALSE(k.open(key_, "T", JREG_KEY_READ, true));
    EXPECT_FALSE(key_.deleteKey("T"));
    EXPECT_FALSE(key_.deleteValue("nothing"));
    key_.writeDword("v", 1);
    // Value names ignore case as well: "V" removes "v".
    EXPECT_TRUE(key_.deleteValue("V"));

    k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Test\\X\\Y", JREG_KEY_ALL_ACCESS);
    k.close();
    // The static form starts from a root and a path and needs no open parent, but takes the
    // subtree in the same way.
    EXPECT_TRUE(JSystemRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\Test\\X"));
    EXPECT_FALSE(k.open(JREG_LOCAL_MACHINE, "SOFTWARE\\Test\\X", JREG_KEY_READ, true));
    key_.flush();
}

TEST_F(SystemRegistry, SaveAndRestore) {
    JSystemRegistryKey k;
    k.create(key_, "Tree\\Leaf", JREG_KEY_ALL_ACCESS);
    k.writeString("Name", "leaf");
    JSystemRegistryKey tree;
    tree.open(key_, "Tree", JREG_KEY_ALL_ACCESS, false);
    std::string file = dir_ + "/tree.sav";
    tree.save(file.c_str());
    // Saving doesn't overwrite: the file from the first call is still there, so the second fails
    // with code 183, already exists.
    auto f = failure([&] { tree.save(file.c_str()); });
    EXPECT_EQ(f.first, 183u);
    // Searching backwards from position 0 makes this a test of how the message starts; the text
    // after the separator is left open.
    EXPECT_EQ(f.second.rfind("Function=RegSaveKey, key=UNKNOWN HKEY\\", 0), 0u);

    JSystemRegistryKey copy;
    copy.create(JREG_CURRENT_USER, "Copy", JREG_KEY_ALL_ACCESS);
    // The saved tree's content goes directly into the target, so Leaf appears under Copy with no
    // Tree level between.
    copy.restore(file.c_str(), 0);
    JSystemRegistryKey leaf;
    ASSERT_TRUE(leaf.open(copy, "Leaf", JREG_KEY_READ, true));
    EXPECT_EQ(leaf.readString("Name"), "leaf");
}

TEST_F(SystemRegistry, ModelTypes) {
    EXPECT_STREQ(ZTModelType::getModelName(20), "Unknown");
    EXPECT_STREQ(ZTModelType::getModelName(-1), "Unknown");
    EXPECT_EQ(ZTModelType::getModelNameString(5), "Orbiton 3100");
    // Names match whole and without regard to case. The shortened "Orbiton 310" and the empty name
    // fall back to 0, the same number that "Unknown" has.
    struct Case {
        const char* name;
        int type;
    } names[] = {{"orbiton 3100", 5},       {"_unused1_", 6},   {"Unknown", 0},
                 {"LINUX WORKSTATION", 19}, {"Orbiton 310", 0}, {"", 0}};
    for (const auto& c : names) EXPECT_EQ(ZTModelType::modelFromName(c.name), c.type) << c.name;

    // Neither registry key exists yet, so both types become 0 and each lookup logs its own
    // warning, hardware first.
    ZTModelType none;
    EXPECT_EQ(none.hardwareType, 0);
    EXPECT_EQ(none.softwareType, 0);
    ASSERT_EQ(logged_.size(), 2u);
    EXPECT_EQ(logged_[0].level, JLOG_WARNING);
    EXPECT_EQ(logged_[0].text, "ZTModelType::getModelHardwareType: unknown model type.\n");
    EXPECT_EQ(logged_[1].text, "getModelSoftwareType: unknown model type.\n");
    EXPECT_EQ(ZTModelType::defaultSoftwareType(), 0);

    JSystemRegistryKey hw, sw;
    hw.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Velarion\\ProtoImage", JREG_KEY_ALL_ACCESS);
    sw.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Velarion\\Kestrove Services", JREG_KEY_ALL_ACCESS);
    logged_.clear();
    // Once the key exists, the missing value makes the read throw; the query catches that, logs it
    // and returns 0.
    EXPECT_EQ(ZTModelType::queryHardwareModel(), 0);  // key without "Model": logged, 0
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].className, "Exception CATCH");

    hw.writeString("Model", "orbiton 1600");
    sw.writeString("Model", "Unknown");
    // The default software type follows from the hardware type, 15 giving 16, and doesn't look at
    // the software name stored above.
    EXPECT_EQ(ZTModelType::defaultSoftwareType(), 16);
    logged_.clear();
    // A software name that is present but unknown stays 0 and is logged; the default of 16 is not
    // put in its place.
    ZTModelType model;
    EXPECT_EQ(model.hardwareType, 15);
    EXPECT_EQ(model.softwareType, 0);
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].text, "getModelSoftwareType: unknown model type.\n");
    sw.writeString("Model", "Veskora HD 4005");
    EXPECT_EQ(ZTModelType::getModelSoftwareType(), 17);
}

}  // namespace
