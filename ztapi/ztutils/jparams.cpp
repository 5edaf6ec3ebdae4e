/*
 * Holds typed, named values and turns them into text of the form "name=value, name=value" and
 * back. A JVariant keeps its name and value on the malloc heap and links to a next variant that
 * its destructor leaves alone; a JParams owns its variants, one per name. Parsing builds a
 * detached chain first and hands it to the map only when the whole list was accepted. Writing
 * takes two passes, getMaxLength for the buffer size and writeText to fill it unchecked, so the
 * two must be changed together. Errors are thrown as pointers to new objects.
 */
#include "jparams.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "JLog.h"
#include "ztstring.h"
#include "platform/case_blind.h"

namespace {

// A null text stays null, which lets a variant go without a name. The copy comes from malloc and
// must be released with free.
char* heapCopy(const char* text) {
    if (!text) return nullptr;
    size_t length = strlen(text);
    char* copy = static_cast<char*>(malloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

unsigned char* heapCopy(const void* data, uint32_t size) {
    // malloc(0) may give null; a block of 0 bytes still owns a valid pointer.
    auto* copy = static_cast<unsigned char*>(malloc(size ? size : 1));
    // An empty block may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (size) memcpy(copy, data, size);
    return copy;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool equalsIgnoreCase(const char* a, const char* b) { return zt_platform::equalsNoCase(a, b); }

// word is in lower case.
bool startsWithIgnoreCase(const char* text, const char* word) { return zt_platform::startsWithNoCase(text, word); }

// The double's text: the shortest decimal form that reads back to the same
// value. Integral values carry no decimal point (2.0 is "2"), like "%g" did;
// "%g"'s six digits are not enough for doubles to survive a round trip.
// Infinities are written as an exponent the reader saturates back to them;
// a NaN has no text that reads back.
unsigned writeDouble(char* out, double value) {
    // to_chars would write "inf", which parseValueNamed refuses as an unknown type. 1e9999 lies
    // beyond the double range, and readDouble turns it back into infinity.
    if (std::isinf(value)) {
        const char* text = value > 0 ? "1e9999" : "-1e9999";
        memcpy(out, text, strlen(text));
        return static_cast<unsigned>(strlen(text));
    }
    // Zero equals minus zero, so only the sign bit tells them apart. The point in "-0.0" makes the
    // reader choose a double.
    if (value == 0 && std::signbit(value)) {
        // "-0" would read back as the integer 0 and lose the sign.
        memcpy(out, "-0.0", 4);
        return 4;
    }
    // to_chars picks the shorter of plain and exponent form. 2^63 comes out as the 19 digits
    // 9223372036854775808, because 9.223372036854776e+18 takes 21 characters; the step below
    // forces that longer form. 2.0 comes out as "2" and so reads back as TYPE_INT, from which
    // getDouble still gives 2.0.
    auto result = std::to_chars(out, out + 32, value);
    // An integral value in plain digits reads back as an integer; beyond the
    // 64-bit range that would be refused, so such values take the exponent form.
    if (std::fabs(value) >= 9223372036854775808.0 && !memchr(out, 'e', static_cast<size_t>(result.ptr - out)) &&
        !memchr(out, '.', static_cast<size_t>(result.ptr - out)))
        result = std::to_chars(out, out + 32, value, std::chars_format::scientific);
    return static_cast<unsigned>(result.ptr - out);
}

// Reads a double in the library's own number syntax (sign, digits, point,
// exponent introduced by e, E, d or D); false when no number starts here.
bool readDouble(const char* text, size_t length, double& out) {
    char buffer[400];
    // One place is kept for the terminating zero that strtod needs, so the longest number accepted
    // has 399 characters, its sign included.
    if (length >= sizeof buffer) return false;
    size_t n = 0;
    bool negative = false;
    size_t i = 0;
    // from_chars takes no leading plus, so the sign is read here and applied at the end. Negating
    // the double at the end also brings back -0.0.
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // from_chars knows e and E only: 1.5d3 becomes 1.5e3 and gives 1500.
    for (; i < length; ++i) buffer[n++] = (text[i] == 'd' || text[i] == 'D') ? 'e' : text[i];
    buffer[n] = 0;
    double value = 0;
    auto result = std::from_chars(buffer, buffer + n, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Saturate as strtod does: overflow to infinity, underflow to zero.
        value = strtod(buffer, nullptr);
    } else if (result.ec != std::errc() || result.ptr != buffer + n) {
        // A lone point, or characters left over after the number, ends here; parseValueNamed
        // reports it as a malformed number.
        return false;
    }
    out = negative ? -value : value;
    return true;
}

// strtoll/strtod-style reading of a number at the start of a text value,
// after white space; text after the number is ignored.
bool textToInt64(const char* text, int64_t& out) {
    if (!text) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number look refused.
    errno = 0;
    // Base 10 only: "12abc" gives 12 and "0x10" gives 0, whereas an unquoted 0x10 in a parameter
    // text is read by parseValueNamed as 16.
    long long value = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    out = value;
    return true;
}

// Drops the fraction: 3.9 gives 3 and -3.9 gives -3. The range test is written as a negated
// "inside" test so that NaN, which fails every comparison, is refused too.
bool doubleToInt64(double value, int64_t& out) {
    double truncated = std::trunc(value);
    // Outside [-2^63, 2^63) the conversion has no defined result.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) return false;
    out = static_cast<int64_t>(truncated);
    return true;
}

}  // namespace

// ---- errors -----------------------------------------------------------------

JVariant::SyntaxError::SyntaxError(const char* parameter, const char* context, const char* file, int line)
    : JError(file, line),
      m_pszParameter(heapCopy(parameter ? parameter : "")),
      m_pszContext(heapCopy(context ? context : "")) {}
// The error owns copies of both texts because their sources die first: JParams::parse deletes the
// failed variant, and extract's entry name goes out of scope, while the error is still on its way
// to its catcher.
JVariant::SyntaxError::~SyntaxError() {
    free(m_pszParameter);
    free(m_pszContext);
}
void JVariant::SyntaxError::getMessage(char* buffer, unsigned size) {
    zt_utils::snprintfTerminated(buffer, size, "SyntaxError for parameter: '%s' ('%s')", m_pszParameter, m_pszContext);
}

// A nameless variant passes null here; storing an empty text instead keeps a null pointer away
// from the %s in getMessage. The two numbers are TYPE_ codes.
JVariant::TypeMismatchError::TypeMismatchError(const char* name, int32_t wanted, int32_t actual, const char* file,
                                               int line)
    : JError(file, line), m_pszName(heapCopy(name ? name : "")), m_iWanted(wanted), m_iActual(actual) {}
JVariant::TypeMismatchError::~TypeMismatchError() { free(m_pszName); }
void JVariant::TypeMismatchError::getMessage(char* buffer, unsigned size) {
    zt_utils::snprintfTerminated(buffer, size, "TypeMismatchError for parameter '%s' : wanted '%d', actual '%d'",
                                 m_pszName, m_iWanted, m_iActual);
}

// findValue passes the name on as it got it, so null can arrive here as well.
JVariant::MissingParameterError::MissingParameterError(const char* name, const char* file, int line)
    : JError(file, line), m_pszName(heapCopy(name ? name : "")) {}
JVariant::MissingParameterError::~MissingParameterError() { free(m_pszName); }
void JVariant::MissingParameterError::getMessage(char* buffer, unsigned size) {
    zt_utils::snprintfTerminated(buffer, size, "MissingParameterError for parameter: '%s'", m_pszName);
}

// ---- construction -----------------------------------------------------------

JVariant::JVariant() = default;

// The name is copied, while next is only linked: the variant does not take charge of its
// followers.
JVariant::JVariant(const char* name, double value, JVariant* next)
    : m_pszName(heapCopy(name)), m_iType(TYPE_DOUBLE), m_pNext(next) {
    m_value.d = value;
}
JVariant::JVariant(const char* name, int64_t value, JVariant* next)
    : m_pszName(heapCopy(name)), m_iType(TYPE_INT), m_pNext(next) {
    m_value.i = value;
}
// Stored as a 64-bit value, so both widths are TYPE_INT and equal numbers compare equal.
JVariant::JVariant(const char* name, int32_t value, JVariant* next)
    : JVariant(name, static_cast<int64_t>(value), next) {}
JVariant::JVariant(const char* name, bool value, JVariant* next)
    : m_pszName(heapCopy(name)), m_iType(TYPE_BOOL), m_pNext(next) {
    m_value.b = value;
}
// c_str() ends the value at its first zero byte; data that contains zeros needs the binary
// constructor.
JVariant::JVariant(const char* name, const std::string& value, JVariant* next)
    : JVariant(name, value.c_str(), next, false) {}
// With adopt the variant keeps the given pointer and later releases it with free, so the text must
// come from malloc and the caller must let go of it. Without adopt the text is copied.
JVariant::JVariant(const char* name, const char* text, JVariant* next, bool adopt)
    : m_pszName(heapCopy(name)), m_iType(TYPE_STRING), m_pNext(next) {
    m_value.psz = adopt ? const_cast<char*>(text) : heapCopy(text ? text : "");
    // An adopted null becomes an empty text, because getBool, writeOne and operator== read the
    // text without a null check.
    if (!m_value.psz) m_value.psz = heapCopy("");
}
// Any kind other than TYPE_BINARY_ESCAPED is stored as hexadecimal. The kind decides the text
// form, while getBinary serves both. An adopted block must come from malloc, as freeValue releases
// it with free.
JVariant::JVariant(const char* name, const void* data, uint32_t size, JVariant* next, int kind, bool adopt)
    : m_pszName(heapCopy(name)),
      m_uSize(size),
      m_iType(kind == TYPE_BINARY_ESCAPED ? TYPE_BINARY_ESCAPED : TYPE_BINARY_HEX),
      m_pNext(next) {
    m_value.pData = adopt && data ? static_cast<unsigned char*>(const_cast<void*>(data)) : heapCopy(data, size);
}

// The copy has its own name and value but points at the same followers as the source. Calling
// deleteChain on both would free those followers twice; JParams::add avoids the matter by cutting
// the link of what it stores.
JVariant::JVariant(const JVariant& other) {
    copyFrom(other, nullptr);
    m_pNext = other.m_pNext;
}

JVariant& JVariant::operator=(const JVariant& other) {
    // clear() would destroy the very value that is about to be copied.
    if (this == &other) return *this;
    // The link comes from the source, as in the copy constructor. The former followers of this
    // variant are unlinked, not deleted.
    JVariant* next = other.m_pNext;
    clear();
    copyFrom(other, nullptr);
    m_pNext = next;
    return *this;
}

// Followers stay alive. Whoever owns a chain calls deleteChain on its head first and then deletes
// the head, as JParams::parse does on an error.
JVariant::~JVariant() {
    free(m_pszName);
    freeValue();
}

// A given name replaces the source's name. When there is neither, nothing is copied and this
// variant keeps what it had.
void JVariant::copyFrom(const JVariant& other, const char* name) {
    if (!name && !other.m_pszName) return;
    // A self-copy may only rename, since freeValue below would release the source's value before
    // it is read.
    if (this == &other) {
        if (name) setName(name);
        return;
    }
    setName(name ? name : other.m_pszName);
    freeValue();
    m_iType = other.m_iType;
    m_uSize = other.m_uSize;
    // Texts and blocks are duplicated. A plain assignment of the pointer would leave two variants
    // freeing the same memory.
    switch (m_iType) {
        case TYPE_STRING: m_value.psz = heapCopy(other.m_value.psz); break;
        case TYPE_BINARY_HEX:
        case TYPE_BINARY_ESCAPED: m_value.pData = heapCopy(other.m_value.pData, other.m_uSize); break;
        default: m_value = other.m_value; break;
    }
}

void JVariant::setName(const char* name) {
    // Copied before the old name is freed, so passing the variant's own name works.
    char* copy = heapCopy(name);
    free(m_pszName);
    m_pszName = copy;
}

// The type decides what is freed, so m_iType must match the content of m_value at every call. It
// ends as TYPE_NONE, which makes a second call harmless; callers store the new value and type
// afterwards.
void JVariant::freeValue() {
    if (m_iType == TYPE_STRING) free(m_value.psz);
    if (m_iType == TYPE_BINARY_HEX || m_iType == TYPE_BINARY_ESCAPED) free(m_value.pData);
    m_value.i = 0;
    m_uSize = 0;
    m_iType = TYPE_NONE;
}

void JVariant::clear() {
    free(m_pszName);
    m_pszName = nullptr;
    freeValue();
    m_pNext = nullptr;
}

// Deletes the followers but not this variant, whose link is cut first so that it never points at
// freed memory. The loop reads each link before deleting its holder, and a long list costs no
// stack depth.
void JVariant::deleteChain() {
    JVariant* v = m_pNext;
    m_pNext = nullptr;
    while (v) {
        JVariant* next = v->m_pNext;
        delete v;
        v = next;
    }
}

// ---- getters ----------------------------------------------------------------

bool JVariant::getBool() const {
    switch (m_iType) {
        case TYPE_BOOL: return m_value.b;
        case TYPE_INT: return m_value.i != 0;
        // Written as "not equal to zero", so a NaN counts as true.
        case TYPE_DOUBLE: return !(m_value.d == 0.0);
        case TYPE_STRING: {
            const char* t = m_value.psz;
            if (equalsIgnoreCase(t, "true") || equalsIgnoreCase(t, "on") || equalsIgnoreCase(t, "ok") ||
                !strcmp(t, "1"))
                return true;
            if (equalsIgnoreCase(t, "false") || equalsIgnoreCase(t, "off") || equalsIgnoreCase(t, "failed") ||
                !strcmp(t, "0"))
                return false;
            // Any other text, such as "2" or "yes", belongs to neither list and is refused rather
            // than guessed.
            break;
        }
        default: break;
    }
    throw new TypeMismatchError(m_pszName, TYPE_BOOL, m_iType, __FILE__, __LINE__);
}

// Stored integers and doubles are cut to their low 32 bits, while a text must fit: the integer
// 4294967297 gives 1, but the text "4294967297" throws TypeMismatchError. Doubles lose their
// fraction first, and NaN or a value outside the 64-bit range throws.
int32_t JVariant::getInt() const {
    int64_t value = 0;
    switch (m_iType) {
        case TYPE_BOOL: return m_value.b ? 1 : 0;
        case TYPE_INT: return static_cast<int32_t>(static_cast<uint32_t>(m_value.i));
        case TYPE_DOUBLE:
            if (doubleToInt64(m_value.d, value)) return static_cast<int32_t>(static_cast<uint32_t>(value));
            break;
        case TYPE_STRING:
            // A text is read as a 32-bit number: one that does not fit is refused.
            if (textToInt64(m_value.psz, value) && value >= INT32_MIN && value <= INT32_MAX)
                return static_cast<int32_t>(value);
            break;
        default: break;
    }
    throw new TypeMismatchError(m_pszName, TYPE_INT, m_iType, __FILE__, __LINE__);
}

// Same conversions as getInt but without the cut to 32 bits. A failure names TYPE_INT as the
// wanted type, since that code covers both widths.
int64_t JVariant::getInt64() const {
    int64_t value = 0;
    switch (m_iType) {
        case TYPE_BOOL: return m_value.b ? 1 : 0;
        case TYPE_INT: return m_value.i;
        case TYPE_DOUBLE:
            if (doubleToInt64(m_value.d, value)) return value;
            break;
        case TYPE_STRING:
            if (textToInt64(m_value.psz, value)) return value;
            break;
        default: break;
    }
    throw new TypeMismatchError(m_pszName, TYPE_INT, m_iType, __FILE__, __LINE__);
}

double JVariant::getDouble() const {
    switch (m_iType) {
        case TYPE_BOOL: return m_value.b ? 1.0 : 0.0;
        // Integers beyond 2^53 in size may be rounded, as a double holds 53 significant bits.
        case TYPE_INT: return static_cast<double>(m_value.i);
        case TYPE_DOUBLE: return m_value.d;
        case TYPE_STRING: {
            char* end = nullptr;
            double value = strtod(m_value.psz, &end);
            // strtod leaves end at the start when it finds no number. Text behind a number is
            // ignored, so "2.5kg" gives 2.5.
            if (end != m_value.psz) return value;
            break;
        }
        default: break;
    }
    throw new TypeMismatchError(m_pszName, TYPE_DOUBLE, m_iType, __FILE__, __LINE__);
}

// Gives the bare value, without the quotes and escapes that writeOne adds. Binary and empty
// variants have no such text and throw.
std::string& JVariant::getString(std::string& out) const {
    // Room enough for both uses: writeDouble fills at most 32 characters and a 64-bit integer at
    // most 20.
    char buffer[40];
    switch (m_iType) {
        case TYPE_BOOL: out = m_value.b ? "true" : "false"; return out;
        case TYPE_INT: {
            auto r = std::to_chars(buffer, buffer + sizeof buffer, m_value.i);
            out.assign(buffer, r.ptr);
            return out;
        }
        case TYPE_DOUBLE: {
            if (std::isnan(m_value.d)) {
                out = "nan";
            } else {
                out.assign(buffer, writeDouble(buffer, m_value.d));
            }
            return out;
        }
        case TYPE_STRING: out = m_value.psz; return out;
        default: break;
    }
    throw new TypeMismatchError(m_pszName, TYPE_STRING, m_iType, __FILE__, __LINE__);
}

// The result is a malloc copy that the caller releases with free, even when the value was already
// a text.
char* JVariant::getString() const {
    if (m_iType == TYPE_STRING) return heapCopy(m_value.psz);
    std::string text;
    getString(text);
    return heapCopy(text.c_str());
}

void* JVariant::getBinary(uint32_t* size) const {
    if (m_iType != TYPE_BINARY_HEX && m_iType != TYPE_BINARY_ESCAPED)
        throw new TypeMismatchError(m_pszName, TYPE_BINARY_HEX, m_iType, __FILE__, __LINE__);
    // Set only after the type check, so a mismatch leaves the caller's size as it was.
    if (size) *size = m_uSize;
    // The caller frees this copy. An empty block also gives a pointer to free, because heapCopy
    // asks for at least one byte.
    return heapCopy(m_value.pData, m_uSize);
}

// Compares type and value but neither names nor followers. There is no conversion: the integer 1
// differs from the double 1.0, and the same bytes differ when one side is hexadecimal and the
// other escaped. A NaN is not equal even to itself.
bool JVariant::operator==(const JVariant& other) const {
    if (m_iType != other.m_iType) return false;
    switch (m_iType) {
        case TYPE_NONE: return true;
        case TYPE_BOOL: return m_value.b == other.m_value.b;
        case TYPE_INT: return m_value.i == other.m_value.i;
        case TYPE_DOUBLE: return m_value.d == other.m_value.d;
        case TYPE_STRING: return strcmp(m_value.psz, other.m_value.psz) == 0;
        default:
            return m_uSize == other.m_uSize &&
                   (m_uSize == 0 || memcmp(m_value.pData, other.m_value.pData, m_uSize) == 0);
    }
}

// ---- text form: writing -----------------------------------------------------

int JVariant::hexDigitValue(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Other characters also give 0, so callers test isHexDigit before they come here.
    return 0;
}

// Must count as double exactly the four bytes that escape doubles; otherwise getMaxLength reserves
// too little and escape writes past the buffer.
unsigned JVariant::escapedLength(const void* data, uint32_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    unsigned length = 0;
    for (uint32_t i = 0; i < size; ++i) length += (p[i] == 0 || p[i] == '\n' || p[i] == '\r' || p[i] == '$') ? 2 : 1;
    return length;
}

// Zero bytes and line ends are replaced so that the block fits into a zero-terminated text on a
// single line. The bytes a, 0, $ become a$0$$. A closing bracket stays as it is, because the
// reader finds the end by the byte count.
unsigned JVariant::escape(char* out, const void* data, uint32_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    char* o = out;
    for (uint32_t i = 0; i < size; ++i) {
        switch (p[i]) {
            case 0:
                *o++ = '$';
                *o++ = '0';
                break;
            case '\n':
                *o++ = '$';
                *o++ = 'n';
                break;
            case '\r':
                *o++ = '$';
                *o++ = 'r';
                break;
            case '$':
                *o++ = '$';
                *o++ = '$';
                break;
            default: *o++ = static_cast<char>(p[i]); break;
        }
    }
    return static_cast<unsigned>(o - out);
}

// count is the number of decoded bytes, not of characters. Returns the characters used, or -1 when
// the text ends early or a $ is followed by an unknown character. With a null out it only checks
// and measures, which parseValueNamed uses before it allocates.
long JVariant::unescape(void* out, const char* text, uint32_t count) {
    auto* o = static_cast<unsigned char*>(out);
    const char* p = text;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!c) return -1;
        ++p;
        if (c == '$') {
            switch (*p) {
                case '0': c = 0; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case '$': c = '$'; break;
                default: return -1;
            }
            ++p;
        }
        if (o) o[i] = c;
    }
    return p - text;
}

// An upper bound for writeText over the whole chain, not the exact length: a quote counts as 4
// characters here but is written as 2. Anything writeOne is taught to write must be added here
// too, because it does not check for space.
unsigned JVariant::getMaxLength() const {
    unsigned total = 0;
    for (const JVariant* v = this; v; v = v->m_pNext) {
        total += 1;
        // An empty variant writes neither name nor equals sign, so nothing is counted for them.
        if (v->m_iType != TYPE_NONE) total += (v->m_pszName ? static_cast<unsigned>(strlen(v->m_pszName)) : 0) + 1;
        switch (v->m_iType) {
            case TYPE_BINARY_HEX: total += 2 * v->m_uSize + 2; break;
            case TYPE_BOOL: total += v->m_value.b ? 4 : 5; break;
            // The longest case is -9223372036854775808 with 20 characters.
            case TYPE_INT: total += 20; break;
            // The same 32 characters that writeDouble allows to_chars.
            case TYPE_DOUBLE: total += 32; break;
            case TYPE_STRING: {
                total += 2;
                for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v->m_value.psz); *p; ++p)
                    total += (isControl(*p) || *p == '"' || *p == '\\') ? 4 : 1;
                break;
            }
            // The 14 are two opening brackets, up to 10 digits of the count, the bracket behind
            // the count and the closing one.
            case TYPE_BINARY_ESCAPED: total += 14 + escapedLength(v->m_value.pData, v->m_uSize); break;
            default: break;
        }
        if (v->m_pNext) total += 2;
    }
    return total;
}

