/*
 * Writes named values into a parameter set, or into the writer's own name-ordered map when it has
 * none, and reads them back by the same names. Both sides extend a shared prefix with
 * JRPCObject::segment while a nested object is handled, so an object has to be read under the
 * class and member names it was written with. The prefix and the entries are guarded by one mutex
 * per writer or reader. A nested object calls back in while that mutex is held, so it must be
 * re-enterable by the same thread.
 */
#include "jrpcserialisation.h"

#include <cstdlib>
#include <cstring>

#include "JLog.h"

// Writer and reader both build nested names here, so a change breaks the match with text already
// written. Class "ns::Map<int>" with member "items" gives "ns00Map_items__"; a single ":" is
// copied as it stands.
std::string JRPCObject::segment(const std::string& className, const std::string& member) {
    std::string base = className.substr(0, className.find('<'));
    std::string out;
    out.reserve(base.size() + member.size() + 3);
    for (size_t i = 0; i < base.size(); ++i) {
        if (base[i] == ':' && i + 1 < base.size() && base[i + 1] == ':') {
            out += "00";
            ++i;
        } else {
            out += base[i];
        }
    }
    return out + "_" + member + "__";
}

// ---- writer -----------------------------------------------------------------

const char* JRPCSerialisation::fullName(const std::string& name) {
    // Cuts off the previous entry's name and keeps the prefix. The returned pointer lasts only
    // until m_fullName next changes, so callers hold the lock until the entry is stored.
    m_fullName.resize(m_prefixLength);
    m_fullName += name;
    return m_fullName.c_str();
}

// Takes ownership of variant. A second write under the same full name replaces the first.
void JRPCSerialisation::store(JVariant* variant) {
    // Own-entries mode only; the map's copy is the entry.
    auto it = m_variants.find(variant->getName());
    if (it != m_variants.end())
        it->second = *variant;
    else
        m_variants.emplace(variant->getName(), *variant);
    delete variant;
}

void JRPCSerialisation::serialise(const std::string& name, bool value) {
    JAutoLock lock(m_mutex);
    const char* full = fullName(name);
    if (m_pjparams)
        m_pjparams->setBool(full, value);
    else
        store(new JVariant(full, value));
}

// An unsigned 64-bit value above the signed maximum arrives here negative: 2^64-1 is written as
// -1, and the reader's cast back to unsigned restores it.
void JRPCSerialisation::writeInt(const std::string& name, int64_t value) {
    JAutoLock lock(m_mutex);
    const char* full = fullName(name);
    if (m_pjparams)
        m_pjparams->setInt64(full, value);
    else
        store(new JVariant(full, value));
}

void JRPCSerialisation::serialise(const std::string& name, double value) {
    JAutoLock lock(m_mutex);
    const char* full = fullName(name);
    if (m_pjparams)
        m_pjparams->setDouble(full, value);
    else
        store(new JVariant(full, value));
}

void JRPCSerialisation::serialise(const std::string& name, const char* value) {
    if (!value) throw new JNullPointerError("pszValue", __FILE__, __LINE__, 0);
    JAutoLock lock(m_mutex);
    const char* full = fullName(name);
    if (m_pjparams)
        m_pjparams->setString(full, value);
    else
        store(new JVariant(full, value, nullptr, false));
}

void JRPCSerialisation::serialise(const std::string& name, const void* data, unsigned size) {
    if (!data) throw new JNullPointerError("pblob", __FILE__, __LINE__, 0);
    // An empty blob has no written form, so a caller with nothing to store must skip the entry.
    if (size == 0) throw new JSerialisationError("blob size is 0", "serialise", "", __FILE__, __LINE__);
    JAutoLock lock(m_mutex);
    const char* full = fullName(name);
    if (m_pjparams)
        m_pjparams->setBinary(full, data, size, JVariant::TYPE_BINARY_HEX);
    else
        store(new JVariant(full, data, size, nullptr, JVariant::TYPE_BINARY_HEX, false));
}

