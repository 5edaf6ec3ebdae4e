// The plug-in loader against real plug-in modules built by these tests:
// where it searches, which files it loads or skips, what it logs, and which
// module provides an object.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "CodecInterfaceLoader.h"
#include "jerror.h"
#include "tests/support/jlog_capture.h"

using zt_test::JLogCapture;
#include "plugin_folder.h"
#include "private_registry.h"
#include "tests/support/thrown_error.h"

using namespace cihost_test;

namespace {

// For log lines whose tail varies, such as the system's reason for a failed load: the level must
// be equal and the text must begin with the prefix.
bool hasPrefix(const JLogCapture& log, int level, const std::string& prefix) {
    for (const JLogMsg& m : log.messages())
        if (m.level == level && m.text.rfind(prefix, 0) == 0) return true;
    return false;
}

// Ignores level and position, which makes it the stricter helper for checking that something was
// not logged.
bool mentions(const JLogCapture& log, const std::string& text) {
    for (const JLogMsg& m : log.messages())
        if (m.text.find(text) != std::string::npos) return true;
    return false;
}

// The text of the JTextError that call throws, "" when it throws nothing.
std::string thrownText(const std::function<void()>& call) { return zt_test::messageOf(zt_test::thrown(call)); }

bool isMapped(const std::string& file) {
    // The maps file lists resolved paths. The test folders hold links to the modules, so the path
    // is resolved first; a link's own name would not be found there.
    const std::string real = fs::canonical(file).string();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(real) != std::string::npos) return true;
    return false;
}

