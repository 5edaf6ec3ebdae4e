/*
 * Carries one probe question and its answer: a name, then either a typed value or a list of
 * entries. Setting a name wipes the previous answer; a value setter then stores the value with its
 * type letter, and that letter decides size, bytes and text. Entries are strings made of a type
 * letter followed by the name. Nested sources bracket their part of the question with matchPrefix
 * and prefixEntries, which share a stack of entry positions.
 */
#include "ZTProbe.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Each replacement is three characters with an underscore at both ends; unescape depends on that
// shape.
struct Escape {
    char character;
    const char* escaped;
};

// Characters that cannot stand in a probe name as hosts pass it around.
constexpr Escape kEscapes[] = {{' ', "_s_"}, {'(', "_o_"}, {')', "_c_"}, {'%', "_p_"}, {'#', "_n_"},
                               {'[', "_O_"}, {']', "_C_"}, {'+', "_P_"}, {'-', "_M_"}};

}  // namespace

ZTProbe::ZTProbe() { reset(); }

ZTProbe::ZTProbe(const std::string& name, char type) {
    reset();
    m_sName = name;
    m_cType = type;
}

ZTProbe::~ZTProbe() = default;

// Leaves a probe that asks for the list and has type 'x', meaning unanswered. Marks are dropped
// too, so an unbalanced matchPrefix cannot affect the next question.
void ZTProbe::reset() {
    m_dValue = 0;
    m_iValue = 0;
    m_bValue = false;
    m_sValue.clear();
    m_asEntries.clear();
    m_cType = 'x';
    m_sName = kListName;
    m_bHasValue = false;
    m_aMarks.clear();
}

void ZTProbe::setName(const std::string& name) {
    reset();
    m_sName = name;
}

void ZTProbe::setNameAndType(const std::string& name, char type) {
    reset();
    m_sName = name;
    m_cType = type;
}

// "iMTU" becomes type 'i' and name "MTU". An empty text leaves the list name from reset in place.
void ZTProbe::setTypedName(const std::string& typedName) {
    reset();
    if (typedName.empty()) return;
    m_cType = typedName[0];
    m_sName = typedName.substr(1);
}

void ZTProbe::setEscapedName(const std::string& escapedName) {
    reset();
    m_sName = unescape(escapedName);
}

// ---- entries -------------------------------------------------------------------

void ZTProbe::addEntry(const std::string& name, char type) { m_asEntries.push_back(type + name); }

void ZTProbe::addEntry(const char* typedName) {
    if (typedName && *typedName) m_asEntries.emplace_back(typedName);
}

void ZTProbe::addEntry(const std::string& typedName) {
    if (!typedName.empty()) m_asEntries.push_back(typedName);
}

void ZTProbe::prefixEntries(const char* prefix) { prefixEntries(std::string(prefix ? prefix : "")); }

// Changes only the entries added since the latest mark, or all of them without one, then takes
// that mark off. Inserting at position 1 keeps the type letter in front: "iSize" with prefix
// "Dec." becomes "iDec.Size".
void ZTProbe::prefixEntries(const std::string& prefix) {
    std::size_t first = m_aMarks.empty() ? 0 : m_aMarks.back();
    for (std::size_t i = first; i < m_asEntries.size(); ++i)
        if (!m_asEntries[i].empty()) m_asEntries[i].insert(1, prefix);
    if (!m_aMarks.empty()) m_aMarks.pop_back();
}

bool ZTProbe::matchPrefix(const char* prefix) { return matchPrefix(std::string(prefix ? prefix : "")); }

bool ZTProbe::matchPrefix(const std::string& prefix) {
    // Pushed before the comparison, so a mark is left whether or not the prefix matches;
    // prefixEntries or mark(false) has to take it off again.
    m_aMarks.push_back(m_asEntries.size());
    if (m_sName.compare(0, prefix.size(), prefix) != 0) return false;
    // The inner source sees only its own part: "Dec.Size" with prefix "Dec." goes on as "Size".
    // The prefix is not put back afterwards.
    m_sName.erase(0, prefix.size());
    return true;
}

void ZTProbe::mark(bool push) {
    if (push)
        m_aMarks.push_back(m_asEntries.size());
    else if (!m_aMarks.empty())
        m_aMarks.pop_back();
}

char ZTProbe::getEntryType(unsigned index) const {
    return index < m_asEntries.size() && !m_asEntries[index].empty() ? m_asEntries[index][0] : 'x';
}

std::string ZTProbe::getEntryText(unsigned index, bool withType) const {
    // An index past the end answers the probe's own name.
    if (index >= m_asEntries.size()) return escape(m_sName);
    const std::string& entry = m_asEntries[index];
    // An empty entry is passed on whole, because substr(1) on an empty string throws.
    return escape(withType || entry.empty() ? entry : entry.substr(1));
}

const std::string& ZTProbe::getEscapedName() {
    // Kept in a member so that the returned reference outlives the call; the next call overwrites
    // it.
    m_sEscapedName = escape(m_sName);
    return m_sEscapedName;
}

void ZTProbe::copyEntries(std::list<std::string>& out) const { out.assign(m_asEntries.begin(), m_asEntries.end()); }

