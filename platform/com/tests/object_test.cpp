// Reference counting, the module lock count, class factories and GUID texts.
#include <gtest/gtest.h>

#include "platform/com/dispatch.h"
#include "platform/com/server.h"
#include "platform/utf16.h"

namespace {

// Checks object lifetime from three sides: the reference count of an object, the module lock count
// that follows live objects, and the factory that creates them; GUID texts are tested apart from
// these. Probe is the smallest object that can show this, with one method to prove that an
// interface pointer works and a destructor that reports to a global counter. The lock count is
// shared by the whole process, so a test that leaves an object alive disturbs the ones after it.
struct IProbe : IUnknown {
    static constexpr IID iid = zt_com::guid("{6A1F0C3E-2B4D-4E5F-8A9B-0C1D2E3F4A5B}");
    virtual int value() = 0;
};

// Outlives the objects it counts; a test that reads it sets it to 0 first.
int g_destroyed = 0;

class Probe : public zt_com::ComObject<IProbe> {
public:
    ~Probe() override { ++g_destroyed; }
    int value() override { return 42; }
};

TEST(ComObject, ReferencesReachZeroAndTheModuleCountFollows) {
    const long before = zt_com::moduleLockCount();
    g_destroyed = 0;
    auto* p = new Probe();  // the creator's reference
    EXPECT_EQ(zt_com::moduleLockCount(), before + 1);
    EXPECT_EQ(zt_com::serverCanUnloadNow(), S_FALSE);

    IUnknown* unk = nullptr;
    ASSERT_EQ(p->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&unk)), S_OK);
    IProbe* probe = nullptr;
    ASSERT_EQ(unk->QueryInterface(IProbe::iid, reinterpret_cast<void**>(&probe)), S_OK);
    EXPECT_EQ(probe->value(), 42);
    // Identity: IUnknown from any interface is the same pointer.
    IUnknown* again = nullptr;
    ASSERT_EQ(probe->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, unk);

    // A non-null start value, so the null below proves that a failed query clears the out pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(p->QueryInterface(IDispatch::iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(p->QueryInterface(IProbe::iid, nullptr), E_POINTER);

    // One creator's reference and three successful queries make 4, so the releases count down 3,
    // 2, 1 and 0.
    EXPECT_EQ(again->Release(), 3u);
    EXPECT_EQ(probe->Release(), 2u);
    EXPECT_EQ(unk->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(zt_com::moduleLockCount(), before);
}

TEST(ComObject, SmartPointerHoldsExactlyOneReference) {
    g_destroyed = 0;
    {
        auto p = zt_com::ComPtr<Probe>::adopt(new Probe());
        zt_com::ComPtr<Probe> copy = p;
        zt_com::ComPtr<IUnknown> unk;
        ASSERT_EQ(p.as(&unk), S_OK);
        // Moving takes over the reference of the copy without adding one. A leaked reference would
        // leave the destruction count at 0 after the block.
        zt_com::ComPtr<Probe> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ClassFactory, CreatesObjectsAndLockServerHoldsTheModule) {
    // An absolute 0 and not a remembered value, because serverCanUnloadNow answers S_OK at 0
    // alone.
    ASSERT_EQ(zt_com::moduleLockCount(), 0);
    const zt_com::ServerClass classes[] = {{Probe::iid, &zt_com::makeFactory<Probe>}};
    zt_com::ComPtr<IClassFactory> factory;
    EXPECT_EQ(zt_com::serverGetClassObject(classes, IUnknown::iid, IClassFactory::iid, factory.putVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(zt_com::serverGetClassObject(classes, Probe::iid, IClassFactory::iid, factory.putVoid()), S_OK);
    EXPECT_EQ(zt_com::serverCanUnloadNow(), S_FALSE);

    zt_com::ComPtr<IProbe> probe;
    EXPECT_EQ(factory->CreateInstance(factory.get(), IProbe::iid, probe.putVoid()), CLASS_E_NOAGGREGATION);
    // The object is created before the query fails; the factory's own Release then destroys it, so
    // nothing stays in the lock count.
    EXPECT_EQ(factory->CreateInstance(nullptr, IDispatch::iid, probe.putVoid()), E_NOINTERFACE);
    ASSERT_EQ(factory->CreateInstance(nullptr, IProbe::iid, probe.putVoid()), S_OK);
    EXPECT_EQ(probe->value(), 42);

    // Factory, probe and this lock make a count of 3; the two resets leave 1, which the unlock
    // below takes to 0.
    factory->LockServer(TRUE);
    factory.reset();
    probe.reset();
    EXPECT_EQ(zt_com::serverCanUnloadNow(), S_FALSE);
    zt_com::moduleUnlock();  // LockServer(FALSE) without a factory in hand
    EXPECT_EQ(zt_com::serverCanUnloadNow(), S_OK);
}

TEST(Guid, TextFormRoundTripsAndRefusesMalformedTexts) {
    constexpr GUID g = zt_com::guid("{2f8a6c3e-9b05-4d71-b6e2-0c4f7a9d1e83}");
    EXPECT_EQ(g.Data1, 0x2F8A6C3Eu);
    EXPECT_EQ(g.Data4[7], 0x83);
    EXPECT_EQ(zt_com::guidText(g), "{2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1E83}");
    // The text has 38 characters and a terminator, so 39 is the smallest buffer that works and 38
    // yields 0.
    char16_t buf[39];
    EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
    ASSERT_EQ(StringFromGUID2(g, buf, 39), 39);
    CLSID back{};
    ASSERT_EQ(CLSIDFromString(buf, &back), S_OK);
    EXPECT_EQ(back, g);
    // In turn: no braces, one digit short, a hyphen in the wrong place at the right length, and a
    // character that is not hexadecimal.
    for (const char16_t* bad : {u"2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1E83", u"{2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1E8}",
                                u"{2F8A6C3E-9B05-4D71-B6E20C4F7A9D1E83-}", u"{2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1EX3}"})
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << zt_platform::utf8FromUtf16(bad);
}

}  // namespace
