// The factory and probe rules, exercised through a small plug-in object
// driven only through its flat instance record and tables, as a host would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "factory_contract.h"
#include "log_capture.h"

namespace {

// An entry is the kind, a mode if there is one, and the MIME type, joined by slashes; the null
// pointer ends the list. A decoder is looked up with a null mode and matches the first entry.
const char* const kTypes[] = {"decoder/video/x-zt-mp4v-es", "packetizer/ztsp/video/x-zt-mp4v-es", nullptr};

// A decoder-shaped object with one i probe; its setup throws a library error
// for any text, which the entry guard must keep inside.
class ProbeObject {
public:
    // The record points into this same object, at the table and at the owner, so the object must
    // not be copied or moved. Table entries not set here stay null from the member initialisers,
    // and a caller may use only these five.
    ProbeObject() {
        m_common.getProbeList = &getProbeList;
        m_common.getProbeSize = &getProbeSize;
        m_common.getProbeValue = &getProbeValue;
        m_common.release = &release;
        m_common.setup = &setup;
        m_instance.szName = "probe";
        m_instance.psCommon = &m_common;
        m_instance.dwApiVersion = ZTCI_API_VERSION;
        m_instance.pvOwner = this;
    }
    ZTCIInstance* instance() { return &m_instance; }

private:
    // The table holds plain function pointers, so its functions are static and find their object
    // again through pvOwner.
    static ProbeObject* self(ZTCIInstance* p) { return static_cast<ProbeObject*>(p->pvOwner); }
    static int getProbeList(ZTCIInstance*, const char** list) {
        *list = "i" ZTCI_PROBE_NR_INPUT_PICS;
        return ZTCI_RET_OK;
    }
    // This also decides whether a name is known, with 0 meaning it is not. The name is compared
    // without its type letter, so the listed spelling and the bare one both work.
    static unsigned sizeOf(const char* name) {
        return std::strcmp(zt_ci::bareProbeName(name), ZTCI_PROBE_NR_INPUT_PICS) == 0
                   ? zt_ci::probeValueSize(ZTCI_PROBE_INT64)
                   : 0;
    }
    static int getProbeSize(ZTCIInstance*, const char* name, unsigned* size) {
        *size = sizeOf(name);
        return *size ? ZTCI_RET_OK : ZTCI_ERROR_WRONG_PARAM;
    }
    static int getProbeValue(ZTCIInstance* p, const char* name, unsigned bufferSize, unsigned* size, void* buffer) {
        // An unknown name is refused before anything is written, so the caller's size and buffer
        // keep their contents.
        if (!sizeOf(name)) return ZTCI_ERROR_WRONG_PARAM;
        return zt_ci::copyProbeValue(&self(p)->m_qwInputPictures, 8, bufferSize, size, buffer);
    }
    static int release(ZTCIInstance* p) {
        // The record and its table are members of the object, so p is dangling after this and the
        // caller must not use it again.
        delete self(p);
        return ZTCI_RET_OK;
    }
    static int setup(ZTCIInstance*, const char* text) {
        // The lambda needs its stated return type, because a body that only throws would be
        // deduced as void. The guard answers with the code given as its first argument.
        return zt_ci::guardedEntry(ZTCI_ERROR_WRONG_PARAM, [&]() -> int { throw new JTextError(text, 100); });
    }

    ZTCICommonFunctions m_common{};
    ZTCIInstance m_instance{};
    // All eight bytes differ, so a test can see both the byte order and a partial copy.
    uint64_t m_qwInputPictures = 0x0102030405060708ull;
};

extern "C" int testVideoDecoderFactory(const char* mime, unsigned version, ZTCIInstance** pp) {
    const char* name = "testVideoDecoderFactory";
    // This check comes first because refuseFactoryType() clears the result through pp, which must
    // be known not to be null by then.
    if (int code = zt_ci::checkFactoryCall(name, version, pp)) return code;
    if (!zt_ci::isAnnouncedType(kTypes, ZTCI_KIND_DECODER, nullptr, mime))
        return zt_ci::refuseFactoryType(name, mime, pp);
    // Creation runs inside the guard so that an error from the constructor does not leave a
    // function with C linkage.
    return zt_ci::guardedEntry(ZTCI_ERROR_NOT_SUPPORTED, [&] {
        *pp = (new ProbeObject)->instance();
        return ZTCI_RET_OK;
    });
}

}  // namespace

