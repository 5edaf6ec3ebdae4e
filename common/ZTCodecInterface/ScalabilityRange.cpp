/*
 * Keeps lower and upper bounds on pixel count, picture rate, bandwidth and quality, and tests
 * nodes or sizes against them. The setters turn a nominal value and its tolerances into bounds, or
 * store bounds directly, and change fields only. Each quantity has a value that means "no bound":
 * 1 for pixel counts, 0 for rate numerators and bandwidths, -1 for quality. The XML text carries
 * just resolution and picture rate, so bandwidth and quality bounds do not survive a round trip
 * through it. It is rebuilt from the fields whenever it is requested.
 */
#include "ScalabilityRange.h"

#include <climits>
#include <cmath>

#include "ScalabilityNodes.h"
#include "ZTXmlParams.h"
#include "build_flavour.h"
#include "ci_check.h"
#include "code_texts.h"
#include "jdiag.h"
#include "ztstring.h"

namespace zt_ci {

namespace {

// The renderer's build stores its "Params" texts without validation.
constexpr bool kValidatesRangeTexts = !zt_build::kRendererBuild;

// The file and line passed on are those of this helper, the same for each caller, so the text
// itself has to say which operation is warning.
void warn(const char* text) {
    zt_utils::diagnostic(zt_utils::DIAG_WARNING, "ScalabilityRange", __FILE__, __LINE__, text);
}

struct FormatName {
    const char* name;
    unsigned counts[4];  // 0 ends a shorter list
};

// No count appears twice, so the order of the rows does not affect the lookup.
const FormatName kFormatNames[] = {
    {"HD", {1228800, 1382400, 1658880, 0}},
    {"FULL", {345600, 414720, 442368, 0}},
    {"VGA", {307200, 0, 0, 0}},
    {"2CIF", {172800, 207360, 0, 0}},
    {"CIF", {76800, 86400, 103680, 110592}},
    {"QCIF", {19200, 21600, 25920, 27648}},
    {"QQCIF", {4800, 5400, 6480, 0}},
    {"QQQCIF", {1200, 1350, 1620, 0}},
    {"QQQQCIF", {300, 330, 396, 0}},
};

// The pixel count each name stands for (the PAL member of its family).
const struct {
    const char* name;
    unsigned count;
} kFormatCounts[] = {
    {"FULL", 414720}, {"2CIF", 207360}, {"CIF", 103680},  {"QCIF", 25920},
    {"QQCIF", 6480},  {"QQQCIF", 1620}, {"QQQQCIF", 396},
};

// The size classes a resolution range snaps to, tried in order.
const struct {
    // Both ends belong to the class, and the classes do not overlap. The gaps matter: 172800 and
    // 207360 lie between 110592 and 307200, so such sizes keep their percentage bounds.
    unsigned lowest;
    unsigned highest;
} kSizeClasses[] = {
    {1228800, 1658880}, {307200, 442368}, {76800, 110592}, {19200, 27648}, {4800, 6480}, {1200, 1620},
};

// Truncation toward zero into the field's range: percentages can carry a
// product past either end, and converting such a double is undefined.
unsigned truncatedUnsigned(double value) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // as 0 together with negative products.
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return UINT_MAX;
    return static_cast<unsigned>(value);
}

int clampedInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(value);
}

// Separate from the double overload so that 64-bit integer results are clamped exactly, without
// passing through floating point.
int clampedInt(long long value) {
    if (value < INT_MIN) return INT_MIN;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

double ratio(int numerator, int denominator) {
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / denominator;
}

}  // namespace

// The comparison is exact and case-sensitive. A name without an entry, HD and VGA included, gives
// 1, which setResolution takes as "no size bound".
unsigned getFormatPixelCount(const std::string& name) {
    for (const auto& format : kFormatCounts)
        if (name == format.name) return format.count;
    return 1;
}

// Several counts share a name: 86400 and 103680 both give CIF. Padding zeros are skipped, so a
// pixel count of 0 gives "Unspecified" and not the first padded row.
std::string getFormatName(unsigned pixelCount) {
    for (const FormatName& format : kFormatNames)
        for (unsigned count : format.counts)
            if (count != 0 && count == pixelCount) return format.name;
    return "Unspecified";
}

// Exact counts only. 345600 quartered repeatedly gives 86400, 21600, 5400 and 1350; 172800 is its
// half. 330 is listed by itself because a quarter of 1350 is not a whole number.
bool isNtscPixelCount(unsigned pixelCount) {
    switch (pixelCount) {
        case 330:
        case 1350:
        case 5400:
        case 21600:
        case 86400:
        case 172800:
        case 345600: return true;
        default: return false;
    }
}