// Writes this variant alone, without followers and without a terminating zero. TYPE_NONE writes
// nothing at all, not even the name.
unsigned JVariant::writeOne(char* buffer) const {
    char* o = buffer;
    if (m_iType != TYPE_NONE) {
        if (m_pszName) {
            size_t length = strlen(m_pszName);
            memcpy(o, m_pszName, length);
            o += length;
        }
        *o++ = '=';
    }
    switch (m_iType) {
        case TYPE_BINARY_HEX:
            *o++ = '[';
            // Two digits per byte, high half first, so no separators are needed: the bytes 1 and
            // 18 become [0112].
            for (uint32_t i = 0; i < m_uSize; ++i) {
                *o++ = hexDigitChar(m_value.pData[i] >> 4);
                *o++ = hexDigitChar(m_value.pData[i]);
            }
            *o++ = ']';
            break;
        case TYPE_BOOL: {
            const char* text = m_value.b ? "true" : "false";
            memcpy(o, text, strlen(text));
            o += strlen(text);
            break;
        }
        case TYPE_INT: o = std::to_chars(o, o + 20, m_value.i).ptr; break;
        case TYPE_DOUBLE:
            if (std::isnan(m_value.d)) {
                memcpy(o, "nan", 3);
                o += 3;
            } else {
                o += writeDouble(o, m_value.d);
            }
            break;
        case TYPE_STRING:
            *o++ = '"';
            // The \x form has two digits each time. The reader takes at most two, so a digit that
            // follows in the text itself is not swallowed by the escape.
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(m_value.psz); *p; ++p) {
                if (*p == '\r') {
                    *o++ = '\\';
                    *o++ = 'r';
                } else if (*p == '\n') {
                    *o++ = '\\';
                    *o++ = 'n';
                } else if (*p == '\t') {
                    *o++ = '\\';
                    *o++ = 't';
                } else if (isControl(*p)) {
                    *o++ = '\\';
                    *o++ = 'x';
                    *o++ = hexDigitChar(*p >> 4);
                    *o++ = hexDigitChar(*p);
                } else if (*p == '"' || *p == '\\') {
                    *o++ = '\\';
                    *o++ = static_cast<char>(*p);
                } else
                    *o++ = static_cast<char>(*p);
            }
            *o++ = '"';
            break;
        case TYPE_BINARY_ESCAPED:
            *o++ = '[';
            *o++ = '[';
            // The count is that of the raw bytes, before escaping. Ten characters hold the largest
            // 32-bit value, 4294967295.
            o = std::to_chars(o, o + 10, m_uSize).ptr;
            *o++ = ']';
            o += escape(o, m_value.pData, m_uSize);
            *o++ = ']';
            break;
        default: break;
    }
    return static_cast<unsigned>(o - buffer);
}

