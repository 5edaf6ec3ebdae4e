/*
 * Finds plug-in modules in a folder, loads them and turns what their factories make into codec
 * wrappers. A search leaves one record per module, holding its export addresses, and at the same
 * index a cached list of the types it advertises. Creation by type walks the records in load
 * order, asks the modules whose list has the type and takes the first that succeeds; raw
 * converters are asked of each module without a list. A search therefore has to come before any
 * creation, and an empty list of modules simply yields null. Plug-in failures travel as codes,
 * while a bad index throws.
 */
#include "CodecInterfaceLoader.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "JLog.h"
#include "jdiag.h"
#include "jerror.h"
#include "jsocket.h"
#include "platform/win_library.h"

#ifndef ZT_CODECINTERFACE_DEFAULT_DIR
#error "ZT_CODECINTERFACE_DEFAULT_DIR (the installation's plug-in folder) is set by the build"
#endif
#ifndef ZT_PLUGIN_SUFFIX
#error "ZT_PLUGIN_SUFFIX (the platform's module suffix) is set by the build"
#endif

namespace {

// The two literals join at compile time, so a suffix of ".so" would give "ZTCI*.so". Files in the
// folder that do not match are never handed to the module loader.
constexpr const char* kPattern = "ZTCI*" ZT_PLUGIN_SUFFIX;
constexpr const char* kEnvironmentVariable = "CODECINTERFACE";

// Trailing '\' and '/' removed; a folder made only of separators becomes
// empty.
std::string withoutTrailingSeparators(std::string directory) {
    JFileSocket::removeTrailingSeparators(directory, false);
    return directory;
}

// The first character alone decides, and either separator counts. An empty folder is not absolute,
// so a folder of nothing but separators, emptied by the trimming above, is refused too.
bool isAbsolute(const std::string& directory) {
    return !directory.empty() && (directory[0] == '/' || directory[0] == '\\');
}

using InstDLL = CodecInterfaceLoader::InstDLL;

// Every export a module may have, one row each: the name looked up, the
// record member that keeps its address, how the loader treats it, and how
// the log lists it. The table's order is the order of the log lines: the
// factories first, then the information functions.
enum class ExportUse {
    kLogged,    // looked up and logged only: no host part calls it yet
    kCalled,    // called through its typed member
    kRequired,  // called, and a module without it is unloaded
};
enum class ExportGroup {
    kFactory,      // a log line when the module has it
    kInformation,  // a log line always, null when missing
};
struct ExportRow {
    const char* name;
    const char* member;  // as the log lines name it
    ExportUse use;
    ExportGroup group;
    // These two hide the member's function type behind void*, so that one loop can fill, test and
    // log members of different types.
    void (*store)(InstDLL&, void*);
    const void* (*address)(const InstDLL&);
};

// The member is a template argument and not a captured value. The lambdas below thus capture
// nothing, which is what lets them convert to the plain function pointers of ExportRow.
template <auto Member>
constexpr ExportRow exportRow(const char* name, const char* member, ExportUse use, ExportGroup group) {
    using Field = std::remove_reference_t<decltype(std::declval<InstDLL&>().*Member)>;
    return {name,
            member,
            use,
            group,
            [](InstDLL& rec, void* address) { rec.*Member = reinterpret_cast<Field>(address); },
            [](const InstDLL& rec) { return reinterpret_cast<const void*>(rec.*Member); }};
}

using enum ExportUse;
using enum ExportGroup;
// loadFile walks this table three times: to look up, to check and to log. A new export needs a
// member in InstDLL and a row here; without the row its member is not filled by the lookup.
static const ExportRow kExports[] = {
    exportRow<&InstDLL::encoderFactory>(ZTCI_EXPORT_VIDEO_ENCODER_FACTORY, "encoderFactory", kLogged, kFactory),
    exportRow<&InstDLL::decoderFactory>(ZTCI_EXPORT_VIDEO_DECODER_FACTORY, "decoderFactory", kCalled, kFactory),
    exportRow<&InstDLL::packetizerFactory>(ZTCI_EXPORT_PACKETIZER_FACTORY, "packetizerFactory", kLogged, kFactory),
    exportRow<&InstDLL::unpacketizerFactory>(ZTCI_EXPORT_UNPACKETIZER_FACTORY, "unpacketizerFactory", kLogged,
                                             kFactory),
    exportRow<&InstDLL::scalabilityExtractorFactory>(ZTCI_EXPORT_SCALABILITY_EXTRACTOR_FACTORY,
                                                     "scalabilityExtractorFactory", kCalled, kFactory),
    exportRow<&InstDLL::constrainedExtractorFactory>(ZTCI_EXPORT_CONSTRAINED_EXTRACTOR_FACTORY,
                                                     "constrainedExtractorFactory", kLogged, kFactory),
    exportRow<&InstDLL::audioEncoderFactory>(ZTCI_EXPORT_AUDIO_ENCODER_FACTORY, "audioEncoderFactory", kLogged,
                                             kFactory),
    exportRow<&InstDLL::audioDecoderFactory>(ZTCI_EXPORT_AUDIO_DECODER_FACTORY, "audioDecoderFactory", kCalled,
                                             kFactory),
    exportRow<&InstDLL::audioPacketizerFactory>(ZTCI_EXPORT_AUDIO_PACKETIZER_FACTORY, "audioPacketizerFactory", kLogged,
                                                kFactory),
    exportRow<&InstDLL::audioUnpacketizerFactory>(ZTCI_EXPORT_AUDIO_UNPACKETIZER_FACTORY, "audioUnpacketizerFactory",
                                                  kLogged, kFactory),
    exportRow<&InstDLL::rawConverterFactory>(ZTCI_EXPORT_RAW_CONVERTER_FACTORY, "rawConverterFactory", kCalled,
                                             kFactory),
    exportRow<&InstDLL::rawAudioConverterFactory>(ZTCI_EXPORT_RAW_AUDIO_CONVERTER_FACTORY, "rawAudioConverterFactory",
                                                  kLogged, kFactory),
    exportRow<&InstDLL::authHelperFactory>(ZTCI_EXPORT_AUTH_HELPER_FACTORY, "authHelperFactory", kLogged, kFactory),
    exportRow<&InstDLL::audioAuthHelperFactory>(ZTCI_EXPORT_AUDIO_AUTH_HELPER_FACTORY, "audioAuthHelperFactory",
                                                kLogged, kFactory),
    exportRow<&InstDLL::sdpHelperFactory>(ZTCI_EXPORT_SDP_HELPER_FACTORY, "sdpHelperFactory", kLogged, kFactory),
    exportRow<&InstDLL::audiosdpHelperFactory>(ZTCI_EXPORT_AUDIO_SDP_HELPER_FACTORY, "audiosdpHelperFactory", kLogged,
                                               kFactory),
    exportRow<&InstDLL::getSupportedTypes>(ZTCI_EXPORT_GET_SUPPORTED_TYPES, "getSupportedTypes", kCalled, kInformation),
    exportRow<&InstDLL::getDLLVersion>(ZTCI_EXPORT_GET_DLL_VERSION, "getDLLVersion", kCalled, kInformation),
    exportRow<&InstDLL::getReleaseDescription>(ZTCI_EXPORT_GET_RELEASE_DESCRIPTION, "getReleaseDescription", kRequired,
                                               kInformation),
};

}  // namespace

