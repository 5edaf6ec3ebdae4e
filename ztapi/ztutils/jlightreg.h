// The light registry: an in-memory tree of keys and values per module under
// one root, HKEY_LOCAL_MACHINE, offered through the same read and write
// interfaces as the system registry key. Nothing reaches the system registry.
//
// One recursive lock (s_mutex) guards the whole tree, every open count and
// every key's node pointer. Names are case-sensitive and listed in byte order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jregistryw.h"
#include "jthread.h"

class JLightRegistryValue {
public:
    explicit JLightRegistryValue(uint32_t dword);
    explicit JLightRegistryValue(uint64_t qword);
    explicit JLightRegistryValue(const char* text);
    JLightRegistryValue(const void* data, uint32_t size);
    // REG_DWORD and REG_QWORD take 4 and 8 bytes from data whatever size says.
    JLightRegistryValue(uint32_t type, uint32_t size, const void* data);
    JLightRegistryValue(const JLightRegistryValue&) = delete;
    JLightRegistryValue& operator=(const JLightRegistryValue&) = delete;
    ~JLightRegistryValue();

    uint32_t m_type;
    uint32_t m_dword = 0;
    uint64_t m_qword = 0;
    uint32_t m_size = 0;
    uint8_t* m_pData = nullptr;

    // The value's bytes as a reader sees them (4 for a DWORD, 8 for a QWORD).
    const void* bytes() const;
    uint32_t byteCount() const;
};

class JLightRegistryKey : public virtual zt_utils::IRegistryWriteAccess, public virtual zt_utils::IRegistryReadAccess {
public:
    struct Node {
        explicit Node(std::string name) : m_name(std::move(name)) {}
        ~Node();
        // Resolves every component of path but the last from this node.
        // Returns the holding node and sets last; null (mayFail) when a level
        // is missing, else throws.
        Node* findParent(const char* path, std::string& last, bool mayFail);
        // Makes every missing level; true when the final one was made new.
        bool createSubKey(const char* path, Node*& result);
        void setValue(const char* name, JLightRegistryValue* value);

        std::string m_name;
        std::map<std::string, Node*> m_subKeys;
        std::map<std::string, JLightRegistryValue*> m_values;
        int32_t m_openCount = 0;
        bool m_bDeleted = false;
    };

    JLightRegistryKey() = default;
    JLightRegistryKey(const JLightRegistryKey& other);
    JLightRegistryKey& operator=(const JLightRegistryKey& other);
    ~JLightRegistryKey() override;

    bool open(JRegKey root, const char* path, JRegSam access, bool mayFail);
    bool open(const JLightRegistryKey& parent, const char* path, JRegSam access, bool mayFail);
    bool create(JRegKey root, const char* path, JRegSam access);
    bool create(const JLightRegistryKey& parent, const char* path, JRegSam access);
    void close();
    static bool deleteKey(JRegKey root, const char* path);

    static const char* typeName(uint32_t type);

    // Synchronises HKEY_LOCAL_MACHINE\SOFTWARE with the check-point file
    // (null: the default file). The first call in a module (or one with
    // reload) loads the file; every later one saves the subtree, replacing
    // the file whole or not at all. Loading merges: values written in memory
    // before the first load win over the file's; a failed load leaves the
    // tree as it was and the next check-point loads again.
    static void checkPoint(bool reload, const char* fileName);
    // The check-point file's folder, standing for the Windows directory:
    // ZT_WINDOWS_DIR, else the user's state folder ".../velarion/windows".
    static std::string windowsDirectory();

    bool isClosed() const override;
    using zt_utils::IRegistryReadAccess::getSubKeys;
    std::vector<JRegistrySubKeyInfo>& getSubKeys(std::vector<JRegistrySubKeyInfo>& keys) override;
    void getSubKeys(JRegistrySubKeyInfo** keys, int32_t* count) override;
    bool openSubKey(const char* path, zt_utils::IRegistryReadAccess** sub, bool mayFail) override;
    std::vector<JRegistryValueInfo>& getValues(std::vector<JRegistryValueInfo>& values) override;
    void getValues(JRegistryValueInfo** values, int32_t* count) override;
    bool queryValue(const char* name, uint32_t* type, void* data, uint32_t* size, bool mayFail) override;
    bool tryReadDword(const char* name, uint32_t& value) override;
    uint32_t readDword(const char* name) override;
    bool tryReadQword(const char* name, uint64_t& value) override;
    uint64_t readQword(const char* name) override;
    bool tryReadBool(const char* name, bool& value) override;
    bool readBool(const char* name) override;
    bool tryReadString(const char* name, std::string& value) override;
    std::string readString(const char* name) override;
    char* readString(const char* name, char* buffer, int32_t size) override;
    bool tryReadBinary(const char* name, std::string& value) override;
    std::string readBinary(const char* name) override;
    uint32_t readBinary(const char* name, void* buffer, uint32_t size) override;

    // The check-point with the default file.
    void flush() override;
    bool deleteValue(const char* name) override;
    bool deleteKey(const char* path) override;
    void setValue(const char* name, uint32_t type, const void* data, uint32_t size) override;
    void writeDword(const char* name, uint32_t value) override;
    void writeQword(const char* name, uint64_t value) override;
    void writeString(const char* name, const char* value) override;
    void writeBinary(const char* name, const void* data, uint32_t size) override;

    static JMutex& treeMutex();

private:
    static Node& root();
    static void release(Node* node);
    static bool deleteBelow(JLightRegistryKey& start, const char* path);
    Node* checked() const;
    // Finds a value under the tree lock; throws "not found" unless mayFail.
    JLightRegistryValue* find(const char* name, bool mayFail) const;
    JLightRegistryValue* findTyped(const char* name, uint32_t type, bool mayFail) const;
    void store(const char* name, JLightRegistryValue* value);

    Node* m_pNode = nullptr;
};
