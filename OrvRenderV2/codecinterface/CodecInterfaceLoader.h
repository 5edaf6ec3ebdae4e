// The renderer's codec-interface plug-in loader. The renderer never links a
// codec: the loader finds the plug-in modules at run time (files matching
// "ZTCI*" with the platform's module suffix, compared without regard to
// case), loads each one, resolves its exported factories and information
// functions by name, keeps one record per module with the types the module
// advertises, and creates plug-in objects by kind and MIME type, each held
// by a host-side wrapper (CommonWrappers.h, VideoDecoder.h, AudioDecoder.h).
//
// Where plug-ins are looked for, by load("") (the first place that yields
// a module wins; later places are not looked at):
//   1. the folder of the module that holds the loader (the renderer's own
//      shared object), so plug-ins installed beside it are found;
//   2. the folder named by the environment variable CODECINTERFACE;
//   3. s_defaultDirectory, the installation's plug-in folder (set at build
//      time, ZT_CODECINTERFACE_DIR; "/usr/lib/Velarion/CodecInterface" by
//      default).
// The current directory is never searched, and a folder must be given as
// an absolute path: a relative one (it would be relative to the current
// directory) is refused and the search goes on.
//
// Lifetime: the renderer holds one loader for the process, loaded once
// before any manager uses it. Wrappers hold instances that live in the
// loader's modules: they must be destroyed before the loader unloads them
// (unloadAll, load, loadDirectory, destruction). A video decoder that
// converts asks the loader that created it for its raw converter, so one
// search serves every decoder.
//
// No lock: loading and unloading change the loader; creating objects only
// reads it (and may then run on several threads at once).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AudioDecoder.h"
#include "CommonWrappers.h"
#include "VideoDecoder.h"
#include "ZTCodecInterface.h"
#include "jdll.h"

class CodecInterfaceLoader {
public:
    // One loaded plug-in module: a plain copyable record; copies share the
    // module, which stays loaded while a copy exists.
    struct InstDLL {
        // As the directory listing gave it (no folder); every log line about
        // the module quotes it.
        std::string sFileName;
        std::shared_ptr<JDll> poDll;
        // The exports, null where the module has none (one row each in the
        // loader's export table). Only the typed ones are called; the others
        // are looked up and logged.
        void* encoderFactory = nullptr;
        ZTCIVideoDecoderFactoryFn decoderFactory = nullptr;
        void* packetizerFactory = nullptr;
        void* unpacketizerFactory = nullptr;
        ZTCIScalabilityExtractorFactoryFn scalabilityExtractorFactory = nullptr;
        void* constrainedExtractorFactory = nullptr;
        void* authHelperFactory = nullptr;
        void* audioAuthHelperFactory = nullptr;
        void* sdpHelperFactory = nullptr;
        void* audiosdpHelperFactory = nullptr;
        void* audioPacketizerFactory = nullptr;
        void* audioUnpacketizerFactory = nullptr;
        ZTCIAudioDecoderFactoryFn audioDecoderFactory = nullptr;
        void* audioEncoderFactory = nullptr;
        ZTCIRawConverterFactoryFn rawConverterFactory = nullptr;
        void* rawAudioConverterFactory = nullptr;
        ZTCIGetSupportedTypesFn getSupportedTypes = nullptr;
        ZTCIGetDLLVersionFn getDLLVersion = nullptr;
        ZTCIGetReleaseDescriptionFn getReleaseDescription = nullptr;
    };

    // The installation's plug-in folder (third place of the search).
    static std::string s_defaultDirectory;

    // Empty, nothing loaded.
    CodecInterfaceLoader();
    // Empty, then load(directory).
    explicit CodecInterfaceLoader(const std::string& directory);
    ~CodecInterfaceLoader();
    CodecInterfaceLoader(const CodecInterfaceLoader&) = delete;
    CodecInterfaceLoader& operator=(const CodecInterfaceLoader&) = delete;

    // A non-empty directory (trailing '\' and '/' removed) is searched
    // alone; an empty one searches the three places above. Never throws:
    // the outcome is logged ("CI dlls Loaded" at DEBUG, "Could not find CI
    // dlls" at ERROR), and a place that cannot be listed is logged as a
    // caught error before the next one is tried.
    void load(const std::string& directory);
    // Unloads everything, then loads every plug-in module of one folder in
    // listing order. A folder that cannot be listed (missing, nothing
    // matching, not an absolute path) throws a JError (by pointer).
    void loadDirectory(const std::string& directory);
    void unloadAll();