// Set by a run-time initialiser, so a loader must not search from a static initialiser of another
// source file, which may run before this one.
std::string CodecInterfaceLoader::s_defaultDirectory = withoutTrailingSeparators(ZT_CODECINTERFACE_DEFAULT_DIR);

CodecInterfaceLoader::CodecInterfaceLoader() = default;

CodecInterfaceLoader::CodecInterfaceLoader(const std::string& directory) { load(directory); }

CodecInterfaceLoader::~CodecInterfaceLoader() { unloadAll(); }

// Gives the folder of the running program's own file, or an empty string when it can't be told;
// load passes over an empty place.
std::string CodecInterfaceLoader::getModuleDirectory() {
    char path[4096];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // 0 means the call failed. A length of 4095 or more fills the buffer, so the path may have
    // been cut short and its folder can't be relied on.
    if (n == 0 || n >= sizeof path - 1) return std::string();
    const std::string file(path, n);
    const std::size_t slash = file.find_last_of("/\\");
    // "/opt/app/player" gives "/opt/app". For "/player" the separator is at 0, and one character
    // is kept so that the root stays "/" and does not turn into an empty string.
    return slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
}

// ----------------------------------------------------------------------- search

void CodecInterfaceLoader::tryDirectory(const std::string& directory) {
    // Errors end here so that load can go on to its next place. Modules registered before the
    // throw stay in the list, and load then treats the folder as found.
    try {
        loadDirectory(directory);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        ZT_LOG(JLOG_EXCEPTION, "plug-in folder '%s': %s", directory.c_str(), e.what());
    }
}

