// One XML parameter document (a plug-in's "ConfigParams" setup, the extra
// parameters of a stream description, ...) with typed access by name and
// backslash-separated subpath, a Relax NG grammar grown as parameters are
// created, validation against it and the merge of setup documents sent by a
// host. Source name "ztxmlparams"; failures are return values and warnings,
// except the typed getters, which throw JXmlParamsError*.
//
// Documents given as text are outside input: parsed without network, entity
// expansion or XInclude. Only files (open) get XInclude processing.
// The parsed grammar is kept until the grammar document changes, so repeated
// validation against one grammar parses it once.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <libxml/relaxng.h>
#include <libxml/tree.h>

#include "ZTXmlPath.h"
#include "jerror.h"

// A typed read that failed or a document without root.
class JXmlParamsError : public JError {
public:
    JXmlParamsError(const char* file, int line, const char* paramName, const char* subNodeName);
    ~JXmlParamsError() override;
    JXmlParamsError(const JXmlParamsError&) = delete;
    JXmlParamsError& operator=(const JXmlParamsError&) = delete;
    using JError::getMessage;
    // "XmlParamsError: Param <name> in SubNode <subpath>".
    void getMessage(char* buffer, unsigned size) override;

private:
    char* m_pszParamName;
    char* m_pszSubNodeName;
};

class ZTXmlParams {
public:
    // Parameter types of the grammar (schemaTypeName).
    enum {
        TypeInteger = 0,
        TypeNonNegativeInteger = 1,
        TypePositiveInteger = 2,
        TypeDouble = 3,
        TypeString = 4,
        TypeBoolean = 5,
        // Named "long" in the renderer's build only; "string" in the
        // plug-ins'.
        TypeLong = 6
    };
    // Merge results; failures are negative.
    enum { MergeNeedsRestart = 0, MergeApplied = 1, MergeFailed = -3 };

    ZTXmlParams(bool withRootElement = true, const char* rootName = nullptr, const char* subNodeName = nullptr);
    ZTXmlParams(const char* fileName, const char* rootName, const char* subNodeName);
    ZTXmlParams(const char* buffer, int size, const char* rootName, const char* subNodeName);
    virtual ~ZTXmlParams();
    ZTXmlParams(const ZTXmlParams&) = delete;
    ZTXmlParams& operator=(const ZTXmlParams& other);

    // Document in and out.
    xmlDocPtr open(const char* fileName);
    xmlDocPtr read(const char* buffer, int size);
    int setConfig(const std::string& xml, bool validateIt);
    const char* getConfig(bool format);
    const char* getConfig(const char* subpath);
    const char* getSubNodeConfig(const char* name);
    int setSubNodeConfig(const char* name, const std::string& xml);
    void resetDocument();
    xmlDocPtr getDocument() const { return m_poDoc; }
    xmlDocPtr getSchemaDocument() const { return m_poSchemaDoc; }
    const std::string& getRootName() const { return m_sRootName; }

    // Grammar.
    void startSchema(bool withRootElement, const char* rootName, const char* subNodeName);
    virtual bool startSchemaCreation();
    bool appendSchemaText(const char* text);
    virtual bool endSchemaCreation();
    virtual bool createSchema();
    int setSchema(const std::string& relaxNG);
    const char* getSchema();
    static void addSchemaParam(const char* name, xmlNodePtr parent, int type, bool optional, bool dynamic,
                               const char* minOrChoices, const char* max);
    static std::string schemaTypeName(int type);
    void addSubNodeDefinition(const char* subpath);
    static void addSubNodeDefinition(xmlNodePtr grammarRoot, const char* subpath);
    void addParamDefinition(const char* name, const char* subpath, int type, const char* minOrChoices, const char* max);
    void addBoolParamDefinition(const char* name, const char* subpath);
    void addIntegerParamDefinition(const char* name, const char* subpath, int boundKind, int bound1, int bound2);
    void addDoubleParamDefinition(const char* name, const char* subpath, int boundKind, double bound1, double bound2);
    void addSchemaDefinition(const char* name, const char* subpath, const char* choices);
    bool validate(xmlDocPtr doc);
    bool validateParams();

    // Typed access.
    int getIntegerParam(const char* name, const char* subpath);
    bool getBoolParam(const char* name, const char* subpath);
    double getDoubleParam(const char* name, const char* subpath);
    std::string getStringParam(const char* name, const char* subpath);
    bool setIntegerParam(const char* name, const char* subpath, int value);
    bool setBoolParam(const char* name, const char* subpath, bool value);
    bool setDoubleParam(const char* name, const char* subpath, double value);
    bool setStringParam(const char* name, const char* subpath, const char* value);
    // addDefinition false (renderer's build only) leaves the grammar as it
    // is; the plug-ins' build always defines a new parameter.
    int createIntegerParam(const char* name, const char* subpath, int value, bool dynamic = false, int boundKind = 0,
                           int bound1 = 0, int bound2 = 0, bool addDefinition = true);
    // Unsigned 64-bit parameters: decimal digits only (no sign, no other
    // text). getLongParam throws JXmlParamsError* for a missing or
    // unreadable one; createLongParam defines a new one as createIntegerParam
    // does.
    uint64_t getLongParam(const char* name, const char* subpath);
    bool setLongParam(const char* name, const char* subpath, uint64_t value);
    uint64_t createLongParam(const char* name, const char* subpath, uint64_t value, bool dynamic = false,
                             int boundKind = 0, int bound1 = 0, int bound2 = 0);
    double createDoubleParam(const char* name, const char* subpath, double value, bool dynamic = false,
                             int boundKind = 0, double bound1 = 0, double bound2 = 0);
    bool createBooleanParam(const char* name, const char* subpath, bool value, bool dynamic = false);
    const char* createStringParam(const char* name, const char* subpath, const char* value, bool dynamic = false,
                                  const char* choices = nullptr, bool addDefinition = true);
    bool isDynamic(const char* name, const char* subpath);
    void setDynamic(const char* name, const char* subpath, bool dynamic);
    bool isLeafNode(const char* name, const char* subpath);
    std::list<std::string> getParamNames(const char* subpath);

