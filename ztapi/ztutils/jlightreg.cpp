/*
 * Keeps a registry-like tree of keys and typed values in memory, below a single HKEY_LOCAL_MACHINE
 * root shared by the whole process. Key objects are counted handles on tree nodes, and one tree
 * mutex guards nodes, values and counts. A deleted node leaves the tree at once but lives on until
 * its last handle closes. The check-point ties the SOFTWARE subtree to a file: the first
 * successful run loads it, later runs save it, and a second mutex keeps these runs apart.
 */
#include "jlightreg.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "jregistry.h"
#include "jsocket.h"

#include "JLog.h"
#include "build_flavour.h"
#include "jerror.h"

namespace {

// Lets callers pass null for the unnamed value, which is stored under the empty name.
const char* nameOrEmpty(const char* name) { return name ? name : ""; }

// Copies a UTF-8 name into a 256-byte record field, cut at a character.
void nameToRecord(const std::string& name, char (&field)[256]) {
    size_t length = name.size();
    if (length > 255) {
        // One byte is kept for the terminator. If the first byte left out continues a UTF-8
        // character, the cut moves back to that character's start. With a two-byte character at
        // positions 254 and 255, 254 bytes are kept instead of half a character.
        length = 255;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    }
    memcpy(field, name.data(), length);
    field[length] = 0;
}

[[noreturn]] void invalidKey() { throw new JTextError(__FILE__, __LINE__, "Invalid light key"); }

// The tree has one root, so any other root key is refused before a path is looked at.
void checkRoot(JRegKey root) {
    if (root != JREG_LOCAL_MACHINE)
        throw new JTextError(__FILE__, __LINE__, "Light key only support HKEY_LOCAL_MACHINE");
}

}  // namespace

// ---- values -----------------------------------------------------------------

JLightRegistryValue::JLightRegistryValue(uint32_t dword) : m_type(REG_DWORD), m_dword(dword) {}
JLightRegistryValue::JLightRegistryValue(uint64_t qword) : m_type(REG_QWORD), m_qword(qword) {}
// The stored size counts the terminator: "abc" takes 4 bytes, and null is stored as the empty text
// with 1 byte.
JLightRegistryValue::JLightRegistryValue(const char* text)
    : JLightRegistryValue(REG_SZ, static_cast<uint32_t>(strlen(nameOrEmpty(text)) + 1), nameOrEmpty(text)) {}
JLightRegistryValue::JLightRegistryValue(const void* data, uint32_t size)
    : JLightRegistryValue(REG_BINARY, size, data) {}
JLightRegistryValue::JLightRegistryValue(uint32_t type, uint32_t size, const void* data) : m_type(type) {
    // The two number types live inside the object and ignore size, so data must point to at least
    // 4 or 8 readable bytes. Null data leaves the number at its default.
    if (type == REG_DWORD) {
        if (data) memcpy(&m_dword, data, 4);
    } else if (type == REG_QWORD) {
        if (data) memcpy(&m_qword, data, 8);
    } else {
        // Null data counts as empty whatever size says, and an empty value allocates nothing.
        m_size = data ? size : 0;
        if (m_size) {
            m_pData = new uint8_t[m_size];
            memcpy(m_pData, data, m_size);
        }
    }
}
JLightRegistryValue::~JLightRegistryValue() { delete[] m_pData; }

// Points into the value itself, so it may be used only while the value exists, in practice while
// the tree mutex is held. It pairs with byteCount, which is 0 when there is no data.
const void* JLightRegistryValue::bytes() const {
    if (m_type == REG_DWORD) return &m_dword;
    if (m_type == REG_QWORD) return &m_qword;
    return m_pData;
}
uint32_t JLightRegistryValue::byteCount() const {
    if (m_type == REG_DWORD) return 4;
    if (m_type == REG_QWORD) return 8;
    return m_size;
}

// ---- nodes ------------------------------------------------------------------

JLightRegistryKey::Node::~Node() {
    // Deletes the subtree without looking at open counts. That holds for a deleted key because
    // deleteBelow detaches only nodes without subkeys, and createSubKey adds none to a deleted
    // node.
    for (auto& [name, child] : m_subKeys) delete child;
    for (auto& [name, value] : m_values) delete value;
}