// A named folder is searched alone, with no fallback to the other places. Finding nothing is
// logged and not thrown, so a caller learns it from the module count or from a later creation
// returning null.
void CodecInterfaceLoader::load(const std::string& directory) {
    // What an earlier search loaded does not stop this one.
    unloadAll();
    if (!directory.empty()) {
        // A folder such as "//" becomes empty here but still goes to loadDirectory, which refuses
        // it; it does not start the default search.
        tryDirectory(withoutTrailingSeparators(directory));
    } else {
        const char* fromEnvironment = std::getenv(kEnvironmentVariable);
        // The order is the priority: the program's folder, the environment variable, then the
        // installed default. An unset variable becomes "" because a std::string can't be built
        // from a null pointer.
        const std::string places[] = {getModuleDirectory(), fromEnvironment ? fromEnvironment : "", s_defaultDirectory};
        for (const std::string& place : places) {
            // The first place that gives at least one module ends the search, so modules of two
            // places are never mixed.
            if (!m_vecInstDLL.empty()) break;
            if (!place.empty()) tryDirectory(place);
        }
    }
    if (!m_vecInstDLL.empty())
        ZT_LOG(JLOG_DEBUG, "%s", "CI dlls Loaded");
    else
        ZT_LOG(JLOG_ERROR, "%s", "Could not find CI dlls");
}

void CodecInterfaceLoader::loadDirectory(const std::string& directory) {
    // This comes before the path is checked, so a refused folder also leaves the loader empty.
    // Within the search in load it has nothing to drop, as the list is still empty there.
    unloadAll();
    const std::string folder = withoutTrailingSeparators(directory);
    // A relative folder would be taken from the current directory, which is
    // never searched for code to load.
    if (!isAbsolute(folder))
        throw new JTextError(__FILE__, __LINE__, "plug-in folder '%s' is not an absolute path", folder.c_str());

    // The names are gathered first, and the inner block ends the listing before the first module
    // is loaded. The modules are then loaded in the order the listing gave, which is also the
    // order in which creation asks them.
    std::vector<std::string> files;
    {
        JDirectoryIterator listing(folder.c_str(), kPattern);
        std::uint32_t kind = 0;
        while (const char* name = listing.next(&kind, nullptr, nullptr, nullptr, nullptr))
            if (kind == 1) files.emplace_back(name);  // plain files: no folders, no system files
    }
    for (const std::string& file : files) loadFile(folder, file);
}

