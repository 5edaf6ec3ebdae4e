/*
 * Converts registry values to lines of registry text and parses such lines back, working only on
 * records and strings, never on an open key. Outgoing values pass through checkWritable first,
 * because valueLine puts the name between quotes without testing it again; checkKeyName does the
 * same duty for a key's section line. Incoming key paths go through splitRoot, and value lines
 * through parseValueLine, which yields name, type and bytes for the importer to write. Apart from
 * the constant root table nothing is shared between calls. Refusals are thrown as heap-allocated
 * JTextError objects, which whoever finally catches them must delete.
 */
#include "jregistry.h"

#include <cerrno>
#include <cstdlib>

namespace zt_utils {
namespace regtext {

namespace {

struct RootName {
    const char* name;
    JRegKey key;
};
// Tested in this order, each as a prefix of the path.
const RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", JREG_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", JREG_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", JREG_CURRENT_USER},
    {"HKEY_CURRENT_CONFIG", JREG_CURRENT_CONFIG},
    {"HKEY_USERS", JREG_USERS},
};

bool hasLineBreak(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\n' || text[i] == '\r') return true;
    return false;
}

// The stored text of a string value: up to its first NUL within its size.
std::string storedText(const JRegistryValueInfo& value) {
    const char* text = reinterpret_cast<const char*>(value.m_pData);
    if (!text) return std::string();
    // The scan is bounded by the stored size, so data without a terminator is not read past its
    // end.
    return std::string(text, strnlen(text, value.m_dwSize));
}

void appendHex(std::string& out, const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

// One hexadecimal number in the manner of "%x": leading blanks, a sign, an
// optional 0x; false when no digit follows. Values beyond 64 bits are refused.
bool readHex(const char* text, uint64_t& out) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // The prefix is skipped only when a digit follows it, so "0x" alone reads as the number 0.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && isxdigit(static_cast<unsigned char>(text[2])))
        text += 2;
    // Checked here because strtoull would itself skip blanks and take a second sign; "+-5" is
    // refused.
    if (!isxdigit(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old ERANGE
    // would look like a failure.
    errno = 0;
    unsigned long long value = strtoull(text, &end, 16);
    if (errno == ERANGE) return false;
    // Negation wraps in 64 bits: "-1" is too large for a dword, but as a hex item its low byte is
    // ff.
    out = negative ? 0 - value : value;
    return true;
}

}  // namespace

bool splitRoot(const char* path, JRegKey& root, std::string& rest) {
    for (const RootName& r : kRoots) {
        size_t length = strlen(r.name);
        if (strncmp(path, r.name, length) != 0) continue;
        root = r.key;
        // Steps over the separator: "HKEY_USERS\abc" gives "abc". A bare root name is handled
        // apart, since the step would pass its terminator.
        rest = path[length] ? std::string(path + length + 1) : std::string();
        return true;
    }
    return false;
}

void checkKeyName(const char* name) {
    if (hasLineBreak(name, strlen(name)))
        throw new JTextError(__FILE__, __LINE__, "key name with a line break cannot be written");
}

void checkWritable(const JRegistryValueInfo& value) {
    const char* name = value.m_szName;
    // Names are written without escapes, so a quote inside one would be taken as its end by
    // parseValueLine.
    if (strchr(name, '"') || hasLineBreak(name, strlen(name)))
        throw new JTextError(__FILE__, __LINE__, "value name %s cannot be written", name);
    switch (value.m_dwType) {
        // Strings pass even with a line break, because valueLine has the hex(1) form for them;
        // REG_MULTI_SZ has no such form and is tested below.
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_BINARY:
        case REG_DWORD: return;
        case REG_MULTI_SZ:
            if (hasLineBreak(reinterpret_cast<const char*>(value.m_pData), value.m_pData ? value.m_dwSize : 0))
                throw new JTextError(__FILE__, __LINE__, "value %s with a line break cannot be written", name);
            return;
        default: throw new JTextError(__FILE__, __LINE__, "Unknown REG_TYPE.\n");
    }
}

std::string valueLine(const JRegistryValueInfo& value) {
    std::string line = std::string("\"") + value.m_szName + "\"=";
    switch (value.m_dwType) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::string text = storedText(value);
            if (hasLineBreak(text.data(), text.size())) {
                line += "hex(1):";
                // The terminator is not written: "a", LF, "b" becomes hex(1):61,0a,62.
                appendHex(line, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            } else {
                line += '"';
                line += text;
                line += '"';
            }
            break;
        }
        case REG_BINARY:
            line += "hex:";
            appendHex(line, value.m_pData, value.m_pData ? value.m_dwSize : 0);
            break;
        case REG_DWORD: {
            uint32_t number = 0;
            if (value.m_pData && value.m_dwSize >= 4) memcpy(&number, value.m_pData, 4);
            char text[20];
            snprintf(text, sizeof text, "dword:%08x", number);
            line += text;
            break;
        }
        case REG_MULTI_SZ: {
            const char* p = reinterpret_cast<const char*>(value.m_pData);
            const char* end = p ? p + value.m_dwSize : p;
            bool first = true;
            // Stops at an empty string or at the end of the data: "ab", NUL, "c", NUL, NUL gives
            // "ab","c".
            while (p && p < end && *p) {
                size_t length = strnlen(p, static_cast<size_t>(end - p));
                if (!first) line += ',';
                first = false;
                line += '"';
                line.append(p, length);
                line += '"';
                p += length + 1;
            }
            break;
        }
        default: throw new JTextError(__FILE__, __LINE__, "Unknown REG_TYPE.\n");
    }
    line += '\n';
    return line;
}

ParsedValue parseValueLine(const char* line) {
    ParsedValue v;
    const char* p;
    if (*line == '"') {
        const char* close = strchr(line + 1, '"');
        if (!close) throw new JTextError(__FILE__, __LINE__, "missing quote for %s\n", line);
        v.name.assign(line + 1, close);
        // Only a line's last carriage return ends it; one inside a name
        // is a damaged line, and no export could write that name again.
        if (hasLineBreak(v.name.data(), v.name.size()))
            throw new JTextError(__FILE__, __LINE__, "line break in a value name at %s\n", line);
        p = close + 1;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') throw new JTextError(__FILE__, __LINE__, "missing = for %s\n", line);
    } else {
        p = strchr(line, '=');
        if (!p) throw new JTextError(__FILE__, __LINE__, "missing = for %s\n", line);
        v.name.assign(line, p);
        // A quote is only ever written around a name; one inside an
        // unquoted name is a damaged line, and the value could never be
        // exported again.
        if (v.name.find('"') != std::string::npos)
            throw new JTextError(__FILE__, __LINE__, "missing quote for %s\n", line);
        if (hasLineBreak(v.name.data(), v.name.size()))
            throw new JTextError(__FILE__, __LINE__, "line break in a value name at %s\n", line);
    }
    ++p;
    uint64_t number = 0;
    // A malformed or oversized dword is not rejected here; it matches none of the later forms and
    // reaches the final throw.
    if (!strncmp(p, "dword:", 6) && readHex(p + 6, number) && number <= 0xFFFFFFFFull) {
        auto dword = static_cast<uint32_t>(number);
        v.type = REG_DWORD;
        v.data.assign(reinterpret_cast<const char*>(&dword), 4);
        return v;
    }
    bool text = !strncmp(p, "hex(1):", 7);
    if (text || !strncmp(p, "hex:", 4)) {
        const char* items = p + (text ? 7 : 4);
        // Without this test an empty list would store one 0 byte instead of no data.
        if (*items) {
            for (const char* item = items;; ++item) {
                // An item without a number stores 0.
                uint64_t byte = 0;
                if (!readHex(item, byte)) byte = 0;
                v.data += static_cast<char>(byte & 0xFF);
                // Moves to the comma and the loop steps over it, so "1,,3" stores 01 00 03.
                item = strchr(item, ',');
                if (!item) break;
            }
        }
        v.type = text ? REG_SZ : REG_BINARY;
        // Keeps the rule that REG_SZ data holds no NUL: 61,00,62 gives "a".
        if (text) v.data = v.data.substr(0, strnlen(v.data.data(), v.data.size()));
        return v;
    }
    if (*p == '"') {
        v.data = p + 1;
        // Only one closing quote is dropped, and it may be missing; quotes further in stay part of
        // the text.
        if (!v.data.empty() && v.data.back() == '"') v.data.pop_back();
        v.type = REG_SZ;
        return v;
    }
    throw new JTextError(__FILE__, __LINE__, "unknown key format at %s\n", line);
}

}  // namespace regtext
}  // namespace zt_utils
