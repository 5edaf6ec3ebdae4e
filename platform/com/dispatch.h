// IDispatch, and the dispatch table that implements it: one row per member,
// from dispatch identifier and name to a member function of the object, with
// the arguments converted to the member's parameter types.
//
// A row says which calls it answers (DISPATCH_METHOD, _PROPERTYGET,
// _PROPERTYPUT); a property has a get row and a put row with the same
// identifier. Argument and result types are deduced from the member's
// signature (LONG, ULONG, short, USHORT, BYTE, bool, double, BSTR,
// const char* as UTF-8, const VARIANT&) and may be overridden per row where
// C++ cannot tell two automation types apart: VARIANT_BOOL is a short and
// BOOL a LONG here, so a row that takes or answers one names VT_BOOL.
// Overridden arguments are first converted to the named type, then to the
// parameter's, so an integer 1 given for VT_BOOL arrives as VARIANT_TRUE.
//
// Two shapes of member:
// - value members answer their result (dispMethod): `BOOL check(const char*)`;
// - COM members answer an HRESULT and, optionally, the result through a
//   trailing out pointer (dispComMethod, dispGet, dispPut):
//   `HRESULT get_DisplayMode(LONG*)`, `HRESULT put_DisplayMode(LONG)`.
// Invoke answers DISP_E_MEMBERNOTFOUND for an unknown identifier or a call
// kind the member does not answer, DISP_E_BADPARAMCOUNT for the wrong count,
// DISP_E_NONAMEDARGS for named arguments (other than the value of a put),
// and the conversion's failure (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) with
// *argErr the index (in DISPPARAMS order) of the argument. A member that
// throws answers DISP_E_EXCEPTION; nothing is thrown out of Invoke.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct DISPPARAMS {
    VARIANTARG* rgvarg;  // the arguments, last one first
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    SCODE scode;
};

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;

struct ITypeInfo;  // not provided: type information is kept as registration data

struct IDispatch : IUnknown {
    static constexpr IID iid = zt_com::guid("{00020400-0000-0000-C000-000000000046}");
    // Objects here carry no type information: *count 0, GetTypeInfo E_NOTIMPL.
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    // names[0] is the member (any letter case); further names (parameters)
    // are not known and answer DISP_E_UNKNOWNNAME with DISPID_UNKNOWN.
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argErr) = 0;

protected:
    ~IDispatch() = default;
};

inline constexpr IID IID_IDispatch = IDispatch::iid;

namespace zt_com {

inline constexpr std::size_t kMaxDispArgs = 8;

template <class T>
struct DispatchEntry;

template <class T>
using DispatchCall = HRESULT (*)(T& object, const DispatchEntry<T>& entry, const DISPPARAMS& params, VARIANT* result,
                                 UINT* argErr);

template <class T>
struct DispatchEntry {
    DISPID id;
    const char16_t* name;
    WORD kinds;  // the DISPATCH_* calls this row answers
    DispatchCall<T> call;
    std::array<VARTYPE, kMaxDispArgs> argTypes{};  // 0: as the parameter's type
    VARTYPE resultType = 0;                        // 0: as the result's type
};

namespace disp {

// One converted argument and what it needs to stay valid during the call.
struct ArgSlot {
    Variant value;
    std::string narrow;
};

template <class A>
struct Arg;
template <>
struct Arg<LONG> {
    static constexpr VARTYPE vt = VT_I4;
    static LONG get(ArgSlot& s) { return s.value.lVal; }
};
template <>
struct Arg<ULONG> {
    static constexpr VARTYPE vt = VT_UI4;
    static ULONG get(ArgSlot& s) { return s.value.ulVal; }
};
template <>
struct Arg<short> {
    static constexpr VARTYPE vt = VT_I2;
    static short get(ArgSlot& s) { return s.value.iVal; }
};
template <>
struct Arg<USHORT> {
    static constexpr VARTYPE vt = VT_UI2;
    static USHORT get(ArgSlot& s) { return s.value.uiVal; }
};
template <>
struct Arg<BYTE> {
    static constexpr VARTYPE vt = VT_UI1;
    static BYTE get(ArgSlot& s) { return s.value.bVal; }
};
template <>
struct Arg<bool> {
    static constexpr VARTYPE vt = VT_BOOL;
    static bool get(ArgSlot& s) { return s.value.boolVal != VARIANT_FALSE; }
};
template <>
struct Arg<double> {
    static constexpr VARTYPE vt = VT_R8;
    static double get(ArgSlot& s) { return s.value.dblVal; }
};
template <>
struct Arg<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static BSTR get(ArgSlot& s) { return s.value.bstrVal; }
};
template <>
struct Arg<const char*> {
    static constexpr VARTYPE vt = VT_BSTR;
    static const char* get(ArgSlot& s) {
        s.narrow = bstrToUtf8(s.value.bstrVal);
        return s.narrow.c_str();
    }
};
template <>
struct Arg<const VARIANT&> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static const VARIANT& get(ArgSlot& s) { return s.value; }
};

