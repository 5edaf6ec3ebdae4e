// JSystemRegistryKey over the platform's registry store.
#include "jregistryw.h"

#include <cstring>
#include <memory>

#include "JLog.h"
#include "jerror.h"
#include "jutf8codec.h"
#include "ztstring.h"

using namespace zt_platform;

// ---- records -------------------------------------------------------------

JRegistryValueInfo::JRegistryValueInfo(const JRegistryValueInfo& other)
    : m_dwType(other.m_dwType), m_dwSize(other.m_dwSize) {
    std::memcpy(m_szName, other.m_szName, sizeof m_szName);
    // Each record owns its buffer, so a copy needs an array of its own; sharing the pointer would
    // free it twice.
    if (m_dwSize && other.m_pData) {
        m_pData = new std::uint8_t[m_dwSize];
        std::memcpy(m_pData, other.m_pData, m_dwSize);
    } else {
        // Reached when the source has no bytes or no buffer. Both end with size 0, so a nonzero
        // size in a copy means that there is data behind it.
        m_dwSize = other.m_pData ? m_dwSize : 0;
    }
}

JRegistryValueInfo& JRegistryValueInfo::operator=(const JRegistryValueInfo& other) {
    // Without this test a self-assignment would free the very bytes it is about to copy.
    if (this == &other) return *this;
    delete[] m_pData;
    // Cleared before the allocation below: if new throws, the destructor must not free the old
    // buffer a second time.
    m_pData = nullptr;
    std::memcpy(m_szName, other.m_szName, sizeof m_szName);
    m_dwType = other.m_dwType;
    m_dwSize = other.m_pData ? other.m_dwSize : 0;
    if (m_dwSize) {
        m_pData = new std::uint8_t[m_dwSize];
        std::memcpy(m_pData, other.m_pData, m_dwSize);
    }
    return *this;
}

JRegistryValueInfo::~JRegistryValueInfo() { clear(); }

// Returns the record to an empty name and no data, but leaves m_dwType as it was. readValueAt
// calls it before refilling, so a reused record does not leak its old buffer.
void JRegistryValueInfo::clear() {
    delete[] m_pData;
    m_pData = nullptr;
    m_dwSize = 0;
    m_szName[0] = '\0';
}

// Names the predefined roots for error texts. Any other handle gets the fallback text, so fail can
// be called with whatever handle it has.
const char* zt_utils::hkeyToString(JRegKey key) {
    switch (key) {
        case kRegClassesRoot: return "HKEY_CLASSES_ROOT";
        case kRegCurrentUser: return "HKEY_CURRENT_USER";
        case kRegLocalMachine: return "HKEY_LOCAL_MACHINE";
        case kRegUsers: return "HKEY_USERS";
        case kRegCurrentConfig: return "HKEY_CURRENT_CONFIG";
        default: return "UNKNOWN HKEY";
    }
}

