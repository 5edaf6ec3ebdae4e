/*
 * Keeps parameters as an XML tree and their rules as a RELAX NG schema tree, both changed through
 * libxml2. Text and files come in through read and open; typed getters and setters find an element
 * with findNode and convert its text; the merge functions fold a second document into the held
 * one. The schema starts as text and is extended node by node as parameters are defined. grammar
 * parses it when validation needs it and keeps the result until dropGrammar. The getConfig
 * functions share one result string, so their pointers last until the next successful call.
 */
#include "ZTXmlParams.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <libxml/xinclude.h>
#include <libxml/xpath.h>

#include "ZTXml.h"
#include "build_flavour.h"
#include "jdiag.h"
#include "ztstring.h"

namespace {

// The differences of the renderer's build of the parameter documents.
// Type 6 has the grammar name "long" there, "string" here.
constexpr bool kKnowsLongType = zt_build::kRendererBuild;
// A missing element on the path of getConfig(subpath) is an error there; the
// plug-ins' build warns and answers the previous text.
constexpr bool kThrowsForMissingContent = zt_build::kRendererBuild;
// Whether a created parameter is defined in the grammar: the renderer's build
// lets its caller choose, the plug-ins' build always defines it.
constexpr bool definesCreatedParam(bool asked) { return !zt_build::kRendererBuild || asked; }

// libxml2 recognises RELAX NG elements by this exact namespace. startSchema puts it on the grammar
// element and newChildElement hands it on to nodes added later.
const char* const kRelaxNGNamespace = "http://relaxng.org/ns/structure/1.0";
// The type library that gives integer, double and the other names from schemaTypeName their
// meaning, along with the minInclusive and maxInclusive limits.
const char* const kDatatypesNamespace = "http://www.w3.org/2001/XMLSchema-datatypes";

// libxml2 text is unsigned char. These two casts change the pointer type and copy nothing, so
// ownership stays where it was.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 characters is cut. The logged file and line are those of this helper, so the
// function name inside the message is what locates the caller.
void warn(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    zt_utils::vsnprintfTerminated(text, sizeof text, format, args);
    va_end(args);
    zt_utils::diagnostic(zt_utils::DIAG_WARNING, "ztxmlparams", __FILE__, __LINE__, text);
}

void logCaught(JError* e) { zt_utils::reportCaughtError(e, __FILE__, __LINE__); }

// Collects the text of the node and of what lies below it. present separates empty text from no
// text at all: a null node gives an empty string with present false.
std::string nodeContent(xmlNodePtr node, bool& present) {
    xmlChar* content = node ? xmlNodeGetContent(node) : nullptr;
    present = content != nullptr;
    std::string text = content ? C(content) : "";
    xmlFree(content);
    return text;
}

// A null node or name counts as no match, so callers can pass a search result straight in.
bool nameIs(xmlNodePtr node, const char* name) {
    return node && node->name && name && xmlStrEqual(node->name, X(name));
}

// Looks at direct children only and stops at the first match in document order.
xmlNodePtr firstElementChild(xmlNodePtr parent, const std::string& name) {
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && nameIs(c, name.c_str())) return c;
    return nullptr;
}

// Replaces the node's children by one text node holding the text as it is
// (no entity references are interpreted).
void setNodeText(xmlNodePtr node, const std::string& text) {
    // Clearing first drops the old children. xmlNodeAddContentLen alone would append, turning a
    // stored 5 and a new 7 into 57.
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContentLen(node, X(text.c_str()), static_cast<int>(text.size()));
}

// Writes one node with its subtree, unindented and without an XML declaration, unlike
// dumpDocument. Empty text stands for failure.
std::string serialise(xmlDocPtr doc, xmlNodePtr node) {
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return std::string();
    xmlNodeDump(buffer, doc, node, 0, 0);
    std::string text(C(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return text;
}

// The library allocates the dump, so it is copied and released here. Failure shows as empty text,
// which getConfig and getSchema test for.
std::string dumpDocument(xmlDocPtr doc, bool format) {
    xmlChar* dump = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc, &dump, &size, format ? 1 : 0);
    std::string text = dump && size > 0 ? std::string(C(dump), size) : std::string();
    xmlFree(dump);
    return text;
}

// Null or empty input gives null without a parse, so the last error stays whatever the caller left
// it as.
xmlDocPtr parseText(const char* buffer, int size) {
    return buffer && size > 0 ? xmlReadMemory(buffer, size, nullptr, nullptr, ZTXml::kQuietOptions) : nullptr;
}

// Comparing and merging follow trees made by libxml2's parser, which refuses
// deeper nesting than this; created trees are held to the same bound.
constexpr int kMaxCompareDepth = 512;

// True as soon as one difference turns up: another node type, an unequal number of children or
// other text. Children are compared in pairs, so position matters. depth grows by one per element
// level, and reaching the limit counts as a difference, which ends the recursion.
bool differ(xmlNodePtr a, xmlNodePtr b, int depth) {
    if (a->type != b->type) return true;
    if (a->type == XML_ELEMENT_NODE) {
        if (depth >= kMaxCompareDepth) return true;
        xmlNodePtr ca = a->children, cb = b->children;
        for (; ca && cb; ca = ca->next, cb = cb->next)
            if (differ(ca, cb, depth + 1)) return true;
        // The pairs have run out; a node left on either side means the child counts differ.
        return ca || cb;
    }
    if (a->type == XML_TEXT_NODE) {
        if (!a->content || !b->content) return false;
        return !xmlStrEqual(a->content, b->content);
    }
    return false;
}

}  // namespace

// ---- JXmlParamsError ---------------------------------------------------------

JXmlParamsError::JXmlParamsError(const char* file, int line, const char* paramName, const char* subNodeName)
    : JError(file, line),
      m_pszParamName(ZTXmlParams::duplicateString(paramName ? paramName : "")),
      m_pszSubNodeName(ZTXmlParams::duplicateString(subNodeName)) {}

// The copies come from strdup, so they go back through free. The error owns them because it is
// thrown by pointer and can outlive the caller's strings.
JXmlParamsError::~JXmlParamsError() {
    std::free(m_pszParamName);
    std::free(m_pszSubNodeName);
}

// A null sub-node name was kept as null and prints as (null), while a null parameter name was
// turned into empty text by the constructor.
void JXmlParamsError::getMessage(char* buffer, unsigned size) {
    if (!buffer || size == 0) return;
    zt_utils::snprintfTerminated(buffer, size, "XmlParamsError: Param %s in SubNode %s",
                                 m_pszParamName ? m_pszParamName : "(null)",
                                 m_pszSubNodeName ? m_pszSubNodeName : "(null)");
}

// ---- construction -------------------------------------------------------------

ZTXmlParams::ZTXmlParams(bool withRootElement, const char* rootName, const char* subNodeName) {
    startSchema(withRootElement, rootName, subNodeName);
}

ZTXmlParams::ZTXmlParams(const char* fileName, const char* rootName, const char* subNodeName) {
    startSchema(true, rootName, subNodeName);
    // open warns and returns null on failure. Construction then still succeeds, and the other
    // methods have to cope with a null m_poDoc.
    m_poDoc = open(fileName);
}

ZTXmlParams::ZTXmlParams(const char* buffer, int size, const char* rootName, const char* subNodeName) {
    startSchema(true, rootName, subNodeName);
    m_poDoc = read(buffer, size);
}

ZTXmlParams::~ZTXmlParams() {
    dropGrammar();
    if (m_poDoc) xmlFreeDoc(m_poDoc);
    if (m_poSchemaDoc) xmlFreeDoc(m_poSchemaDoc);
    if (m_poSchemaBuffer) xmlBufferFree(m_poSchemaBuffer);
}

