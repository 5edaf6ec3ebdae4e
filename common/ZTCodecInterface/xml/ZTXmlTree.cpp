/*
 * Builds a tree in memory from the events of a ZTXmlReader and answers typed queries on it.
 * parse() takes the reader at its current node and recurses through parseAt(), each level
 * consuming events up to its own end tag. A query walks down with findElement(), takes the first
 * text child of the element it reaches and hands that text to one of the conversions. Failures
 * travel as thrown JError pointers, which the try variants turn into false through tryGet().
 */
#include "ZTXmlTree.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>

#include "ZTXml.h"
#include "base64.h"
#include "jdiag.h"
#include "jerror.h"
#include "ztstring.h"

namespace {

std::string trimmed(std::string text) {
    zt_utils::trim(text);
    return text;
}

void logCaught(JError* e) { zt_utils::reportCaughtError(e, __FILE__, __LINE__); }

// Only JError pointers are turned into false; any other exception passes through. The getters
// assign their result as the last step, so the caller's variable keeps its old value on failure
// and may be preset with a default.
template <class F>
bool tryGet(F getter) {
    try {
        getter();
        return true;
    } catch (JError* e) {
        logCaught(e);
        return false;
    }
}

}  // namespace

ZTXmlTree::ZTXmlTree() = default;

ZTXmlTree::~ZTXmlTree() { clear(); }

// A node owns its children, and deleting one clears its whole subtree through the destructor.
// Pointers and references obtained from this tree's descendants are dead afterwards.
void ZTXmlTree::clear() {
    m_mAttributes.clear();
    for (ZTXmlTree* child : m_apoChildren) delete child;
    m_apoChildren.clear();
    m_bText = false;
    m_sName.clear();
}

// The reader must already stand on an element start or a text, for example after readToElement().
// On success it is left on the end tag of the parsed element, so the caller's next read()
// continues behind it.
void ZTXmlTree::parse(ZTXmlReader* reader) {
    if (!reader) {
        ZTXml::fatalAssertion("poReader != NULL", "ZTXmlTree::parse(NULL) has been called");
        clear();
        return;
    }
    if (reader->getNodeType() == ZTXmlReader::ElementEnd) {
        ZTXml::fatalAssertion("poReader->getNodeType() != ZTXmlReader::ElementEnd",
                              "ZTXmlTree::parse(NULL) has been called on a closing element tag");
        clear();
        return;
    }
    parseAt(reader, 0);
}

void ZTXmlTree::parseAt(ZTXmlReader* reader, int depth) {
    try {
        clear();
        // A text becomes a childless node whose m_sName holds the content instead of a name, so
        // m_bText has to be checked before names are compared. It is handled ahead of the depth
        // check: with the root at depth 0, elements may reach depth 255, and the deepest may still
        // hold text.
        if (reader->getNodeType() == ZTXmlReader::Text) {
            m_bText = true;
            m_sName = reader->getText();
            return;
        }
        if (depth >= kMaxDepth)
            throw new JTextError(__FILE__, __LINE__,
                                 "In ZTXmlTree::parse(..) method : elements are nested deeper than %d levels.",
                                 kMaxDepth);
        // Name and attributes have to be taken before the first read() below, which moves the
        // reader off the start tag.
        m_sName = reader->getElementName();
        reader->getAttributes(m_mAttributes);
        for (;;) {
            if (!reader->read())
                throw new JTextError(__FILE__, __LINE__,
                                     "In ZTXmlTree::parse(..) method : end of XML file has been reached before "
                                     "encountering the closing tag of the element %s.",
                                     m_sName.c_str());
            // Comparing names is enough even when elements of one name are nested. In <a><a/></a>
            // the inner call consumes the inner end, so the first end seen at this level is its
            // own.
            if (reader->getNodeType() == ZTXmlReader::ElementEnd && reader->getElementName() == m_sName) return;
            ZTXmlTree* child = new ZTXmlTree();
            // Attached before it is parsed, so that clear() in the handler frees the child if its
            // parse throws.
            m_apoChildren.push_back(child);
            child->parseAt(reader, depth + 1);
        }
    } catch (JError* e) {
        // Logged once, where it arose; the levels above only clear.
        if (depth == 0) {
            char message[1024] = {};
            e->getMessage(message, sizeof message);
            zt_utils::diagnostic(zt_utils::DIAG_EXCEPTION, "Exception CATCH", __FILE__, __LINE__, message);
        }
        clear();
        throw;
    }
}