namespace {

// A UTF-8 name as UTF-16 for a store call. Short names (all that the system
// uses) stay on the stack; a longer one goes to the heap rather than letting
// outside text size a stack array.
class WideName {
public:
    explicit WideName(const char* utf8) {
        // The count includes the terminator: 263 counted units still fit the stack array, 264 go
        // to the heap.
        int units = JUTF8Codec::utf8CharCount(utf8) + 1;
        if (units > int(std::size(m_aStack))) {
            m_pHeap.reset(new char16_t[std::size_t(units)]);
            m_pText = m_pHeap.get();
        }
        JUTF8Codec::utf8ToWide(utf8 ? utf8 : "", m_pText, units);
    }
    // The pointer is valid only while this object lives. Callers write WideName(path).get() inside
    // the store call itself, where the temporary lasts until the call has returned.
    const char16_t* get() const { return m_pText; }

private:
    char16_t m_aStack[264];
    std::unique_ptr<char16_t[]> m_pHeap;
    // For a short name this points into the object itself, so a copied or moved WideName would
    // refer to the array of the old one.
    char16_t* m_pText = m_aStack;
};

// Throws the JSysError of a failed store call, with the function text
// "Function=<call>, key=<key name>\<name>" cut to 255 characters.
[[noreturn]] void fail(std::int32_t code, const char* function, JRegKey key, const char* name, int line) {
    char text[256];
    zt_utils::snprintfTerminated(text, sizeof text, "Function=%s, key=%s\\%s", function, zt_utils::hkeyToString(key),
                                 name ? name : "");
    // Errors are thrown as pointers; a handler that does not rethrow has to delete the object.
    throw new JSysError(unsigned(code), text, __FILE__, line, 100);
}

[[noreturn]] void failBare(std::int32_t code, const char* function, int line) {
    throw new JSysError(unsigned(code), function, __FILE__, line, 100);
}

// The library's catch pattern: log the caught error's text at EXCEPTION.
void logCaught(JError* e, int line) {
    // Only reads the error. Its callers still own it and rethrow it after logging.
    char message[1024];
    e->getMessage(message, sizeof message);
    JLog::log(JLOG_EXCEPTION, std::string(message), __FILE__, line, "Exception CATCH", nullptr);
}

std::uint32_t le32(const std::uint8_t* b) {
    // Assembles the number by shifts, so the result does not depend on the host's byte order: 78
    // 56 34 12 gives 0x12345678. Widening each byte first keeps the top one from being shifted
    // into a sign bit.
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// The whole UTF-16LE units of a stored text, up to its first 0 unit.
std::u16string unitsOf(const std::uint8_t* bytes, std::uint32_t size) {
    std::u16string text;
    // Testing i + 1 drops an odd last byte and is also right for size 0, where size - 1 would
    // wrap. Five bytes give two units.
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        char16_t u = char16_t(bytes[i] | (bytes[i + 1] << 8));
        if (u == 0) break;
        text.push_back(u);
    }
    return text;
}

// FILETIME (100 ns since 1601) to JTime (microseconds since 1601).
JTime fromFiletime(std::int64_t ft) { return JTime(std::uint64_t(ft < 0 ? 0 : ft) / 10); }

// Copies a UTF-16 name into a 256-byte record field, cut at a character.
void nameToRecord(const char16_t* name, char (&field)[256]) { JUTF8Codec::wideToUtf8(name, field, int(sizeof field)); }

}  // namespace

// ---- lifetime ----------------------------------------------------------

JSystemRegistryKey::JSystemRegistryKey(const JSystemRegistryKey& oKey) : IRegistryWriteAccess(), IRegistryReadAccess() {
    if (oKey.m_hKey) {
        // Takes a handle of its own, because both objects will close theirs on destruction.
        std::int32_t rc = reg_duplicate_key(oKey.m_hKey, &m_hKey);
        if (rc != kRegOk) failBare(rc, "JSystemRegistryKey(const JSystemRegistryKey & oKey)", __LINE__);
    }
}

JSystemRegistryKey& JSystemRegistryKey::operator=(const JSystemRegistryKey& oKey) {
    // Assigning from a closed key, like self-assignment, changes nothing: this object keeps the
    // handle it has.
    if (this != &oKey && oKey.m_hKey) {
        JRegKey dup = 0;
        // Duplicated into a local first, so that a failure leaves this object with its old key
        // still open.
        std::int32_t rc = reg_duplicate_key(oKey.m_hKey, &dup);
        if (rc != kRegOk) failBare(rc, "operator=(const JSystemRegistryKey & oKey)", __LINE__);
        close();  // release what this object held, so no handle leaks
        m_hKey = dup;
    }
    return *this;
}

JSystemRegistryKey::~JSystemRegistryKey() { close(); }

void JSystemRegistryKey::close() {
    if (m_hKey) reg_close_key(m_hKey);
    // The zero marks the key as closed, which makes a second close harmless; open, create, connect
    // and the destructor all rely on that.
    m_hKey = 0;
}

bool JSystemRegistryKey::open(JRegKey root, const char* path, JRegSam access, bool mayFail) {
    // The old key is given up before the attempt, so after a failed open this object is closed
    // rather than still on its former key.
    close();
    std::int32_t rc = reg_open_key(root, WideName(path).get(), &m_hKey, access);
    if (rc == kRegOk) return true;
    m_hKey = 0;
    // mayFail excuses only a key that does not exist. Other failures, such as refused access, are
    // thrown in either case.
    if (rc == kRegFileNotFound && mayFail) return false;
    fail(rc, "RegOpenKeyEx", root, path, __LINE__);
}

bool JSystemRegistryKey::open(const JSystemRegistryKey& parent, const char* path, JRegSam access, bool mayFail) {
    JRegKey root = parent.m_hKey;  // read first: parent may be this object
    if (&parent == this) {
        // The inner open begins with close(), which would close the very handle it has to start
        // from. The duplicate stands in as the parent and is closed when this block is left, also
        // by an exception.
        JSystemRegistryKey keep(parent);
        return open(keep.m_hKey, path, access, mayFail);
    }
    return open(root, path, access, mayFail);
}

