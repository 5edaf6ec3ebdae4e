// Plug-in classes for the base tests: every kind operation notes its name
// and arguments and answers a code of its own, so a test can see exactly
// what reached the object through the tables.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "ZTAuthHelperGeneric.h"
#include "ZTConstrainedExtractorGeneric.h"
#include "ZTPacketizerGeneric.h"
#include "ZTScalabilityExtractorGeneric.h"
#include "ZTUnpacketizerGeneric.h"
#include "ZTVideoDecoderGeneric.h"

// "name(a,b,...)" with pointers as addresses.
template <class... Args>
std::string callText(const char* name, Args... args) {
    std::ostringstream out;
    out << name << '(';
    // Empty before the first argument and a comma after it, so ("f", 1, 2) gives "f(1,2)" and no
    // arguments give "f()". In that last case the fold below expands to nothing and the variable
    // would be unused, hence the attribute.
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
    // The flag is borrowed and may be null. It must outlive the object, since the destructor
    // writes to it.
    explicit Recording(bool* destroyed = nullptr) : m_pDestroyed(destroyed) {}
    ~Recording() override {
        if (m_pDestroyed) *m_pDestroyed = true;
    }
    int release() override {
        // The instance deletes itself, so it must have been made with new and must not be touched
        // after release() returns.
        delete this;
        return ZTCI_RET_OK;
    }
    // Each operation of a class answers a number of its own. A table entry that leads to the wrong
    // method is thus seen in the returned code as well as in the noted name.
    int getSetupSchema(const char** p) override { return note(60, "getSetupSchema", p); }
    int getSetup(const char** p) override { return note(61, "getSetup", p); }
    // Cast to const void* so that the stream prints the address. A const char* would be printed as
    // text, and a null one must not be streamed at all.
    int setup(const char* p) override { return note(62, "setup", static_cast<const void*>(p)); }
    int init(const ZTCIVideoInfo* p) override { return note(63, "init", p); }

    // Puts the object into a state directly, without the calls that would normally lead there. The
    // this-> is needed because the member comes from a base that depends on Kind.
    void setState(unsigned state) { this->m_dwState = state; }
    // Holds the last noted call, not a history, and is empty until the first one.
    const std::string& calls() const { return m_sCalls; }

protected:
    template <class... Args>
    int note(int code, const char* name, Args... args) {
        // Assigns and does not append, so a test has to look at calls() before it makes the next
        // call.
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
        // The order of this array decides which counter gets which number: setCounters(10) gives
        // 10 to the skipped pictures, 11 to the input pictures and so on up to 18 for the
        // processing time.
        uint32_t* counters[] = {&m_dwNrSkippedPics, &m_dwNrInputPics,     &m_dwNrInOmittedPics,
                                &m_dwNrInEmptyPics, &m_dwNrConcealedPics, &m_dwNrCorruptedPics,
                                &m_dwNrRestarts,    &m_dwCodedPicSize,    &m_dwProcessingTime};
        for (uint32_t* c : counters) *c = base++;
    }
    // Sets one counter apart from the rest, for a test that needs a certain value there.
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
    // m_poSetupParams must already exist when this is called, as it is used without a check.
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
        // The first argument is cast so that its address is noted and not its text; the second is
        // a pointer to a pointer and prints as an address anyway.
        return note(31, "getNodesSupported", static_cast<const void*>(a), b);
    }
    int processParameters(void* a, void* b) override { return note(32, "processParameters", a, b); }
    int processPicture(const ZTCIBitstream* a, ZTCIAuthSegments** b) override {
        return note(33, "processPicture", a, b);
    }
    int getSegmentationVersion(unsigned* p) override { return note(34, "getSegmentationVersion", p); }
};

// The extractors: their kind operations, and a way to put the instance in
// a state with descriptions and supported nodes, as a plug-in's init and
// setup would.
template <class Kind>
class RecExtractor : public Recording<Kind> {
public:
    using Recording<Kind>::Recording;
    // Kind is still a template parameter here, so note() and the members below are found only
    // through this->.
    int start() override { return this->note(71, "start"); }
    int stop() override { return this->note(72, "stop"); }
    int extractStream(const ZTCIBitstream* a, ZTCIBitstream* b) override {
        return this->note(73, "extractStream", a, b);
    }
    int getMaxAccessLevel(unsigned* p) override { return this->note(74, "getMaxAccessLevel", p); }
    int getNextPictureHint(uint64_t* p) override { return this->note(75, "getNextPictureHint", p); }
    int setInputVideoInfo(const ZTCIVideoInfo* p) override { return this->note(64, "setInputVideoInfo", p); }

    // Input and output descriptions of the given size and rate; the state.
    void describe(unsigned width, unsigned height, unsigned num, unsigned den, unsigned state) {
        // Replaces both descriptions, so references taken earlier from input() or output() no
        // longer hold.
        this->m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>();
        this->m_poInputVideoInfo->setWidth(width);
        this->m_poInputVideoInfo->setHeight(height);
        this->m_poInputVideoInfo->setVisibleRegion(0, 0, width, height);
        this->m_poInputVideoInfo->setPictureRate(num, den);
        // Copied last, once the input is complete. The two start out equal but are separate
        // objects, so a test can change one through input() or output() and leave the other as it
        // is.
        this->m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(*this->m_poInputVideoInfo);
        this->m_dwState = state;
    }
    // Both accessors dereference without a check, so describe() has to come first.
    zt_ci::ZTVideoInfo& input() { return *this->m_poInputVideoInfo; }
    zt_ci::ZTVideoInfo& output() { return *this->m_poOutputVideoInfo; }
};

class RecScalExtractor : public RecExtractor<ZTScalabilityExtractorGeneric> {
public:
    using RecExtractor::RecExtractor;
    int isRateReduced(unsigned* p) override { return note(76, "isRateReduced", p); }
    // Shows the base's sequence counter, which the operations overridden here do not touch.
    uint64_t nextSequence() const { return m_qwNextSequence; }
};

class RecConstrainedExtractor : public RecExtractor<ZTConstrainedExtractorGeneric> {
public:
    using RecExtractor::RecExtractor;
    int setConstraints(int a, int b, int c, int d, int e) override { return note(77, "setConstraints", a, b, c, d, e); }
    int getPipeDelay(unsigned* p) override { return note(78, "getPipeDelay", p); }
    // Shows the limits held in the base's fields. The override of setConstraints above notes its
    // arguments and does not store them, so the values seen here do not come from it.
    std::string constraints() const {
        return callText("constraints", m_iBandwidth, m_iBurstSize, m_iMaxRateNum, m_iMaxRateDen, m_iSpeed);
    }
};