TEST(LoaderSearch, TakesTheFirstPlaceThatYieldsAModuleAndNeverTheCurrentDirectory) {
    // The environment's folder and the default one hold differently named modules, so the loaded
    // name alone tells which place was used.
    auto environmentFolder = pluginFolder({{"ZTCIHostSynth.so", kSynth}});
    auto defaultFolder = pluginFolder({{"ZTCIHostNoTypes.so", kNoTypes}});
    TempFolder empty;
    // Holds a module that loads, so a search that did look in the current directory would show up
    // as a loaded name.
    auto current = pluginFolder({{"ZTCIHostSynth.so", kSynth}});

    struct Case {
        const char* what;
        // An absent value stands for a variable that is not set, as opposed to one that names a
        // useless folder.
        std::optional<std::string> environment;
        std::string defaultDirectory;
        std::string currentDirectory;
        std::vector<std::string> loaded;
        const char* caught;  // a caught error's text that the search logs, or null
    };
    const std::string env = environmentFolder->str();
    const std::string def = defaultFolder->str();
    const Case cases[] = {
        {"the environment's folder before the default one", env, def, "", {"ZTCIHostSynth.so"}, nullptr},
        {"trailing separators in the variable", env + "/\\/", "", "", {"ZTCIHostSynth.so"}, nullptr},
        {"the default folder without the variable", std::nullopt, def, "", {"ZTCIHostNoTypes.so"}, nullptr},
        {"an empty folder is logged and passed", empty.str(), def, "", {"ZTCIHostNoTypes.so"}, "FindFirstFile"},
        {"a relative folder is refused",
         std::string("plugins"),
         def,
         "",
         {"ZTCIHostNoTypes.so"},
         "plug-in folder 'plugins' is not an absolute path"},
        {"never the current directory", std::nullopt, "", current->str(), {}, nullptr},
        {"nor a folder relative to it", std::string("."), "", current->str(), {}, "is not an absolute path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchSettings settings;
        SearchSettings::environment(c.environment);
        SearchSettings::defaultFolder(c.defaultDirectory);
        if (!c.currentDirectory.empty()) fs::current_path(c.currentDirectory);
        JLogCapture log;
        log.attach();

        CodecInterfaceLoader loader;
        // An empty argument asks for the search through the places; a folder name would be
        // searched alone, as the next test shows.
        loader.load("");
        EXPECT_EQ(loadedNames(loader), c.loaded);
        // Finding nothing is no exception: the loader logs an error, stays usable and answers
        // creation requests with null.
        if (c.loaded.empty()) {
            EXPECT_TRUE(log.has(JLOG_ERROR, "Could not find CI dlls"));
            EXPECT_EQ(loader.createVideoDecoder(kSynthMime), nullptr);
        } else {
            EXPECT_TRUE(log.has(JLOG_DEBUG, "CI dlls Loaded"));
        }
        // A place that fails is passed over, and its error appears in the log as a caught
        // exception. Level, class name and text must belong to the same message, so they are
        // tested together.
        if (c.caught) {
            bool found = false;
            for (const JLogMsg& m : log.messages())
                found |= m.level == JLOG_EXCEPTION && m.className == "Exception CATCH" &&
                         m.text.find(c.caught) != std::string::npos;
            EXPECT_TRUE(found) << c.caught;
        }
    }
}

TEST(LoaderSearch, AGivenFolderIsSearchedAloneWithoutItsTrailingSeparators) {
    auto folder = pluginFolder({{"ZTCIHostSynth.so", kSynth}});
    // Both fallback places offer another module, so its name would appear if the given folder were
    // not the only one searched.
    auto elsewhere = pluginFolder({{"ZTCIHostNoTypes.so", kNoTypes}});
    SearchSettings settings;
    SearchSettings::environment(elsewhere->str());
    SearchSettings::defaultFolder(elsewhere->str());
    {
        // The literal adds two slashes and two backslashes; both kinds are removed from the end.
        CodecInterfaceLoader loader(folder->str() + "//\\\\");
        EXPECT_EQ(loadedNames(loader), std::vector<std::string>{"ZTCIHostSynth.so"});
    }
    {
        JLogCapture log;
        log.attach();
        // Once its separators are removed nothing is left of this name. The count of 0 also shows
        // that the loader does not turn to the environment's folder, which has a module to offer.
        CodecInterfaceLoader loader(std::string("/\\/"));  // nothing but separators: no folder at all
        EXPECT_EQ(loader.getDllCount(), 0u);
        EXPECT_TRUE(log.has(JLOG_ERROR, "Could not find CI dlls"));
    }
    // A failed listing propagates from loadDirectory itself, and leaves
    // nothing loaded.
    CodecInterfaceLoader loader(folder->str());
    // One module must be loaded beforehand, or the count of 0 at the end would not show that the
    // failed listing dropped it.
    ASSERT_EQ(loader.getDllCount(), 1u);
    TempFolder empty;
    EXPECT_NE(thrownText([&] { loader.loadDirectory(empty.str()); }), "");
    EXPECT_EQ(loader.getDllCount(), 0u);
}

TEST(LoaderFiles, ModulesThatCannotServeAreSkippedAndTheOthersLogged) {
    TempFolder folder;
    // The name fits the pattern but the content is plain text, so this file reaches the system's
    // loader and fails there.
    folder.write("ZTCIBroken.so", "not a module\n");
    // A directory whose name fits the pattern: it must be passed over without a word in the log.
    fs::create_directory(folder.path() / "ZTCIFolder.so");
    folder.link("ZTCIHostNoRelease.so", kNoRelease);
    folder.link("ztcihostsynth.SO", kSynth);  // the pattern ignores case
    folder.link("HostSynth.so", kSynth);      // does not match
    JLogCapture log;
    log.attach();

    // The load failure is reported on standard output as well as in the log, so the output is
    // captured around the constructor, where loading happens.
    testing::internal::CaptureStdout();
    CodecInterfaceLoader loader(folder.str());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(loadedNames(loader), std::vector<std::string>{"ztcihostsynth.SO"});
    EXPECT_NE(out.find("Error loading ZTCIBroken.so: "), std::string::npos) << out;
    EXPECT_TRUE(hasPrefix(log, JLOG_ERROR, "DLL 'ZTCIBroken.so' error: "));
    EXPECT_FALSE(mentions(log, "ZTCIFolder.so"));
    EXPECT_TRUE(log.has(JLOG_ERROR, "DLL 'ZTCIHostNoRelease.so' does not export required functions, unloading"));
    // Being absent from the loaded names is not enough; the module must also have left the
    // process's memory map.
    EXPECT_FALSE(isMapped(kNoRelease)) << "unloaded at once";

    // The exports, in the loader's order, each name padded to 28 characters.
    std::vector<std::string> lines;
    // Collects only the lines between the heading for this module and the next line that starts
    // with a DLL name. A heading at another level than JLOG_INFO collects nothing, and the size
    // check then fails.
    bool inside = false;
    for (const JLogMsg& m : log.messages()) {
        if (m.text == "Loaded DLL 'ztcihostsynth.SO' exported functions:") {
            inside = m.level == JLOG_INFO;
            continue;
        }
        if (inside && m.text.rfind("DLL '", 0) == 0) break;
        if (inside) lines.push_back(m.text);
    }
    const char* const expected[] = {"decoderFactory",      "scalabilityExtractorFactory",
                                    "audioDecoderFactory", "getSupportedTypes",
                                    "getDLLVersion",       "getReleaseDescription"};
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name = expected[i];
        name.resize(28, ' ');
        // Compares 28 characters of padded name and the tab after them: getDLLVersion has 13
        // characters, so 15 spaces follow before the tab.
        EXPECT_EQ(lines[i].substr(0, 29), name + "\t") << lines[i];
        // The name and tab take 29 characters, so a length above 30 means at least two more
        // follow.
        EXPECT_GT(lines[i].size(), 30u) << "an address follows";
    }
}