// An empty path gives this node itself. A ZTXmlPath made from "" is not empty: it holds one empty
// name, which is then searched for among the children.
ZTXmlTree& ZTXmlTree::findElement(const ZTXmlPath& path, bool pathIncludesSelf) {
    if (m_bText && !path.empty())
        throw new JTextError(__FILE__, __LINE__, "Cannot find the element named %s", path.front().c_str());
    ZTXmlTree* current = this;
    auto it = path.begin();
    // With pathIncludesSelf the first name must be this node's own: on element A, the path A\B
    // finds child B. Without it the same path looks for a child A first.
    if (pathIncludesSelf && it != path.end()) {
        if (*it != m_sName) throw new JTextError(__FILE__, __LINE__, "Cannot find the element named %s", it->c_str());
        ++it;
    }
    for (; it != path.end(); ++it) {
        ZTXmlTree* next = nullptr;
        // The first child of that name is taken and there is no going back. If two children are
        // called A and only the second contains B, the path A\B fails.
        for (ZTXmlTree* child : current->m_apoChildren)
            if (!child->m_bText && child->m_sName == *it) {
                next = child;
                break;
            }
        if (!next) throw new JTextError(__FILE__, __LINE__, "Cannot find the element named %s", it->c_str());
        current = next;
    }
    return *current;
}

// The element handed out still belongs to the tree and is valid only until the tree is cleared,
// parsed again or destroyed.
bool ZTXmlTree::tryFindElement(const ZTXmlPath& path, ZTXmlTree*& element, bool pathIncludesSelf) {
    return tryGet([&] { element = &findElement(path, pathIncludesSelf); });
}

// Only direct children count, and only the first text among them: one<b/>two gives "one". An
// element without text, such as <a></a>, throws instead of giving an empty string.
std::string ZTXmlTree::getRawString() {
    for (ZTXmlTree* child : m_apoChildren)
        if (child->m_bText) return child->m_sName;
    throw new JTextError(__FILE__, __LINE__, "ZTXmlTree::getRawString() failed: element %s has no text content\n",
                         m_sName.c_str());
}

std::string ZTXmlTree::getString() { return trimmed(getRawString()); }
int ZTXmlTree::getInteger() { return toInteger(getRawString()); }
std::int64_t ZTXmlTree::getQword() { return toQword(getRawString()); }
unsigned ZTXmlTree::getUnsigned() { return toUnsigned(getRawString()); }
bool ZTXmlTree::getBool() { return toBool(getRawString()); }
double ZTXmlTree::getDouble() { return toDouble(getRawString()); }

std::string ZTXmlTree::getBinary() {
    std::string out;
    // Decodes the trimmed text, so line breaks around the encoded data do not reach the decoder.
    return base64Decode(getString(), out);
}

// Paths in these overloads start below this node, so the first name is that of a child.
std::string ZTXmlTree::getRawString(const ZTXmlPath& path) { return findElement(path, false).getRawString(); }
std::string ZTXmlTree::getString(const ZTXmlPath& path) { return findElement(path, false).getString(); }
int ZTXmlTree::getInteger(const ZTXmlPath& path) { return findElement(path, false).getInteger(); }
std::int64_t ZTXmlTree::getQword(const ZTXmlPath& path) { return findElement(path, false).getQword(); }
unsigned ZTXmlTree::getUnsigned(const ZTXmlPath& path) { return findElement(path, false).getUnsigned(); }
bool ZTXmlTree::getBool(const ZTXmlPath& path) { return findElement(path, false).getBool(); }
double ZTXmlTree::getDouble(const ZTXmlPath& path) { return findElement(path, false).getDouble(); }
std::string ZTXmlTree::getBinary(const ZTXmlPath& path) { return findElement(path, false).getBinary(); }

