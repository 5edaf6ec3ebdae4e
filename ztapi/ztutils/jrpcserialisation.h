// Serialisation of objects into parameter sets: a class derives from
// JRPCObject and writes/reads each member by name through the writer
// (JRPCSerialisation) and the reader (JRPCDeserialisation). Nested objects
// prefix their entries with "<class>_<member>__", so an object travels as
// the parameter set's text form.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <type_traits>

#include "jerror.h"
#include "jparams.h"
#include "jthread.h"
#include "ztstring.h"

class JRPCSerialisation;
class JRPCDeserialisation;

class JSerialisationError : public JGenericError<unsigned int, 0> {
public:
    using JGenericError::JGenericError;
    ~JSerialisationError() override = default;
};

class JDeserialisationError : public JGenericError<unsigned int, 0> {
public:
    using JGenericError::JGenericError;
    ~JDeserialisationError() override = default;
};

class JRPCObject {
public:
    explicit JRPCObject(const std::string& className) : m_className(className) {}
    JRPCObject(const JRPCObject&) = default;
    JRPCObject& operator=(const JRPCObject&) = default;
    virtual ~JRPCObject() = default;

    virtual void serialise(JRPCSerialisation&) {}
    virtual void deserialise(JRPCDeserialisation&, bool /*mandatory*/) {}

    const std::string& getClassName() const { return m_className; }

    // The entry-name segment of a nested object: the class name cut before
    // any "<", "::" written "00", then "_" + member + "__".
    static std::string segment(const std::string& className, const std::string& member);

private:
    std::string m_className;
};

class JRPCSerialisation {
public:
    // params null: the writer keeps its own entries. Otherwise entries go
    // into params, which the writer never deletes.
    explicit JRPCSerialisation(JParams* params = nullptr) : m_pjparams(params) {}
    JRPCSerialisation(const JRPCSerialisation&) = delete;
    JRPCSerialisation& operator=(const JRPCSerialisation&) = delete;
    virtual ~JRPCSerialisation() = default;

    void serialise(const std::string& name, bool value);
    void serialise(const std::string& name, uint8_t value) { writeInt(name, value); }
    void serialise(const std::string& name, int8_t value) { writeInt(name, value); }
    void serialise(const std::string& name, uint16_t value) { writeInt(name, value); }
    void serialise(const std::string& name, int16_t value) { writeInt(name, value); }
    void serialise(const std::string& name, uint32_t value) { writeInt(name, value); }
    void serialise(const std::string& name, int32_t value) { writeInt(name, value); }
    void serialise(const std::string& name, int64_t value) { writeInt(name, value); }
    void serialise(const std::string& name, uint64_t value) { writeInt(name, static_cast<int64_t>(value)); }
    void serialise(const std::string& name, float value) { serialise(name, static_cast<double>(value)); }
    void serialise(const std::string& name, double value);
    void serialise(const std::string& name, const std::string& value) { serialise(name, value.c_str()); }
    void serialise(const std::string& name, const char* value);
    void serialise(const std::string& name, const void* data, unsigned size);
    void serialise(const std::string& name, JRPCObject& object);

    // Links the own entries into one chain in name order and returns the
    // first; valid while the writer lives and is not written to again.
    JVariant& linkVar();
    JVariant linkVarCopy() { return JVariant(linkVar()); }

    std::string raw_serialisation();

private:
    void writeInt(const std::string& name, int64_t value);
    void store(JVariant* variant);
    const char* fullName(const std::string& name);

    JMutex m_mutex;
    std::string m_prefix;
    uint32_t m_prefixLength = 0;
    std::string m_fullName;
    std::map<std::string, JVariant> m_variants;
    JParams* m_pjparams;
};

class JRPCDeserialisation {
public:
    // Reads from a set parsed from text (throws the parser's errors).
    explicit JRPCDeserialisation(const std::string& text);
    // Reads from params; deletes it at the end only when takeOwnership.
    JRPCDeserialisation(JParams* params, bool takeOwnership);
    JRPCDeserialisation(const JRPCDeserialisation&) = delete;
    JRPCDeserialisation& operator=(const JRPCDeserialisation&) = delete;
    virtual ~JRPCDeserialisation();

