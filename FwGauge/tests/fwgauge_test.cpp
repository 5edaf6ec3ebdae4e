// fwGaugebyFilename through the dispatch table on real files, the module's
// class objects and unloading, and its resources.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FwGauge/fwgauge_ctrl.h"
#include "FwGauge/fwgauge_ids.h"
#include "FwGauge/resources.h"
#include "platform/com/server.h"
#include "platform/win_library.h"
#include "platform/win_version.h"
#include "tests/support/temp_dir.h"

using zt_com::ComPtr;
using zt_com::Variant;

namespace {

// Loads the built module and creates the control through its exported entry points and class
// factory, so the tests take the same route as a container. Each test gets a new control and its
// own temporary folder.
class FwGauge : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryA(ZT_FWGAUGE_MODULE);
        // A failed ASSERT ends SetUp at once, but TearDown still runs, which is why that method
        // tests m_module before freeing it.
        ASSERT_NE(m_module, nullptr) << ZT_FWGAUGE_MODULE;
        m_getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(m_module, "DllGetClassObject"));
        m_canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(m_module, "DllCanUnloadNow"));
        ASSERT_NE(m_getClassObject, nullptr);
        ASSERT_NE(m_canUnloadNow, nullptr);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(m_getClassObject(fwgauge::kControlClsid, IClassFactory::iid, factory.putVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IDispatch::iid, m_control.putVoid()), S_OK);
    }
    void TearDown() override {
        // The control must go before the library: its code and vtables lie in the module, and
        // releasing it after FreeLibrary would call into unmapped memory.
        m_control.reset();
        if (m_module) FreeLibrary(m_module);
    }

    // The method through IDispatch, as a page's script calls it.
    bool check(const std::string& path) {
        const Variant arg{std::string_view(path)};
        Variant result;
        // A false answer from the check is still a successful call, so S_OK is expected even for
        // files that fail or do not exist.
        const HRESULT hr = zt_com::invokeDispatch(m_control.get(), fwgauge::kDispidFwGaugeByFilename, DISPATCH_METHOD,
                                                  {static_cast<const VARIANT*>(&arg), 1}, &result);
        EXPECT_EQ(hr, S_OK) << path;
        EXPECT_EQ(result.vt, VT_BOOL) << path;
        // VARIANT_TRUE is -1 while the method's own TRUE is 1, so this catches a BOOL copied into
        // the variant without conversion.
        EXPECT_TRUE(result.boolVal == VARIANT_TRUE || result.boolVal == VARIANT_FALSE);
        return result.boolVal == VARIANT_TRUE;
    }

    // A firmware file of size bytes (at least 7) whose trailer bytes at
    // size - 7 .. size - 5 are a, b, c; the rest is filler.
    std::string firmware(const std::string& name, int a, int b, int c, std::size_t size = 64) {
        // The filler is not zero, so a trailer read from the wrong place shows up: with A taken
        // one byte too early, the check would see 0x5A, skip the name test and answer true where
        // false is expected.
        std::string bytes(size, '\x5A');
        // With the default size of 64 the three bytes land at offsets 57, 58 and 59. The casts
        // keep the low eight bits, so 255 is stored as 0xFF.
        bytes[size - 7] = char(a), bytes[size - 6] = char(b), bytes[size - 5] = char(c);
        return m_dir.write(name, bytes);
    }

    zt_test::TempDir m_dir{"zt_fwgauge"};
    HMODULE m_module = nullptr;
    DllGetClassObjectFn m_getClassObject = nullptr;
    DllCanUnloadNowFn m_canUnloadNow = nullptr;
    ComPtr<IDispatch> m_control;
};

// One row for each model byte, whereas the control's own table covers 11 to 13 with a single
// range.
struct NameRow {
    int c;
    const char* familyEleven;
    const char* otherFamily;
};

// The name table, written out independently of the control's.
const NameRow kNames[] = {
    {11, "talvek16.hex", "quelda16.hex"},       {12, "talvek16.hex", "quelda16.hex"},
    {13, "talvek16.hex", "quelda16.hex"},       {21, "morvanepro16.hex", "queldapro16.hex"},
    {22, "morvanepro8.hex", "queldapro8.hex"},  {23, "morvanepro4.hex", "queldapro4.hex"},
    {24, "morvane16.hex", "queldabasic16.hex"}, {25, "morvane8.hex", "queldabasic8.hex"},
    {26, "morvane4.hex", "queldabasic4.hex"},
};