bool JSystemRegistryKey::create(JRegKey root, const char* path, JRegSam access) {
    close();
    bool created = false;
    std::int32_t rc = reg_create_key(root, WideName(path).get(), &m_hKey, &created, access);
    if (rc != kRegOk) {
        m_hKey = 0;
        fail(rc, "RegCreateKeyEx", root, path, __LINE__);
    }
    return created;
}

bool JSystemRegistryKey::create(const JSystemRegistryKey& parent, const char* path, JRegSam access) {
    if (&parent == this) {
        // As in open, a duplicate serves as parent, because create closes this object's handle
        // first.
        JSystemRegistryKey keep(parent);
        return create(keep.m_hKey, path, access);
    }
    return create(parent.m_hKey, path, access);
}

void JSystemRegistryKey::connect(const char* machineName, JRegKey root) {
    close();
    std::int32_t rc = reg_connect(WideName(machineName).get(), root, &m_hKey);
    if (rc != kRegOk) {
        m_hKey = 0;
        fail(rc, "RegConnectRegistry", root, machineName, __LINE__);
    }
}

void JSystemRegistryKey::save(const char* file) {
    // A closed key never reaches the store: it is given the invalid-handle code and takes the same
    // error path as a failed call. The other operations on m_hKey follow this pattern.
    std::int32_t rc = m_hKey ? reg_save_key(m_hKey, WideName(file).get()) : kRegInvalidHandle;
    if (rc != kRegOk) fail(rc, "RegSaveKey", m_hKey, file, __LINE__);
}

void JSystemRegistryKey::restore(const char* file, std::uint32_t flags) {
    std::int32_t rc = m_hKey ? reg_restore_key(m_hKey, WideName(file).get(), flags) : kRegInvalidHandle;
    if (rc != kRegOk) fail(rc, "RegRestoreKey", m_hKey, file, __LINE__);
}

bool JSystemRegistryKey::deleteKey(JRegKey root, const char* path) {
    JSystemRegistryKey rootKey;
    // An empty path opens the root itself, giving the member deleteKey a handle to work below. A
    // missing path then yields false, while a root that cannot be opened throws.
    rootKey.open(root, "", JREG_KEY_ALL_ACCESS, false);
    return rootKey.deleteKey(path);
}

// ---- listing -----------------------------------------------------------

std::vector<JRegistrySubKeyInfo>& JSystemRegistryKey::getSubKeys(std::vector<JRegistrySubKeyInfo>& keys) {
    keys.clear();
    std::uint32_t count = 0;
    // The count is taken once and the names are then read by index. If a read fails, for instance
    // because a key vanished meanwhile, the call throws and keys holds the entries read so far.
    std::int32_t rc = m_hKey ? reg_query_info(m_hKey, &count, nullptr) : kRegInvalidHandle;
    if (rc != kRegOk) failBare(rc, "RegQueryInfoKey", __LINE__);
    for (std::uint32_t i = 0; i < count; ++i) {
        char16_t name[256];
        // Passed by pointer as capacity and result, so it has to be set again for every name.
        std::uint32_t units = 256;
        std::int64_t when = 0;
        rc = reg_enum_key(m_hKey, i, name, &units, &when);
        if (rc != kRegOk) failBare(rc, "RegEnumKeyEx", __LINE__);
        JRegistrySubKeyInfo info;
        nameToRecord(name, info.m_szName);
        info.m_oLastWriteTime = fromFiletime(when);
        keys.push_back(info);
    }
    return keys;
}

void JSystemRegistryKey::getSubKeys(JRegistrySubKeyInfo** keys, std::int32_t* count) {
    *keys = nullptr;
    *count = 0;
    std::vector<JRegistrySubKeyInfo> list;
    getSubKeys(list);  // throws before anything is handed out
    // No subkeys means a null array and count 0, which a caller may still pass to delete[].
    if (list.empty()) return;
    *keys = new JRegistrySubKeyInfo[list.size()];
    for (std::size_t i = 0; i < list.size(); ++i) (*keys)[i] = list[i];
    *count = std::int32_t(list.size());
}

