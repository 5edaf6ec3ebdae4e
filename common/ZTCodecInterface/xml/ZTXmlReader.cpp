/*
 * Drives libxml2's text reader over a file or a memory buffer and reduces its stream to element
 * starts, element ends and text. Everything builds on read(), which stores the kind of event in
 * m_iNodeType; the getters then read the library's current node in the light of that kind. A first
 * successful read() therefore has to come before getNodeType(), getText() or getElementName(). An
 * element written as one tag sets m_bPendingEnd, and the next read() answers with its end while
 * the library's reader stays where it is.
 */
#include "ZTXmlReader.h"

#include <vector>

#include "ZTXml.h"
#include "jerror.h"

namespace {

void checkInitialized() {
    if (!ZTXml::isInitialized())
        ZTXml::fatalAssertion("ZTXml::isInitialized()", "ZTXmlReader created before calling ZTXml::initialize()");
}

// Recovering, pedantic, blanks dropped and CDATA merged into text, as the
// reader has always parsed; quiet and without network in any case.
constexpr int kReaderOptions = XML_PARSE_RECOVER | XML_PARSE_PEDANTIC | XML_PARSE_NOCDATA | ZTXml::kQuietOptions;

// Copies at once, because the library owns the const strings it returns and may reuse them when
// the reader moves on. Null becomes an empty string.
std::string text(const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : std::string(); }

}  // namespace

ZTXmlReader::ZTXmlReader(const std::string& fileName) {
    checkInitialized();
    // Cleared first so that the text in the exception below belongs to this call and not to an
    // earlier libxml2 error.
    xmlResetLastError();
    m_poReader = xmlReaderForFile(fileName.c_str(), nullptr, kReaderOptions | XML_PARSE_NOENT | XML_PARSE_XINCLUDE);
    if (!m_poReader)
        throw new JTextError(__FILE__, __LINE__, "xmlReaderForFile(%s) failed (%s).", fileName.c_str(),
                             ZTXml::lastErrorText().c_str());
}

ZTXmlReader::ZTXmlReader(const char* buffer, int size) {
    checkInitialized();
    xmlResetLastError();
    // A null buffer never reaches the library; it ends in the same exception as a reader that
    // could not be created.
    m_poReader = buffer ? xmlReaderForMemory(buffer, size, nullptr, nullptr, kReaderOptions) : nullptr;
    if (!m_poReader)
        throw new JTextError(__FILE__, __LINE__, "xmlReaderForMemory(..., %i) failed (%s).", size,
                             ZTXml::lastErrorText().c_str());
}

ZTXmlReader::~ZTXmlReader() {
    if (m_poReader) xmlFreeTextReader(m_poReader);
}

// Calling this twice is harmless: the pointer is set to null after the free, which also keeps the
// destructor from freeing it again.
void ZTXmlReader::close() {
    if (!m_poReader) return;
    int iError = xmlTextReaderClose(m_poReader);
    if (iError != 0) ZTXml::fatalAssertion("iError==0", "Fatal: xmlTextReaderClose() failed");
    xmlFreeTextReader(m_poReader);
    m_poReader = nullptr;
}

