/*
 * Holds a set of video variants as a tree, sizes at the top, picture rates below them and single
 * nodes as leaves, and keeps the same set as XML text in a ZTXmlParams object. Reading walks the
 * XML document and sorts each node into the tree; edits change the tree first, and writeXML then
 * builds the text anew from it. Searches, comparisons and range filters work on the tree alone. A
 * size or quality of -1 and a rate numerator or bandwidth of 0 mean unspecified, which the
 * matching code treats as a wildcard and the equality operators as an ordinary value.
 */
#include "ScalabilityNodes.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ZTXmlParams.h"
#include "build_flavour.h"
#include "ci_check.h"
#include "code_texts.h"
#include "jdiag.h"
#include "jerror.h"
#include "ztstring.h"

namespace zt_ci {

namespace {

// The renderer's build stores node texts without checking them against the
// collection's grammar, and reads the authentication attributes of a node
// ("authid" 0 when absent); the plug-ins' build validates and reads neither.
constexpr bool kValidatesNodeTexts = !zt_build::kRendererBuild;
constexpr bool kReadsAuthentication = zt_build::kRendererBuild;

const char* const kSource = "ScalabilityNodes";

// The file and line macros expand here, so messages logged through this helper carry this position
// and not the caller's. The text itself has to say which method and which case it comes from.
void logAt(int level, const char* text) { zt_utils::diagnostic(level, kSource, __FILE__, __LINE__, text); }
void warn(const char* text) { logAt(zt_utils::DIAG_WARNING, text); }

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Gives 0 for a zero denominator, so an unspecified rate ranks below real ones and the searches
// for the fastest level, which ask for a value above 0, pass over it.
double ratio(long long numerator, long long denominator) {
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// a/b == c/d by cross-multiplication; 64 bits, so no 32-bit fraction wraps.
// A zero denominator is not a value: such a rate equals only itself.
bool sameRate(int a, int b, int c, int d) {
    // Multiplying avoids both rounding and the need for reduced fractions: 50/2 and 25/1 compare
    // as 50 == 50. With a zero denominator the products would lie, as 0/0 would equal any rate, so
    // the parts are compared directly.
    if (b == 0 || d == 0) return a == c && b == d;
    return static_cast<int64_t>(a) * d == static_cast<int64_t>(b) * c;
}

// Whether rate n/d is k times rate qn/qd for the k given, where k comes from
// an integer division that may have given 0 (which never matches).
// n × qd = k × qn × d; |k × qn × d| stays below |n × qd| < 2^62.
bool isMultiple(int n, int d, int qn, int qd, int64_t k) {
    // For 30/1 against 10/1 with k = 3 this compares 30 with 30 and holds; for 30/1 against 12/1
    // the integer division gives k = 2, and 30 differs from 24.
    return static_cast<int64_t>(n) * qd == static_cast<int64_t>(qn) * d * k;
}

// Reduces a signed fraction by the greatest common divisor of its
// magnitudes; signs stay where they were. A zero denominator is reported by
// reduceFraction and the fraction is left as given.
void reduceSigned(int& numerator, int& denominator) {
    // Subtracting from 0u yields the magnitude of INT_MIN as well, 2147483648, whereas negating it
    // as an int would overflow.
    unsigned n = numerator < 0 ? 0u - static_cast<unsigned>(numerator) : static_cast<unsigned>(numerator);
    unsigned d = denominator < 0 ? 0u - static_cast<unsigned>(denominator) : static_cast<unsigned>(denominator);
    if (!reduceFraction(&n, &d)) return;
    int64_t rn = numerator < 0 ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    int64_t rd = denominator < 0 ? -static_cast<int64_t>(d) : static_cast<int64_t>(d);
    // Only INT_MIN over an odd number keeps a magnitude of 2^31, which is
    // INT_MIN again.
    numerator = static_cast<int>(rn);
    denominator = static_cast<int>(rd);
}

template <class T, class Pred>
bool anyOf(const std::vector<T>& items, Pred pred) {
    for (const T& item : items)
        if (pred(item)) return true;
    return false;
}

// ---- schema helpers ----

constexpr auto child = &ZTXmlParams::newChildElement;
constexpr auto namedChild = &ZTXmlParams::newNamedChild;

// An attribute without a data type: any text.
void optionalAttribute(xmlNodePtr parent, const char* name) {
    namedChild(child(parent, "optional"), "attribute", name);
}

void param(xmlNodePtr parent, const char* name, int type, bool optional, const char* min = nullptr,
           const char* max = nullptr) {
    ZTXmlParams::addSchemaParam(name, parent, type, optional, false, min, max);
}

xmlNodePtr define(xmlNodePtr grammar, const char* name) { return namedChild(grammar, "define", name); }

// ---- reader helpers ----

xmlNodePtr firstChild(xmlNodePtr parent, const char* name) {
    return ZTXmlParams::findChildNode(name, parent, XML_ELEMENT_NODE);
}

// The search starts behind the given node, so that the reading loops move on instead of finding
// the same element again. A null node is passed on as a null start.
xmlNodePtr nextSibling(xmlNodePtr node, const char* name) {
    return ZTXmlParams::findSiblingNode(name, node ? node->next : nullptr, XML_ELEMENT_NODE);
}

// The integer content of the node when it reads; otherwise the value stays.
void readInteger(xmlNodePtr node, int& value) {
    if (node) ZTXmlParams::integerFromNode(node, value);
}

// The value changes only when the node exists and reads as an integer. Going through int mirrors
// writeXML, which prints these numbers as signed: a value of 4294967295 is written as -1, and the
// cast here turns -1 into 4294967295 again.
void readUnsigned(xmlNodePtr node, unsigned& value) {
    int v = static_cast<int>(value);
    if (node && ZTXmlParams::integerFromNode(node, v)) value = static_cast<unsigned>(v);
}

}  // namespace

// ---- ScalNode -------------------------------------------------------------------

ScalNode::ScalNode(int width, int height, int iPictureRateNum, int iPictureRateDenom, bool allIntra, int snrLayer,
                   bool truncatable, bool authenticable, int iAuthId)
    : m_iWidth(width),
      m_iHeight(height),
      m_iPictureRateNum(iPictureRateNum),
      m_iPictureRateDenom(iPictureRateDenom),
      m_bAllIntra(allIntra),
      m_iSNRLayer(snrLayer),
      m_bTruncatable(truncatable),
      m_bAuthenticable(authenticable),
      m_iAuthId(iAuthId) {
    // An authenticable node needs an id other than -1, the value the reader uses when it does not
    // read authentication at all. The reader's default of 0 in the renderer's build meets this
    // rule.
    check(!m_bAuthenticable || iAuthId != -1, "!m_bAuthenticable || iAuthId != -1");
}

// Multiplied as unsigned, so a product too large for 32 bits wraps instead of being undefined. An
// unspecified size of -1 by -1 comes out as 1, not 0, and therefore still counts as a size where
// levels are ranked by pixels.
unsigned ScalNode::getPixelCount() const { return static_cast<unsigned>(m_iWidth) * static_cast<unsigned>(m_iHeight); }

// The return value is the all-intra flag, not a sign of success; the rate comes back through the
// two references exactly as stored, which may be unreduced.
bool ScalNode::getPictureRate(int& numerator, int& denominator) const {
    numerator = m_iPictureRateNum;
    denominator = m_iPictureRateDenom;
    return m_bAllIntra;
}

double ScalNode::getPictureRateValue() const { return ratio(m_iPictureRateNum, m_iPictureRateDenom); }

// Only this setter reduces the fraction; the constructor stores it as given. Levels compare
// numerator and denominator literally, so a node built with 50/2 and one set to 50/2, now 25/1,
// belong to different temporal levels.
void ScalNode::setPictureRate(int numerator, int denominator, bool allIntra) {
    reduceSigned(numerator, denominator);
    m_iPictureRateNum = numerator;
    m_iPictureRateDenom = denominator;
    m_bAllIntra = allIntra;
}

// Quality and bandwidth exclude each other: a real quality clears the SBR value, on which writeXML
// bases its choice. A quality of -1 only removes the quality and leaves the bandwidth as it was,
// which setOverallBandwidth relies on.
void ScalNode::setQuality(int quality, bool isMinimum) {
    m_iQuality = quality;
    m_bQualityIsMinimum = isMinimum;
    if (quality >= 0) m_dwBandwidthSBR = 0;
}

// The counterpart of setQuality: the quality becomes unspecified even when the SBR value given is
// 0, so calling this with zeros leaves a node with neither.
void ScalNode::setBandwidth(unsigned sbr, bool isTarget, unsigned mbs) {
    m_dwBandwidthSBR = sbr;
    m_bBandwidthIsTarget = isTarget;
    m_dwBandwidthMBS = mbs;
    m_iQuality = -1;
}

void ScalNode::setBandwidthFromPictureSize(double averageBytesPerPicture) {
    // A zero denominator is as unspecified as a zero numerator: there is no
    // rate to multiply by.
    if (m_iPictureRateNum < 1 || m_iPictureRateDenom < 1) throw new JTextError("Picture rate is unspecified", 100);
    // Bytes per picture times pictures per second times 8 gives bits per second: 50000 bytes at
    // 25/1 make 10000000. Working in double keeps the product from overflowing before it is
    // clamped below.
    double bits = m_iPictureRateNum * averageBytesPerPicture / m_iPictureRateDenom * 8.0;
    // Written as a negation so that a NaN also ends up as 0. Values from 4294967295 upwards are
    // clamped, because converting a double outside the range of unsigned is undefined.
    if (!(bits > 0.0))
        m_dwBandwidthSBR = 0;
    else if (bits >= 4294967295.0)
        m_dwBandwidthSBR = UINT_MAX;
    else
        m_dwBandwidthSBR = static_cast<unsigned>(bits);
    m_iQuality = -1;
}

// Called on a query, with a stored level as argument. A level that is not all-intra must have the
// same rate. An all-intra level also serves its whole fractions, since each of its pictures
// decodes alone and the ones between can be dropped.
bool ScalNode::isRateReachableFrom(const ScalTemporalLevel& level) const {
    if (m_iPictureRateNum == 0) return true;
    int levelNum = 0;
    int levelDen = 0;
    bool allIntra = level.getPictureRate(levelNum, levelDen);
    if (m_iPictureRateDenom == 0 || levelDen == 0) return false;
    int64_t k = 1;
    // A query faster than the level keeps k = 1 and then fails the test for equality, as dropping
    // pictures cannot raise a rate.
    if (allIntra && !(getPictureRateValue() > level.getPictureRateValue())) {
        int64_t divisor = static_cast<int64_t>(m_iPictureRateNum) * levelDen;
        if (divisor == 0) return false;
        // The integer quotient level rate / query rate is the only candidate for k. A level of
        // 30/1 and a query of 10/1 give 3, which isMultiple confirms; a query of 12/1 gives 2,
        // which it rejects.
        k = static_cast<int64_t>(m_iPictureRateDenom) * levelNum / divisor;
    }
    return isMultiple(levelNum, levelDen, m_iPictureRateNum, m_iPictureRateDenom, k);
}

// Called on a stored node, with the query as argument. A property is compared only when both sides
// specify it, so an unspecified value on either side fits. SNR layer, truncation and
// authentication play no part, which makes this much looser than operator==.
bool ScalNode::matches(const ScalNode& query) const {
    if (query.m_iWidth != -1 && m_iWidth != -1 && query.m_iWidth != m_iWidth) return false;
    if (query.m_iHeight != -1 && m_iHeight != -1 && query.m_iHeight != m_iHeight) return false;
    if (query.m_iPictureRateNum != 0 && m_iPictureRateNum != 0) {
        // Both numerators are known to be non-zero at this point; with the denominators tested
        // too, the divisor below cannot be 0.
        if (query.m_iPictureRateDenom == 0 || m_iPictureRateDenom == 0) return false;
        int64_t k = 1;
        if (m_bAllIntra) {
            int64_t divisor = static_cast<int64_t>(m_iPictureRateDenom) * query.m_iPictureRateNum;
            // How many times faster this all-intra node is than the query, rounded down. A node at
            // 30/1 gives 3 for a query at 10/1, and 0 for one at 60/1, which is then refused.
            k = static_cast<int64_t>(query.m_iPictureRateDenom) * m_iPictureRateNum / divisor;
        }
        if (k == 0 ||
            !isMultiple(m_iPictureRateNum, m_iPictureRateDenom, query.m_iPictureRateNum, query.m_iPictureRateDenom, k))
            return false;
    }
    // Bandwidths fit only if they are also of the same kind: a target value does not match a plain
    // one, even when the numbers are equal.
    if (query.m_dwBandwidthSBR != 0 && m_dwBandwidthSBR != 0 &&
        (query.m_dwBandwidthSBR != m_dwBandwidthSBR || query.m_bBandwidthIsTarget != m_bBandwidthIsTarget))
        return false;
    if (query.m_dwBandwidthMBS != 0 && m_dwBandwidthMBS != 0 && query.m_dwBandwidthMBS != m_dwBandwidthMBS)
        return false;
    if (query.m_iQuality != -1 && m_iQuality != -1 && query.m_iQuality != m_iQuality) return false;
    return true;
}

bool ScalNode::hasSameSize(const ScalNode& other) const {
    return m_iWidth == other.m_iWidth && m_iHeight == other.m_iHeight;
}

// The wildcard works one way: an unspecified width on this node accepts every size, whatever the
// height says, while an unspecified width in the argument does not.
bool ScalNode::matchesSize(const ScalNode& other) const { return m_iWidth == -1 || hasSameSize(other); }

// Strict equality over all properties. The rate is compared by value, so 50/2 equals 25/1, but
// wildcards have no effect: a width of -1 equals only -1.
bool ScalNode::operator==(const ScalNode& other) const {
    return hasSameSize(other) &&
           sameRate(m_iPictureRateNum, m_iPictureRateDenom, other.m_iPictureRateNum, other.m_iPictureRateDenom) &&
           m_bAllIntra == other.m_bAllIntra && m_iSNRLayer == other.m_iSNRLayer &&
           m_bTruncatable == other.m_bTruncatable && m_dwBandwidthSBR == other.m_dwBandwidthSBR &&
           m_dwBandwidthMBS == other.m_dwBandwidthMBS && m_bBandwidthIsTarget == other.m_bBandwidthIsTarget &&
           m_iQuality == other.m_iQuality && m_bQualityIsMinimum == other.m_bQualityIsMinimum &&
           m_bAuthenticable == other.m_bAuthenticable && m_iAuthId == other.m_iAuthId;
}

// ---- ScalTemporalLevel ----------------------------------------------------------

ScalTemporalLevel::ScalTemporalLevel(const ScalNode& node)
    : m_iPictureRateNum(node.getPictureRateNum()),
      m_iPictureRateDenom(node.getPictureRateDenom()),
      m_bAllIntra(node.isAllIntra()),
      m_vecNodes{node} {}

// The level takes over the rate and flag of the node and then stores it. Nodes already held keep
// their own rates, so this suits a level that is still empty.
void ScalTemporalLevel::setFromNode(const ScalNode& node) {
    m_bAllIntra = node.getPictureRate(m_iPictureRateNum, m_iPictureRateDenom);
    m_vecNodes.push_back(node);
}

// Changes the rate of the level alone. The nodes inside carry their own copy of the rate, and code
// that needs both to agree has to set them too, as adaptToRange does.
void ScalTemporalLevel::setPictureRate(int numerator, int denominator, bool allIntra) {
    reduceSigned(numerator, denominator);
    m_iPictureRateNum = numerator;
    m_iPictureRateDenom = denominator;
    m_bAllIntra = allIntra;
}

bool ScalTemporalLevel::getPictureRate(int& numerator, int& denominator) const {
    numerator = m_iPictureRateNum;
    denominator = m_iPictureRateDenom;
    return m_bAllIntra;
}

// Compares the fraction as written, not its value: a level of 25/1 does not have the rate 50/2.
bool ScalTemporalLevel::hasPictureRate(int numerator, int denominator, bool allIntra) const {
    return m_iPictureRateNum == numerator && m_iPictureRateDenom == denominator && m_bAllIntra == allIntra;
}

double ScalTemporalLevel::getPictureRateValue() const { return ratio(m_iPictureRateNum, m_iPictureRateDenom); }

// Decides whether the level can be played within the range and, for all-intra levels, lowers its
// rate to make it fit. The level is modified only on success: each return of false comes before
// the first write. Callers that must keep the stored level pass a copy, as getNodesInRange does.
bool ScalTemporalLevel::adaptToRange(const ScalabilityRange& range) {
    if (!range.hasPictureRateRange()) return true;
    const double r = getPictureRateValue();
    // A maximum of 0 is taken literally here: nothing above 0 fits.
    const double rmin = range.getMinPictureRate();
    const double rmax = range.getMaxPictureRate();
    if (!m_bAllIntra) return rmin <= r && r <= rmax;
    // Keeping every k-th picture only lowers the rate, so a level already below the minimum cannot
    // be brought into the range.
    if (r < rmin) return false;

    // The first k = 1, 2, ... (k <= 2r + 1) with rmin <= r/k <= rmax. As r/k
    // only falls with k, that is the smallest k with r/k <= rmax, provided
    // r/k is still at least rmin; found directly rather than by counting,
    // since an outside numerator can make 2r + 1 billions.
    const double limit = 2.0 * r + 1.0;
    // A limit below 1 means a negative rate, for which not even k = 1 is allowed.
    if (!(limit >= 1.0)) return false;
    double k = 1.0;
    // A level at 30/1 with a range of 5 to 12 gives 30 / 12 = 2.5, so k = 3 and the rate becomes
    // 10. With a range of 11 to 12 the same k gives 10, below the minimum, and the level is
    // refused. When the rate is not above the maximum, k stays 1.
    if (!(r <= rmax)) {
        if (!(rmax > 0.0)) return false;
        k = std::ceil(r / rmax);
        // Leaves room for rounding in the estimate; the exact limit is tested after the
        // correction. Refusing huge values here also keeps the later conversion of k to an integer
        // within range.
        if (!(k <= limit + 2.0)) return false;
        // The estimate is within one of the answer; settle it exactly.
        while (k > 1.0 && r / (k - 1.0) <= rmax) k -= 1.0;
        while (!(r / k <= rmax)) k += 1.0;
    }
    if (k > limit || !(r / k >= rmin)) return false;

    // Reduced in 64 bits: denominator × k may only fit 32 bits once reduced.
    int64_t numerator = m_iPictureRateNum;
    int64_t denominator = static_cast<int64_t>(m_iPictureRateDenom) * static_cast<int64_t>(k);
    uint64_t a = static_cast<uint64_t>(numerator < 0 ? -numerator : numerator);
    uint64_t b = static_cast<uint64_t>(denominator < 0 ? -denominator : denominator);
    // Euclid's algorithm; a ends as the greatest common divisor. For 30/1 and k = 4 the fraction
    // 30/4 has the divisor 2 and becomes 15/2.
    while (b != 0) {
        uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    if (a > 1) {
        numerator /= static_cast<int64_t>(a);
        denominator /= static_cast<int64_t>(a);
    }
    // Even the reduced denominator may be too large for an int. The level is then refused rather
    // than stored with a wrong rate.
    if (denominator > INT_MAX || denominator < INT_MIN) return false;
    setPictureRate(static_cast<int>(numerator), static_cast<int>(denominator), true);
    // The nodes must follow the level, because getNodesInRange tests each node by its own rate and
    // files it under that rate in the result. The members are passed, not the local values, since
    // they hold the reduced fraction.
    for (ScalNode& node : m_vecNodes) node.setPictureRate(m_iPictureRateNum, m_iPictureRateDenom, true);
    return true;
}

// Passes false for the minimum flag, so a quality set through the levels is an exact one and
// clears the flag on nodes that had it.
void ScalTemporalLevel::setQuality(int quality) {
    for (ScalNode& node : m_vecNodes) node.setQuality(quality, false);
}

void ScalTemporalLevel::setBandwidth(unsigned sbr, bool isTarget, unsigned mbs) {
    for (ScalNode& node : m_vecNodes) node.setBandwidth(sbr, isTarget, mbs);
}

// Picks the highest SNR layer, the first one on a tie; layers below -1 are ignored. The result
// points into the node vector, so it must not be used after nodes have been added to or removed
// from this level.
const ScalNode* ScalTemporalLevel::getTopLayerNode() const {
    const ScalNode* top = nullptr;
    for (const ScalNode& node : m_vecNodes)
        if (node.getSNRLayer() >= -1 && (!top || node.getSNRLayer() > top->getSNRLayer())) top = &node;
    check(top != nullptr, "pTopLayerNode");
    return top;
}

// The order of the nodes does not matter, only that each node of the other level has an equal
// here. An empty level equals nothing, not even another empty one.
bool ScalTemporalLevel::operator==(const ScalTemporalLevel& other) const {
    if (!sameRate(m_iPictureRateNum, m_iPictureRateDenom, other.m_iPictureRateNum, other.m_iPictureRateDenom) ||
        m_bAllIntra != other.m_bAllIntra || m_vecNodes.size() != other.m_vecNodes.size() || m_vecNodes.empty())
        return false;
    for (const ScalNode& node : other.m_vecNodes)
        if (!anyOf(m_vecNodes, [&](const ScalNode& mine) { return mine == node; })) return false;
    return true;
}

// ---- ScalSpatialLevel -----------------------------------------------------------

ScalSpatialLevel::ScalSpatialLevel(const ScalNode& node) : m_iWidth(node.getWidth()), m_iHeight(node.getHeight()) {
    m_vecTemporalLevels.emplace_back(node);
}

// Sorts the node by its literal rate and all-intra flag. Nothing is reduced on the way, so nodes
// with 50/2 and 25/1 open two temporal levels although their rates are equal in value.
void ScalSpatialLevel::addNode(const ScalNode& node) {
    if (ScalTemporalLevel* level = findTemporalLevel(node))
        level->addNode(node);
    else
        addTemporalLevel(node);
}

// Removing const is valid here because this overload runs on a non-const object; the search itself
// exists just once, in the const version.
ScalTemporalLevel* ScalSpatialLevel::findTemporalLevel(const ScalNode& node) {
    return const_cast<ScalTemporalLevel*>(static_cast<const ScalSpatialLevel*>(this)->findTemporalLevel(node));
}

const ScalTemporalLevel* ScalSpatialLevel::findTemporalLevel(const ScalNode& node) const {
    for (const ScalTemporalLevel& level : m_vecTemporalLevels)
        if (level.hasPictureRate(node.getPictureRateNum(), node.getPictureRateDenom(), node.isAllIntra()))
            return &level;
    return nullptr;
}

unsigned ScalSpatialLevel::getNodeCount() const {
    unsigned count = 0;
    for (const ScalTemporalLevel& level : m_vecTemporalLevels) count += level.getNodeCount();
    return count;
}

// The all-intra flag of the level stays as it is. An index past the end returns false and changes
// nothing.
bool ScalSpatialLevel::setTemporalLevelRate(unsigned index, int numerator, int denominator) {
    if (index >= m_vecTemporalLevels.size()) return false;
    ScalTemporalLevel& level = m_vecTemporalLevels[index];
    level.setPictureRate(numerator, denominator, level.isAllIntra());
    return true;
}

void ScalSpatialLevel::setQuality(int quality) {
    for (ScalTemporalLevel& level : m_vecTemporalLevels) level.setQuality(quality);
}

void ScalSpatialLevel::setBandwidth(unsigned sbr, bool isTarget, unsigned mbs) {
    for (ScalTemporalLevel& level : m_vecTemporalLevels) level.setBandwidth(sbr, isTarget, mbs);
}

// An empty level answers null before the check is reached, so that only nodes without a single
// usable rate are reported. Among levels of equal rate the first one wins.
const ScalNode* ScalSpatialLevel::getTopLayerNode() const {
    if (getNodeCount() == 0) return nullptr;
    const ScalTemporalLevel* best = nullptr;
    for (const ScalTemporalLevel& level : m_vecTemporalLevels)
        if (level.getPictureRateValue() > 0 && (!best || level.getPictureRateValue() > best->getPictureRateValue()))
            best = &level;
    if (!check(best != nullptr, "pTopLayerNode")) return nullptr;
    return best->getTopLayerNode();
}

// Hands out a copy, so changes made to the result do not reach this level. An index out of range
// is reported and yields a default level.
ScalTemporalLevel ScalSpatialLevel::getTemporalLevelAt(unsigned index) const {
    if (!check(index < m_vecTemporalLevels.size(), "index < m_vecTemporalLevels.size()")) return ScalTemporalLevel();
    return m_vecTemporalLevels[index];
}

unsigned ScalSpatialLevel::getPixelCount() const {
    return static_cast<unsigned>(m_iWidth) * static_cast<unsigned>(m_iHeight);
}

// As with temporal levels, order is ignored and a level without content is equal to nothing.
bool ScalSpatialLevel::operator==(const ScalSpatialLevel& other) const {
    if (m_iWidth != other.m_iWidth || m_iHeight != other.m_iHeight ||
        m_vecTemporalLevels.size() != other.m_vecTemporalLevels.size() || m_vecTemporalLevels.empty())
        return false;
    for (const ScalTemporalLevel& level : other.m_vecTemporalLevels)
        if (!anyOf(m_vecTemporalLevels, [&](const ScalTemporalLevel& mine) { return mine == level; })) return false;
    return true;
}

// ---- ScalNodesCollection: life --------------------------------------------------

ScalNodesCollection::ScalNodesCollection() { createSchema(); }

// The schema comes first because createSchema also allocates the XML object that takes the text. A
// text that fails to parse is only warned about and the reading goes on; a text of another major
// version makes this constructor throw.
ScalNodesCollection::ScalNodesCollection(const std::string& szXMLNodeDesc) {
    createSchema();
    if (m_pXmlParams->setConfig(szXMLNodeDesc, kValidatesNodeTexts) != 0)
        warn("ScalNodesCollection(szXMLNodeDesc): Syntax Error in Node configuration given !");
    updateNodeVector();
}

// Each collection owns its own XML object. It is filled by assignment from the other one, so
// neither createSchema nor writeXML has to run for the copy.
ScalNodesCollection::ScalNodesCollection(const ScalNodesCollection& other)
    : m_vecSpatialLevels(other.m_vecSpatialLevels),
      m_pXmlParams(new ZTXmlParams(true, "NodeCollection", "ParamSpatialLevel")),
      m_dwOverallBandwidthSBR(other.m_dwOverallBandwidthSBR),
      m_bOverallBandwidthIsTarget(other.m_bOverallBandwidthIsTarget),
      m_dwOverallBandwidthMBS(other.m_dwOverallBandwidthMBS) {
    if (other.m_pXmlParams) *m_pXmlParams = *other.m_pXmlParams;
}

// An XML object is allocated only if this collection has none; otherwise the present one is
// reused. Self-assignment returns at once.
ScalNodesCollection& ScalNodesCollection::operator=(const ScalNodesCollection& other) {
    if (this == &other) return *this;
    if (other.m_pXmlParams) {
        if (!m_pXmlParams) m_pXmlParams.reset(new ZTXmlParams(true, "NodeCollection", "ParamSpatialLevel"));
        *m_pXmlParams = *other.m_pXmlParams;
    }
    m_vecSpatialLevels = other.m_vecSpatialLevels;
    m_dwOverallBandwidthSBR = other.m_dwOverallBandwidthSBR;
    m_bOverallBandwidthIsTarget = other.m_bOverallBandwidthIsTarget;
    m_dwOverallBandwidthMBS = other.m_dwOverallBandwidthMBS;
    return *this;
}

ScalNodesCollection::~ScalNodesCollection() = default;

// The wrappers nest from the outside in: optional, then oneOrMore, then the reference. The
// temporal levels of a size thus become a oneOrMore element around a ref, so a SpatialLevel
// without any fails the grammar.
xmlAttrPtr ScalNodesCollection::addSchemaRef(xmlNodePtr parent, const char* name, bool oneOrMore, bool optional) {
    if (!parent || !name) return nullptr;
    if (optional) parent = child(parent, "optional");
    if (oneOrMore) parent = child(parent, "oneOrMore");
    return xmlNewProp(child(parent, "ref"), X("name"), X(name));
}

// Builds a RELAX NG grammar for the collection's text and then stores a first text. The XML object
// is replaced, so this has to run before a text is set. The element names and their order must
// agree with writeXML, whose output is checked against this grammar in the validating build.
bool ScalNodesCollection::createSchema() {
    m_pXmlParams.reset(new ZTXmlParams(true, "NodeCollection", "ParamSpatialLevel"));
    m_pXmlParams->createSchema();
    xmlDocPtr schema = m_pXmlParams->getSchemaDocument();
    xmlNodePtr grammar = schema ? xmlDocGetRootElement(schema) : nullptr;
    if (!grammar) return false;
    // The start pattern the document object made: the "NodeCollection"
    // element holding zero or more spatial levels.
    xmlNodePtr start = ZTXmlParams::findChildNode("start", grammar, XML_ELEMENT_NODE);
    xmlNodePtr collection = ZTXmlParams::findChildByNameAttribute("element", "NodeCollection", start, XML_ELEMENT_NODE);
    if (!collection) return false;

    // Created detached and put in front of the existing children. Once linked in, it belongs to
    // the schema document and is released with it.
    xmlNodePtr version = xmlNewNode(collection->ns, X("optional"));
    namedChild(version, "attribute", "version");
    if (collection->children)
        xmlAddPrevSibling(collection->children, version);
    else
        xmlAddChild(collection, version);

    xmlNodePtr overall = namedChild(define(grammar, "ParamOverallBandwidth"), "element", "OverallBandwidth");
    optionalAttribute(overall, "istarget");
    param(overall, "Bandwidth_SBR", ZTXmlParams::TypePositiveInteger, false);
    param(overall, "Bandwidth_MBS", ZTXmlParams::TypeNonNegativeInteger, true);
    // Appended behind the spatial levels, so the element must also come after them in a text;
    // writeXML keeps to that order.
    addSchemaRef(collection, "ParamOverallBandwidth", false, true);

    xmlNodePtr spatial = namedChild(define(grammar, "ParamSpatialLevel"), "element", "SpatialLevel");
    xmlNodePtr size = namedChild(spatial, "element", "Size");
    param(size, "Width", ZTXmlParams::TypePositiveInteger, false);
    param(size, "Height", ZTXmlParams::TypePositiveInteger, false);
    // References go by name, so the definition may follow later in the grammar.
    addSchemaRef(spatial, "ParamTemporalLevel", true, false);

    // A RELAX NG name may be defined a second time only with a combine rule, so the definition is
    // added only where the grammar does not have it yet. The same holds for the node definition
    // below.
    if (!ZTXmlParams::findChildByNameAttribute("define", "ParamTemporalLevel", grammar, XML_ELEMENT_NODE)) {
        xmlNodePtr temporal = namedChild(define(grammar, "ParamTemporalLevel"), "element", "TemporalLevel");
        optionalAttribute(temporal, "allintra");
        xmlNodePtr rate = namedChild(temporal, "element", "PictureRate");
        param(rate, "Numerator", ZTXmlParams::TypePositiveInteger, false);
        param(rate, "Denominator", ZTXmlParams::TypePositiveInteger, false);
        addSchemaRef(temporal, "ParamNode", true, false);
    }
    if (!ZTXmlParams::findChildByNameAttribute("define", "ParamNode", grammar, XML_ELEMENT_NODE)) {
        xmlNodePtr node = namedChild(define(grammar, "ParamNode"), "element", "Node");
        optionalAttribute(node, "authenticable");
        optionalAttribute(node, "authid");
        param(node, "SNRLayer", ZTXmlParams::TypeNonNegativeInteger, true);
        // Quality and bandwidth are both optional here, so a node may state neither. The writer
        // puts out one of them at most.
        xmlNodePtr quality = namedChild(child(node, "optional"), "element", "Quality");
        optionalAttribute(quality, "isminimum");
        param(quality, "QualityFactor", ZTXmlParams::TypeNonNegativeInteger, false, "0", "100");
        xmlNodePtr bandwidth = namedChild(child(node, "optional"), "element", "Bandwidth");
        optionalAttribute(bandwidth, "istarget");
        param(bandwidth, "Bandwidth_SBR", ZTXmlParams::TypePositiveInteger, false);
        param(bandwidth, "Bandwidth_MBS", ZTXmlParams::TypePositiveInteger, true);
    }
    // Gives even a new, empty collection a text that matches its tree.
    writeXML();
    return true;
}

// ---- ScalNodesCollection: text ----------------------------------------------------

void ScalNodesCollection::writeXML() {
    std::string text = "<NodeCollection version=\"1.0\">";
    // Holds one piece at a time, fixed tags with at most two integers, the longest of them below
    // 140 characters. A new piece with more fields must still fit.
    char part[320];
    for (const ScalSpatialLevel& spatial : m_vecSpatialLevels) {
        zt_utils::snprintfTerminated(part, sizeof part,
                                     "<SpatialLevel><Size><Width>%d</Width><Height>%d</Height></Size>",
                                     spatial.getWidth(), spatial.getHeight());
        text += part;
        for (const ScalTemporalLevel& temporal : spatial.getTemporalLevels()) {
            int num = 0;
            int den = 0;
            bool allIntra = temporal.getPictureRate(num, den);
            zt_utils::snprintfTerminated(part, sizeof part,
                                         "<TemporalLevel%s><PictureRate><Numerator>%d</Numerator>"
                                         "<Denominator>%d</Denominator></PictureRate>",
                                         allIntra ? " allintra=\"true\"" : "", num, den);
            text += part;
            for (const ScalNode& node : temporal.getNodes()) {
                // The id is written only for authenticable nodes; for others it is left out even
                // when one is stored.
                if (node.isAuthenticable()) {
                    zt_utils::snprintfTerminated(part, sizeof part, "<Node authenticable=\"true\" authid=\"%d\">",
                                                 node.getAuthId());
                    text += part;
                } else {
                    text += "<Node>";
                }
                zt_utils::snprintfTerminated(part, sizeof part, "<SNRLayer%s>%d</SNRLayer>",
                                             node.isTruncatable() ? " truncatable=\"true\"" : "", node.getSNRLayer());
                text += part;
                const char* target = node.isBandwidthTarget() ? " istarget=\"true\"" : "";
                // The SBR value decides the form: if it is set, the bandwidth is written,
                // otherwise a specified quality, otherwise neither. A buffer size without an SBR
                // value has no place in the text and is dropped.
                if (node.getBandwidthSBR() != 0) {
                    if (node.getBandwidthMBS() != 0)
                        zt_utils::snprintfTerminated(part, sizeof part,
                                                     "<Bandwidth%s><Bandwidth_SBR>%d</Bandwidth_SBR>"
                                                     "<Bandwidth_MBS>%d</Bandwidth_MBS></Bandwidth>",
                                                     target, static_cast<int>(node.getBandwidthSBR()),
                                                     static_cast<int>(node.getBandwidthMBS()));
                    else
                        zt_utils::snprintfTerminated(part, sizeof part,
                                                     "<Bandwidth%s><Bandwidth_SBR>%d</Bandwidth_SBR></Bandwidth>",
                                                     target, static_cast<int>(node.getBandwidthSBR()));
                    text += part;
                } else if (node.getQuality() != -1) {
                    zt_utils::snprintfTerminated(
                        part, sizeof part, "<Quality%s><QualityFactor>%d</QualityFactor></Quality>",
                        node.isQualityMinimum() ? " isminimum=\"true\"" : "", node.getQuality());
                    text += part;
                }
                text += "</Node>";
            }
            text += "</TemporalLevel>";
        }
        text += "</SpatialLevel>";
    }
    if (m_dwOverallBandwidthSBR != 0) {
        const char* target = m_bOverallBandwidthIsTarget ? " istarget=\"true\"" : "";
        if (m_dwOverallBandwidthMBS != 0)
            zt_utils::snprintfTerminated(part, sizeof part,
                                         "<OverallBandwidth%s><Bandwidth_SBR>%d</Bandwidth_SBR>"
                                         "<Bandwidth_MBS>%d</Bandwidth_MBS></OverallBandwidth>",
                                         target, static_cast<int>(m_dwOverallBandwidthSBR),
                                         static_cast<int>(m_dwOverallBandwidthMBS));
        else
            zt_utils::snprintfTerminated(part, sizeof part,
                                         "<OverallBandwidth%s><Bandwidth_SBR>%d</Bandwidth_SBR></OverallBandwidth>",
                                         target, static_cast<int>(m_dwOverallBandwidthSBR));
        text += part;
    }
    text += "</NodeCollection>";
    // A text that fails the grammar (a wildcard size, a rate of 0, a
    // truncatable layer) is kept all the same; the XML layer logs why.
    m_pXmlParams->setConfig(text, kValidatesNodeTexts);
}

// Only the major number counts: 1.7 is accepted and 2.0 is not. A root from which no version can
// be read passes as well. The exception is thrown as a pointer, so a handler must catch a pointer.
void ScalNodesCollection::checkVersion(xmlNodePtr root) {
    // "1" is version 1.0; a text without digits before its dot is major 0.
    int major = 1, minor = 0;
    if (!ZTXmlParams::versionFromProp(root, major, minor) || major == 1) return;
    char text[128];
    zt_utils::snprintfTerminated(text, sizeof text, "updateNodeVector(): (%d.%d incompatible with %d.%d)", major, minor,
                                 1, 0);
    logAt(zt_utils::DIAG_DEBUG, text);
    throw new JTextError("ScalNodesCollection::updateNodeVector(): file API_VERSION cannot be read\n", 100);
}

// Adds the nodes of the current document to those already in the tree; nothing is cleared first,
// so a caller that wants only the new text's nodes has to clear before setting it. On a failure,
// nodes read up to that point stay. Both outcomes end with writeXML, which brings text and tree
// into agreement; the exception for a wrong version skips it.
bool ScalNodesCollection::updateNodeVector() {
    // Writing the text gives the XML object a new configuration while the caller still holds
    // pointers into the old document, so each use returns immediately and touches no XML node
    // afterwards.
    auto fail = [this](const char* message) {
        warn(message);
        writeXML();
        return false;
    };
    xmlDocPtr doc = m_pXmlParams->getDocument();
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root) return fail("updateNodeVector(): FALSE: Invalid configuration !");
    // A text of another major version throws: nothing of it is read. The
    // plug-in entries that take such texts catch it and answer their code.
    checkVersion(root);

    if (xmlNodePtr overall = firstChild(root, "OverallBandwidth")) {
        xmlNodePtr sbr = firstChild(overall, "Bandwidth_SBR");
        if (!sbr) return fail("updateNodeVector(): FALSE: OverallBandwidth: No Bandwidth_SBR given !");
        // If the number cannot be read, the value held before stays, and the test for 0 below then
        // judges that one.
        readUnsigned(sbr, m_dwOverallBandwidthSBR);
        bool target = false;
        ZTXmlParams::boolFromProp(overall, "istarget", target);
        m_bOverallBandwidthIsTarget = target;
        if (xmlNodePtr mbs = firstChild(overall, "Bandwidth_MBS")) readUnsigned(mbs, m_dwOverallBandwidthMBS);
        // An SBR of 0 (or none readable) is no bandwidth: the text has no
        // form for a buffer size or target flag without one, so keeping
        // them would make a collection that reads back as another.
        if (m_dwOverallBandwidthSBR == 0) {
            m_bOverallBandwidthIsTarget = false;
            m_dwOverallBandwidthMBS = 0;
        }
    }

    for (xmlNodePtr spatial = firstChild(root, "SpatialLevel"); spatial;
         spatial = nextSibling(spatial, "SpatialLevel")) {
        xmlNodePtr size = firstChild(spatial, "Size");
        if (!size) return fail("updateNodeVector(): FALSE: SpatialLevel: No Size given !");
        xmlNodePtr widthNode = firstChild(size, "Width");
        if (!widthNode) return fail("updateNodeVector(): FALSE: SpatialLevel: no Width given !");
        xmlNodePtr heightNode = firstChild(size, "Height");
        if (!heightNode) return fail("updateNodeVector(): FALSE: SpatialLevel: no Height given !");
        // A width or height that is present but unreadable stays -1 and so becomes a wildcard,
        // while a missing element ends the reading.
        int width = -1;
        int height = -1;
        readInteger(widthNode, width);
        readInteger(heightNode, height);

        for (xmlNodePtr temporal = firstChild(spatial, "TemporalLevel"); temporal;
             temporal = nextSibling(temporal, "TemporalLevel")) {
            bool allIntra = false;
            ZTXmlParams::boolFromProp(temporal, "allintra", allIntra);
            xmlNodePtr rate = firstChild(temporal, "PictureRate");
            if (!rate) return fail("updateNodeVector(): FALSE: No Picturerate given !");
            xmlNodePtr numNode = firstChild(rate, "Numerator");
            if (!numNode) return fail("updateNodeVector(): FALSE: No PPS Configuration given !");
            // An unreadable numerator leaves 0, the unspecified rate; only the denominator is
            // tested for a minimum.
            int num = 0;
            int den = 1;  // a missing denominator: whole pictures per second
            readInteger(numNode, num);
            ZTXmlParams::integerFromChild(rate, "Denominator", den);
            // Every rate test divides by the denominator.
            if (den < 1) return fail("updateNodeVector(): FALSE: PictureRate: Denominator below 1 !");

            for (xmlNodePtr nodeElement = firstChild(temporal, "Node"); nodeElement;
                 nodeElement = nextSibling(nodeElement, "Node")) {
                int authId = -1;
                bool authenticable = false;
                if (kReadsAuthentication) {
                    // An authenticable node without an id gets 0 here and so passes the
                    // constructor's check, which -1 would fail. In the other build the pair false
                    // and -1 satisfies the same check.
                    authId = 0;
                    ZTXmlParams::integerFromProp(nodeElement, "authid", &authId);
                    ZTXmlParams::boolFromProp(nodeElement, "authenticable", authenticable);
                }
                int snrLayer = 0;
                ZTXmlParams::integerFromChild(nodeElement, "SNRLayer", snrLayer);
                ScalNode node(width, height, num, den, allIntra, snrLayer, false, authenticable, authId);
                // If an element holds both, the quality wins and the bandwidth is not looked at,
                // as a node can carry only one of them.
                if (xmlNodePtr quality = firstChild(nodeElement, "Quality")) {
                    int factor = -1;  // without a factor: quality unspecified
                    ZTXmlParams::integerFromChild(quality, "QualityFactor", factor);
                    node.setQuality(factor, false);
                } else if (xmlNodePtr bandwidth = firstChild(nodeElement, "Bandwidth")) {
                    bool target = false;
                    ZTXmlParams::boolFromProp(bandwidth, "istarget", target);
                    unsigned sbr = 0;  // without an SBR: bandwidth unspecified
                    unsigned mbs = 0;
                    readUnsigned(firstChild(bandwidth, "Bandwidth_SBR"), sbr);
                    readUnsigned(firstChild(bandwidth, "Bandwidth_MBS"), mbs);
                    // Without an SBR the text can hold neither buffer size
                    // nor target flag, as for the overall bandwidth.
                    if (sbr == 0)
                        node.setBandwidth(0, false, 0);
                    else
                        node.setBandwidth(sbr, target, mbs);
                }
                // The variant without XML is required inside these loops: addNode would call
                // writeXML for each node and replace the text of the document being walked.
                addNodeWithoutXML(node);
            }
        }
    }
    writeXML();
    return true;
}

// The tree is updated even when setConfig reports an error, so a false result does not mean that
// nothing changed. True needs both a clean parse and a complete read. A text of another major
// version throws.
bool ScalNodesCollection::setXMLDesc(const std::string& xml) {
    int parsed = m_pXmlParams->setConfig(xml, kValidatesNodeTexts);
    bool read = updateNodeVector();
    return parsed == 0 && read;
}

// Without spatial levels the answer is an empty string, even if an overall bandwidth is set and
// the XML object holds a text.
const char* ScalNodesCollection::getXMLDesc() {
    if (m_vecSpatialLevels.empty()) return "";
    return m_pXmlParams->getConfig(true);
}

void ScalNodesCollection::getSchema(std::string& schema) { schema = m_pXmlParams->getSchema(); }

// ---- ScalNodesCollection: content -------------------------------------------------

void ScalNodesCollection::addNode(const ScalNode& node) {
    addNodeWithoutXML(node);
    writeXML();
}

// For adding many nodes in a row: the text is out of date until the caller runs writeXML once at
// the end. Adding may move the stored levels, which makes pointers from findNode and
// getTopLayerNode invalid.
void ScalNodesCollection::addNodeWithoutXML(const ScalNode& node) {
    if (ScalSpatialLevel* level = findSpatialLevel(node))
        level->addNode(node);
    else
        addNodeCopy(node);
}

void ScalNodesCollection::addNodeCopy(const ScalNode& node) { m_vecSpatialLevels.emplace_back(node); }

void ScalNodesCollection::clear() {
    m_vecSpatialLevels.clear();
    m_dwOverallBandwidthSBR = 0;
    m_bOverallBandwidthIsTarget = false;
    m_dwOverallBandwidthMBS = 0;
    writeXML();
}

ScalSpatialLevel* ScalNodesCollection::findSpatialLevel(const ScalNode& node) {
    return const_cast<ScalSpatialLevel*>(static_cast<const ScalNodesCollection*>(this)->findSpatialLevel(node));
}

// Sizes are compared literally, so -1 finds only a level that was itself stored with -1. Wildcard
// searches go through findNode.
const ScalSpatialLevel* ScalNodesCollection::findSpatialLevel(const ScalNode& node) const {
    for (const ScalSpatialLevel& level : m_vecSpatialLevels)
        if (level.getWidth() == node.getWidth() && level.getHeight() == node.getHeight()) return &level;
    return nullptr;
}

// Falls back to the last level when the size is not found: asking for 1920x1080 where only 640x480
// is held returns 640x480. Callers that need an exact hit must compare the size of the result,
// which is a copy.
ScalSpatialLevel ScalNodesCollection::getSpatialLevel(int width, int height) const {
    for (const ScalSpatialLevel& level : m_vecSpatialLevels)
        if (level.getWidth() == width && level.getHeight() == height) return level;
    return m_vecSpatialLevels.empty() ? ScalSpatialLevel() : m_vecSpatialLevels.back();
}

ScalSpatialLevel ScalNodesCollection::getSpatialLevelAt(unsigned index) const {
    if (!check(index < m_vecSpatialLevels.size(), "index < m_vecSpatialLevels.size()")) return ScalSpatialLevel();
    return m_vecSpatialLevels[index];
}

unsigned ScalNodesCollection::getNodeCount() const {
    unsigned count = 0;
    for (const ScalSpatialLevel& level : m_vecSpatialLevels) count += level.getNodeCount();
    return count;
}

// Size ranks before rate, and rate before SNR layer. With 1920x1080 at 25 and 1280x720 at 50
// pictures per second the first wins, 2073600 pixels against 921600. An empty collection gives
// null without a report, whereas levels without a usable size or rate are reported.
const ScalNode* ScalNodesCollection::getTopLayerNode() const {
    if (m_vecSpatialLevels.empty()) return nullptr;
    const ScalSpatialLevel* best = nullptr;
    for (const ScalSpatialLevel& level : m_vecSpatialLevels)
        if (level.getPixelCount() > 0 && (!best || level.getPixelCount() > best->getPixelCount())) best = &level;
    if (!check(best != nullptr, "pTopLayerNode")) return nullptr;
    const ScalTemporalLevel* fastest = nullptr;
    for (const ScalTemporalLevel& level : best->getTemporalLevels())
        if (level.getPictureRateValue() > 0 &&
            (!fastest || level.getPictureRateValue() > fastest->getPictureRateValue()))
            fastest = &level;
    if (!check(fastest != nullptr, "pTopLayerNode")) return nullptr;
    return fastest->getTopLayerNode();
}

void ScalNodesCollection::setQuality(int quality) {
    for (ScalSpatialLevel& level : m_vecSpatialLevels) level.setQuality(quality);
    writeXML();
}

void ScalNodesCollection::setOverallBandwidth(unsigned sbr, bool isTarget, unsigned mbs) {
    m_dwOverallBandwidthSBR = sbr;
    m_bOverallBandwidthIsTarget = isTarget;
    m_dwOverallBandwidthMBS = mbs;
    // Removes the quality from all nodes and writes the text, so the overall values must be stored
    // before this call. Bandwidths set on single nodes stay.
    setQuality(-1);
}

bool ScalNodesCollection::setTemporalLevelRate(unsigned spatialIndex, unsigned temporalIndex, int numerator,
                                               int denominator) {
    if (spatialIndex >= m_vecSpatialLevels.size()) return false;
    bool result = m_vecSpatialLevels[spatialIndex].setTemporalLevelRate(temporalIndex, numerator, denominator);
    // Also runs when the temporal index was out of range; the text is then written again from an
    // unchanged tree.
    writeXML();
    return result;
}

// ---- ScalNodesCollection: queries -------------------------------------------------

const ScalNode* ScalNodesCollection::findNode(const ScalNode& query) const {
    for (const ScalSpatialLevel& spatial : m_vecSpatialLevels) {
        // An unspecified width opens all sizes, without looking at the height. Otherwise the level
        // must have exactly the size asked for, before its nodes are examined.
        if (query.getWidth() != -1 &&
            (query.getWidth() != spatial.getWidth() || query.getHeight() != spatial.getHeight()))
            continue;
        for (const ScalTemporalLevel& temporal : spatial.getTemporalLevels()) {
            // Tests the rate of the level first and so skips its nodes together; matches then
            // tests each node by its own rate. The first fit in stored order is returned, which
            // need not be the best one.
            if (!query.isRateReachableFrom(temporal)) continue;
            for (const ScalNode& node : temporal.getNodes())
                if (node.matches(query)) return &node;
        }
    }
    return nullptr;
}

bool ScalNodesCollection::contains(const ScalNode& query) const { return findNode(query) != nullptr; }

// Uses the loose matching of findNode, so a node counts as included when the other side holds a
// compatible one, for instance an all-intra node at three times its rate. An empty collection is
// included wherever the overall bandwidth values agree.
bool ScalNodesCollection::isIncludedIn(const ScalNodesCollection& other) const {
    for (const ScalSpatialLevel& spatial : m_vecSpatialLevels)
        for (const ScalTemporalLevel& temporal : spatial.getTemporalLevels())
            for (const ScalNode& node : temporal.getNodes())
                if (!other.contains(node)) return false;
    return m_dwOverallBandwidthSBR == other.m_dwOverallBandwidthSBR &&
           m_dwOverallBandwidthMBS == other.m_dwOverallBandwidthMBS;
}

// Works in one direction: each size here needs a partner in the other collection, but further
// sizes over there do no harm. A size without a top node makes the result false, and a collection
// without sizes gives true.
bool ScalNodesCollection::hasSameTopNodes(const ScalNodesCollection& other) const {
    for (const ScalSpatialLevel& mine : m_vecSpatialLevels) {
        const ScalNode* top = mine.getTopLayerNode();
        bool found = top && anyOf(other.m_vecSpatialLevels, [&](const ScalSpatialLevel& theirs) {
                         // A quick filter only, since 640x480 and 480x640 have the same count;
                         // comparing the top nodes afterwards also compares width and height.
                         if (theirs.getPixelCount() != mine.getPixelCount()) return false;
                         const ScalNode* theirTop = theirs.getTopLayerNode();
                         return theirTop && *theirTop == *top;
                     });
        if (!found) return false;
    }
    return true;
}

// Independent of the order of the sizes. Two empty collections are not equal, so this cannot serve
// as a test for emptiness.
bool ScalNodesCollection::operator==(const ScalNodesCollection& other) const {
    if (m_vecSpatialLevels.size() != other.m_vecSpatialLevels.size() || m_vecSpatialLevels.empty() ||
        m_dwOverallBandwidthSBR != other.m_dwOverallBandwidthSBR ||
        m_dwOverallBandwidthMBS != other.m_dwOverallBandwidthMBS)
        return false;
    for (const ScalSpatialLevel& level : other.m_vecSpatialLevels)
        if (!anyOf(m_vecSpatialLevels, [&](const ScalSpatialLevel& mine) { return mine == level; })) return false;
    return true;
}

void ScalNodesCollection::getNodesInRange(const ScalabilityRange& range, ScalNodesCollection& out) const {
    // A copy first, so that a collection asked to fill itself reads what it
    // held before.
    const std::vector<ScalSpatialLevel> levels = m_vecSpatialLevels;
    out.m_vecSpatialLevels.clear();
    for (const ScalSpatialLevel& spatial : levels) {
        if (!range.isSizeInRange(spatial.getPixelCount())) continue;
        // Taken by value because adaptToRange may lower the rate; the stored level keeps its own.
        // With an upper limit of 12, an all-intra level at 30/1 can enter the result at 10/1 and
        // stay at 30/1 here.
        for (ScalTemporalLevel temporal : spatial.getTemporalLevels()) {
            if (!temporal.adaptToRange(range)) continue;
            for (const ScalNode& node : temporal.getNodes())
                if (node.isInRange(range)) out.addNodeWithoutXML(node);
        }
    }
    // One write after all nodes are in place. The overall bandwidth of the result is left as it
    // was, since only its levels were cleared, and it appears in this text.
    out.writeXML();
}

}  // namespace zt_ci