namespace {

// Reads value number index of key into info. REG_SZ data becomes UTF-8.
void readValueAt(JRegKey key, std::uint32_t index, JRegistryValueInfo& info) {
    char16_t name[256];
    std::uint32_t units = 256, type = 0, size = 0;
    // The first call passes no buffer and only learns the type and size; the second one fetches
    // the data.
    std::int32_t rc = reg_enum_value(key, index, name, &units, &type, nullptr, &size);
    if (rc != kRegOk) failBare(rc, "RegEnumValue", __LINE__);
    // A string gets two spare zeroed bytes, so even one stored with size 0 has a buffer and takes
    // the text branch below.
    std::uint32_t capacity = type == REG_SZ ? size + 2 : size;
    std::unique_ptr<std::uint8_t[]> data(capacity ? new std::uint8_t[capacity]() : nullptr);
    // Both lengths are set again, since the first call has overwritten units and the second
    // reports the bytes it delivered through got.
    units = 256;
    std::uint32_t got = capacity;
    rc = reg_enum_value(key, index, name, &units, &type, data.get(), capacity ? &got : &size);
    if (rc != kRegOk) failBare(rc, "RegEnumValue", __LINE__);
    if (!capacity) got = 0;
    // Done only after both reads succeeded, so a failure leaves the caller's record as it was.
    info.clear();
    nameToRecord(name, info.m_szName);
    info.m_dwType = type;
    if (type == REG_SZ && data) {
        std::u16string text = unitsOf(data.get(), got);
        char* utf8 = nullptr;
        int bytes = JUTF8Codec::wideToUtf8Alloc(text.c_str(), &utf8);
        info.m_pData = reinterpret_cast<std::uint8_t*>(utf8);
        // The size counts the terminating NUL, so "abc", stored as 8 bytes of UTF-16, becomes a
        // record of 4 bytes.
        info.m_dwSize = std::uint32_t(bytes) + 1;
    } else if (got) {
        // Ownership passes to the record, whose clear() frees the array; release keeps the local
        // pointer from freeing it as well.
        info.m_pData = data.release();
        info.m_dwSize = got;
    }
}

}  // namespace

std::vector<JRegistryValueInfo>& JSystemRegistryKey::getValues(std::vector<JRegistryValueInfo>& values) {
    values.clear();
    std::uint32_t count = 0;
    std::int32_t rc = m_hKey ? reg_query_info(m_hKey, nullptr, &count) : kRegInvalidHandle;
    if (rc != kRegOk) failBare(rc, "RegQueryInfoKey", __LINE__);
    for (std::uint32_t i = 0; i < count; ++i) {
        JRegistryValueInfo info;
        readValueAt(m_hKey, i, info);
        // Stores a deep copy; the local record frees its own buffer at the end of each round.
        values.push_back(info);
    }
    return values;
}

void JSystemRegistryKey::getValues(JRegistryValueInfo** values, std::int32_t* count) {
    *values = nullptr;
    *count = 0;
    std::uint32_t n = 0;
    std::int32_t rc = m_hKey ? reg_query_info(m_hKey, nullptr, &n) : kRegInvalidHandle;
    if (rc != kRegOk) failBare(rc, "RegQueryInfoKey", __LINE__);
    if (n == 0) return;
    JRegistryValueInfo* array = new JRegistryValueInfo[n];
    try {
        // Fills the array in place, without the copies that the vector form makes. The caller's
        // pointer is set only after the last value, so on an exception it stays null with count 0.
        for (std::uint32_t i = 0; i < n; ++i) readValueAt(m_hKey, i, array[i]);
    } catch (...) {
        // Also frees the data of the values already read, through each record's destructor.
        delete[] array;
        throw;
    }
    *values = array;
    *count = std::int32_t(n);
}

bool JSystemRegistryKey::openSubKey(const char* path, zt_utils::IRegistryReadAccess** sub, bool mayFail) {
    // Handed out before anything can fail, so the caller has an object to delete whether this
    // returns true, returns false or throws.
    auto* key = new JSystemRegistryKey;
    *sub = key;
    if (!m_hKey) {
        // A closed key has nothing below it.
        fail(kRegInvalidHandle, "RegOpenKeyEx", m_hKey, path, __LINE__);
    }
    return key->open(m_hKey, path, JREG_KEY_READ, mayFail);
}

// ---- reading -----------------------------------------------------------

bool JSystemRegistryKey::queryValue(const char* name, std::uint32_t* type, void* data, std::uint32_t* size,
                                    bool mayFail) {
    // Type and size go through locals, so the caller's variables change only on success. On entry
    // size is the capacity of data; with null data the call serves to ask for the size, as
    // readText and the binary readers do.
    std::uint32_t t = 0, s = size ? *size : 0;
    std::int32_t rc = m_hKey ? reg_query_value(m_hKey, WideName(name).get(), &t, static_cast<std::uint8_t*>(data), &s)
                             : kRegInvalidHandle;
    if (rc == kRegFileNotFound && mayFail) return false;
    if (rc != kRegOk) fail(rc, "RegQueryValueEx", m_hKey, name, __LINE__);
    if (type) *type = t;
    if (size) *size = s;
    return true;
}

