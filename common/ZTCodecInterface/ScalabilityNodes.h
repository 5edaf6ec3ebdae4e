// The operating points of a scalable stream and their grouping: a node
// (picture size, picture rate, SNR layer, bandwidth or quality), the nodes
// of one picture rate (temporal level), the temporal levels of one picture
// size (spatial level), and the node collection that host and plug-in
// exchange as the NodeCollection XML text, with its Relax NG grammar.
// Source name "ScalabilityNodes".
//
// Rates are fractions compared by cross-multiplication in 64 bits; a zero
// denominator never reaches an integer division (such a rate matches
// nothing and counts as rate 0 where a value is needed). Texts from outside
// are parsed without entity substitution, XInclude or network access.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "ScalabilityRange.h"

class ZTXmlParams;

namespace zt_ci {

class ScalTemporalLevel;

// One operating point. A value type. Its bandwidth is given either by SBR
// (and optionally MBS) or by quality: a quality of 0 or more clears the SBR
// and a bandwidth sets the quality to -1.
class ScalNode {
public:
    ScalNode() = default;
    // SBR and MBS 0, not a target, quality -1, not a minimum. An
    // authenticable node without an id (-1) is a caller's mistake: logged
    // as a failed assertion, the node keeps the values given.
    ScalNode(int width, int height, int iPictureRateNum, int iPictureRateDenom, bool allIntra, int snrLayer,
             bool truncatable, bool authenticable, int iAuthId);

    int getWidth() const { return m_iWidth; }
    int getHeight() const { return m_iHeight; }
    // width × height in 32-bit unsigned arithmetic (-1 × -1 gives 1, the
    // count that every size bound lets pass).
    unsigned getPixelCount() const;
    // The rate; the all-intra flag as result.
    bool getPictureRate(int& numerator, int& denominator) const;
    int getPictureRateNum() const { return m_iPictureRateNum; }
    int getPictureRateDenom() const { return m_iPictureRateDenom; }
    // numerator / denominator; 0 for a zero denominator.
    double getPictureRateValue() const;
    bool isAllIntra() const { return m_bAllIntra; }
    int getSNRLayer() const { return m_iSNRLayer; }
    bool isTruncatable() const { return m_bTruncatable; }
    unsigned getBandwidthSBR() const { return m_dwBandwidthSBR; }
    unsigned getBandwidthMBS() const { return m_dwBandwidthMBS; }
    bool isBandwidthTarget() const { return m_bBandwidthIsTarget; }
    int getQuality() const { return m_iQuality; }
    bool isQualityMinimum() const { return m_bQualityIsMinimum; }
    bool isAuthenticable() const { return m_bAuthenticable; }
    int getAuthId() const { return m_iAuthId; }

    // The fraction reduced by its greatest common divisor.
    void setPictureRate(int numerator, int denominator, bool allIntra);
    void setQuality(int quality, bool isMinimum);
    void setBandwidth(unsigned sbr, bool isTarget, unsigned mbs);
    // SBR = rate × bytes × 8, quality -1. Throws JTextError* ("Picture rate
    // is unspecified", code 100) when the rate has a numerator or a
    // denominator below 1.
    void setBandwidthFromPictureSize(double averageBytesPerPicture);

    bool isInRange(const ScalabilityRange& range) const { return range.contains(*this); }
    bool isSizeInRange(const ScalabilityRange& range) const { return range.isSizeInRange(getPixelCount()); }
    // True when this node's rate is the level's rate, or an integer
    // fraction of it for an all-intra level; always for a rate of 0.
    bool isRateReachableFrom(const ScalTemporalLevel& level) const;
    // Whether this (a collection's node) answers the query: every quantity
    // both specify agrees. SNR layer, truncation and authentication do not
    // take part; an all-intra node answers any integer fraction of its rate.
    bool matches(const ScalNode& query) const;
    bool hasSameSize(const ScalNode& other) const;
    // True when this node's width is -1, else when the sizes are equal.
    bool matchesSize(const ScalNode& other) const;
    // Every field equal, the rates by value.
    bool operator==(const ScalNode& other) const;
    bool operator!=(const ScalNode& other) const { return !(*this == other); }

private:
    int m_iWidth = -1;
    int m_iHeight = -1;
    int m_iPictureRateNum = 0;
    int m_iPictureRateDenom = 1;
    bool m_bAllIntra = false;
    int m_iSNRLayer = 0;
    bool m_bTruncatable = false;
    unsigned m_dwBandwidthSBR = 0;
    unsigned m_dwBandwidthMBS = 0;
    bool m_bBandwidthIsTarget = false;
    int m_iQuality = -1;
    bool m_bQualityIsMinimum = false;
    bool m_bAuthenticable = false;
    int m_iAuthId = -1;
};

// The nodes of one picture rate and all-intra flag, in insertion order.
class ScalTemporalLevel {
public:
    // An empty level of rate 0/1 (what an out-of-range query answers).
    ScalTemporalLevel() = default;
    // The node's rate and flag, the node as its only node.
    explicit ScalTemporalLevel(const ScalNode& node);

