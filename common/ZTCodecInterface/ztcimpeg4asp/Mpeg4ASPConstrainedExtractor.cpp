/*
 * Thins an MPEG-4 ASP stream to a bandwidth, burst, picture rate and speed by copying or
 * withholding whole pictures. init() stores the input description, setup() makes the object ready,
 * and setConstraints() turns the limits into an output description and a sequence step, without
 * which extractStream() refuses to work. While running, each non-empty picture is judged by
 * sequence number or by timestamp, then against a byte bucket, and only then copied. The anchors
 * (next wanted number, last number, last time, bucket level) link one call to the next; start()
 * clears them, and setConstraints() clears most of them.
 */
#include "Mpeg4ASPConstrainedExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "Bitstream.h"
#include "JLog.h"
#include "Mpeg4ASPExtractorSupport.h"
#include "jerror.h"

namespace {

constexpr const char* kSource = "Mpeg4ASPConstrainedExtractor";
// Mask for checkStateForbidden(): calls using it need both init() and setup() to have succeeded.
constexpr unsigned kBeforeSetup = ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP;
// Marks an anchor as not set yet. All ones is used because 0 is a valid sequence number and
// timestamp.
constexpr uint64_t kNone = ~0ull;

std::string method(const char* name) { return std::string(kSource) + "::" + name + "(): "; }

// __FILE__ and __LINE__ expand here, so every message logged through this helper carries this one
// location; the text itself has to tell which method is speaking.
void logAt(int level, const std::string& text) { JLog::log(level, text, __FILE__, __LINE__, kSource, nullptr); }

void warn(const char* text) { logAt(JLOG_WARNING, text); }

// Rounds up without forming a + b - 1, which could overflow near the top of the range. b must not
// be 0. Example: 30 / 12 gives 2 + 1 = 3.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }

}  // namespace

Mpeg4ASPConstrainedExtractor::Mpeg4ASPConstrainedExtractor() { setName("MPEG4ASP CI Constrained Extractor"); }

Mpeg4ASPConstrainedExtractor::~Mpeg4ASPConstrainedExtractor() = default;

// The object frees itself, so it must have been created with new, and the caller must not touch
// the pointer afterwards.
int Mpeg4ASPConstrainedExtractor::release() {
    delete this;
    return ZTCI_RET_OK;
}

// Leaves the caller's pointer unwritten: once the state check passes, the answer is that there is
// no schema to give.
int Mpeg4ASPConstrainedExtractor::getSetupSchema(const char**) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("getSetupSchema"))) return r;
    return ZTCI_ERROR_NO_CFG_PARAMS;
}

