// Plug-in modules as a host meets them: two plug-ins built with
// zt_add_plugin, loaded into this program with dlopen(RTLD_LOCAL) beside the
// program's own copy of the utility library, and reached only through their
// exported ZTCI* entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "JLog.h"
#include "VideoInfoNoXml.h"
#include "ZTCodecInterface.h"
#include "jtraceableobject.h"
#include "private_registry.h"
#include "tests/support/temp_dir.h"
#include "platform/win_error.h"
#include "platform/win_version.h"

namespace fs = std::filesystem;

namespace {

// What one module's log service delivered to the host.
struct Received {
    // Texts in order of arrival; the tests compare the whole vector, so an extra message from
    // another module makes them fail as surely as a missing one.
    std::vector<std::string> texts;
    // Set by a null text in sink() for a plug-in's log, and by the destructor of HostOutput for
    // the host's own log.
    bool closed = false;

    // A static member, so its plain address fits the C callback that ZTCITestAttachLog takes. The
    // context is the Received given to attachLog(). A null text is the end-of-log signal and must
    // be told apart before it reaches emplace_back, which would build a string from a null
    // pointer.
    static void sink(void* context, const char* text) {
        auto* r = static_cast<Received*>(context);
        if (text)
            r->texts.emplace_back(text);
        else
            r->closed = true;
    }
    // Compares whole texts, not parts of them, so a message must be given with its full prefix and
    // context.
    bool has(const std::string& text) const {
        for (const std::string& t : texts)
            if (t == text) return true;
        return false;
    }
};

// The host's own log output (this program's copy of the utility library).
class HostOutput : public JLog::GenericOutput {
public:
    // The Received is borrowed, not owned. It has to outlive this output, since the destructor
    // still writes to it.
    explicit HostOutput(Received* r) : GenericOutput("host"), m_pReceived(r) {}
    // Turns the deletion of the output by JLog into something a test can see: closed stays false
    // until the host's outputs are removed.
    ~HostOutput() override { m_pReceived->closed = true; }
    void write(const JLogMsg& msg) override { m_pReceived->texts.push_back(msg.text); }

private:
    Received* m_pReceived;
};

// A loaded plug-in. RTLD_NODELETE: the utility library keeps its log
// service's state for the life of the module's image (logging may run until
// the very end), so an image unmapped by dlclose would leave that state
// unreachable and the leak checker of the sanitizer build would report it.
class Module {
public:
    // RTLD_LOCAL keeps the symbols of one plug-in out of the lookup of the next, so equal names in
    // A, B and the host do not bind to each other. RTLD_NOW resolves the functions at load time,
    // so an unresolved one shows up as a failed load and not in the middle of a test.
    explicit Module(const std::string& path) : m_pHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    // The handle is null after a failed load and must not reach dlclose. After a good load this
    // gives up the reference, while RTLD_NODELETE keeps the image mapped.
    ~Module() {
        if (m_pHandle) dlclose(m_pHandle);
    }
    // A copy would close the same handle a second time.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const { return m_pHandle != nullptr; }
    template <class F>
    F get(const char* name) const {
        // F must be the exact function pointer type of the export, as nothing checks it here. A
        // name that the module does not export gives null; createDecoder() tests for that before
        // it calls.
        return reinterpret_cast<F>(dlsym(m_pHandle, name));
    }

    // Returns null on failure, which the tests assert against. The caller owns the instance and
    // gives it back with release() from its psCommon table.
    ZTCIInstance* createDecoder() const {
        auto factory = get<ZTCIVideoDecoderFactoryFn>(ZTCI_EXPORT_VIDEO_DECODER_FACTORY);
        ZTCIInstance* p = nullptr;
        // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so cannot
        // stand in a function that returns a pointer.
        EXPECT_NE(factory, nullptr);
        if (factory) {
            EXPECT_EQ(factory("video/x-zt-test", ZTCI_API_VERSION, &p), ZTCI_RET_OK);
        }
        return p;
    }
    unsigned instances() const {
        // A start value that no test expects, so a call that writes nothing cannot pass for a
        // count of 0 or 1.
        unsigned n = 99;
        get<int (*)(unsigned*, int*)>("ZTCITestModuleState")(&n, nullptr);
        return n;
    }
    bool loggingUp() const {
        int up = -1;
        // ZTCITestModuleState reports two values through pointers; this accessor and instances()
        // each ask for one and pass null for the other.
        get<int (*)(unsigned*, int*)>("ZTCITestModuleState")(nullptr, &up);
        return up == 1;
    }
    void attachLog(Received* r) const {
        // A failed ASSERT leaves this helper but not the calling test, which then goes on without
        // the log attached.
        ASSERT_EQ(get<int (*)(void (*)(void*, const char*), void*)>("ZTCITestAttachLog")(&Received::sink, r), 0);
    }
    void log(const char* text) const { get<int (*)(const char*)>("ZTCITestLog")(text); }
    // The tests read the result as the number of objects the module now holds: A gives 1 and then
    // 2 for two names, while B starts again at 1.
    int registerObject(const char* name) const { return get<int (*)(const char*)>("ZTCITestRegister")(name); }
    int version(unsigned short v[4]) const { return get<ZTCIGetDLLVersionFn>(ZTCI_EXPORT_GET_DLL_VERSION)(v); }

private:
    void* m_pHandle;
};

// Collects what the command writes to its standard output; error text is included when the command
// itself redirects it. The exit status is dropped, so callers have to judge by the text or by the
// files left behind. A pipe that cannot be opened gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    // A line longer than 511 characters arrives in several pieces, which the appending joins
    // again.
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    return out;
}