// Adds no terminating zero; the returned length is what marks the end. The separator is written
// between variants only, never after the last.
unsigned JVariant::writeText(char* buffer) const {
    char* o = buffer;
    for (const JVariant* v = this; v; v = v->m_pNext) {
        o += v->writeOne(o);
        if (v->m_pNext) {
            *o++ = ',';
            *o++ = ' ';
        }
    }
    return static_cast<unsigned>(o - buffer);
}

void JVariant::toText(std::string& out) const {
    // getMaxLength must run on the same unchanged chain that writeText then writes, as the buffer
    // is not checked again.
    char* buffer = static_cast<char*>(malloc(getMaxLength() + 1));
    if (!buffer) throw new JNullPointerError("buffer", __FILE__, __LINE__, 0);
    unsigned length = writeText(buffer);
    out.assign(buffer, length);
    free(buffer);
}

// ---- text form: parsing -----------------------------------------------------

unsigned JVariant::parseValue(JVariant* variant, const char* text) {
    // The variant's name serves the error text only, which is why parseList stores the name before
    // it reads the value.
    return parseValueNamed(variant, variant ? variant->m_pszName : nullptr, text);
}

// Reads one value and returns the number of characters used; the first character picks the form.
// With a null variant the value is checked and skipped. A variant is changed only once its value
// was read completely, so a syntax error leaves the old value in place.
unsigned JVariant::parseValueNamed(JVariant* variant, const char* name, const char* text) {
    const char* p = text;
    // Does not return: the unsigned result type is there so that "return fail(...)" fits the
    // function. The context text tells the failures apart, not the line, which is the same for all
    // of them.
    auto fail = [name](const char* context) -> unsigned {
        throw new SyntaxError(name ? name : "", context, __FILE__, __LINE__);
    };
    unsigned char first = static_cast<unsigned char>(*p);

    if (first == '"') {
        std::string body;
        ++p;
        while (*p != '"') {
            if (!*p) return fail("unterminated quoted string");
            unsigned char c = static_cast<unsigned char>(*p++);
            if (c != '\\') {
                body.push_back(static_cast<char>(c));
                continue;
            }
            unsigned char e = static_cast<unsigned char>(*p);
            switch (e) {
                case 'r':
                    body.push_back('\r');
                    ++p;
                    break;
                case 'n':
                    body.push_back('\n');
                    ++p;
                    break;
                case 't':
                    body.push_back('\t');
                    ++p;
                    break;
                case '"':
                case '\'':
                case '\\':
                    body.push_back(static_cast<char>(e));
                    ++p;
                    break;
                case 'x':
                    // One or two digits are taken: \x9 is a tab and \x41 is A. Without a digit the
                    // backslash is kept, and the x is read as an ordinary character in the next
                    // round.
                    if (isHexDigit(static_cast<unsigned char>(p[1]))) {
                        int value = hexDigitValue(static_cast<unsigned char>(p[1]));
                        p += 2;
                        if (isHexDigit(static_cast<unsigned char>(*p)))
                            value = value * 16 + hexDigitValue(static_cast<unsigned char>(*p++));
                        body.push_back(static_cast<char>(value));
                    } else {
                        body.push_back('\\');
                    }
                    break;
                // The zero may be followed by up to three octal digits: \0101 gives 65, while \0
                // alone gives a zero byte.
                case '0': {
                    ++p;
                    int value = 0;
                    for (int k = 0; k < 3 && isOctDigit(static_cast<unsigned char>(*p)); ++k)
                        value = value * 8 + digitValue(static_cast<unsigned char>(*p++));
                    body.push_back(static_cast<char>(value));
                    break;
                }
                // An unknown escape keeps its backslash and p stays on the next character, so \q
                // remains \q. If the text ends there, the next round reports the open string.
                default: body.push_back('\\'); break;
            }
        }
        ++p;
        if (variant) {
            variant->freeValue();
            // A zero byte ends the text as stored.
            variant->m_value.psz = heapCopy(body.c_str());
            variant->m_iType = TYPE_STRING;
        }
        return static_cast<unsigned>(p - text);
    }

    // Must be tested before the hexadecimal form, which begins with the same bracket. [[3]a$0$$]
    // holds the three bytes a, 0 and $.
    if (first == '[' && p[1] == '[') {
        p += 2;
        uint64_t count = 0;
        while (isDigit(static_cast<unsigned char>(*p))) {
            count = count * 10 + digitValue(static_cast<unsigned char>(*p++));
            // Tested after every digit, so count is still far from wrapping its 64 bits when a
            // long number is refused.
            if (count > UINT32_MAX) return fail("unterminated binary block text");
        }
        if (*p != ']') return fail("unterminated binary block text");
        ++p;
        // Every byte takes at least one character: a count beyond the text
        // cannot be satisfied, and is refused before anything is allocated.
        if (count > strlen(p)) return fail("unterminated binary block text");
        // A dry run that checks the escapes and finds the end. For [[3]a$0$$] it gives 5, and p[5]
        // must be the closing bracket.
        long used = unescape(nullptr, p, static_cast<uint32_t>(count));
        if (used < 0 || p[used] != ']') return fail("unterminated binary block text");
        if (variant) {
            // Gives an empty block a real pointer too; a count above 0 replaces it with a block of
            // the decoded size.
            unsigned char* block = heapCopy(nullptr, 0);
            if (count) {
                free(block);
                block = static_cast<unsigned char*>(malloc(count));
                unescape(block, p, static_cast<uint32_t>(count));
            }
            variant->freeValue();
            variant->m_value.pData = block;
            variant->m_uSize = static_cast<uint32_t>(count);
            variant->m_iType = TYPE_BINARY_ESCAPED;
        }
        // The 1 is the closing bracket. In the example p stands at 4, so 4 + 5 + 1 covers all 10
        // characters.
        return static_cast<unsigned>(p + used + 1 - text);
    }

    if (first == '[') {
        ++p;
        std::string bytes;
        // A byte is one or two digits, and separators are optional: [1 2:3F] gives 1, 2, 63, and
        // [123] gives 18, 3.
        while (*p != ']') {
            unsigned char c = static_cast<unsigned char>(*p);
            if (!c) return fail("unterminated binary block text");
            if (isHexDigit(c)) {
                int value = hexDigitValue(c);
                ++p;
                if (isHexDigit(static_cast<unsigned char>(*p)))
                    value = value * 16 + hexDigitValue(static_cast<unsigned char>(*p++));
                bytes.push_back(static_cast<char>(value));
            } else if (c == ':' || c == '.' || c == ',' || c == ' ' || c == '\t') {
                ++p;
            } else {
                return fail("unexpected character");
            }
        }
        ++p;
        if (variant) {
            variant->freeValue();
            variant->m_value.pData = heapCopy(bytes.data(), static_cast<uint32_t>(bytes.size()));
            variant->m_uSize = static_cast<uint32_t>(bytes.size());
            variant->m_iType = TYPE_BINARY_HEX;
        }
        return static_cast<unsigned>(p - text);
    }

    if (isDigit(first) || first == '.' || first == '+' || first == '-') {
        const char* q = p;
        bool negative = false;
        if (*q == '+' || *q == '-') negative = *q++ == '-';
        // Remembered because the scan below only looks for what follows the digits. A point or
        // exponent letter there means a double, and this is settled before any prefix is
        // considered; otherwise 0.5 would be read as an octal 0.
        const char* digits = q;
        while (isDigit(static_cast<unsigned char>(*q))) ++q;
        if (*q == '.' || *q == 'e' || *q == 'E' || *q == 'd' || *q == 'D') {
            // Double: mantissa, optional fraction, exponent only when digits follow.
            if (*q == '.') {
                ++q;
                while (isDigit(static_cast<unsigned char>(*q))) ++q;
            }
            if (*q == 'e' || *q == 'E' || *q == 'd' || *q == 'D') {
                const char* e = q + 1;
                if (*e == '+' || *e == '-') ++e;
                // An exponent letter without digits is not part of the number: 2e gives the double
                // 2 and leaves the e to the caller.
                if (isDigit(static_cast<unsigned char>(*e))) {
                    while (isDigit(static_cast<unsigned char>(*e))) ++e;
                    q = e;
                }
            }
            double value = 0;
            if (!readDouble(p, static_cast<size_t>(q - p), value)) return fail("malformed number");
            if (variant) {
                variant->freeValue();
                variant->m_value.d = value;
                variant->m_iType = TYPE_DOUBLE;
            }
            return static_cast<unsigned>(q - text);
        }
        // Integer. Decimal must fit a signed 64-bit value; hexadecimal and
        // octal may give any 64-bit pattern. Nothing wraps silently.
        q = digits;
        uint64_t magnitude = 0;
        uint64_t limit = UINT64_MAX;
        int base = 10;
        // A leading zero selects the base: 0x1F is 31 and 010 is 8. The first character that is no
        // digit of the base ends the number without an error here, so 08 gives 0 and leaves the 8
        // to the caller.
        if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
            if (isHexDigit(static_cast<unsigned char>(q[2]))) {
                base = 16;
                q += 2;
            } else {
                base = 0;  // "0x" alone is 0, the x left behind
                ++q;
            }
        } else if (q[0] == '0') {
            base = 8;
            ++q;
        }
        // A negative decimal may be one larger in size, since the range is -2^63 to 2^63 - 1.
        // Other bases keep the full 64 bits, so 0xFFFFFFFFFFFFFFFF gives -1.
        if (base == 10) limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
        if (base != 0) {
            for (;;) {
                unsigned char c = static_cast<unsigned char>(*q);
                int digit;
                if (base == 16 && isHexDigit(c))
                    digit = hexDigitValue(c);
                else if (base == 8 && isOctDigit(c))
                    digit = digitValue(c);
                else if (base == 10 && isDigit(c))
                    digit = digitValue(c);
                else
                    break;
                // Tests magnitude * base + digit against the limit without computing it, as that
                // could wrap. For 9223372036854775808 without a sign, the last digit gives (limit
                // - 8) / 10 = 922337203685477579, which is less than the 922337203685477580
                // collected so far, so it is refused. With a minus the limit is one higher, the
                // quotient is ...580, and it passes.
                if (magnitude > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
                    return fail("integer out of range");
                magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
                ++q;
            }
        }
        if (variant) {
            variant->freeValue();
            // The subtraction is unsigned because the size 2^63 of the smallest value has no
            // positive signed counterpart; the bits then give -2^63.
            variant->m_value.i = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
            variant->m_iType = TYPE_INT;
        }
        return static_cast<unsigned>(q - text);
    }

    bool value;
    unsigned used;
    // true and false must be in lower case, ok and failed may be in any case. Words such as on and
    // off are known to getBool for a quoted text, but not here. Only the start is compared: what
    // follows the word stays with the caller.
    if (!strncmp(p, "true", 4)) {
        value = true;
        used = 4;
    } else if (startsWithIgnoreCase(p, "ok")) {
        value = true;
        used = 2;
    } else if (!strncmp(p, "false", 5)) {
        value = false;
        used = 5;
    } else if (startsWithIgnoreCase(p, "failed")) {
        value = false;
        used = 6;
    } else
        return fail("unknown parameter type");
    if (variant) {
        variant->freeValue();
        variant->m_value.b = value;
        variant->m_iType = TYPE_BOOL;
    }
    return used;
}