int Mpeg4ASPConstrainedExtractor::getSetup(const char** ppszSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, method("getSetup"))) return r;
    if (!ppszSetup) {
        logError("Mpeg4ASPConstrainedExtractor::getSetup(): ppszSetup is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppszSetup = configParams().getConfig(false);
    return ZTCI_RET_OK;
}

// Works from the least to the most specific check and changes m_dwState last, so after a failure
// the object still counts as not initialised and init() may be called again. Success leaves
// m_dwOutputStep at 0, which keeps extractStream() closed until constraints or a new description
// are accepted.
int Mpeg4ASPConstrainedExtractor::init(const ZTCIVideoInfo* psInfo) {
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, method("init"))) return r;
    if (!psInfo) {
        logError("Mpeg4ASPConstrainedExtractor(): init(): pVideoInfo cannot be NULL\n");
        warn("Mpeg4ASPConstrainedExtractor(): init(): ERROR_WRONG_PARAM pVideoInfo cannot be NULL\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    try {
        m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(psInfo, nullptr, nullptr, 0);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        m_poInputVideoInfo.reset();
        logError("Mpeg4ASPConstrainedExtractor::init(): the VideoInfo's stream parameters cannot be read\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (m_poInputVideoInfo->getMIMEType() != mpeg4asp::kStreamMimeType) {
        logError(
            "Mpeg4ASPConstrainedExtractor(): ERROR_WRONG_PARAM VideoInfo MimeType wrong (should be "
            "video/x-zt-mp4v-es) NULL\n");
        return ZTCI_ERROR_BAD_FORMAT;
    }
    try {
        // The output starts as a plain copy of the input, which gives setConstraints() and
        // setInputVideoInfo() something to compare their first result with.
        m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(*m_poInputVideoInfo);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        m_poOutputVideoInfo.reset();
        logError("Mpeg4ASPConstrainedExtractor::init(): Error creating OutputVideoInfo\n");
        warn("init(): ERROR_WRONG_PARAM Error creating OutputVideoInfo\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!mpeg4asp::readGopSize(*m_poInputVideoInfo, m_iInputGopSize, m_bMaxGopSize)) {
        logError("Mpeg4ASPConstrainedExtractor::init(): no Fixed GOP Size in video Info, stream cannot be extracted\n");
        warn("init(): ERROR_WRONG_PARAM no Fixed GOP Size in video Info, stream cannot be extracted\n");
        return ZTCI_ERROR_ILL_DATA;
    }
    // makeOutput() reads the bit rate and the VBV size out of these bytes, so a description
    // without them is refused here.
    if (m_poInputVideoInfo->getBinaryStreamParam("CodingParams", "").uSize == 0) {
        logError("Mpeg4ASPConstrainedExtractor::init(): XML coding params missing in Input VideoInfo");
        return ZTCI_ERROR_ILL_DATA;
    }
    if (!mpeg4asp::canBeThinned(*m_poOutputVideoInfo, m_iInputGopSize)) return ZTCI_ERROR_WRONG_PARAM;
    m_iOutputGopSize = m_iInputGopSize;
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

// A null or empty string keeps the present configuration and still makes the object ready. It may
// be called again while ready, but not while running.
int Mpeg4ASPConstrainedExtractor::setup(const char* szSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_RUNNING, method("setup"))) return r;
    if (szSetup && *szSetup) {
        const int merged = configParams().mergeFromXMLContent(szSetup);
        if (merged < 0) {
            logError("Mpeg4ASPConstrainedExtractor::setup(): invalid xml configuration given");
            warn("setup(): ERROR_WRONG_PARAM Could not merge XML configuration\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        if (merged == ZTXmlParams::MergeNeedsRestart) {
            logAt(JLOG_DEBUG, "setup(): Merge XML configuration OK : Codec Need Reinit if already started\n");
            // A change that needs a restart is accepted on the first setup only; an object that is
            // already ready reports it as not available.
            if (m_dwState == ZTCI_ST_READY) return ZTCI_ERROR_NOT_AVAILABLE;
        } else {
            logAt(JLOG_DEBUG, "setup(): Merge XML configuration OK\n");
        }
    }
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

// Answers only whether the limits could ever be met; how far to thin is left to makeOutput(). It
// reads m_iBurstSize and m_iBandwidth, so the callers store the new limits before asking.
bool Mpeg4ASPConstrainedExtractor::feasible(zt_ci::ZTVideoInfo& info) const {
    int avgIntra = 0;
    const bool hasAvgIntra = mpeg4asp::readInteger(info, "EstimatedAvgIntraPicSizeBits", "", avgIntra);
    // Without an average intra size, the Bandwidth_MBS figure serves as the size the burst has to
    // hold.
    const int64_t intraBits =
        hasAvgIntra ? avgIntra : mpeg4asp::integerParam(info, "Bandwidth_MBS", "ActualBandwidth", 0);
    // The burst is in bytes and the picture in bits: 10000 bytes are 80000 bits, too few for an
    // intra picture of 100000. The product is taken in 64 bits so that a large burst cannot
    // overflow. A burst below 1 means none was given and is not tested.
    if (m_iBurstSize >= 1 && int64_t(m_iBurstSize) * 8 < intraBits) return false;
    // A bandwidth limit needs the average intra size, because makeOutput() spaces the intra
    // pictures by it.
    return m_iBandwidth == 0 || hasAvgIntra;
}

// Reads the input description and the limits from the members, so both must be in place before the
// call. m_iOutputGopSize and m_dwOutputStep are written only after the last check that can return
// null, so a null result leaves them as they were.
std::unique_ptr<zt_ci::ZTVideoInfo> Mpeg4ASPConstrainedExtractor::makeOutput() {
    zt_ci::ZTVideoInfo& in = *m_poInputVideoInfo;
    const uint64_t n = in.getPictureRateNum();
    const uint64_t d = in.getPictureRateDen();
    const zt_ci::Buffer config = in.getBinaryStreamParam("CodingParams", "");
    const uint64_t volBitRate = getBitRate(static_cast<const uint8_t*>(config.pData), config.uSize);
    const uint64_t vbv = getVbvBufferSize(static_cast<const uint8_t*>(config.pData), config.uSize);
    const int64_t sbr = mpeg4asp::integerParam(in, "Bandwidth_SBR", "ActualBandwidth", 0);
    const int64_t mbs = mpeg4asp::hasIntegerParam(in, "Bandwidth_MBS", "ActualBandwidth")
                            ? mpeg4asp::integerParam(in, "Bandwidth_MBS", "ActualBandwidth", 0)
                            : static_cast<int64_t>(vbv);
    const int64_t avgIntra = mpeg4asp::integerParam(in, "EstimatedAvgIntraPicSizeBits", "", 0);
    const int64_t bandwidth = m_iBandwidth;
    const int gop = m_iInputGopSize;
    // These values become divisors or factors of divisors below, so a zero is refused before any
    // arithmetic.
    if (d == 0 || gop < 1 || (m_iMaxRateNum != 0 && m_iMaxRateDen == 0)) {
        logError(
            "Mpeg4ASPConstrainedExtractor::setConstraints(): picture rate, GOP size or rate constraint with a zero "
            "term");
        return nullptr;
    }
    // The rate constraint in whole pictures per second.
    const int64_t maxRate = m_iMaxRateNum != 0 ? int64_t(m_iMaxRateNum) / m_iMaxRateDen : 0;
    auto out = std::make_unique<zt_ci::ZTVideoInfo>(in);

    // An input with a GOP size of 1 is already intra only; it skips makeIntraOnly() but can still
    // be spaced out by k below.
    bool intraOnly = gop == 1;
    if (!intraOnly) {
        const bool tooFast = maxRate != 0 && int64_t(n / d) > maxRate;
        const bool fastPlay = m_iSpeed != 0 && m_iSpeed != 1;
        // The full stream is kept only if the bandwidth exceeds 90% of both the described and the
        // coded bit rate. With both at 1000000, a limit of 950000 keeps every picture and 850000
        // switches to intra only.
        const bool tooWide =
            bandwidth != 0 && (double(bandwidth) <= 0.9 * double(sbr) || double(bandwidth) <= 0.9 * double(volBitRate));
        // m_iBurstSize is in bytes and mbs in bits, hence the division by 8.
        const bool burstTooSmall = m_iBurstSize > 0 && m_iBurstSize < mbs / 8;
        if (tooFast || fastPlay || tooWide || burstTooSmall) {
            intraOnly = true;
            mpeg4asp::makeIntraOnly(*out, m_bMaxGopSize);
        }
    }
    if (intraOnly) {
        // The smallest k for which one intra picture every k GOPs meets all
        // three constraints, each solved for k directly; 64 bits throughout,
        // as a rate times a picture size exceeds 32 bits.
        const uint64_t perK = uint64_t(gop) * d;
        uint64_t k = 1;
        // The limit holds when the whole part of the output rate does not exceed maxRate, that is
        // when n / (k * perK) is below maxRate + 1. At 25/1 with GOP 12 and maxRate 1: 25 / (2 *
        // 12) + 1 = 2, which gives 25/24 pictures per second.
        if (maxRate > 0) k = std::max(k, n / ((uint64_t(maxRate) + 1) * perK) + 1);
        // Steps over at least as many pictures as the speed asks for; the sign matters only for
        // direction. Speed -30 with GOP 12 gives ceil(30 / 12) = 3 GOPs.
        if (m_iSpeed != 0) k = std::max(k, ceilDiv(uint64_t(std::llabs(m_iSpeed)), uint64_t(gop)));
        if (bandwidth != 0 && avgIntra > 0)
            k = std::max(k, (uint64_t(avgIntra) * n) / ((uint64_t(bandwidth) + 1) * perK) + 1);
        uint64_t rateNum = n;
        uint64_t rateDen = k * perK;
        // Reducing the fraction first keeps a denominator that would fit in lowest terms from
        // being refused by the range check.
        const uint64_t g = std::gcd(rateNum, rateDen);
        if (g > 1) {
            rateNum /= g;
            rateDen /= g;
        }
        // Distance in input sequence numbers between two output pictures: index step 1, GOP 12 and
        // k 2 give 24. It must fit in m_dwOutputStep, which is a signed 32-bit value.
        const uint64_t step = uint64_t(in.getStreamIndexStep()) * uint64_t(gop) * k;
        if (rateDen > UINT32_MAX || step > INT32_MAX) {
            logError("Mpeg4ASPConstrainedExtractor::setConstraints(): output picture rate out of range");
            return nullptr;
        }
        out->setPictureRate(static_cast<unsigned>(rateNum), static_cast<unsigned>(rateDen));
        out->setStreamIndexStep(static_cast<unsigned>(step));
        m_iOutputGopSize = 1;
    } else {
        m_iOutputGopSize = gop;
    }
    const unsigned reversed = in.getTimeReversed() ? 1 : 0;
    // Reverse play flips the direction the input already has, so reversing a time-reversed stream
    // yields a forward one.
    out->setTimeReversed(m_iSpeed < 0 ? 1 - reversed : reversed);
    m_dwOutputStep = static_cast<int32_t>(out->getStreamIndexStep());
    return out;
}

// Works on m_iBurstSize in bytes and does nothing without a bandwidth limit, as the bucket is then
// unused.
void Mpeg4ASPConstrainedExtractor::applyBurstDefaults(const zt_ci::ZTVideoInfo& output, bool fromConstraints) {
    const double rate = mpeg4asp::rateOf(output);
    if (m_iBandwidth == 0 || rate <= 0) return;
    // Raises a burst smaller than one picture's share. At 1000000 bits per second and 25 pictures,
    // the share is 40000 bits, so a burst of 2000 bytes becomes 5000.
    if (m_iBurstSize >= 1 && double(m_iBandwidth) / rate > double(m_iBurstSize) * 8.0)
        m_iBurstSize = static_cast<int>(double(m_iBandwidth) / (rate * 8.0));
    if (m_iBurstSize < 1) {
        // With no burst given, allows one second of bandwidth, or the time of ten pictures if that
        // is longer. At 1000000 bits per second, 25 pictures per second give 125000 bytes, and 2
        // per second give 5 seconds or 625000 bytes.
        const double seconds = std::max(1.0, 10.0 / rate);
        m_iBurstSize = fromConstraints ? static_cast<int>(double(m_iBandwidth) * seconds * 0.125)
                                       : static_cast<int>(static_cast<int64_t>(double(m_iBandwidth) * seconds) / 8);
    }
}

// Makes the next picture choose a new grid, as the old one may not suit the new step.
// m_qwFirstSequence is left alone, so reverse output numbers keep their origin when constraints
// change during a run; start() clears it.
void Mpeg4ASPConstrainedExtractor::resetAnchors() {
    m_qwNextSequence = kNone;
    m_qwLastOutSequence = kNone;
    m_iBucketLevel = 0;
    m_qwGridOffset = 0;
    m_bSequenceEnd = false;
}

// The limits are stored first, because feasible() and makeOutput() read them from the members, and
// each failure path puts the old ones back. ZTCI_RET_OK means the limits are in force and the
// output description is unchanged; ZTCI_RET_VIDEO_INFO_CHANGE means a new description has replaced
// it.
int Mpeg4ASPConstrainedExtractor::setConstraints(int iBandwidth, int iBurstBits, int iMaxRateNum, int iMaxRateDen,
                                                 int iSpeed) {
    if (int r = checkStateForbidden(kBeforeSetup, method("setConstraints"))) return r;
    // The step and the output GOP size are saved as well, since makeOutput() overwrites them and
    // an error may be thrown after that.
    const int old[5] = {m_iBandwidth, m_iBurstSize, m_iMaxRateNum, m_iMaxRateDen, m_iSpeed};
    const int32_t oldStep = m_dwOutputStep;
    const int32_t oldGop = m_iOutputGopSize;
    auto restore = [&] {
        m_iBandwidth = old[0];
        m_iBurstSize = old[1];
        m_iMaxRateNum = old[2];
        m_iMaxRateDen = old[3];
        m_iSpeed = old[4];
        m_dwOutputStep = oldStep;
        m_iOutputGopSize = oldGop;
    };
    m_iBandwidth = iBandwidth;
    // Bits become whole bytes; anything under 8 bits turns into 0, which applyBurstDefaults()
    // treats as no burst given.
    m_iBurstSize = iBurstBits / 8;
    m_iMaxRateNum = iMaxRateNum;
    m_iMaxRateDen = iMaxRateDen;
    m_iSpeed = iSpeed;
    if (iBandwidth < 0 || !feasible(*m_poInputVideoInfo)) {
        restore();
        logError(
            "Mpeg4ASPConstrainedExtractor::setConstraints(): invalid input video info, or not compatible with "
            "constraints set");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    try {
        std::unique_ptr<zt_ci::ZTVideoInfo> out = makeOutput();
        if (!out) {
            restore();
            return ZTCI_ERROR_WRONG_PARAM;
        }
        // Done before the comparison below, so the anchors and burst are renewed even when the
        // description turns out the same.
        resetAnchors();
        applyBurstDefaults(*out, true);
        if (m_poOutputVideoInfo->isSameAs(out->getZTCIVideoInfoPtr(), true) &&
            sameCodingParams(*m_poOutputVideoInfo, *out))
            return ZTCI_RET_OK;
        m_poOutputVideoInfo = std::move(out);
        return ZTCI_RET_VIDEO_INFO_CHANGE;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        restore();
        return ZTCI_ERROR_ILL_DATA;
    }
}

// Clears everything that belongs to one run. The constraints, the output step and the restart
// count survive, so a stopped extractor can run again without a new setConstraints().
int Mpeg4ASPConstrainedExtractor::start() {
    if (int r = checkStateAllowed(ZTCI_ST_READY, method("start"))) return r;
    m_qwNextSequence = m_qwFirstSequence = m_qwFirstKeptTime = m_qwLastOutSequence = kNone;
    m_iBucketLevel = 0;
    m_qwKeptCount = 0;
    m_qwGridOffset = 0;
    m_bSequenceEnd = false;
    m_dwNrDroppedPics = m_dwNrSkippedPics = m_dwNrInputPics = m_dwNrInOmittedPics = m_dwNrInEmptyPics =
        m_dwNrCorruptedPics = m_dwCodedPicSize = 0;
    ++m_dwNrRestarts;
    m_dwState = ZTCI_ST_RUNNING;
    return ZTCI_RET_OK;
}

int Mpeg4ASPConstrainedExtractor::stop() {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, method("stop"))) return r;
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

// Has two uses: with no anchor yet it may return s itself and fixes where the grid lies; later it
// returns the next grid number in the play direction. The output step must be above 0, which
// extractStream() checks before calling.
uint64_t Mpeg4ASPConstrainedExtractor::wanted(uint64_t s, bool skipGop) {
    const uint64_t st = uint64_t(m_dwOutputStep);
    const bool back = reverse();
    if (m_qwNextSequence == kNone) {
        const uint64_t gopSpan = uint64_t(m_poInputVideoInfo->getStreamIndexStep()) * uint64_t(m_iInputGopSize);
        // If the first picture starts a GOP, the grid is shifted to pass through it. With step 24,
        // GOP span 12 and s = 36, the offset is 12 in both directions; the following numbers are
        // 60 forward and 12 in reverse.
        if (gopSpan != 0 && s % gopSpan == 0) {
            const uint64_t r = s % st;
            m_qwGridOffset = back ? (r ? st - r : 0) : r;
        }
        // A first picture off the grid is not returned; the code below picks the next grid number
        // instead, for example 24 for s = 5 with step 24 and offset 0.
        const bool onGrid = back ? ceilDiv(s, st) * st - m_qwGridOffset == s : (s / st) * st + m_qwGridOffset == s;
        if (onGrid) return s;
    }
    // After a bucket overflow the rest of the GOP has lost a picture it may depend on, so the jump
    // goes to the next GOP. In a full stream with step 1 and GOP 12, s = 17 leads to 24. For
    // intra-only output both spans are equal.
    const uint64_t span = skipGop ? st * uint64_t(std::max(m_iOutputGopSize, 1)) : st;
    uint64_t w = 0;
    if (!back) {
        w = (s / span + 1) * span + m_qwGridOffset;
        // Unsigned wraparound shows up as a number on the wrong side of s. Reverse play from 12
        // with step 24 and offset 12 would give -12, which wraps above s and ends the sequence.
        if (w < s) m_bSequenceEnd = true;
    } else {
        w = (ceilDiv(s, span) - 1) * span - m_qwGridOffset;
        if (w > s) m_bSequenceEnd = true;
    }
    return w;
}

// Judges by sequence number alone. A picture off the grid is a skip, which is normal thinning; one
// on the grid but short of the wanted number is a drop, as happens to the rest of a GOP after an
// overflow.
int Mpeg4ASPConstrainedExtractor::positionRule(uint64_t s) {
    const uint64_t st = uint64_t(m_dwOutputStep);
    const uint64_t want = m_qwNextSequence;
    const uint64_t inStep = m_poInputVideoInfo->getStreamIndexStep();
    if (want % st != s % st) return ZTCI_RET_SKIP;
    const bool copied = m_qwLastOutSequence != kNone;
    if (!reverse()) {
        // A number that fails to advance is an error only once a picture has been copied since the
        // anchors were last cleared.
        if (s <= m_qwLastSequence && copied) {
            m_qwNextSequence = s + inStep;
            m_qwLastSequence = s;
            return ZTCI_ERROR_WRONG_PICTURE;
        }
        return s >= want ? ZTCI_RET_OK : ZTCI_RET_DROP;
    }
    if (s >= m_qwLastSequence && copied) {
        m_qwNextSequence = s - inStep;
        m_qwLastSequence = s;
        return ZTCI_ERROR_WRONG_PICTURE;
    }
    return s <= want ? ZTCI_RET_OK : ZTCI_RET_DROP;
}

// Judges by timestamp in microseconds, picking key pictures wherever they fall. When the output
// step equals the input step nothing is thinned and each picture passes.
int Mpeg4ASPConstrainedExtractor::timeRule(bool key, uint64_t t) {
    if (uint64_t(m_dwOutputStep) == m_poInputVideoInfo->getStreamIndexStep()) return ZTCI_RET_OK;
    if (m_qwKeptCount == 0) return key ? ZTCI_RET_OK : ZTCI_RET_SKIP;
    if (!key) return ZTCI_RET_SKIP;
    const double rate = mpeg4asp::rateOf(*m_poOutputVideoInfo);
    const double period = rate > 0 ? 1000000.0 / rate : 0.0;
    // The due time is counted from the first kept picture, not the latest, so late key pictures do
    // not add up to a drift. At 25/24 pictures per second the period is 960000; after 3 kept
    // pictures the next is due 2880000 after the first.
    const double kept = double(m_qwKeptCount) * period;
    if (!reverse()) {
        const uint64_t due = static_cast<uint64_t>(double(m_qwFirstKeptTime) + kept);
        if (t <= m_qwLastTime) {
            m_qwLastTime = t;
            return ZTCI_ERROR_WRONG_PICTURE;
        }
        return t >= due ? ZTCI_RET_OK : ZTCI_RET_SKIP;
    }
    const double dueBack = double(m_qwFirstKeptTime) - kept;
    // Clamped at 0 because converting a negative double to an unsigned type is undefined.
    const uint64_t due = dueBack > 0 ? static_cast<uint64_t>(dueBack) : 0;
    if (t < m_qwLastTime) return t <= due ? ZTCI_RET_OK : ZTCI_RET_SKIP;
    m_qwLastTime = t;
    return ZTCI_ERROR_WRONG_PICTURE;
}

// Empties the bucket by what the bandwidth could carry since m_qwLastTime, never below 0. 1000000
// bits per second are 125000 bytes, so 40000 microseconds remove 5000 bytes.
void Mpeg4ASPConstrainedExtractor::drain(uint64_t t) {
    if (m_iBandwidth == 0) {
        m_iBucketLevel = 0;
        return;
    }
    // The absolute difference serves both directions, since timestamps fall in reverse play.
    const uint64_t elapsed = t > m_qwLastTime ? t - m_qwLastTime : m_qwLastTime - t;
    const double drained = double(elapsed) * 0.001 * double(m_iBandwidth / 8) * 0.001;
    const double level = std::max(0.0, double(m_iBucketLevel) - drained);
    m_iBucketLevel = static_cast<int32_t>(level);
    m_qwLastTime = t;
}

// The tests run in a fixed order: arguments, output grid, empty input, selection rule, format,
// bucket, key picture, copy. Only a picture that passes them all is charged to the bucket and
// counted as kept.
int Mpeg4ASPConstrainedExtractor::extractStream(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, method("extractStream"))) return r;
    if (!psIn) {
        logError("Mpeg4ASPConstrainedExtractor::extractStream(): ERROR_WRONGPARAM: No input stream");
        warn("extractStream(): ERROR_WRONGPARAM: No input stream");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!psOut) {
        logError("Mpeg4ASPConstrainedExtractor::extractStream(): ERROR_WRONGPARAM: No ouput stream");
        warn("extractStream(): ERROR_WRONGPARAM: No ouput stream");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    const zt_ci::ConstBitstream in(psIn);
    zt_ci::Bitstream out(psOut);
    out.copyHeaderFrom(in);
    ++m_dwNrInputPics;
    const uint64_t s = in.getSequenceNumber();
    const uint64_t t = in.getTimestamp();

    // Until constraints (or a new description) are accepted there is no
    // output grid to place the picture on.
    if (m_dwOutputStep <= 0 || m_iInputGopSize < 1) {
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        logError(
            "Mpeg4ASPConstrainedExtractor::extractStream(): ERROR_NOT_AVAILABLE: no constraints accepted for this "
            "stream yet");
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
    const bool empty = in.getFlags() == ZTCI_PICFLAG_EMPTY;
    // The first non-empty picture sets the anchors; empty ones return before that, so their
    // numbers cannot fix the grid.
    if (m_qwNextSequence == kNone) {
        if (empty) {
            ++m_dwNrInEmptyPics;
            return ZTCI_RET_MISS_DATA;
        }
        m_qwNextSequence = wanted(s, false);
        // Places the previous number one behind in the play direction, so the first picture counts
        // as an advance.
        m_qwLastSequence = reverse() ? s + 1 : s - 1;
        m_qwLastTime = t;
    }
    if (empty) {
        ++m_dwNrInEmptyPics;
        return ZTCI_RET_MISS_DATA;
    }

    // With m_bMaxGopSize set, the choice goes by key picture and timestamp; otherwise the sequence
    // number decides.
    const int decision = m_bMaxGopSize ? timeRule(in.isKeyPicture(), t) : positionRule(s);
    // Must follow the rules above, which compare s with the number of the previous picture.
    m_qwLastSequence = s;
    if (decision != ZTCI_RET_OK) {
        // Time passes for withheld pictures too, so the bucket leaks even when nothing goes out.
        drain(t);
        if (decision == ZTCI_RET_DROP) {
            if (reverse()) out.setSequenceNumber(m_qwFirstSequence - s);
            ++m_dwNrDroppedPics;
        } else if (decision == ZTCI_RET_SKIP) {
            ++m_dwNrSkippedPics;
        }
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        return decision;
    }
    if (in.getFormat() != ZTCI_FMT_PADDEDLINEAR) {
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        ++m_dwNrCorruptedPics;
        logError(
            "Mpeg4ASPConstrainedExtractor::extractStream(): Input Stream Format wrong (should be "
            "ZTCI_FMT_PADDEDLINEAR)");
        return ZTCI_ERROR_ILL_DATA;
    }
    if (reverse()) {
        if (m_qwFirstSequence == kNone) m_qwFirstSequence = s;
        // Counts down from the first picture that got this far: input 36, then 12, becomes output
        // 0, then 24.
        out.setSequenceNumber(m_qwFirstSequence - s);
    }
    const unsigned size = in.getDataSize();
    // Compares with the level left after the previous picture; this picture's own elapsed time is
    // taken off afterwards. With a burst of 125000 and a level of 100000, a picture of 30000 bytes
    // is dropped.
    if (m_iBandwidth != 0 && int64_t(size) + m_iBucketLevel > m_iBurstSize) {
        drain(t);
        m_qwNextSequence = wanted(s, true);
        ++m_dwNrDroppedPics;
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        return ZTCI_RET_DROP;
    }
    m_qwNextSequence = wanted(s, false);

    // The bucket counts only what goes out: a picture refused below leaves
    // it as it was (but for the time that passed).
    if (m_iOutputGopSize == 1 && !in.isKeyPicture()) {
        drain(t);
        logError("Mpeg4ASPConstrainedExtractor::extractStream(): Frame should be a Key frame: synchronisation error?");
        return ZTCI_ERROR_LOCAL;
    }
    int room = 0;
    if (!mpeg4asp::copyPicture(in, out, room)) {
        drain(t);
        out.setFlags(ZTCI_PICFLAG_EMPTY);
        return ZTCI_ERROR_NO_SPACE;
    }
    if (m_iBandwidth != 0) {
        m_iBucketLevel += static_cast<int32_t>(size);
        drain(t);
    }
    if (m_qwFirstKeptTime == kNone) m_qwFirstKeptTime = t;
    m_dwCodedPicSize = in.getLinearSize();
    m_qwLastOutSequence = s;
    ++m_qwKeptCount;
    return ZTCI_RET_STREAM;
}

// Reports 0 when only intra pictures go out, and 255 otherwise.
int Mpeg4ASPConstrainedExtractor::getMaxAccessLevel(unsigned* pdwLevel) {
    if (int r = checkStateForbidden(kBeforeSetup, method("getMaxAccessLevel"))) return r;
    if (!pdwLevel) {
        logError("Mpeg4ASPConstrainedExtractor::getMaxAccessLevel(): pdwLevel is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *pdwLevel = m_iOutputGopSize != 1 ? 255 : 0;
    return ZTCI_RET_OK;
}

// Tells the caller which input picture to supply next, so that a source able to seek can avoid
// reading pictures that would be skipped. There is no answer before the first non-empty picture
// has set the anchors.
int Mpeg4ASPConstrainedExtractor::getNextPictureHint(uint64_t* pqwSequence) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, method("getNextPictureHint"))) return r;
    if (!pqwSequence) {
        logError("Mpeg4ASPConstrainedExtractor::getNextPictureHint(): pqwSequence is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (m_qwNextSequence == kNone) return ZTCI_ERROR_LOCAL;
    if (m_bSequenceEnd) return kSequenceEnd;
    const uint64_t inStep = m_poInputVideoInfo->getStreamIndexStep();
    *pqwSequence = !m_bMaxGopSize ? m_qwNextSequence
                   : reverse()    ? m_qwLastSequence - inStep
                                  : m_qwLastSequence + inStep;
    return ZTCI_RET_OK;
}

// The delay is 0 because extractStream() delivers a picture in the same call that takes it in.
int Mpeg4ASPConstrainedExtractor::getPipeDelay(unsigned* pdwDelay) {
    if (int r = checkStateForbidden(kBeforeSetup, method("getPipeDelay"))) return r;
    if (!pdwDelay) {
        logError("Mpeg4ASPConstrainedExtractor::getPipeDelay(): pdwDelay is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *pdwDelay = 0;
    return ZTCI_RET_OK;
}

// Swaps the input description while keeping the constraints. A ready object may take a stream its
// limits do not fit and then waits for new ones; in other states the new stream must match closely
// enough to carry on. The anchors and bucket level are not reset, so a run continues across the
// change.
int Mpeg4ASPConstrainedExtractor::setInputVideoInfo(const ZTCIVideoInfo* psInfo) {
    if (!psInfo || !m_poInputVideoInfo || !m_poOutputVideoInfo) {
        logError(psInfo ? "Mpeg4ASPConstrainedExtractor::setInputVideoInfo(): not initialised"
                        : "Mpeg4ASPConstrainedExtractor::setInputVideoInfo(): VideoInfo given is NULL");
        return psInfo ? ZTCI_ERROR_NOT_AVAILABLE : ZTCI_ERROR_WRONG_PARAM;
    }
    try {
        zt_ci::ZTVideoInfo d(psInfo, nullptr, nullptr, 0);
        zt_ci::ZTVideoInfo& in = *m_poInputVideoInfo;
        zt_ci::ZTVideoInfo& out = *m_poOutputVideoInfo;
        if (mpeg4asp::codecIdOf(d.getMIMEType()) != mpeg4asp::codecIdOf(out.getMIMEType())) {
            logError("Mpeg4ASPConstrainedExtractor::extractor: setInputVideoInfo cannot change Codec ID!");
            warn("extractor: ERROR_WRONG_PARAM setInputVideoInfo cannot change Codec ID!");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        // The GOP size comes from the new description alone: a stream change
        // never keeps the old one.
        int gop = 0;
        bool maxGop = false;
        if (!mpeg4asp::readGopSize(d, gop, maxGop)) {
            logError(
                "Mpeg4ASPConstrainedExtractor::setInputVideoInfo: no Fixed GOP Size in video Info, stream cannot be "
                "extracted\n");
            warn("init(): ERROR_WRONG_PARAM no Fixed GOP Size in video Info, stream cannot be extracted\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        if (!mpeg4asp::canBeThinned(d, gop)) return ZTCI_ERROR_WRONG_PARAM;
        // The bytes are copied so that the comparison does not rely on the first buffer staying
        // valid through the next parameter read.
        std::vector<uint8_t> current;
        {
            const zt_ci::Buffer c = in.getBinaryStreamParam("CodingParams", "");
            const uint8_t* p = static_cast<const uint8_t*>(c.pData);
            current.assign(p, p + c.uSize);
        }
        const zt_ci::Buffer next = d.getBinaryStreamParam("CodingParams", "");
        if (current.empty() || next.uSize == 0 ||
            !sameVolHeader(current.data(), static_cast<unsigned>(current.size()),
                           static_cast<const uint8_t*>(next.pData), next.uSize))
            return ZTCI_ERROR_WRONG_PARAM;

        if (m_dwState == ZTCI_ST_READY) {
            if (!feasible(d)) {
                m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(d);
                m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(d);
                m_iInputGopSize = m_iOutputGopSize = gop;
                m_bMaxGopSize = maxGop;
                // No output grid until constraints fit the new stream.
                m_dwOutputStep = 0;
                return ZTCI_RET_EXTRACT_RESET;
            }
        } else {
            const uint64_t dNum = d.getPictureRateNum(), dDen = d.getPictureRateDen();
            const uint64_t iNum = in.getPictureRateNum(), iDen = in.getPictureRateDen();
            // Ratios are compared by cross multiplication, which avoids division and rounding. The
            // last term asks for equal sequence numbers per second: step 1 at 50/1 matches step 2
            // at 25/1, since 1 * 50 equals 2 * 25.
            const bool compatible =
                d.getWidth() == out.getWidth() && d.getHeight() == out.getHeight() &&
                d.getInterlace() == out.getInterlace() &&
                d.getPARNum() * uint64_t(out.getPARDen()) == out.getPARNum() * uint64_t(d.getPARDen()) &&
                d.getTimeReversed() == in.getTimeReversed() &&
                uint64_t(d.getStreamIndexStep()) * dNum * iDen == uint64_t(in.getStreamIndexStep()) * iNum * dDen;
            if (!compatible) {
                logError("Mpeg4ASPConstrainedExtractor::setInputVideoInfo(): new video info given not compatible!");
                warn("setInputVideoInfo(): ERROR_NOT_AVAILABLE new video info given not compatible!");
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
            if (gop != 1 && m_iInputGopSize != 1 &&
                dNum * iDen * uint64_t(gop) != iNum * dDen * uint64_t(m_iInputGopSize)) {
                warn("setInputVideoInfo(): ERROR_NOT_AVAILABLE incompatible Gop size!");
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
            if (!feasible(d)) {
                logError(
                    "setInputVideoInfo(): ERROR_NOT_AVAILABLE invalid input video info, or not compatible with "
                    "constraints set");
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
            // With a bandwidth limit, makeOutput() uses both figures to choose between full and
            // intra-only output and to space the pictures, so a change could alter the output in
            // mid-stream.
            if (m_iBandwidth != 0 && (mpeg4asp::integerParam(d, "EstimatedAvgIntraPicSizeBits", "", 0) !=
                                          mpeg4asp::integerParam(in, "EstimatedAvgIntraPicSizeBits", "", 0) ||
                                      mpeg4asp::integerParam(d, "Bandwidth_SBR", "ActualBandwidth", 0) !=
                                          mpeg4asp::integerParam(in, "Bandwidth_SBR", "ActualBandwidth", 0)))
                return ZTCI_ERROR_NOT_AVAILABLE;
        }

        // makeOutput() reads the members, so the new description is installed before the call and
        // the old one is held to be put back on a null result. The output step and GOP size need
        // no restoring then, as a null result leaves them untouched.
        auto previousInput = std::move(m_poInputVideoInfo);
        const int previousGop = m_iInputGopSize;
        const bool previousMax = m_bMaxGopSize;
        m_poInputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(d);
        m_iInputGopSize = gop;
        m_bMaxGopSize = maxGop;
        std::unique_ptr<zt_ci::ZTVideoInfo> candidate = makeOutput();
        if (!candidate) {
            m_poInputVideoInfo = std::move(previousInput);
            m_iInputGopSize = previousGop;
            m_bMaxGopSize = previousMax;
            return ZTCI_ERROR_WRONG_PARAM;
        }
        applyBurstDefaults(*candidate, false);
        if (out.isSameAs(candidate->getZTCIVideoInfoPtr(), true) && sameCodingParams(out, *candidate))
            return ZTCI_RET_OK;
        m_poOutputVideoInfo = std::move(candidate);
        return ZTCI_RET_VIDEO_INFO_CHANGE;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        return ZTCI_ERROR_ILL_DATA;
    }
}

int Mpeg4ASPConstrainedExtractor::getProbeList(const char** ppszList) {
    if (int r = checkStateForbidden(kBeforeSetup, method("getProbeList"))) return r;
    return ZTConstrainedExtractorGeneric::getProbeList(ppszList);
}

int Mpeg4ASPConstrainedExtractor::getProbeSize(const char* szName, unsigned* pdwSize) {
    if (int r = checkStateForbidden(kBeforeSetup, method("getProbeSize"))) return r;
    return ZTConstrainedExtractorGeneric::getProbeSize(szName, pdwSize);
}

// Stricter than the other probe calls: names and sizes can be asked for after setup, values only
// while running.
int Mpeg4ASPConstrainedExtractor::getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize,
                                                void* pvBuffer) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, method("getProbeValue"))) return r;
    return ZTConstrainedExtractorGeneric::getProbeValue(szName, dwBufferSize, pdwSize, pvBuffer);
}
