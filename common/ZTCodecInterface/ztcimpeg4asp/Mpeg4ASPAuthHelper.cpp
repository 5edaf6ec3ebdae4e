/*
 * Takes a stream description, then an optional setup document, then coded pictures, and answers
 * for each picture the byte range from its first VOP start code to its end. m_dwState enforces the
 * order: init leaves NOT_INITIALIZED for NOT_SETUP, setup moves on to READY, and the calls for
 * nodes, pictures and probes are refused before that. Node text and segments are handed out as
 * pointers into members, so they last only until a later call replaces them or the object is
 * released. Refusals go through one function that records the text and passes the code back.
 */
#include "Mpeg4ASPAuthHelper.h"

#include <cstring>

#include "Bitstream.h"
#include "JLog.h"
#include "Mpeg4ASPExtractorSupport.h"
#include "ScalabilityNodes.h"
#include "ScalabilityRange.h"
#include "jerror.h"

namespace {

constexpr const char* kSource = "Mpeg4ASPAuthenticationHelper";
constexpr uint8_t kVopStartCode[4] = {0x00, 0x00, 0x01, 0xB6};
// A padded-linear picture starts with a 32-bit byte count, and the coded bytes follow it.
constexpr unsigned kCountWord = sizeof(uint32_t);

void logAt(int level, const char* text) { JLog::log(level, std::string(text), __FILE__, __LINE__, kSource, nullptr); }

}  // namespace

Mpeg4ASPAuthHelper::Mpeg4ASPAuthHelper() { setName("MPEG4ASP CI Authentication Helper"); }

Mpeg4ASPAuthHelper::~Mpeg4ASPAuthHelper() = default;

// Requires an object created with new. Node text and segments handed out earlier are destroyed
// with it.
int Mpeg4ASPAuthHelper::release() {
    delete this;
    return ZTCI_RET_OK;
}

// With a null warning only the last error is set. The code comes back unchanged, so callers can
// refuse in one return statement.
int Mpeg4ASPAuthHelper::refuse(const char* lastError, const char* warning, int code) {
    logError(lastError);
    if (warning) logAt(JLOG_WARNING, warning);
    return code;
}

// The out pointer is not written on either path, so a caller has to look at the code before using
// it.
int Mpeg4ASPAuthHelper::getSetupSchema(const char**) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "Mpeg4ASPAuthenticationHelper::getSetupSchema(): "))
        return r;
    return ZTCI_ERROR_NO_CFG_PARAMS;
}

int Mpeg4ASPAuthHelper::getSetup(const char** ppszSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "Mpeg4ASPDecoder::getSetup(): ")) return r;
    if (!ppszSetup) return refuse("Mpeg4ASPAuthHelper::getSetup(): ppszSetup is NULL", nullptr, ZTCI_ERROR_WRONG_PARAM);
    *ppszSetup = configParams().getConfig(false);
    return ZTCI_RET_OK;
}

