// A small plug-in built with zt_add_plugin, as every real plug-in is: one
// video decoder kind for "video/x-zt-test", the module exports every plug-in
// has, and a few ZTCITest* hooks through which a test host looks at the
// module's own logging and traceable-object registry.
#include <memory>
#include <string>
#include <vector>

#include "JLog.h"
#include "ZTVideoDecoderGeneric.h"
#include "factory_contract.h"
#include "jtraceableobject.h"
#include "plugin_module.h"

namespace {

const char* const kTypes[] = {"decoder/video/x-zt-test", nullptr};

// Decodes nothing: enough of a decoder to be created, initialised, started
// and released through the tables.
class TestDecoder : public ZTVideoDecoderGeneric {
public:
    TestDecoder() { setName("Test CI Decoder"); }

    int release() override {
        delete this;
        return ZTCI_RET_OK;
    }
    int getSetupSchema(const char** schema) override {
        if (!schema) return ZTCI_ERROR_WRONG_PARAM;
        *schema = "";
        return ZTCI_RET_OK;
    }
    int getSetup(const char** setup) override {
        if (!setup) return ZTCI_ERROR_WRONG_PARAM;
        *setup = "";
        return ZTCI_RET_OK;
    }
    int setup(const char*) override { return checkStateAllowed(ZTCI_ST_READY, "TestDecoder::setup(): "); }
    int init(const ZTCIVideoInfo* info) override {
        if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "TestDecoder::init(): ")) return r;
        if (!info) {
            logError("TestDecoder::init(): pCIVideoInfo is NULL");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(info, nullptr, nullptr, 0);
        m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(*m_poInputVideoInfo);
        m_poOutputVideoInfo->clearCodingParams();
        m_dwState = ZTCI_ST_READY;
        return ZTCI_RET_OK;
    }
    int getFrameFormat(ZTCIRawFrameFormat*) override { return notAvailable("getFrameFormat"); }
    int start() override {
        if (int r = checkStateAllowed(ZTCI_ST_READY, "TestDecoder::start(): ")) return r;
        m_dwState = ZTCI_ST_RUNNING;
        return ZTCI_RET_OK;
    }
    int stop() override {
        if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "TestDecoder::stop(): ")) return r;
        m_dwState = ZTCI_ST_READY;
        return ZTCI_RET_OK;
    }
    int setOutputRawFrame(ZTCIRawFrame*, ZTCIRawFrame*) override { return notAvailable("setOutputRawFrame"); }
    int decodePicture(const ZTCIBitstream*) override {
        if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "TestDecoder::decodePicture(): ")) return r;
        ++m_dwNrInputPics;
        return ZTCI_RET_SKIP;
    }
    int setRegion(int, int, int, int) override { return notAvailable("setRegion"); }
    int getRegion(int*, int*, int*, int*) override { return notAvailable("getRegion"); }
    int setInputVideoInfo(const ZTCIVideoInfo*) override { return notAvailable("setInputVideoInfo"); }

private:
    int notAvailable(const char* what) {
        logErrorF("TestDecoder::%s(): not offered by the test decoder", what);
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
};

// Forwards every message of this module's log service to the host, and
// tells the host when the service deletes it.
class ForwardOutput : public JLog::GenericOutput {
public:
    using Sink = void (*)(void* context, const char* text);
    ForwardOutput(Sink sink, void* context) : GenericOutput("test-forward"), m_pSink(sink), m_pContext(context) {}
    ~ForwardOutput() override { m_pSink(m_pContext, nullptr); }
    void write(const JLogMsg& msg) override { m_pSink(m_pContext, msg.text.c_str()); }

private:
    Sink m_pSink;
    void* m_pContext;
};

std::vector<std::unique_ptr<JTraceableObject>>& traceables() {
    static std::vector<std::unique_ptr<JTraceableObject>> objects;  // freed when the module unloads
    return objects;
}

}  // namespace

ZTCI_EXPORT int ZTCIGetSupportedTypes(const char*** pppTypes) {
    if (!pppTypes) return ZTCI_ERROR_WRONG_PARAM;
    *pppTypes = const_cast<const char**>(kTypes);
    return ZTCI_RET_OK;
}

ZTCI_EXPORT int ZTCIGetReleaseDescription(const char** pszText) {
    if (!pszText) return ZTCI_ERROR_WRONG_PARAM;
    *pszText = "ZTCI test plug-in";
    return ZTCI_RET_OK;
}

ZTCI_EXPORT int ZTCIVideoDecoderFactory(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance) {
    if (int r = zt_ci::checkFactoryCall("ZTCIVideoDecoderFactory", dwApiVersion, ppInstance)) return r;
    if (!zt_ci::isAnnouncedType(kTypes, ZTCI_KIND_DECODER, nullptr, szMIMEType))
        return zt_ci::refuseFactoryType("ZTCIVideoDecoderFactory", szMIMEType, ppInstance);
    return zt_ci::guardedEntry(ZTCI_ERROR_NOT_SUPPORTED, [&]() -> int {
        *ppInstance = (new TestDecoder)->getInstance();
        return ZTCI_RET_OK;
    });
}

// ---- hooks of the test host ------------------------------------------------------

// The module's instance count and whether its logging is set up.
ZTCI_EXPORT int ZTCITestModuleState(unsigned* instances, int* loggingUp) {
    if (instances) *instances = ZTCommonGeneric::getInstanceCount();
    if (loggingUp) *loggingUp = ZTCommonGeneric::isLoggingInitialised() ? 1 : 0;
    return ZTCI_RET_OK;
}

// Adds an output to this module's log service that hands each message's
// text to sink, and sink(context, NULL) when the output is deleted.
ZTCI_EXPORT int ZTCITestAttachLog(void (*sink)(void*, const char*), void* context) {
    if (!sink) return ZTCI_ERROR_WRONG_PARAM;
    return zt_ci::guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        JLog::addLogOutput(new ForwardOutput(sink, context));
        return ZTCI_RET_OK;
    });
}

// One WARNING message through this module's log service.
ZTCI_EXPORT int ZTCITestLog(const char* text) {
    JLog::log(JLOG_WARNING, std::string(text ? text : ""), __FILE__, __LINE__, "TestPlugin", nullptr);
    return ZTCI_RET_OK;
}

// Registers one more traceable object in this module's registry and answers
// how many objects the registry lists.
ZTCI_EXPORT int ZTCITestRegister(const char* name) {
    return zt_ci::guardedEntry(-1, [&]() -> int {
        traceables().push_back(std::make_unique<JTraceableObject>(nullptr, name ? name : "unnamed"));
        std::vector<JTraceableObject::ObjectInfo> objects;
        JTraceableObject::listObjects(objects);
        return static_cast<int>(objects.size());
    });
}