// Puts a member's result into the caller's VARIANT (which may be null: the
// result is then dropped).
template <class R>
struct Result;
template <>
struct Result<LONG> {
    static void put(LONG v, VARIANT& out) { out.vt = VT_I4, out.lVal = v; }
};
template <>
struct Result<ULONG> {
    static void put(ULONG v, VARIANT& out) { out.vt = VT_UI4, out.ulVal = v; }
};
template <>
struct Result<short> {
    static void put(short v, VARIANT& out) { out.vt = VT_I2, out.iVal = v; }
};
template <>
struct Result<USHORT> {
    static void put(USHORT v, VARIANT& out) { out.vt = VT_UI2, out.uiVal = v; }
};
template <>
struct Result<BYTE> {
    static void put(BYTE v, VARIANT& out) { out.vt = VT_UI1, out.bVal = v; }
};
template <>
struct Result<bool> {
    static void put(bool v, VARIANT& out) { out.vt = VT_BOOL, out.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
};
template <>
struct Result<double> {
    static void put(double v, VARIANT& out) { out.vt = VT_R8, out.dblVal = v; }
};
template <>
struct Result<BSTR> {
    static void put(BSTR v, VARIANT& out) { out.vt = VT_BSTR, out.bstrVal = v; }
};
template <>
struct Result<VARIANT> {
    static void put(VARIANT v, VARIANT& out) { out = v; }
};

template <class P>
struct OutTraits : std::false_type {};
template <class P>
requires requires { Result<P>::put; }
struct OutTraits<P*> : std::true_type {
    using Value = P;
};

// Converts argument i (natural order) into slot; the row may name a type.
HRESULT convertArg(const DISPPARAMS& params, std::size_t i, VARTYPE paramType, VARTYPE rowType, ArgSlot& slot,
                   UINT* argErr);
// Checks the count and the named arguments of a call with n arguments.
HRESULT checkArgs(const DISPPARAMS& params, std::size_t n, WORD kinds);
// Applies the row's result type to a result already in out.
HRESULT finishResult(VARIANT& out, VARTYPE rowType);

template <class M>
struct Sig;
template <class T, class R, class... A>
struct Sig<R (T::*)(A...)> {
    using Object = T;
    using Return = R;
    using Args = std::tuple<A...>;
    static constexpr std::size_t count = sizeof...(A);
};

template <auto M, std::size_t N, std::size_t... I>
HRESULT convertAll([[maybe_unused]] const DISPPARAMS& params,
                   [[maybe_unused]] const DispatchEntry<typename Sig<decltype(M)>::Object>& e,
                   [[maybe_unused]] std::array<ArgSlot, N>& slots, [[maybe_unused]] UINT* argErr,
                   std::index_sequence<I...>) {
    using Args = typename Sig<decltype(M)>::Args;
    HRESULT hr = S_OK;
    ((SUCCEEDED(hr)
          ? (hr = convertArg(params, I, Arg<std::tuple_element_t<I, Args>>::vt, e.argTypes[I], slots[I], argErr))
          : hr),
     ...);
    return hr;
}

// A value member: its return value is the result.
template <auto M>
HRESULT callValue(typename Sig<decltype(M)>::Object& obj, const DispatchEntry<typename Sig<decltype(M)>::Object>& e,
                  const DISPPARAMS& params, VARIANT* result, UINT* argErr) {
    using S = Sig<decltype(M)>;
    constexpr std::size_t n = S::count;
    static_assert(n <= kMaxDispArgs, "too many arguments for a dispatch row");
    HRESULT hr = checkArgs(params, n, e.kinds);
    if (FAILED(hr)) return hr;
    std::array<ArgSlot, n> slots;
    hr = convertAll<M>(params, e, slots, argErr, std::make_index_sequence<n>());
    if (FAILED(hr)) return hr;
    auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (obj.*M)(Arg<std::tuple_element_t<I, typename S::Args>>::get(slots[I])...);
    };
    if constexpr (std::is_void_v<typename S::Return>) {
        invoke(std::make_index_sequence<n>());
        if (result) VariantClear(result);
        return S_OK;
    } else {
        Variant out;
        Result<typename S::Return>::put(invoke(std::make_index_sequence<n>()), out);
        hr = finishResult(out, e.resultType);
        if (FAILED(hr)) return hr;
        if (result) {
            VariantClear(result);
            *result = out;
            VariantInit(&out);
        }
        return S_OK;
    }
}