namespace {

// Reads "name =" at p (after blanks); returns the name's bounds and leaves p
// after the equals sign and the blanks behind it. Throws on a bad entry.
void readEntryName(const char*& p, const char*& nameStart, size_t& nameLength) {
    while (isBlank(*p)) ++p;
    nameStart = p;
    while (JVariant::isNameChar(static_cast<unsigned char>(*p)) || *p == '[' || *p == ']' || *p == '.') ++p;
    nameLength = static_cast<size_t>(p - nameStart);
    while (isBlank(*p)) ++p;
    // The name has no terminator inside the text, so the message shows everything from the name
    // onwards. A comma at the end of a list also fails here, because the entry it announces has no
    // equals sign.
    if (*p != '=') throw new JVariant::SyntaxError(nameStart, "garbage instead of '='", __FILE__, __LINE__);
    // Tested after the equals sign, so "=5" is reported as a missing name and an empty text as
    // garbage.
    if (nameLength == 0)
        throw new JVariant::SyntaxError(nameStart, "cannot parse missing parameter name", __FILE__, __LINE__);
    ++p;
    while (isBlank(*p)) ++p;
}

}  // namespace

// Fills this variant with the first entry and appends a new variant for each further one. After an
// error the entries read so far stay linked, so the caller has to call deleteChain, as
// JParams::parse does.
unsigned JVariant::parseList(const char* text) {
    const char* p = text;
    JVariant* current = this;
    for (;;) {
        const char* nameStart;
        size_t nameLength;
        readEntryName(p, nameStart, nameLength);
        free(current->m_pszName);
        current->m_pszName = static_cast<char*>(malloc(nameLength + 1));
        memcpy(current->m_pszName, nameStart, nameLength);
        current->m_pszName[nameLength] = 0;
        p += parseValue(current, p);
        while (isBlank(*p)) ++p;
        // Any character other than a comma ends the list without an error. The returned length
        // includes the blanks before it, and the caller decides whether the remainder is
        // acceptable.
        if (*p != ',') return static_cast<unsigned>(p - text);
        ++p;
        auto* next = new JVariant();
        // Linked before it is filled, so that deleteChain also reaches it when its entry turns out
        // to be bad.
        current->m_pNext = next;
        current = next;
    }
}