// Walks all components but the last and hands that one back by name, whether or not it exists.
// "A\B\C" gives the node of A\B and "C"; a path without a backslash gives this node and the whole
// path. mayFail turns a missing step on the way into null instead of an error.
JLightRegistryKey::Node* JLightRegistryKey::Node::findParent(const char* path, std::string& last, bool mayFail) {
    Node* node = this;
    const char* p = nameOrEmpty(path);
    for (;;) {
        const char* slash = strchr(p, '\\');
        if (!slash) {
            last = p;
            return node;
        }
        auto it = node->m_subKeys.find(std::string(p, slash));
        if (it == node->m_subKeys.end()) {
            if (mayFail) return nullptr;
            throw new JTextError(__FILE__, __LINE__, "Light subkey '%s' of '%s' not found", p, node->m_name.c_str());
        }
        node = it->second;
        p = slash + 1;
    }
}

bool JLightRegistryKey::Node::createSubKey(const char* path, Node*& result) {
    Node* node = this;
    const char* p = nameOrEmpty(path);
    bool made = false;
    for (;;) {
        // Tested before anything is added. A node under a deleted key would be out of reach from
        // the root and lost with its parent.
        if (node->m_bDeleted)
            throw new JTextError(__FILE__, __LINE__, "Cannot create subkey '%s' of deleted key '%s'", p,
                                 node->m_name.c_str());
        const char* slash = strchr(p, '\\');
        std::string component = slash ? std::string(p, slash) : std::string(p);
        auto it = node->m_subKeys.find(component);
        if (it == node->m_subKeys.end()) {
            it = node->m_subKeys.emplace(component, new Node(component)).first;
            // Overwritten at each step, so the answer speaks of the last component alone. With A
            // present and B missing, "A\B" gives true; if both exist it gives false.
            made = true;
        } else {
            made = false;
        }
        node = it->second;
        if (!slash) break;
        p = slash + 1;
    }
    result = node;
    return made;
}

// Takes ownership of value on every path, the throwing one included. Replacing an existing value
// works even on a deleted key that is still open; only a new name is refused there.
void JLightRegistryKey::Node::setValue(const char* name, JLightRegistryValue* value) {
    std::string key = nameOrEmpty(name);
    auto it = m_values.find(key);
    if (it != m_values.end()) {
        delete it->second;
        it->second = value;
        return;
    }
    if (m_bDeleted) {
        delete value;
        throw new JTextError(__FILE__, __LINE__, "Cannot create new value '%s' for deleted key '%s'", key.c_str(),
                             m_name.c_str());
    }
    m_values.emplace(std::move(key), value);
}

// ---- module state -----------------------------------------------------------

JMutex& JLightRegistryKey::treeMutex() {
    // The lock must be re-entrant: readBinary holds it while it calls queryValue, which takes it
    // again.
    static JMutex mutex;
    return mutex;
}

JLightRegistryKey::Node& JLightRegistryKey::root() {
    // The root is not marked deleted anywhere, as deletion acts on children, so release does not
    // try to free this static object.
    static Node node("HKEY_LOCAL_MACHINE");
    return node;
}

// Gives back one count; the tree mutex must be held. The node is freed here only if it was deleted
// while open and this was its last handle. A node still in the tree stays, even with a count of 0.
void JLightRegistryKey::release(Node* node) {
    if (!node) return;
    if (node->m_openCount > 0) --node->m_openCount;
    if (node->m_openCount == 0 && node->m_bDeleted) delete node;
}

// ---- key lifecycle ----------------------------------------------------------

JLightRegistryKey::JLightRegistryKey(const JLightRegistryKey& other) {
    // Taken before other is read, so its node cannot be closed and freed between the read and the
    // increment. Both keys then share one node, and a write through one is seen through the other.
    JAutoLock lock(treeMutex());
    m_pNode = other.m_pNode;
    if (m_pNode) ++m_pNode->m_openCount;
}

JLightRegistryKey& JLightRegistryKey::operator=(const JLightRegistryKey& other) {
    JAutoLock lock(treeMutex());
    if (this == &other) return *this;
    Node* node = other.m_pNode;
    if (node) ++node->m_openCount;
    release(m_pNode);
    m_pNode = node;
    return *this;
}