ZTXmlParams& ZTXmlParams::operator=(const ZTXmlParams& other) {
    // Without this test, assigning an object to itself would free the trees and then copy from the
    // freed memory.
    if (this == &other) return *this;
    dropGrammar();
    if (m_poDoc) xmlFreeDoc(m_poDoc);
    if (m_poSchemaDoc) xmlFreeDoc(m_poSchemaDoc);
    if (m_poSchemaBuffer) xmlBufferFree(m_poSchemaBuffer);
    m_poSchemaBuffer = nullptr;
    // Deep copies keep the two objects independent. The parsed grammar is not taken over but built
    // again on first use, and a schema the other object is still assembling in its buffer stays
    // behind.
    m_poDoc = other.m_poDoc ? xmlCopyDoc(other.m_poDoc, 1) : nullptr;
    m_poSchemaDoc = other.m_poSchemaDoc ? xmlCopyDoc(other.m_poSchemaDoc, 1) : nullptr;
    m_sRootName = other.m_sRootName;
    m_sSchemaText = other.m_sSchemaText;
    m_sConfig = other.m_sConfig;
    return *this;
}

// ---- documents in and out -----------------------------------------------------

xmlDocPtr ZTXmlParams::open(const char* fileName) {
    xmlResetLastError();
    xmlDocPtr doc = fileName ? xmlReadFile(fileName, nullptr, ZTXml::kQuietOptions) : nullptr;
    if (!doc) {
        warn("open(): Error parsing the XML document %s (%s).", fileName ? fileName : "", lastErrorText().c_str());
        return nullptr;
    }
    // The result is a count of substitutions, so only -1 is an error. The document may be half
    // processed by then and is released.
    if (xmlXIncludeProcessFlags(doc, ZTXml::kQuietOptions) == -1) {
        warn("open(): The XInclude substitution in %s failed (%s).", fileName, lastErrorText().c_str());
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

xmlDocPtr ZTXmlParams::read(const char* buffer, int size) {
    xmlResetLastError();
    xmlDocPtr doc = parseText(buffer, size);
    if (!doc) warn("read(): Error parsing XML content (%s).", lastErrorText().c_str());
    return doc;
}

// Returns 0 on success, -1 when the text does not parse and -2 when validation fails. The old
// document is released before parsing, so nodes taken from it become invalid. After -1 no document
// is held; after -2 the new one stays.
int ZTXmlParams::setConfig(const std::string& xml, bool validateIt) {
    if (m_poDoc) xmlFreeDoc(m_poDoc);
    m_poDoc = read(xml.data(), static_cast<int>(xml.size()));
    if (!m_poDoc) return -1;
    if (validateIt && !validate(m_poDoc)) return -2;
    return 0;
}

// The pointer refers to m_sConfig, which the sub-path version and getSubNodeConfig write as well,
// so copy the text before calling any of them again. On failure the previous text comes back with
// a warning, so an answer alone does not prove a fresh dump.
const char* ZTXmlParams::getConfig(bool format) {
    if (!m_poDoc) {
        warn("getConfig(): No XML Doc currently created");
        return m_sConfig.c_str();
    }
    std::string text = dumpDocument(m_poDoc, format);
    if (text.empty()) {
        warn("getConfig(): XML Doc has 0 size. (%s)", lastErrorText().c_str());
        return m_sConfig.c_str();
    }
    m_sConfig = std::move(text);
    return m_sConfig.c_str();
}

const char* ZTXmlParams::getConfig(const char* subpath) {
    xmlNodePtr node = m_poDoc ? xmlDocGetRootElement(m_poDoc) : nullptr;
    if (!node) throw new JXmlParamsError(__FILE__, __LINE__, m_sRootName.c_str(), subpath);
    // Null and the root's own name both mean the root. Otherwise each name steps one level down
    // from it: Net\port reaches port inside Net without naming the root.
    if (subpath && m_sRootName != subpath) {
        for (const std::string& name : ZTXmlPath(subpath)) {
            node = firstElementChild(node, name);
            if (!node && kThrowsForMissingContent) {
                warn("getContent(): No content node");
                throw new JXmlParamsError(__FILE__, __LINE__, m_sRootName.c_str(), subpath);
            }
            if (!node) {
                warn("getConfig(): No XML Doc currently created");
                warn("getConfig(): XML Doc has 0 size. (%s)", lastErrorText().c_str());
                return m_sConfig.c_str();
            }
        }
    }
    std::string text;
    // Strings the children together without the node's own tags, which getSubNodeConfig does
    // include. An element holding just the text 5 gives 5.
    for (xmlNodePtr c = node->children; c; c = c->next) text += serialise(m_poDoc, c);
    if (text.empty()) {
        warn("getConfig(): XML Doc has 0 size. (%s)", lastErrorText().c_str());
        return m_sConfig.c_str();
    }
    m_sConfig = std::move(text);
    return m_sConfig.c_str();
}

// Takes one name among the root's direct children, not a path. A missing sub-node gives a warning
// and the previous text, while a missing document or root throws.
const char* ZTXmlParams::getSubNodeConfig(const char* name) {
    xmlNodePtr root = m_poDoc ? xmlDocGetRootElement(m_poDoc) : nullptr;
    if (!root) throw new JXmlParamsError(__FILE__, __LINE__, m_sRootName.c_str(), name);
    xmlNodePtr node = name ? firstElementChild(root, name) : nullptr;
    if (!node) {
        warn("getConfig(): No XML Doc currently created");
        return m_sConfig.c_str();
    }
    std::string text = serialise(m_poDoc, node);
    if (text.empty()) {
        warn("getConfig(): XML Doc has 0 size. (%s)", lastErrorText().c_str());
        return m_sConfig.c_str();
    }
    m_sConfig = std::move(text);
    return m_sConfig.c_str();
}

// The root element of the new text goes inside the named sub-node, not in its place. With name Net
// and a text whose root is port, a port already in Net is replaced and a missing one is appended.
// Returns 0 or -1, and throws when no document is held.
int ZTXmlParams::setSubNodeConfig(const char* name, const std::string& xml) {
    xmlNodePtr root = m_poDoc ? xmlDocGetRootElement(m_poDoc) : nullptr;
    if (!root) throw new JXmlParamsError(__FILE__, __LINE__, m_sRootName.c_str(), name);
    xmlNodePtr subNode = name ? firstElementChild(root, name) : nullptr;
    if (!subNode) {
        warn("setSubNodeConfig(): No sub-node named %s.", name ? name : "");
        return -1;
    }
    xmlDocPtr newDoc = read(xml.data(), static_cast<int>(xml.size()));
    xmlNodePtr newRoot = newDoc ? xmlDocGetRootElement(newDoc) : nullptr;
    if (!newRoot) {
        if (newDoc) xmlFreeDoc(newDoc);
        return -1;
    }
    // newRoot belongs to newDoc, which is freed below, so a deep copy bound to m_poDoc enters the
    // tree instead.
    xmlNodePtr copy = xmlDocCopyNode(newRoot, m_poDoc, 1);
    int result = 0;
    if (!copy) {
        result = -1;
    } else if (xmlNodePtr old = firstElementChild(subNode, C(newRoot->name))) {
        // xmlReplaceNode unlinks the old node but does not free it, so that is done on the next
        // line.
        xmlReplaceNode(old, copy);
        xmlFreeNode(old);
    } else if (!xmlAddChild(subNode, copy)) {
        // A copy that could not be linked has no owner and would leak.
        xmlFreeNode(copy);
        result = -1;
    }
    xmlFreeDoc(newDoc);
    return result;
}

// Leaves a document with a bare root element called m_sRootName. The parameters are gone, and node
// pointers into the old tree are invalid.
void ZTXmlParams::resetDocument() {
    if (m_poDoc) xmlFreeDoc(m_poDoc);
    m_poDoc = xmlNewDoc(X("1.0"));
    xmlDocSetRootElement(m_poDoc, xmlNewNode(nullptr, X(m_sRootName.c_str())));
}

// ---- grammar -------------------------------------------------------------------

void ZTXmlParams::startSchema(bool withRootElement, const char* rootName, const char* subNodeName) {
    // Builds the opening of the grammar; endSchemaCreation adds the closing tag, so definitions
    // can go in between. With null names, the start rule is an element PARAMETERS holding zero or
    // more references to Sub1. Without a root element it refers directly to a definition named
    // like m_sRootName, which has to follow.
    m_sRootName = rootName ? rootName : "PARAMETERS";
    std::string sub = subNodeName ? subNodeName : "Sub1";
    m_sSchemaText = std::string("<?xml version=\"1.0\"?><grammar xmlns=\"") + kRelaxNGNamespace +
                    "\" datatypeLibrary=\"" + kDatatypesNamespace + "\"><start>";
    if (withRootElement)
        m_sSchemaText += "<element name=\"" + m_sRootName + "\"><zeroOrMore><ref name=\"" + sub +
                         "\"/></zeroOrMore></element></start>";
    else
        m_sSchemaText += "<ref name=\"" + m_sRootName + "\"/></start>";
}

// Begins again from m_sSchemaText and discards a buffer left by an earlier start. The schema in
// force stays untouched until endSchemaCreation succeeds.
bool ZTXmlParams::startSchemaCreation() {
    if (m_poSchemaBuffer) xmlBufferFree(m_poSchemaBuffer);
    m_poSchemaBuffer = xmlBufferCreate();
    if (!m_poSchemaBuffer) {
        warn("startSchemaCreation(): Could not create the Schema buffer (%s).", lastErrorText().c_str());
        return false;
    }
    xmlBufferCat(m_poSchemaBuffer, X(m_sSchemaText.c_str()));
    return true;
}

// Works between startSchemaCreation and endSchemaCreation, while the buffer exists. The text goes
// in as it stands, so it must consist of well-formed definitions. Null adds nothing and still
// counts as success.
bool ZTXmlParams::appendSchemaText(const char* text) {
    if (!m_poSchemaBuffer) return false;
    if (text) xmlBufferCat(m_poSchemaBuffer, X(text));
    return true;
}

bool ZTXmlParams::endSchemaCreation() {
    if (!m_poSchemaBuffer) return false;
    xmlBufferCat(m_poSchemaBuffer, X("</grammar>"));
    xmlResetLastError();
    xmlDocPtr doc = parseText(C(xmlBufferContent(m_poSchemaBuffer)), xmlBufferLength(m_poSchemaBuffer));
    // Released whether or not the text parsed, so after a failure the work begins again at
    // startSchemaCreation.
    xmlBufferFree(m_poSchemaBuffer);
    m_poSchemaBuffer = nullptr;
    if (!doc) {
        warn("endSchemaCreation(): Error parsing the given XML Schema (%s).", lastErrorText().c_str());
        return false;
    }
    // The exchange waits for a successful parse, so a failure keeps the previous schema. The
    // parsed grammar goes with the old tree, otherwise validate would still apply the old rules.
    dropGrammar();
    if (m_poSchemaDoc) xmlFreeDoc(m_poSchemaDoc);
    m_poSchemaDoc = doc;
    return true;
}

// The second step is skipped when no buffer could be made. The result has a start rule but no
// definitions yet; those are added to the tree later.
bool ZTXmlParams::createSchema() { return startSchemaCreation() && endSchemaCreation(); }

// Returns -1 for text that does not parse and -2 for XML that is no usable grammar, both leaving
// no schema. With -3 the new schema is in force and it is the held document that does not fit it.
int ZTXmlParams::setSchema(const std::string& relaxNG) {
    dropGrammar();
    if (m_poSchemaDoc) xmlFreeDoc(m_poSchemaDoc);
    m_poSchemaDoc = read(relaxNG.data(), static_cast<int>(relaxNG.size()));
    if (!m_poSchemaDoc) return -1;
    // Parsing the grammar now instead of at the first validation is what makes the -2 answer
    // possible.
    if (!grammar()) {
        xmlFreeDoc(m_poSchemaDoc);
        m_poSchemaDoc = nullptr;
        return -2;
    }
    if (m_poDoc && !validate(m_poDoc)) return -3;
    return 0;
}

// Works like getConfig but with a string of its own, so fetching the schema does not disturb a
// pointer from getConfig. A failure again returns the previous text.
const char* ZTXmlParams::getSchema() {
    if (!m_poSchemaDoc) {
        warn("getSchema(): No XML Schema Doc currently created");
        return m_sSchemaCache.c_str();
    }
    std::string text = dumpDocument(m_poSchemaDoc, true);
    if (text.empty()) {
        warn("getSchema(): XML Schema Doc has 0 size. (%s)", lastErrorText().c_str());
        return m_sSchemaCache.c_str();
    }
    m_sSchemaCache = std::move(text);
    return m_sSchemaCache.c_str();
}

// Unlisted type numbers fall back to string, which sets no limit on the content.
std::string ZTXmlParams::schemaTypeName(int type) {
    switch (type) {
        case TypeInteger: return "integer";
        case TypeNonNegativeInteger: return "nonNegativeInteger";
        case TypePositiveInteger: return "positiveInteger";
        case TypeDouble: return "double";
        case TypeBoolean: return "boolean";
        case TypeLong: return kKnowsLongType ? "long" : "string";
        default: return "string";
    }
}

// Appends the rule for one element to parent. minOrChoices has two meanings: for TypeString it is
// a list separated by semicolons, for the other types the lowest value allowed. Null and empty
// limits are left out of the rule.
void ZTXmlParams::addSchemaParam(const char* name, xmlNodePtr parent, int type, bool optional, bool dynamic,
                                 const char* minOrChoices, const char* max) {
    if (!parent || !name) return;
    // Moves the rule inside an optional wrapper, so that a document without the parameter stays
    // valid.
    if (optional) parent = newChildElement(parent, "optional");
    xmlNodePtr element = newNamedChild(parent, "element", name);
    // The attribute is optional in its turn, so marked and unmarked parameters both fit.
    if (dynamic) newNamedChild(newChildElement(element, "optional"), "attribute", "dynamic");
    if (type != TypeString) {
        xmlNodePtr data = newChildElement(element, "data");
        xmlNewProp(data, X("type"), X(schemaTypeName(type).c_str()));
        if (minOrChoices && *minOrChoices) {
            // xmlNewTextChild escapes special characters in the value, which xmlNewChild would not
            // do.
            xmlNodePtr param = xmlNewTextChild(data, data->ns, X("param"), X(minOrChoices));
            xmlNewProp(param, X("name"), X("minInclusive"));
        }
        if (max && *max) {
            xmlNodePtr param = xmlNewTextChild(data, data->ns, X("param"), X(max));
            xmlNewProp(param, X("name"), X("maxInclusive"));
        }
        return;
    }
    if (minOrChoices && *minOrChoices) {
        xmlNodePtr choice = newChildElement(element, "choice");
        std::string list = minOrChoices;
        std::string::size_type start = 0;
        // Takes the text up to the next semicolon, and on the last pass what remains. "low;high"
        // gives two values; "low;" gives low and an empty one.
        for (;;) {
            std::string::size_type end = list.find(';', start);
            std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            xmlNewTextChild(choice, choice->ns, X("value"), X(item.c_str()));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return;
    }
    xmlNodePtr data = newChildElement(element, "data");
    xmlNewProp(data, X("type"), X("string"));
}

// Makes a schema on demand, so definitions can be added without a call to setSchema first. Null
// means that none could be made.
xmlNodePtr ZTXmlParams::grammarRoot() {
    if (!m_poSchemaDoc) createSchema();
    return m_poSchemaDoc ? xmlDocGetRootElement(m_poSchemaDoc) : nullptr;
}

// For subpath Net this adds one more definition of Sub1: an optional element Net holding one or
// more references to ParamNet. The interleave attribute joins definitions of the same name and
// lets their content come in any order, so sub-nodes can be added one at a time.
void ZTXmlParams::addSubNodeDefinition(xmlNodePtr grammarRoot, const char* subpath) {
    if (!grammarRoot || !subpath || !*subpath) return;
    std::string paramDefine = std::string("Param") + subpath;
    // A ParamNet definition is taken as the sign that the element rule for Net exists, so it is
    // not added twice.
    if (findChildByNameAttribute("define", paramDefine.c_str(), grammarRoot, XML_ELEMENT_NODE)) return;
    xmlNodePtr define = newNamedChild(grammarRoot, "define", "Sub1");
    xmlNewProp(define, X("combine"), X("interleave"));
    xmlNodePtr element = newNamedChild(newChildElement(define, "optional"), "element", subpath);
    newNamedChild(newChildElement(element, "oneOrMore"), "ref", paramDefine.c_str());
}

void ZTXmlParams::addSubNodeDefinition(const char* subpath) {
    xmlNodePtr root = grammarRoot();
    // The parsed grammar reflects the tree as it was, so it has to go when the tree changes.
    dropGrammar();
    addSubNodeDefinition(root, subpath);
}

void ZTXmlParams::addParamDefinition(const char* name, const char* subpath, int type, const char* minOrChoices,
                                     const char* max) {
    xmlNodePtr root = grammarRoot();
    if (!root) return;
    dropGrammar();
    // Parameters of sub-node Net collect in the definition ParamNet, those directly below the root
    // in Sub1.
    std::string defineName = subpath && *subpath ? std::string("Param") + subpath : std::string("Sub1");
    xmlNodePtr define = newNamedChild(root, "define", defineName.c_str());
    xmlNewProp(define, X("combine"), X("interleave"));
    // Both flags are fixed: the rule allows the parameter to be absent and to carry the dynamic
    // attribute, however the element itself was created.
    addSchemaParam(name, newChildElement(define, "optional"), type, true, true, minOrChoices, max);
}

void ZTXmlParams::addBoolParamDefinition(const char* name, const char* subpath) {
    // The sub-node comes first. Once the parameter has made its definition, addSubNodeDefinition
    // would find it and skip the element rule.
    addSubNodeDefinition(subpath);
    addParamDefinition(name, subpath, TypeBoolean, nullptr, nullptr);
}

namespace {

// Type and lower bound text of a lower bound, as the grammar writes it.
void lowerBound(int bound, int& type, std::string& min) {
    // The type carries the bound where it can: 1 becomes positiveInteger and 0 nonNegativeInteger,
    // both with min left as it was. A bound of 5 gives positiveInteger with minimum 5, and -3
    // gives integer with minimum -3.
    if (bound >= 2) {
        type = ZTXmlParams::TypePositiveInteger;
        min = std::to_string(bound);
    } else if (bound == 1) {
        type = ZTXmlParams::TypePositiveInteger;
    } else if (bound == 0) {
        type = ZTXmlParams::TypeNonNegativeInteger;
    } else {
        type = ZTXmlParams::TypeInteger;
        min = std::to_string(bound);
    }
}

}  // namespace

void ZTXmlParams::addIntegerParamDefinition(const char* name, const char* subpath, int boundKind, int bound1,
                                            int bound2) {
    addSubNodeDefinition(subpath);
    int type = TypeInteger;
    std::string min, max;
    // Kind 1 is a lower bound, 2 an upper bound, 3 both, and other numbers mean no bound. Kind 2
    // takes its limit from bound1, not bound2. Kind 3 with 0 and 10 gives nonNegativeInteger with
    // a maximum of 10.
    switch (boundKind) {
        case 1: lowerBound(bound1, type, min); break;
        case 2: max = std::to_string(bound1); break;
        case 3:
            lowerBound(bound1, type, min);
            max = std::to_string(bound2);
            break;
        default: break;
    }
    addParamDefinition(name, subpath, type, min.c_str(), max.c_str());
}

void ZTXmlParams::addDoubleParamDefinition(const char* name, const char* subpath, int boundKind, double bound1,
                                           double bound2) {
    addSubNodeDefinition(subpath);
    std::string min, max;
    // The same kinds as for integers, but the type stays double. The limits pass through
    // doubleText and so carry its rounding.
    switch (boundKind) {
        case 1: min = doubleText(bound1); break;
        case 2: max = doubleText(bound1); break;
        case 3:
            min = doubleText(bound1);
            max = doubleText(bound2);
            break;
        default: break;
    }
    addParamDefinition(name, subpath, TypeDouble, min.c_str(), max.c_str());
}

void ZTXmlParams::addSchemaDefinition(const char* name, const char* subpath, const char* choices) {
    if (!m_poSchemaDoc) createSchema();
    // TypeString makes addSchemaParam read this text as choices instead of a minimum.
    addParamDefinition(name, subpath, TypeString, choices, nullptr);
}

// Goes with each replacement or edit of m_poSchemaDoc. With nothing parsed it does nothing, so
// callers need not check.
void ZTXmlParams::dropGrammar() {
    if (m_poGrammar) xmlRelaxNGFree(m_poGrammar);
    m_poGrammar = nullptr;
}

// The parsed grammar of the schema document, parsed on first use. Warnings
// name what failed; null then.
xmlRelaxNGPtr ZTXmlParams::grammar() {
    // Gives back the kept grammar, or null when there is no schema. A failed parse is not
    // remembered, so the next call tries and warns again.
    if (m_poGrammar || !m_poSchemaDoc) return m_poGrammar;
    xmlResetLastError();
    xmlRelaxNGParserCtxtPtr parser = xmlRelaxNGNewDocParserCtxt(m_poSchemaDoc);
    if (!parser) {
        warn("validate(): Could not create a Relax-NG parser context. (%s)", lastErrorText().c_str());
        return nullptr;
    }
    // The parser context takes handlers of its own, so they are silenced here too. The details
    // still reach lastErrorText.
    xmlRelaxNGSetParserErrors(parser, ZTXml::silentGeneric, ZTXml::silentGeneric, nullptr);
    xmlRelaxNGSetParserStructuredErrors(parser, ZTXml::silentStructured, nullptr);
    m_poGrammar = xmlRelaxNGParse(parser);
    xmlRelaxNGFreeParserCtxt(parser);
    if (!m_poGrammar) warn("validate(): Error parsing Relax-NG schema. (%s)", lastErrorText().c_str());
    return m_poGrammar;
}

bool ZTXmlParams::validate(xmlDocPtr doc) {
    // Without a schema there are no rules to break, so the answer is true even for a null
    // document. validateParams treats the same state as a failure.
    if (!m_poSchemaDoc) return true;
    xmlRelaxNGPtr schema = grammar();
    if (!schema) return false;
    xmlResetLastError();
    xmlRelaxNGValidCtxtPtr valid = xmlRelaxNGNewValidCtxt(schema);
    if (!valid) {
        warn("validate(): Could not create a valid Relax-NG context. (%s)", lastErrorText().c_str());
        return false;
    }
    xmlRelaxNGSetValidErrors(valid, ZTXml::silentGeneric, ZTXml::silentGeneric, nullptr);
    xmlRelaxNGSetValidStructuredErrors(valid, ZTXml::silentStructured, nullptr);
    // A null document shares -1 with internal library errors. 0 means valid, and a positive number
    // is the error code that goes into the warning.
    int result = doc ? xmlRelaxNGValidateDoc(valid, doc) : -1;
    xmlRelaxNGFreeValidCtxt(valid);
    if (result == 0) return true;
    if (result == -1)
        warn("validate(): Internal XML API error. (%s)", lastErrorText().c_str());
    else
        warn("validate(): Validation error #%d (%s).", result, lastErrorText().c_str());
    return false;
}

bool ZTXmlParams::validateParams() {
    if (!m_poDoc) {
        warn("validateParams(): No doc to validate!)");
        return false;
    }
    if (!m_poSchemaDoc) {
        warn("validateParams(): No schema to validate against!)");
        return false;
    }
    // The document is kept when it fails: the caller decides what to do
    // with a setup that does not fit, and nothing is lost meanwhile.
    return validate(m_poDoc);
}

// ---- typed access ----------------------------------------------------------------

std::string ZTXmlParams::integerText(int value) { return std::to_string(value); }

std::string ZTXmlParams::doubleText(double value) {
    // Default stream formatting keeps six significant digits: 0.12345678 becomes 0.123457 and
    // 2500000.0 becomes 2.5e+06. doubleFromNode reads both notations.
    std::ostringstream out;
    out << value;
    return out.str();
}

int ZTXmlParams::getIntegerParam(const char* name, const char* subpath) {
    int value = 0;
    // A missing element and unreadable content throw the same error. In the second case
    // integerFromNode has already logged the text, so the log tells them apart.
    if (!integerFromNode(findNode(name, splitSubNodePath(subpath)), value))
        throw new JXmlParamsError(__FILE__, __LINE__, name, subpath);
    return value;
}

bool ZTXmlParams::getBoolParam(const char* name, const char* subpath) {
    bool value = false;
    if (!boolFromNode(findNode(name, splitSubNodePath(subpath)), value))
        throw new JXmlParamsError(__FILE__, __LINE__, name, subpath);
    return value;
}

double ZTXmlParams::getDoubleParam(const char* name, const char* subpath) {
    double value = 0;
    if (!doubleFromNode(findNode(name, splitSubNodePath(subpath)), value))
        throw new JXmlParamsError(__FILE__, __LINE__, name, subpath);
    return value;
}

std::string ZTXmlParams::getStringParam(const char* name, const char* subpath) {
    std::string value;
    // Empty text is a valid value and does not throw; a missing element or a failed read does.
    if (!stringFromNode(findNode(name, splitSubNodePath(subpath)), value))
        throw new JXmlParamsError(__FILE__, __LINE__, name, subpath);
    return value;
}

// Changes an existing element and answers false when there is none; adding one is left to the
// create functions. The new text is not checked against the schema here, so validateParams has to
// be called for that.
bool ZTXmlParams::setParamText(const char* name, const char* subpath, const std::string& text) {
    xmlNodePtr node = findNode(name, splitSubNodePath(subpath));
    if (!node) return false;
    setNodeText(node, text);
    return true;
}

bool ZTXmlParams::setIntegerParam(const char* name, const char* subpath, int value) {
    return setParamText(name, subpath, integerText(value));
}
bool ZTXmlParams::setBoolParam(const char* name, const char* subpath, bool value) {
    return setParamText(name, subpath, value ? "true" : "false");
}
bool ZTXmlParams::setDoubleParam(const char* name, const char* subpath, double value) {
    return setParamText(name, subpath, doubleText(value));
}
bool ZTXmlParams::setStringParam(const char* name, const char* subpath, const char* value) {
    // Null is stored as empty text, so it clears the value instead of failing.
    return setParamText(name, subpath, value ? value : "");
}

namespace {

// The common steps of creating a parameter: an existing element of that name
// is updated (also when its content did not read, so that no second element
// of the same name appears); otherwise the element and its definition are
// made.
template <class Read, class Same, class Define>
void createParam(ZTXmlParams& params, const char* function, const char* name, const char* subpath,
                 const std::string& text, bool dynamic, Read readValue, Same same, Define define) {
    bool existing = false;
    // Stays false when the read throws, so that unreadable content is overwritten further down.
    bool equal = false;
    try {
        equal = same(readValue());
        existing = true;
    } catch (JError* e) {
        logCaught(e);
        // The getters throw for two reasons, no element or content that did not convert. findNode
        // settles which one it was.
        existing = params.findNode(name, ZTXmlParams::splitSubNodePath(subpath)) != nullptr;
    }
    // Only the text may change here. The dynamic mark and the grammar rule stay as they are,
    // whatever the caller passed for them.
    if (existing) {
        warn("%s(): a parameter named %s already exists under subpath %s!!!", function, name, subpath ? subpath : "");
        if (!equal) params.setStringParam(name, subpath, text.c_str());
        return;
    }
    std::vector<std::string> attributes;
    if (dynamic) attributes.push_back("dynamic");
    // A null subpath becomes a path of one empty name. insertNode stops at it, so the element
    // lands directly below the root.
    params.createParamNode(name, ZTXmlPath(subpath ? subpath : ""), text.c_str(), attributes);
    // Reached for new elements only, once the node is in the tree.
    define();
}

}  // namespace

int ZTXmlParams::createIntegerParam(const char* name, const char* subpath, int value, bool dynamic, int boundKind,
                                    int bound1, int bound2, bool addDefinition) {
    // Reading, comparing and defining are handed over as small functions, so the order of steps
    // lives in createParam alone. The return value is the argument itself, whether the element was
    // made, updated or already equal.
    createParam(
        *this, "createIntegerParam", name, subpath, integerText(value), dynamic,
        [&] { return getIntegerParam(name, subpath); }, [&](int v) { return v == value; },
        [&] {
            if (definesCreatedParam(addDefinition)) addIntegerParamDefinition(name, subpath, boundKind, bound1, bound2);
        });
    return value;
}

uint64_t ZTXmlParams::createLongParam(const char* name, const char* subpath, uint64_t value, bool dynamic,
                                      int boundKind, int bound1, int bound2) {
    // The value covers the unsigned 64-bit range, but the bounds are int and the rule added is the
    // one for integers, not TypeLong.
    createParam(
        *this, "createLongParam", name, subpath, std::to_string(value), dynamic,
        [&] { return getLongParam(name, subpath); }, [&](uint64_t v) { return v == value; },
        [&] { addIntegerParamDefinition(name, subpath, boundKind, bound1, bound2); });
    return value;
}

double ZTXmlParams::createDoubleParam(const char* name, const char* subpath, double value, bool dynamic, int boundKind,
                                      double bound1, double bound2) {
    createParam(
        *this, "createDoubleParam", name, subpath, doubleText(value), dynamic,
        [&] { return getDoubleParam(name, subpath); }, [&](double v) { return v == value; },
        [&] { addDoubleParamDefinition(name, subpath, boundKind, bound1, bound2); });
    return value;
}

bool ZTXmlParams::createBooleanParam(const char* name, const char* subpath, bool value, bool dynamic) {
    createParam(
        *this, "createBooleanParam", name, subpath, value ? "true" : "false", dynamic,
        [&] { return getBoolParam(name, subpath); }, [&](bool v) { return v == value; },
        [&] { addBoolParamDefinition(name, subpath); });
    return value;
}

const char* ZTXmlParams::createStringParam(const char* name, const char* subpath, const char* value, bool dynamic,
                                           const char* choices, bool addDefinition) {
    // Null is stored as empty text, while the return value is the caller's own pointer, null
    // included.
    std::string text = value ? value : "";
    createParam(
        *this, "createStringParam", name, subpath, text, dynamic, [&] { return getStringParam(name, subpath); },
        [&](const std::string& v) { return v == text; },
        [&] {
            if (definesCreatedParam(addDefinition)) addSchemaDefinition(name, subpath, choices);
        });
    return value;
}

bool ZTXmlParams::isDynamic(const char* name, const char* subpath) {
    xmlNodePtr node = findNode(name, splitSubNodePath(subpath));
    // The presence of the attribute is the mark. Its value is not looked at, so even an empty one
    // counts.
    return node && xmlHasProp(node, X("dynamic"));
}

void ZTXmlParams::setDynamic(const char* name, const char* subpath, bool dynamic) {
    xmlNodePtr node = findNode(name, splitSubNodePath(subpath));
    if (!node) return;
    // The lookup keeps a second call from adding the attribute twice or removing one that is not
    // there. A missing element is passed over without a warning.
    xmlAttrPtr attribute = xmlHasProp(node, X("dynamic"));
    if (dynamic && !attribute) xmlNewProp(node, X("dynamic"), X(""));
    if (!dynamic && attribute) xmlRemoveProp(attribute);
}

bool ZTXmlParams::isLeafNode(const char* name, const char* subpath) {
    xmlNodePtr node = findNode(name, splitSubNodePath(subpath));
    if (!node) return false;
    // Looks at the first child alone: no child or a text node means leaf. A missing element was
    // already answered with false.
    return !node->children || node->children->type == XML_TEXT_NODE;
}

std::list<std::string> ZTXmlParams::getParamNames(const char* subpath) {
    xmlNodePtr node = m_poDoc ? xmlDocGetRootElement(m_poDoc) : nullptr;
    if (!node) throw new JXmlParamsError(__FILE__, __LINE__, m_sRootName.c_str(), subpath);
    // The path rules are those of getConfig, but a path that leads nowhere gives an empty list
    // instead of an error. Names come in document order and repeat when elements do.
    if (subpath && m_sRootName != subpath) {
        for (const std::string& name : ZTXmlPath(subpath)) {
            node = firstElementChild(node, name);
            if (!node) return {};
        }
    }
    return getChildNames(node, XML_ELEMENT_NODE);
}

// ---- merging ----------------------------------------------------------------------

// Validates a freshly parsed document and merges it in (or adopts it when
// nothing is held yet); the document is consumed either way.
int ZTXmlParams::mergeParsed(xmlDocPtr newDoc, const char* caller) {
    // read or open has already logged why there is no document.
    if (!newDoc) return -1;
    // Checked before the merge, so a document that breaks the schema does not touch the held one.
    if (m_poSchemaDoc && !validate(newDoc)) {
        xmlFreeDoc(newDoc);
        return -2;
    }
    if (!m_poDoc) {
        // Ownership passes to this object, so newDoc must not be freed on this path.
        m_poDoc = newDoc;
        return 0;
    }
    int result = merge(newDoc);
    if (result == MergeFailed) warn("%s(): Merge failed!", caller);
    xmlFreeDoc(newDoc);
    return result;
}

int ZTXmlParams::mergeFromXMLContent(const std::string& xml) {
    return mergeParsed(read(xml.data(), static_cast<int>(xml.size())), "mergeFromXMLContent");
}

int ZTXmlParams::mergeFromXMLFile(const char* fileName) { return mergeParsed(open(fileName), "mergeFromXMLFile"); }

int ZTXmlParams::mergeFromParams(const ZTXmlParams* other) {
    if (!other) return MergeFailed;
    // If the other object holds no document, validate gets null and the answer is -2.
    if (m_poSchemaDoc && !validate(other->m_poDoc)) return -2;
    if (!m_poDoc) {
        // The other object keeps its document, so adoption takes a deep copy where mergeParsed can
        // take the pointer.
        m_poDoc = other->m_poDoc ? xmlCopyDoc(other->m_poDoc, 1) : nullptr;
        return 0;
    }
    int result = merge(other->m_poDoc);
    if (result == MergeFailed) warn("mergeFromXMLFile(): Merge failed!");
    return result;
}

int ZTXmlParams::merge(xmlDocPtr newDoc) {
    xmlNodePtr currentRoot = m_poDoc ? xmlDocGetRootElement(m_poDoc) : nullptr;
    xmlNodePtr newRoot = newDoc ? xmlDocGetRootElement(newDoc) : nullptr;
    if (!currentRoot || !newRoot) {
        if (currentRoot)
            warn("merge(): New Document has no root node.");
        else if (newRoot)
            warn("merge(): Internal Param Document has no root node.");
        else
            warn("merge(): Both documents have no root node.");
        return MergeFailed;
    }
    // A copy rather than text, so that restoring cannot fail.
    xmlDocPtr saved = xmlCopyDoc(m_poDoc, 1);
    // Without the copy there would be no way back, so the merge is not begun.
    if (!saved) return MergeFailed;
    // Depth 1 lets one level below the root be merged child by child. With port inside Net, Net is
    // entered at depth 0, and there port is replaced as a whole.
    int result = mergeNodes(currentRoot, newRoot, false, 1);
    if (result == MergeFailed) {
        // Some parameters may have been replaced before the failure, so the whole tree is
        // exchanged for the copy. Node pointers taken before the call are then invalid.
        xmlFreeDoc(m_poDoc);
        m_poDoc = saved;
    } else {
        xmlFreeDoc(saved);
    }
    return result;
}

namespace {

// A parameter as the merge sees it: no children or one text child.
bool isLeaf(xmlNodePtr node) {
    // children equal to last means exactly one child, so text mixed with elements is no leaf.
    return !node->children || (node->children == node->last && node->children->type == XML_TEXT_NODE);
}

bool hasElementChild(xmlNodePtr node) {
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}

}  // namespace

int ZTXmlParams::mergeNodes(xmlNodePtr dst, xmlNodePtr src, bool force, int depth) {
    // force passes a dynamic mark down to what lies below the marked node, so changes there do not
    // ask for a restart.
    if (!force && xmlHasProp(dst, X("dynamic"))) force = true;
    int result = MergeApplied;
    for (xmlNodePtr c = src->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // Parameters the source leaves out keep their values, but a name the target lacks fails
        // the whole merge. Source elements sharing a name go to the same first match, so the last
        // one wins where they are replaced.
        xmlNodePtr d = firstElementChild(dst, C(c->name));
        if (!d) {
            warn("mergeNodes(): Source document has no element Node named %s under Node %s.", C(c->name), C(dst->name));
            return MergeFailed;
        }
        int r;
        // An empty parameter is still a parameter: it is replaced like one
        // unless the new document brings elements inside it.
        if (depth <= 0 || (isLeaf(d) && !(d->children == nullptr && hasElementChild(c)))) {
            // A separate variable, because replaceNodes moves it on to the next sibling and frees
            // the node that d points to.
            xmlNodePtr position = d;
            r = replaceNodes(position, c, force);
        } else {
            // An empty target that is to receive elements also comes here and fails one level
            // down, as it has no children to match them.
            r = mergeNodes(d, c, force, depth - 1);
        }
        if (r == MergeFailed) return MergeFailed;
        result *= r;
    }
    return result;
}

int ZTXmlParams::mergeNodesAllRecursive(xmlNodePtr dst, xmlNodePtr src, bool force) {
    if (!force && xmlHasProp(dst, X("dynamic"))) force = true;
    int result = MergeApplied;
    // The cursor moves forward only, so source elements have to follow the target's order. With a
    // and then b in the target, a source of b and then a fails at a, because the search resumes
    // behind b.
    xmlNodePtr cursor = dst->children;
    for (xmlNodePtr c = src->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            xmlNodePtr d = findSiblingNode(C(c->name), cursor, XML_ELEMENT_NODE);
            if (!d) {
                warn("mergeNodesAllRecursive(): Source document has no element Node named %s under Node %s.",
                     C(c->name), C(dst->name));
                return MergeFailed;
            }
            cursor = d->next;
            int r = mergeNodesAllRecursive(d, c, force);
            if (r == MergeFailed) return MergeFailed;
            result *= r;
        } else if (c->type == XML_TEXT_NODE) {
            // No sibling is left to exchange. New text for an element without children therefore
            // fails.
            if (!cursor) return MergeFailed;
            // libxml2 gives text nodes a common name, so replaceNodes can find the next text
            // sibling by name just as it finds elements.
            result = replaceNodes(cursor, c, force);
            if (result == MergeFailed) return MergeFailed;
        }
    }
    return result;
}

int ZTXmlParams::replaceNodes(xmlNodePtr& position, xmlNodePtr src, bool force) {
    // src stays in its own document. The copy is bound to the target's document before it is
    // linked there.
    xmlNodePtr copy = xmlDocCopyNode(src, position ? position->doc : nullptr, 1);
    xmlNodePtr target = nullptr;
    // The search begins at position itself, so siblings before it are not considered.
    for (xmlNodePtr n = position; n; n = n->next)
        if (nameIs(n, C(src->name))) {
            target = n;
            break;
        }
    if (!target) {
        warn("replaceNodes(): Source document has no text Node named %s under Node %s.", C(src->name),
             position && position->name ? C(position->name) : "");
        if (copy) xmlFreeNode(copy);
        return MergeFailed;
    }
    if (!copy) {
        warn("replaceNodes(): Could not copy text Node named %s in new document.", C(src->name));
        return MergeFailed;
    }
    // Read now because target is freed below. A caller walking the siblings goes on from here.
    position = target->next;
    // Comparing needs both nodes intact, so it comes before the exchange.
    bool changed = compareNodes(target, copy);
    bool dynamic = target->type == XML_ELEMENT_NODE && xmlHasProp(target, X("dynamic"));
    // A restart is asked for when the content changed and neither force nor a mark on the element
    // covers it. Port 80 over 80 is simply applied; 81 over 80 needs a restart unless it is
    // dynamic.
    int result = (!force && !dynamic && changed) ? MergeNeedsRestart : MergeApplied;
    // The mark belongs to the held document. A source that does not mention it must not turn a
    // dynamic parameter into a fixed one.
    if (dynamic && !xmlHasProp(copy, X("dynamic"))) xmlNewProp(copy, X("dynamic"), X(""));
    xmlReplaceNode(target, copy);
    xmlFreeNode(target);
    return result;
}

bool ZTXmlParams::compareNodes(xmlNodePtr a, xmlNodePtr b) {
    // The result is true when the nodes differ. Two nulls are equal, while a single null is a
    // difference.
    if (!a || !b) return a != b;
    return differ(a, b, 0);
}

// ---- node functions --------------------------------------------------------------

xmlNodePtr ZTXmlParams::findNode(const char* name, const std::optional<ZTXmlPath>& path) {
    xmlNodePtr node = m_poDoc ? xmlDocGetRootElement(m_poDoc) : nullptr;
    if (!node || !name) return nullptr;
    // Each step must be a direct child element, and a missing one ends the search. Without a path
    // the name is looked for among the root's own children.
    if (path)
        for (const std::string& step : *path) {
            node = firstElementChild(node, step);
            if (!node) return nullptr;
        }
    return findChildNode(name, node, 0);
}

xmlNodePtr ZTXmlParams::findChildNode(const char* name, xmlNodePtr parent, int nodeType) {
    return parent ? findSiblingNode(name, parent->children, nodeType) : nullptr;
}

// Starts with the given node itself, which lets findChildNode pass the first child and the merge
// pass its cursor.
xmlNodePtr ZTXmlParams::findSiblingNode(const char* name, xmlNodePtr node, int nodeType) {
    for (; node; node = node->next)
        if (nameIs(node, name) && (nodeType == 0 || node->type == nodeType)) return node;
    return nullptr;
}

xmlNodePtr ZTXmlParams::findChildByNameAttribute(const char* elementName, const char* nameValue, xmlNodePtr parent,
                                                 int nodeType) {
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next) {
        // Grammar elements such as define share one tag name, so the tag alone is not enough and
        // the name attribute below decides.
        if (!nameIs(c, elementName) || (nodeType != 0 && c->type != nodeType) || c->type != XML_ELEMENT_NODE) continue;
        xmlChar* value = xmlGetProp(c, X("name"));
        bool match = value && nameValue && xmlStrEqual(value, X(nameValue));
        // xmlGetProp hands out a string of its own, so the comparison result is kept and the
        // string freed before returning.
        xmlFree(value);
        if (match) return c;
    }
    return nullptr;
}

// Gives the first node of the result. Null covers a missing document, an invalid expression, a
// result that is no node set and an empty set. An element found stays owned by the document and
// must not be freed by the caller.
xmlNodePtr ZTXmlParams::findNodeByXPath(const char* expression) {
    if (!m_poDoc || !xmlDocGetRootElement(m_poDoc) || !expression) return nullptr;
    xmlXPathContextPtr context = xmlXPathNewContext(m_poDoc);
    if (!context) return nullptr;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expression), context);
    xmlNodePtr node = nullptr;
    if (result && result->type == XPATH_NODESET && result->nodesetval && result->nodesetval->nodeNr > 0)
        node = result->nodesetval->nodeTab[0];
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return node;
}