// Looks for one name, compared by case, and keeps its value in this variant. The scan goes on
// after a match, so the last of several equal names wins, and a syntax error in a later entry is
// still thrown.
bool JVariant::extract(const char* text, const char* name) {
    const char* p = text;
    bool found = false;
    for (;;) {
        const char* nameStart;
        size_t nameLength;
        readEntryName(p, nameStart, nameLength);
        std::string entryName(nameStart, nameLength);
        if (entryName == name) {
            setName(name);
            p += parseValue(this, p);
            found = true;
        } else {
            // The null variant makes this skip the value. It must be parsed all the same, since a
            // comma inside quotes or brackets does not end an entry.
            p += parseValueNamed(nullptr, entryName.c_str(), p);
        }
        while (isBlank(*p)) ++p;
        if (*p != ',') return found;
        ++p;
    }
}

// ---- JParams ----------------------------------------------------------------

JParams::JParams(const JParams& other) { merge(other); }

JParams& JParams::operator=(const JParams& other) { return assign(other); }

JParams::~JParams() { clear(); }

JParams& JParams::assign(const JParams& other) {
    // Without this test clear() would empty the source before it is merged.
    if (this == &other) return *this;
    clear();
    return merge(other);
}

// Adds copies of the other set's values. For a name that both have, the other set's value replaces
// this one's.
JParams& JParams::merge(const JParams& other) {
    if (this == &other) return *this;
    for (const auto& [name, variant] : other.m_values) add(new JVariant(*variant));
    return *this;
}

