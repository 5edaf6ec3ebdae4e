// A forward-only pull reader over libxml2's text reader that reports element
// starts, element ends and text only; an element written as one tag is
// reported as a start followed by its own end. Source name "ztxmlreader".
// Failures are thrown as JTextError*.
#pragma once

#include <map>
#include <string>

#include <libxml/xmlreader.h>

class ZTXmlReader {
public:
    enum NodeType { ElementBegin = 0, ElementEnd = 1, Text = 2 };

    // A file of this system's own: XInclude is processed.
    explicit ZTXmlReader(const std::string& fileName);
    // Text from elsewhere: taken as it stands, without XInclude or entity
    // expansion.
    ZTXmlReader(const char* buffer, int size);
    ~ZTXmlReader();
    ZTXmlReader(const ZTXmlReader&) = delete;
    ZTXmlReader& operator=(const ZTXmlReader&) = delete;

    void close();
    // False at the end of the input.
    bool read();
    NodeType getNodeType();
    std::string getText();
    std::string getElementName();
    bool readToElement();
    bool readToElement(const std::string& name);
    // True when the current element has at least one attribute.
    bool getAttributes(std::map<std::string, std::string>& attributes);

private:
    xmlTextReaderPtr m_poReader = nullptr;
    int m_iNodeType = 0;
    bool m_bPendingEnd = false;
};