TEST(PluginModule, BuiltAsZTCIFileInTheLibFolder) {
    // Looks at the path alone, so this test does not load the module.
    const fs::path a = ZTCI_TEST_PLUGIN_A;
    EXPECT_EQ(a.filename(), "ZTCITestA.so");
    EXPECT_EQ(a.parent_path().filename(), "lib");
}

TEST(PluginModule, EachModuleHasItsOwnLoggingAndTraceableRegistry) {
    Module a(ZTCI_TEST_PLUGIN_A);
    Module b(ZTCI_TEST_PLUGIN_B);
    ASSERT_TRUE(a.loaded()) << dlerror();
    ASSERT_TRUE(b.loaded()) << dlerror();

    ZTCIInstance* ia = a.createDecoder();
    ZTCIInstance* ib = b.createDecoder();
    ASSERT_NE(ia, nullptr);
    ASSERT_NE(ib, nullptr);
    // One instance was made in each module. A counter shared between the two would read 2 here.
    EXPECT_EQ(a.instances(), 1u);
    EXPECT_EQ(b.instances(), 1u);
    EXPECT_TRUE(a.loggingUp());
    EXPECT_TRUE(b.loggingUp());

    // The three log services keep raw pointers to these locals. Both plug-in logs are therefore
    // closed by the last release, and the host's by removeAllOutputs(), before the test ends.
    Received ra, rb, host;
    a.attachLog(&ra);
    b.attachLog(&rb);
    // JLog takes over the output and deletes it in removeAllOutputs(); the test keeps no pointer
    // to it.
    JLog::addLogOutput(new HostOutput(&host));

    // Each side logs once before the first check, so the exact comparisons below show both that a
    // message arrived and that it did not reach the other two.
    a.log("from A");
    b.log("from B");
    JLog::log(JLOG_WARNING, std::string("from host"), __FILE__, __LINE__, "Host", nullptr);
    EXPECT_EQ(ra.texts, std::vector<std::string>{"from A"});
    EXPECT_EQ(rb.texts, std::vector<std::string>{"from B"});
    EXPECT_EQ(host.texts, std::vector<std::string>{"from host"});

    // A refusal of A's instance is logged by A alone.
    EXPECT_EQ(static_cast<const ZTCIVideoDecoderFunctions*>(ia->psFunctions)->start(ia), ZTCI_ERROR_NOT_AVAILABLE);
    EXPECT_TRUE(
        ra.has("TestDecoder::start(): : function not available in the current state: "
               "ZTCI_ST_NOT_INITIALIZED [context: Test CI Decoder]"));
    // Still the one text "from B": the refusal in A left no trace here.
    EXPECT_EQ(rb.texts.size(), 1u);

    // The same name goes into both registries. Were they shared, the third call would answer 3 and
    // not 1.
    EXPECT_EQ(a.registerObject("same"), 1);
    EXPECT_EQ(a.registerObject("other"), 2);
    EXPECT_EQ(b.registerObject("same"), 1) << "B's registry does not see A's objects";
    std::vector<JTraceableObject::ObjectInfo> hostObjects;
    JTraceableObject::listObjects(hostObjects);
    EXPECT_TRUE(hostObjects.empty()) << "nor does the host's";

    // A's last instance shuts A's logging down, and only A's.
    ASSERT_EQ(ia->psCommon->release(ia), ZTCI_RET_OK);
    // The count falls to 0 at once, and that is what ends A's logging; B still has its instance
    // and stays up.
    EXPECT_EQ(a.instances(), 0u);
    EXPECT_FALSE(a.loggingUp());
    EXPECT_TRUE(ra.closed);
    EXPECT_FALSE(rb.closed);
    EXPECT_FALSE(host.closed);
    // The closed flags alone do not show that the others still work, so one more message is sent
    // through each.
    b.log("B after A");
    JLog::log(JLOG_WARNING, std::string("host after A"), __FILE__, __LINE__, "Host", nullptr);
    EXPECT_TRUE(rb.has("B after A"));
    EXPECT_TRUE(host.has("host after A"));
    // The module is still loaded, so its functions can be called after the shutdown; the message
    // just does not reach the old receiver.
    a.log("A after its shutdown");
    EXPECT_FALSE(ra.has("A after its shutdown"));

    ASSERT_EQ(ib->psCommon->release(ib), ZTCI_RET_OK);
    EXPECT_TRUE(rb.closed);
    EXPECT_FALSE(host.closed);
    // Releasing the plug-in instances leaves the host's output alone. It closes here, at the
    // explicit removal, as the checks on either side show.
    JLog::removeAllOutputs();
    EXPECT_TRUE(host.closed);
}

