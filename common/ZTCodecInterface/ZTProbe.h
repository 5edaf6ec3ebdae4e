// One probe question and its answer: the name asked for, a type letter, a
// typed value, and, for the list question, the ordered list of entries (each
// a type letter followed by a probe name). Every kind answers its probe
// entries over one such work object (see ZTCommonGeneric).
//
// Type letters: b bool, d double, i signed and u unsigned 64-bit integer,
// s string, x list or unknown; B, M, P, S bitmap, mask, plane and scaled
// pictures, which are listed but give no value through the interface.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class ZTProbe {
public:
    // The name that asks for the list of probes.
    static constexpr const char* kListName = "List Info";

    ZTProbe();
    ZTProbe(const std::string& name, char type);
    virtual ~ZTProbe();

    // Appends the type letter followed by the name.
    virtual void addEntry(const std::string& name, char type);
    // Appends a typed name as given (it begins with its type letter); an
    // empty text adds nothing.
    virtual void addEntry(const char* typedName);
    virtual void addEntry(const std::string& typedName);
    // Every entry added since the last mark becomes its type letter, the
    // prefix, then the rest of the entry; the last mark is dropped.
    virtual void prefixEntries(const char* prefix);
    virtual void prefixEntries(const std::string& prefix);
    // Pushes a mark (the current entry count); when the name begins with the
    // prefix, removes it from the name and answers true.
    virtual bool matchPrefix(const char* prefix);
    virtual bool matchPrefix(const std::string& prefix);
    // true: pushes the current entry count; false: drops the last mark.
    virtual void mark(bool push);
    virtual void setString(const char* value);
    virtual void setString(const std::string& value);

    // Empties everything: name "List Info", type x, no value, no entries.
    void reset();
    void setName(const std::string& name);
    void setNameAndType(const std::string& name, char type);
    // The first character is the type letter, the rest the name.
    void setTypedName(const std::string& typedName);
    // The name in its escaped form (see getEscapedName), stored unescaped.
    void setEscapedName(const std::string& escapedName);
    const std::string& getName() const { return m_sName; }
    char getType() const { return m_cType; }
    void setType(char type) { m_cType = type; }
    bool hasValue() const { return m_bHasValue; }

    void setInt(int value);        // sign-extended, type i
    void setUInt(unsigned value);  // zero-extended, type u
    void setDouble(double value);
    void setBool(bool value);

    // Bytes of the value: b 1; d, i, u 8; s the text and its terminator;
    // 0 for every other type.
    unsigned getSize() const;
    // Writes getSize() bytes (integers little-endian); false, writing
    // nothing, for a type without a value.
    bool getValue(void* buffer) const;
    // Appends the entries joined by ";", each with the letter a host knows
    // (B, M, P, S list as p; u as i; unknown letters as x).
    bool getListText(std::string& out) const;
    unsigned getEntryCount() const { return static_cast<unsigned>(m_asEntries.size()); }
    // The entry's type letter; x past the end.
    char getEntryType(unsigned index) const;
    // The entry, escaped, with or without its type letter; the probe's
    // escaped name past the end.
    std::string getEntryText(unsigned index, bool withType) const;
    const std::string& getEscapedName();
    // The value as text for a log line.
    std::string valueText() const;
    void copyEntries(std::list<std::string>& out) const;

    // The letter a host sees in the list for a stored type letter.
    static char listLetter(char type);
    static std::string escape(const std::string& text);
    // "_p_" becomes "%%" (a name unescaped here may be used as a format).
    static std::string unescape(const std::string& text);

private:
    std::string m_sName;
    char m_cType = 'x';
    std::int64_t m_iValue = 0;
    double m_dValue = 0;
    bool m_bValue = false;
    std::string m_sValue;
    bool m_bHasValue = false;
    std::vector<std::string> m_asEntries;
    std::vector<std::size_t> m_aMarks;
    std::string m_sEscapedName;
};