// A file that fails to load or lacks a required export is logged and left out; the remaining files
// of the folder are still tried.
void CodecInterfaceLoader::loadFile(const std::string& folder, const std::string& fileName) {
    const std::string path = folder + "/" + fileName;
    // Shared, because the record below and its copy in the vector refer to the same loaded module.
    // The export addresses are valid while one of these references lives.
    auto dll = std::make_shared<JDll>();
    if (!dll->load(path, 0)) {
        std::printf("Error loading %s: %s\n", fileName.c_str(), dll->getLastError().c_str());
        std::fflush(stdout);
        ZT_LOG(JLOG_ERROR, "DLL '%s' error: %s", fileName.c_str(), dll->getLastError().c_str());
        return;
    }

    InstDLL rec;
    rec.sFileName = fileName;
    rec.poDll = dll;
    // An export that the module lacks leaves its member null. Code that calls through a member has
    // to test it first, as the creation functions do.
    for (const ExportRow& row : kExports) row.store(rec, dll->getProcAddress(row.name));

    // The check runs before the record is registered, so a rejected module never gets an index.
    // Among the rows only getReleaseDescription is marked as required.
    for (const ExportRow& row : kExports) {
        if (row.use == kRequired && !row.address(rec)) {
            ZT_LOG(JLOG_ERROR, "DLL '%s' does not export required functions, unloading", fileName.c_str());
            return;  // the last reference goes: the module is unloaded
        }
    }

    ZT_LOG(JLOG_INFO, "Loaded DLL '%s' exported functions:", fileName.c_str());
    for (const ExportRow& row : kExports) {
        const void* address = row.address(rec);
        if (address || row.group == kInformation) ZT_LOG(JLOG_INFO, "%-28s\t%p", row.member, address);
    }

    // The two vectors grow together, so an index names a record and its
    // list at every moment.
    m_vecInstDLL.push_back(rec);
    m_vecSupportedTypes.emplace_back();
    // The record just added is the last one: after the first module the count is 1 and the index
    // 0.
    const unsigned index = getDllCount() - 1;
    if (rec.getSupportedTypes) {
        ZT_LOG(JLOG_INFO, "DLL '%s': Supported types:", fileName.c_str());
        // The null prefix keeps every type. The record has to be in the vector by now, since the
        // call finds it by index. The result is cached, so later type checks do not call into the
        // plug-in.
        m_vecSupportedTypes[index] = getSupportedTypes(index, nullptr);
        for (const std::string& type : m_vecSupportedTypes[index]) ZT_LOG(JLOG_INFO, "\t-\t%s", type.c_str());
    } else {
        ZT_LOG(JLOG_INFO, "DLL '%s': Supported types not advertised", fileName.c_str());
    }
}

// Both vectors are emptied together to keep their indexes matched. Indexes handed out earlier are
// invalid afterwards, and a module is unloaded once its last shared reference goes.
void CodecInterfaceLoader::unloadAll() {
    m_vecInstDLL.clear();
    m_vecSupportedTypes.clear();
}

// ------------------------------------------------------------------- advertised

void CodecInterfaceLoader::checkIndex(unsigned uDllIndex) const {
    // Throws a pointer, so a handler has to catch a pointer type, as tryDirectory does. With no
    // modules loaded even index 0 is refused.
    if (uDllIndex >= m_vecInstDLL.size()) throw new JTextError("invalid DLL index", __FILE__, __LINE__);
}

// The counterpart of checkIndex for the log functions: it asserts and answers instead of throwing,
// so that reporting one error does not raise another. Its callers return on false before they
// touch the record.
bool CodecInterfaceLoader::assertIndex(unsigned uDllIndex) const {
    const bool valid = uDllIndex < m_vecInstDLL.size();
    ZT_ASSERT_TEXT(valid, "uDllIndex < m_vecInstDLL.size()");
    return valid;
}