// A COM member: HRESULT, and the result through a trailing out pointer
// when it has one.
template <auto M>
HRESULT callCom(typename Sig<decltype(M)>::Object& obj, const DispatchEntry<typename Sig<decltype(M)>::Object>& e,
                const DISPPARAMS& params, VARIANT* result, UINT* argErr) {
    using S = Sig<decltype(M)>;
    using Args = typename S::Args;
    static_assert(std::is_same_v<typename S::Return, HRESULT>, "a COM member answers an HRESULT");
    constexpr bool hasOut = [] {
        if constexpr (S::count == 0) {
            return false;
        } else {
            return OutTraits<std::tuple_element_t<S::count - 1, Args>>::value;
        }
    }();
    constexpr std::size_t n = S::count - (hasOut ? 1 : 0);
    static_assert(n <= kMaxDispArgs, "too many arguments for a dispatch row");
    HRESULT hr = checkArgs(params, n, e.kinds);
    if (FAILED(hr)) return hr;
    std::array<ArgSlot, n> slots;
    hr = convertAll<M>(params, e, slots, argErr, std::make_index_sequence<n>());
    if (FAILED(hr)) return hr;
    if constexpr (hasOut) {
        using Out = typename OutTraits<std::tuple_element_t<S::count - 1, Args>>::Value;
        Out value{};
        if constexpr (std::is_same_v<Out, VARIANT>) VariantInit(&value);
        hr = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (obj.*M)(Arg<std::tuple_element_t<I, Args>>::get(slots[I])..., &value);
        }
        (std::make_index_sequence<n>());
        Variant out;
        Result<Out>::put(value, out);  // owns the value from here on, also on failure
        if (FAILED(hr)) return hr;
        hr = finishResult(out, e.resultType);
        if (FAILED(hr)) return hr;
        if (result) {
            VariantClear(result);
            *result = out;
            VariantInit(&out);
        }
        return hr;
    } else {
        if (result) VariantClear(result);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (obj.*M)(Arg<std::tuple_element_t<I, Args>>::get(slots[I])...);
        }
        (std::make_index_sequence<n>());
    }
}

template <class T>
using ObjectOf = typename Sig<T>::Object;

}  // namespace disp

// Rows. argTypes and resultType override the deduced automation types.
template <auto M>
constexpr DispatchEntry<disp::ObjectOf<decltype(M)>> dispMethod(DISPID id, const char16_t* name, VARTYPE resultType = 0,
                                                                std::array<VARTYPE, kMaxDispArgs> argTypes = {}) {
    return {id, name, DISPATCH_METHOD, &disp::callValue<M>, argTypes, resultType};
}
template <auto M>
constexpr DispatchEntry<disp::ObjectOf<decltype(M)>> dispComMethod(DISPID id, const char16_t* name,
                                                                   VARTYPE resultType = 0,
                                                                   std::array<VARTYPE, kMaxDispArgs> argTypes = {}) {
    return {id, name, DISPATCH_METHOD, &disp::callCom<M>, argTypes, resultType};
}
template <auto M>
constexpr DispatchEntry<disp::ObjectOf<decltype(M)>> dispGet(DISPID id, const char16_t* name, VARTYPE resultType = 0) {
    return {id, name, DISPATCH_PROPERTYGET, &disp::callCom<M>, {}, resultType};
}
template <auto M>
constexpr DispatchEntry<disp::ObjectOf<decltype(M)>> dispPut(DISPID id, const char16_t* name, VARTYPE argType = 0) {
    return {id, name, DISPATCH_PROPERTYPUT, &disp::callCom<M>, {argType}, 0};
}

namespace disp {
// Whether a caller's name is the row's (ASCII letters compared without case).
bool sameName(const char16_t* asked, const char16_t* row);
// Answers a call that ran body: a thrown exception becomes DISP_E_EXCEPTION.
HRESULT guardInvoke(HRESULT (*body)(void*), void* context, EXCEPINFO* exception);
}  // namespace disp

// GetIDsOfNames over a table.
template <class T>
HRESULT dispatchIdsOfNames(std::span<const DispatchEntry<T>> table, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    HRESULT hr = DISP_E_UNKNOWNNAME;
    for (const DispatchEntry<T>& e : table) {
        if (names[0] && disp::sameName(names[0], e.name)) {
            ids[0] = e.id;
            hr = S_OK;
            break;
        }
    }
    // Parameter names are not known.
    return count > 1 ? DISP_E_UNKNOWNNAME : hr;
}

// Invoke over a table: the first row with the identifier that answers one of
// the requested call kinds.
template <class T>
HRESULT dispatchInvoke(std::span<const DispatchEntry<T>> table, T& object, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* exception, UINT* argErr) {
    static DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& p = params ? *params : none;
    for (const DispatchEntry<T>& e : table) {
        if (e.id != id || !(e.kinds & flags)) continue;
        struct Context {
            T& object;
            const DispatchEntry<T>& entry;
            const DISPPARAMS& params;
            VARIANT* result;
            UINT* argErr;
        } c{object, e, p, result, argErr};
        return disp::guardInvoke(
            [](void* ctx) {
                auto* k = static_cast<Context*>(ctx);
                return k->entry.call(k->object, k->entry, k->params, k->result, k->argErr);
            },
            &c, exception);
    }
    return DISP_E_MEMBERNOTFOUND;
}

// Calls a member of any IDispatch by identifier with arguments in natural
// order (hosts, tests, event sources). result may be null.
HRESULT invokeDispatch(IDispatch* target, DISPID id, WORD flags, std::span<const VARIANT> args, VARIANT* result,
                       UINT* argErr = nullptr);
// The identifier of a member name, or DISP_E_UNKNOWNNAME.
HRESULT dispatchIdOf(IDispatch* target, std::u16string_view name, DISPID* id);

}  // namespace zt_com
