// Named typed values (JVariant) and sets of them (JParams), with the text
// form "name=value, name=value" in which parameter sets travel between
// components. Every writer and reader of the system uses exactly this syntax.
//
// Names, texts and blocks are run-time-heap blocks (malloc/free): callers of
// getString/getBinary free what they get with free.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "jerror.h"

class JVariant {
public:
    enum Type : int32_t {
        TYPE_NONE = 0,
        TYPE_BINARY_HEX = 1,
        TYPE_BOOL = 2,
        TYPE_INT = 3,
        TYPE_DOUBLE = 4,
        TYPE_STRING = 5,
        TYPE_BINARY_ESCAPED = 6,
    };

    class SyntaxError : public JError {
    public:
        SyntaxError(const char* parameter, const char* context, const char* file, int line);
        ~SyntaxError() override;
        using JError::getMessage;
        void getMessage(char* buffer, unsigned size) override;
        const char* getParameter() const { return m_pszParameter; }
        const char* getContext() const { return m_pszContext; }

    private:
        char* m_pszParameter;
        char* m_pszContext;
    };

    class TypeMismatchError : public JError {
    public:
        TypeMismatchError(const char* name, int32_t wanted, int32_t actual, const char* file, int line);
        ~TypeMismatchError() override;
        using JError::getMessage;
        void getMessage(char* buffer, unsigned size) override;
        int32_t getWanted() const { return m_iWanted; }
        int32_t getActual() const { return m_iActual; }

    private:
        char* m_pszName;
        int32_t m_iWanted;
        int32_t m_iActual;
    };

    class MissingParameterError : public JError {
    public:
        MissingParameterError(const char* name, const char* file, int line);
        ~MissingParameterError() override;
        using JError::getMessage;
        void getMessage(char* buffer, unsigned size) override;

    private:
        char* m_pszName;
    };

    JVariant();
    JVariant(const char* name, double value, JVariant* next = nullptr);
    JVariant(const char* name, int64_t value, JVariant* next = nullptr);
    JVariant(const char* name, int32_t value, JVariant* next = nullptr);
    JVariant(const char* name, bool value, JVariant* next = nullptr);
    JVariant(const char* name, const std::string& value, JVariant* next = nullptr);
    JVariant(const char* name, const char* text, JVariant* next, bool adopt);
    JVariant(const char* name, const void* data, uint32_t size, JVariant* next, int kind, bool adopt);
    JVariant(const JVariant& other);
    JVariant& operator=(const JVariant& other);
    ~JVariant();

    // Deep copy of other's value, named name (null keeps other's name). With
    // both names null nothing is copied.
    void copyFrom(const JVariant& other, const char* name);
    void clear();

    const char* getName() const { return m_pszName; }
    int32_t getType() const { return m_iType; }
    uint32_t getSize() const { return m_uSize; }
    JVariant* getNext() const { return m_pNext; }
    void setNext(JVariant* next) { m_pNext = next; }

    // Converting getters; each throws TypeMismatchError (wanted, actual) when
    // the value has no such reading. Numbers that do not fit the result type
    // are refused the same way rather than wrapped or truncated undefinedly.
    bool getBool() const;
    int32_t getInt() const;
    int64_t getInt64() const;
    double getDouble() const;
    char* getString() const;
    std::string& getString(std::string& out) const;
    void* getBinary(uint32_t* size) const;

    bool operator==(const JVariant& other) const;
    bool operator!=(const JVariant& other) const { return !(*this == other); }

    // Text of this variant and the chain behind it. getMaxLength bounds it
    // (a buffer of getMaxLength() + 1 always suffices); writeText does not
    // terminate.
    unsigned getMaxLength() const;
    unsigned writeText(char* buffer) const;
    void toText(std::string& out) const;

