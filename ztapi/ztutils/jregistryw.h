// Registry access: the read and write interfaces that every kind of key
// implements, their enumeration records, and JSystemRegistryKey, the key of
// the system registry (kept by the platform's registry store).
//
// Names, paths and string values cross these interfaces as NUL-terminated
// UTF-8. A null or empty value name is the key's default value. Failures are
// thrown as heap-allocated errors of the JError family; the catcher deletes
// them. Absence becomes a result only where an operation says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jtime.h"
#include "platform/registry_store.h"

constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;
constexpr std::uint32_t REG_QWORD = 11;

using JRegKey = zt_platform::RegKey;
using JRegSam = std::uint32_t;

constexpr JRegKey JREG_CLASSES_ROOT = zt_platform::kRegClassesRoot;
constexpr JRegKey JREG_CURRENT_USER = zt_platform::kRegCurrentUser;
constexpr JRegKey JREG_LOCAL_MACHINE = zt_platform::kRegLocalMachine;
constexpr JRegKey JREG_USERS = zt_platform::kRegUsers;
constexpr JRegKey JREG_CURRENT_CONFIG = zt_platform::kRegCurrentConfig;

constexpr JRegSam JREG_KEY_READ = zt_platform::kRegRead;
constexpr JRegSam JREG_KEY_ALL_ACCESS = zt_platform::kRegAllAccess;

// One direct sub-key of a key.
struct JRegistrySubKeyInfo {
    char m_szName[256] = {};  // UTF-8, cut at a character boundary
    JTime m_oLastWriteTime;   // 0 where the store keeps none
};

// One value of a key. Owns its data array (new[]/delete[]). For REG_SZ the
// data is the UTF-8 text with its NUL, and the size counts the NUL; every
// other type carries the stored bytes unchanged.
struct JRegistryValueInfo {
    char m_szName[256] = {};
    std::uint32_t m_dwType = REG_NONE;
    std::uint8_t* m_pData = nullptr;
    std::uint32_t m_dwSize = 0;

    JRegistryValueInfo() = default;
    JRegistryValueInfo(const JRegistryValueInfo& other);
    JRegistryValueInfo& operator=(const JRegistryValueInfo& other);
    ~JRegistryValueInfo();
    // Drops the data and the name.
    void clear();
};

namespace zt_utils {

class IRegistryReadAccess {
public:
    virtual ~IRegistryReadAccess() {}
    virtual bool isClosed() const = 0;
    virtual std::vector<JRegistrySubKeyInfo>& getSubKeys(std::vector<JRegistrySubKeyInfo>& keys) = 0;
    virtual void getSubKeys(JRegistrySubKeyInfo** keys, std::int32_t* count) = 0;
    // Always hands out a new key object through *sub (delete it), also when
    // nothing was opened; true when the sub-key was opened.
    virtual bool openSubKey(const char* path, IRegistryReadAccess** sub, bool mayFail) = 0;
    virtual std::vector<JRegistryValueInfo>& getValues(std::vector<JRegistryValueInfo>& values) = 0;
    virtual void getValues(JRegistryValueInfo** values, std::int32_t* count) = 0;
    virtual bool queryValue(const char* name, std::uint32_t* type, void* data, std::uint32_t* size, bool mayFail) = 0;
    virtual bool tryReadDword(const char* name, std::uint32_t& value) = 0;
    virtual std::uint32_t readDword(const char* name) = 0;
    virtual bool tryReadQword(const char* name, std::uint64_t& value) = 0;
    virtual std::uint64_t readQword(const char* name) = 0;
    virtual bool tryReadBool(const char* name, bool& value) = 0;
    virtual bool readBool(const char* name) = 0;
    virtual bool tryReadString(const char* name, std::string& value) = 0;
    virtual std::string readString(const char* name) = 0;
    virtual char* readString(const char* name, char* buffer, std::int32_t size) = 0;
    virtual bool tryReadBinary(const char* name, std::string& value) = 0;
    virtual std::string readBinary(const char* name) = 0;
    virtual std::uint32_t readBinary(const char* name, void* buffer, std::uint32_t size) = 0;
};

class IRegistryWriteAccess {
public:
    virtual ~IRegistryWriteAccess() {}
    virtual bool isClosed() const = 0;
    virtual void flush() = 0;
    virtual bool deleteValue(const char* name) = 0;
    virtual bool deleteKey(const char* path) = 0;
    virtual void setValue(const char* name, std::uint32_t type, const void* data, std::uint32_t size) = 0;
    virtual void writeDword(const char* name, std::uint32_t value) = 0;
    virtual void writeQword(const char* name, std::uint64_t value) = 0;
    virtual void writeString(const char* name, const char* value) = 0;
    virtual void writeBinary(const char* name, const void* data, std::uint32_t size) = 0;
};

// "HKEY_LOCAL_MACHINE" and the other predefined roots; "UNKNOWN HKEY" for
// every other handle, including every opened key.
const char* hkeyToString(JRegKey key);

}  // namespace zt_utils