JLightRegistryKey::~JLightRegistryKey() { close(); }

// May be called again on a closed key, as release ignores null.
void JLightRegistryKey::close() {
    JAutoLock lock(treeMutex());
    release(m_pNode);
    m_pNode = nullptr;
}

bool JLightRegistryKey::isClosed() const {
    JAutoLock lock(treeMutex());
    return m_pNode == nullptr;
}

// The caller must hold the tree mutex and keep it for as long as it uses the returned node.
JLightRegistryKey::Node* JLightRegistryKey::checked() const {
    if (!m_pNode) invalidKey();
    return m_pNode;
}

namespace {

// Finds the node but does not count it. The caller must raise the count under the same lock, or
// another thread could delete the node. On false, out is left as it was.
bool openFrom(JLightRegistryKey::Node* start, const char* path, bool mayFail, JLightRegistryKey::Node*& out) {
    std::string last;
    JLightRegistryKey::Node* parent = start->findParent(path, last, mayFail);
    if (!parent) return false;
    auto it = parent->m_subKeys.find(last);
    if (it == parent->m_subKeys.end()) {
        if (mayFail) return false;
        throw new JTextError(__FILE__, __LINE__, "Light subkey '%s' of '%s' not found", last.c_str(),
                             parent->m_name.c_str());
    }
    out = it->second;
    return true;
}

}  // namespace

bool JLightRegistryKey::open(JRegKey rootKey, const char* path, JRegSam, bool mayFail) {
    JAutoLock lock(treeMutex());
    // The old node is let go before anything can fail, so a failed open, by false or by exception,
    // leaves this key closed. The access rights argument has no name because it is not used.
    release(m_pNode);
    m_pNode = nullptr;
    checkRoot(rootKey);
    Node* node = nullptr;
    if (!openFrom(&root(), path, mayFail, node)) return false;
    ++node->m_openCount;
    m_pNode = node;
    return true;
}

bool JLightRegistryKey::open(const JLightRegistryKey& parent, const char* path, JRegSam, bool mayFail) {
    JAutoLock lock(treeMutex());
    Node* start = parent.m_pNode;
    // Hold the start while this key lets go of its own node: the parent may
    // be this very key.
    if (start) ++start->m_openCount;
    release(m_pNode);
    m_pNode = nullptr;
    // Gives the extra count back on every way out, exceptions included. It is declared after the
    // lock and so destroyed before it, which keeps the release under the mutex.
    struct Hold {
        Node* n;
        ~Hold() { release(n); }
    } hold{start};
    if (!start) invalidKey();
    Node* node = nullptr;
    if (!openFrom(start, path, mayFail, node)) return false;
    ++node->m_openCount;
    m_pNode = node;
    return true;
}

bool JLightRegistryKey::create(JRegKey rootKey, const char* path, JRegSam) {
    JAutoLock lock(treeMutex());
    release(m_pNode);
    m_pNode = nullptr;
    checkRoot(rootKey);
    Node* node = nullptr;
    // True means that the last component was new; parents made on the way do not show in the
    // result.
    bool made = root().createSubKey(path, node);
    ++node->m_openCount;
    m_pNode = node;
    return made;
}

bool JLightRegistryKey::create(const JLightRegistryKey& parent, const char* path, JRegSam) {
    JAutoLock lock(treeMutex());
    Node* start = parent.m_pNode;
    // The same hold as in open, so key.create(key, "Sub") can move a key to its own child. It also
    // keeps a deleted start alive long enough for createSubKey to name it in its error.
    if (start) ++start->m_openCount;
    release(m_pNode);
    m_pNode = nullptr;
    struct Hold {
        Node* n;
        ~Hold() { release(n); }
    } hold{start};
    if (!start) invalidKey();
    Node* node = nullptr;
    bool made = start->createSubKey(path, node);
    ++node->m_openCount;
    m_pNode = node;
    return made;
}

// ---- deletion ---------------------------------------------------------------