int Mpeg4ASPAuthHelper::init(const ZTCIVideoInfo* psInfo) {
    if (m_dwState != ZTCI_ST_NOT_INITIALIZED)
        return refuse("Mpeg4ASPAuthHelper::init(): Interface already initialized\n",
                      "init(): ERROR_NOT_AVAILABLE Interface already initialized\n", ZTCI_ERROR_NOT_AVAILABLE);
    if (!psInfo)
        return refuse("Mpeg4ASPAuthHelper:: pVideoInfo cannot be NULL\n",
                      "init(): ERROR_WRONG_PARAM pVideoInfo cannot be NULL\n", ZTCI_ERROR_WRONG_PARAM);
    try {
        m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(psInfo, nullptr, nullptr, 0);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        // When the constructor throws, the assignment above never happens, so a description left
        // by an earlier call that was refused for its MIME type would still be held here.
        m_poOutputVideoInfo.reset();
        return refuse("Mpeg4ASPAuthHelper::init(): error creating output video info NULL\n",
                      "init(): ERROR_WRONG_PARAM error creating output video info\n", ZTCI_ERROR_WRONG_PARAM);
    }
    // The state is still NOT_INITIALIZED at this point, so after this refusal init can be called
    // again with another description.
    if (m_poOutputVideoInfo->getMIMEType() != mpeg4asp::kStreamMimeType)
        return refuse("Mpeg4ASPAuthHelper::init(): ERROR_WRONG_PARAM wrong MimeType (should be video/x-zt-mp4v-es) !\n",
                      nullptr, ZTCI_ERROR_BAD_FORMAT);
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

int Mpeg4ASPAuthHelper::setup(const char* szSetup) {
    // READY is admitted, so setup can be repeated, and each document is merged into the parameters
    // already held.
    if (m_dwState == ZTCI_ST_NOT_INITIALIZED || m_dwState == ZTCI_ST_RUNNING)
        return refuse("Mpeg4ASPAuthHelper::setup(): AuthHelper state is NOT INITIALIZED or alreeady RUNNING\n",
                      "setup(): ERROR_NOT_AVAILABLE AuthHelper state is NOT INITIALIZED or alreeady RUNNING\n",
                      ZTCI_ERROR_NOT_AVAILABLE);
    // A null or empty document changes no parameter but still leads to READY.
    if (szSetup && *szSetup) {
        const int merged = configParams().mergeFromXMLContent(szSetup);
        // A failed merge returns before the state changes: a helper in NOT_SETUP stays there, and
        // one already READY stays READY.
        if (merged < 0)
            return refuse("Mpeg4ASPAuthHelper::setup(): invalid xml configuration given",
                          "setup(): ERROR_WRONG_PARAM Could not merge XML configuration\n", ZTCI_ERROR_WRONG_PARAM);
        logAt(JLOG_DEBUG, merged == ZTXmlParams::MergeNeedsRestart
                              ? "setup(): Merge XML configuration OK : Codec Need Reinit if already started\n"
                              : "setup(): Merge XML configuration OK\n");
    }
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int Mpeg4ASPAuthHelper::getNodesSupported(const char* szRangeXml, const char** ppszNodesXml) {
    if (notReady())
        return refuse("Mpeg4ASPAuthHelper::getNodesSupported(): AuthHelper state is NOT INITIALIZED\n",
                      "getNodesSupported(): ERROR_NOT_AVAILABLE AuthHelper state is NOT INITIALIZED\n",
                      ZTCI_ERROR_NOT_AVAILABLE);
    if (!ppszNodesXml)
        return refuse("Mpeg4ASPAuthHelper::getNodesSupported(): ppszNodesXml is NULL", nullptr, ZTCI_ERROR_WRONG_PARAM);
    // Past notReady the description exists, because init leaves NOT_INITIALIZED only after
    // creating it.
    zt_ci::ZTVideoInfo& info = *m_poOutputVideoInfo;
    const zt_ci::ScalNode node(static_cast<int>(info.getWidth()), static_cast<int>(info.getHeight()),
                               static_cast<int>(info.getPictureRateNum()), static_cast<int>(info.getPictureRateDen()),
                               false, 0, false, true, kAuthId);
    zt_ci::ScalNodesCollection all;
    all.addNode(node);
    if (szRangeXml && *szRangeXml) {
        const zt_ci::ScalabilityRange range{std::string(szRangeXml)};
        zt_ci::ScalNodesCollection fitting;
        // The single node is kept only when both its pixel count and the node itself lie in the
        // range. If it does not fit, the description of an empty collection is returned with
        // ZTCI_RET_OK, not an error.
        for (const zt_ci::ScalSpatialLevel& spatial : all.getSpatialLevels())
            for (const zt_ci::ScalTemporalLevel& temporal : spatial.getTemporalLevels())
                for (const zt_ci::ScalNode& candidate : temporal.getNodes())
                    if (range.isSizeInRange(candidate.getPixelCount()) && candidate.isInRange(range))
                        fitting.addNode(candidate);
        m_sNodesSupported = fitting.getXMLDesc();
    } else {
        m_sNodesSupported = all.getXMLDesc();
    }
    *ppszNodesXml = m_sNodesSupported.c_str();
    return ZTCI_RET_OK;
}

// Both arguments are ignored; only the state decides the answer.
int Mpeg4ASPAuthHelper::processParameters(void*, void*) {
    if (notReady())
        return refuse("Mpeg4ASPAuthHelper::processParameters(): AuthHelper state is NOT INITIALIZED\n",
                      "processParameters(): ERROR_NOT_AVAILABLE AuthHelper state is NOT INITIALIZED\n",
                      ZTCI_ERROR_NOT_AVAILABLE);
    return ZTCI_RET_OK;
}

int Mpeg4ASPAuthHelper::processPicture(const ZTCIBitstream* psIn, ZTCIAuthSegments** ppsSegments) {
    if (notReady())
        return refuse("Mpeg4ASPAuthHelper::processPicture(): AuthHelper state is NOT INITIALIZED\n",
                      "processPicture(): ERROR_NOT_AVAILABLE AuthHelper state is NOT INITIALIZED\n",
                      ZTCI_ERROR_NOT_AVAILABLE);
    if (!psIn || !ppsSegments)
        return refuse("Mpeg4ASPAuthHelper::processPicture(): bitstream or segments pointer is NULL", nullptr,
                      ZTCI_ERROR_WRONG_PARAM);
    // Counted before the record is checked, so pictures refused below are included.
    ++m_dwNrInputPics;
    // The record comes from outside: only a padded-linear picture whose byte
    // count lies within the record is read.
    const zt_ci::ConstBitstream in(psIn);
    // Held in 64 bits so that the sums below cannot wrap, even with a count near the 32-bit
    // maximum.
    const uint64_t offset = in.getHeaderLength();
    const uint64_t allocated = in.getAllocatedSize();
    if (in.getFormat() != ZTCI_FMT_PADDEDLINEAR || offset < ZTCI_BITSTREAM_HEADER_SIZE ||
        offset + kCountWord > allocated)
        return refuse("Mpeg4ASPAuthHelper::processPicture(): not a padded-linear picture", nullptr,
                      ZTCI_ERROR_ILL_DATA);
    uint32_t count = 0;
    // The check above has shown that these four bytes lie inside the record. Copying them avoids a
    // read that depends on alignment.
    std::memcpy(&count, in.getData(), sizeof count);
    // For example, with an offset of 100 and a record of 204 bytes, a count of 100 just fits and
    // 101 is refused.
    if (offset + kCountWord + count > allocated)
        return refuse("Mpeg4ASPAuthHelper::processPicture(): picture byte count exceeds its record", nullptr,
                      ZTCI_ERROR_ILL_DATA);
    const uint8_t* bytes = in.getData() + kCountWord;
    // A count below 4 cannot hold a start code, so the loop does not run and the picture ends as
    // ZTCI_ERROR_ILL_DATA.
    for (uint32_t at = 0; at + sizeof kVopStartCode <= count; ++at) {
        if (std::memcmp(bytes + at, kVopStartCode, sizeof kVopStartCode) != 0) continue;
        auto segments = std::make_unique<zt_ci::AuthenticationSegments>(kSegmentationVersion);
        // The position is measured from the start of the record, so the header and count word are
        // added to it. With offset 100, count 50 and the start code at 7, the segment starts at
        // 111 and is 43 bytes long, up to the last coded byte. Any later VOP in the same picture
        // falls inside it, since the first match returns.
        segments->addSegment(static_cast<unsigned>(offset + kCountWord + at), count - at);
        segments->addNode(kAuthId, 1);
        // Index 0 is the segment just added. The id is the one getNodesSupported puts in its node,
        // which lets a caller match the two.
        segments->addSegmentToNode(0, kAuthId);
        ZTCIAuthSegments* record = segments->getCIAuthSegments();
        if (!record) return refuse("Mpeg4ASPAuthHelper::processPicture(): out of memory", nullptr, ZTCI_ERROR_LOCAL);
        // Moving the pointer leaves the object where it is, so the record stays valid. The
        // assignment frees the previous picture's segments, which is why it waits until the new
        // record exists: a refused picture leaves the earlier segments intact.
        m_poSegments = std::move(segments);
        *ppsSegments = record;
        return ZTCI_RET_OK;
    }
    // No VOP start code was found. Unlike the refusals above, this sets no last error and leaves
    // the out pointer unwritten.
    return ZTCI_ERROR_ILL_DATA;
}

// Answers the same constant that processPicture builds its segments with, so the two cannot
// disagree.
int Mpeg4ASPAuthHelper::getSegmentationVersion(unsigned* pdwVersion) {
    if (notReady())
        return refuse("Mpeg4ASPAuthHelper::getSegmentationVersion(): AuthHelper state is NOT INITIALIZED\n",
                      "getSegmentationVersion(): ERROR_NOT_AVAILABLE Scalability AuthHelper state is NOT INITIALIZED\n",
                      ZTCI_ERROR_NOT_AVAILABLE);
    if (!pdwVersion)
        return refuse("Mpeg4ASPAuthHelper::getSegmentationVersion(): pdwVersion is NULL", nullptr,
                      ZTCI_ERROR_WRONG_PARAM);
    *pdwVersion = kSegmentationVersion;
    return ZTCI_RET_OK;
}

// The state is checked first, and the list itself comes from the generic helper.
int Mpeg4ASPAuthHelper::getProbeList(const char** ppszList) {
    if (notReady())
        return refuse("Mpeg4ASPAuthenticationHelper::getProbeList(): Decoder is not initialized\n",
                      "getProbeList(): ERROR_NOT_AVAILABLE state is NOT INITIALIZED or NOT SETUP\n",
                      ZTCI_ERROR_NOT_AVAILABLE);
    return ZTAuthHelperGeneric::getProbeList(ppszList);
}

int Mpeg4ASPAuthHelper::getProbeSize(const char* szName, unsigned* pdwSize) {
    if (notReady())
        return refuse("Mpeg4ASPAuthenticationHelper::getProbeSize(): Decoder is not initialized\n",
                      "getProbeSize(): ERROR_NOT_AVAILABLE Decoder state is NOT INITIALIZED or NOT SETUP\n",
                      ZTCI_ERROR_NOT_AVAILABLE);
    return ZTAuthHelperGeneric::getProbeSize(szName, pdwSize);
}

// READY is admitted beside RUNNING: this kind never runs, and its counters
// are meant to be read.
int Mpeg4ASPAuthHelper::getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) {
    if (m_dwState != ZTCI_ST_RUNNING && m_dwState != ZTCI_ST_READY)
        return refuse("Mpeg4ASPAuthenticationHelper::getProbeValue(): Decoder is not initialized\n",
                      "getProbeValue(): ERROR_NOT_AVAILABLE Encoder state is NOT RUNNING\n", ZTCI_ERROR_NOT_AVAILABLE);
    unsigned needed = 0;
    // Asked only to find out whether the name is accepted; the size itself is not used. On an
    // error the caller's size is set to 0, where one was given, and the value is not read.
    if (int r = ZTAuthHelperGeneric::getProbeSize(szName, &needed)) {
        if (pdwSize) *pdwSize = 0;
        return r;
    }
    return ZTAuthHelperGeneric::getProbeValue(szName, dwBufferSize, pdwSize, pvBuffer);
}
