// The in-memory registry tree: paths, typed values, deletion, held nodes.
#include "jlightreg.h"
#include "tests/support/thrown_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using zt_test::takeMessage;

// Turns the expected error into its text so that cases can compare whole messages. When nothing is
// thrown the result is "no error", which shows up as a plain mismatch; exceptions of other types
// pass through.
template <class F>
std::string errorOf(F f) {
    try {
        f();
    } catch (JError* e) {
        return takeMessage(e);
    }
    return "no error";
}

TEST(JLightRegistry, MismatchMessagesNameEveryType) {
    // Every type code of the registry text, and codes it does not name.
    struct Row {
        uint32_t type;
        const char* name;
    } rows[] = {{0, "REG_NONE"},  {1, "REG_SZ"},       {2, "REG_EXPAND_SZ"}, {3, "REG_BINARY"},
                {4, "REG_DWORD"}, {7, "REG_MULTI_SZ"}, {11, "REG_QWORD"},    {5, "UNKNOWN"},
                {6, "UNKNOWN"},   {8, "UNKNOWN"},      {0xFFFF, "UNKNOWN"}};
    JLightRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Types", JREG_KEY_ALL_ACCESS);
    // Eight bytes are enough for the widest fixed-size type in the table, so one buffer serves
    // every row.
    const uint8_t data[8] = {'a', 0, 'b', 0, 0, 0, 0, 0};
    for (const Row& r : rows) {
        EXPECT_STREQ(JLightRegistryKey::typeName(r.type), r.name) << r.type;
        // The same value is overwritten on each pass, so its stored type has to change along with
        // the data.
        key.setValue("v", r.type, data, sizeof data);
        // The read must ask for a type the row doesn't have. A REG_DWORD row is therefore read as
        // a QWORD and all other rows as a DWORD, which also covers REG_QWORD.
        const bool dword = r.type == REG_DWORD;
        const std::string expected = std::string("Type mismatch for light value 'v' of key 'Types' : expected ") +
                                     (dword ? "REG_QWORD" : "REG_DWORD") + ", really is " + r.name;
        EXPECT_EQ(errorOf([&] { dword ? (void)key.readQword("v") : (void)key.readDword("v"); }), expected);
    }
    // The tree is shared by all tests in the process, so each one removes its own branch.
    JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\Types");
}