void JParams::add(const JParams* other) {
    if (other) merge(*other);
}

// Takes ownership of the variant, which therefore must come from new and must not be deleted by
// the caller. A value of the same name is deleted and replaced; a variant without a name is filed
// under the empty name.
void JParams::add(JVariant* variant) {
    if (!variant) return;
    // A stored variant stands alone. With its link left in place, writeText would write its former
    // followers along with it.
    variant->setNext(nullptr);
    std::string name = variant->getName() ? variant->getName() : "";
    auto it = m_values.find(name);
    if (it != m_values.end()) {
        // Adding the variant that is already stored must not delete it.
        if (it->second != variant) delete it->second;
        it->second = variant;
    } else {
        m_values.emplace(std::move(name), variant);
    }
}

// Returns false for an unknown name. Pointers that findValue gave out for the removed name are
// invalid afterwards.
bool JParams::remove(const char* name) {
    auto it = m_values.find(name);
    if (it == m_values.end()) return false;
    delete it->second;
    m_values.erase(it);
    return true;
}

void JParams::clear() {
    for (auto& [name, variant] : m_values) delete variant;
    m_values.clear();
}

// Each setter goes through add, so it replaces an earlier value of that name whatever its type
// was.
void JParams::setDouble(const char* name, double value) { add(new JVariant(name, value)); }
void JParams::setInt64(const char* name, int64_t value) { add(new JVariant(name, value)); }
void JParams::setBool(const char* name, bool value) { add(new JVariant(name, value)); }
// A null text is stored as an empty one, not as a missing value.
void JParams::setString(const char* name, const char* text) { add(new JVariant(name, text, nullptr, false)); }
void JParams::setBinary(const char* name, const void* data, uint32_t size, int kind) {
    add(new JVariant(name, data, size, nullptr, kind, false));
}