bool JSystemRegistryKey::readNumber(const char* name, void* out, std::uint32_t width, bool mayFail) {
    // The stored type is not checked. A shorter value (a one-character string
    // read as a DWORD, say) fills only its bytes; the rest are zero, never
    // whatever the buffer held before.
    std::uint8_t buf[8] = {};
    // The store may fill at most width bytes, and width must not exceed the 8 of buf; callers pass
    // 4 or 8.
    std::uint32_t type = 0, size = width;
    if (!queryValue(name, &type, buf, &size, mayFail)) return false;
    std::memcpy(out, buf, width);
    return true;
}

bool JSystemRegistryKey::tryReadDword(const char* name, std::uint32_t& value) {
    std::uint8_t b[4] = {};
    // A missing value leaves the caller's variable alone, so it can be preset with a default.
    if (!readNumber(name, b, 4, true)) return false;
    value = le32(b);
    return true;
}

std::uint32_t JSystemRegistryKey::readDword(const char* name) {
    std::uint8_t b[4] = {};
    readNumber(name, b, 4, false);
    return le32(b);
}

bool JSystemRegistryKey::tryReadQword(const char* name, std::uint64_t& value) {
    std::uint8_t b[8] = {};
    if (!readNumber(name, b, 8, true)) return false;
    // The low half is stored first: bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
    value = std::uint64_t(le32(b)) | std::uint64_t(le32(b + 4)) << 32;
    return true;
}

std::uint64_t JSystemRegistryKey::readQword(const char* name) {
    std::uint8_t b[8] = {};
    readNumber(name, b, 8, false);
    return std::uint64_t(le32(b)) | std::uint64_t(le32(b + 4)) << 32;
}

bool JSystemRegistryKey::tryReadBool(const char* name, bool& value) {
    std::uint32_t n = 0;
    if (!tryReadDword(name, n)) return false;
    value = n != 0;
    return true;
}

bool JSystemRegistryKey::readBool(const char* name) { return readDword(name) != 0; }

bool JSystemRegistryKey::readText(const char* name, std::u16string& out, bool mayFail) {
    std::uint32_t type = 0, size = 0;
    if (!queryValue(name, &type, nullptr, &size, mayFail)) return false;
    // Leaves room for a unit beyond the stored text: size 0 or 1 gives 4 bytes, size 6 gives 8.
    std::uint32_t capacity = (size < 2 ? 2 : size) + 2;
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[capacity]());
    std::uint32_t got = capacity;
    // The value may be deleted between the two queries; with mayFail that too returns false, and
    // out is still unchanged.
    if (!queryValue(name, &type, buf.get(), &got, mayFail)) return false;
    // Whole units only; a missing terminator is supplied, a value of fewer than
    // two bytes is the empty text.
    out = unitsOf(buf.get(), got);
    return true;
}

bool JSystemRegistryKey::tryReadString(const char* name, std::string& value) {
    std::u16string text;
    if (!readText(name, text, true)) return false;
    value = JUTF8Codec::wideToUtf8(text);
    return true;
}

std::string JSystemRegistryKey::readString(const char* name) {
    std::u16string text;
    readText(name, text, false);
    return JUTF8Codec::wideToUtf8(text);
}

char* JSystemRegistryKey::readString(const char* name, char* buffer, std::int32_t size) {
    std::u16string text;
    readText(name, text, false);
    return JUTF8Codec::wideToUtf8(text.c_str(), buffer, size);
}

bool JSystemRegistryKey::tryReadBinary(const char* name, std::string& value) {
    std::uint32_t type = 0, size = 0;
    if (!queryValue(name, &type, nullptr, &size, true)) return false;
    std::string bytes(size, '\0');
    try {
        std::uint32_t got = size;
        if (!queryValue(name, &type, bytes.data(), &got, true)) return false;
        // Trims to what was really read, as the value may have become shorter since its size was
        // asked for.
        bytes.resize(got);
    } catch (JError* e) {
        logCaught(e, __LINE__);
        throw;
    }
    // The caller's string is replaced only once the whole value has been read.
    value.swap(bytes);
    return true;
}

