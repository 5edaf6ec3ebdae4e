/*
 * Keeps an audio description, numbers plus three texts, and converts it to and from an AudioInfo
 * XML text and a wave format carrying that text. The base class holds the values; this one adds
 * two XML documents, one with a schema for reading whole descriptions and one with the current
 * stream parameters, so that single entries can be reached by name. The stream parameters thus
 * exist twice, as text and as document: init and assignment rebuild the document from the text,
 * while setBinaryStreamParam changes the document and writes the text back from it.
 */
#include "AudioInfo.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base64.h"
#include "jdiag.h"
#include "jerror.h"
#include "xml_texts.h"
#include "ztstring.h"

namespace zt_ci {

namespace {

// The texts of a packed record begin right behind its fixed part, so this is also the offset of
// the first one.
constexpr uint32_t kHeader = sizeof(ZTCIAudioInfo);

void warn(const char* text) { zt_utils::diagnostic(zt_utils::DIAG_WARNING, "AudioInfo", __FILE__, __LINE__, text); }

void logCaught(JError* e) { zt_utils::reportCaughtError(e, __FILE__, __LINE__); }

// libxml2 takes its strings as unsigned char; the bytes are only viewed differently, not copied.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Takes its argument by value, so trimming a member's text leaves the member as it is.
std::string trimmed(std::string text) {
    zt_utils::trim(text);
    return text;
}

std::unique_ptr<ZTXmlParams> newAdditionalParams() {
    return std::make_unique<ZTXmlParams>(false, "AdditionalParams", nullptr);
}

// Paths are separated by backslashes and start at StreamParams: "a" gives "StreamParams\a", and
// null or an empty text gives "StreamParams" itself.
std::string streamPath(const char* subpath) {
    return subpath && *subpath ? std::string("StreamParams\\") + subpath : std::string("StreamParams");
}

}  // namespace

ZTAudioInfo::ZTAudioInfo() : m_poAdditionalParams(newAdditionalParams()) { buildSchema(); }

ZTAudioInfo::ZTAudioInfo(const ZTCIAudioInfo* info, const char* mimeType, const char* packetizedFormat,
                         int minAllocation)
    : m_poAdditionalParams(newAdditionalParams()) {
    // init needs m_poAdditionalParams, which the initialiser list has made by now, but not the
    // schema, which can therefore follow. If the stream parameters do not parse, init throws and
    // no object comes into being.
    init(info, mimeType, packetizedFormat, minAllocation);
    buildSchema();
}

// The XML documents are not copied. The new object gets its own, and the assignment then copies
// the values and parses the stream parameters again, so the two objects share no document.
ZTAudioInfo::ZTAudioInfo(const ZTAudioInfo& other) : ZTAudioInfoNoXml(), m_poAdditionalParams(newAdditionalParams()) {
    buildSchema();
    *this = other;
}

ZTAudioInfo::~ZTAudioInfo() = default;

// Builds the RELAX NG grammar in two steps: the schema is created from text holding the anyElement
// definition, then the AudioInfo rules are added to it as nodes. False means that this base could
// not be made and no rules were added.
bool ZTAudioInfo::buildSchema() {
    m_poAudioInfoParams = std::make_unique<ZTXmlParams>(false, "AudioInfoParam", nullptr);
    ZTXmlParams& p = *m_poAudioInfoParams;
    if (!p.startSchemaCreation() || !p.appendSchemaText(kAnyElementDefinition) || !p.endSchemaCreation()) return false;
    xmlNodePtr grammar = p.getSchemaDocument() ? xmlDocGetRootElement(p.getSchemaDocument()) : nullptr;
    if (!grammar) return false;

    xmlNodePtr define = ZTXmlParams::newNamedChild(grammar, "define", "AudioInfoParam");
    xmlNodePtr info = ZTXmlParams::newNamedChild(define, "element", "AudioInfo");
    // A text without a version is valid; the major number is checked later, in
    // updateAudioInfoFromXMLDesc, and not by the schema.
    ZTXmlParams::newNamedChild(ZTXmlParams::newChildElement(info, "optional"), "attribute", "version");
    for (const char* name : {"SamplingRate", "SamplingsPerFrame", "NumberOfChannels", "BitsPerSample"})
        ZTXmlParams::addSchemaParam(name, info, ZTXmlParams::TypeNonNegativeInteger, false, false, "1", nullptr);
    ZTXmlParams::addSchemaParam("NomMaxBitstreamSize", info, ZTXmlParams::TypeNonNegativeInteger, false, false, nullptr,
                                nullptr);
    ZTXmlParams::addSchemaParam("MIMEType", info, ZTXmlParams::TypeString, false, false, nullptr, nullptr);
    ZTXmlParams::addSchemaParam("PacketizedFormat", info, ZTXmlParams::TypeString, true, false, nullptr, nullptr);
    xmlNodePtr streamParams =
        ZTXmlParams::newNamedChild(ZTXmlParams::newChildElement(info, "optional"), "element", "StreamParams");
    // Stream parameters differ from format to format, so any number of elements is let through;
    // the reference resolves to the definition loaded above.
    ZTXmlParams::newNamedChild(ZTXmlParams::newChildElement(streamParams, "zeroOrMore"), "ref", "anyElement");
    return true;
}

// ---- record and stream parameters -------------------------------------------------

bool ZTAudioInfo::loadStreamParams() {
    // Parameters of an earlier record never outlive it.
    m_poAdditionalParams->resetDocument();
    // Fewer than two characters after trimming count as no parameters at all: that is a success,
    // and the document stays empty.
    std::string text = trimmed(m_sXMLStreamParams);
    if (text.size() <= 1) return true;
    // The text may be several elements side by side, which is not a document by itself. The
    // wrapper gives it one root and the path that streamPath builds: "<a/><b/>" is then found
    // under StreamParams. Only -1 counts as failure here, whereas updateAudioInfoFromXMLDesc
    // accepts nothing but 0.
    return m_poAdditionalParams->setConfig(
               "<AdditionalParams><StreamParams>" + text + "</StreamParams></AdditionalParams>", true) != -1;
}

void ZTAudioInfo::init(const ZTCIAudioInfo* info, const char* mimeType, const char* packetizedFormat,
                       int minAllocation) {
    // The base class must go first: it sets the stream parameter text that loadStreamParams
    // parses.
    ZTAudioInfoNoXml::init(info, mimeType, packetizedFormat, minAllocation);
    releaseDecoded();
    if (!m_poAdditionalParams) return;
    if (!loadStreamParams()) {
        warn("init(): xml additional parameters could no be retrieve");
        // Thrown as a pointer, so a handler has to catch JError*. The base class has taken over
        // the new values by this point, and they are not rolled back.
        throw new JTextError("ZTAudioInfo::init(): xml setConfig failed", __FILE__, __LINE__);
    }
}

ZTAudioInfo& ZTAudioInfo::operator=(const ZTAudioInfo& other) {
    // Without this, assigning an object to itself would throw away its decoded bytes and parse its
    // own text again for nothing.
    if (this == &other) return *this;
    ZTAudioInfoNoXml::operator=(other);
    releaseDecoded();
    if (!loadStreamParams()) {
        warn("ZTAudioInfo::operator = : xml additional parameters could no be retrieve");
        throw new JTextError("ZTAudioInfo::operator = : xml setConfig failed", __FILE__, __LINE__);
    }
    return *this;
}

void ZTAudioInfo::reset() {
    releaseDecoded();
    ZTAudioInfoNoXml::reset();
}

// Decodes the base64 text of one stream parameter into a member and returns a Buffer that points
// into it. The caller must not free it and must copy the bytes to keep them, as the next call
// replaces them. An absent, too short or undecodable value and a caught error all give the same
// empty Buffer; only the error is logged.
Buffer ZTAudioInfo::getBinaryStreamParam(const char* name, const char* subpath) {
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

void ZTAudioInfo::setBinaryStreamParam(const Buffer* data, const char* name, const char* subpath, int) {
    try {
        std::string text;
        // Null or empty data is not an error: the parameter is stored with an empty text.
        if (data && data->pData && data->uSize > 0) {
            std::string bytes(static_cast<const char*>(data->pData), data->uSize);
            base64Encode(bytes, text);
        }
        ZTXmlParams& p = *m_poAdditionalParams;
        const std::string path = streamPath(subpath);
        // With no stream parameters so far, loadStreamParams has left no document, so an empty
        // frame is set up for the node to go into.
        if (!p.getDocument()) p.setConfig("<AdditionalParams><StreamParams/></AdditionalParams>", false);
        // Setting works on an existing node; when it reports failure, the node is created with the
        // value instead.
        if (!p.setStringParam(name, path.c_str(), text.c_str()))
            p.createParamNode(name, ZTXmlPath(path), text.c_str(), {});
        // Brings the text back in line with the document, since getXMLDesc and copies of this
        // object work from the text.
        setXMLStreamParams(p.childrenText("StreamParams"));
    } catch (JError* e) {
        logCaught(e);
        // An error clears the text of all stream parameters, not just the one being set.
        setXMLStreamParams(std::string());
    }
}

// ---- the AudioInfo text ------------------------------------------------------------

std::string ZTAudioInfo::getXMLDesc() {
    auto n = [](unsigned v) { return std::to_string(v); };
    std::string x = "<?xml version=\"1.0\"?>\n<AudioInfo version=\"1.0\">\n";
    x += "<SamplingRate>" + n(getSamplingRate()) + "</SamplingRate>\n";
    x += "<SamplingsPerFrame>" + n(getSamplingsPerFrame()) + "</SamplingsPerFrame>\n";
    x += "<NumberOfChannels>" + n(getNumberOfChannels()) + "</NumberOfChannels>\n";
    x += "<BitsPerSample>" + n(getBitsPerSample()) + "</BitsPerSample>\n";
    x += "<NomMaxBitstreamSize>" + n(getNomMaxBitstreamSize()) + "</NomMaxBitstreamSize>\n";
    // Empty texts leave their element out altogether. The others are escaped, so "a&b" cannot
    // break the XML.
    if (!m_sMIMEType.empty()) x += "<MIMEType>" + escapedXmlText(m_sMIMEType) + "</MIMEType>\n";
    if (!m_sPacketizedFormat.empty())
        x += "<PacketizedFormat>" + escapedXmlText(m_sPacketizedFormat) + "</PacketizedFormat>\n";
    // Stream parameters are XML already: they are written as elements.
    if (!m_sXMLStreamParams.empty()) x += "<StreamParams>\n\t" + m_sXMLStreamParams + "\n</StreamParams>\n";
    x += "</AudioInfo>";
    return x;
}

// Packs the three texts behind a fixed header: MIME type area, format area, then stream
// parameters, with the offsets stored in the header. The numeric fields stay zero for the caller
// to fill. The caller owns the record and releases it with std::free; null means that it would
// exceed the 32-bit signed range or that memory ran out.
ZTCIAudioInfo* ZTAudioInfo::packDescription(const std::string& mimeType, const std::string& packetizedFormat,
                                            const std::string& streamParams) {
    // Each area has a minimum size and grows only for a longer text: 9 characters need 10 bytes
    // with the NUL. The sums are 64-bit so that they cannot wrap before the limit is checked.
    const uint64_t m = std::max<uint64_t>(kMinMimeTypeArea, mimeType.size() + 1);
    const uint64_t f = std::max<uint64_t>(kMinPacketizedFormatArea, packetizedFormat.size() + 1);
    const uint64_t total = kHeader + m + f + streamParams.size() + 1;
    if (total > std::numeric_limits<int32_t>::max()) return nullptr;
    auto* record = static_cast<ZTCIAudioInfo*>(std::calloc(1, total));
    if (!record) return nullptr;
    record->dwAudioInfoSize = static_cast<uint32_t>(total);
    record->dwMIMETypeOff = kHeader;
    record->dwPacketizedFormatOff = static_cast<uint32_t>(kHeader + m);
    record->dwXMLStreamParamsOff = static_cast<uint32_t>(kHeader + m + f);
    char* bytes = reinterpret_cast<char*>(record);
    // The copies leave out the closing NUL; it comes from the zeroed memory and the extra byte
    // counted for each text.
    std::memcpy(bytes + record->dwMIMETypeOff, mimeType.data(), mimeType.size());
    std::memcpy(bytes + record->dwPacketizedFormatOff, packetizedFormat.data(), packetizedFormat.size());
    std::memcpy(bytes + record->dwXMLStreamParamsOff, streamParams.data(), streamParams.size());
    return record;
}

bool ZTAudioInfo::updateAudioInfoFromXMLDesc(const char* xml, unsigned length) {
    if (!xml) return false;
    // A length of 0 means that the text ends at its NUL. Otherwise it ends at the NUL or at
    // length, whichever comes first, so a buffer without a NUL is fine.
    const std::string text = length ? std::string(xml, strnlen(xml, length)) : std::string(xml);
    ZTXmlParams& p = *m_poAudioInfoParams;
    if (p.setConfig(text, true) != 0) {
        warn("updateAudioInfoFromXMLDesc(): xml setConfig failed");
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(p.getDocument());
    if (!root) {
        warn("updateAudioInfoFromXMLDesc(): FALSE: Invalid configuration !");
        return false;
    }
    if (!xmlStrEqual(root->name, X("AudioInfo"))) {
        warn("updateAudioInfoFromXMLDesc(): FALSE: Root node is not 'AudioInfo'!");
        return false;
    }
    // These values stand when no version can be read, so such a text is taken as 1.0. Only the
    // major number decides: 1.7 is accepted, 2.0 refused.
    int major = 1, minor = 0;
    if (ZTXmlParams::versionFromProp(root, major, minor) && major != 1) {
        zt_utils::diagnosticf(zt_utils::DIAG_WARNING, __FILE__, __LINE__,
                              "ZTAudioInfo: (%d.%d major version incompatible with %d.%d)", major, minor, 1, 0);
        return false;
    }

    // Everything is read aside first: the description changes only once the
    // whole text has been read.
    std::string mime, format, streamParams;
    // A failure to read the MIME type or the packetized format only leaves that text empty; one in
    // the stream parameters refuses the whole description.
    try {
        mime = p.getStringParam("MIMEType", nullptr);
    } catch (JError* e) {
        logCaught(e);
        warn("updateAudioInfoFromXMLDesc(): FALSE: error while getting MIMEType !");
    }
    try {
        format = p.getStringParam("PacketizedFormat", nullptr);
    } catch (JError* e) {
        logCaught(e);
        warn("updateAudioInfoFromXMLDesc(): No packetized format given !");
    }
    try {
        streamParams = p.childrenText("StreamParams");
    } catch (JError* e) {
        logCaught(e);
        warn("updateAudioInfoFromXMLDesc(): FALSE: error while getting StreamParams !");
        return false;
    }

    // packDescription allocates with calloc, so the record must be released by free and not by
    // delete.
    std::unique_ptr<ZTCIAudioInfo, decltype(&std::free)> record(packDescription(mime, format, streamParams),
                                                                &std::free);
    if (!record) return false;
    ZTCIAudioInfo& r = *record;
    // Ties an element name to its place in the record. Just one of the two field pointers is set,
    // and it tells the loop how wide the target is.
    struct Number {
        const char* name;
        uint32_t* field32;
        uint16_t* field16;
        const char* missing;
    };
    const Number numbers[] = {
        {"NomMaxBitstreamSize", &r.dwNomMaxBitstreamSize, nullptr,
         "updateAudioInfoFromXMLDesc(): FALSE: no NomMaxBitstreamSize given !"},
        {"SamplingRate", &r.dwSamplingRate, nullptr, "updateAudioInfoFromXMLDesc(): FALSE: no SamplingRate given !"},
        {"SamplingsPerFrame", &r.dwSamplingsPerFrame, nullptr,
         "updateAudioInfoFromXMLDesc(): FALSE: no SamplingsPerFrame given !"},
        {"NumberOfChannels", nullptr, &r.wNumberOfChannels,
         "updateAudioInfoFromXMLDesc(): FALSE: no NumberOfChannels given !"},
        {"BitsPerSample", nullptr, &r.wBitsPerSample, "updateAudioInfoFromXMLDesc(): FALSE: no BitsPerSample given !"},
    };
    for (const Number& number : numbers) {
        int value = 0;
        xmlNodePtr node = p.findNode(number.name, std::nullopt);
        // A missing, unreadable or negative number ends the update. Values found earlier went only
        // into the temporary record, so this object still holds its old description.
        if (!node || !ZTXmlParams::integerFromNode(node, value) || value < 0) {
            warn(number.missing);
            return false;
        }
        if (number.field16) {
            // A 16-bit field cannot hold it: refused rather than cut.
            if (value > 0xFFFF) {
                zt_utils::diagnosticf(zt_utils::DIAG_WARNING, __FILE__, __LINE__,
                                      "updateAudioInfoFromXMLDesc(): FALSE: %s %d does not fit 16 bits !", number.name,
                                      value);
                return false;
            }
            *number.field16 = static_cast<uint16_t>(value);
        } else {
            *number.field32 = static_cast<uint32_t>(value);
        }
    }
    // The record carries the texts; init takes them from it.
    init(record.get(), nullptr, nullptr, 0);
    // Reached only if init did not throw; its error for stream parameters that do not parse passes
    // on to the caller.
    return true;
}

// Returns a PCM header with the whole XML description behind it, as one block from calloc that the
// caller must free. Null means that the text was too long or memory ran out.
WAVEFORMATEX* ZTAudioInfo::createWaveFormat() {
    const std::string text = getXMLDesc();
    // The extra size is a 16-bit word: a longer text is refused, not cut.
    if (text.size() > 0xFFFF) {
        warn("createWaveFormat(): the description is too long for a wave format");
        return nullptr;
    }
    size_t size = sizeof(WAVEFORMATEX) + text.size();
    // The block is padded to an even size, but cbSize keeps the true text length: with an 18-byte
    // header and 301 characters, 319 becomes 320 and cbSize stays 301.
    if (size % 2) ++size;
    auto* wf = static_cast<WAVEFORMATEX*>(std::calloc(1, size));
    if (!wf) return nullptr;
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = getNumberOfChannels();
    wf->nSamplesPerSec = getSamplingRate();
    // Bytes for one sample of all channels: 16 bits in stereo give 2 * 2 = 4, and at 48000 Hz the
    // next line makes that 192000 bytes a second.
    wf->nBlockAlign = static_cast<uint16_t>((getBitsPerSample() / 8) * getNumberOfChannels());
    wf->nAvgBytesPerSec = wf->nBlockAlign * getSamplingRate();
    wf->wBitsPerSample = getBitsPerSample();
    wf->cbSize = static_cast<uint16_t>(text.size());
    std::memcpy(reinterpret_cast<char*>(wf) + sizeof(WAVEFORMATEX), text.data(), text.size());
    return wf;
}

}  // namespace zt_ci