TEST(LoaderTypes, AdvertisedTypesAreStoredAndComparedWithoutCase) {
    // The numbered names fix the order of the modules: indices 0, 1 and 2 below are ZTCI1.so,
    // ZTCI2.so and ZTCI3.so.
    auto folder = pluginFolder({{"ZTCI1.so", kNotSupported}, {"ZTCI2.so", kNoTypes}, {"ZTCI3.so", kSynth}});
    JLogCapture log;
    log.attach();
    CodecInterfaceLoader loader(folder->str());
    ASSERT_EQ(loader.getDllCount(), 3u);

    // An empty string ends the array: what follows is not announced.
    EXPECT_EQ(loader.getStoredTypes(0), std::vector<std::string>{"decoder/video/x-zt-synth"});
    EXPECT_TRUE(log.has(JLOG_ERROR, "DLL 'ZTCI1.so': ZTCIGetSupportedTypes returns non-NULL terminated array"));
    EXPECT_TRUE(log.has(JLOG_INFO, "DLL 'ZTCI1.so': Supported types:"));
    EXPECT_TRUE(log.has(JLOG_INFO, "\t-\tdecoder/video/x-zt-synth"));
    EXPECT_TRUE(loader.getStoredTypes(1).empty());
    EXPECT_TRUE(log.has(JLOG_INFO, "DLL 'ZTCI2.so': Supported types not advertised"));
    // Three types are stored, while the prefix query below gives two, so the filter really leaves
    // one out.
    EXPECT_EQ(loader.getStoredTypes(2).size(), 3u);

    // The prefix matches in either case, and the answers keep the spelling and order in which the
    // module announced them.
    EXPECT_EQ(loader.getSupportedTypes(2, "Decoder/"),
              (std::vector<std::string>{"decoder/video/x-zt-synth", "DECODER/AUDIO/X-ZT-SYNTH"}));
    EXPECT_TRUE(loader.getSupportedTypes(1).empty());
    EXPECT_TRUE(loader.isTypeSupported("decoder/audio/x-zt-synth", 2));
    // One letter short of an announced type; a prefix comparison would wrongly accept it.
    EXPECT_FALSE(loader.isTypeSupported("decoder/audio/x-zt-synt", 2)) << "the whole string";
    EXPECT_FALSE(loader.isTypeSupported("decoder/audio/x-zt-synth", 0));
    EXPECT_FALSE(loader.isTypeSupported("decoder/video/x-zt-synth", 1));

    // With three modules, 3 is the first index out of range. Both queries throw here instead of
    // answering with an empty list or false.
    EXPECT_EQ(thrownText([&] { loader.getSupportedTypes(3); }), "invalid DLL index");
    EXPECT_EQ(thrownText([&] { loader.isTypeSupported("decoder/video/x-zt-synth", 3); }), "invalid DLL index");
}