// Runs nine models against four family bytes, with one right and one wrong name for each pair, 72
// checks in all.
TEST_F(FwGauge, EveryModelRowAcceptsItsNameAndRefusesTheOtherColumn) {
    for (const NameRow& row : kNames) {
        // 11 selects the first column. 0, 12 and 255 all select the second, which shows that it
        // serves any other value and not just one neighbour.
        for (int b : {11, 0, 12, 255}) {
            const bool eleven = b == 11;
            const std::string dir = m_dir.file("c" + std::to_string(row.c) + "b" + std::to_string(b));
            // Each pair gets its own folder because models 11 to 13 share their file names.
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            const std::string sub = "c" + std::to_string(row.c) + "b" + std::to_string(b) + "/";
            const char* right = eleven ? row.familyEleven : row.otherFamily;
            const char* wrong = eleven ? row.otherFamily : row.familyEleven;
            EXPECT_TRUE(check(firmware(sub + right, 0, b, row.c))) << "C " << row.c << " B " << b << " " << right;
            EXPECT_FALSE(check(firmware(sub + wrong, 0, b, row.c))) << "C " << row.c << " B " << b << " " << wrong;
        }
    }
}

TEST_F(FwGauge, ModelsWithoutARowFailWhateverTheName) {
    // The values sit at the edges of the table's ranges: 10 and 14 around 11 to 13, 20 and 27
    // around 21 to 26, and 0 and 255 at the ends of a byte.
    for (int c : {0, 10, 14, 20, 27, 255}) {
        for (const NameRow& row : kNames) {
            EXPECT_FALSE(check(firmware(row.familyEleven, 0, 11, c))) << "C " << c << " " << row.familyEleven;
            EXPECT_FALSE(check(firmware(row.otherFamily, 0, 12, c))) << "C " << c << " " << row.otherFamily;
        }
    }
}

TEST_F(FwGauge, AFileWhoseFirstTrailerByteIsSetNeedsNoCheck) {
    // 0x80 and 0xFF are negative when read as signed char, so a test for "greater than zero" on
    // such a type would miss them.
    for (int a : {1, 0x80, 0xFF}) {
        // Model 99 has no row, so true here means that A decided before the table was consulted.
        EXPECT_TRUE(check(firmware("anything.bin", a, 11, 99))) << a;
        // For B 11 and C 12 the table asks for talvek16.hex; the other column's name passes only
        // because A is set.
        EXPECT_TRUE(check(firmware("quelda16.hex", a, 11, 12))) << a;
    }
}

TEST_F(FwGauge, TheComparisonIsCaseSensitive) {
    EXPECT_TRUE(check(firmware("talvek16.hex", 0, 11, 12)));
    const std::string name = "talvek16.hex";
    // Raises one letter at a time, giving nine variants, so a comparison that ignores case in just
    // part of the name is caught too.
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The digits and the dot have no upper case, and the arithmetic below would turn them into
        // unrelated characters.
        if (name[i] < 'a' || name[i] > 'z') continue;
        std::string upper = name;
        upper[i] = char(upper[i] - 'a' + 'A');
        EXPECT_FALSE(check(firmware(upper, 0, 11, 12))) << upper;
    }
    // B 12 and C 21 lead to queldapro16.hex; the next line tries the first column's name with the
    // same bytes.
    EXPECT_TRUE(check(firmware("queldapro16.hex", 0, 12, 21)));
    EXPECT_FALSE(check(firmware("morvanepro16.hex", 0, 12, 21)));
}