// Asks the plug-in afresh and leaves the cached list alone. A module without the export, an error
// code and a null array all give an empty list; the latter two are logged as well.
std::vector<std::string> CodecInterfaceLoader::getSupportedTypes(unsigned uDllIndex, const char* prefix) {
    checkIndex(uDllIndex);
    std::vector<std::string> types;
    const InstDLL& rec = m_vecInstDLL[uDllIndex];
    if (!rec.getSupportedTypes) return types;
    const char** array = nullptr;
    // The plug-in provides the array and its strings. They are copied below and not freed here.
    const int rc = rec.getSupportedTypes(&array);
    if (rc != ZTCI_RET_OK) {
        logFactoryError(rc, ZTCI_EXPORT_GET_SUPPORTED_TYPES, uDllIndex);
        return types;
    }
    if (!array) {
        logNullInstance(ZTCI_EXPORT_GET_SUPPORTED_TYPES, uDllIndex);
        return types;
    }
    const std::size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    for (const char** p = array; *p; ++p) {
        // The array should end with a null pointer, and an empty string is taken as a sign that it
        // does not. Reading stops there, so "decoder/a", "" gives one type; going on could run
        // past the array's end.
        if (!**p) {
            ZT_LOG(JLOG_ERROR, "DLL '%s': ZTCIGetSupportedTypes returns non-NULL terminated array",
                   rec.sFileName.c_str());
            break;
        }
        // The comparison ignores case and covers the prefix's length alone: "decoder/" keeps
        // "Decoder/a" and drops "encoder/a". An empty prefix has length 0 and keeps everything.
        if (prefix && strncasecmp(*p, prefix, prefixLength) != 0) continue;
        types.emplace_back(*p);
    }
    return types;
}

// Compares the whole type without regard to case, against the list cached at load time. A module
// that advertises nothing answers false, so creation by type never tries its factories.
bool CodecInterfaceLoader::isTypeSupported(const std::string& key, unsigned uDllIndex) {
    checkIndex(uDllIndex);
    if (!m_vecInstDLL[uDllIndex].getSupportedTypes) return false;
    for (const std::string& type : m_vecSupportedTypes[uDllIndex])
        if (strcasecmp(type.c_str(), key.c_str()) == 0) return true;
    return false;
}

// --------------------------------------------------------------------- creation

template <class Wrapper>
std::unique_ptr<Wrapper> CodecInterfaceLoader::createByType(const char* kindPrefix, const std::string& mimeType,
                                                            const char* exportName, FromDll<Wrapper> fromDll) {
    // The advertised types carry the kind in front, so "audio/a" is looked up as
    // "decoder/audio/a". The factory itself gets the type without that prefix.
    const std::string key = std::string(kindPrefix) + mimeType;
    std::unique_ptr<Wrapper> wrapper;
    for (unsigned i = 0; i < getDllCount(); ++i) {
        if (!isTypeSupported(key, i)) continue;
        const int rc = (this->*fromDll)(i, mimeType, wrapper);
        if (rc == ZTCI_RET_OK) return wrapper;
        // Whatever the failure, the next module is tried. A refusal as unsupported is an ordinary
        // answer and stays silent; other codes are logged against this module.
        if (rc != ZTCI_ERROR_NOT_SUPPORTED) logFactoryError(rc, exportName, i);
    }
    return nullptr;
}

// Audio decoders use the same "decoder/" prefix, so the rest of the type and the factory that is
// called tell the two kinds apart.
std::unique_ptr<zt_ci::VideoDecoder> CodecInterfaceLoader::createVideoDecoder(const std::string& mimeType) {
    return createByType<zt_ci::VideoDecoder>("decoder/", mimeType, ZTCI_EXPORT_VIDEO_DECODER_FACTORY,
                                             &CodecInterfaceLoader::createVideoDecoderFromDll);
}

std::unique_ptr<zt_ci::ScalabilityExtractor> CodecInterfaceLoader::createScalabilityExtractor(
    const std::string& mimeType) {
    return createByType<zt_ci::ScalabilityExtractor>("scalabilityextractor/", mimeType,
                                                     ZTCI_EXPORT_SCALABILITY_EXTRACTOR_FACTORY,
                                                     &CodecInterfaceLoader::createScalabilityExtractorFromDll);
}

std::unique_ptr<zt_ci::AudioDecoder> CodecInterfaceLoader::createAudioDecoder(const std::string& mimeType) {
    return createByType<zt_ci::AudioDecoder>("decoder/", mimeType, ZTCI_EXPORT_AUDIO_DECODER_FACTORY,
                                             &CodecInterfaceLoader::createAudioDecoderFromDll);
}

