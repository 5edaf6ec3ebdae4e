/*
 * Implements the basic VARIANT operations: initialise, clear, copy and change type. A conversion
 * runs in two steps: the source is read into a Value, which reduces the many VARTYPEs to a few
 * kinds, and the target is then built from that kind. Results are completed in a separate VARIANT
 * before the destination is cleared, so a failure leaves the destination as it was and source and
 * destination may be the same. A VARIANT owns its string, byte array or interface reference, but
 * nothing it merely points at through VT_BYREF.
 */
#include "platform/com/variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/dispatch.h"
#include "platform/case_blind.h"
#include "platform/utf16.h"

namespace {

// A source value read into one of a few kinds, whatever its VARTYPE.
struct Value {
    enum Kind { Empty, Int, Real, Bool, Text, Unknown, Array, Error, Null } kind = Empty;
    // Wide enough for the signed and the unsigned 64-bit range together, so range checks compare
    // exact values.
    __int128 i = 0;
    double d = 0;
    bool real4 = false;  // a VT_R4 source: shorter text
    bool b = false;
    bool cy = false;  // a VT_CY source: d holds the amount
    std::u16string s;
    IUnknown* unk = nullptr;  // not owned
    // Borrowed from the source as well, so convert has to copy it before the source may be
    // cleared.
    SAFEARRAY* array = nullptr;
    SCODE code = 0;
};

// The plain types without array or reference flags. readAt needs a case for each type listed here,
// and a type that owns something also needs its own case in VariantClear and VariantCopy, whose
// default branches treat it as plain bits.
bool knownType(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UNKNOWN:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT: return true;
        default: return false;
    }
}

// Reads the union member of type base out of storage p.
HRESULT readAt(VARTYPE base, const void* p, Value& v) {
    // Copies the bytes instead of casting the pointer, as p is untyped storage and may be a union
    // member or a caller's variable.
    auto get = [p](auto& out) { std::memcpy(&out, p, sizeof out); };
    switch (base) {
        case VT_EMPTY: v.kind = Value::Empty; return S_OK;
        case VT_NULL: v.kind = Value::Null; return S_OK;
        case VT_I1: {
            signed char x;
            get(x);
            v.kind = Value::Int, v.i = x;
            return S_OK;
        }
        case VT_UI1: {
            BYTE x;
            get(x);
            v.kind = Value::Int, v.i = x;
            return S_OK;
        }
        case VT_I2: {
            short x;
            get(x);
            v.kind = Value::Int, v.i = x;
            return S_OK;
        }
        case VT_UI2: {
            USHORT x;
            get(x);
            v.kind = Value::Int, v.i = x;
            return S_OK;
        }
        case VT_I4:
        case VT_INT: {
            std::int32_t x;
            get(x);
            v.kind = Value::Int, v.i = x;
            return S_OK;
        }
        case VT_UI4:
        case VT_UINT: {
            std::uint32_t x;
            get(x);
            v.kind = Value::Int, v.i = x;
            return S_OK;
        }
        case VT_I8: {
            std::int64_t x;
            get(x);
            v.kind = Value::Int, v.i = x;
            return S_OK;
        }
        case VT_UI8: {
            std::uint64_t x;
            get(x);
            v.kind = Value::Int, v.i = x;
            return S_OK;
        }
        case VT_R4: {
            float x;
            get(x);
            v.kind = Value::Real, v.d = x, v.real4 = true;
            return S_OK;
        }
        case VT_R8:
        case VT_DATE: {
            double x;
            get(x);
            v.kind = Value::Real, v.d = x;
            return S_OK;
        }
        case VT_CY: {
            CY x;
            get(x);
            // Currency counts ten-thousandths: 125000 becomes 12.5.
            v.kind = Value::Real, v.d = double(x.int64) / 10000.0, v.cy = true;
            return S_OK;
        }
        case VT_BOOL: {
            VARIANT_BOOL x;
            get(x);
            // Any non-zero pattern counts as true, not just VARIANT_TRUE.
            v.kind = Value::Bool, v.b = x != 0;
            return S_OK;
        }
        case VT_ERROR: {
            SCODE x;
            get(x);
            v.kind = Value::Error, v.code = x;
            return S_OK;
        }
        case VT_BSTR: {
            BSTR x;
            get(x);
            // Takes a copy of the characters, so the source string may be freed before the
            // conversion result is stored.
            v.kind = Value::Text, v.s = std::u16string(zt_com::bstrView(x));
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* x;
            get(x);
            // No reference is added; the pointer is good only as long as the source holds its own.
            v.kind = Value::Unknown, v.unk = x;
            return S_OK;
        }
        default: return DISP_E_BADVARTYPE;
    }
}