    // Takes the node's rate and flag and appends it.
    void setFromNode(const ScalNode& node);
    void addNode(const ScalNode& node) { m_vecNodes.push_back(node); }
    // The reduced fraction and the flag; the nodes keep theirs.
    void setPictureRate(int numerator, int denominator, bool allIntra);
    bool getPictureRate(int& numerator, int& denominator) const;
    // All three exactly equal (25/1 is not 50/2 here).
    bool hasPictureRate(int numerator, int denominator, bool allIntra) const;
    double getPictureRateValue() const;
    bool isAllIntra() const { return m_bAllIntra; }
    const std::vector<ScalNode>& getNodes() const { return m_vecNodes; }
    unsigned getNodeCount() const { return static_cast<unsigned>(m_vecNodes.size()); }

    // Whether the level can be delivered within the range's picture rates.
    // An all-intra level may lower its rate (and its nodes') by the
    // smallest integer factor that brings it into the range. A factor whose
    // rate no 32-bit fraction can carry is not taken.
    bool adaptToRange(const ScalabilityRange& range);
    // Every node: the quality, not a minimum.
    void setQuality(int quality);
    // Every node: the bandwidth, quality -1.
    void setBandwidth(unsigned sbr, bool isTarget, unsigned mbs);
    // The highest SNR layer (first of equals); none (with a failed
    // assertion) when no node has a layer of -1 or more.
    const ScalNode* getTopLayerNode() const;

    // Equal rates and flags, the same non-zero number of nodes, every node
    // of other equal to one of this level's.
    bool operator==(const ScalTemporalLevel& other) const;
    bool operator!=(const ScalTemporalLevel& other) const { return !(*this == other); }

private:
    int m_iPictureRateNum = 0;
    int m_iPictureRateDenom = 1;
    bool m_bAllIntra = false;
    std::vector<ScalNode> m_vecNodes;
};

// The temporal levels of one picture size.
class ScalSpatialLevel {
public:
    // An empty level of size -1 × -1 (what a query without a level answers).
    ScalSpatialLevel() = default;
    // The node's size; one temporal level made from the node.
    explicit ScalSpatialLevel(const ScalNode& node);

    void addTemporalLevel(const ScalNode& node) { m_vecTemporalLevels.emplace_back(node); }
    // Into the temporal level of the node's exact rate and flag, or a new one.
    void addNode(const ScalNode& node);
    ScalTemporalLevel* findTemporalLevel(const ScalNode& node);
    const ScalTemporalLevel* findTemporalLevel(const ScalNode& node) const;
    unsigned getNodeCount() const;
    // False when there is no level at that index; the level's nodes and
    // flag stay.
    bool setTemporalLevelRate(unsigned index, int numerator, int denominator);
    void setQuality(int quality);
    void setBandwidth(unsigned sbr, bool isTarget, unsigned mbs);
    // Highest rate, then highest SNR layer; none silently without nodes.
    const ScalNode* getTopLayerNode() const;
    // A copy; an empty level (and a failed assertion) past the end.
    ScalTemporalLevel getTemporalLevelAt(unsigned index) const;
    const std::vector<ScalTemporalLevel>& getTemporalLevels() const { return m_vecTemporalLevels; }
    int getWidth() const { return m_iWidth; }
    int getHeight() const { return m_iHeight; }
    unsigned getPixelCount() const;

    bool operator==(const ScalSpatialLevel& other) const;
    bool operator!=(const ScalSpatialLevel& other) const { return !(*this == other); }

private:
    int m_iWidth = -1;
    int m_iHeight = -1;
    std::vector<ScalTemporalLevel> m_vecTemporalLevels;
};

// Nodes grouped by size, then rate, with their NodeCollection document.
// Every public change rebuilds the document from the fields, so the text
// always describes the content; the exceptions are the *WithoutXML and
// addNodeCopy forms, which leave that to a later writeXML.
class ScalNodesCollection {
public:
    // Empty, with its grammar and the empty text.
    ScalNodesCollection();
    // Empty, then the text read (see setXMLDesc); failures are logged and
    // leave what was read.
    explicit ScalNodesCollection(const std::string& szXMLNodeDesc);
    // Document content, levels and overall fields (no rebuild).
    ScalNodesCollection(const ScalNodesCollection& other);
    ScalNodesCollection& operator=(const ScalNodesCollection& other);
    virtual ~ScalNodesCollection();