    // Each returns true when the entry was found and read. An absent
    // optional entry returns false and leaves value untouched; an absent
    // mandatory one throws JVariant::MissingParameterError for the full name.
    // Narrower destinations take the low bits of the value.
    bool deserialise(const std::string& name, bool& value, bool mandatory);
    bool deserialise(const std::string& name, uint8_t& value, bool mandatory) {
        return readLow(name, value, mandatory);
    }
    bool deserialise(const std::string& name, int8_t& value, bool mandatory) { return readLow(name, value, mandatory); }
    bool deserialise(const std::string& name, uint16_t& value, bool mandatory) {
        return readLow(name, value, mandatory);
    }
    bool deserialise(const std::string& name, int16_t& value, bool mandatory) {
        return readLow(name, value, mandatory);
    }
    bool deserialise(const std::string& name, uint32_t& value, bool mandatory) {
        return readLow(name, value, mandatory);
    }
    bool deserialise(const std::string& name, int32_t& value, bool mandatory) {
        return readLow(name, value, mandatory);
    }
    bool deserialise(const std::string& name, int64_t& value, bool mandatory) {
        return readLow(name, value, mandatory);
    }
    bool deserialise(const std::string& name, uint64_t& value, bool mandatory) {
        return readLow(name, value, mandatory);
    }
    bool deserialise(const std::string& name, double& value, bool mandatory);
    bool deserialise(const std::string& name, float& value, bool mandatory);
    bool deserialise(const std::string& name, std::string& value, bool mandatory);
    // On success *data is a new run-time-heap copy (free it with free).
    bool deserialise(const std::string& name, void** data, unsigned* size, bool mandatory);
    bool deserialise(const std::string& name, JRPCObject& object, bool mandatory);

    std::string raw_deserialisation();
    JParams* getParams() const { return m_pjparams; }

private:
    template <class T>
    bool readLow(const std::string& name, T& value, bool mandatory) {
        JAutoLock lock(m_mutex);
        int64_t read = 0;
        if (sizeof(T) < 4) {
            int32_t narrow = 0;
            if (!found(name, m_pjparams->getInt((m_prefix + name).c_str(), narrow, mandatory), mandatory)) return false;
            read = narrow;
        } else if (!found(name, m_pjparams->getInt64((m_prefix + name).c_str(), read, mandatory), mandatory)) {
            return false;
        }
        value = static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<uint64_t>(read)));
        return true;
    }
    bool found(const std::string& name, bool got, bool mandatory);

    JMutex m_mutex;
    std::string m_prefix;
    JParams* m_pjparams = nullptr;
    bool m_bExternal = false;
};

std::ostream& operator<<(std::ostream& out, JRPCSerialisation& writer);
std::ostream& operator<<(std::ostream& out, JRPCDeserialisation& reader);

// A serialisable ordered map: "size", then per element i in key order
// "map<i>_first" (the key) and "map<i>_second" (the value, nested when it is
// a JRPCObject).
template <class K, class V>
class jrpc_map : public std::map<K, V>, public JRPCObject {
public:
    jrpc_map() : JRPCObject("jrpc_map") {}

    void serialise(JRPCSerialisation& writer) override {
        writer.serialise("size", static_cast<int32_t>(this->size()));
        unsigned i = 0;
        char first[256];
        char second[256];
        for (auto& [key, value] : *this) {
            zt_utils::snprintfTerminated(first, sizeof first, "map%u_first", i);
            zt_utils::snprintfTerminated(second, sizeof second, "map%u_second", i);
            writer.serialise(first, key);
            if constexpr (std::is_base_of_v<JRPCObject, V>)
                writer.serialise(second, static_cast<JRPCObject&>(value));
            else
                writer.serialise(second, value);
            ++i;
        }
    }

    void deserialise(JRPCDeserialisation& reader, bool) override {
        int32_t count = 0;
        reader.deserialise("size", count, true);
        this->clear();
        char first[256];
        char second[256];
        for (int32_t i = 0; i < count; ++i) {
            zt_utils::snprintfTerminated(first, sizeof first, "map%u_first", static_cast<unsigned>(i));
            zt_utils::snprintfTerminated(second, sizeof second, "map%u_second", static_cast<unsigned>(i));
            K key{};
            reader.deserialise(first, key, true);
            // A fresh value per element: a member absent from this element
            // keeps its default instead of the previous element's value.
            V value{};
            if constexpr (std::is_base_of_v<JRPCObject, V>)
                reader.deserialise(second, static_cast<JRPCObject&>(value), true);
            else
                reader.deserialise(second, value, true);
            (*this)[key] = value;
        }
    }
};