TEST(LoaderCreation, TheFirstModuleWhoseFactorySucceedsProvidesTheObject) {
    TempFolder folder;
    // The modules that fail in different ways come before the one that succeeds, so a single
    // request passes them all and leaves each one's trace in the log.
    folder.link("ZTCI1.so", kNotSupported);
    folder.link("ZTCI2.so", kWrongVersion);
    folder.link("ZTCI3.so", kNullInstance);
    folder.link("ZTCI4.so", kNoTypes);
    folder.link("ZTCI5.so", kSynth);
    // It has to be a copy: the system's loader treats a link to the same file as the image already
    // loaded, and the two would share one instance counter.
    folder.copy("ZTCI6.so", kSynth);  // a second image of the same plug-in
    folder.link("ZTCI7.so", kRawConverter);
    Hooks synth(kSynth);
    Hooks copy((folder.path() / "ZTCI6.so").string());
    Hooks noTypes(kNoTypes);
    JLogCapture log;
    log.attach();
    CodecInterfaceLoader loader(folder.str());
    ASSERT_EQ(loader.getDllCount(), 7u);

    // The counter belongs to the module and may not start at zero, so the test compares against
    // its value just before the request.
    const unsigned before = synth.instances();
    std::unique_ptr<zt_ci::VideoDecoder> decoder = loader.createVideoDecoder(kSynthMime);
    ASSERT_NE(decoder, nullptr);
    EXPECT_STREQ(decoder->getName(), "Synth CI Decoder");
    EXPECT_EQ(synth.instances(), before + 1);
    EXPECT_EQ(copy.instances(), 0u) << "a later module is not asked";

    EXPECT_FALSE(mentions(log, "DLL 'ZTCI1.so': ZTCIVideoDecoderFactory")) << "-1 passes silently";
    EXPECT_TRUE(log.has(JLOG_ERROR, "DLL 'ZTCI2.so': ZTCIVideoDecoderFactory failed due to API version mismatch"));
    EXPECT_TRUE(log.has(JLOG_ERROR, "DLL 'ZTCI3.so': ZTCIVideoDecoderFactory returned success but NULL pointer"));
    EXPECT_TRUE(log.has(JLOG_ERROR, "DLL 'ZTCI3.so': ZTCIVideoDecoderFactory failed due to unknown error"));
    // ZTCI4 would have made one: it advertises nothing, so it is not asked.
    EXPECT_FALSE(mentions(log, "DLL 'ZTCI4.so': ZTCIVideoDecoderFactory"));
    // The wrapper's address differs from run to run, so the text before it and the description
    // after it are checked separately, in one message.
    bool success = false;
    for (const JLogMsg& m : log.messages())
        success |= m.level == JLOG_INFO &&
                   m.text.rfind("DLL 'ZTCI5.so': ZTCIVideoDecoderFactory success, wrapper 0x", 0) == 0 &&
                   m.text.find(", description: Synth CI Decoder") != std::string::npos;
    EXPECT_TRUE(success);

    // Announced in capitals, asked in lower case.
    EXPECT_NE(loader.createAudioDecoder("audio/x-zt-synth"), nullptr);
    EXPECT_NE(loader.createScalabilityExtractor(kSynthMime), nullptr);
    // An unknown type gives null, and so does the synthetic video type when it is requested as
    // audio: the kind of object is part of the match.
    EXPECT_EQ(loader.createVideoDecoder("video/x-zt-unknown"), nullptr);
    EXPECT_EQ(loader.createAudioDecoder(kSynthMime), nullptr);

    // Raw converters are asked of every module that has the factory,
    // advertised or not.
    const int calls = noTypes.get<int (*)()>("ZTCITestConverterCalls")();
    EXPECT_NE(loader.createRawConverter(ZTCI_IYUV, ZTCI_PROGRESSIVE, ZTCI_Y800, ZTCI_PROGRESSIVE), nullptr);
    // One more call shows that ZTCI4.so, passed over for the video decoder because it advertises
    // nothing, is asked for a raw converter.
    EXPECT_EQ(noTypes.get<int (*)()>("ZTCITestConverterCalls")(), calls + 1);
    EXPECT_EQ(loader.createRawConverter(ZTCI_BGR24, ZTCI_PROGRESSIVE, ZTCI_IYUV, ZTCI_PROGRESSIVE), nullptr);
    // Differs from the accepted request above only in the input interlace, so colour alone does
    // not decide.
    EXPECT_EQ(loader.createRawConverter(ZTCI_IYUV, ZTCI_TOP_FIELD, ZTCI_Y800, ZTCI_PROGRESSIVE), nullptr);
}