    // A new document object and its grammar, then writeXML; false when the
    // grammar could not be made.
    bool createSchema();
    void writeXML();
    // Adds what the held document describes. False (logged, text rebuilt
    // from what was read until then) for a document without root, a
    // missing required element or a picture-rate denominator below 1.
    // Throws JTextError* (tag 100) for a version whose major number is not
    // 1; nothing is read then.
    bool updateNodeVector();
    // The text becomes the document (validated), then updateNodeVector; true
    // when both succeeded. The nodes read are added to those held. Throws
    // as updateNodeVector does, and so does the constructor from a text.
    bool setXMLDesc(const std::string& xml);
    // "" without spatial levels, else the indented document; valid until
    // the next text request to this collection.
    const char* getXMLDesc();
    void getSchema(std::string& schema);

    // Placement: the spatial level of the node's size, in it the temporal
    // level of its exact rate and flag, each made when missing. No
    // duplicate check.
    void addNode(const ScalNode& node);
    void addNodeWithoutXML(const ScalNode& node);
    // A new spatial level made from the node, without searching or writing.
    void addNodeCopy(const ScalNode& node);
    // Removes every node and the overall bandwidth; rebuilds the text.
    void clear();

    ScalSpatialLevel* findSpatialLevel(const ScalNode& node);
    const ScalSpatialLevel* findSpatialLevel(const ScalNode& node) const;
    // A copy of the first level of that size, else of the last level, else
    // an empty level.
    ScalSpatialLevel getSpatialLevel(int width, int height) const;
    // A copy; an empty level (and a failed assertion) past the end.
    ScalSpatialLevel getSpatialLevelAt(unsigned index) const;
    const std::vector<ScalSpatialLevel>& getSpatialLevels() const { return m_vecSpatialLevels; }
    unsigned getSpatialLevelCount() const { return static_cast<unsigned>(m_vecSpatialLevels.size()); }
    unsigned getNodeCount() const;
    // Largest picture, in it the highest rate, in it the highest SNR layer
    // (first of equals each time). None silently when empty.
    const ScalNode* getTopLayerNode() const;

    unsigned getOverallBandwidthSBR() const { return m_dwOverallBandwidthSBR; }
    bool isOverallBandwidthTarget() const { return m_bOverallBandwidthIsTarget; }
    unsigned getOverallBandwidthMBS() const { return m_dwOverallBandwidthMBS; }

    void setQuality(int quality);
    // Also sets every node's quality to -1.
    void setOverallBandwidth(unsigned sbr, bool isTarget, unsigned mbs);
    // False, text untouched, without a spatial level at that index.
    bool setTemporalLevelRate(unsigned spatialIndex, unsigned temporalIndex, int numerator, int denominator);

    // Whether some node answers the query (a query width of -1 is any size).
    bool contains(const ScalNode& query) const;
    // The node contains stops at (this collection's own), or none.
    const ScalNode* findNode(const ScalNode& query) const;
    // Every node of this one contained in other, equal overall SBR and MBS.
    bool isIncludedIn(const ScalNodesCollection& other) const;
    // Every spatial level of this one has a level of the same pixel count
    // in other with an equal top layer node.
    bool hasSameTopNodes(const ScalNodesCollection& other) const;
    // The same non-zero number of levels, equal overall SBR and MBS, every
    // level of other equal to one of this collection's.
    bool operator==(const ScalNodesCollection& other) const;
    bool operator!=(const ScalNodesCollection& other) const { return !(*this == other); }

    // Into out (its levels emptied, its overall fields kept): the nodes of
    // the levels whose size is in the range, from temporal levels adapted to
    // the range, that the range admits. This collection is not changed.
    void getNodesInRange(const ScalabilityRange& range, ScalNodesCollection& out) const;

    // Appends under parent an "optional" (when asked), under it (or the
    // parent) a "oneOrMore" (when asked) and under that a "ref" to name;
    // answers the ref's "name" attribute.
    static xmlAttrPtr addSchemaRef(xmlNodePtr parent, const char* name, bool oneOrMore, bool optional);

private:
    void checkVersion(xmlNodePtr root);

    std::vector<ScalSpatialLevel> m_vecSpatialLevels;
    std::unique_ptr<ZTXmlParams> m_pXmlParams;
    unsigned m_dwOverallBandwidthSBR = 0;
    bool m_bOverallBandwidthIsTarget = false;
    unsigned m_dwOverallBandwidthMBS = 0;
};

}  // namespace zt_ci