HRESULT readValue(const VARIANT* src, Value& v) {
    // Handled first because the combined array type is not among those knownType accepts.
    if (src->vt == (VT_ARRAY | VT_UI1)) {
        v.kind = Value::Array, v.array = src->parray;
        return S_OK;
    }
    if (src->vt & VT_BYREF) {
        const VARTYPE base = src->vt & ~VT_BYREF;
        if (!src->byref) return E_INVALIDARG;
        // The referenced VARIANT may itself be a reference, so reading starts over with it.
        if (base == VT_VARIANT) return readValue(static_cast<const VARIANT*>(src->byref), v);
        // VT_EMPTY and VT_NULL have no stored value that a reference could point at.
        if (!knownType(base) || base == VT_EMPTY || base == VT_NULL) return DISP_E_BADVARTYPE;
        return readAt(base, src->byref, v);
    }
    if (!knownType(src->vt)) return DISP_E_BADVARTYPE;
    // The union's members share one address, so the address of llVal serves for any of the plain
    // types.
    return readAt(src->vt, &src->llVal, v);
}

// A decimal text as a number: optional blanks, sign, digits, fraction and
// exponent. Integers keep every digit; anything else goes through double.
bool parseNumber(const std::u16string& text, Value& out) {
    std::string s = zt_platform::utf8FromUtf16(text);
    std::size_t a = s.find_first_not_of(" \t");
    std::size_t b = s.find_last_not_of(" \t");
    if (a == std::string::npos) return false;
    s = s.substr(a, b - a + 1);
    // from_chars accepts a minus sign but no plus, so one plus is removed by hand; a second one is
    // refused below.
    if (s[0] == '+') s.erase(0, 1);
    if (s.empty() || s[0] == '+') return false;
    long long n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The number must use up the whole text. "2.5" stops at the point and is tried as a double
    // next, as are digits too many for 64 bits; "12abc" fails both ways.
    if (ec == std::errc() && p == s.data() + s.size()) {
        out.kind = Value::Int, out.i = n;
        return true;
    }
    double d = 0;
    auto [q, ec2] = std::from_chars(s.data(), s.data() + s.size(), d);
    if ((ec2 != std::errc() && ec2 != std::errc::result_out_of_range) || q != s.data() + s.size()) return false;
    if (ec2 == std::errc::result_out_of_range) d = (s[0] == '-') ? -HUGE_VAL : HUGE_VAL;
    out.kind = Value::Real, out.d = d;
    return true;
}

