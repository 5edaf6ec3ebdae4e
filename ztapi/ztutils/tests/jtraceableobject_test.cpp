/*
 * Checks the registry in which each live JTraceableObject is entered under its name, together with
 * its serial and a pointer to its trace word. Masks are set and read by name through static calls,
 * and the effect is observed on the objects and on the creator's own variable. The exact listing
 * sizes hold only while the module has no other such object alive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "jdll.h"
#include "jtraceableobject.h"

namespace {

std::vector<JTraceableObject::ObjectInfo> listing() {
    // listObjects() appends, so the vector has to start empty for its size to be the number of
    // entries.
    std::vector<JTraceableObject::ObjectInfo> out;
    JTraceableObject::listObjects(out);
    return out;
}

std::string bracketed(const void* p) {
    char text[32];
    // Must print the pointer the same way as the default name does, as the two are compared as
    // text.
    std::snprintf(text, sizeof text, "[%p]", p);
    return text;
}

TEST(JTraceableObjectTest, SerialsStartAtZeroAndGrow) {
    // Runs in a process of its own (one test per process), so these are the
    // module's first objects.
    JTraceableObject first(nullptr, "first");
    JTraceableObject second(nullptr, "second");
    EXPECT_EQ(first.getSerial() + 1, second.getSerial());
    auto objects = listing();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].name, "first");
    EXPECT_EQ(objects[1].serial, second.getSerial());
}

TEST(JTraceableObjectTest, DefaultNamesAreAddresses) {
    JTraceableObject a(nullptr), b(nullptr);
    EXPECT_EQ(a.getName(), bracketed(&a));
    EXPECT_EQ(b.getName(), bracketed(&b));
    // Unnamed objects do not displace each other, because their addresses, and so their names,
    // differ.
    EXPECT_EQ(listing().size(), 2u);
    JTraceableObject empty(nullptr, "");
    EXPECT_EQ(empty.getName(), "");
    JTraceableObject other(nullptr, "Unnamed");
    EXPECT_EQ(other.getName(), "Unnamed");
    EXPECT_EQ(listing().size(), 4u);
}

TEST(JTraceableObjectTest, SameNameTheLaterWins) {
    unsigned w1 = 1, w2 = 2;
    auto older = std::make_unique<JTraceableObject>(&w1, "dup");
    auto newer = std::make_unique<JTraceableObject>(&w2, "dup");
    // The second registration has taken over the entry, so one name is listed for two live objects
    // and its mask is the newer one's 2.
    ASSERT_EQ(listing().size(), 1u);
    EXPECT_EQ(JTraceableObject::getTraceMaskByName("dup"), 2u);
    older.reset();  // removes the entry, though it designates the newer one
    EXPECT_TRUE(listing().empty());
    EXPECT_EQ(newer->getName(), "dup");
    // The newer object is still alive, but it can no longer be reached by name.
    EXPECT_FALSE(JTraceableObject::setTraceMask("dup", 7));
}

TEST(JTraceableObjectTest, TraceMasks) {
    JTraceableObject none(nullptr, "none");
    // With a null word and no copy there is nothing to store a mask in: tests are false, setting
    // by name fails and reading by name gives 0.
    EXPECT_EQ(none.getTraceMask(), nullptr);
    EXPECT_FALSE(none.isTraceEnabled(~0u));
    EXPECT_FALSE(JTraceableObject::setTraceMask("none", 1));
    EXPECT_EQ(JTraceableObject::getTraceMaskByName("none"), 0u);

    unsigned creatorWord = 0x40000;
    // The third argument makes the object take its own copy of the word at construction. The next
    // two refer to creatorWord itself, which must therefore outlive them.
    JTraceableObject copied(&creatorWord, "copied", true);
    JTraceableObject shared1(&creatorWord, "shared1");
    JTraceableObject shared2(&creatorWord, "shared2");
    creatorWord = 0;
    EXPECT_TRUE(copied.isTraceEnabled(0x40000));
    EXPECT_FALSE(shared1.isTraceEnabled(0x40000));
    // Writes through to creatorWord, so shared2 changes as well.
    EXPECT_TRUE(JTraceableObject::setTraceMask("shared1", 0x80000));
    EXPECT_EQ(creatorWord, 0x80000u);
    EXPECT_TRUE(shared2.isTraceEnabled(0x80000));
    // Changes only the private copy; creatorWord keeps 0x80000.
    EXPECT_TRUE(JTraceableObject::setTraceMask("copied", 0));
    EXPECT_EQ(creatorWord, 0x80000u);
    EXPECT_FALSE(copied.isTraceEnabled(~0u));
    EXPECT_FALSE(JTraceableObject::setTraceMask("nobody", 1));
    // An unknown name reads as 0, just like an object without a word, so the result alone cannot
    // tell them apart.
    EXPECT_EQ(JTraceableObject::getTraceMaskByName("nobody"), 0u);

    JTraceableObject copiedNull(nullptr, "copiedNull", true);  // copies 0
    EXPECT_NE(copiedNull.getTraceMask(), nullptr);
    EXPECT_FALSE(copiedNull.isTraceEnabled(~0u));
}

TEST(JTraceableObjectTest, ListingAppendsInNameOrder) {
    unsigned word = 5;
    // Created in the order c, a, b so that a listing by age would fail.
    JTraceableObject c(&word, "c"), a(nullptr, "a"), b(&word, "b");
    // The two elements already present must survive, which puts the new entries at indexes 2 to 4.
    std::vector<JTraceableObject::ObjectInfo> out(2);
    JTraceableObject::listObjects(out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[2].name, "a");
    EXPECT_EQ(out[2].flags, nullptr);
    // An entry without a word lists 0 as its value; only the null flags pointer shows that there
    // is none.
    EXPECT_EQ(out[2].flagValue, 0u);
    EXPECT_EQ(out[3].name, "b");
    EXPECT_EQ(out[3].flagValue, 5u);
    EXPECT_EQ(out[4].name, "c");
    EXPECT_EQ(out[4].flags, &word);
}

TEST(JTraceableObjectTest, EachModuleHasItsOwnRegistry) {
    JTraceableObject mine(nullptr, "program");
    JDll a("ZtProbeA", 0), b("ZtProbeB", 0);
    ASSERT_TRUE(a.isLoaded()) << a.getLastError();
    ASSERT_TRUE(b.isLoaded()) << b.getLastError();
    using Register = int (*)(const char*);
    // The cast is not checked by the compiler, so the type must match the function exported by the
    // libraries.
    auto registerA = reinterpret_cast<Register>(a.getProcAddress("zt_probe_register"));
    auto registerB = reinterpret_cast<Register>(b.getProcAddress("zt_probe_register"));
    ASSERT_TRUE(registerA && registerB);
    EXPECT_EQ(registerA("a1"), 1);
    EXPECT_EQ(registerA("a2"), 2);
    // B starts again at 1 although A already holds two objects, so the two do not share a
    // registry.
    EXPECT_EQ(registerB("b1"), 1);
    auto objects = listing();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "program");
}

}  // namespace

namespace {

TEST(JTraceableObjectTest, TraceWordSwitchedWhileAnotherThreadTests) {
    // Declared before the object that points to it and before the thread that tests it; both use
    // it until the join.
    unsigned word = 0;
    JTraceableObject traced(&word, "switched");
    std::atomic<bool> stop{false};
    std::atomic<long> seen{0};
    std::thread tester([&] {
        while (!stop)
            if (traced.isTraceEnabled(0x40000)) ++seen;
    });
    // Odd rounds switch the bit on and even rounds switch it off, while the other thread keeps
    // testing it.
    for (int i = 0; i < 2000; ++i) JTraceableObject::setTraceMask("switched", (i & 1) ? 0x40000 : 0);
    // The bit has to stay on from here, since the wait below ends only once the tester has seen
    // it.
    JTraceableObject::setTraceMask("switched", 0x40000);
    while (seen == 0) std::this_thread::yield();
    stop = true;
    tester.join();
    EXPECT_GT(seen.load(), 0);
}

}  // namespace