// Nothing is looked up in the advertised types here: each module's factory is asked for the exact
// pair of formats and interlace modes until one accepts.
std::unique_ptr<zt_ci::RawVideoConverter> CodecInterfaceLoader::createRawConverter(unsigned inFourCC, int inInterlace,
                                                                                   unsigned outFourCC,
                                                                                   int outInterlace) {
    std::unique_ptr<zt_ci::RawVideoConverter> wrapper;
    for (unsigned i = 0; i < getDllCount(); ++i) {
        const int rc = createRawConverterFromDll(i, inFourCC, inInterlace, outFourCC, outInterlace, wrapper);
        if (rc == ZTCI_RET_OK) return wrapper;
        if (rc != ZTCI_ERROR_NOT_SUPPORTED) logFactoryError(rc, ZTCI_EXPORT_RAW_CONVERTER_FACTORY, i);
    }
    return nullptr;
}

template <class Wrapper, class Make>
int CodecInterfaceLoader::wrapInstance(unsigned uDllIndex, const char* exportName, int rc, ZTCIInstance* instance,
                                       std::unique_ptr<Wrapper>& wrapper, Make&& make) {
    // A failing code goes back unlogged, since the creation loops log it, and an instance left by
    // a failed factory is not touched.
    if (rc != ZTCI_RET_OK) return rc;
    // Success without an instance becomes a local error. The creation loop then logs that code
    // too, so this case leaves two log lines, and goes on to the next module.
    if (!instance) {
        logNullInstance(exportName, uDllIndex);
        return ZTCI_ERROR_LOCAL;
    }
    try {
        wrapper = make(instance);
    } catch (...) {
        // No wrapper owns the instance: give it back before answering.
        if (instance->psCommon && instance->psCommon->release) instance->psCommon->release(instance);
        return ZTCI_ERROR_LOCAL;
    }
    // By now the wrapper exists and the call lies outside the try block, so the catch above can't
    // release an instance that the wrapper already holds.
    logFactorySuccess(exportName, uDllIndex, wrapper.get(), instance, wrapper->getName());
    return ZTCI_RET_OK;
}

// The wrapper is given a pointer to this loader, so the loader has to stay alive for as long as
// the decoder may ask it for a raw converter.
int CodecInterfaceLoader::createVideoDecoderFromDll(unsigned uDllIndex, const std::string& mimeType,
                                                    std::unique_ptr<zt_ci::VideoDecoder>& wrapper) {
    // Emptied before anything can fail, so a bad index or a refusing factory never leaves the
    // caller with an earlier wrapper.
    wrapper.reset();
    checkIndex(uDllIndex);
    const auto factory = m_vecInstDLL[uDllIndex].decoderFactory;
    // A missing factory is reported like an unsupported type, so a module that advertises a type
    // without having the factory is passed over silently.
    if (!factory) return ZTCI_ERROR_NOT_SUPPORTED;
    // Starts as null so that wrapInstance can notice a factory that reports success without
    // setting it.
    ZTCIInstance* instance = nullptr;
    const int rc = factory(mimeType.c_str(), ZTCI_API_VERSION, &instance);
    // The decoder's raw converter comes from this loader.
    return wrapInstance(uDllIndex, ZTCI_EXPORT_VIDEO_DECODER_FACTORY, rc, instance, wrapper,
                        [this](ZTCIInstance* p) { return std::make_unique<zt_ci::VideoDecoder>(p, this); });
}

int CodecInterfaceLoader::createScalabilityExtractorFromDll(unsigned uDllIndex, const std::string& mimeType,
                                                            std::unique_ptr<zt_ci::ScalabilityExtractor>& wrapper) {
    wrapper.reset();
    checkIndex(uDllIndex);
    const auto factory = m_vecInstDLL[uDllIndex].scalabilityExtractorFactory;
    if (!factory) return ZTCI_ERROR_NOT_SUPPORTED;
    ZTCIInstance* instance = nullptr;
    // The host's API version goes along so that the plug-in can refuse it;
    // ZTCI_ERROR_WRONG_VERSION gets its own log text in logFactoryError.
    const int rc = factory(mimeType.c_str(), ZTCI_API_VERSION, &instance);
    return wrapInstance(uDllIndex, ZTCI_EXPORT_SCALABILITY_EXTRACTOR_FACTORY, rc, instance, wrapper,
                        [](ZTCIInstance* p) { return std::make_unique<zt_ci::ScalabilityExtractor>(p); });
}