bool JLightRegistryKey::deleteBelow(JLightRegistryKey& start, const char* path) {
    {
        // The inner scope closes this handle before the node is detached below. Otherwise its
        // count would keep the node from being freed there.
        JLightRegistryKey victim;
        // A missing key is not an error: the block is skipped, and the lookup below returns false.
        if (victim.open(start, path, JREG_KEY_ALL_ACCESS, true)) {
            JRegistrySubKeyInfo* subKeys = nullptr;
            int32_t count = 0;
            // Takes a list of names first, since deleting while walking the map would invalidate
            // the walk. Each deleteKey call then empties its own subtree, so the deepest keys go
            // first.
            victim.getSubKeys(&subKeys, &count);
            try {
                for (int32_t i = 0; i < count; ++i) victim.deleteKey(subKeys[i].m_szName);
            } catch (JError* e) {
                JLog::logCaught(e, __FILE__, __LINE__);
                delete[] subKeys;
                throw;
            }
            delete[] subKeys;
        }
    }
    // The lock was free between emptying the key and this point, so the node is looked up again
    // rather than remembered.
    JAutoLock lock(treeMutex());
    std::string last;
    Node* parent = start.m_pNode->findParent(path, last, true);
    if (!parent) return false;
    auto it = parent->m_subKeys.find(last);
    if (it == parent->m_subKeys.end()) return false;
    Node* child = it->second;
    // Can still happen after the loop above, if another thread added a subkey meanwhile.
    if (!child->m_subKeys.empty())
        throw new JTextError(__FILE__, __LINE__, "Cannot delete key '%s' which has subkeys", child->m_name.c_str());
    // Detached first, so no new handle can find it. Handles already open keep the node, and the
    // last release frees it.
    parent->m_subKeys.erase(it);
    child->m_bDeleted = true;
    if (child->m_openCount == 0) delete child;
    return true;
}

bool JLightRegistryKey::deleteKey(const char* path) {
    // The copy holds the node during the whole recursive delete, even if another thread closes or
    // reopens this key.
    JLightRegistryKey self(*this);
    if (self.isClosed()) invalidKey();
    return deleteBelow(self, path);
}

bool JLightRegistryKey::deleteKey(JRegKey rootKey, const char* path) {
    checkRoot(rootKey);
    JLightRegistryKey top;
    {
        JAutoLock lock(treeMutex());
        // The root has no path that open could take, so the handle is filled in by hand. The count
        // is raised to match the release in its destructor.
        top.m_pNode = &root();
        ++top.m_pNode->m_openCount;
    }
    return deleteBelow(top, path);
}

const char* JLightRegistryKey::typeName(uint32_t type) {
    switch (type) {
        case REG_NONE: return "REG_NONE";
        case REG_SZ: return "REG_SZ";
        case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
        case REG_BINARY: return "REG_BINARY";
        case REG_DWORD: return "REG_DWORD";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        case REG_QWORD: return "REG_QWORD";
        default: return "UNKNOWN";
    }
}

// ---- reading ----------------------------------------------------------------

std::vector<JRegistrySubKeyInfo>& JLightRegistryKey::getSubKeys(std::vector<JRegistrySubKeyInfo>& keys) {
    JAutoLock lock(treeMutex());
    Node* node = checked();
    // Cleared only after the key was found open, so a closed key throws with the caller's list
    // untouched.
    keys.clear();
    for (const auto& [name, child] : node->m_subKeys) {
        JRegistrySubKeyInfo info;
        nameToRecord(name, info.m_szName);
        keys.push_back(info);
    }
    return keys;
}

// The caller must delete[] the array. With no subkeys it stays null and the count 0.
void JLightRegistryKey::getSubKeys(JRegistrySubKeyInfo** keys, int32_t* count) {
    *keys = nullptr;
    *count = 0;
    std::vector<JRegistrySubKeyInfo> list;
    getSubKeys(list);
    if (list.empty()) return;
    *keys = new JRegistrySubKeyInfo[list.size()];
    for (size_t i = 0; i < list.size(); ++i) (*keys)[i] = list[i];
    *count = static_cast<int32_t>(list.size());
}

