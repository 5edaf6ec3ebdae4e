/*
 * Tests JDll's loading, symbol lookup and unloading with small probe modules that lie beside the
 * test program, and the function pointers JNtDll binds. A probe's call counter reveals whether a
 * module was really loaded afresh, and a dlopen query tells whether it is still mapped. Since
 * mappings belong to the process, the tests depend on JDll objects letting go of their module when
 * they go out of scope.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "jdll.h"
#include "jerror.h"
#include "jntdll.h"

namespace {

namespace fs = std::filesystem;

// The test program's folder, where the probe modules lie.
fs::path programFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// RTLD_NOLOAD yields a handle only if the module is already in the process, but that handle adds a
// reference. Without the dlclose, the check itself would keep the module mapped.
bool isMapped(const fs::path& file) {
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

using Fn = int (*)();

TEST(JDllTest, BareNameIsFoundBesideTheProgram) {
    JDll dll;
    ASSERT_TRUE(dll.load("ZtProbeA", 0)) << dll.getLastError();
    // The reported name has ".dll" added because the given one has no dot, although the probe file
    // itself ends in ".so".
    EXPECT_EQ(dll.getName(), "ZtProbeA.dll");
    auto calls = reinterpret_cast<Fn>(dll.getProcAddress("zt_probe_calls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(calls(), 2);
}

TEST(JDllTest, AbsoluteAndBackslashPaths) {
    const std::string folder = programFolder().string();
    JDll a(folder + "/ZtProbeB.dll", 0);
    EXPECT_TRUE(a.isLoaded()) << a.getLastError();
    JDll b(folder + "\\ZtProbeB.so", 0);
    EXPECT_TRUE(b.isLoaded()) << b.getLastError();
    // The name stays as the caller wrote it, backslash included.
    EXPECT_EQ(b.getName(), folder + "\\ZtProbeB.so");
}

TEST(JDllTest, DotInAFolderNameAddsNothing) {
    // The name has a '.' (in the folder), so no ".dll" is added.
    JDll dll;
    EXPECT_FALSE(dll.load("/nonexistent.d/avcodec", 0));
    EXPECT_EQ(dll.getName(), "");
    EXPECT_EQ(dll.getLastError(), "The specified module could not be found");
}

TEST(JDllTest, MissingLibraryAndExport) {
    JDll dll;
    EXPECT_FALSE(dll.load("NoSuchLibrary", 0));
    EXPECT_FALSE(dll.isLoaded());
    EXPECT_EQ(dll.getLastError(), "The specified module could not be found");

    ASSERT_TRUE(dll.load("ZtProbeA", 0));
    // A failed lookup sets the error text but leaves the module loaded.
    EXPECT_EQ(dll.getProcAddress("no_such_export"), nullptr);
    EXPECT_EQ(dll.getLastError(), "The specified procedure could not be found");
    EXPECT_TRUE(dll.isLoaded());
    // Symbols of the module's hidden copy of the library are not exported.
    EXPECT_EQ(dll.getProcAddress("GetLastError"), nullptr);
}

TEST(JDllTest, SecondLoadUnloadsTheFirst) {
    const fs::path a = programFolder() / "ZtProbeA.so";
    // The test means nothing if an earlier one left the probe mapped, so it stops here in that
    // case.
    ASSERT_FALSE(isMapped(a));
    JDll dll;
    ASSERT_TRUE(dll.load("ZtProbeA", 0));
    EXPECT_TRUE(isMapped(a));
    ASSERT_TRUE(dll.load("ZtProbeB", 0));
    EXPECT_FALSE(isMapped(a));
    EXPECT_EQ(dll.getName(), "ZtProbeB.dll");
    // Loaded afresh, the module's state starts over.
    ASSERT_TRUE(dll.load("ZtProbeA", 0));
    // The count is 1 again, which a module that had stayed in memory could not give.
    EXPECT_EQ(reinterpret_cast<Fn>(dll.getProcAddress("zt_probe_calls"))(), 1);
    dll.unload();
    EXPECT_FALSE(dll.isLoaded());
    EXPECT_EQ(dll.getName(), "");
    dll.unload();  // nothing loaded: nothing happens
}

TEST(JDllTest, CurrentDirectoryIsNeverSearched) {
    // The process id keeps test runs that overlap from sharing the folder.
    const fs::path dir = fs::temp_directory_path() / ("ztdll_cwd_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(programFolder() / "ZtProbeA.so", dir / "ZtPlanted.so", fs::copy_options::overwrite_existing);
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    JDll dll;
    // The working directory belongs to the whole process, so results are kept in variables and
    // checked after it is restored and the folder removed. The planted file is a loadable module,
    // so a refusal comes from where it lies.
    const bool loaded = dll.load("ZtPlanted", 0);
    const bool relative = JDll("./ZtPlanted.so", 0).isLoaded();
    fs::current_path(previous);
    fs::remove_all(dir);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(relative);
    EXPECT_EQ(dll.getLastError(), "The specified module could not be found");
}

TEST(JNtDllTest, BindsTheNativeFunctions) {
    JNtDll ntdll;
    ASSERT_NE(ntdll.m_pRtlInitUnicodeString, nullptr);
    ASSERT_NE(ntdll.m_pNtQuerySystemInformation, nullptr);
    ASSERT_NE(ntdll.m_pNtQueryDirectoryFile, nullptr);
    UNICODE_STRING s;
    ntdll.m_pRtlInitUnicodeString(&s, u"abc");
    // Lengths count bytes, not characters: three 16-bit units make 6, and the terminator brings
    // the maximum to 8.
    EXPECT_EQ(s.Length, 6);
    EXPECT_EQ(s.MaximumLength, 8);
    EXPECT_EQ(ntdll.getName(), "ntdll.dll");
}

}  // namespace