TEST(LoaderCreation, OneModuleAnswersItsFactorysCode) {
    auto folder = pluginFolder({{"ZTCI1.so", kNotSupported},
                                {"ZTCI2.so", kWrongVersion},
                                {"ZTCI3.so", kNullInstance},
                                {"ZTCI4.so", kSynth},
                                {"ZTCI5.so", kRawConverter}});
    CodecInterfaceLoader loader(folder->str());
    ASSERT_EQ(loader.getDllCount(), 5u);

    std::unique_ptr<zt_ci::VideoDecoder> decoder;
    // Index 3 is ZTCI4.so, as indices count from zero. The decoder made here gives the first round
    // below something that must be reset.
    ASSERT_EQ(loader.createVideoDecoderFromDll(3, kSynthMime, decoder), ZTCI_RET_OK);
    ASSERT_NE(decoder, nullptr);
    struct Case {
        unsigned index;
        int code;
    };
    // Unlike the search over all modules, which answers null, this call passes on the reason. A
    // factory that reports success with a null instance, index 2, becomes ZTCI_ERROR_LOCAL.
    for (const Case& c : {Case{4, ZTCI_ERROR_NOT_SUPPORTED}, Case{0, ZTCI_ERROR_NOT_SUPPORTED},
                          Case{1, ZTCI_ERROR_WRONG_VERSION}, Case{2, ZTCI_ERROR_LOCAL}}) {
        EXPECT_EQ(loader.createVideoDecoderFromDll(c.index, kSynthMime, decoder), c.code) << c.index;
        EXPECT_EQ(decoder, nullptr) << "reset first";
        // Filled again after each round; otherwise the next null check would pass even if the call
        // left its argument alone.
        decoder = loader.createVideoDecoder(kSynthMime);
    }
    std::unique_ptr<zt_ci::RawVideoConverter> converter;
    EXPECT_EQ(loader.createRawConverterFromDll(3, ZTCI_IYUV, ZTCI_PROGRESSIVE, ZTCI_Y800, ZTCI_PROGRESSIVE, converter),
              ZTCI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(loader.createRawConverterFromDll(4, ZTCI_IYUV, ZTCI_PROGRESSIVE, ZTCI_YUY2, ZTCI_PROGRESSIVE, converter),
              ZTCI_RET_OK);
    std::unique_ptr<zt_ci::AudioDecoder> audio;
    EXPECT_EQ(loader.createAudioDecoderFromDll(3, "audio/x-zt-synth", audio), ZTCI_RET_OK);
    std::unique_ptr<zt_ci::ScalabilityExtractor> extractor;
    EXPECT_EQ(loader.createScalabilityExtractorFromDll(0, kSynthMime, extractor), ZTCI_ERROR_NOT_SUPPORTED);

    // Five modules are loaded, so 5 is the first invalid index. The call with index 9 gives zeros
    // for the formats and still reports the index.
    EXPECT_EQ(thrownText([&] { loader.createVideoDecoderFromDll(5, kSynthMime, decoder); }), "invalid DLL index");
    EXPECT_EQ(thrownText([&] { loader.createRawConverterFromDll(9, 0, 0, 0, 0, converter); }), "invalid DLL index");

    JLogCapture log;
    log.attach();
    // The two logging helpers do not throw on a bad index as the creation calls do: they log a
    // failed assertion and leave out their usual message.
    loader.logNullInstance("ZTCIVideoDecoderFactory", 5);
    loader.logFactoryError(ZTCI_ERROR_FATAL, "ZTCIVideoDecoderFactory", 5);
    EXPECT_TRUE(log.has(JLOG_ERROR, "ASSERTION FAILED (uDllIndex < m_vecInstDLL.size())"));
    EXPECT_FALSE(mentions(log, "returned success but NULL pointer"));
    // The same call with the last valid index, 4, logs normally and names ZTCI5.so.
    loader.logFactoryError(ZTCI_ERROR_FATAL, "ZTCIVideoDecoderFactory", 4);
    EXPECT_TRUE(log.has(JLOG_ERROR, "DLL 'ZTCI5.so': ZTCIVideoDecoderFactory failed due to unknown error"));
}

TEST(LoaderSearch, AModuleHoldingALoaderFindsThePlugInsBesideItFirst) {
    TempFolder beside;
    // The probe is a module that holds a loader of its own. Its name does not fit the plug-in
    // pattern, so it is not counted among the loaded plug-ins below.
    beside.link("probe.so", CIHOST_OWN_FOLDER_PROBE);
    beside.link("ZTCIHostSynth.so", kSynth);
    // Each of the three places holds a different module, so the name returned by the probe tells
    // which one was searched.
    auto environment = pluginFolder({{"ZTCIHostNoTypes.so", kNoTypes}});
    auto defaults = pluginFolder({{"ZTCIHostRawConverter.so", kRawConverter}});
    SearchSettings settings;
    SearchSettings::environment(environment->str());

    Hooks probe((beside.path() / "probe.so").string());
    char text[4096] = {};
    ASSERT_EQ(probe.get<int (*)(char*, unsigned)>("cihostProbeFolder")(text, sizeof text), 0);
    // The folder is the one where the link lies, not the one that holds the probe's real file;
    // only the former has plug-ins put beside it by this test.
    EXPECT_EQ(std::string(text), beside.str());
    // The default folder goes to the probe as an argument, while the environment was set above
    // through SearchSettings.
    const int loaded = probe.get<int (*)(const char*, char*, unsigned)>("cihostProbeSearch")(defaults->str().c_str(),
                                                                                             text, sizeof text);
    EXPECT_EQ(loaded, 1);
    // The probe ends each loaded name with a semicolon, so a second module would make the text
    // longer and fail the comparison.
    EXPECT_EQ(std::string(text), "ZTCIHostSynth.so;") << "neither CODECINTERFACE nor the default folder";
}

}  // namespace