// ---- construction -------------------------------------------------------------

// The document gets the default root name and never a grammar, so that
// validating a text against it always passes.
ScalabilityRange::ScalabilityRange() : m_pXmlParams(new ZTXmlParams(true, nullptr, nullptr)) {}

ScalabilityRange::ScalabilityRange(const std::string& paramsXml)
    : m_pXmlParams(new ZTXmlParams(true, nullptr, nullptr)) {
    // The text must be stored before readXML, which reads the held document. If that has no root,
    // the fields keep their defaults.
    m_pXmlParams->setConfig(paramsXml, kValidatesRangeTexts);
    readXML();
}

ScalabilityRange::~ScalabilityRange() = default;

// Overwrites only resolution and picture rate. A missing Size element hands a null parent to the
// outer lookup, so findChildNode has to accept one.
void ScalabilityRange::readXML() {
    xmlDocPtr doc = m_pXmlParams->getDocument();
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root) return;
    xmlNodePtr resolution = ZTXmlParams::findChildNode(
        "Resolution", ZTXmlParams::findChildNode("Size", root, XML_ELEMENT_NODE), XML_ELEMENT_NODE);
    if (resolution) {
        // Pixel counts travel as signed text; the writer's form reads back.
        int minimum = static_cast<int>(m_dwResolutionMin);
        int maximum = static_cast<int>(m_dwResolutionMax);
        ZTXmlParams::integerFromChild(resolution, "Min", minimum);
        ZTXmlParams::integerFromChild(resolution, "Max", maximum);
        // Undoes the signed form used in the text: a bound of 3000000000 is written as -1294967296
        // and becomes 3000000000 again here.
        m_dwResolutionMin = static_cast<unsigned>(minimum);
        m_dwResolutionMax = static_cast<unsigned>(maximum);
    }
    xmlNodePtr framerate = ZTXmlParams::findChildNode("Framerate", root, XML_ELEMENT_NODE);
    if (framerate) {
        xmlNodePtr numerator = ZTXmlParams::findChildNode("Numerator", framerate, XML_ELEMENT_NODE);
        if (numerator) {
            ZTXmlParams::integerFromChild(numerator, "Min", m_iPictureRateNumMin);
            ZTXmlParams::integerFromChild(numerator, "Max", m_iPictureRateNumMax);
        }
        ZTXmlParams::integerFromChild(framerate, "Denominator", m_iPictureRateDenom);
    }
    if (m_iPictureRateDenom < 1) {
        // Bounds over a denominator of 0 or below mean nothing; a range that
        // cannot say which rates it wants admits every rate.
        char text[160];
        zt_utils::snprintfTerminated(text, sizeof text,
                                     "ScalabilityRange(): picture rate denominator %d is not positive: "
                                     "no picture rate bound taken",
                                     m_iPictureRateDenom);
        warn(text);
        m_iPictureRateNumMin = 0;
        m_iPictureRateNumMax = 0;
        m_iPictureRateDenom = 1;
    }
    // Without a numerator bound the denominator bounds nothing, and the
    // writer leaves it out with them: it reads as the default, so that the
    // range's own text reads back to it.
    if (!hasPictureRateRange()) m_iPictureRateDenom = 1;
}

// ---- bounds -------------------------------------------------------------------

void ScalabilityRange::setResolution(unsigned pixelCount, double plusPercent, double minusPercent, bool snapToClass) {
    // 1 is the count of a node without a size. It must not reach the percentages: minus 30 percent
    // would truncate 0.7 to a minimum of 0, which is no longer the "no bound" value.
    if (pixelCount == 1) {
        m_dwResolutionMin = 1;
        m_dwResolutionMax = 1;
        return;
    }
    // A negative percentage switches its side off. For 414720 with 30 percent each way the bounds
    // are about 290304 and 539136 before any snapping.
    m_dwResolutionMax = plusPercent >= 0 ? truncatedUnsigned((plusPercent * 0.01 + 1.0) * pixelCount) : 1;
    m_dwResolutionMin = minusPercent >= 0 ? truncatedUnsigned((1.0 - minusPercent * 0.01) * pixelCount) : 1;
    if (!snapToClass) return;
    for (const auto& sizeClass : kSizeClasses) {
        if (pixelCount < sizeClass.lowest || pixelCount > sizeClass.highest) continue;
        // Snapping replaces only the sides that are in use, so a side switched off stays at 1.
        // 414720 ends with 307200 to 442368, whatever the size of the percentages.
        if (plusPercent >= 0) m_dwResolutionMax = sizeClass.highest;
        if (minusPercent >= 0) m_dwResolutionMin = sizeClass.lowest;
        return;
    }
}