// Folds value types into the fewer letters used in lists: 'i' and 'u' both become 'i', and the
// four picture types become 'p'.
char ZTProbe::listLetter(char type) {
    switch (type) {
        case 'B':
        case 'M':
        case 'P':
        case 'S': return 'p';
        case 'b': return 'b';
        case 'd': return 'd';
        case 'i':
        case 'u': return 'i';
        case 's': return 's';
        default: return 'x';
    }
}

// Appends to out without clearing it. The entries "uMTU" and "sMode" give "iMTU;sMode".
bool ZTProbe::getListText(std::string& out) const {
    for (std::size_t i = 0; i < m_asEntries.size(); ++i) {
        if (i) out += ';';
        const std::string& entry = m_asEntries[i];
        out += listLetter(entry.empty() ? 'x' : entry[0]);
        if (entry.size() > 1) out.append(entry, 1, std::string::npos);
    }
    return true;
}

// ---- values ----------------------------------------------------------------------

void ZTProbe::setString(const char* value) { setString(std::string(value ? value : "")); }

void ZTProbe::setString(const std::string& value) {
    m_sValue = value;
    m_cType = 's';
    m_bHasValue = true;
}

void ZTProbe::setInt(int value) {
    m_iValue = value;
    m_cType = 'i';
    m_bHasValue = true;
}

void ZTProbe::setUInt(unsigned value) {
    // Widened without a sign, so 4294967295 stays positive and getValue writes four ff bytes and
    // four zero bytes, where setInt(-1) gives eight ff bytes.
    m_iValue = static_cast<std::int64_t>(static_cast<std::uint64_t>(value));
    m_cType = 'u';
    m_bHasValue = true;
}

void ZTProbe::setDouble(double value) {
    m_dValue = value;
    m_cType = 'd';
    m_bHasValue = true;
}

void ZTProbe::setBool(bool value) {
    m_bValue = value;
    m_cType = 'b';
    m_bHasValue = true;
}

// Goes by the type letter alone and must agree with what getValue writes. The picture types have
// no bytes to hand out and give 0.
unsigned ZTProbe::getSize() const {
    switch (m_cType) {
        case 'b': return 1;
        case 'd':
        case 'i':
        case 'u': return 8;
        case 's': return static_cast<unsigned>(m_sValue.size()) + 1;
        default: return 0;
    }
}

// The caller must provide at least getSize() bytes, since no length is passed in.
bool ZTProbe::getValue(void* buffer) const {
    if (!buffer) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    switch (m_cType) {
        case 'b': *out = m_bValue ? 1 : 0; return true;
        // Copied in the host's byte order, unlike the integers below.
        case 'd': std::memcpy(out, &m_dValue, sizeof m_dValue); return true;
        case 'i':
        case 'u': {
            // Two 32-bit words, low word first, whatever the host's order.
            const auto v = static_cast<std::uint64_t>(m_iValue);
            // The value 258 is written as 02 01 followed by six zero bytes.
            for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
            return true;
        }
        case 's': std::memcpy(out, m_sValue.c_str(), m_sValue.size() + 1); return true;
        default: return false;
    }
}

std::string ZTProbe::valueText() const {
    char buf[64];
    switch (m_cType) {
        case 'B': return "Bitmap";
        case 'M': return "Mask";
        case 'P': return "Plane";
        case 'S': return "Scaled";
        case 'b': std::snprintf(buf, sizeof buf, "%d", m_bValue ? 1 : 0); return buf;
        // 1.5 gives "1.500". A very large number can need over 300 digits and is cut to the 63
        // characters that fit.
        case 'd': std::snprintf(buf, sizeof buf, "%5.3f", m_dValue); return buf;
        case 'i':
        case 'u': std::snprintf(buf, sizeof buf, "%5" PRId64, m_iValue); return buf;
        case 's': return m_sValue;
        default: return "Unknown";
    }
}

// ---- escaping ----------------------------------------------------------------------

std::string ZTProbe::escape(const std::string& text) {
    // "Size (Y)" becomes "Size_s__o_Y_c_"; characters outside the table pass unchanged.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const char* replacement = nullptr;
        for (const Escape& e : kEscapes)
            if (e.character == c) replacement = e.escaped;
        if (replacement)
            out += replacement;
        else
            out += c;
    }
    return out;
}

std::string ZTProbe::unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        // The length test comes before text[i + 2] is read, so an underscore near the end is taken
        // literally.
        if (text[i] == '_' && i + 2 < text.size() && text[i + 2] == '_') {
            for (const Escape& e : kEscapes) {
                if (text.compare(i, 3, e.escaped) != 0) continue;
                // A percent sign comes back doubled, the printf spelling of one: "Load_p_" gives
                // "Load%%".
                out += e.character == '%' ? std::string("%%") : std::string(1, e.character);
                replaced = true;
                break;
            }
        }
        if (replaced) {
            i += 3;
        } else {
            // Moves on by one character only, so a sequence that starts at the next underscore is
            // still found: "_x_s_" gives "_x" and a space.
            out += text[i];
            ++i;
        }
    }
    return out;
}