TEST(FactoryContract, VersionsPointersAndTypes) {
    // Only the address of this record is used. It tells a result left alone from one set to null.
    ZTCIInstance sentinel{};
    struct Case {
        const char* mime;
        unsigned version;
        bool nullResult;
        int code;
        bool created;
        bool untouched;
        int level;
        const char* logged;
    };
    // A version differing in the upper half, 0x00020000, is refused and the result stays
    // untouched. One differing in the lower half, 0x00010001, is accepted with a debug message. An
    // unknown type sets the result to null.
    const Case cases[] = {
        {"video/x-zt-mp4v-es", 0x00020000u, false, ZTCI_ERROR_WRONG_VERSION, false, true, zt_utils::DIAG_WARNING,
         "incompatible ZTCI_API_VERSION"},
        {"video/x-zt-mp4v-es", 0x00010001u, false, ZTCI_RET_OK, true, false, zt_utils::DIAG_DEBUG,
         "ZTCI_API_VERSION minor differs"},
        {"video/x-zt-mp4v-es", ZTCI_API_VERSION, true, ZTCI_ERROR_WRONG_PARAM, false, false, zt_utils::DIAG_WARNING,
         "ppInstance cannot be NULL !"},
        {"video/unknown", ZTCI_API_VERSION, false, ZTCI_ERROR_NOT_SUPPORTED, false, false, zt_utils::DIAG_WARNING,
         "video/unknown"},
    };
    for (const Case& c : cases) {
        // Each row gets its own capture, which clears the lines, so a row cannot pass on a message
        // from the row before.
        LogCapture log;
        ZTCIInstance* result = &sentinel;
        const int code = testVideoDecoderFactory(c.mime, c.version, c.nullResult ? nullptr : &result);
        EXPECT_EQ(code, c.code) << c.logged;
        EXPECT_TRUE(log.contains(c.level, c.logged)) << c.logged;
        if (c.untouched) {
            EXPECT_EQ(result, &sentinel);
        }
        if (c.code == ZTCI_ERROR_NOT_SUPPORTED) {
            EXPECT_EQ(result, nullptr);
        }
        if (c.created) {
            // This must stop the test before the next line, because the sentinel has no table to
            // call release through.
            ASSERT_NE(result, &sentinel);
            EXPECT_EQ(result->psCommon->release(result), ZTCI_RET_OK);
        }
    }
    EXPECT_TRUE(zt_ci::isAnnouncedType(kTypes, ZTCI_KIND_PACKETIZER, ZTCI_MODE_ZTSP, "video/x-zt-mp4v-es"));
    EXPECT_FALSE(zt_ci::isAnnouncedType(kTypes, ZTCI_KIND_PACKETIZER, ZTCI_MODE_LINEAR, "video/x-zt-mp4v-es"));
}

TEST(FactoryContract, ProbesThroughTheTable) {
    ZTCIInstance* p = nullptr;
    ASSERT_EQ(testVideoDecoderFactory("video/x-zt-mp4v-es", ZTCI_API_VERSION, &p), ZTCI_RET_OK);
    const ZTCICommonFunctions* common = p->psCommon;
    for (const char* name : {ZTCI_PROBE_NR_INPUT_PICS, "i" ZTCI_PROBE_NR_INPUT_PICS}) {
        unsigned size = 0;
        EXPECT_EQ(common->getProbeSize(p, name, &size), ZTCI_RET_OK) << name;
        EXPECT_EQ(size, 8u) << name;
    }
    // The filler bytes and the size of 99 make writes visible: a buffer of 4 for a value of 8 must
    // be refused with the size set to 0 and the first byte unchanged.
    unsigned char small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    unsigned size = 99;
    EXPECT_EQ(common->getProbeValue(p, ZTCI_PROBE_NR_INPUT_PICS, sizeof small, &size, small), ZTCI_ERROR_NO_SPACE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(small[0], 0xAA);
    unsigned char value[8];
    EXPECT_EQ(common->getProbeValue(p, ZTCI_PROBE_NR_INPUT_PICS, sizeof value, &size, value), ZTCI_RET_OK);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(value[0], 0x08);  // little-endian
    EXPECT_EQ(value[7], 0x01);
    // A string's size counts its terminating null, so "abc" takes 4 bytes.
    EXPECT_EQ(zt_ci::probeValueSize(ZTCI_PROBE_STRING, "abc"), 4u);
    EXPECT_EQ(zt_ci::probeValueSize(ZTCI_PROBE_PICTURE), 0u);
    EXPECT_EQ(common->release(p), ZTCI_RET_OK);
}

TEST(FactoryContract, AnErrorThrownInsideAnEntryBecomesItsCode) {
    ZTCIInstance* p = nullptr;
    ASSERT_EQ(testVideoDecoderFactory("video/x-zt-mp4v-es", ZTCI_API_VERSION, &p), ZTCI_RET_OK);
    EXPECT_EQ(p->psCommon->setup(p, "<bad/>"), ZTCI_ERROR_WRONG_PARAM);
    // The object must still be usable after the error was caught inside setup(), so releasing it
    // works as usual.
    EXPECT_EQ(p->psCommon->release(p), ZTCI_RET_OK);
}