TEST(JLightRegistry, CreateOpenAndTypedValues) {
    JLightRegistryKey key;
    EXPECT_TRUE(key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\T1\\A\\Log", JREG_KEY_ALL_ACCESS));
    // create returns true only when it made the key; here the path already exists and is merely
    // opened.
    EXPECT_FALSE(JLightRegistryKey().create(JREG_LOCAL_MACHINE, "SOFTWARE\\T1\\A\\Log", JREG_KEY_ALL_ACCESS));
    key.writeDword("Level", 5);
    key.writeQword("Big", 1ull << 40);
    key.writeString("name", "text");
    // Value names are case-sensitive: "name" and "Name" are two separate values.
    key.writeString("Name", "other");
    // The empty name is a value of its own, and the read below reaches it through a null name.
    key.writeBinary("", "\x01\x02", 2);
    uint32_t four = 7;
    // The stated size of 99 is far beyond the four bytes of the variable; the value must still
    // read back as 7.
    key.setValue("wide", REG_DWORD, &four, 99);

    EXPECT_EQ(key.readDword("Level"), 5u);
    EXPECT_EQ(key.readQword("Big"), 1ull << 40);
    EXPECT_EQ(key.readString("name"), "text");
    EXPECT_EQ(key.readBinary(nullptr), std::string("\x01\x02", 2));
    EXPECT_EQ(key.readDword("wide"), 7u);
    std::vector<JRegistryValueInfo> values;
    key.getValues(values);
    // The order is by character code, with capitals before small letters: "", Big, Level, Name,
    // name, wide. That puts "Name" at index 3 and "name" at 4.
    ASSERT_EQ(values.size(), 6u);
    EXPECT_STREQ(values[0].m_szName, "");
    EXPECT_STREQ(values[3].m_szName, "Name");
    EXPECT_STREQ(values[4].m_szName, "name");

    EXPECT_EQ(errorOf([&] { key.readDword("x"); }), "Light value 'x' of key 'Log' not found");
    EXPECT_EQ(errorOf([&] { key.readDword("name"); }),
              "Type mismatch for light value 'name' of key 'Log' : expected REG_DWORD, really is REG_SZ");
    // "text" needs five bytes with its terminator, which is the size the message reports against
    // the three available.
    char small[3];
    EXPECT_EQ(errorOf([&] { key.readString("name", small, 3); }),
              "Light value 'name' of key 'Log' too big for output buffer : values size 5, available 3");
    uint32_t type = 0, size = 0;
    // A null buffer asks for type and size only, so a caller can size its buffer first.
    EXPECT_TRUE(key.queryValue("Big", &type, nullptr, &size, false));
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(key.queryValue("none", &type, nullptr, &size, true));

    JLightRegistryKey other;
    EXPECT_FALSE(other.open(JREG_LOCAL_MACHINE, "SOFTWARE\\T1\\missing\\x", 0, true));
    // The message names the deepest key that exists, T1, and the whole rest of the path that could
    // not be followed.
    EXPECT_EQ(errorOf([&] { other.open(JREG_LOCAL_MACHINE, "SOFTWARE\\T1\\missing\\x", 0, false); }),
              "Light subkey 'missing\\x' of 'T1' not found");
    // The last argument silences only a missing key; an unsupported root throws even when it is
    // true.
    EXPECT_EQ(errorOf([&] { other.open(JREG_CURRENT_USER, "SOFTWARE", 0, true); }),
              "Light key only support HKEY_LOCAL_MACHINE");
    EXPECT_EQ(errorOf([&] { other.readDword("x"); }), "Invalid light key");
    // A failed openSubKey still hands out an object, in the closed state, and the caller has to
    // delete it.
    zt_utils::IRegistryReadAccess* sub = nullptr;
    EXPECT_FALSE(key.openSubKey("none", &sub, true));
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->isClosed());
    delete sub;
    EXPECT_TRUE(JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\T1"));
}

TEST(JLightRegistry, DeletedNodesLiveWhileHeld) {
    JLightRegistryKey deep;
    deep.create(JREG_LOCAL_MACHINE, "SOFTWARE\\T2\\a\\b\\c", 0);
    deep.writeDword("v", 1);
    // Both objects refer to the same node, so closing deep below leaves copy as the holder that
    // keeps it alive.
    JLightRegistryKey copy(deep);
    EXPECT_EQ(errorOf([] { JLightRegistryKey::deleteKey(JREG_CURRENT_USER, "x"); }),
              "Light key only support HKEY_LOCAL_MACHINE");
    EXPECT_TRUE(JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\T2"));
    EXPECT_FALSE(JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\T2"));
    EXPECT_FALSE(JLightRegistryKey().open(JREG_LOCAL_MACHINE, "SOFTWARE\\T2", 0, true));
    deep.close();
    EXPECT_EQ(copy.readDword("v"), 1u);
    // A deleted node still accepts changes to values it already has, but refuses new values and
    // new subkeys.
    copy.writeDword("v", 2);
    EXPECT_EQ(copy.readDword("v"), 2u);
    EXPECT_EQ(errorOf([&] { copy.writeDword("new", 1); }), "Cannot create new value 'new' for deleted key 'c'");
    EXPECT_EQ(errorOf([&] { JLightRegistryKey().create(copy, "x", 0); }),
              "Cannot create subkey 'x' of deleted key 'c'");
}

// Threads create and delete the same keys at once; run under the thread
// sanitizer this checks that every tree access is locked.
TEST(JLightRegistry, CreateDeleteRace) {
    std::atomic<bool> stop{false};
    std::thread creator([&] {
        for (int i = 0; i < 2000; ++i) {
            JLightRegistryKey k;
            try {
                k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Race\\x\\y", 0);
                k.writeDword("n", static_cast<uint32_t>(i));
            } catch (JError* e) {
                // For example, the deletion may fall between create and writeDword, and "n" is
                // then a new value on a deleted key. The catch is needed because an exception that
                // leaves a thread function terminates the process.
                delete e;  // the key was deleted under us
            }
        }
        stop = true;
    });
    std::thread deleter([&] {
        while (!stop) {
            try {
                JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\Race");
            } catch (JError* e) {
                delete e;  // a subkey appeared between the steps
            }
        }
    });
    creator.join();
    deleter.join();
    // The creator's last pass may have left the key behind, or the deleter may have taken it
    // already, so the result is ignored.
    JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\Race");
    EXPECT_FALSE(JLightRegistryKey().open(JREG_LOCAL_MACHINE, "SOFTWARE\\Race", 0, true));
}

}  // namespace