// The result still belongs to the set. A null name looks up the empty name, the key add uses for
// nameless variants.
JVariant* JParams::findValue(const char* name, bool required) const {
    auto it = m_values.find(name ? name : "");
    if (it != m_values.end()) return it->second;
    if (required) throw new JVariant::MissingParameterError(name, __FILE__, __LINE__);
    return nullptr;
}

// Like the getters below: a missing name gives false and leaves out alone, or throws
// MissingParameterError when required. A value that is present but cannot be converted throws
// TypeMismatchError in either case.
bool JParams::getDouble(const char* name, double& out, bool required) const {
    JVariant* v = findValue(name, required);
    if (!v) return false;
    out = v->getDouble();
    return true;
}
bool JParams::getInt(const char* name, int32_t& out, bool required) const {
    JVariant* v = findValue(name, required);
    if (!v) return false;
    out = v->getInt();
    return true;
}
bool JParams::getInt64(const char* name, int64_t& out, bool required) const {
    JVariant* v = findValue(name, required);
    if (!v) return false;
    out = v->getInt64();
    return true;
}
bool JParams::getBool(const char* name, bool& out, bool required) const {
    JVariant* v = findValue(name, required);
    if (!v) return false;
    out = v->getBool();
    return true;
}
bool JParams::getString(const char* name, char*& out, bool required) const {
    JVariant* v = findValue(name, required);
    if (!v) return false;
    // The caller frees the new text. What out pointed to before is overwritten, not freed.
    out = v->getString();
    return true;
}
bool JParams::getString(const char* name, std::string& out, bool required) const {
    JVariant* v = findValue(name, required);
    if (!v) return false;
    v->getString(out);
    return true;
}
bool JParams::getBinary(const char* name, void*& data, uint32_t& size, bool required) const {
    JVariant* v = findValue(name, required);
    if (!v) return false;
    uint32_t n = 0;
    // Throws before data or size is assigned, so a mismatch leaves both untouched. The block is a
    // copy for the caller to free.
    data = v->getBinary(&n);
    size = n;
    return true;
}