void ScalabilityRange::setPictureRate(int iPictureRateNum, int iPictureRateDenom, double plusPercent,
                                      double minusPercent) {
    check(iPictureRateNum >= 0, "iPictureRateNum >= 0");
    check(iPictureRateDenom > 0, "iPictureRateDenom > 0");
    m_iPictureRateDenom = iPictureRateDenom;
    // Rounds outwards, so the tolerance is never narrowed: 30/1 with 5 percent gives numerators 28
    // to 32 where the exact limits are 28.5 and 31.5. A minus of 100 percent or more leaves no
    // lower bound.
    m_iPictureRateNumMax = plusPercent >= 0 ? clampedInt(std::ceil((plusPercent * 0.01 + 1.0) * iPictureRateNum)) : 0;
    m_iPictureRateNumMin = minusPercent >= 0 && minusPercent <= 100
                               ? clampedInt(std::floor((1.0 - minusPercent * 0.01) * iPictureRateNum))
                               : 0;
}

void ScalabilityRange::setPictureRate(double dPictureRate, double plusPercent, double minusPercent) {
    check(dPictureRate >= 0, "dPictureRate >= 0");
    unsigned num = 0;
    unsigned den = 1;
    // A non-null answer is the reason for the refusal; the previous rate bounds then stay in
    // force.
    if (const char* refusal = tryApproximateRational(&num, &den, dPictureRate, 5e-5)) {
        std::string text = std::string("setPictureRate(): picture rate not taken: ") + refusal;
        warn(text.c_str());
        return;
    }
    // The numerator keeps a negative rate's sign in two's complement.
    long long numerator = static_cast<int>(num);
    // Scaling both parts by 100 leaves the rate unchanged but makes the outward rounding finer.
    // 25/1 with 5 percent would become 23 to 27, whereas 2500/100 stays close to 23.75 to 26.25.
    // The products are formed in 64 bits and then clamped.
    setPictureRate(clampedInt(numerator * 100), clampedInt(static_cast<long long>(den) * 100), plusPercent,
                   minusPercent);
}

// A bandwidth of 0 gives 0 on both sides and so no bound. A minus of 100 percent or more likewise
// removes the lower one.
void ScalabilityRange::setBandwidth(unsigned bandwidth, double plusPercent, double minusPercent) {
    m_dwBandwidthMax = plusPercent >= 0 ? truncatedUnsigned((plusPercent * 0.01 + 1.0) * bandwidth) : 0;
    m_dwBandwidthMin = minusPercent >= 0 ? truncatedUnsigned((1.0 - minusPercent * 0.01) * bandwidth) : 0;
}

void ScalabilityRange::setQuality(int iQuality, int plus, int minus) {
    check(iQuality >= -1 && iQuality <= 100, "iQuality >= -1 && iQuality <= 100");
    if (iQuality == -1) {
        m_iQualityMin = -1;
        m_iQualityMax = -1;
        return;
    }
    // 64 bits: a quality and a tolerance near the ends of int must not wrap.
    long long maximum = static_cast<long long>(iQuality) + plus;
    long long minimum = static_cast<long long>(iQuality) - minus;
    // The results are held within 0 to 100: quality 95 with 10 each way gives 85 to 100, and 5
    // gives 0 to 15. A negative tolerance switches its side off.
    m_iQualityMax = plus >= 0 ? clampedInt(maximum > 100 ? 100 : maximum) : -1;
    m_iQualityMin = minus >= 0 ? clampedInt(minimum < 0 ? 0 : minimum) : -1;
}

// Quantities the node leaves unspecified come out unbounded, since each setter maps its
// "unspecified" value to "no bound". A 720 × 576 node at 25/1 with quality 80 gives sizes 307200
// to 442368, rates 23 to 27 and qualities 70 to 90.
void ScalabilityRange::setAroundNode(const ScalNode& node) {
    setResolution(node.getPixelCount(), 30.0, 30.0, true);
    setPictureRate(node.getPictureRateNum(), node.getPictureRateDenom(), 5.0, 5.0);
    setBandwidth(node.getBandwidthSBR(), 20.0, 10.0);
    setQuality(node.getQuality(), 10, 10);
}

