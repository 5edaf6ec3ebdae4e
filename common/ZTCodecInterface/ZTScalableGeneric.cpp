/*
 * Answers node queries and applies a node choice to the output description, from which the rate
 * divisor and stream index step follow. The query texts live in member strings, one for the range
 * query and one for the chosen set, so that the pointers handed out outlast the call. setNodes
 * loads the new set in place, checks it against the supported nodes, and touches the output
 * description only after that check has passed.
 */
#include "ZTScalableGeneric.h"

#include <climits>

#include "JLog.h"
#include "ScalabilityRange.h"
#include "jerror.h"

namespace {
constexpr unsigned kBeforeSetup = ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP;
}

ZTScalableGeneric::ZTScalableGeneric() = default;

ZTScalableGeneric::~ZTScalableGeneric() = default;

int ZTScalableGeneric::getNodesSupported(const char* szRangeXml, const char** ppszNodesXml) {
    if (int r = checkStateForbidden(kBeforeSetup, "ZTScalableGeneric::getNodesSupported(): ")) return r;
    if (!ppszNodesXml) {
        logError("ZTScalableGeneric::getNodesSupported(): ppNodesXml is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!szRangeXml || !*szRangeXml) {
        m_sNodesAnswer = m_oSupportedNodes.getXMLDesc();
        *ppszNodesXml = m_sNodesAnswer.c_str();
        return ZTCI_RET_OK;
    }
    const zt_ci::ScalabilityRange range{std::string(szRangeXml)};
    zt_ci::ScalNodesCollection fitting;
    m_oSupportedNodes.getNodesInRange(range, fitting);
    m_sNodesAnswer = fitting.getXMLDesc();
    // An empty text means that no node fits. The member is already overwritten here, so a pointer
    // from an earlier call no longer holds its old text.
    if (m_sNodesAnswer.empty()) return ZTCI_ERROR_NODES_NO_MATCH;
    *ppszNodesXml = m_sNodesAnswer.c_str();
    return ZTCI_RET_OK;
}

int ZTScalableGeneric::getNodesSet(const char** ppszNodesXml) {
    if (int r = checkStateForbidden(kBeforeSetup, "ZTScalableGeneric::getNodesSet()")) return r;
    if (!ppszNodesXml) {
        logError("ZTScalableGeneric::getNodesSet(): ppNodesXml is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    m_sNodesSetText = m_oNodesSet.getSpatialLevelCount() ? m_oNodesSet.getXMLDesc() : "";
    *ppszNodesXml = m_sNodesSetText.c_str();
    return ZTCI_RET_OK;
}

void ZTScalableGeneric::loadNodesSet(const std::string& xml) {
    // Clearing first means that every failure below ends in an empty set, which setNodes notices
    // as a missing top node.
    m_oNodesSet.clear();
    if (xml.empty()) return;
    try {
        // A text that fails its grammar or cannot be read whole is no set.
        if (!m_oNodesSet.setXMLDesc(xml)) m_oNodesSet.clear();
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        // The error is thrown as a pointer, so this handler owns it and frees it after logging.
        delete e;
        m_oNodesSet.clear();
    }
}

void ZTScalableGeneric::updateRateDivisor(unsigned num, unsigned den) {
    const unsigned inNum = m_poInputVideoInfo->getPictureRateNum();
    const unsigned inDen = m_poInputVideoInfo->getPictureRateDen();
    // A rate with a zero term (the input's, or a chosen rate that the
    // description refused) gives no divisor: the input is kept whole rather
    // than divided by an infinite or undefined factor.
    int divisor = 1;
    if (inNum && inDen && num && den) {
        // The added 0.1 lets a ratio just under a whole number survive truncation: 30000/1001 to
        // 15/1 gives 1.998 + 0.1 = 2.098, so 2. From 25/1 to 30/1 the sum is about 0.93 and the
        // divisor stays 1.
        const double ratio = (double(inNum) / double(inDen)) / (double(num) / double(den)) + 0.1;
        if (ratio >= 1) divisor = ratio >= double(INT_MAX) ? INT_MAX : static_cast<int>(ratio);
    } else {
        ZT_LOG(JLOG_WARNING, "setNodes(): no rate divisor for input rate %u / %u and output rate %u / %u", inNum, inDen,
               num, den);
    }
    m_iRateDivisor = divisor;
    // The product is formed in 64 bits and capped at UINT_MAX. It starts from the input's step,
    // not the output's, so repeated choices do not accumulate: input step 2 with divisor 3 gives 6
    // each time.
    const unsigned long long step =
        static_cast<unsigned long long>(m_poInputVideoInfo->getStreamIndexStep()) * static_cast<unsigned>(divisor);
    m_poOutputVideoInfo->setStreamIndexStep(step > UINT_MAX ? UINT_MAX : static_cast<unsigned>(step));
}

int ZTScalableGeneric::setNodes(const char* szNodesXml) {
    if (int r = checkStateForbidden(kBeforeSetup, "ZTScalableGeneric::setNodes(): ")) return r;
    if (!m_poInputVideoInfo || !m_poOutputVideoInfo) {
        logError("setNodes(): ERROR_NOT_AVAILABLE: no input or output video description");
        return ZTCI_ERROR_NOT_AVAILABLE;
    }

    std::string previous;
    // Loading empties the set, so the old one is kept as text for the refusals below; an empty
    // text restores an empty set.
    if (m_oNodesSet.getSpatialLevelCount()) previous = m_oNodesSet.getXMLDesc();
    loadNodesSet(szNodesXml ? szNodesXml : "");

    const zt_ci::ScalNode* top = m_oNodesSet.getTopLayerNode();
    if (!top) {
        loadNodesSet(previous);
        logError("setNodes(): No top node -> ZTCI_ERROR_WRONG_PARAM");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (m_oSupportedNodes.getNodeCount() == 0) {
        logError("setNodes(): ZTCI_ERROR_FATAL: No Node supported by the codec!");
        return ZTCI_ERROR_FATAL;
    }
    for (const zt_ci::ScalSpatialLevel& spatial : m_oNodesSet.getSpatialLevels()) {
        for (const zt_ci::ScalTemporalLevel& temporal : spatial.getTemporalLevels()) {
            int index = 0;
            for (const zt_ci::ScalNode& node : temporal.getNodes()) {
                if (!m_oSupportedNodes.contains(node)) {
                    // The message is built before the old set is restored, because node refers
                    // into the set which that call clears.
                    const std::string details = JLog::format(
                        "setNodes(): ZTCI_ERROR_WRONG_PARAM: Bad node configuration: unsupported node! (%dx%d, %g "
                        "fps, idx %d)",
                        node.getWidth(), node.getHeight(), node.getPictureRateValue(), index);
                    loadNodesSet(previous);
                    JLog::log(JLOG_WARNING, details, __FILE__, __LINE__, "ZTScalableGeneric", nullptr);
                    logError("setNodes(): One or more nodes not supported");
                    return ZTCI_ERROR_WRONG_PARAM;
                }
                ++index;
            }
        }
    }

    int result = ZTCI_RET_OK;
    const zt_ci::ScalNode chosen = *top;  // the set's text requests below may not move it, but copy anyway
    const int width = chosen.getWidth();
    const int height = chosen.getHeight();
    if (chosen.getPixelCount() > 1) {
        ZT_LOG(JLOG_DEBUG, "setNodes(): New Resolution given : %i x %i ", width, height);
        // The comparison must come before adaptToFrameSize, which would otherwise hide the change.
        if (unsigned(width) != m_poOutputVideoInfo->getWidth() || unsigned(height) != m_poOutputVideoInfo->getHeight())
            result = ZTCI_RET_VIDEO_INFO_CHANGE;
        m_poOutputVideoInfo->adaptToFrameSize(unsigned(width), unsigned(height), *m_poInputVideoInfo);
    }
    const int num = chosen.getPictureRateNum();
    const int den = chosen.getPictureRateDenom();
    if (num > 0) {
        ZT_LOG(JLOG_DEBUG, "setNodes(): New Frame Rate given : %f (%d / %d)", chosen.getPictureRateValue(), num, den);
        if (unsigned(num) != m_poOutputVideoInfo->getPictureRateNum() ||
            unsigned(den) != m_poOutputVideoInfo->getPictureRateDen())
            result = ZTCI_RET_VIDEO_INFO_CHANGE;
        m_poOutputVideoInfo->setPictureRate(unsigned(num), unsigned(den));
        // The rate is read back from the description, so the divisor follows what was stored
        // rather than what was asked.
        updateRateDivisor(m_poOutputVideoInfo->getPictureRateNum(), m_poOutputVideoInfo->getPictureRateDen());
    }
    return result;
}