bool ZTXmlTree::tryGetRawString(const ZTXmlPath& p, std::string& v) {
    return tryGet([&] { v = getRawString(p); });
}
bool ZTXmlTree::tryGetString(const ZTXmlPath& p, std::string& v) {
    return tryGet([&] { v = getString(p); });
}
bool ZTXmlTree::tryGetInteger(const ZTXmlPath& p, int& v) {
    return tryGet([&] { v = getInteger(p); });
}
bool ZTXmlTree::tryGetQword(const ZTXmlPath& p, std::int64_t& v) {
    return tryGet([&] { v = getQword(p); });
}
bool ZTXmlTree::tryGetUnsigned(const ZTXmlPath& p, unsigned& v) {
    return tryGet([&] { v = getUnsigned(p); });
}
bool ZTXmlTree::tryGetDouble(const ZTXmlPath& p, double& v) {
    return tryGet([&] { v = getDouble(p); });
}
bool ZTXmlTree::tryGetBool(const ZTXmlPath& p, bool& v) {
    return tryGet([&] { v = getBool(p); });
}
bool ZTXmlTree::tryGetBinary(const ZTXmlPath& p, std::string& v) {
    return tryGet([&] { v = getBinary(p); });
}

int ZTXmlTree::toInteger(const std::string& text) {
    std::string t = trimmed(text);
    // Scanned as 64 bits first so that a value beyond int is refused rather
    // than left to the scan's undefined overflow.
    long long value = 0;
    // The %lli format takes the base from the prefix: "0x1F" gives 31 and "010" gives 8. A value
    // such as 3000000000 fits the 64-bit scan but fails the range check and throws.
    if (std::sscanf(t.c_str(), "%lli", &value) == 1 && value >= INT32_MIN && value <= INT32_MAX)
        return static_cast<int>(value);
    throw new JTextError(__FILE__, __LINE__, "Cannot convert the string %s to an integer", t.c_str());
}

std::int64_t ZTXmlTree::toQword(const std::string& text) {
    std::string t = trimmed(text);
    std::int64_t value = 0;
    // Decimal only, unlike toInteger(): "010" is 10 here.
    if (std::sscanf(t.c_str(), "%" SCNd64, &value) == 1) return value;
    throw new JTextError(__FILE__, __LINE__, "Cannot convert the string %s to a signed qword", t.c_str());
}

unsigned ZTXmlTree::toUnsigned(const std::string& text) {
    std::string t = trimmed(text);
    unsigned value = 0;
    if (std::sscanf(t.c_str(), "%u", &value) == 1) return value;
    throw new JTextError(__FILE__, __LINE__, "Cannot convert the string %s to an unsigned integer", t.c_str());
}

double ZTXmlTree::toDouble(const std::string& text) {
    std::string t = trimmed(text);
    double value = 0;
    // The scan expects the decimal separator of the current C locale.
    if (std::sscanf(t.c_str(), "%lf", &value) == 1) return value;
    throw new JTextError(__FILE__, __LINE__, "Cannot convert the string %s to a double", t.c_str());
}

// Case does not matter, but only these two words are accepted; "1" and "0" throw.
bool ZTXmlTree::toBool(const std::string& text) {
    std::string t = trimmed(text);
    if (strcasecmp(t.c_str(), "true") == 0) return true;
    if (strcasecmp(t.c_str(), "false") == 0) return false;
    throw new JTextError(__FILE__, __LINE__, "Cannot convert the string %s to a boolean", t.c_str());
}