std::list<std::string> ZTXmlParams::getChildNames(xmlNodePtr node, int nodeType) {
    std::list<std::string> names;
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (nodeType == 0 || c->type == nodeType) names.push_back(c->name ? C(c->name) : "");
    return names;
}

void ZTXmlParams::insertNode(xmlNodePtr node, const std::optional<ZTXmlPath>& path) {
    // A missing document or root is made on the spot, so parameters can be created in an object
    // that holds nothing yet.
    if (!m_poDoc || !xmlDocGetRootElement(m_poDoc)) resetDocument();
    xmlNodePtr parent = xmlDocGetRootElement(m_poDoc);
    if (path) {
        auto it = path->begin();
        // Follows the path as far as it exists, and the loop after it creates the rest. For A\B\C
        // with A present, B and C are made below A.
        for (; it != path->end(); ++it) {
            xmlNodePtr next = firstElementChild(parent, *it);
            if (!next) break;
            parent = next;
        }
        // An empty name ends the creation, so no element without a name is made.
        for (; it != path->end() && !it->empty(); ++it) parent = xmlNewChild(parent, nullptr, X(it->c_str()), nullptr);
    }
    // From here on the tree owns the node.
    xmlAddChild(parent, node);
}

xmlNodePtr ZTXmlParams::addElement(const char* name, const std::optional<ZTXmlPath>& path) {
    xmlNodePtr node = xmlNewNode(nullptr, X(name));
    insertNode(node, path);
    // The pointer is for further work on the element; the document frees it.
    return node;
}