TEST_F(FwGauge, OnlyTheOwnNameCountsWhateverTheFolderOrSeparator) {
    // Folders named like firmware files change nothing.
    ASSERT_EQ(::mkdir(m_dir.file("talvek16.hex").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(m_dir.file("talvek16.hex/deeper").c_str(), 0700), 0);
    // The outer folder bears the name of another model's file. B 11 and C 25 ask for morvane8.hex,
    // so a check that looked at the first path component would fail here.
    const std::string inFolders = firmware("talvek16.hex/deeper/morvane8.hex", 0, 11, 25);
    EXPECT_TRUE(check(inFolders));
    EXPECT_TRUE(check(firmware("morvane8.hex", 0, 11, 25)));
    // "\" separates folders as "/" does.
    EXPECT_TRUE(check(m_dir.file("talvek16.hex\\deeper\\morvane8.hex")));
    // ":" ends the folder part too: the own name of "model:morvane8.hex" is
    // "morvane8.hex".
    EXPECT_TRUE(check(firmware("model:morvane8.hex", 0, 11, 25)));
    // The own name is what follows the colon, "copy", although the path contains the expected
    // name.
    EXPECT_FALSE(check(firmware("morvane8.hex:copy", 0, 11, 25)));
}

// Each case fails at a different point: opening, the empty path test, the file type, the length,
// and the file type again for a FIFO.
TEST_F(FwGauge, UnreadableFilesAnswerFalse) {
    EXPECT_FALSE(check(m_dir.file("missing.hex")));
    EXPECT_FALSE(check(""));
    ASSERT_EQ(::mkdir(m_dir.file("folder").c_str(), 0700), 0);
    // A folder can be opened read-only, so it is the regular-file test that rejects it.
    EXPECT_FALSE(check(m_dir.file("folder")));
    // Six bytes: A would lie before the file's start.
    EXPECT_FALSE(check(m_dir.write("talvek16.hex", std::string("\x00\x0B\x0C\x00\x00\x00", 6))));
    // The explicit length is needed because the data starts with a zero byte; without it the
    // string would be empty. With seven bytes A is at offset 0, B is 0x0B (11) and C is 0x0C (12),
    // which asks for talvek16.hex.
    EXPECT_TRUE(check(m_dir.write("talvek16.hex", std::string("\x00\x0B\x0C\x00\x00\x00\x00", 7))))
        << "seven bytes are enough";
    // A FIFO without a writer neither blocks the check nor passes it.
    const std::string fifo = m_dir.file("morvane8.hex");
    // The name is one the table knows, but no trailer is ever read from the FIFO.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    // O_NONBLOCK lets the read-only open succeed at once without a writer, and the type test then
    // gives false.
    EXPECT_FALSE(check(fifo));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FwGauge, AFileAnotherProgramHasOpenIsCheckedAllTheSame) {
    const std::string path = firmware("talvek16.hex", 0, 11, 12);
    // Stays open across the first check, so the control has to open a file that already has a
    // writer.
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(check(path));
    // The check left the file as it was for the other program.
    EXPECT_EQ(::write(writer, "\x01", 1), 1);
    ::close(writer);
    EXPECT_TRUE(check(path)) << "A is 1 now";
}

TEST_F(FwGauge, DispatchNamesAndArgumentsOfTheMethod) {
    DISPID id = 0;
    ASSERT_EQ(zt_com::dispatchIdOf(m_control.get(), u"fwGaugebyFilename", &id), S_OK);
    EXPECT_EQ(id, 1);
    // The failure shows that names outside the dispatch map are refused.
    EXPECT_EQ(zt_com::dispatchIdOf(m_control.get(), u"AboutBox", &id), DISP_E_UNKNOWNNAME);
    Variant result;
    // The id is known but its one argument is absent.
    EXPECT_EQ(zt_com::invokeDispatch(m_control.get(), 1, DISPATCH_METHOD, {}, &result), DISP_E_BADPARAMCOUNT);
    // This call has no argument either, yet the answer concerns the id: the member is looked up
    // before its arguments are counted.
    EXPECT_EQ(zt_com::invokeDispatch(m_control.get(), 2, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    // A number is taken as its text: a file named "5" in the current folder.
    const Variant five{LONG(5)};
    // The LONG is coerced to text before the method sees it. The call succeeds and the false
    // answer comes from the check, not from a type mismatch.
    ASSERT_EQ(
        zt_com::invokeDispatch(m_control.get(), 1, DISPATCH_METHOD, {static_cast<const VARIANT*>(&five), 1}, &result),
        S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
}

TEST_F(FwGauge, InterfacesTheControlAnswers) {
    ComPtr<IUnknown> asDispatchInterface;
    // This IID is answered by the control's queryOther, not as one of its listed base interfaces.
    ASSERT_EQ(m_control->QueryInterface(fwgauge::kDispatchIid, asDispatchInterface.putVoid()), S_OK);
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(m_control.as(&pages), S_OK);
    CAUUID list{};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], fwgauge::kPropPageClsid);
    // GetPages allocates the array with CoTaskMemAlloc and leaves freeing it to the caller.
    CoTaskMemFree(list.pElems);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_control.as(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(fwgauge::kEventsIid, point.put()), S_OK);
    // Only the event interface has a connection point; the dispatch interface is known to the
    // control but is no event source.
    EXPECT_EQ(container->FindConnectionPoint(fwgauge::kDispatchIid, point.put()), CONNECT_E_NOCONNECTION);
}

// The order of steps matters: each expectation depends on which objects and locks are still held
// at that moment.
TEST_F(FwGauge, CanUnloadNowFollowsEveryObjectAndLock) {
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "the fixture's control";
    // TearDown resets the same pointer again, which finds it empty.
    m_control.reset();
    EXPECT_EQ(m_canUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(m_getClassObject(fwgauge::kPropPageClsid, IClassFactory::iid, factory.putVoid()), S_OK);
    // The factory alone keeps the module in use, before it has created anything.
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    ComPtr<IUnknown> page;
    ASSERT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, page.putVoid()), S_OK);
    ComPtr<IDispatch> none;
    // The page implements IUnknown only.
    EXPECT_EQ(page.as(&none), E_NOINTERFACE);
    // The lock belongs to the module, not to this factory: it outlasts the factory's release, and
    // a second factory takes it off below.
    factory->LockServer(TRUE);
    factory.reset();
    page.reset();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "locked";
    ASSERT_EQ(m_getClassObject(fwgauge::kPropPageClsid, IClassFactory::iid, factory.putVoid()), S_OK);
    factory->LockServer(FALSE);
    factory.reset();
    EXPECT_EQ(m_canUnloadNow(), S_OK);

    void* other = nullptr;
    // An interface id is no class id, so the class table has no entry for it.
    EXPECT_EQ(m_getClassObject(fwgauge::kDispatchIid, IClassFactory::iid, &other), CLASS_E_CLASSNOTAVAILABLE);
}

// Needs no fixture: the resource functions are called directly, and the version is read from the
// module's file without creating a control.
TEST(FwGaugeResources, StringsDialogAndVersion) {
    EXPECT_EQ(std::u16string(fwgauge::loadString(1)), u"FwGauge Control");
    EXPECT_EQ(std::u16string(fwgauge::loadString(2)), u"FwGauge Property Page");
    EXPECT_EQ(std::u16string(fwgauge::loadString(200)), u"General");
    // Ids are not consecutive; one between known entries gives null, not a neighbour's text.
    EXPECT_EQ(fwgauge::loadString(3), nullptr);
    const fwgauge::DialogResource& d = fwgauge::propertyPageDialog();
    EXPECT_EQ(d.id, 200);
    EXPECT_EQ(d.width, 250);
    EXPECT_EQ(d.height, 62);
    EXPECT_EQ(d.fontPoints, 8);
    EXPECT_EQ(std::u16string(d.fontFace), u"MS Sans Serif");

    // The module's own file carries version 1.0.0.2.
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(ZT_FWGAUGE_MODULE, &handle);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(ZT_FWGAUGE_MODULE, 0, size, block.data()));
    void* info = nullptr;
    UINT len = 0;
    // The backslash asks for the root block. The pointer returned leads into block, which must
    // therefore outlive fixed.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &info, &len));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info);
    // Each DWORD packs two parts, the higher in the upper 16 bits: 0x10000 is 1 and 0, and 2 is 0
    // and 2, together 1.0.0.2.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x10000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 2u);
    bool selfRegister = false;
    // Wrapped in a string so that the text is compared, not the pointers.
    for (const fwgauge::VersionString& v : fwgauge::versionStrings())
        if (std::u16string(v.key) == u"OLESelfRegister") selfRegister = true;
    EXPECT_TRUE(selfRegister);
}

}  // namespace
