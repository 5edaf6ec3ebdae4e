// The video-stream description every plug-in and the renderer use: the flat
// description with its extra stream parameters as an XML document
// ("AdditionalParams" holding "StreamParams"), the conversion to and from
// the "VideoInfo" XML text of a whole description, and to and from bitmap
// information headers (one carrying that text has compression "ZTCI").
// Source name "VideoInfo".
#pragma once

#include <memory>
#include <string>

#include "VideoInfoNoXml.h"
#include "ZTXmlParams.h"

namespace zt_ci {

class ZTVideoInfo : public ZTVideoInfoNoXml {
public:
    ZTVideoInfo();
    ZTVideoInfo(const ZTCIVideoInfo* info, const char* mimeType, const char* packetizedFormat, int minAllocation);
    ZTVideoInfo(const ZTVideoInfo& other);
    ~ZTVideoInfo() override;

    // Copies the record and loads its stream parameters. Throws JTextError*
    // when the stream-parameter text does not parse (the record is copied
    // already); callers at the plug-in boundary catch it.
    void init(const ZTCIVideoInfo* info, const char* mimeType = nullptr, const char* packetizedFormat = nullptr,
              int minAllocation = 0) override;
    // Throws as init does.
    ZTVideoInfo& operator=(const ZTVideoInfo& other);
    void reset() override;

    // Stream parameters by name and subpath below "StreamParams".
    // The decoded bytes stay owned by the description until the next call,
    // init, assignment, reset or destruction.
    Buffer getBinaryStreamParam(const char* name, const char* subpath);
    using ZTVideoInfoNoXml::getBinaryStreamParam;
    bool getBoolStreamParam(bool* value, const char* name, const char* subpath);
    bool getIntegerStreamParam(int* value, const char* name, const char* subpath);
    bool getStringStreamParam(std::string& value, const char* name, const char* subpath);
    bool getStreamParamsXML(std::string& xml, const char* subpath);
    void setBinaryStreamParam(const Buffer* data, const char* name, const char* subpath, int flag) override;
    using ZTVideoInfoNoXml::setBinaryStreamParam;
    void setBoolStreamParam(bool value, const char* name, const char* subpath);
    void setIntegerStreamParam(int value, const char* name, const char* subpath);
    void setStringStreamParam(const std::string& value, const char* name, const char* subpath);
    void addStreamParamsXML(std::string xml);
    // Takes the parameter out of the description; false when there was none.
    bool removeStreamParam(const char* name, const char* subpath);
    // The description of a decoder's raw output: no MIME type, packetized
    // format or coding parameters.
    void clearCodingParams();

    // length 0: the text is NUL-terminated.
    bool updateVideoInfoFromXMLDesc(const char* xml, unsigned length);
    bool updateVideoInfoFromBMI(const BITMAPINFOHEADER* bmi, int interlace);
    std::string createXMLDesc();
    // Blocks from malloc (free() them). createBMI throws JTextError* (code
    // 100) for an RGB MIME type without a bit count.
    BITMAPINFOHEADER* createBMIZTCI();
    BITMAPINFOHEADER* createBMI();

    void getVisibleRegion(int* left, int* top, int* width, int* height) const;

    // The grammar of the VideoInfo document.
    const char* getVideoInfoSchema() { return m_poVideoInfoParams ? m_poVideoInfoParams->getSchema() : ""; }
    ZTXmlParams& additionalParams() { return *m_poAdditionalParams; }

private:
    bool buildSchema();
    // -1 when the text does not parse, else 0.
    int loadStreamParams();
    void refreshStreamParams();
    void setStreamParamText(const char* name, const char* subpath, const std::string& text);
    static std::string streamPath(const char* subpath);
    void releaseDecoded() { m_abBinaryStreamParam.clear(); }

    std::unique_ptr<ZTXmlParams> m_poVideoInfoParams;
    std::unique_ptr<ZTXmlParams> m_poAdditionalParams;
};

}  // namespace zt_ci