bool ZTXmlReader::read() {
    // The end owed to a one-tag element is delivered before the library moves. For <a/> the first
    // call gives ElementBegin and the second ElementEnd, and getElementName() answers "a" both
    // times because the library is still on that element.
    if (m_bPendingEnd) {
        m_bPendingEnd = false;
        m_iNodeType = XML_READER_TYPE_END_ELEMENT;
        return true;
    }
    if (!m_poReader) return false;
    // Comments, processing instructions and other node kinds are passed over here, so callers
    // never meet a kind that getNodeType() cannot map.
    for (;;) {
        int result = xmlTextReaderRead(m_poReader);
        if (result == 0) return false;
        if (result == -1)
            throw new JTextError(__FILE__, __LINE__, "xmlTextReaderRead() failed (%s).",
                                 ZTXml::lastErrorText().c_str());
        if (result != 1)
            throw new JTextError(__FILE__, __LINE__, "xmlTextReaderRead() returned an unknown value: %i.", result);
        int type = xmlTextReaderNodeType(m_poReader);
        if (type == -1)
            throw new JTextError(__FILE__, __LINE__, "xmlTextReaderNodeType() failed (%s).",
                                 ZTXml::lastErrorText().c_str());
        if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_END_ELEMENT) {
            m_iNodeType = type;
            return true;
        }
        if (type == XML_READER_TYPE_ELEMENT) break;
    }
    // The library sends no end event for <a/>, but it does for <a></a>, so only the first form
    // needs the pending flag.
    int empty = xmlTextReaderIsEmptyElement(m_poReader);
    if (empty == 1)
        m_bPendingEnd = true;
    else if (empty != 0)
        throw new JTextError(__FILE__, __LINE__, "xmlTextReaderIsEmptyElement() failed (return value: %i)", empty);
    m_iNodeType = XML_READER_TYPE_ELEMENT;
    return true;
}

ZTXmlReader::NodeType ZTXmlReader::getNodeType() {
    switch (m_iNodeType) {
        case XML_READER_TYPE_ELEMENT: return ElementBegin;
        case XML_READER_TYPE_END_ELEMENT: return ElementEnd;
        case XML_READER_TYPE_TEXT: return Text;
        default: ZTXml::fatalAssertion("0", "Unknown node type in ZTXmlReader::getNodeType()"); return Text;
    }
}

std::string ZTXmlReader::getText() {
    if (m_iNodeType != XML_READER_TYPE_TEXT)
        ZTXml::fatalAssertion("m_iNodeType == XML_TEXT_NODE",
                              "ZTXmlReader::getText() can only be called on a node of type Text");
    return m_poReader ? text(xmlTextReaderConstValue(m_poReader)) : std::string();
}

std::string ZTXmlReader::getElementName() {
    if (m_iNodeType != XML_READER_TYPE_ELEMENT && m_iNodeType != XML_READER_TYPE_END_ELEMENT)
        ZTXml::fatalAssertion("(m_iNodeType == XML_ELEMENT_NODE) || (m_iNodeType == XML_ELEMENT_DECL)",
                              "ZTXmlReader::getElementName() can only be called on an node of type ElementBegin or "
                              "ElementEnd");
    return m_poReader ? text(xmlTextReaderConstName(m_poReader)) : std::string();
}

bool ZTXmlReader::readToElement() {
    while (read())
        if (getNodeType() == ElementBegin) return true;
    return false;
}

// Looks forward in document order at any depth, starting after the current node. The name is
// compared with its prefix, and whatever was passed on the way cannot be read again.
bool ZTXmlReader::readToElement(const std::string& name) {
    while (read())
        if (getNodeType() == ElementBegin && getElementName() == name) return true;
    return false;
}

bool ZTXmlReader::getAttributes(std::map<std::string, std::string>& attributes) {
    attributes.clear();
    if (!m_poReader) return false;
    int count = xmlTextReaderAttributeCount(m_poReader);
    // Names are gathered in a first pass and values fetched in a second, since walking the
    // attributes moves the reader off its element.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (xmlTextReaderMoveToAttributeNo(m_poReader, i) != 1) continue;
        xmlChar* name = xmlTextReaderLocalName(m_poReader);
        names.push_back(text(name));
        xmlFree(name);
    }
    // Without this step the reader would stay on the last attribute, and getElementName() would
    // return that attribute's name.
    xmlTextReaderMoveToElement(m_poReader);
    for (const std::string& name : names) {
        xmlChar* value = xmlTextReaderGetAttribute(m_poReader, reinterpret_cast<const xmlChar*>(name.c_str()));
        if (value) attributes.emplace(name, text(value));
        xmlFree(value);
    }
    return count > 0;
}