    // A new wrapper owned by the caller (destroying it releases the plug-in
    // instance), made by the first module, in load order, that advertises
    // "decoder/" or "scalabilityextractor/" + the MIME type and whose
    // factory succeeds; null when none does.
    std::unique_ptr<zt_ci::VideoDecoder> createVideoDecoder(const std::string& mimeType);
    std::unique_ptr<zt_ci::ScalabilityExtractor> createScalabilityExtractor(const std::string& mimeType);
    std::unique_ptr<zt_ci::AudioDecoder> createAudioDecoder(const std::string& mimeType);
    // Asks every module with a raw-converter factory, in load order,
    // whatever it advertises.
    std::unique_ptr<zt_ci::RawVideoConverter> createRawConverter(unsigned inFourCC, int inInterlace, unsigned outFourCC,
                                                                 int outInterlace);

    // One module: 0 with the wrapper stored, ZTCI_ERROR_NOT_SUPPORTED without
    // the kind's factory, the factory's own non-zero code, or
    // ZTCI_ERROR_LOCAL when it succeeded without an instance. The wrapper is
    // reset first in every case. An index past the loaded modules throws a
    // JTextError "invalid DLL index".
    int createVideoDecoderFromDll(unsigned uDllIndex, const std::string& mimeType,
                                  std::unique_ptr<zt_ci::VideoDecoder>& wrapper);
    int createScalabilityExtractorFromDll(unsigned uDllIndex, const std::string& mimeType,
                                          std::unique_ptr<zt_ci::ScalabilityExtractor>& wrapper);
    int createAudioDecoderFromDll(unsigned uDllIndex, const std::string& mimeType,
                                  std::unique_ptr<zt_ci::AudioDecoder>& wrapper);
    int createRawConverterFromDll(unsigned uDllIndex, unsigned inFourCC, int inInterlace, unsigned outFourCC,
                                  int outInterlace, std::unique_ptr<zt_ci::RawVideoConverter>& wrapper);

    // The module's advertised types, asked again (only those beginning with
    // prefix, compared without regard to case, when one is given).
    std::vector<std::string> getSupportedTypes(unsigned uDllIndex, const char* prefix = nullptr);
    // Whether the module's stored list holds key (compared without regard
    // to case); false for a module that does not advertise.
    bool isTypeSupported(const std::string& key, unsigned uDllIndex);

    unsigned getDllCount() const { return static_cast<unsigned>(m_vecInstDLL.size()); }
    // The record and the stored types of a loaded module (index below
    // getDllCount()).
    const InstDLL& getDll(unsigned uDllIndex) const { return m_vecInstDLL.at(uDllIndex); }
    const std::vector<std::string>& getStoredTypes(unsigned uDllIndex) const {
        return m_vecSupportedTypes.at(uDllIndex);
    }

    // The folder of the module this loader is linked into (the first place
    // of the search); empty when it cannot be found.
    static std::string getModuleDirectory();

    // ERROR lines about a module's export ("%s" = the module's file name,
    // then the export): -18 an API version mismatch, -1 nothing, any other
    // code an unknown error.
    void logFactoryError(int code, const char* exportName, unsigned uDllIndex);
    // INFO: the module, the export, the wrapper, the instance and its name.
    void logFactorySuccess(const char* exportName, unsigned uDllIndex, const void* wrapper,
                           const ZTCIInstance* instance, const char* instanceName);
    void logNullInstance(const char* exportName, unsigned uDllIndex);

private:
    void checkIndex(unsigned uDllIndex) const;
    // False (logged as a failed assertion) for an index past the modules.
    bool assertIndex(unsigned uDllIndex) const;
    // load's handling of one place: a JError is logged and deleted.
    void tryDirectory(const std::string& directory);
    void loadFile(const std::string& directory, const std::string& fileName);

    template <class Wrapper>
    using FromDll = int (CodecInterfaceLoader::*)(unsigned, const std::string&, std::unique_ptr<Wrapper>&);
    template <class Wrapper>
    std::unique_ptr<Wrapper> createByType(const char* kindPrefix, const std::string& mimeType, const char* exportName,
                                          FromDll<Wrapper> fromDll);
    // Steps common to the four FromDll operations once the factory answered.
    template <class Wrapper, class Make>
    int wrapInstance(unsigned uDllIndex, const char* exportName, int rc, ZTCIInstance* instance,
                     std::unique_ptr<Wrapper>& wrapper, Make&& make);

    std::vector<InstDLL> m_vecInstDLL;
    // The advertised types, one list per module at the same index.
    std::vector<std::vector<std::string>> m_vecSupportedTypes;
};