// Unlike the video decoder, the audio wrapper gets nothing but the instance and has no tie to this
// loader.
int CodecInterfaceLoader::createAudioDecoderFromDll(unsigned uDllIndex, const std::string& mimeType,
                                                    std::unique_ptr<zt_ci::AudioDecoder>& wrapper) {
    wrapper.reset();
    checkIndex(uDllIndex);
    const auto factory = m_vecInstDLL[uDllIndex].audioDecoderFactory;
    if (!factory) return ZTCI_ERROR_NOT_SUPPORTED;
    ZTCIInstance* instance = nullptr;
    const int rc = factory(mimeType.c_str(), ZTCI_API_VERSION, &instance);
    return wrapInstance(uDllIndex, ZTCI_EXPORT_AUDIO_DECODER_FACTORY, rc, instance, wrapper,
                        [](ZTCIInstance* p) { return std::make_unique<zt_ci::AudioDecoder>(p); });
}

int CodecInterfaceLoader::createRawConverterFromDll(unsigned uDllIndex, unsigned inFourCC, int inInterlace,
                                                    unsigned outFourCC, int outInterlace,
                                                    std::unique_ptr<zt_ci::RawVideoConverter>& wrapper) {
    wrapper.reset();
    checkIndex(uDllIndex);
    const auto factory = m_vecInstDLL[uDllIndex].rawConverterFactory;
    if (!factory) return ZTCI_ERROR_NOT_SUPPORTED;
    ZTCIInstance* instance = nullptr;
    // The formats and interlace modes are passed on unchecked; whether the pair can be converted
    // is the plug-in's decision.
    const int rc = factory(inFourCC, inInterlace, outFourCC, outInterlace, ZTCI_API_VERSION, &instance);
    return wrapInstance(uDllIndex, ZTCI_EXPORT_RAW_CONVERTER_FACTORY, rc, instance, wrapper,
                        [](ZTCIInstance* p) { return std::make_unique<zt_ci::RawVideoConverter>(p); });
}

// -------------------------------------------------------------------------- logs

void CodecInterfaceLoader::logFactoryError(int code, const char* exportName, unsigned uDllIndex) {
    // The unsupported code is filtered here as well because getSupportedTypes passes on every
    // failure, without the test that the creation loops make first.
    if (code == ZTCI_ERROR_NOT_SUPPORTED || !assertIndex(uDllIndex)) return;
    const char* file = m_vecInstDLL[uDllIndex].sFileName.c_str();
    if (code == ZTCI_ERROR_WRONG_VERSION)
        ZT_LOG(JLOG_ERROR, "DLL '%s': %s failed due to API version mismatch", file, exportName);
    else
        ZT_LOG(JLOG_ERROR, "DLL '%s': %s failed due to unknown error", file, exportName);
}

// The name may be null and is printed as an empty string, because a null pointer for %s is
// undefined behaviour.
void CodecInterfaceLoader::logFactorySuccess(const char* exportName, unsigned uDllIndex, const void* wrapper,
                                             const ZTCIInstance* instance, const char* instanceName) {
    if (!assertIndex(uDllIndex)) return;
    ZT_LOG(JLOG_INFO, "DLL '%s': %s success, wrapper 0x%p, instance 0x%p, description: %s",
           m_vecInstDLL[uDllIndex].sFileName.c_str(), exportName, wrapper, static_cast<const void*>(instance),
           instanceName ? instanceName : "");
}

// Serves two cases in which a plug-in claims success but delivers nothing: a null type array and a
// null instance.
void CodecInterfaceLoader::logNullInstance(const char* exportName, unsigned uDllIndex) {
    if (!assertIndex(uDllIndex)) return;
    ZT_LOG(JLOG_ERROR, "DLL '%s': %s returned success but NULL pointer", m_vecInstDLL[uDllIndex].sFileName.c_str(),
           exportName);
}