xmlNodePtr ZTXmlParams::createParamNode(const char* name, const std::optional<ZTXmlPath>& path, const char* content,
                                        const std::vector<std::string>& attributeNames) {
    xmlNodePtr node = xmlNewNode(nullptr, X(name));
    // Empty content adds no text node, so the element stays without children, which still counts
    // as a leaf in the merge.
    if (content && *content) xmlNodeAddContent(node, X(content));
    for (const std::string& attribute : attributeNames) xmlNewProp(node, X(attribute.c_str()), X(""));
    insertNode(node, path);
    return node;
}

std::optional<ZTXmlPath> ZTXmlParams::splitSubNodePath(const char* subpath) {
    // Null gives no path, which findNode reads as the root's own children. An empty string is
    // something else: a path of one empty name.
    if (!subpath) return std::nullopt;
    return ZTXmlPath(subpath);
}

bool ZTXmlParams::longFromNode(xmlNodePtr node, uint64_t& value) {
    if (!node) return false;
    bool present;
    std::string text = nodeContent(node, present);
    // strtoull alone would take a sign ("-1" as the largest value) and
    // leading blanks: only digits are a 64-bit parameter.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = digits ? std::strtoull(text.c_str(), &end, 10) : 0;
    // end is still null when digits is false, so the order of these tests keeps it from being
    // read. ERANGE catches 18446744073709551616, one more than 64 bits hold.
    if (!digits || errno == ERANGE || *end != '\0') {
        warn("longFromNode(): Could not convert content of a Node to long value (%s).", text.c_str());
        return false;
    }
    value = v;
    return true;
}

