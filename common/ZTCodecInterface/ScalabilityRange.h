// What a host can accept of a scalable stream: a range of picture sizes
// (pixel counts), picture rates, bandwidths and quality, exchanged as the
// "Params" XML text that a scalable plug-in's getNodesSupported entry reads.
// Also the picture-format vocabulary ("QCIF", "FULL", ...) as pixel counts.
// Source name "ScalabilityRange".
//
// Each quantity has its own "no bound" marker: 1 for a pixel count, 0 for a
// picture-rate numerator and a bandwidth, -1 for a quality. Every operation
// honours them. Only the size and picture-rate bounds travel in the text.
#pragma once

#include <memory>
#include <string>

class ZTXmlParams;

namespace zt_ci {

class ScalNode;

// Pixel count of a format name (exact, case-sensitive); 1 for any other text.
unsigned getFormatPixelCount(const std::string& name);
// Name of a pixel count; "Unspecified" for a count no name covers.
std::string getFormatName(unsigned pixelCount);
// True for the NTSC member of each format from "QQQQCIF" to "FULL".
bool isNtscPixelCount(unsigned pixelCount);

class ScalabilityRange {
public:
    ScalabilityRange();
    // Defaults, then the bounds the Params text gives. A text that does not
    // parse leaves every default; an element that does not read as an
    // integer leaves its field; a denominator below 1 drops the picture-rate
    // bounds (with a warning) rather than dividing by it.
    explicit ScalabilityRange(const std::string& paramsXml);
    virtual ~ScalabilityRange();
    // A range owns its document and is neither copied nor assigned.
    ScalabilityRange(const ScalabilityRange&) = delete;
    ScalabilityRange& operator=(const ScalabilityRange&) = delete;

    // Bounds from a value and percentages of it; a negative percentage
    // means no bound on that side. Results outside the field's type are
    // clamped to it (a minus percentage above 100 gives a minimum of 0).
    void setResolution(unsigned pixelCount, double plusPercent, double minusPercent, bool snapToClass);
    void setPictureRate(int iPictureRateNum, int iPictureRateDenom, double plusPercent, double minusPercent);
    // The rate as a fraction (precision 5e-5) over a denominator scaled by
    // 100. A rate the fraction cannot carry (above 1024, not a number) is
    // refused with a warning and the bounds stay as they were.
    void setPictureRate(double dPictureRate, double plusPercent, double minusPercent);
    void setBandwidth(unsigned bandwidth, double plusPercent, double minusPercent);
    // Absolute quality points, kept within 0..100.
    void setQuality(int iQuality, int plus, int minus);
    // The range the system uses around a known node: size 30/30 snapped,
    // rate 5/5, bandwidth 20/10, quality 10/10.
    void setAroundNode(const ScalNode& node);
    // Every bound equal to the node's value.
    void setToNode(const ScalNode& node);
    void setResolutionBounds(unsigned minimum, unsigned maximum);
    void setPictureRateBounds(int numeratorMin, int numeratorMax, int denominator);

    unsigned getResolutionMin() const { return m_dwResolutionMin; }
    unsigned getResolutionMax() const { return m_dwResolutionMax; }
    int getPictureRateNumMin() const { return m_iPictureRateNumMin; }
    int getPictureRateNumMax() const { return m_iPictureRateNumMax; }
    int getPictureRateDenom() const { return m_iPictureRateDenom; }
    unsigned getBandwidthMin() const { return m_dwBandwidthMin; }
    unsigned getBandwidthMax() const { return m_dwBandwidthMax; }
    int getQualityMin() const { return m_iQualityMin; }
    int getQualityMax() const { return m_iQualityMax; }
    // Numerator bound over the denominator (0 for a denominator of 0).
    double getMinPictureRate() const;
    double getMaxPictureRate() const;
    bool hasResolutionRange() const { return m_dwResolutionMin != 1 || m_dwResolutionMax != 1; }
    bool hasPictureRateRange() const { return m_iPictureRateNumMin != 0 || m_iPictureRateNumMax != 0; }
    bool hasBandwidthRange() const { return m_dwBandwidthMin != 0 || m_dwBandwidthMax != 0; }
    bool hasQualityRange() const { return m_iQualityMin != -1 || m_iQualityMax != -1; }

    // The admission test: a node is admitted unless a bound it specifies
    // excludes it (a pixel count of 1, a rate of 0, an SBR of 0 or a quality
    // of -1 passes that part; an all-intra node passes any upper rate bound).
    bool contains(const ScalNode& node) const;
    // The size test: both bounds applied literally unless both are 1.
    bool isSizeInRange(unsigned pixelCount) const;

    // Rebuilds the Params text from the bounds into the range's document.
    void writeXML();
    // writeXML, then the document's indented text with its XML declaration.
    void getXMLDesc(std::string& xml);

private:
    void readXML();

    unsigned m_dwResolutionMin = 1;
    unsigned m_dwResolutionMax = 1;
    int m_iPictureRateNumMin = 0;
    int m_iPictureRateNumMax = 0;
    int m_iPictureRateDenom = 1;
    unsigned m_dwBandwidthMin = 0;
    unsigned m_dwBandwidthMax = 0;
    int m_iQualityMin = -1;
    int m_iQualityMax = -1;
    std::unique_ptr<ZTXmlParams> m_pXmlParams;
};

}  // namespace zt_ci
