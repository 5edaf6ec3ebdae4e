// Registry trees as text (the version 4 registry editor form, "REGEDIT4"),
// read back into a registry, and copies of whole keys. Each operation is one
// template over the key class, used with JSystemRegistryKey and
// JLightRegistryKey alike.
//
// Text written here always reads back: a value whose type has no text form
// is refused before any of its key's section is written; strings holding a
// line break travel as "hex(1):" bytes, which older readers refused rather
// than misread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "JLog.h"
#include "jerror.h"
#include "jlineio.h"
#include "jregistryw.h"
#include "jsocket.h"

class JLightRegistryKey;

namespace zt_utils {
namespace regtext {

// Splits "ROOT\rest" by the root-name table; false when no root name starts
// the path. rest is empty for a root name alone.
bool splitRoot(const char* path, JRegKey& root, std::string& rest);
// Refuses (JTextError) a value that has no text form that reads back.
void checkWritable(const JRegistryValueInfo& value);
void checkKeyName(const char* name);
// The value's line including its LF.
std::string valueLine(const JRegistryValueInfo& value);

// A parsed value line.
struct ParsedValue {
    std::string name;
    uint32_t type = REG_NONE;
    std::string data;  // DWORD: 4 bytes; REG_SZ: text without NUL; binary: bytes
};
ParsedValue parseValueLine(const char* line);

}  // namespace regtext

// skipUnwritable: a value without a text form is logged and left out
// instead of failing the key's section (the check-point's choice).
template <class K>
void exportRegistryKey(K& key, const char* path, JSocket* out, bool skipUnwritable = false) {
    JRegistryValueInfo* values = nullptr;
    int32_t count = 0;
    key.getValues(&values, &count);
    std::string section = std::string("[") + path + "]\n";
    try {
        std::vector<bool> keep(static_cast<size_t>(count), true);
        for (int32_t i = 0; i < count; ++i) {
            try {
                regtext::checkWritable(values[i]);
            } catch (JError* e) {
                if (!skipUnwritable) throw;
                JLog::logCaught(e, __FILE__, __LINE__);
                delete e;
                keep[static_cast<size_t>(i)] = false;
            }
        }
        for (int32_t i = 0; i < count; ++i)
            if (keep[static_cast<size_t>(i)]) section += regtext::valueLine(values[i]);
    } catch (...) {
        delete[] values;
        throw;
    }
    delete[] values;
    section += "\n";
    out->write(section.data(), static_cast<int>(section.size()));

    JRegistrySubKeyInfo* subKeys = nullptr;
    int32_t subCount = 0;
    key.getSubKeys(&subKeys, &subCount);
    try {
        for (int32_t i = 0; i < subCount; ++i) {
            std::string subPath = std::string(path) + "\\" + subKeys[i].m_szName;
            K sub;
            sub.open(key, subKeys[i].m_szName, JREG_KEY_ALL_ACCESS, false);
            // A key that has no text form is left out; a failure of the
            // system (a write to a full disk) is not: it reaches the caller,
            // so that a text cut short never replaces a whole one.
            try {
                regtext::checkKeyName(subKeys[i].m_szName);
                exportRegistryKey(sub, subPath.c_str(), out, skipUnwritable);
            } catch (JError* e) {
                if (dynamic_cast<JSysError*>(e) || dynamic_cast<JTimeoutError*>(e)) throw;
                JLog::logCaught(e, __FILE__, __LINE__);
                delete e;
            }
        }
    } catch (...) {
        delete[] subKeys;
        throw;
    }
    delete[] subKeys;
}

template <class K>
void exportRegistry(JSocket* out, const char* keyPath, bool skipUnwritable = false) {
    out->write("REGEDIT4\n\n", 10);
    while (*keyPath == '\\') ++keyPath;
    std::string path = keyPath;
    try {
        JRegKey root;
        std::string rest;
        if (!regtext::splitRoot(path.c_str(), root, rest)) throw new JTextError(__FILE__, __LINE__, "unknown root key");
        K key;
        key.open(root, rest.c_str(), JREG_KEY_ALL_ACCESS, false);
        exportRegistryKey(key, path.c_str(), out, skipUnwritable);
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        throw;
    }
}

// Creates every level of path below parent; returns a new key on the
// deepest, which the caller deletes. Writes a NUL over path's first backslash.
template <class K>
K* createRegistryKeyPath(K* parent, char* path) {
    char* slash = strchr(path, '\\');
    if (slash) *slash = 0;
    K* key = new K();
    try {
        key->create(*parent, path, JREG_KEY_ALL_ACCESS);
    } catch (...) {
        delete key;
        throw;
    }
    if (!slash) return key;
    try {
        K* deepest = createRegistryKeyPath(key, slash + 1);
        delete key;
        return deepest;
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete key;
        throw;
    }
}

namespace regtext {
// The import's policy per key class: the system registry never takes text
// that arrived as a network (HTTP) response.
template <class K>
constexpr bool acceptsHttpResponse() {
    return !std::is_same_v<K, JSystemRegistryKey>;
}
}  // namespace regtext

// Reads registry text from in (which it deletes) and writes the keys and
// values it names. With a prefix, the first key line's path is the base and
// every key moves under prefix; a key outside the base (whole components
// compared) is refused. Not a transaction: lines before an error stay written.
template <class K>
void importRegistry(JSocket* in, const char* prefix) {
    JLineIO lines(in, true);
    K* current = nullptr;
    std::string base;
    bool seenKey = false;
    bool firstLine = true;
    try {
        while (char* line = lines.readLine()) {
            if (firstLine) {
                firstLine = false;
                if (!strncmp(line, "HTTP/1.", 7)) {
                    if (!regtext::acceptsHttpResponse<K>())
                        throw new JTextError(__FILE__, __LINE__,
                                             "registry text from a network response is not imported here");
                    while ((line = lines.readLine()) && *line) {
                    }
                    continue;
                }
            }
            if (!*line || *line == ';' || !strcmp(line, "REGEDIT4")) continue;
            if (*line == '[') {
                size_t length = strlen(line);
                if (length < 2 || line[length - 1] != ']')
                    throw new JTextError(__FILE__, __LINE__, "missing ] at %s", line + 1);
                std::string path(line + 1, length - 2);
                // No export could write such a key's section again.
                if (path.find_first_of("\r\n") != std::string::npos)
                    throw new JTextError(__FILE__, __LINE__, "line break in a key name at %s", line + 1);
                delete current;
                current = nullptr;
                if (prefix) {
                    if (!seenKey) base = path;
                    bool inside = path.compare(0, base.size(), base) == 0 &&
                                  (path.size() == base.size() || path[base.size()] == '\\');
                    if (!inside) throw new JTextError(__FILE__, __LINE__, "bad prefix in %s", path.c_str());
                    path = std::string(prefix) + path.substr(base.size());
                }
                seenKey = true;
                JRegKey root;
                std::string rest;
                if (!regtext::splitRoot(path.c_str(), root, rest))
                    throw new JTextError(__FILE__, __LINE__, "unknown root key in %s", path.c_str());
                size_t slash = rest.find('\\');
                std::string first = rest.substr(0, slash);
                K* top = new K();
                try {
                    top->create(root, first.c_str(), JREG_KEY_ALL_ACCESS);
                } catch (JError* e) {
                    JLog::logCaught(e, __FILE__, __LINE__);
                    delete top;
                    throw;
                }
                if (slash != std::string::npos) {
                    std::string remainder = rest.substr(slash + 1);
                    try {
                        current = createRegistryKeyPath(top, remainder.data());
                    } catch (...) {
                        delete top;
                        throw;
                    }
                    delete top;
                } else {
                    current = top;
                }
                continue;
            }
            if (!seenKey) continue;
            try {
                regtext::ParsedValue v = regtext::parseValueLine(line);
                IRegistryWriteAccess* w = current;
                if (v.type == REG_DWORD) {
                    uint32_t number;
                    memcpy(&number, v.data.data(), 4);
                    w->writeDword(v.name.c_str(), number);
                } else if (v.type == REG_BINARY) {
                    w->writeBinary(v.name.c_str(), v.data.data(), static_cast<uint32_t>(v.data.size()));
                } else {
                    w->writeString(v.name.c_str(), v.data.c_str());
                }
            } catch (JTextError* e) {
                JLog::logCaught(e, __FILE__, __LINE__);
                throw;
            }
        }
    } catch (JTextError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete current;
        throw;
    } catch (...) {
        delete current;
        throw;
    }
    delete current;
}

// Copies the source key with its values and subtree to the destination;
// without merge the destination is cleared first. True when all was copied.
template <class K>
bool copyRegistryKey(JRegKey dstRoot, const char* dstPath, JRegKey srcRoot, const char* srcPath, bool merge,
                     bool mayFail) {
    JRegistryValueInfo* values = nullptr;
    int32_t valueCount = 0;
    JRegistrySubKeyInfo* subKeys = nullptr;
    int32_t subCount = 0;
    {
        K source;
        if (!source.open(srcRoot, srcPath, JREG_KEY_READ, mayFail)) return false;
        try {
            source.getValues(&values, &valueCount);
            source.getSubKeys(&subKeys, &subCount);
        } catch (JError* e) {
            JLog::logCaught(e, __FILE__, __LINE__);
            delete[] values;
            delete[] subKeys;
            if (!mayFail) throw;
            delete e;
            return false;
        }
    }
    if (!merge) {
        try {
            K::deleteKey(dstRoot, dstPath);
        } catch (JError* e) {
            JLog::logCaught(e, __FILE__, __LINE__);
            delete e;
        }
    }
    try {
        K destination;
        destination.create(dstRoot, dstPath, JREG_KEY_ALL_ACCESS);
        for (int32_t i = 0; i < valueCount; ++i)
            destination.setValue(values[i].m_szName, values[i].m_dwType, values[i].m_pData, values[i].m_dwSize);
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete[] values;
        delete[] subKeys;
        if (!mayFail) throw;
        delete e;
        return false;
    }
    delete[] values;
    bool result = true;
    for (int32_t i = 0; i < subCount; ++i) {
        std::string src = std::string(srcPath) + "\\" + subKeys[i].m_szName;
        std::string dst = std::string(dstPath) + "\\" + subKeys[i].m_szName;
        try {
            if (!copyRegistryKey<K>(dstRoot, dst.c_str(), srcRoot, src.c_str(), true, mayFail)) result = false;
        } catch (JError* e) {
            JLog::logCaught(e, __FILE__, __LINE__);
            delete[] subKeys;
            if (!mayFail) throw;
            delete e;
            return false;
        }
    }
    delete[] subKeys;
    return result;
}

}  // namespace zt_utils
