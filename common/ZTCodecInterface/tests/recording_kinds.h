// Plug-in classes for the base tests: every kind operation notes its name
// and arguments and answers a code of its own, so a test can see exactly
// what reached the object through the tables.
#pragma once

#include <sstream>
#include <string>

#include "ZTAuthHelperGeneric.h"
#include "ZTPacketizerGeneric.h"
#include "ZTUnpacketizerGeneric.h"
#include "ZTVideoDecoderGeneric.h"

// "name(a,b,...)" with pointers as addresses.
template <class... Args>
std::string callText(const char* name, Args... args) {
    std::ostringstream out;
    out << name << '(';
    [[maybe_unused]] const char* separator = "";
    ((out << separator << args, separator = ","), ...);
    out << ')';
    return out.str();
}

// What every plug-in class adds to its kind base; Kind's own operations are
// left to the classes below.
template <class Kind>
class Recording : public Kind {
public:
    explicit Recording(bool* destroyed = nullptr) : m_pDestroyed(destroyed) {}
    ~Recording() override {
        if (m_pDestroyed) *m_pDestroyed = true;
    }
    int release() override {
        delete this;
        return ZTCI_RET_OK;
    }
    int getSetupSchema(const char** p) override { return note(60, "getSetupSchema", p); }
    int getSetup(const char** p) override { return note(61, "getSetup", p); }
    int setup(const char* p) override { return note(62, "setup", static_cast<const void*>(p)); }
    int init(const ZTCIVideoInfo* p) override { return note(63, "init", p); }

    void setState(unsigned state) { this->m_dwState = state; }
    const std::string& calls() const { return m_sCalls; }

protected:
    template <class... Args>
    int note(int code, const char* name, Args... args) {
        m_sCalls = callText(name, args...);
        return code;
    }

private:
    bool* m_pDestroyed;
    std::string m_sCalls;
};

class RecDecoder : public Recording<ZTVideoDecoderGeneric> {
public:
    using Recording::Recording;
    int getFrameFormat(ZTCIRawFrameFormat* p) override { return note(1, "getFrameFormat", p); }
    int start() override { return note(2, "start"); }
    int stop() override { return note(3, "stop"); }
    int setOutputRawFrame(ZTCIRawFrame* a, ZTCIRawFrame* b) override { return note(4, "setOutputRawFrame", a, b); }
    int decodePicture(const ZTCIBitstream* p) override { return note(5, "decodePicture", p); }
    int setRegion(int a, int b, int c, int d) override { return note(6, "setRegion", a, b, c, d); }
    int getRegion(int* a, int* b, int* c, int* d) override { return note(7, "getRegion", a, b, c, d); }
    int setInputVideoInfo(const ZTCIVideoInfo* p) override { return note(64, "setInputVideoInfo", p); }

    // Counters by declaration order, for the probe tests.
    void setCounters(unsigned base) {
        uint32_t* counters[] = {&m_dwNrSkippedPics, &m_dwNrInputPics,  &m_dwNrInOmittedPics,
                                &m_dwNrInEmptyPics, &m_dwNrConcealedPics, &m_dwNrCorruptedPics,
                                &m_dwNrRestarts,    &m_dwCodedPicSize,  &m_dwProcessingTime};
        for (uint32_t* c : counters) *c = base++;
    }
    void setRestarts(uint32_t value) { m_dwNrRestarts = value; }
};

class RecPacketizer : public Recording<ZTPacketizerGeneric> {
public:
    using Recording::Recording;
    // The packetizer base's own setup is what these tests exercise.
    int setup(const char* p) override { return ZTPacketizerGeneric::setup(p); }
    int packetize(const ZTCIBitstream* a, ZTCIBitstream* b) override { return note(11, "packetize", a, b); }
    int getOutBitstreamAllocSize(unsigned* p) override { return note(12, "getOutBitstreamAllocSize", p); }
    int setInputVideoInfo(const ZTCIVideoInfo* p) override { return note(64, "setInputVideoInfo", p); }
    void addFixedParam() { m_poSetupParams->createIntegerParam("Mode", "PACKETIZER_OPTIONS", 2); }
};

class RecUnpacketizer : public Recording<ZTUnpacketizerGeneric> {
public:
    using Recording::Recording;
    int unpacketize(const ZTCIBitstream* a, ZTCIBitstream* b) override { return note(21, "unpacketize", a, b); }
    int setInputVideoInfo(const ZTCIVideoInfo* p) override { return note(64, "setInputVideoInfo", p); }
};

class RecAuthHelper : public Recording<ZTAuthHelperGeneric> {
public:
    using Recording::Recording;
    int getNodesSupported(const char* a, const char** b) override {
        return note(31, "getNodesSupported", static_cast<const void*>(a), b);
    }
    int processParameters(void* a, void* b) override { return note(32, "processParameters", a, b); }
    int processPicture(const ZTCIBitstream* a, ZTCIAuthSegments** b) override {
        return note(33, "processPicture", a, b);
    }
    int getSegmentationVersion(unsigned* p) override { return note(34, "getSegmentationVersion", p); }
};