    // Parses one value at the start of text into variant (null: only skip);
    // returns the characters consumed. Throws SyntaxError.
    static unsigned parseValue(JVariant* variant, const char* text);
    // On an empty variant: parses a list into it and new variants chained
    // behind it. On failure the chain built so far stays linked for the
    // caller to delete (see deleteChain).
    unsigned parseList(const char* text);
    // Finds the value of the entry called name in the list (the last one
    // wins) and parses it into this variant; false when the name is absent.
    bool extract(const char* text, const char* name);
    // Deletes the heap variants chained behind this one (not this one).
    void deleteChain();

    static bool isNameChar(unsigned char c) { return isAsciiLetter(c) || isDigit(c) || c == '_' || c >= 0x80; }
    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
    static bool isHexDigit(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static bool isOctDigit(unsigned char c) { return c >= '0' && c <= '7'; }
    static bool isControl(unsigned char c) { return c < 0x20; }
    static int digitValue(unsigned char c) { return c - '0'; }
    static int hexDigitValue(unsigned char c);
    static char hexDigitChar(int value) { return "0123456789ABCDEF"[value & 15]; }
    // The dollar escapes of the escaped block form: $0, $n, $r, $$.
    static unsigned escapedLength(const void* data, uint32_t size);
    static unsigned escape(char* out, const void* data, uint32_t size);
    // Decodes count bytes from text into out (may be null to only check);
    // returns the characters consumed, or -1 on a bad escape or short text.
    static long unescape(void* out, const char* text, uint32_t count);

private:
    static bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static unsigned parseValueNamed(JVariant* variant, const char* name, const char* text);
    unsigned writeOne(char* buffer) const;
    void freeValue();
    void setName(const char* name);

    char* m_pszName = nullptr;
    union {
        bool b;
        int64_t i;
        double d;
        char* psz;
        unsigned char* pData;
    } m_value{};
    uint32_t m_uSize = 0;
    int32_t m_iType = TYPE_NONE;
    JVariant* m_pNext = nullptr;
};

class JParams {
public:
    JParams() = default;
    JParams(const JParams& other);
    JParams& operator=(const JParams& other);
    virtual ~JParams();

    JParams& assign(const JParams& other);
    JParams& merge(const JParams& other);
    void add(const JParams* other);
    // Takes ownership of a heap variant; replaces an entry of the same name.
    void add(JVariant* variant);
    bool remove(const char* name);
    void clear();
    bool empty() const { return m_values.empty(); }
    size_t size() const { return m_values.size(); }

    void setDouble(const char* name, double value);
    void setInt64(const char* name, int64_t value);
    void setBool(const char* name, bool value);
    void setString(const char* name, const char* text);
    void setBinary(const char* name, const void* data, uint32_t size, int kind);

    JVariant* findValue(const char* name, bool required) const;

    bool getDouble(const char* name, double& out, bool required) const;
    bool getInt(const char* name, int32_t& out, bool required) const;
    bool getInt64(const char* name, int64_t& out, bool required) const;
    bool getBool(const char* name, bool& out, bool required) const;
    bool getString(const char* name, char*& out, bool required) const;
    bool getString(const char* name, std::string& out, bool required) const;
    bool getBinary(const char* name, void*& data, uint32_t& size, bool required) const;

    std::map<std::string, int32_t> getTypes() const;
    const std::map<std::string, JVariant*>& entries() const { return m_values; }

    // Adds every entry of the list at the start of text, or none: on a syntax
    // error the error is logged and thrown on, the set unchanged.
    unsigned parse(const char* text);
    unsigned getMaxLength() const;
    unsigned writeText(char* buffer, char separator) const;
    void toText(std::string& out, char separator) const;

private:
    std::map<std::string, JVariant*> m_values;
};

// The same getters with the set as first argument.
bool getInt(const JParams& params, const char* name, int32_t& out, bool required);
bool getInt64(const JParams& params, const char* name, int64_t& out, bool required);
bool getBool(const JParams& params, const char* name, bool& out, bool required);
bool getString(const JParams& params, const char* name, char*& out, bool required);
bool getString(const JParams& params, const char* name, std::string& out, bool required);
