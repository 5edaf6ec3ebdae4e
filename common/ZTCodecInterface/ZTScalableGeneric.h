// Base of the two extractor kind bases: the node negotiation of a scalable
// stream. The plug-in class fills the supported nodes; the host asks which
// of them fit a range (getNodesSupported), chooses a set (setNodes) and
// reads it back (getNodesSet). A chosen set of another resolution or picture
// rate changes the output description, and its picture rate gives the rate
// divisor: how many input pictures make one output picture.
// Source name "ZTScalableGeneric".
#pragma once

#include <string>

#include "ScalabilityNodes.h"
#include "ZTCommonGeneric.h"

class ZTScalableGeneric : public ZTCommonGeneric {
public:
    ZTScalableGeneric();
    ~ZTScalableGeneric() override;

    // The supported nodes that fit the range given as a Params text (all of
    // them for a null or empty text), as a NodeCollection text owned by the
    // instance until the next call. ZTCI_ERROR_NODES_NO_MATCH, *ppNodesXml
    // untouched, when none fits. Refused before setup.
    virtual int getNodesSupported(const char* szRangeXml, const char** ppszNodesXml);
    // Takes the NodeCollection text as the node set. 0, or
    // ZTCI_RET_VIDEO_INFO_CHANGE when the top node's size or rate differs
    // from the output description, which then follows it. A set without top
    // node or with an unsupported node is refused with ZTCI_ERROR_WRONG_PARAM
    // and the previous set stays; ZTCI_ERROR_FATAL when the codec supports no
    // node at all. Refused before setup.
    virtual int setNodes(const char* szNodesXml);
    // The node set as a NodeCollection text (empty before any choice).
    // Refused before setup.
    virtual int getNodesSet(const char** ppszNodesXml);

    int getRateDivisor() const { return m_iRateDivisor; }
    zt_ci::ScalNodesCollection& supportedNodes() { return m_oSupportedNodes; }
    zt_ci::ScalNodesCollection& nodesSet() { return m_oNodesSet; }

protected:
    // Input pictures per output picture after the last node choice; 1 until
    // a reduced rate is chosen, and never below 1.
    int m_iRateDivisor = 1;
    std::string m_sNodesAnswer;
    zt_ci::ScalNodesCollection m_oNodesSet;
    zt_ci::ScalNodesCollection m_oSupportedNodes;

private:
    // The set emptied, then the text loaded (a text that does not load
    // leaves it empty); never throws.
    void loadNodesSet(const std::string& xml);
    // Output picture rate N/D against the input's: the divisor and the
    // output stream index step.
    void updateRateDivisor(unsigned num, unsigned den);

    std::string m_sNodesSetText;
};