// The lock is held for the whole object, so no other thread's entry can land under its prefix.
// With class "a::B" and member "c", an inner "x" becomes "a00B_c__x"; deeper objects append
// further segments.
void JRPCSerialisation::serialise(const std::string& name, JRPCObject& object) {
    JAutoLock lock(m_mutex);
    std::string kept = m_prefix;
    m_prefix += JRPCObject::segment(object.getClassName(), name);
    m_prefixLength = static_cast<uint32_t>(m_prefix.size());
    m_fullName = m_prefix;
    // The three fields change together because fullName cuts m_fullName at m_prefixLength. Entries
    // the object wrote before throwing stay; only the prefix is rolled back.
    auto restore = [&] {
        m_prefix = kept;
        m_prefixLength = static_cast<uint32_t>(m_prefix.size());
        m_fullName = m_prefix;
    };
    try {
        object.serialise(*this);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

JVariant& JRPCSerialisation::linkVar() {
    JAutoLock lock(m_mutex);
    // A writer given a parameter set never fills m_variants, so this call throws in that mode.
    if (m_variants.empty()) throw new JSerialisationError("serialisarion is empty", "linkVar", "", __FILE__, __LINE__);
    JVariant* previous = nullptr;
    // Map nodes do not move, so the links survive later insertions, but new entries join the chain
    // only on the next call. Names compare as text: "map10_first" comes before "map2_first".
    for (auto& [name, variant] : m_variants) {
        if (previous) previous->setNext(&variant);
        previous = &variant;
    }
    return m_variants.begin()->second;
}

std::string JRPCSerialisation::raw_serialisation() {
    JAutoLock lock(m_mutex);
    if (m_pjparams) {
        std::string text;
        m_pjparams->toText(text, ',');
        return text;
    }
    if (m_variants.empty())
        throw new JSerialisationError("serialisarion is empty", "raw_serialisation", "", __FILE__, __LINE__);
    std::string result;
    std::string one;
    for (auto& [name, variant] : m_variants) {
        // Each entry alone, whatever links linkVar has set.
        JVariant* next = variant.getNext();
        variant.setNext(nullptr);
        variant.toText(one);
        // Puts the link back so that a chain already handed out by linkVar stays whole.
        variant.setNext(next);
        result += one;
        result += ", ";
    }
    result.resize(result.size() - 2);
    return result;
}

std::ostream& operator<<(std::ostream& out, JRPCSerialisation& writer) { return out << writer.raw_serialisation(); }

// ---- reader -----------------------------------------------------------------

JRPCDeserialisation::JRPCDeserialisation(const std::string& text) : m_pjparams(new JParams()), m_bExternal(false) {
    try {
        m_pjparams->parse(text.c_str());
    } catch (...) {
        // The destructor does not run when a constructor throws, so the set is freed here.
        delete m_pjparams;
        throw;
    }
}

JRPCDeserialisation::JRPCDeserialisation(JParams* params, bool takeOwnership)
    : m_pjparams(params), m_bExternal(!takeOwnership) {
    if (!params) throw new JNullPointerError("m_pjparams", __FILE__, __LINE__, 0);
}

JRPCDeserialisation::~JRPCDeserialisation() {
    if (!m_bExternal) delete m_pjparams;
}

// The getters are given mandatory too and may throw first; this throw covers one that merely
// returns false. The error carries the name without its prefix.
bool JRPCDeserialisation::found(const std::string& name, bool got, bool mandatory) {
    if (got) return true;
    if (mandatory) throw new JDeserialisationError("cannot deserialise", "deserialise", name, __FILE__, __LINE__);
    return false;
}

bool JRPCDeserialisation::deserialise(const std::string& name, bool& value, bool mandatory) {
    JAutoLock lock(m_mutex);
    // Read into a local so that the caller's value changes only on success.
    bool read = false;
    if (!found(name, m_pjparams->getBool((m_prefix + name).c_str(), read, mandatory), mandatory)) return false;
    value = read;
    return true;
}

bool JRPCDeserialisation::deserialise(const std::string& name, double& value, bool mandatory) {
    JAutoLock lock(m_mutex);
    double read = 0;
    if (!found(name, m_pjparams->getDouble((m_prefix + name).c_str(), read, mandatory), mandatory)) return false;
    value = read;
    return true;
}

bool JRPCDeserialisation::deserialise(const std::string& name, float& value, bool mandatory) {
    double read = 0;
    if (!deserialise(name, read, mandatory)) return false;
    value = static_cast<float>(read);
    return true;
}

bool JRPCDeserialisation::deserialise(const std::string& name, std::string& value, bool mandatory) {
    JAutoLock lock(m_mutex);
    std::string read;
    if (!found(name, m_pjparams->getString((m_prefix + name).c_str(), read, mandatory), mandatory)) return false;
    value = std::move(read);
    return true;
}

bool JRPCDeserialisation::deserialise(const std::string& name, void** data, unsigned* size, bool mandatory) {
    if (!data) throw new JNullPointerError("pblob", __FILE__, __LINE__, 0);
    JAutoLock lock(m_mutex);
    *data = nullptr;
    // Unlike the other overloads, this one resets its outputs before the lookup, so an absent
    // optional blob leaves null and 0.
    if (size) *size = 0;
    void* block = nullptr;
    uint32_t length = 0;
    if (!found(name, m_pjparams->getBinary((m_prefix + name).c_str(), block, length, mandatory), mandatory))
        return false;
    *data = block;
    if (size) *size = length;
    return true;
}

bool JRPCDeserialisation::deserialise(const std::string& name, JRPCObject& object, bool mandatory) {
    JAutoLock lock(m_mutex);
    std::string kept = m_prefix;
    m_prefix += JRPCObject::segment(object.getClassName(), name);
    try {
        // Members are told the object is mandatory whatever the caller asked. Only a
        // JDeserialisationError can turn into false for an optional object; other exceptions pass
        // through. After false, the object may already hold some newly read members.
        object.deserialise(*this, true);
    } catch (JDeserialisationError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        m_prefix = kept;
        // Rethrows the same heap object, leaving its deletion to the outer catcher; it is deleted
        // here only when the failure is swallowed.
        if (mandatory) throw;
        delete e;
        return false;
    } catch (...) {
        m_prefix = kept;
        throw;
    }
    m_prefix = kept;
    return true;
}

std::string JRPCDeserialisation::raw_deserialisation() {
    JAutoLock lock(m_mutex);
    if (!m_pjparams)
        throw new JDeserialisationError("deserialisation is empty", "raw_deserialisation", "", __FILE__, __LINE__);
    std::string text;
    // Gives the whole set, whatever prefix is active.
    m_pjparams->toText(text, ',');
    return text;
}

std::ostream& operator<<(std::ostream& out, JRPCDeserialisation& reader) { return out << reader.raw_deserialisation(); }