    // Merging: 1 merged, only dynamic parameters changed; 0 merged, a
    // parameter that needs a restart changed; negative: nothing changed.
    int mergeFromXMLContent(const std::string& xml);
    int mergeFromXMLFile(const char* fileName);
    int mergeFromParams(const ZTXmlParams* other);
    int merge(xmlDocPtr newDoc);
    static int mergeNodes(xmlNodePtr dst, xmlNodePtr src, bool force, int depth);
    static int mergeNodesAllRecursive(xmlNodePtr dst, xmlNodePtr src, bool force);
    static int replaceNodes(xmlNodePtr& position, xmlNodePtr src, bool force);
    // True when the two nodes differ.
    static bool compareNodes(xmlNodePtr a, xmlNodePtr b);

    // Node functions. A node type of 0 means any type.
    xmlNodePtr findNode(const char* name, const std::optional<ZTXmlPath>& path);
    static xmlNodePtr findChildNode(const char* name, xmlNodePtr parent, int nodeType);
    static xmlNodePtr findSiblingNode(const char* name, xmlNodePtr node, int nodeType);
    static xmlNodePtr findChildByNameAttribute(const char* elementName, const char* nameValue, xmlNodePtr parent,
                                               int nodeType);
    xmlNodePtr findNodeByXPath(const char* expression);
    static std::list<std::string> getChildNames(xmlNodePtr node, int nodeType);
    // The element at the backslash-separated path below the root, or null.
    xmlNodePtr elementAt(const std::string& path);
    // The serialised children of the element at the path; empty when it has
    // none. Throws JXmlParamsError* when the document has no root.
    std::string childrenText(const std::string& path);
    void insertNode(xmlNodePtr node, const std::optional<ZTXmlPath>& path);
    xmlNodePtr addElement(const char* name, const std::optional<ZTXmlPath>& path);
    xmlNodePtr createParamNode(const char* name, const std::optional<ZTXmlPath>& path, const char* content,
                               const std::vector<std::string>& attributeNames);
    static std::optional<ZTXmlPath> splitSubNodePath(const char* subpath);
    static bool integerFromNode(xmlNodePtr node, int& value);
    // False (logged) unless the content is an unsigned 64-bit decimal.
    static bool longFromNode(xmlNodePtr node, uint64_t& value);
    static bool doubleFromNode(xmlNodePtr node, double& value);
    static bool boolFromNode(xmlNodePtr node, bool& value);
    static bool boolFromProp(xmlNodePtr node, const char* attributeName, bool& value);
    // False when the node has no such attribute; otherwise true, with the
    // value read as "%d" into *value (left alone, and a warning logged, when
    // it does not convert).
    static bool integerFromProp(xmlNodePtr node, const char* attributeName, int* value);
    static bool stringFromNode(xmlNodePtr node, std::string& value);
    static bool stringFromProp(xmlNodePtr node, const char* attributeName, std::string& value);
    // The "version" attribute as major and minor; false without one or with
    // an empty one. Each part is its leading decimal integer clamped to int
    // (0 without digits); a text without a dot is minor 0.
    static bool versionFromProp(xmlNodePtr node, int& major, int& minor);
    // The integer content of the first element child of that name, when it
    // reads (the value stays otherwise); whether it did.
    static bool integerFromChild(xmlNodePtr parent, const char* name, int& value);

    // Grammar building: a new element of the parent's namespace, and one
    // with a "name" attribute (a define, element, attribute or ref).
    static xmlNodePtr newChildElement(xmlNodePtr parent, const char* name);
    static xmlNodePtr newNamedChild(xmlNodePtr parent, const char* kind, const char* name);
    static char* duplicateString(const char* text);
    static std::string lastErrorText();

    // Text forms of values as documents hold them.
    static std::string integerText(int value);
    static std::string doubleText(double value);

private:
    bool setParamText(const char* name, const char* subpath, const std::string& text);
    xmlNodePtr grammarRoot();
    void dropGrammar();
    xmlRelaxNGPtr grammar();
    int mergeParsed(xmlDocPtr newDoc, const char* caller);

    xmlDocPtr m_poDoc = nullptr;
    xmlDocPtr m_poSchemaDoc = nullptr;
    xmlBufferPtr m_poSchemaBuffer = nullptr;
    std::string m_sConfig;
    std::string m_sSchemaCache;
    std::string m_sRootName;
    std::string m_sSchemaText;
    // The grammar parsed from m_poSchemaDoc; dropped whenever it changes.
    xmlRelaxNGPtr m_poGrammar = nullptr;
};