uint64_t ZTXmlParams::getLongParam(const char* name, const char* subpath) {
    uint64_t value = 0;
    if (!longFromNode(findNode(name, splitSubNodePath(subpath)), value))
        throw new JXmlParamsError(__FILE__, __LINE__, name, subpath);
    return value;
}

bool ZTXmlParams::setLongParam(const char* name, const char* subpath, uint64_t value) {
    return setParamText(name, subpath, std::to_string(value));
}

bool ZTXmlParams::integerFromNode(xmlNodePtr node, int& value) {
    if (!node) return false;
    bool present;
    std::string text = nodeContent(node, present);
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(start, &end, 10);
    // end equal to start means no number was found. Text behind the number is accepted, so 12 ms
    // reads as 12. The range is checked before the cast: 3000000000 fits long long but is refused
    // as int.
    if (end == start || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        warn("integerFromNode(): Could not convert content of a Node to integer value (%s).", text.c_str());
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

bool ZTXmlParams::doubleFromNode(xmlNodePtr node, double& value) {
    if (!node) return false;
    bool present;
    std::string text = nodeContent(node, present);
    // A leading number is enough here too, so 2.5 dB reads as 2.5. value keeps what the caller put
    // there when nothing converts.
    if (std::sscanf(text.c_str(), "%le", &value) != 1) {
        warn("doubleFromNode(): Could not convert content of a Node to double value (%s).", text.c_str());
        return false;
    }
    return true;
}

namespace {

bool boolFromText(const std::string& text, bool& value) {
    int number = 0;
    // A number is tried first: 0 is false and others, such as 2 or -1, are true. The words that
    // follow must match in full apart from case, so a blank before true makes it unreadable.
    if (std::sscanf(text.c_str(), "%d", &number) == 1) {
        value = number != 0;
        return true;
    }
    if (strcasecmp(text.c_str(), "true") == 0) {
        value = true;
        return true;
    }
    // Empty text is a regular false and gives no warning.
    if (text.empty() || strcasecmp(text.c_str(), "false") == 0) {
        value = false;
        return true;
    }
    warn("boolFromNode(): Could not convert content of a Node to bool value (%s).", text.c_str());
    // Set even on failure, unlike integerFromNode and doubleFromNode, which leave value alone.
    value = false;
    return false;
}

}  // namespace

bool ZTXmlParams::boolFromNode(xmlNodePtr node, bool& value) {
    if (!node) return false;
    bool present;
    return boolFromText(nodeContent(node, present), value);
}

// True says that the attribute exists, not that it held a number. Unreadable text is logged and
// leaves the caller's value as it was. value may be null when the presence alone matters.
bool ZTXmlParams::integerFromProp(xmlNodePtr node, const char* attributeName, int* value) {
    std::string text;
    if (!stringFromProp(node, attributeName, text)) return false;
    int parsed = 0;
    if (std::sscanf(text.c_str(), "%d", &parsed) == 1) {
        if (value) *value = parsed;
    } else {
        warn("integerFromNode(): Could not convert content of a Node to integer value (%s).", text.c_str());
    }
    return true;
}

bool ZTXmlParams::boolFromProp(xmlNodePtr node, const char* attributeName, bool& value) {
    std::string text;
    if (!stringFromProp(node, attributeName, text)) return false;
    // Uses the same text rules as boolFromNode, so an attribute without text is false. A missing
    // attribute leaves value untouched.
    return boolFromText(text, value);
}

bool ZTXmlParams::stringFromNode(xmlNodePtr node, std::string& value) {
    if (!node) return false;
    bool present;
    std::string text = nodeContent(node, present);
    // Separates a failed read from empty text, which is returned as a value.
    if (!present) return false;
    value = std::move(text);
    return true;
}

bool ZTXmlParams::stringFromProp(xmlNodePtr node, const char* attributeName, std::string& value) {
    if (!node || !attributeName || node->type != XML_ELEMENT_NODE) return false;
    xmlChar* text = xmlGetProp(node, X(attributeName));
    // Null means there is no such attribute. One that is present but empty gives true with empty
    // text.
    if (!text) return false;
    value = C(text);
    xmlFree(text);
    return true;
}

bool ZTXmlParams::versionFromProp(xmlNodePtr node, int& major, int& minor) {
    std::string version;
    if (!stringFromProp(node, "version", version) || version.empty()) return false;
    // Reading stops at the first character that does not belong to the number: 2.13.4 gives major
    // 2 and minor 13. Text without a number counts as 0, and values beyond int are held at its
    // limits.
    const auto leading = [](const char* text) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (end == text) return 0;
        if (value > INT_MAX) return INT_MAX;
        if (value < INT_MIN) return INT_MIN;
        return static_cast<int>(value);
    };
    major = leading(version.c_str());
    const std::string::size_type dot = version.find('.');
    // Without a dot the minor number is 0, so 3 gives 3 and 0. With a dot at the very end the text
    // read is empty and gives 0 as well.
    minor = dot == std::string::npos ? 0 : leading(version.c_str() + dot + 1);
    return true;
}

bool ZTXmlParams::integerFromChild(xmlNodePtr parent, const char* name, int& value) {
    xmlNodePtr node = findChildNode(name, parent, XML_ELEMENT_NODE);
    return node && integerFromNode(node, value);
}

xmlNodePtr ZTXmlParams::newChildElement(xmlNodePtr parent, const char* name) {
    // Passing the parent's namespace on keeps new schema nodes inside the RELAX NG namespace.
    // parent is read here and must not be null.
    return xmlNewChild(parent, parent->ns, X(name), nullptr);
}

xmlNodePtr ZTXmlParams::newNamedChild(xmlNodePtr parent, const char* kind, const char* name) {
    xmlNodePtr node = newChildElement(parent, kind);
    xmlNewProp(node, X("name"), X(name));
    return node;
}

xmlNodePtr ZTXmlParams::elementAt(const std::string& path) {
    xmlNodePtr node = m_poDoc ? xmlDocGetRootElement(m_poDoc) : nullptr;
    for (const std::string& name : ZTXmlPath(path)) {
        // A step that was not found leaves node null, which ends the walk with null as the result.
        if (!node) break;
        node = findChildNode(name.c_str(), node, XML_ELEMENT_NODE);
    }
    return node;
}

std::string ZTXmlParams::childrenText(const std::string& path) {
    xmlNodePtr node = elementAt(path);
    // Tested first because getConfig would meet a missing or empty element with its previous text
    // or an error. Returning a string also copies the text out of the shared m_sConfig.
    if (!node || !node->children) return std::string();
    return getConfig(path.c_str());
}

// The copy comes from strdup, so its receiver releases it with free. Null stays null.
char* ZTXmlParams::duplicateString(const char* text) { return text ? strdup(text) : nullptr; }

std::string ZTXmlParams::lastErrorText() { return ZTXml::lastErrorText(); }