// With mayFail and a missing subkey this returns false but still sets *sub, to a closed key, so
// the caller owns an object in both cases. Only an exception leaves *sub alone.
bool JLightRegistryKey::openSubKey(const char* path, zt_utils::IRegistryReadAccess** sub, bool mayFail) {
    auto* key = new JLightRegistryKey();
    try {
        bool opened = key->open(*this, path, JREG_KEY_READ, mayFail);
        *sub = key;
        return opened;
    } catch (...) {
        delete key;
        throw;
    }
}

std::vector<JRegistryValueInfo>& JLightRegistryKey::getValues(std::vector<JRegistryValueInfo>& values) {
    JAutoLock lock(treeMutex());
    Node* node = checked();
    values.clear();
    for (const auto& [name, value] : node->m_values) {
        JRegistryValueInfo info;
        nameToRecord(name, info.m_szName);
        info.m_dwType = value->m_type;
        info.m_dwSize = value->byteCount();
        if (info.m_dwSize) {
            // The record gets its own copy of the bytes, because the value may be replaced or
            // deleted once the lock is released. An empty value gets no buffer.
            info.m_pData = new uint8_t[info.m_dwSize];
            memcpy(info.m_pData, value->bytes(), info.m_dwSize);
        }
        values.push_back(info);
    }
    return values;
}

// Same ownership as the array form of getSubKeys: the caller frees the array, and null with count
// 0 means no values.
void JLightRegistryKey::getValues(JRegistryValueInfo** values, int32_t* count) {
    *values = nullptr;
    *count = 0;
    std::vector<JRegistryValueInfo> list;
    getValues(list);
    if (list.empty()) return;
    *values = new JRegistryValueInfo[list.size()];
    for (size_t i = 0; i < list.size(); ++i) (*values)[i] = list[i];
    *count = static_cast<int32_t>(list.size());
}

// Needs the tree mutex. The pointer still belongs to the node and dies with the next write or
// delete of that name, so it must not outlive the lock.
JLightRegistryValue* JLightRegistryKey::find(const char* name, bool mayFail) const {
    Node* node = checked();
    auto it = node->m_values.find(nameOrEmpty(name));
    if (it != node->m_values.end()) return it->second;
    if (mayFail) return nullptr;
    throw new JTextError(__FILE__, __LINE__, "Light value '%s' of key '%s' not found", nameOrEmpty(name),
                         node->m_name.c_str());
}

JLightRegistryValue* JLightRegistryKey::findTyped(const char* name, uint32_t type, bool mayFail) const {
    JLightRegistryValue* value = find(name, mayFail);
    // mayFail forgives a missing value, not one of the wrong type; a mismatch throws either way.
    if (value && value->m_type != type)
        throw new JTextError(__FILE__, __LINE__,
                             "Type mismatch for light value '%s' of key '%s' : expected %s, really is %s",
                             nameOrEmpty(name), m_pNode->m_name.c_str(), typeName(type), typeName(value->m_type));
    return value;
}

bool JLightRegistryKey::queryValue(const char* name, uint32_t* type, void* data, uint32_t* size, bool mayFail) {
    JAutoLock lock(treeMutex());
    JLightRegistryValue* value = find(name, mayFail);
    if (!value) return false;
    if (!type) throw new JNullPointerError("type", __FILE__, __LINE__, 0);
    uint32_t needed = value->byteCount();
    // Null data asks for type and size only. With data, *size says how much room there is, and too
    // little throws before any output is written.
    if (data) {
        if (!size) throw new JNullPointerError("size", __FILE__, __LINE__, 0);
        if (*size < needed)
            throw new JTextError(
                __FILE__, __LINE__,
                "Light value '%s' of key '%s' too big for output buffer : values size %u, available %u",
                nameOrEmpty(name), m_pNode->m_name.c_str(), needed, *size);
        if (needed) memcpy(data, value->bytes(), needed);
    }
    *type = value->m_type;
    // Replaces the room by the real size: reading a REG_DWORD into 16 bytes copies 4 and sets
    // *size to 4.
    if (size) *size = needed;
    return true;
}

bool JLightRegistryKey::tryReadDword(const char* name, uint32_t& out) {
    JAutoLock lock(treeMutex());
    // False means that the value is absent, and out then keeps what it had, so a caller can preset
    // a default. A value of another type throws.
    JLightRegistryValue* value = findTyped(name, REG_DWORD, true);
    if (!value) return false;
    out = value->m_dword;
    return true;
}