TEST(PluginModule, AnInstanceRunsThroughItsTables) {
    Module a(ZTCI_TEST_PLUGIN_A);
    ASSERT_TRUE(a.loaded()) << dlerror();
    const char** types = nullptr;
    ASSERT_EQ(a.get<ZTCIGetSupportedTypesFn>(ZTCI_EXPORT_GET_SUPPORTED_TYPES)(&types), ZTCI_RET_OK);
    // Each entry is the kind followed by the MIME type, and a null pointer ends the list. The
    // factory is asked for the MIME part without the "decoder/" prefix.
    EXPECT_STREQ(types[0], "decoder/video/x-zt-test");
    EXPECT_EQ(types[1], nullptr);

    ZTCIInstance* p = a.createDecoder();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->szName, "Test CI Decoder");
    zt_ci::ZTVideoInfoNoXml input;
    input.setWidth(352);
    input.setHeight(288);
    input.setPictureRate(25u, 1u);
    input.setMIMEType("video/x-zt-test");
    // The order matters: initVideo comes before start. The test above calls start on a fresh
    // instance and gets ZTCI_ERROR_NOT_AVAILABLE.
    ASSERT_EQ(p->psCommon->initVideo(p, input.getZTCIVideoInfoPtr()), ZTCI_RET_OK);
    const ZTCIVideoInfo* output = nullptr;
    ASSERT_EQ(static_cast<const ZTCIVideoCommonFunctions*>(p->psInfoFunctions)->getOutputVideoInfo(p, &output),
              ZTCI_RET_OK);
    EXPECT_EQ(output->dwFrameWidth, 352u);
    EXPECT_EQ(zt_ci::ZTVideoInfoNoXml::getMIMEType(*output), "") << "a decoder's output has no MIME type";

    auto* dec = static_cast<const ZTCIVideoDecoderFunctions*>(p->psFunctions);
    ASSERT_EQ(dec->start(p), ZTCI_RET_OK);
    // An empty, zeroed bitstream. The test decoder answers ZTCI_RET_SKIP to each of the three
    // calls but still counts them as input, hence the 3 read from the probe below.
    ZTCIBitstream picture{};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dec->decodePicture(p, &picture), ZTCI_RET_SKIP);
    long long count = 0;
    unsigned size = 0;
    // The two adjacent literals join into one probe name at compile time. The buffer size goes in
    // first, and the size used comes back through its own pointer.
    EXPECT_EQ(p->psCommon->getProbeValue(p, "i" ZTCI_PROBE_NR_INPUT_PICS, sizeof count, &size, &count), ZTCI_RET_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(p->psCommon->release(p), ZTCI_RET_OK);
}

