/*
 * Thins a coded picture stream by copying the wanted pictures to the output and answering "skip"
 * for the others, so that either the full stream or just its key pictures come out. init reads the
 * stream's description, setup builds the list of offered rates, setNodes selects among them, and
 * start clears the counters before extractStream takes pictures one at a time. The choice rests on
 * a shared rate divisor and output step: sequence numbers are matched to a grid of that step, or
 * timestamps to the output rate when the GOP size is just a maximum. setInputVideoInfo can
 * exchange the input description later and recomputes these values.
 */
#include "Mpeg4ASPScalabilityExtractor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Bitstream.h"
#include "JLog.h"
#include "Mpeg4ASPExtractorSupport.h"
#include "ci_check.h"
#include "jerror.h"

namespace {

constexpr const char* kSource = "Mpeg4ASPScalabilityExtractor";
constexpr unsigned kBeforeSetup = ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP;
// Marks "no picture kept yet". All bits set is used because 0 can be a real timestamp.
constexpr uint64_t kNone = ~0ull;

std::string method(const char* name) { return std::string(kSource) + "::" + name + "(): "; }

void logAt(int level, const std::string& text) { JLog::log(level, text, __FILE__, __LINE__, kSource, nullptr); }

}  // namespace

Mpeg4ASPScalabilityExtractor::Mpeg4ASPScalabilityExtractor() { setName("MPEG4ASP CI Scalability Extractor"); }

Mpeg4ASPScalabilityExtractor::~Mpeg4ASPScalabilityExtractor() = default;

// The object frees itself, so it must have been created with new, and the caller must not touch it
// after this call.
int Mpeg4ASPScalabilityExtractor::release() {
    delete this;
    return ZTCI_RET_OK;
}

// Formats into a fixed buffer; longer text is cut at 1023 characters. Callers with a fixed message
// pass it through "%s", so that a percent sign in it is not taken for a format.
void Mpeg4ASPScalabilityExtractor::warn(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logAt(JLOG_WARNING, text);
}

// Once initialized it reports that there are no configuration parameters, and it leaves the
// caller's pointer unwritten.
int Mpeg4ASPScalabilityExtractor::getSetupSchema(const char**) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("getSetupSchema"))) return r;
    return ZTCI_ERROR_NO_CFG_PARAMS;
}