std::string JSystemRegistryKey::readBinary(const char* name) {
    std::uint32_t type = 0, size = 0;
    queryValue(name, &type, nullptr, &size, false);
    std::string bytes(size, '\0');
    try {
        std::uint32_t got = size;
        queryValue(name, &type, bytes.data(), &got, false);
        bytes.resize(got);
    } catch (JError* e) {
        logCaught(e, __LINE__);
        throw;
    }
    return bytes;
}

std::uint32_t JSystemRegistryKey::readBinary(const char* name, void* buffer, std::uint32_t size) {
    // Makes a single query without asking for the size first, so buffer must have room for size
    // bytes. The result is the length the store reports.
    std::uint32_t type = 0, got = size;
    queryValue(name, &type, buffer, &got, false);
    return got;
}

// ---- writing -----------------------------------------------------------

void JSystemRegistryKey::flush() {
    std::int32_t rc = m_hKey ? reg_flush_key(m_hKey) : kRegInvalidHandle;
    if (rc != kRegOk) fail(rc, "RegFlushKey", m_hKey, "none", __LINE__);
}

bool JSystemRegistryKey::deleteValue(const char* name) {
    std::int32_t rc = m_hKey ? reg_delete_value(m_hKey, WideName(name).get()) : kRegInvalidHandle;
    // A value that is already gone is an answer, not an error.
    if (rc == kRegFileNotFound) return false;
    if (rc != kRegOk) fail(rc, "RegDeleteValue", m_hKey, name, __LINE__);
    return true;
}

// Deletes a whole subtree, depth first: each recursive call empties and removes one child of sub,
// and the key at path goes last. The result is false when no key exists there.
bool JSystemRegistryKey::deleteKey(const char* path) {
    if (!m_hKey) fail(kRegInvalidHandle, "RegDeleteKey", m_hKey, path, __LINE__);
    {
        // The inner block ends before the final delete, so the handle on the key is closed by
        // then.
        JSystemRegistryKey sub;
        if (sub.open(m_hKey, path, JREG_KEY_ALL_ACCESS, true)) {
            JRegistrySubKeyInfo* list = nullptr;
            std::int32_t count = 0;
            // All names are collected before the first delete, because removing keys while reading
            // them by index would shift those still to come.
            sub.getSubKeys(&list, &count);
            try {
                for (std::int32_t i = 0; i < count; ++i) sub.deleteKey(list[i].m_szName);
            } catch (JError* e) {
                logCaught(e, __LINE__);
                delete[] list;
                throw;
            }
            delete[] list;
        }
    }
    // Also reached when the open above found no key; the store's not-found code then becomes the
    // false result.
    std::int32_t rc = reg_delete_key(m_hKey, WideName(path).get());
    if (rc == kRegFileNotFound) return false;
    if (rc != kRegOk) fail(rc, "RegDeleteKey", m_hKey, path, __LINE__);
    return true;
}

void JSystemRegistryKey::setValue(const char* name, std::uint32_t type, const void* data, std::uint32_t size) {
    // The typed writers below all end here, so the test for a closed key and the error report
    // exist once.
    std::int32_t rc =
        m_hKey ? reg_set_value(m_hKey, WideName(name).get(), type, static_cast<const std::uint8_t*>(data), size)
               : kRegInvalidHandle;
    if (rc != kRegOk) fail(rc, "RegSetValueEx", m_hKey, name, __LINE__);
}

void JSystemRegistryKey::writeDword(const char* name, std::uint32_t value) {
    // Low byte first on any host, the reverse of le32: 0x12345678 is stored as 78 56 34 12.
    std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                         std::uint8_t(value >> 24)};
    setValue(name, REG_DWORD, b, 4);
}

void JSystemRegistryKey::writeQword(const char* name, std::uint64_t value) {
    std::uint8_t b[8] = {};
    for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(value >> (8 * i));
    setValue(name, REG_QWORD, b, 8);
}

void JSystemRegistryKey::writeString(const char* name, const char* value) {
    std::u16string text = JUTF8Codec::utf8ToWide(value ? value : "");
    // One zero unit is added as terminator and counted in the stored size: "ab" takes 6 bytes, 61
    // 00 62 00 00 00. A null value is written as the empty text, 2 bytes long.
    std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = std::uint8_t(text[i]);
        bytes[2 * i + 1] = std::uint8_t(text[i] >> 8);
    }
    setValue(name, REG_SZ, bytes.data(), std::uint32_t(bytes.size()));
}

void JSystemRegistryKey::writeBinary(const char* name, const void* data, std::uint32_t size) {
    setValue(name, REG_BINARY, data, size);
}