std::map<std::string, int32_t> JParams::getTypes() const {
    std::map<std::string, int32_t> types;
    for (const auto& [name, variant] : m_values) types.emplace(name, variant->getType());
    return types;
}

// Adds the entries to those already present and returns the characters used, which may be fewer
// than the text has. A syntax error adds nothing, because the entries reach the map only after the
// whole list was read. For equal names the later entry wins.
unsigned JParams::parse(const char* text) {
    const char* p = text;
    while (isBlank(*p)) ++p;
    unsigned blanks = static_cast<unsigned>(p - text);
    // An empty text, or the closing parenthesis of an empty list, is valid and has no entries; the
    // parenthesis is left to the caller.
    if (!*p || *p == ')') return blanks;
    auto* head = new JVariant();
    unsigned used;
    try {
        used = head->parseList(p);
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        // Frees the entries already read. The head is not covered by deleteChain and is deleted
        // separately.
        head->deleteChain();
        delete head;
        throw;
    }
    for (JVariant* v = head; v;) {
        // Must be read before add, which cuts the link of the variant and takes it over.
        JVariant* next = v->getNext();
        add(v);
        v = next;
    }
    return blanks + used;
}

// The bound matches writeText: each variant's own maximum plus two characters, separator and
// blank, between neighbours.
unsigned JParams::getMaxLength() const {
    unsigned total = 0;
    for (const auto& [name, variant] : m_values) total += variant->getMaxLength();
    if (m_values.size() > 1) total += 2 * static_cast<unsigned>(m_values.size() - 1);
    return total;
}

// Writes no terminating zero. parse goes on only after a comma, so a text written with another
// separator, such as a semicolon, reads back as its first entry alone.
unsigned JParams::writeText(char* buffer, char separator) const {
    char* o = buffer;
    bool first = true;
    for (const auto& [name, variant] : m_values) {
        if (!first) {
            *o++ = separator;
            *o++ = ' ';
        }
        first = false;
        o += variant->writeText(o);
    }
    return static_cast<unsigned>(o - buffer);
}

void JParams::toText(std::string& out, char separator) const {
    // For an empty set the length is 0, and the extra byte keeps malloc from being asked for 0
    // bytes, where a null result would not mean a failure.
    char* buffer = static_cast<char*>(malloc(getMaxLength() + 1));
    if (!buffer) throw new JNullPointerError("buffer", __FILE__, __LINE__, 0);
    unsigned length = writeText(buffer, separator);
    out.assign(buffer, length);
    free(buffer);
}

// These free functions forward to the members of the same name, with the same results, errors and
// ownership.
bool getInt(const JParams& params, const char* name, int32_t& out, bool required) {
    return params.getInt(name, out, required);
}
bool getInt64(const JParams& params, const char* name, int64_t& out, bool required) {
    return params.getInt64(name, out, required);
}
bool getBool(const JParams& params, const char* name, bool& out, bool required) {
    return params.getBool(name, out, required);
}
bool getString(const JParams& params, const char* name, char*& out, bool required) {
    return params.getString(name, out, required);
}
bool getString(const JParams& params, const char* name, std::string& out, bool required) {
    return params.getString(name, out, required);
}