TEST(PluginModule, DllVersionIsTheStampReadFromTheModulesFile) {
    Module a(ZTCI_TEST_PLUGIN_A);
    Module b(ZTCI_TEST_PLUGIN_B);
    ASSERT_TRUE(a.loaded() && b.loaded()) << dlerror();
    unsigned short v[4] = {};
    // Both modules write into the same array, so B's call has to overwrite all of A's 1, 4, 8, 0
    // to give 2, 0, 0, 7.
    ASSERT_EQ(a.version(v), ZTCI_RET_OK);
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{1, 4, 8, 0}));
    ASSERT_EQ(b.version(v), ZTCI_RET_OK);
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{2, 0, 0, 7}));
    EXPECT_EQ(a.version(nullptr), ZTCI_ERROR_WRONG_PARAM);

    // The same module without its stamp: binutils removes the section.
    const zt_test::TempDir temp("ztci_version");
    const fs::path dir = temp.path();
    const fs::path stripped = dir / "ZTCIUnstamped.so";
    // Works on a copy in the temporary folder, so the built plug-in stays as it is for the other
    // tests. The 2>&1 brings objcopy's complaint into the text shown when the next assertion
    // fails.
    const std::string command = "objcopy --remove-section=.zt_version '" + std::string(ZTCI_TEST_PLUGIN_A) + "' '" +
                                stripped.string() + "' 2>&1";
    const std::string output = run(command);
    // run() hides the exit status, so the existence of the file is the sign that objcopy worked.
    ASSERT_TRUE(fs::exists(stripped)) << output;
    {
        Module unstamped(stripped.string());
        ASSERT_TRUE(unstamped.loaded()) << dlerror();
        // Preset to 5 so that the zeros checked below must have been written by the failing call:
        // on ZTCI_ERROR_LOCAL the array is cleared, not left alone.
        unsigned short w[4] = {5, 5, 5, 5};
        EXPECT_EQ(unstamped.version(w), ZTCI_ERROR_LOCAL);
        EXPECT_EQ(std::vector<int>(w, w + 4), (std::vector<int>{0, 0, 0, 0}));
    }
}

TEST(PluginModule, VersionResourceOfFilesWithAndWithoutOne) {
    // Starts at 7 so that the 0 expected below must come from the call.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(ZTCI_TEST_PLUGIN_B, &handle);
    // The block is the fixed record and nothing more. That is why the root query finds exactly
    // this length and the query for "\\StringFileInfo" further down fails.
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(handle, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(ZTCI_TEST_PLUGIN_B, handle, size, block.data()));
    void* data = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &data, &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    // Each DWORD packs two of the four numbers, the first in the high 16 bits. B's 2, 0, 0, 7
    // gives 2 * 65536 + 0 = 0x00020000 here and 0 * 65536 + 7 = 0x00000007 in the low part.
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(data)->dwFileVersionMS, 0x00020000u);
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(data)->dwFileVersionLS, 0x00000007u);
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo", &data, &length));
    // One byte short is refused outright and not filled in part. The error code must be read
    // before another call can replace it.
    EXPECT_FALSE(GetFileVersionInfoA(ZTCI_TEST_PLUGIN_B, handle, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    const zt_test::TempDir temp("ztci_not_elf");
    const fs::path text = temp.write("not_elf", "not a module\n");
    struct Case {
        std::string file;
        DWORD error;
    };
    // Three ways to have no version: a file that is not a module, a file that does not exist, and
    // this test program, which is a proper executable without the resource.
    for (const Case& c :
         {Case{text.string(), ERROR_BAD_EXE_FORMAT}, Case{text.string() + ".missing", ERROR_FILE_NOT_FOUND},
          Case{"/proc/self/exe", ERROR_RESOURCE_TYPE_NOT_FOUND}}) {
        // A size of 0 says only that there is none; the last error tells the three reasons apart.
        // The handle pointer may be null.
        EXPECT_EQ(GetFileVersionInfoSizeA(c.file.c_str(), nullptr), 0u) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file;
    }
}

TEST(PluginModule, ExportsOnlyZTCINames) {
    // Lists the dynamic symbols that the module itself defines, which are the names a host could
    // find with dlsym.
    const std::string listing = run(std::string("nm -D --defined-only '") + ZTCI_TEST_PLUGIN_A + "'");
    std::istringstream lines(listing);
    std::set<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        // The name is the last field of an nm line. On a line without a space find_last_of gives
        // npos, and npos + 1 wraps to 0, so the whole line is taken.
        const std::string name = line.substr(line.find_last_of(' ') + 1);
        if (!name.empty()) names.insert(name);
    }
    // This also guards the loop below: if nm failed, the set would be empty and the prefix check
    // would pass without looking at a single name.
    for (const char* expected :
         {"ZTCIGetDLLVersion", "ZTCIGetSupportedTypes", "ZTCIGetReleaseDescription", "ZTCIVideoDecoderFactory"})
        EXPECT_EQ(names.count(expected), 1u) << expected << "\n" << listing;
    // rfind with position 0 can match only at the start, so this asks whether the name begins with
    // ZTCI.
    for (const std::string& name : names) EXPECT_EQ(name.rfind("ZTCI", 0), 0u) << name << " is exported";
}

}  // namespace