// A key of the system registry. Takes no lock: one object must not be
// opened, closed or assigned while another thread uses it.
class JSystemRegistryKey : public virtual zt_utils::IRegistryWriteAccess, public virtual zt_utils::IRegistryReadAccess {
public:
    JSystemRegistryKey() = default;
    JSystemRegistryKey(const JSystemRegistryKey& oKey);
    JSystemRegistryKey& operator=(const JSystemRegistryKey& oKey);
    ~JSystemRegistryKey() override;

    void close();

    // Closes any key held, then opens root\path. With mayFail a missing key
    // gives false; every other failure throws and leaves the object closed.
    bool open(JRegKey root, const char* path, JRegSam access, bool mayFail);
    bool open(const JSystemRegistryKey& parent, const char* path, JRegSam access, bool mayFail);
    // Opens or creates; true when the key was new.
    bool create(JRegKey root, const char* path, JRegSam access);
    bool create(const JSystemRegistryKey& parent, const char* path, JRegSam access);
    // Only this machine's registry can be reached; another machine is refused.
    void connect(const char* machineName, JRegKey root);
    // Our own tree file format; save never overwrites an existing file.
    void save(const char* file);
    void restore(const char* file, std::uint32_t flags);

    static bool deleteKey(JRegKey root, const char* path);

    JRegKey handle() const { return m_hKey; }

    bool isClosed() const override { return m_hKey == 0; }
    using zt_utils::IRegistryReadAccess::getSubKeys;
    std::vector<JRegistrySubKeyInfo>& getSubKeys(std::vector<JRegistrySubKeyInfo>& keys) override;
    void getSubKeys(JRegistrySubKeyInfo** keys, std::int32_t* count) override;
    bool openSubKey(const char* path, zt_utils::IRegistryReadAccess** sub, bool mayFail) override;
    std::vector<JRegistryValueInfo>& getValues(std::vector<JRegistryValueInfo>& values) override;
    void getValues(JRegistryValueInfo** values, std::int32_t* count) override;
    bool queryValue(const char* name, std::uint32_t* type, void* data, std::uint32_t* size, bool mayFail) override;
    bool tryReadDword(const char* name, std::uint32_t& value) override;
    std::uint32_t readDword(const char* name) override;
    bool tryReadQword(const char* name, std::uint64_t& value) override;
    std::uint64_t readQword(const char* name) override;
    bool tryReadBool(const char* name, bool& value) override;
    bool readBool(const char* name) override;
    bool tryReadString(const char* name, std::string& value) override;
    std::string readString(const char* name) override;
    char* readString(const char* name, char* buffer, std::int32_t size) override;
    bool tryReadBinary(const char* name, std::string& value) override;
    std::string readBinary(const char* name) override;
    std::uint32_t readBinary(const char* name, void* buffer, std::uint32_t size) override;

    void flush() override;
    bool deleteValue(const char* name) override;
    bool deleteKey(const char* path) override;
    void setValue(const char* name, std::uint32_t type, const void* data, std::uint32_t size) override;
    void writeDword(const char* name, std::uint32_t value) override;
    void writeQword(const char* name, std::uint64_t value) override;
    void writeString(const char* name, const char* value) override;
    void writeBinary(const char* name, const void* data, std::uint32_t size) override;

private:
    bool readNumber(const char* name, void* out, std::uint32_t width, bool mayFail);
    bool readText(const char* name, std::u16string& out, bool mayFail);

    JRegKey m_hKey = 0;
};
