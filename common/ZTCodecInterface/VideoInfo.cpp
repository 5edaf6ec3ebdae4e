/*
 * Turns a video description into XML text or a Windows bitmap header and back, and keeps its
 * free-form stream parameters both as text and as a parsed document. The base class holds the
 * plain fields and the parameter text; m_poAdditionalParams holds the parsed form, which the
 * getters query and the setters change before refreshStreamParams() writes it back as text.
 * Writing goes through createXMLDesc(), which createBMIZTCI() places behind a header. Reading goes
 * the other way: updateVideoInfoFromBMI() finds the text, updateVideoInfoFromXMLDesc() fills a
 * flat record from it, and init() adopts that record. JError objects are thrown by pointer, so
 * handlers catch JError*.
 */
#include "VideoInfo.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "build_flavour.h"
#include "ci_check.h"
#include "flat_texts.h"
#include "jdiag.h"
#include "jerror.h"
#include "xml_texts.h"
#include "ztstring.h"

namespace zt_ci {

namespace {

// Size of the record's fixed part. The texts of a record are laid out directly behind it, so the
// first text offset equals this value.
constexpr uint32_t kHeader = sizeof(ZTCIVideoInfo);
// Distance from the start of a ZTCI bitmap header to the XML document that follows it; the writer
// and the reader must use the same one.
constexpr uint32_t kBmiHeader = sizeof(BITMAPINFOHEADER);

// The renderer's build loads the stream parameters of a description without
// checking them against the grammar and takes any refusal as a failure; the
// plug-ins' build validates them and fails only on text that does not parse.
constexpr bool kValidatesStreamParams = !zt_build::kRendererBuild;
// The renderer's build sets stream parameters through the document's create
// operations, which define nothing in the grammar; the plug-ins' build writes
// the element directly.
constexpr bool kSetsThroughCreate = zt_build::kRendererBuild;

// The file and line reported are those of this helper, so a warning text has to name the calling
// function itself.
void warn(const char* text) { zt_utils::diagnostic(zt_utils::DIAG_WARNING, "VideoInfo", __FILE__, __LINE__, text); }

void logCaught(JError* e) { zt_utils::reportCaughtError(e, __FILE__, __LINE__); }

// libxml2 takes unsigned characters; the cast changes the type only, and the result points to the
// same bytes as s.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Takes its text by value, so the caller's string keeps its white space.
std::string trimmed(std::string text) {
    zt_utils::trim(text);
    return text;
}

}  // namespace

ZTVideoInfo::ZTVideoInfo() : m_poAdditionalParams(new ZTXmlParams(false, "AdditionalParams", nullptr)) {
    buildSchema();
}

// Runs init() again after the base constructor: while that one runs, this class's members do not
// exist yet and a call from it cannot reach the override here, so the stream parameters still have
// to be loaded. A text that cannot be loaded makes construction throw.
ZTVideoInfo::ZTVideoInfo(const ZTCIVideoInfo* info, const char* mimeType, const char* packetizedFormat,
                         int minAllocation)
    : ZTVideoInfoNoXml(info, mimeType, packetizedFormat, minAllocation),
      m_poAdditionalParams(new ZTXmlParams(false, "AdditionalParams", nullptr)) {
    init(info, mimeType, packetizedFormat, minAllocation);
    buildSchema();
}

// Starts from an empty base and lets the assignment do the copying, so both share one way of
// rebuilding the parameter document. That document must exist before the assignment runs, because
// loadStreamParams() parses into it.
ZTVideoInfo::ZTVideoInfo(const ZTVideoInfo& other)
    : ZTVideoInfoNoXml(), m_poAdditionalParams(new ZTXmlParams(false, "AdditionalParams", nullptr)) {
    buildSchema();
    *this = other;
}

ZTVideoInfo::~ZTVideoInfo() = default;

// Replaces m_poVideoInfoParams with a new document object and builds its RELAX NG grammar: first
// the anyElement definition as text, then the VideoInfo element node by node. The order of the
// elements is the order in which createXMLDesc() writes them, so a change in one place needs the
// same change in the other. Returns false as soon as a step yields no node to build on.
bool ZTVideoInfo::buildSchema() {
    m_poVideoInfoParams.reset(new ZTXmlParams(false, "VideoInfoParam", nullptr));
    ZTXmlParams& p = *m_poVideoInfoParams;
    if (!p.startSchemaCreation() || !p.appendSchemaText(kAnyElementDefinition) || !p.endSchemaCreation()) return false;
    xmlNodePtr grammar = p.getSchemaDocument() ? xmlDocGetRootElement(p.getSchemaDocument()) : nullptr;
    if (!grammar) return false;

    xmlNodePtr define = ZTXmlParams::newNamedChild(grammar, "define", "VideoInfoParam");
    xmlNodePtr info = ZTXmlParams::newNamedChild(define, "element", "VideoInfo");
    // Optional, since the reader takes a description without a version as 1.0.
    ZTXmlParams::newNamedChild(ZTXmlParams::newChildElement(info, "optional"), "attribute", "version");

    // Shorthand for a parameter without the two trailing texts; TimeReversed passes those and so
    // calls addSchemaParam() directly.
    auto leaf = [](xmlNodePtr parent, const char* name, int type, bool optional) {
        ZTXmlParams::addSchemaParam(name, parent, type, optional, false, nullptr, nullptr);
    };
    xmlNodePtr frameSize = ZTXmlParams::newNamedChild(info, "element", "FrameSize");
    if (!frameSize) return false;
    leaf(frameSize, "Width", ZTXmlParams::TypePositiveInteger, false);
    leaf(frameSize, "Height", ZTXmlParams::TypePositiveInteger, false);
    xmlNodePtr rate = ZTXmlParams::newNamedChild(info, "element", "PictureRate");
    if (!rate) return false;
    leaf(rate, "Num", ZTXmlParams::TypePositiveInteger, false);
    leaf(rate, "Den", ZTXmlParams::TypePositiveInteger, false);
    // Optional because the writer leaves out a step of 0, which a positive type could not express.
    leaf(info, "StreamIndexStep", ZTXmlParams::TypePositiveInteger, true);
    leaf(info, "NomMaxBitstreamSize", ZTXmlParams::TypeNonNegativeInteger, false);
    leaf(info, "Interlace", ZTXmlParams::TypeString, false);
    xmlNodePtr par = ZTXmlParams::newNamedChild(info, "element", "PixelAspectRatio");
    if (!par) return false;
    leaf(par, "Num", ZTXmlParams::TypePositiveInteger, false);
    leaf(par, "Den", ZTXmlParams::TypePositiveInteger, false);
    xmlNodePtr region = ZTXmlParams::newNamedChild(info, "element", "VisibleRegion");
    if (!region) return false;
    leaf(region, "Left", ZTXmlParams::TypeNonNegativeInteger, false);
    leaf(region, "Top", ZTXmlParams::TypeNonNegativeInteger, false);
    leaf(region, "Width", ZTXmlParams::TypePositiveInteger, false);
    leaf(region, "Height", ZTXmlParams::TypePositiveInteger, false);
    xmlNodePtr access = ZTXmlParams::newNamedChild(info, "element", "AccessInfo");
    if (!access) return false;
    leaf(access, "MaxNonDisposableAccLvl", ZTXmlParams::TypeNonNegativeInteger, true);
    // Signed, unlike its neighbours: the reader stores -1 when the period is missing, and the
    // writer prints such a value as it is.
    leaf(access, "GDRPeriod", ZTXmlParams::TypeInteger, false);
    leaf(access, "DecoderPipe", ZTXmlParams::TypeNonNegativeInteger, false);
    ZTXmlParams::addSchemaParam("TimeReversed", access, ZTXmlParams::TypeNonNegativeInteger, true, false, "0", "1");
    // Optional: a description without MIME type is written without it.
    leaf(info, "MIMEType", ZTXmlParams::TypeString, true);
    leaf(info, "PacketizedFormat", ZTXmlParams::TypeString, true);
    xmlNodePtr streamParams =
        ZTXmlParams::newNamedChild(ZTXmlParams::newChildElement(info, "optional"), "element", "StreamParams");
    // Stream parameters may be elements of any name in any number, none included, which is why
    // buildSchema() loads the anyElement definition first.
    ZTXmlParams::newNamedChild(ZTXmlParams::newChildElement(streamParams, "zeroOrMore"), "ref", "anyElement");
    return true;
}

// ---- record and stream parameters -------------------------------------------------

int ZTVideoInfo::loadStreamParams() {
    // The renderer's build stores the text trimmed already.
    std::string text = kValidatesStreamParams ? trimmed(m_sXMLStreamParams) : m_sXMLStreamParams;
    // A text of at most one character cannot hold an element, so it counts as success without
    // being parsed.
    if (text.size() <= 1) return 0;
    // Loaded from memory: XInclude and external entities are never resolved
    // (ZTXmlParams::setConfig), whether the text is validated or not.
    int result = m_poAdditionalParams->setConfig(
        "<AdditionalParams><StreamParams>" + text + "</StreamParams></AdditionalParams>", kValidatesStreamParams);
    // When validating, a nonzero result other than -1 is tolerated, so parameters that parse but
    // do not fit the grammar are kept. The other build accepts 0 alone.
    if (kValidatesStreamParams) return result == -1 ? -1 : 0;
    return result == 0 ? 0 : -1;
}

// The base init() has to come first, because loadStreamParams() parses the text that it stores. A
// failure is thrown, not returned, and by then the base fields already hold the new values.
void ZTVideoInfo::init(const ZTCIVideoInfo* info, const char* mimeType, const char* packetizedFormat,
                       int minAllocation) {
    ZTVideoInfoNoXml::init(info, mimeType, packetizedFormat, minAllocation);
    releaseDecoded();
    if (!m_poAdditionalParams) return;  // the base constructor's own init
    if (loadStreamParams() == -1) {
        warn("init(): xml additional parameters could no be retrieve");
        throw new JTextError("ZTVideoInfo::init(): xml setConfig failed", __FILE__, __LINE__);
    }
}

// Copies the parameter text through the base class and parses it again, so the two objects never
// share a document. The self-check avoids that work when both sides are the same object. As in
// init(), a text that cannot be loaded throws after the base fields have been copied.
ZTVideoInfo& ZTVideoInfo::operator=(const ZTVideoInfo& other) {
    if (this == &other) return *this;
    ZTVideoInfoNoXml::operator=(other);
    releaseDecoded();
    if (loadStreamParams() == -1) {
        warn("ZTVideoInfo::operator = : xml additional parameters could no be retrieve");
        throw new JTextError("ZTVideoInfo::operator = : xml setConfig failed", __FILE__, __LINE__);
    }
    return *this;
}

void ZTVideoInfo::reset() {
    releaseDecoded();
    ZTVideoInfoNoXml::reset();
}

// Places a path below the StreamParams element, with a backslash between the levels: "A" gives
// "StreamParams\A", while null or an empty text gives "StreamParams" itself.
std::string ZTVideoInfo::streamPath(const char* subpath) {
    return subpath && *subpath ? std::string("StreamParams\\") + subpath : std::string("StreamParams");
}

// Decodes the base64 text of a parameter into m_abBinaryStreamParam and returns a view of that
// member. The caller does not own the bytes and must copy them before the next call, which fills
// the same member again. Errors, a text of at most one character and an empty decoding result all
// give an empty Buffer, so the caller cannot tell them apart.
Buffer ZTVideoInfo::getBinaryStreamParam(const char* name, const char* subpath) {
    releaseDecoded();
    try {
        std::string text = trimmed(m_poAdditionalParams->getStringParam(name, streamPath(subpath).c_str()));
        if (text.size() <= 1) return Buffer{};
        std::string bytes;
        base64Decode(text, bytes);
        m_abBinaryStreamParam.assign(bytes.begin(), bytes.end());
        if (m_abBinaryStreamParam.empty()) return Buffer{};
        return Buffer{m_abBinaryStreamParam.data(), static_cast<unsigned>(m_abBinaryStreamParam.size())};
    } catch (JError* e) {
        logCaught(e);
        return Buffer{};
    }
}

// A null value pointer is allowed and turns the call into a test of whether the parameter can be
// read. The result goes through a local first, so *value stays untouched on failure.
bool ZTVideoInfo::getBoolStreamParam(bool* value, const char* name, const char* subpath) {
    try {
        bool v = m_poAdditionalParams->getBoolParam(name, streamPath(subpath).c_str());
        if (value) *value = v;
        return true;
    } catch (JError* e) {
        logCaught(e);
        return false;
    }
}

// Same contract as getBoolStreamParam(): null is allowed, and *value changes only on success.
bool ZTVideoInfo::getIntegerStreamParam(int* value, const char* name, const char* subpath) {
    try {
        int v = m_poAdditionalParams->getIntegerParam(name, streamPath(subpath).c_str());
        if (value) *value = v;
        return true;
    } catch (JError* e) {
        logCaught(e);
        return false;
    }
}

// Returns the parameter's text untrimmed. An exception comes before the assignment, so value then
// keeps what it held.
bool ZTVideoInfo::getStringStreamParam(std::string& value, const char* name, const char* subpath) {
    try {
        value = m_poAdditionalParams->getStringParam(name, streamPath(subpath).c_str());
        return true;
    } catch (JError* e) {
        logCaught(e);
        return false;
    }
}

namespace {}  // namespace

// Gives the content below the path as markup, not as the plain text of one parameter. A path that
// does not exist returns false without a log entry; only an exception is logged.
bool ZTVideoInfo::getStreamParamsXML(std::string& xml, const char* subpath) {
    std::string path = streamPath(subpath);
    if (!m_poAdditionalParams->elementAt(path)) return false;
    try {
        xml = m_poAdditionalParams->childrenText(path);
        return true;
    } catch (JError* e) {
        logCaught(e);
        return false;
    }
}

// Brings the stored text in line with the document. The text is what createXMLDesc() writes and
// what the assignment parses, so a change to the document that skips this call would be missing
// from written descriptions and from copies.
void ZTVideoInfo::refreshStreamParams() { storeXMLStreamParams(m_poAdditionalParams->childrenText("StreamParams")); }

// Stream parameters carry no grammar: they are written as elements only.
void ZTVideoInfo::setStreamParamText(const char* name, const char* subpath, const std::string& text) {
    // Tries to change an existing parameter first and creates the node only when that reports
    // false, so setting a name twice does not add a second element.
    std::string path = streamPath(subpath);
    if (!m_poAdditionalParams->setStringParam(name, path.c_str(), text.c_str()))
        m_poAdditionalParams->createParamNode(name, ZTXmlPath(path), text.c_str(), {});
}

// Stores bytes as base64 text; null data or a size of 0 stores an empty text. The last argument is
// not used. An exception does not reach the caller: it is logged, and the whole stream parameter
// text is then set to empty, other parameters included.
void ZTVideoInfo::setBinaryStreamParam(const Buffer* data, const char* name, const char* subpath, int) {
    try {
        std::string text;
        if (data && data->pData && data->uSize > 0) {
            // Built with an explicit length, so zero bytes inside the data are kept.
            std::string bytes(static_cast<const char*>(data->pData), data->uSize);
            base64Encode(bytes, text);
        }
        // The builds differ for empty data: this branch writes an empty element even where none
        // existed, while the other one leaves a missing parameter missing.
        if (!kSetsThroughCreate) {
            setStreamParamText(name, subpath, text);
        } else if (!text.empty()) {
            m_poAdditionalParams->createStringParam(name, streamPath(subpath).c_str(), text.c_str(), false, nullptr,
                                                    false);
        } else {
            // No data empties a parameter that exists and creates none.
            m_poAdditionalParams->setStringParam(name, streamPath(subpath).c_str(), "");
        }
        refreshStreamParams();
    } catch (JError* e) {
        logCaught(e);
        setXMLStreamParams(std::string());
    }
}

// Uses the words "true" and "false" and takes the same path in both builds. Unlike the binary
// setter it has no handler, so an exception goes on to the caller.
void ZTVideoInfo::setBoolStreamParam(bool value, const char* name, const char* subpath) {
    setStreamParamText(name, subpath, value ? "true" : "false");
    refreshStreamParams();
}

void ZTVideoInfo::setIntegerStreamParam(int value, const char* name, const char* subpath) {
    if (kSetsThroughCreate)
        m_poAdditionalParams->createIntegerParam(name, streamPath(subpath).c_str(), value, false, 0, 0, 0, false);
    else
        setStreamParamText(name, subpath, ZTXmlParams::integerText(value));
    refreshStreamParams();
}

void ZTVideoInfo::setStringStreamParam(const std::string& value, const char* name, const char* subpath) {
    setStreamParamText(name, subpath, value);
    refreshStreamParams();
}

// Removes one element per call. When the parent or the element is missing it returns false and
// leaves both document and text alone.
bool ZTVideoInfo::removeStreamParam(const char* name, const char* subpath) {
    xmlNodePtr parent = m_poAdditionalParams->elementAt(streamPath(subpath));
    xmlNodePtr node = parent ? ZTXmlParams::findChildNode(name, parent, XML_ELEMENT_NODE) : nullptr;
    if (!node) return false;
    // Unlinking must come before freeing: xmlFreeNode() does not detach the node, and its parent
    // and siblings would keep pointers to released memory.
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    refreshStreamParams();
    return true;
}

// Adds markup below StreamParams. A refusal is logged as an error but not reported to the caller,
// and the stored text is refreshed either way, so it matches whatever the document holds
// afterwards.
void ZTVideoInfo::addStreamParamsXML(std::string xml) {
    ZTXmlParams& p = *m_poAdditionalParams;
    // The document and then the element must exist before setSubNodeConfig() can fill it; an
    // object without parameters so far may have neither.
    if (!p.getDocument()) p.resetDocument();
    if (!p.elementAt("StreamParams")) p.addElement("StreamParams", std::nullopt);
    if (p.setSubNodeConfig("StreamParams", xml) != 0)
        zt_utils::diagnostic(zt_utils::DIAG_ERROR, "VideoInfo", __FILE__, __LINE__,
                             "An error occured while setting additional params content");
    refreshStreamParams();
}

// Takes away what describes the coded stream (types, stream parameters, stream size, access
// values) and leaves frame size, rate, aspect ratio and visible region as they are.
void ZTVideoInfo::clearCodingParams() {
    setMIMEType(std::string());
    setPacketizedFormat(std::string());
    // Emptying the document comes before the next call, which carries the change over to the
    // stored text.
    m_poAdditionalParams->setConfig("<AdditionalParams></AdditionalParams>", true);
    setBinaryStreamParam(static_cast<const Buffer*>(nullptr), "CodingParams", "", 0);
    setNomMaxBitstreamSize(0);
    setGDRPeriod(0);
    setDecoderPipe(0);
    setStreamIndexStep(1);
    // Called for its effect, not its result: it runs releaseDecoded(), and by now there is no data
    // left to decode.
    getBinaryStreamParam("CodingParams", "");
}

// Each pointer may be null when the caller does not need that value.
void ZTVideoInfo::getVisibleRegion(int* left, int* top, int* width, int* height) const {
    if (left) *left = static_cast<int>(getVisibleLeft());
    if (top) *top = static_cast<int>(getVisibleTop());
    if (width) *width = static_cast<int>(getVisibleWidth());
    if (height) *height = static_cast<int>(getVisibleHeight());
}

// ---- the VideoInfo document ----------------------------------------------------------

std::string ZTVideoInfo::createXMLDesc() {
    const std::string u = "%u";
    auto n = [](unsigned v) { return std::to_string(v); };
    // The text is put together by hand in the grammar's element order; nothing here checks it
    // against the grammar.
    std::string x = "<?xml version=\"1.0\"?>\n<VideoInfo version=\"1.0\">\n";
    x += "<FrameSize>\n\t<Width>" + n(getWidth()) + "</Width>\n\t<Height>" + n(getHeight()) +
         "</Height>\n</FrameSize>\n";
    x += "<PictureRate>\n\t<Num>" + n(getPictureRateNum()) + "</Num>\n\t<Den>" + n(getPictureRateDen()) +
         "</Den>\n</PictureRate>\n";
    if (getStreamIndexStep() != 0) x += "<StreamIndexStep>" + n(getStreamIndexStep()) + "</StreamIndexStep>\n";
    x += "<NomMaxBitstreamSize>" + n(getNomMaxBitstreamSize()) + "</NomMaxBitstreamSize>\n";
    x += "<Interlace>" + escapedXmlText(getInterlaceText()) + "</Interlace>\n";
    x += "<PixelAspectRatio>\n\t<Num>" + n(getPARNum()) + "</Num>\n\t<Den>" + n(getPARDen()) +
         "</Den>\n</PixelAspectRatio>\n";
    x += "<VisibleRegion>\n\t<Left>" + n(getVisibleLeft()) + "</Left>\n\t<Top>" + n(getVisibleTop()) +
         "</Top>\n\t<Width>" + n(getVisibleWidth()) + "</Width>\n\t<Height>" + n(getVisibleHeight()) +
         "</Height>\n</VisibleRegion>\n";
    x += "<AccessInfo>\n";
    x += "\t<MaxNonDisposableAccLvl>" + n(getMaxNonDisposableAccLvl()) + "</MaxNonDisposableAccLvl>\n";
    // Printed through std::to_string() on the signed value: the helper n takes an unsigned, and a
    // period of -1 would come out as 4294967295.
    x += "\t<GDRPeriod>" + std::to_string(getGDRPeriod()) + "</GDRPeriod>\n";
    x += "\t<DecoderPipe>" + n(getDecoderPipe()) + "</DecoderPipe>\n";
    if (getTimeReversed() == 1) x += "\t<TimeReversed>1</TimeReversed>\n";
    x += "</AccessInfo>\n";
    if (!m_sMIMEType.empty()) x += "<MIMEType>" + escapedXmlText(m_sMIMEType) + "</MIMEType>\n";
    if (!m_sPacketizedFormat.empty())
        x += "<PacketizedFormat>" + escapedXmlText(m_sPacketizedFormat) + "</PacketizedFormat>\n";
    // Not escaped, unlike the texts above: it is markup already, and escaping would turn its
    // elements into plain characters.
    if (!m_sXMLStreamParams.empty()) x += "<StreamParams>\n\t" + m_sXMLStreamParams + "\n</StreamParams>\n";
    x += "</VideoInfo>";
    return x;
}

// Reads a description from text. A length of 0 means the text ends at its zero byte; otherwise at
// most length bytes are read, stopping earlier at a zero byte, which drops the padding
// createBMIZTCI() may add. Numbers are collected in a temporary record and reach the object only
// through init() at the end. Refusals return false with a warning, but init() can also throw when
// the stream parameters do not load.
bool ZTVideoInfo::updateVideoInfoFromXMLDesc(const char* xml, unsigned length) {
    if (!xml) return false;
    std::string text = length ? std::string(xml, strnlen(xml, length)) : std::string(xml);
    ZTXmlParams& p = *m_poVideoInfoParams;
    // Loaded without validation, so the presence and range of each value have to be checked by
    // hand below.
    if (p.setConfig(text, false) != 0) {
        warn("updateVideoInfoFromXMLDesc(): xml setConfig failed");
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(p.getDocument());
    if (!root) {
        warn("updateVideoInfoFromXMLDesc(): FALSE: Invalid configuration !");
        return false;
    }
    if (!xmlStrEqual(root->name, X("VideoInfo"))) {
        warn("updateVideoInfoFromXMLDesc(): FALSE: Root node is not 'VideoInfo'!");
        return false;
    }
    // These defaults stand when the root has no version. Only the major number decides: 1.7 is
    // read, 2.0 is refused.
    int major = 1, minor = 0;
    if (ZTXmlParams::versionFromProp(root, major, minor) && major != 1) {
        zt_utils::diagnosticf(zt_utils::DIAG_WARNING, __FILE__, __LINE__,
                              "ZTVideoInfo: (%d.%d major version incompatible with %d.%d)", major, minor, 1, 0);
        return false;
    }

    // A MIME type or packetized format that cannot be read stays empty and reading goes on; an
    // exception for the stream parameters ends it.
    std::string mime, format, streamParams;
    try {
        mime = p.getStringParam("MIMEType", nullptr);
    } catch (JError* e) {
        logCaught(e);
        warn("updateVideoInfoFromXMLDesc(): FALSE: error while getting MIMEType !");
    }
    try {
        format = p.getStringParam("PacketizedFormat", nullptr);
    } catch (JError* e) {
        logCaught(e);
        warn("updateVideoInfoFromXMLDesc(): No packetized format given !");
    }
    try {
        // The writer sets the parameters on lines of their own; white space
        // at either end is its layout, never part of them (else text among
        // them would grow by it each time the description is written).
        streamParams = trimmed(p.childrenText("StreamParams"));
    } catch (JError* e) {
        logCaught(e);
        warn("updateVideoInfoFromXMLDesc(): FALSE: error while getting StreamParams !");
        return false;
    }

    // Room for the text and its terminator, but at least 70 bytes: a text of 17 characters gets
    // 70, one of 80 gets 81. The packetized format follows the same rule with 30.
    const uint32_t m = std::max<uint32_t>(70, mime.size() + 1);
    const uint32_t f = std::max<uint32_t>(30, format.size() + 1);
    // Layout: fixed part, MIME type, packetized format, stream parameters with terminator. With
    // all three texts empty this is kHeader + 70 + 30 + 0 + 1.
    const uint32_t total = kHeader + m + f + streamParams.size() + 1;
    // Zeroed memory supplies the terminators, since only the characters are copied in, and gives
    // unset fields the value 0. The deleter releases the record on each of the early returns
    // below; it must be free() to match calloc().
    std::unique_ptr<ZTCIVideoInfo, decltype(&std::free)> record(static_cast<ZTCIVideoInfo*>(std::calloc(1, total)),
                                                                &std::free);
    if (!record) return false;
    ZTCIVideoInfo& r = *record;
    r.dwVideoInfoSize = total;
    // Offsets count in bytes from the start of the record, not from the end of its fixed part.
    r.dwMIMETypeOff = kHeader;
    r.dwPacketizedFormatOff = kHeader + m;
    r.dwXMLStreamParamsOff = kHeader + m + f;
    char* bytes = reinterpret_cast<char*>(record.get());
    std::memcpy(bytes + r.dwMIMETypeOff, mime.data(), mime.size());
    std::memcpy(bytes + r.dwPacketizedFormatOff, format.data(), format.size());
    std::memcpy(bytes + r.dwXMLStreamParamsOff, streamParams.data(), streamParams.size());
    setMIMEType(mime);
    setPacketizedFormat(format);
    setXMLStreamParams(streamParams);

    // Reads one integer; a missing value logs `missing` when it is required.
    auto integer = [&](const char* name, const char* subpath, int& value) {
        xmlNodePtr node = p.findNode(name, ZTXmlParams::splitSubNodePath(subpath));
        // False both for a missing element and for one that does not read as an integer; callers
        // treat the two alike.
        return node && ZTXmlParams::integerFromNode(node, value);
    };
    // Reads a number of an unsigned field: up to 4294967295, as the writer
    // writes such a field, and down to the most negative int, which the
    // field keeps in two's complement as it always did. Anything else fails
    // as integer() does, with its warning.
    auto wide = [&](const char* name, const char* subpath, long long& out) {
        xmlNodePtr node = p.findNode(name, ZTXmlParams::splitSubNodePath(subpath));
        std::string text;
        if (node && ZTXmlParams::stringFromNode(node, text)) {
            char* end = nullptr;
            // strtoll() sets errno only on overflow and never clears it, so a value left by an
            // earlier call would look like a failure.
            errno = 0;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            if (end != text.c_str() && errno != ERANGE && v >= INT_MIN && v <= UINT32_MAX) {
                out = v;
                return true;
            }
        }
        int ignored = 0;
        if (!integer(name, subpath, ignored)) return false;
        out = ignored;
        return true;
    };
    // Narrows to the field's 32 bits: 4294967295 is kept as it is, and -1 ends up as the same bit
    // pattern. On failure the field is not touched.
    auto unsignedField = [&](const char* name, const char* subpath, uint32_t& out) {
        long long v = 0;
        if (!wide(name, subpath, v)) return false;
        out = static_cast<uint32_t>(v);
        return true;
    };
    // Asks only whether the element exists, so that a missing group gets its own warning instead
    // of the one for its first value.
    auto group = [&](const char* name) { return p.findNode(name, std::nullopt) != nullptr; };
    // One row ties an element to the record field it fills and to the warning for its absence. The
    // field pointers lead into the record, so the rows are usable only while it lives.
    struct Required {
        const char* group;
        const char* name;
        uint32_t* field;
        const char* missing;
    };
    int value = 0;
    if (!group("FrameSize")) return warn("updateVideoInfoFromXMLDesc(): FALSE: No Size given !"), false;
    const Required frame[] = {
        {"FrameSize", "Width", &r.dwFrameWidth, "updateVideoInfoFromXMLDesc(): FALSE: Size: no Width given !"},
        {"FrameSize", "Height", &r.dwFrameHeight, "updateVideoInfoFromXMLDesc(): FALSE: Size: no Height given !"},
    };
    // Stops at the first value that cannot be read and warns about that one alone; fields before
    // it are already filled.
    auto readAll = [&](const Required* list, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (!unsignedField(list[i].name, list[i].group, *list[i].field)) {
                warn(list[i].missing);
                return false;
            }
        }
        return true;
    };
    if (!readAll(frame, 2)) return false;
    if (!group("PictureRate")) return warn("updateVideoInfoFromXMLDesc(): FALSE: No PictureRate given !"), false;
    const Required rate[] = {
        {"PictureRate", "Num", &r.dwPictureRateNum, "updateVideoInfoFromXMLDesc(): FALSE: PictureRate: no Num given !"},
        {"PictureRate", "Den", &r.dwPictureRateDen, "updateVideoInfoFromXMLDesc(): FALSE: PictureRate: no Den given !"},
    };
    if (!readAll(rate, 2)) return false;
    // A step below 1 is no step (the grammar wants a positive one, and the
    // writer leaves a step of 0 out): it reads as the default, so that a
    // description's own text reads back to it.
    long long step = 0;
    // Compared while still signed: a step of -3 is seen as below 1 and becomes 1, where the
    // unsigned field would have shown 4294967293.
    r.dwStreamIndexStep = wide("StreamIndexStep", nullptr, step) && step >= 1 ? static_cast<uint32_t>(step) : 1;
    if (!unsignedField("NomMaxBitstreamSize", nullptr, r.dwNomMaxBitstreamSize))
        return warn("updateVideoInfoFromXMLDesc(): FALSE: no NomMaxBitstreamSize given !"), false;
    std::string interlace;
    if (!ZTXmlParams::stringFromNode(p.findNode("Interlace", std::nullopt), interlace))
        return warn("updateVideoInfoFromXMLDesc(): FALSE: no Interlace given !"), false;
    r.eInterlace = interlaceFromText(interlace);
    if (!group("PixelAspectRatio"))
        return warn("updateVideoInfoFromXMLDesc(): FALSE: No PixelAspectRatio given !"), false;
    const Required par[] = {
        {"PixelAspectRatio", "Num", &r.dwOrigPARNum,
         "updateVideoInfoFromXMLDesc(): FALSE: PixelAspectRatio: no Num given !"},
        {"PixelAspectRatio", "Den", &r.dwOrigPARDen,
         "updateVideoInfoFromXMLDesc(): FALSE: PixelAspectRatio: no Den given !"},
    };
    if (!readAll(par, 2)) return false;
    // A rate or aspect ratio with a zero term describes nothing a consumer
    // can divide by.
    if (r.dwPictureRateNum == 0 || r.dwPictureRateDen == 0 || r.dwOrigPARNum == 0 || r.dwOrigPARDen == 0)
        return warn("updateVideoInfoFromXMLDesc(): FALSE: zero PictureRate or PixelAspectRatio term !"), false;
    if (!group("VisibleRegion")) return warn("updateVideoInfoFromXMLDesc(): FALSE: No VisibleRegion given !"), false;
    const Required region[] = {
        {"VisibleRegion", "Left", &r.dwOrigVisLeft,
         "updateVideoInfoFromXMLDesc(): FALSE: VisibleRegion: no Left given !"},
        {"VisibleRegion", "Top", &r.dwOrigVisTop, "updateVideoInfoFromXMLDesc(): FALSE: VisibleRegion: no Top given !"},
        {"VisibleRegion", "Width", &r.dwOrigVisWidth,
         "updateVideoInfoFromXMLDesc(): FALSE: VisibleRegion: no Width given !"},
        {"VisibleRegion", "Height", &r.dwOrigVisHeight,
         "updateVideoInfoFromXMLDesc(): FALSE: VisibleRegion: no Height given !"},
    };
    if (!readAll(region, 4)) return false;
    // The group may be absent, and its four fields then keep the zeros from calloc(). When it is
    // present, a missing value gets its own default instead: 255 for the level, -1 for the period,
    // 0 for the other two.
    if (group("AccessInfo")) {
        if (!unsignedField("MaxNonDisposableAccLvl", "AccessInfo", r.dwMaxNonDisposableAccLvl))
            r.dwMaxNonDisposableAccLvl = 255;
        r.iGDRPeriod = integer("GDRPeriod", "AccessInfo", value) ? value : -1;
        if (!unsignedField("DecoderPipe", "AccessInfo", r.dwDecoderPipe)) r.dwDecoderPipe = 0;
        // Only 1 means reversed, and only 1 is written.
        r.dwTimeReversed = integer("TimeReversed", "AccessInfo", value) && value == 1 ? 1 : 0;
    }
    // The null arguments add no texts of their own; those of the record are found through its
    // offsets.
    init(record.get(), nullptr, nullptr, 0);
    return true;
}

// Accepts the ZTCI code in upper or lower case and reads the document behind the header; another
// code is passed to the base class with a warning. The interlace argument matters only on that
// second path, since a document states its own.
bool ZTVideoInfo::updateVideoInfoFromBMI(const BITMAPINFOHEADER* bmi, int interlace) {
    if (!check(bmi != nullptr, "pBMI != NULL")) return false;
    if (bmi->biCompression == ZTCI_FOURCC('Z', 'T', 'C', 'I') ||
        bmi->biCompression == ZTCI_FOURCC('z', 't', 'c', 'i')) {
        // The document follows the header; a size that does not even cover
        // the header carries none.
        if (bmi->biSize < kBmiHeader) {
            warn("updateVideoInfoFromBMI(): ZTCI header smaller than its own fields");
            return false;
        }
        // biSize counts header and document together. With a 40-byte header and a biSize of 1042,
        // up to 1002 bytes are read.
        return updateVideoInfoFromXMLDesc(reinterpret_cast<const char*>(bmi) + kBmiHeader, bmi->biSize - kBmiHeader);
    }
    warn("updateVideoInfoFromBMI(): file is not compressed with ZTCI");
    return ZTVideoInfoNoXml::updateVideoInfoFromBMI(bmi, interlace);
}

// Returns one block with header and document, which the caller must release with free(), or null
// when memory runs out.
BITMAPINFOHEADER* ZTVideoInfo::createBMIZTCI() {
    std::string doc = createXMLDesc();
    size_t size = kBmiHeader + doc.size();
    // Keeps the total even: 40 + 1001 bytes become 1042. The added byte is zero from calloc(), so
    // the reader stops in front of it.
    if (size % 2) ++size;
    auto* bmi = static_cast<BITMAPINFOHEADER*>(std::calloc(1, size));
    if (!bmi) return nullptr;
    const unsigned width = getWidth(), height = getHeight();
    bmi->biSize = static_cast<uint32_t>(size);
    bmi->biWidth = static_cast<int32_t>(width);
    // Doubles the header's height for very flat pictures 690 to 720 wide: 720x288 passes (720 >
    // 691.2) and gets 576, 720x576 does not. The document keeps the real height, so the two may
    // differ.
    const bool squeezed = double(width) > 2.4 * double(height) && width >= 690 && width <= 720;
    bmi->biHeight = static_cast<int32_t>(squeezed ? 2 * height : height);
    bmi->biPlanes = 1;
    bmi->biBitCount = 0;
    bmi->biCompression = ZTCI_FOURCC('Z', 'T', 'C', 'I');
    bmi->biSizeImage = getNomMaxBitstreamSize();
    // Copied without a terminator, and with an even total none follows. A reader has to take the
    // length from biSize.
    std::memcpy(reinterpret_cast<char*>(bmi) + kBmiHeader, doc.data(), doc.size());
    return bmi;
}

// Chooses the header by the start of the MIME type, ignoring case. The general "video/x-VfW-" test
// comes last because both RGB forms begin with it too; other types, an empty one included, get the
// ZTCI header. The caller releases the result with free(); null means no memory, and an RGB type
// without a usable bit count throws.
BITMAPINFOHEADER* ZTVideoInfo::createBMI() {
    const std::string& mime = m_sMIMEType;
    const bool winrgb = flat::startsWithNoCase(mime, "video/x-VfW-WINRGB");
    const bool rgb = !winrgb && flat::startsWithNoCase(mime, "video/x-VfW-RGB");
    const bool vfw = !winrgb && !rgb && flat::startsWithNoCase(mime, "video/x-VfW-");
    if (!winrgb && !rgb && !vfw) return createBMIZTCI();

    const uint32_t width = getWidth(), height = getHeight();
    uint16_t bitCount = 0;
    if (winrgb || rgb) {
        // 18 and 15 are the lengths of the two prefixes, so "video/x-VfW-RGB24" yields 24. A type
        // that ends with its prefix yields 0 and is refused, as is a count too large for the
        // 16-bit field. This runs before the allocation, so the throw leaves no block behind.
        unsigned long bits = std::strtoul(mime.c_str() + (winrgb ? 18 : 15), nullptr, 10);
        if (bits == 0 || bits > 0xFFFF)
            throw new JTextError(winrgb ? "invalid video/x-VfW-WINRGB MIME type" : "invalid video/x-VfW-RGB MIME type",
                                 100);
        bitCount = static_cast<uint16_t>(bits);
    }
    auto* bmi = static_cast<BITMAPINFOHEADER*>(std::calloc(1, kBmiHeader));
    if (!bmi) return nullptr;
    bmi->biSize = kBmiHeader;
    bmi->biWidth = static_cast<int32_t>(width);
    bmi->biHeight = static_cast<int32_t>(height);
    bmi->biPlanes = 1;
    if (winrgb || rgb) {
        bmi->biCompression = BI_RGB;
        // In a bitmap header a negative height means that the rows run from top to bottom; the
        // plain RGB form keeps the usual bottom-up order.
        if (winrgb) bmi->biHeight = -static_cast<int32_t>(height);
        bmi->biBitCount = bitCount;
        bmi->biSizeImage = width * height * bitCount / 8;
    } else {
        // The four characters after the 12-character prefix form the code: "video/x-VfW-YV12"
        // gives Y, V, 1, 2. A shorter rest is filled with zeros, so all four indexes below exist.
        std::string code = mime.substr(12, 4);
        code.resize(4, '\0');
        bmi->biCompression = ZTCI_FOURCC(code[0], code[1], code[2], code[3]);
        const uint32_t nominal = getNomMaxBitstreamSize();
        // Below the 100 bytes of slack there is no image size to give.
        bmi->biSizeImage = nominal >= 100 ? nominal - 100 : 0;
        // 64-bit, because the products here can exceed 32 bits.
        const uint64_t pixels = uint64_t(width) * height;
        // Gives a bit count only when the image size divides evenly into a listed depth. At
        // 720x576 a nominal size of 622180 leaves 622080 bytes, which is exactly 12 bits per
        // pixel; otherwise the count stays 0. The test for pixels also prevents a division by
        // zero.
        if (pixels && (uint64_t(bmi->biSizeImage) * 8) % pixels == 0) {
            const uint64_t bits = uint64_t(bmi->biSizeImage) * 8 / pixels;
            if (bits == 32 || bits == 24 || bits == 16 || bits == 12 || bits == 9 || bits == 8)
                bmi->biBitCount = static_cast<uint16_t>(bits);
        }
    }
    return bmi;
}

}  // namespace zt_ci