// The value as a whole number, rounded half to even.
HRESULT toInteger(const Value& v, __int128& out) {
    switch (v.kind) {
        case Value::Empty: out = 0; return S_OK;
        case Value::Int: out = v.i; return S_OK;
        case Value::Bool: out = v.b ? -1 : 0; return S_OK;
        case Value::Real: {
            // The limit is 2 to the power 64, far inside what __int128 holds, so the cast below is
            // defined. The exact range of the target type is checked later in convert.
            if (!std::isfinite(v.d) || std::fabs(v.d) >= 1.8446744073709552e19) return DISP_E_OVERFLOW;
            // nearbyint follows the current rounding mode, by default to the even neighbour: 2.5
            // gives 2, 3.5 gives 4 and -2.5 gives -2.
            out = static_cast<__int128>(std::nearbyint(v.d));
            return S_OK;
        }
        case Value::Text: {
            Value n;
            if (!parseNumber(v.s, n)) return DISP_E_TYPEMISMATCH;
            // Recurses only once, as parseNumber yields nothing but Int or Real.
            return toInteger(n, out);
        }
        default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toReal(const Value& v, double& out) {
    switch (v.kind) {
        case Value::Empty: out = 0; return S_OK;
        // Whole numbers beyond 2 to the power 53 may lose their last digits here: 9007199254740993
        // becomes 9007199254740992.
        case Value::Int: out = static_cast<double>(v.i); return S_OK;
        case Value::Bool: out = v.b ? -1.0 : 0.0; return S_OK;
        case Value::Real: out = v.d; return S_OK;
        case Value::Text: {
            Value n;
            if (!parseNumber(v.s, n)) return DISP_E_TYPEMISMATCH;
            return toReal(n, out);
        }
        default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toBool(const Value& v, bool& out) {
    switch (v.kind) {
        case Value::Empty: out = false; return S_OK;
        case Value::Bool: out = v.b; return S_OK;
        case Value::Int: out = v.i != 0; return S_OK;
        case Value::Real: out = v.d != 0; return S_OK;
        case Value::Text: {
            // The two words are tried before numbers. Other text must parse as a number, so "2" is
            // true while "yes" is a type mismatch.
            if (zt_platform::equalsNoCase(v.s, u"true")) {
                out = true;
                return S_OK;
            }
            if (zt_platform::equalsNoCase(v.s, u"false")) {
                out = false;
                return S_OK;
            }
            Value n;
            if (!parseNumber(v.s, n)) return DISP_E_TYPEMISMATCH;
            return toBool(n, out);
        }
        default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toText(const Value& v, USHORT flags, std::u16string& out) {
    char buf[64];
    switch (v.kind) {
        case Value::Empty: out.clear(); return S_OK;
        case Value::Text: out = v.s; return S_OK;
        case Value::Bool:
            out = (flags & VARIANT_ALPHABOOL) ? (v.b ? u"True" : u"False") : (v.b ? u"-1" : u"0");
            return S_OK;
        case Value::Int: {
            // Two halves: the C library has no 128-bit format, the value fits 65 bits.
            const bool neg = v.i < 0;
            // The negation is done in 128 bits, so even the smallest 64-bit value has a positive
            // counterpart.
            unsigned __int128 m = neg ? static_cast<unsigned __int128>(-v.i) : static_cast<unsigned __int128>(v.i);
            std::string digits;
            // The body runs at least once, so zero yields "0" and not an empty text.
            do {
                // Digits come out lowest first and are put in front: 123 grows as 3, 23, 123.
                digits.insert(digits.begin(), char('0' + int(m % 10)));
                m /= 10;
            } while (m);
            out = zt_platform::utf16FromBytes((neg ? "-" : "") + digits);
            return S_OK;
        }
        case Value::Real:
            // Seven digits hide the noise of a widened float: 0.1 stored as VT_R4 would read
            // 0.100000001490116 with fifteen.
            std::snprintf(buf, sizeof buf, v.real4 ? "%.7G" : "%.15G", v.d);
            out = zt_platform::utf16FromBytes(buf);
            return S_OK;
        default: return DISP_E_TYPEMISMATCH;
    }
}

// Inclusive limits of an integer target type.
struct IntRange {
    VARTYPE vt;
    __int128 min;
    __int128 max;
};
// The table also decides which targets convert treats as integers; a type without a row goes to
// its second switch.
constexpr IntRange kIntRanges[] = {
    {VT_I1, -128, 127},
    {VT_UI1, 0, 255},
    {VT_I2, -32768, 32767},
    {VT_UI2, 0, 65535},
    {VT_I4, INT32_MIN, INT32_MAX},
    {VT_INT, INT32_MIN, INT32_MAX},
    {VT_UI4, 0, UINT32_MAX},
    {VT_UINT, 0, UINT32_MAX},
    {VT_I8, INT64_MIN, INT64_MAX},
    {VT_UI8, 0, UINT64_MAX},
};

// Builds the target in out and sets its type only once the value is in place, so on an error out
// is still empty and holds nothing to free.
HRESULT convert(const Value& v, USHORT flags, VARTYPE vt, VARIANT& out) {
    VariantInit(&out);
    if (v.kind == Value::Null) {
        if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    for (const IntRange& r : kIntRanges) {
        if (r.vt != vt) continue;
        __int128 n = 0;
        HRESULT hr = toInteger(v, n);
        if (FAILED(hr)) return hr;
        // A true boolean is all bits set in every width, as automation does it.
        if (v.kind == Value::Bool && v.b && r.min == 0) n = r.max;
        // True has already become the maximum for unsigned types, so a -1 arriving here is a real
        // number and is refused. In the same way 256 exceeds the 255 of VT_UI1.
        if (n < r.min || n > r.max) return DISP_E_OVERFLOW;
        out.vt = vt;
        switch (vt) {
            case VT_I1: out.cVal = static_cast<signed char>(n); break;
            case VT_UI1: out.bVal = static_cast<BYTE>(n); break;
            case VT_I2: out.iVal = static_cast<short>(n); break;
            case VT_UI2: out.uiVal = static_cast<USHORT>(n); break;
            case VT_I4:
            case VT_INT: out.lVal = static_cast<LONG>(n); break;
            case VT_UI4:
            case VT_UINT: out.ulVal = static_cast<ULONG>(n); break;
            case VT_I8: out.llVal = static_cast<LONGLONG>(n); break;
            // Only VT_UI8 is left of the types in the table.
            default: out.ullVal = static_cast<ULONGLONG>(n); break;
        }
        return S_OK;
    }
    switch (vt) {
        // Dropping the value is the whole conversion, since out is already empty.
        case VT_EMPTY: return S_OK;
        case VT_R4:
        case VT_R8:
        case VT_DATE:
        case VT_CY: {
            double d = 0;
            HRESULT hr = toReal(v, d);
            if (FAILED(hr)) return hr;
            // Text beyond the range of double arrives here as an infinity and is reported as an
            // overflow.
            if (!std::isfinite(d)) return DISP_E_OVERFLOW;
            if (vt == VT_R4) {
                // Tested before the cast, which is undefined for a value outside the range of
                // float.
                if (std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
                out.fltVal = static_cast<float>(d);
            } else if (vt == VT_DATE) {
                // 0100-01-01 to 9999-12-31 23:59:59.
                if (d < -657434.0 || d >= 2958466.0) return DISP_E_OVERFLOW;
                out.date = d;
            } else if (vt == VT_CY) {
                // Back to ten-thousandths, rounded to a whole count: 12.5 becomes 125000.
                const double units = std::nearbyint(d * 10000.0);
                // The constant is 2 to the power 63, one more than the largest int64, so reaching
                // it is already too much.
                if (std::fabs(units) >= 9.2233720368547758e18) return DISP_E_OVERFLOW;
                out.cyVal.int64 = static_cast<std::int64_t>(units);
            } else {
                out.dblVal = d;
            }
            out.vt = vt;
            return S_OK;
        }
        case VT_BOOL: {
            bool b = false;
            HRESULT hr = toBool(v, b);
            if (FAILED(hr)) return hr;
            out.vt = VT_BOOL, out.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        case VT_BSTR: {
            std::u16string s;
            HRESULT hr = toText(v, flags, s);
            if (FAILED(hr)) return hr;
            BSTR b = zt_com::bstrFromUtf16(s);
            if (!b) return E_OUTOFMEMORY;
            out.vt = VT_BSTR, out.bstrVal = b;
            return S_OK;
        }
        case VT_ERROR:
            if (v.kind != Value::Error) return DISP_E_TYPEMISMATCH;
            out.vt = VT_ERROR, out.scode = v.code;
            return S_OK;
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            if (v.kind != Value::Unknown) return DISP_E_TYPEMISMATCH;
            // A null interface pointer stays null under the requested type; there is no object to
            // query.
            if (!v.unk) {
                out.vt = vt, out.punkVal = nullptr;
                return S_OK;
            }
            void* p = nullptr;
            // A successful query adds a reference, and that reference is the one out will own and
            // VariantClear will release.
            HRESULT hr = v.unk->QueryInterface(vt == VT_UNKNOWN ? IUnknown::iid : IDispatch::iid, &p);
            // An object without IDispatch is reported as a type mismatch, while a failure to get
            // IUnknown is passed on unchanged.
            if (FAILED(hr)) return vt == VT_UNKNOWN ? hr : DISP_E_TYPEMISMATCH;
            // Stored through the untyped member, which shares its storage with punkVal.
            out.vt = vt, out.byref = p;
            return S_OK;
        }
        case VT_ARRAY | VT_UI1: {
            if (v.kind != Value::Array) return DISP_E_TYPEMISMATCH;
            SAFEARRAY* copy = nullptr;
            // out needs an array of its own, because an in-place conversion destroys the source's
            // array right after this.
            HRESULT hr = SafeArrayCopy(v.array, &copy);
            if (FAILED(hr)) return hr;
            out.vt = vt, out.parray = copy;
            return S_OK;
        }
        default: return DISP_E_BADVARTYPE;
    }
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (!v) return;
    // Clears the whole union too, so pointers read as null whatever type is set next.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // Tested before the types: a reference to a string or an object is only forgotten, as its
    // target belongs to someone else.
    if (v->vt & VT_BYREF) {
        VariantInit(v);
        return S_OK;
    }
    switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (v->punkVal) v->punkVal->Release();
            break;
        case VT_ARRAY | VT_UI1: {
            // Destroying a locked array fails. The VARIANT then keeps it, so the caller can unlock
            // the array and clear again.
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr)) return hr;
            break;
        }
        default:
            // An unknown type is left untouched, as there is no telling what it holds.
            if (!knownType(v->vt)) return DISP_E_BADVARTYPE;
            break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    VARIANT copy;
    VariantInit(&copy);
    if (src->vt & VT_BYREF) {
        // The copy of a reference points at the same storage; the value behind it is not
        // duplicated.
        copy = *src;
    } else {
        switch (src->vt) {
            case VT_BSTR:
                copy.vt = VT_BSTR;
                if (src->bstrVal) {
                    // Copied by length, so embedded NULs survive.
                    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                    if (!copy.bstrVal) return E_OUTOFMEMORY;
                }
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                copy = *src;
                // The reference is added before dest is cleared. If both hold the same object,
                // releasing dest's reference cannot destroy it.
                if (copy.punkVal) copy.punkVal->AddRef();
                break;
            case VT_ARRAY | VT_UI1: {
                copy.vt = src->vt;
                const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
                if (FAILED(hr)) return hr;
                break;
            }
            default:
                if (!knownType(src->vt)) return DISP_E_BADVARTYPE;
                // The remaining types hold their value in the union itself, so copying the bits is
                // enough.
                copy = *src;
                break;
        }
    }
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        // dest could not be cleared, for instance because of a locked array, so the finished
        // duplicate is given up instead of overwriting it.
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    // Asking for VT_VARIANT means keeping the source's own type, which is a plain copy.
    if (vt == VT_VARIANT) return VariantCopy(dest, src);
    Value v;
    HRESULT hr = readValue(src, v);
    if (FAILED(hr)) return hr;
    VARIANT out;
    hr = convert(v, flags, vt, out);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    // src may be dest: it is read completely before dest is cleared.
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        // dest keeps its old value, so the converted one has no owner left and is freed here.
        VariantClear(&out);
        return hr;
    }
    *dest = out;
    return S_OK;
}