uint32_t JLightRegistryKey::readDword(const char* name) {
    JAutoLock lock(treeMutex());
    // Used without a null test because findTyped, told not to forgive, throws instead of returning
    // null.
    return findTyped(name, REG_DWORD, false)->m_dword;
}

bool JLightRegistryKey::tryReadQword(const char* name, uint64_t& out) {
    JAutoLock lock(treeMutex());
    JLightRegistryValue* value = findTyped(name, REG_QWORD, true);
    if (!value) return false;
    out = value->m_qword;
    return true;
}

uint64_t JLightRegistryKey::readQword(const char* name) {
    JAutoLock lock(treeMutex());
    return findTyped(name, REG_QWORD, false)->m_qword;
}

bool JLightRegistryKey::tryReadBool(const char* name, bool& out) {
    // Booleans are stored as REG_DWORD, and any number but 0 reads as true.
    uint32_t number = 0;
    if (!tryReadDword(name, number)) return false;
    out = number != 0;
    return true;
}

bool JLightRegistryKey::readBool(const char* name) { return readDword(name) != 0; }

bool JLightRegistryKey::tryReadString(const char* name, std::string& out) {
    JAutoLock lock(treeMutex());
    JLightRegistryValue* value = findTyped(name, REG_SZ, true);
    if (!value) return false;
    const char* text = reinterpret_cast<const char*>(value->m_pData);
    // The stored size includes the terminator, so one byte is left out: "abc" is held as 4 bytes
    // and gives 3 characters.
    out.assign(text ? text : "", value->m_size ? value->m_size - 1 : 0);
    return true;
}

std::string JLightRegistryKey::readString(const char* name) {
    JAutoLock lock(treeMutex());
    JLightRegistryValue* value = findTyped(name, REG_SZ, false);
    const char* text = reinterpret_cast<const char*>(value->m_pData);
    if (!text) return std::string();
    // Stops at the first zero byte but looks no further than the stored size, because setValue can
    // store a REG_SZ without a terminator.
    return std::string(text, strnlen(text, value->m_size));
}

char* JLightRegistryKey::readString(const char* name, char* buffer, int32_t size) {
    JAutoLock lock(treeMutex());
    JLightRegistryValue* value = findTyped(name, REG_SZ, false);
    // The sign is tested first, as a negative size would turn into a huge number in the unsigned
    // comparison. The terminator counts too, so "abc" needs a buffer of 4.
    if (size < 0 || value->m_size > static_cast<uint32_t>(size))
        throw new JTextError(__FILE__, __LINE__,
                             "Light value '%s' of key '%s' too big for output buffer : values size %u, available %d",
                             nameOrEmpty(name), m_pNode->m_name.c_str(), value->m_size, size);
    // A value without any bytes brings no terminator along, so an empty text is written if there
    // is room for it.
    if (value->m_size)
        memcpy(buffer, value->m_pData, value->m_size);
    else if (size > 0)
        buffer[0] = 0;
    return buffer;
}

bool JLightRegistryKey::tryReadBinary(const char* name, std::string& out) {
    JAutoLock lock(treeMutex());
    JLightRegistryValue* value = findTyped(name, REG_BINARY, true);
    if (!value) return false;
    // Takes the exact byte count, so zero bytes inside the data are kept.
    out.assign(reinterpret_cast<const char*>(value->m_pData), value->m_size);
    return true;
}

std::string JLightRegistryKey::readBinary(const char* name) {
    JAutoLock lock(treeMutex());
    JLightRegistryValue* value = findTyped(name, REG_BINARY, false);
    return std::string(reinterpret_cast<const char*>(value->m_pData), value->m_size);
}

uint32_t JLightRegistryKey::readBinary(const char* name, void* buffer, uint32_t size) {
    JAutoLock lock(treeMutex());
    uint32_t type = 0;
    // size goes in as the room and comes back as the number of bytes, which is the return value.
    // With a null buffer only the needed size is returned.
    queryValue(name, &type, buffer, &size, false);
    // Tested after the copy, so on a mismatch the buffer may already have been written to.
    if (type != REG_BINARY)
        throw new JTextError(__FILE__, __LINE__,
                             "Type mismatch for light value '%s' of key '%s' : expected REG_BINARY, really is %s",
                             nameOrEmpty(name), m_pNode->m_name.c_str(), typeName(type));
    return size;
}