int Mpeg4ASPScalabilityExtractor::getSetup(const char** ppszSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("getSetup"))) return r;
    if (!ppszSetup) {
        logError("Mpeg4ASPScalabilityExtractor::getSetup(): ppszSetup is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppszSetup = configParams().getConfig(false);
    return ZTCI_RET_OK;
}

// Each check returns early and the state changes at the end, so after a failure the object still
// counts as not initialized, even if the description members have been filled.
int Mpeg4ASPScalabilityExtractor::init(const ZTCIVideoInfo* psInfo) {
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, method("init"))) return r;
    if (!psInfo) {
        logError("Mpeg4ASPScalabilityExtractor::init(): VideoInfo given is NULL\n");
        warn("%s", "init(): ERROR_WRONG_PARAM: pCIVideoInfo cannot be NULL\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    try {
        // Reading the description can throw a JError pointer. It is caught here so that the caller
        // gets a return code and no exception crosses the interface.
        m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(psInfo, nullptr, nullptr, 0);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        m_poInputVideoInfo.reset();
        logError("Mpeg4ASPScalabilityExtractor::init(): the VideoInfo's stream parameters cannot be read\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (m_poInputVideoInfo->getMIMEType() != mpeg4asp::kStreamMimeType) {
        logError(
            "Mpeg4ASPScalabilityExtractor::init(): Wrong Input VideoInfo MimeType (should be video/x-zt-mp4v-es)\n");
        warn("init(): ERROR_WRONG_PARAM: Wrong Input VideoInfo MimeType %s (should be video/x-zt-mp4v-es)\n",
             m_poInputVideoInfo->getMIMEType().c_str());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    try {
        // The output starts as a copy of the input, which describes the full stream. It stays so
        // until setNodes or setInputVideoInfo changes it.
        m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(*m_poInputVideoInfo);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        m_poOutputVideoInfo.reset();
        logError("Mpeg4ASPScalabilityExtractor::init(): Error creating output VideoInfo\n");
        warn("%s", "init(): ERROR_WRONG_PARAM: Error creating output VideoInfo\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // The coding parameters are needed later: buildNodes may take the buffer size from them, and
    // setInputVideoInfo compares their VOL header with that of a new stream.
    if (m_poInputVideoInfo->getBinaryStreamParam("CodingParams", "").uSize == 0) {
        logError("Mpeg4ASPScalabilityExtractor::init(): XML coding params missing in Input VideoInfo\n");
        warn("%s", "init(): ERROR_WRONG_PARAM: XML coding params missing in Input VideoInfo");
        return ZTCI_ERROR_ILL_DATA;
    }
    // Also fills m_bMaxGopSize, which decides in extractStream between the sequence grid and the
    // time rule.
    if (!mpeg4asp::readGopSize(*m_poInputVideoInfo, m_iInputGopSize, m_bMaxGopSize)) {
        logError("Mpeg4ASPScalabilityExtractor::init(): Fixed GOP Size element needed in xml AdditionalParams\n");
        warn("%s", "init(): ERROR_WRONG_PARAM: no Fixed GOP Size in video Info, stream cannot be extracted\n");
        return ZTCI_ERROR_ILL_DATA;
    }
    // Used just for the warning text below; the decision itself is made by canBeThinned.
    const bool gov = mpeg4asp::hasGovInEachGop(*m_poOutputVideoInfo);
    if (!mpeg4asp::canBeThinned(*m_poInputVideoInfo, m_iInputGopSize)) {
        logError("Mpeg4ASPScalabilityExtractor::init(): Input VideoInfo is missing some info\n");
        warn(
            "init(): ERROR_WRONG_PARAM: Input VideoInfo missing some info (TimeReversed: %d, GOPsize: %d, DecPipe: "
            "%d, GovHeader: %d)",
            m_poInputVideoInfo->getTimeReversed() ? 1 : 0, m_iInputGopSize,
            static_cast<int>(m_poInputVideoInfo->getDecoderPipe()), gov ? 1 : 0);
        return ZTCI_ERROR_WRONG_PARAM;
    }
    m_dwOutputStep = m_poOutputVideoInfo->getStreamIndexStep();
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

// A null or empty document is accepted and keeps the current parameters. setup may be repeated
// while the extractor is stopped, but each successful call rebuilds the node sets and so puts the
// selection back to the full stream.
int Mpeg4ASPScalabilityExtractor::setup(const char* szSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_RUNNING, method("setup"))) return r;
    if (szSetup && *szSetup) {
        const int merged = configParams().mergeFromXMLContent(szSetup);
        if (merged < 0) {
            logError("setup(): invalid xml configuration given");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        if (merged == ZTXmlParams::MergeNeedsRestart) {
            logAt(JLOG_DEBUG, "setup(): Merge XML configuration OK : Codec Need Reinit if already started\n");
            // A change that needs a restart is refused once the extractor is ready. During the
            // first setup nothing has been built yet, so the same answer from the merge is no
            // obstacle.
            if (m_dwState == ZTCI_ST_READY) return ZTCI_ERROR_NOT_AVAILABLE;
        } else {
            logAt(JLOG_DEBUG, "setup(): Merge XML configuration OK\n");
        }
    }
    buildNodes();
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

// Fills two sets: m_oSupportedNodes holds what can be chosen, and m_oNodesSet holds what is
// chosen, which begins as the full stream so that start works without a call to setNodes.
void Mpeg4ASPScalabilityExtractor::buildNodes() {
    zt_ci::ZTVideoInfo& in = *m_poInputVideoInfo;
    m_oNodesSet.clear();
    m_oSupportedNodes.clear();
    const int width = static_cast<int>(in.getWidth());
    const int height = static_cast<int>(in.getHeight());
    const int num = static_cast<int>(in.getPictureRateNum());
    const int den = static_cast<int>(in.getPictureRateDen());
    zt_ci::ScalNode full(width, height, num, den, false, 0, false, false, -1);
    const bool hasSbr = mpeg4asp::hasIntegerParam(in, "Bandwidth_SBR", "ActualBandwidth");
    const bool hasMbs = mpeg4asp::hasIntegerParam(in, "Bandwidth_MBS", "ActualBandwidth");
    // The bandwidth of the full stream is set when both values are present; one alone is ignored
    // here.
    if (hasSbr && hasMbs) {
        full.setBandwidth(static_cast<unsigned>(mpeg4asp::integerParam(in, "Bandwidth_SBR", "ActualBandwidth", 0)),
                          true,
                          static_cast<unsigned>(mpeg4asp::integerParam(in, "Bandwidth_MBS", "ActualBandwidth", 0)));
    }
    m_oNodesSet.addNode(full);
    m_oSupportedNodes.addNode(full);

    // A GOP size below 1 gives no intra-only rate: only the full stream is
    // offered (and extractStream refuses pictures, see there).
    if (!zt_ci::check(m_iInputGopSize > 0, "m_iInputGopSize>0")) return;

    zt_ci::ScalNode intra = full;
    // One key picture per GOP remains, so the denominator grows by the GOP size: 25/1 with a GOP
    // of 12 becomes 25/12, about 2.08 pictures per second.
    intra.setPictureRate(num, den * m_iInputGopSize, true);
    unsigned mbs = 0;
    if (hasMbs) {
        mbs = static_cast<unsigned>(mpeg4asp::integerParam(in, "Bandwidth_MBS", "ActualBandwidth", 0));
    } else {
        // Without a stated value the buffer size is taken from the VBV data in the stream's own
        // coding parameters.
        const zt_ci::Buffer config = in.getBinaryStreamParam("CodingParams", "");
        mbs = getVbvBufferSize(static_cast<const uint8_t*>(config.pData), config.uSize);
    }
    int avgIntra = 0;
    if (mpeg4asp::readInteger(in, "EstimatedAvgIntraPicSizeBits", "", avgIntra)) {
        // The denominator is tested first so that a zero cannot reach the division; the rate is
        // then 0, and so is the bandwidth.
        const double rate = intra.getPictureRateDenom() > 0
                                ? double(intra.getPictureRateNum()) / double(intra.getPictureRateDenom())
                                : 0.0;
        // Average bits per key picture times key pictures per second: 400000 bits at 25/12 gives
        // 833333 bits per second.
        intra.setBandwidth(static_cast<unsigned>(double(avgIntra) * rate), false, mbs);
    } else {
        // Without an average picture size there is no estimate, and the buffer size found above is
        // dropped as well.
        intra.setBandwidth(0, false, 0);
    }
    m_oSupportedNodes.addNode(intra);
}

// The base class handles the selection and this method follows up on its result. A changed output
// gets its intra-only form and its new step, and any success clears the expected sequence number
// so that the next picture starts a new grid. On a JError the grid is left alone.
int Mpeg4ASPScalabilityExtractor::setNodes(const char* szNodesXml) {
    try {
        const int r = ZTScalableGeneric::setNodes(szNodesXml);
        if (r == ZTCI_RET_VIDEO_INFO_CHANGE) adjustOutput(*m_poOutputVideoInfo);
        if (r == ZTCI_RET_VIDEO_INFO_CHANGE || r == ZTCI_RET_OK) m_qwNextSequence = 0;
        return r;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        return ZTCI_ERROR_ILL_DATA;
    }
}

void Mpeg4ASPScalabilityExtractor::adjustOutput(zt_ci::ZTVideoInfo& output) {
    if (m_iRateDivisor > 1) mpeg4asp::makeIntraOnly(output, m_bMaxGopSize);
    // Read again after makeIntraOnly, because extractStream must use the step that the finished
    // output description states.
    m_dwOutputStep = output.getStreamIndexStep();
}

// Needs at least one selected node. The per-run counters restart at zero, while m_dwNrRestartPics
// counts the starts and is kept.
int Mpeg4ASPScalabilityExtractor::start() {
    if (int r = checkStateAllowed(ZTCI_ST_READY, method("start"))) return r;
    if (m_oNodesSet.getSpatialLevelCount() == 0) {
        logError("Mpeg4AScalabilityExtractor::start(): ERROR_NOT_AVAILABLE: No output node has been set !");
        warn("%s", "start(): ERROR_NOT_AVAILABLE: No output node has been set !");
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
    // Zero means that no grid exists yet; extractStream places it at the first picture, and
    // getNextPictureHint reports an error until then.
    m_qwNextSequence = 0;
    m_qwLastSequence = 0;
    m_qwKeptCount = 0;
    m_qwFirstKeptTime = kNone;
    m_dwNrSkippedPics = m_dwNrInputPics = m_dwNrInOmittedPics = m_dwNrInEmptyPics = m_dwNrCorruptedPics = 0;
    m_dwCodedPicSize = 0;
    ++m_dwNrRestartPics;
    m_dwState = ZTCI_ST_RUNNING;
    return ZTCI_RET_OK;
}

int Mpeg4ASPScalabilityExtractor::stop() {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, method("stop"))) return r;
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

// Decides by time when the GOP length varies and sequence numbers cannot tell where key pictures
// fall. With equal input and output steps nothing is thinned and each picture passes; otherwise a
// picture must be a key picture and must be due.
int Mpeg4ASPScalabilityExtractor::timeRule(bool key, uint64_t timestamp) const {
    if (m_dwOutputStep == m_poInputVideoInfo->getStreamIndexStep()) return ZTCI_RET_OK;
    if (!key) return ZTCI_RET_SKIP;
    if (m_qwFirstKeptTime == kNone) return ZTCI_RET_OK;
    const double rate = mpeg4asp::rateOf(*m_poOutputVideoInfo);
    // The output picture period in microseconds, truncated toward zero.
    const int64_t period = rate > 0 ? -static_cast<int64_t>(-(1.0 / rate) * 1000000.0) : 0;
    // Due times are counted from the first kept picture, so one late key picture does not delay
    // those after it. At 2 pictures per second the period is 500000; with a first time of 1000000
    // and 2 pictures kept, the next is due at 2000000, so a key picture at 1900000 is skipped and
    // one at 2100000 passes. A rate of 0 gives a period of 0.
    const uint64_t due = m_qwFirstKeptTime + m_qwKeptCount * static_cast<uint64_t>(period);
    return timestamp >= due ? ZTCI_RET_OK : ZTCI_RET_SKIP;
}

// The order of the tests matters: first the sequence number, then the grid or time rule, then
// empty and non-key pictures, and last the format and the copy. A picture that is not wanted is
// thus skipped without its format being looked at, and the kept-picture state advances after a
// successful copy alone.
int Mpeg4ASPScalabilityExtractor::extractStream(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, method("extractStream"))) return r;
    if (!psIn) {
        logError("Mpeg4ASPScalabilityExtractor::extractStream(): No input stream");
        warn("%s", "extractStream(): ERROR_WRONGPARAM: No input stream");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!psOut) {
        logError("Mpeg4ASPScalabilityExtractor::extractStream(): No ouput stream");
        warn("%s", "extractStream(): ERROR_WRONGPARAM: No ouput stream");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    const zt_ci::ConstBitstream in(psIn);
    zt_ci::Bitstream out(psOut);
    out.copyHeaderFrom(in);
    ++m_dwNrInputPics;
    const uint64_t sequence = in.getSequenceNumber();
    const uint64_t timestamp = in.getTimestamp();

    // A description with a zero sequence-number step or without a usable
    // GOP size gives no grid: the picture cannot be placed.
    if (m_dwOutputStep == 0 || m_iInputGopSize < 1) {
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        logError(
            "Mpeg4ASPScalabilityExtractor::extractStream(): no output grid (sequence-number step 0 or GOP size below "
            "1)");
        warn("extractStream(): ERROR_WRONG_PARAM: output step %u, GOP size %d\n", m_dwOutputStep, m_iInputGopSize);
        return ZTCI_ERROR_WRONG_PARAM;
    }
    const uint64_t step = m_dwOutputStep;
    if (m_qwNextSequence == 0) {
        // Rounds down to a multiple of the step: with a step of 12, a first picture numbered 30
        // gives 24, and the grid runs 24, 36, 48.
        m_qwNextSequence = (sequence / step) * step;
        m_qwLastSequence = sequence - 1;
    } else if (sequence <= m_qwLastSequence) {
        // Sequence numbers must rise strictly. A repeated or late picture is refused before
        // m_qwLastSequence changes, so it does not disturb the pictures that follow.
        return ZTCI_ERROR_WRONG_PICTURE;
    }
    // Set for skipped pictures too, so the order test covers the whole input and not just the
    // pictures kept.
    m_qwLastSequence = sequence;

    if (!m_bMaxGopSize) {
        // Compares positions within the step rather than the numbers themselves, so a lost picture
        // does not block the stream: if 36 never arrives, 48 still matches.
        if (sequence % step != m_qwNextSequence % step) {
            ++m_dwNrSkippedPics;
            return ZTCI_RET_SKIP;
        }
    } else if (timeRule(in.isKeyPicture(), timestamp) == ZTCI_RET_SKIP) {
        return ZTCI_RET_SKIP;
    }

    if (in.isEmpty()) {
        // An empty picture uses up its place on the grid, and the wait goes on to the next
        // multiple: with a step of 12, number 36 leads to (36 / 12 + 1) * 12 = 48.
        m_qwNextSequence = (sequence / step + 1) * step;
        ++m_dwNrInEmptyPics;
        logAt(JLOG_FULLDEBUG, "extractStream(): MISS_DATA: No ouput stream");
        return ZTCI_RET_MISS_DATA;
    }
    // The grid expected a key picture here but another kind came. The expected number moves on by
    // one input step, which shifts the position tested above: after a non-key 36 with an input
    // step of 1, number 37 is looked at next, then 38, until a key picture turns up. Keeping 38
    // sets the expected number to 48, back on the multiples of 12.
    if (!in.isKeyPicture() && m_iRateDivisor >= 2) {
        m_qwNextSequence = sequence + m_poInputVideoInfo->getStreamIndexStep();
        ++m_dwNrSkippedPics;
        return ZTCI_RET_SKIP;
    }
    // A picture in another format counts as corrupted and the output is marked empty. The expected
    // sequence number is not moved.
    if (in.getFormat() != ZTCI_FMT_PADDEDLINEAR) {
        logError(
            "Mpeg4ASPScalabilityExtractor::extractStream(): Wrong input stream format (should be "
            "ZTCI_FMT_PADDEDLINEAR)");
        warn("extractStream() ERROR_ILL_DATA: Wrong input stream format %d (should be ZTCI_FMT_PADDEDLINEAR: %d)\n",
             static_cast<int>(in.getFormat()), static_cast<int>(ZTCI_FMT_PADDEDLINEAR));
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        ++m_dwNrCorruptedPics;
        return ZTCI_ERROR_ILL_DATA;
    }
    // Filled by copyPicture and used for the warning about a too small output.
    int room = 0;
    if (!mpeg4asp::copyPicture(in, out, room)) {
        logError("Mpeg4ASPScalabilityExtractor::extractStream(): Stream Out Allocated Size too small");
        warn("extractStream() ERROR_NO_SPACE: Stream Out Allocated Size too small: %d < %d\n", room,
             static_cast<int>(in.getLinearSize()));
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        return ZTCI_ERROR_NO_SPACE;
    }
    m_qwNextSequence = (sequence / step + 1) * step;
    m_dwCodedPicSize = in.getLinearSize();
    // The first kept picture fixes the time origin for timeRule; together with m_qwKeptCount it
    // gives the next due time.
    if (m_qwFirstKeptTime == kNone) m_qwFirstKeptTime = timestamp;
    ++m_qwKeptCount;
    return ZTCI_RET_STREAM;
}

// Gives 255 while pictures other than key pictures can come out, and 0 when the output holds key
// pictures alone, either through thinning or because a GOP of 1 has nothing else.
int Mpeg4ASPScalabilityExtractor::getMaxAccessLevel(unsigned* pdwLevel) {
    if (int r = checkStateForbidden(kBeforeSetup, method("getMaxAccessLevel"))) return r;
    if (!pdwLevel) {
        logError("Mpeg4ASPScalabilityExtractor::getMaxAccessLevel(): pdwLevel is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *pdwLevel = (m_iRateDivisor < 2 && m_iInputGopSize != 1) ? 255 : 0;
    return ZTCI_RET_OK;
}

int Mpeg4ASPScalabilityExtractor::getNextPictureHint(uint64_t* pqwSequence) {
    if (int r = checkStateForbidden(kBeforeSetup, method("getNextPictureHint"))) return r;
    if (!pqwSequence) {
        logError("Mpeg4ASPScalabilityExtractor::getNextPictureHint(): pqwSequence is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *pqwSequence = m_qwNextSequence;
    // The value is written in both cases; with 0 the error code tells the caller that no picture
    // has set the grid yet.
    return m_qwNextSequence == 0 ? ZTCI_ERROR_LOCAL : ZTCI_RET_OK;
}

int Mpeg4ASPScalabilityExtractor::isRateReduced(unsigned* pdwReduced) {
    if (int r = checkStateForbidden(kBeforeSetup, "ZTH264ScalabilityExtractor::getNextPictureHint()")) return r;
    if (!pdwReduced) {
        logError("Mpeg4ASPScalabilityExtractor::isRateReduced(): pdwReduced is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *pdwReduced = mpeg4asp::rateOf(*m_poOutputVideoInfo) != mpeg4asp::rateOf(*m_poInputVideoInfo) ? 1 : 0;
    return ZTCI_RET_OK;
}

// Checks a new input description against the current ones and keeps the output as it is where
// possible. ZTCI_RET_OK means the output description still holds, ZTCI_RET_VIDEO_INFO_CHANGE that
// it was replaced, and ZTCI_RET_EXTRACT_RESET that the selection went back to the full stream. The
// checks that refuse a description come before the first assignment to a member, so a refusal
// leaves the extractor as it was.
int Mpeg4ASPScalabilityExtractor::setInputVideoInfo(const ZTCIVideoInfo* psInfo) {
    // No state is checked, but there must be descriptions to compare with.
    if (!psInfo || !m_poInputVideoInfo || !m_poOutputVideoInfo) {
        logError(psInfo ? "Mpeg4ASPScalabilityExtractor::setInputVideoInfo(): not initialised"
                        : "Mpeg4ASPScalabilityExtractor::setInputVideoInfo(): VideoInfo given is NULL");
        return psInfo ? ZTCI_ERROR_NOT_AVAILABLE : ZTCI_ERROR_WRONG_PARAM;
    }
    try {
        zt_ci::ZTVideoInfo d(psInfo, nullptr, nullptr, 0);
        zt_ci::ZTVideoInfo& in = *m_poInputVideoInfo;
        zt_ci::ZTVideoInfo& out = *m_poOutputVideoInfo;
        // The codec IDs are compared and not the MIME types, so two types that map to the same ID
        // are accepted.
        const std::string codec = mpeg4asp::codecIdOf(d.getMIMEType());
        if (codec != mpeg4asp::codecIdOf(out.getMIMEType())) {
            logError("Mpeg4ASPScalabilityExtractor::setInputVideoInfo(): cannot change Codec ID");
            warn("setInputVideoInfo(): ERROR_WRONG_PARAM: cannot change Codec ID to %s!", codec.c_str());
            return ZTCI_ERROR_WRONG_PARAM;
        }
        // The GOP size comes from the new description alone: a stream change
        // never keeps the old one.
        int gop = 0;
        bool maxGop = false;
        if (!mpeg4asp::readGopSize(d, gop, maxGop)) {
            logError(
                "Mpeg4ASPScalabilityExtractor::setInputVideoInfo(): no Fixed GOP Size in video Info, stream cannot be "
                "extracted\n");
            warn("%s",
                 "setInputVideoInfo(): ERROR_WRONG_PARAM: no Fixed GOP Size in video Info, stream cannot be "
                 "extracted\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        if (!mpeg4asp::canBeThinned(d, gop)) {
            logError("Mpeg4ASPScalabilityExtractor::setInputVideoInfo(): bad params\n");
            warn("%s", "setInputVideoInfo(): ERROR_WRONG_PARAM: ??????????\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        // The current bytes are copied out before the second parameter is fetched, so the
        // comparison does not depend on the first buffer staying valid.
        std::vector<uint8_t> current;
        {
            const zt_ci::Buffer c = in.getBinaryStreamParam("CodingParams", "");
            const uint8_t* p = static_cast<const uint8_t*>(c.pData);
            current.assign(p, p + c.uSize);
        }
        const zt_ci::Buffer next = d.getBinaryStreamParam("CodingParams", "");
        // Decoding must be able to go on across the change, so the VOL headers have to match.
        // Missing parameters on either side count as a mismatch.
        if (current.empty() || next.uSize == 0 ||
            !sameVolHeader(current.data(), static_cast<unsigned>(current.size()),
                           static_cast<const uint8_t*>(next.pData), next.uSize)) {
            logError(
                "Mpeg4ASPScalabilityExtractor::setInputVideoInfo(): CodingParams missing in VideoInfo or not "
                "compatible with current sequence, stream cannot be extracted\n");
            warn("%s",
                 "setInputVideoInfo(): ERROR_WRONG_PARAM: CodingParams missing in VideoInfo or not compatible with "
                 "current sequence\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }

        // Rates are compared as fractions by multiplying crosswise in 64 bits, which avoids the
        // rounding of a division.
        const uint64_t dNum = d.getPictureRateNum(), dDen = d.getPictureRateDen();
        const uint64_t oNum = out.getPictureRateNum(), oDen = out.getPictureRateDen();
        const uint64_t iNum = in.getPictureRateNum(), iDen = in.getPictureRateDen();
        const bool sameSize = d.getWidth() == out.getWidth() && d.getHeight() == out.getHeight();
        // Before start a larger change is allowed, since no pictures are flowing: what does not
        // fit leads to a reset and not to an error.
        if (m_dwState == ZTCI_ST_READY) {
            const bool sameRate = dNum * oDen == oNum * dDen;
            const uint64_t divisor = dDen * oNum * static_cast<uint64_t>(gop);
            // The current output rate can be kept if it equals the new input rate or if the input
            // rate is a whole multiple of output rate times GOP size. For an output of 25/12 and
            // an input of 25/1, a GOP of 12 gives 300 % 300 = 0 and fits; a GOP of 10 gives 300 %
            // 250 = 50 and causes the reset.
            const bool rateFits = sameRate || (divisor != 0 && (oDen * dNum) % divisor == 0);
            if (!rateFits || !sameSize) {
                m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(d);
                m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(d);
                m_iInputGopSize = gop;
                m_bMaxGopSize = maxGop;
                m_dwOutputStep = m_poOutputVideoInfo->getStreamIndexStep();
                m_iRateDivisor = 1;
                // Rebuilds the node sets from the new description, which must already be stored at
                // this point. The empty document leaves the configuration as it is.
                setup("");
                return ZTCI_RET_EXTRACT_RESET;
            }
        } else {
            // The last term asks that sequence numbers advance equally fast in time: a step of 2
            // at 25/2 pictures per second matches a step of 1 at 25/1. Aspect ratios are compared
            // as fractions, so 2:2 equals 1:1.
            const bool compatible =
                sameSize && d.getInterlace() == out.getInterlace() &&
                d.getPARNum() * uint64_t(out.getPARDen()) == out.getPARNum() * uint64_t(d.getPARDen()) &&
                d.getTimeReversed() == out.getTimeReversed() &&
                uint64_t(d.getStreamIndexStep()) * dNum * iDen == uint64_t(in.getStreamIndexStep()) * iNum * dDen;
            if (!compatible) {
                logError("Mpeg4ASPScalabilityExtractor::setInputVideoInfo(): new video info given not compatible!");
                warn("%s", "setInputVideoInfo(): ERROR_NOT_AVAILABLE: new video info given not compatible!");
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
            // The GOP must last as long as before: new rate / new size = old
            // input rate / old size.
            if (gop != 1 && m_iInputGopSize != 1 &&
                dNum * iDen * static_cast<uint64_t>(m_iInputGopSize) != iNum * dDen * static_cast<uint64_t>(gop)) {
                logError("Mpeg4ASPScalabilityExtractor::setInputVideoInfo(): incompatible Gop size!");
                warn("%s", "setInputVideoInfo(): ERROR_NOT_AVAILABLE: incompatible Gop size!");
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
        }

        m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(d);
        m_iInputGopSize = gop;
        m_bMaxGopSize = maxGop;
        const double outRate = mpeg4asp::rateOf(out);
        // The added 0.1 keeps a quotient such as 11.9999 from being cut to 11 when it is converted
        // to int. An output rate of 0 counts as no thinning.
        const double ratio = outRate > 0 ? mpeg4asp::rateOf(d) / outRate + 0.1 : 1.0;
        // The upper limit keeps the conversion to int within range, and the divisor does not fall
        // below 1.
        m_iRateDivisor = ratio >= 1 ? static_cast<int>(std::min(ratio, 1e9)) : 1;
        auto candidate = std::make_unique<zt_ci::ZTVideoInfo>(d);
        // The candidate takes over the new stream's data but keeps the output rate that was chosen
        // before.
        candidate->setPictureRate(static_cast<unsigned>(oNum), static_cast<unsigned>(oDen));
        if (m_iRateDivisor > 1) mpeg4asp::makeIntraOnly(*candidate, m_bMaxGopSize);
        // The output step spans as many input steps as one output picture replaces, for example 12
        // * 1 = 12. It is set after makeIntraOnly, so this value is the one that stands, and it is
        // limited to 32 bits.
        const uint64_t step = uint64_t(m_iRateDivisor) * d.getStreamIndexStep();
        candidate->setStreamIndexStep(step > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(step));
        // The output step always follows the output description's.
        m_dwOutputStep = candidate->getStreamIndexStep();
        // If the candidate says the same as the current output, the old object stays in place and
        // the caller need not react.
        if (out.isSameAs(candidate->getZTCIVideoInfoPtr(), true) && sameCodingParams(out, *candidate))
            return ZTCI_RET_OK;
        m_poOutputVideoInfo = std::move(candidate);
        return ZTCI_RET_VIDEO_INFO_CHANGE;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        return ZTCI_ERROR_ILL_DATA;
    }
}

int Mpeg4ASPScalabilityExtractor::getProbeList(const char** ppszList) {
    if (int r = checkStateForbidden(kBeforeSetup, method("getProbeList"))) return r;
    return ZTScalabilityExtractorGeneric::getProbeList(ppszList);
}

int Mpeg4ASPScalabilityExtractor::getProbeSize(const char* szName, unsigned* pdwSize) {
    if (int r = checkStateForbidden(kBeforeSetup, method("getProbeSize"))) return r;
    return ZTScalabilityExtractorGeneric::getProbeSize(szName, pdwSize);
}

// Asks for the size of the probe first, so that an unknown name or a short buffer is refused
// before anything is written to pvBuffer. In both cases the reported size is 0, and pdwSize may be
// null there.
int Mpeg4ASPScalabilityExtractor::getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize,
                                                void* pvBuffer) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, method("getProbeValue"))) return r;
    unsigned needed = 0;
    if (int r = ZTScalabilityExtractorGeneric::getProbeSize(szName, &needed)) {
        if (pdwSize) *pdwSize = 0;
        return r;
    }
    if (dwBufferSize < needed) {
        logError("Mpeg4ASPScalabilityExtractor::getProbeValue(): not enough space allocated\n");
        warn("getProbeValue(): not enough space allocated: %u (need %u)\n", dwBufferSize, needed);
        if (pdwSize) *pdwSize = 0;
        return ZTCI_ERROR_NO_SPACE;
    }
    return ZTScalabilityExtractorGeneric::getProbeValue(szName, dwBufferSize, pdwSize, pvBuffer);
}