// Assigns the fields directly, without tolerance, rounding or snapping. The node's unspecified
// values (1, 0, 0 and -1) are also the "no bound" values, so those quantities stay open.
void ScalabilityRange::setToNode(const ScalNode& node) {
    m_dwResolutionMin = m_dwResolutionMax = node.getPixelCount();
    m_iPictureRateNumMin = m_iPictureRateNumMax = node.getPictureRateNum();
    m_iPictureRateDenom = node.getPictureRateDenom();
    m_dwBandwidthMin = m_dwBandwidthMax = node.getBandwidthSBR();
    m_iQualityMin = m_iQualityMax = node.getQuality();
}

void ScalabilityRange::setResolutionBounds(unsigned minimum, unsigned maximum) {
    m_dwResolutionMin = minimum;
    m_dwResolutionMax = maximum;
}

// Stores the values as given, without reducing or ordering them. Both numerators share the
// denominator, as in 24000 to 30000 over 1001.
void ScalabilityRange::setPictureRateBounds(int numeratorMin, int numeratorMax, int denominator) {
    m_iPictureRateNumMin = numeratorMin;
    m_iPictureRateNumMax = numeratorMax;
    m_iPictureRateDenom = denominator;
}

double ScalabilityRange::getMinPictureRate() const { return ratio(m_iPictureRateNumMin, m_iPictureRateDenom); }

double ScalabilityRange::getMaxPictureRate() const { return ratio(m_iPictureRateNumMax, m_iPictureRateDenom); }

// ---- tests ------------------------------------------------------------------------

bool ScalabilityRange::contains(const ScalNode& node) const {
    // A quantity can reject the node only if the node specifies it and that side has a bound. A
    // default node therefore passes every range.
    unsigned pixels = node.getPixelCount();
    if (pixels != 1 && ((m_dwResolutionMin != 1 && pixels < m_dwResolutionMin) ||
                        (m_dwResolutionMax != 1 && pixels > m_dwResolutionMax)))
        return false;
    double rate = node.getPictureRateValue();
    // The upper bound is waived for all-intra nodes because their level can still be lowered by an
    // integer factor, as 50 to 25; a rate below the minimum cannot be raised, so that test applies
    // to them too.
    if (rate != 0 && ((m_iPictureRateNumMin != 0 && rate < getMinPictureRate()) ||
                      (m_iPictureRateNumMax != 0 && !node.isAllIntra() && rate > getMaxPictureRate())))
        return false;
    unsigned sbr = node.getBandwidthSBR();
    if (sbr != 0 &&
        ((m_dwBandwidthMin != 0 && sbr < m_dwBandwidthMin) || (m_dwBandwidthMax != 0 && sbr > m_dwBandwidthMax)))
        return false;
    int quality = node.getQuality();
    if (quality != -1 &&
        ((m_iQualityMin != -1 && quality < m_iQualityMin) || (m_iQualityMax != -1 && quality > m_iQualityMax)))
        return false;
    return true;
}

// Both ends are inclusive: with bounds 307200 and 442368, each of those counts passes.
bool ScalabilityRange::isSizeInRange(unsigned pixelCount) const {
    if (!hasResolutionRange()) return true;
    return m_dwResolutionMin <= pixelCount && pixelCount <= m_dwResolutionMax;
}

// ---- XML ------------------------------------------------------------------------

void ScalabilityRange::writeXML() {
    std::string text = "<Params>";
    char part[256];
    if (hasResolutionRange()) {
        zt_utils::snprintfTerminated(part, sizeof part,
                                     "<Size><Resolution><Min>%d</Min><Max>%d</Max></Resolution></Size>",
                                     static_cast<int>(m_dwResolutionMin), static_cast<int>(m_dwResolutionMax));
        text += part;
    }
    if (hasPictureRateRange()) {
        // The longest output, with three 11-character numbers, is 128 characters, well within the
        // buffer. Check its size again when adding elements.
        zt_utils::snprintfTerminated(part, sizeof part,
                                     "<Framerate><Numerator><Min>%d</Min><Max>%d</Max></Numerator>"
                                     "<Denominator>%d</Denominator></Framerate>",
                                     m_iPictureRateNumMin, m_iPictureRateNumMax, m_iPictureRateDenom);
        text += part;
    }
    text += "</Params>";
    m_pXmlParams->setConfig(text, kValidatesRangeTexts);
}

void ScalabilityRange::getXMLDesc(std::string& xml) {
    // The setters do not touch the document, so it has to be rebuilt before the text is taken;
    // otherwise the caller would get the bounds of an earlier state.
    writeXML();
    xml = m_pXmlParams->getConfig(true);
}

}  // namespace zt_ci