// ---- writing ----------------------------------------------------------------

void JLightRegistryKey::flush() { checkPoint(false, nullptr); }

// ---- check-point ------------------------------------------------------------

namespace {

// Separate from the tree mutex, so other threads can go on using keys while a file is read or
// written. A check-point takes this one first and the tree mutex inside it, an order that new code
// must keep.
JMutex& checkPointMutex() {
    static JMutex mutex;  // made once, also by two first callers at once
    return mutex;
}
// Guarded by the check-point mutex. While false, the next check-point loads; once true, it saves.
// It stays false after a failed load, so memory is not written over a file that could not be read.
bool s_bLoaded = false;

// The plug-ins' build makes a missing check-point file (empty) before it
// loads; the renderer's build leaves the file system alone, reports the
// missing file to the flush's caller and tries again at the next flush.
// Both keep what memory holds when the load fails.
constexpr bool kCreatesMissingCheckPointFile = !zt_build::kRendererBuild;

// The same key spelled two ways: relative to the root for the key methods, and with the root's
// name for the export.
const char kSoftware[] = "SOFTWARE";
const char kSoftwarePath[] = "HKEY_LOCAL_MACHINE\\SOFTWARE";
// Where the in-memory subtree waits while a load runs; outside SOFTWARE, so
// never saved.
const char kPending[] = "ZtCheckPointPending";

// Both paths lie under HKEY_LOCAL_MACHINE. The load copies without merge to set the tree aside and
// to put it back, and with merge to lay older memory over what the file brought.
void copyKey(const char* to, const char* from, bool merge) {
    zt_utils::copyRegistryKey<JLightRegistryKey>(JREG_LOCAL_MACHINE, to, JREG_LOCAL_MACHINE, from, merge, true);
}

}  // namespace

