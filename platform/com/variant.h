// VARIANT: the tagged value of automation, and the conversions between its
// types that dispatch calls rely on.
//
// A VARIANT owns what it holds (a BSTR, a reference on an interface, a
// SAFEARRAY) unless VT_BYREF is set; VariantClear frees it, VariantCopy
// duplicates it.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/variant_types.h"
#include "platform/win_types.h"

struct IUnknown;
struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        int intVal;
        UINT uintVal;
        BYTE bVal;
        signed char cVal;
        short iVal;
        USHORT uiVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        void* byref;
        LONG* plVal;
        BSTR* pbstrVal;
        VARIANT_BOOL* pboolVal;
        VARIANT* pvarVal;
    };
};
using VARIANTARG = VARIANT;

// Flags of VariantChangeType: VARIANT_ALPHABOOL turns booleans into "True"
// and "False" rather than "-1" and "0".
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;

// VT_EMPTY, nothing held.
void VariantInit(VARIANT* v);
// Frees what v owns and leaves it VT_EMPTY. DISP_E_BADVARTYPE for a type
// this layer does not know (v is then left alone).
HRESULT VariantClear(VARIANT* v);
// Clears dest, then makes it an independent copy of src (a BSTR or array is
// duplicated, an interface gains a reference; a VT_BYREF value is copied as
// the reference).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts src (which may be dest itself) to vt into dest. Supported: among
// the integer types, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR and
// VT_BSTR (decimal texts, "True"/"False" read in any case, a number counting
// as true when not 0); VT_EMPTY as 0, "" or false; VT_UNKNOWN from an
// interface; a VT_BYREF source is read through its reference. Fractions
// become integers by rounding half to even. Results: DISP_E_OVERFLOW out of
// range, DISP_E_TYPEMISMATCH for a text that is no number and every pair not
// listed (VT_NULL to anything but itself, dates to texts). On failure dest
// is left as it was.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

namespace zt_com {

// Owns one VARIANT: cleared when it goes.
class Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    explicit Variant(LONG v) : Variant() { vt = VT_I4, lVal = v; }
    explicit Variant(bool v) : Variant() { vt = VT_BOOL, boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
    explicit Variant(double v) : Variant() { vt = VT_R8, dblVal = v; }
    explicit Variant(std::string_view utf8) : Variant() { vt = VT_BSTR, bstrVal = bstrFromUtf8(utf8); }
    Variant(const Variant& o) : Variant() { VariantCopy(this, &o); }
    Variant& operator=(const Variant& o) {
        if (this != &o) VariantCopy(this, &o);
        return *this;
    }
    ~Variant() { VariantClear(this); }
    // Takes over what v holds, leaving v empty.
    static Variant adopt(VARIANT& v) {
        Variant out;
        static_cast<VARIANT&>(out) = v;
        VariantInit(&v);
        return out;
    }
};

}  // namespace zt_com
