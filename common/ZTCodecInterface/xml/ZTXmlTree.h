// An element tree built from a ZTXmlReader, with typed access to element text
// along paths. Source name "ztxmltree". Failures are thrown as JTextError*;
// the try getters log them and answer false.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZTXmlPath.h"
#include "ZTXmlReader.h"

class ZTXmlTree {
public:
    // Trees deeper than this are refused while parsing, so that no outside
    // text can exhaust the stack.
    static constexpr int kMaxDepth = 256;

    ZTXmlTree();
    ~ZTXmlTree();
    ZTXmlTree(const ZTXmlTree&) = delete;
    ZTXmlTree& operator=(const ZTXmlTree&) = delete;

    void clear();
    // Replaces this node by the subtree at the reader's current node; on a
    // failure the node is left cleared and the error thrown on.
    void parse(ZTXmlReader* reader);

    bool isText() const { return m_bText; }
    const std::string& getName() const { return m_sName; }
    const std::vector<ZTXmlTree*>& getChildren() const { return m_apoChildren; }
    const std::map<std::string, std::string>& getAttributes() const { return m_mAttributes; }

    ZTXmlTree& findElement(const ZTXmlPath& path, bool pathIncludesSelf);
    bool tryFindElement(const ZTXmlPath& path, ZTXmlTree*& element, bool pathIncludesSelf);

    std::string getRawString();
    std::string getString();
    int getInteger();
    std::int64_t getQword();
    unsigned getUnsigned();
    bool getBool();
    double getDouble();
    std::string getBinary();

    std::string getRawString(const ZTXmlPath& path);
    std::string getString(const ZTXmlPath& path);
    int getInteger(const ZTXmlPath& path);
    std::int64_t getQword(const ZTXmlPath& path);
    unsigned getUnsigned(const ZTXmlPath& path);
    bool getBool(const ZTXmlPath& path);
    double getDouble(const ZTXmlPath& path);
    std::string getBinary(const ZTXmlPath& path);

    bool tryGetRawString(const ZTXmlPath& path, std::string& value);
    bool tryGetString(const ZTXmlPath& path, std::string& value);
    bool tryGetInteger(const ZTXmlPath& path, int& value);
    bool tryGetQword(const ZTXmlPath& path, std::int64_t& value);
    bool tryGetUnsigned(const ZTXmlPath& path, unsigned& value);
    bool tryGetDouble(const ZTXmlPath& path, double& value);
    bool tryGetBool(const ZTXmlPath& path, bool& value);
    bool tryGetBinary(const ZTXmlPath& path, std::string& value);

    // Conversions of a text without its surrounding white space; each
    // accepts exactly one value and throws JTextError* otherwise.
    static int toInteger(const std::string& text);
    static std::int64_t toQword(const std::string& text);
    static unsigned toUnsigned(const std::string& text);
    static double toDouble(const std::string& text);
    static bool toBool(const std::string& text);

private:
    void parseAt(ZTXmlReader* reader, int depth);

    bool m_bText = false;
    std::string m_sName;
    std::vector<ZTXmlTree*> m_apoChildren;
    std::map<std::string, std::string> m_mAttributes;
};