std::string JLightRegistryKey::windowsDirectory() {
    std::string dir;
    // The first variable that is set and not empty decides, and this one is used as it stands. The
    // others get a fixed subdirectory appended, with /tmp in place of a missing home directory.
    if (const char* d = getenv("ZT_WINDOWS_DIR"); d && *d) {
        dir = d;
    } else if (const char* x = getenv("XDG_STATE_HOME"); x && *x) {
        dir = std::string(x) + "/velarion/windows";
    } else {
        const char* home = getenv("HOME");
        dir = std::string(home && *home ? home : "/tmp") + "/.local/state/velarion/windows";
    }
    std::error_code ignored;
    // An error is not reported here; if the directory cannot be made, opening the file in it fails
    // and reports that.
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

// Loads on the first call and saves on later ones, so the first flush of a process reads the file
// and writes no values to it. Passing reload forces a load that drops the values in memory in
// favour of the file's.
void JLightRegistryKey::checkPoint(bool reload, const char* fileName) {
    std::string file = fileName ? std::string(fileName) : windowsDirectory() + "\\software.reg";
    // Held to the end, so a load and a save cannot overlap and s_bLoaded changes only under it.
    JAutoLock lock(checkPointMutex());
    if (reload) s_bLoaded = false;

    if (s_bLoaded) {
        // A tree whose SOFTWARE key is missing saves as an empty one.
        JLightRegistryKey().create(JREG_LOCAL_MACHINE, kSoftware, JREG_KEY_ALL_ACCESS);
        // The side file's name contains the thread id, so this call and the matching close must
        // run on the same thread with the same path.
        JFileSocket* update = JFileSocket::OpenUpdateWithRollBack(file.c_str());
        try {
            zt_utils::exportRegistry<JLightRegistryKey>(update, kSoftwarePath, true);
        } catch (...) {
            // The side file is left unmoved; the next load removes it.
            delete update;
            throw;
        }
        // The close logs its own failure; the caller must still learn that
        // the file was not replaced.
        if (!JFileSocket::CloseUpdateWithRollBack(update, file.c_str()))
            throw new JTextError(__FILE__, __LINE__, "JLightRegistryKey::checkPoint - file %s not replaced",
                                 file.c_str());
        return;
    }

    // Keep what memory holds until the file has been read in whole.
    deleteKey(JREG_LOCAL_MACHINE, kPending);
    // Copied without merge into a key that was just deleted, so nothing from an earlier load that
    // broke off is mixed in.
    copyKey(kPending, kSoftware, false);
    try {
        // On a reload the subtree starts empty, so keys that the file no longer holds disappear
        // instead of surviving beside the imported ones.
        if (reload) deleteKey(JREG_LOCAL_MACHINE, kSoftware);
        if (kCreatesMissingCheckPointFile) {
            try {
                // Opens the file and closes it at once, only to learn whether it can be opened. A
                // failure leads to the creation below.
                delete new JFileSocket(file.c_str(), 0, true);
            } catch (JError* e) {
                std::string message;
                e->getMessage(message);
                JLog::logCaught(e, __FILE__, __LINE__);
                delete e;
                JLog::log(JLOG_ERROR, "JLightRegistryKey::checkPoint - file %s error=%s, trying to create it",
                          file.c_str(), message.c_str());
                // If creating it fails too, the exception leaves this handler for the outer one,
                // which restores the tree.
                delete new JFileSocket(file.c_str(), 1, true);
            }
        }
        // The roll-back open also clears away side files left beside this one by updates that
        // ended early.
        zt_utils::importRegistry<JLightRegistryKey>(JFileSocket::OpenWithRollBack(file.c_str()), nullptr);
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        // Put the tree back as it was before the load began.
        copyKey(kSoftware, kPending, false);
        // The waiting copy goes only after the restore has used it. The error is then passed on,
        // and s_bLoaded is still false, so the next flush tries the load again.
        deleteKey(JREG_LOCAL_MACHINE, kPending);
        throw;
    }
    // Values written before the first load are newer than the file's.
    if (!reload) copyKey(kSoftware, kPending, true);
    // By now the waiting copy has been merged back, unless this was a reload. If the file said 1
    // and memory 2 for a value before the first load, the tree now holds 2.
    deleteKey(JREG_LOCAL_MACHINE, kPending);
    // Set last, so that an exception in any step above leaves the tree counted as not loaded.
    s_bLoaded = true;
}

bool JLightRegistryKey::deleteValue(const char* name) {
    JAutoLock lock(treeMutex());
    Node* node = checked();
    auto it = node->m_values.find(nameOrEmpty(name));
    if (it == node->m_values.end()) return false;
    // Frees the value before its map entry goes; both happen under the lock, so no reader sees the
    // dangling pointer. A missing name gives false, not an error.
    delete it->second;
    node->m_values.erase(it);
    return true;
}

// The one way in for all writes. It owns value from the call on and frees it if the key is closed;
// otherwise setValue of the node takes over.
void JLightRegistryKey::store(const char* name, JLightRegistryValue* value) {
    JAutoLock lock(treeMutex());
    if (!m_pNode) {
        delete value;
        invalidKey();
    }
    m_pNode->setValue(name, value);
}

void JLightRegistryKey::setValue(const char* name, uint32_t type, const void* data, uint32_t size) {
    // The value is built, and data copied, before store takes the lock. For REG_DWORD and
    // REG_QWORD size is ignored, and 4 or 8 bytes are read from data.
    store(name, new JLightRegistryValue(type, size, data));
}
// The C++ type of the argument picks the constructor and with it the stored type: 32 bits give
// REG_DWORD, 64 bits REG_QWORD. A cast here would change what readers find.
void JLightRegistryKey::writeDword(const char* name, uint32_t value) { store(name, new JLightRegistryValue(value)); }
void JLightRegistryKey::writeQword(const char* name, uint64_t value) { store(name, new JLightRegistryValue(value)); }
void JLightRegistryKey::writeString(const char* name, const char* value) {
    store(name, new JLightRegistryValue(value));
}
void JLightRegistryKey::writeBinary(const char* name, const void* data, uint32_t size) {
    // Null data stores an empty REG_BINARY value, whatever size says.
    store(name, new JLightRegistryValue(data, size));
}
