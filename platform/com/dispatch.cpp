/*
 * Does the part of table dispatch that needs no templates: checking and converting a call's
 * arguments, retyping its result, matching names and turning exceptions into an HRESULT. The
 * templates call checkArgs before convertArg, which relies on the count it has verified. The last
 * two functions work from the caller's side and build the call that an IDispatch expects.
 */
#include "platform/com/dispatch.h"

#include <exception>
#include <vector>

#include "platform/case_blind.h"
#include "platform/utf16.h"

namespace zt_com::disp {

HRESULT checkArgs(const DISPPARAMS& params, std::size_t n, WORD kinds) {
    if (params.cArgs != n) return DISP_E_BADPARAMCOUNT;
    if (params.cArgs && !params.rgvarg) return E_INVALIDARG;
    // A put whose value is passed without a name is accepted too.
    if (params.cNamedArgs == 0) return S_OK;
    // The one named argument a put carries is its value.
    if ((kinds & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && params.cNamedArgs == 1 &&
        params.rgdispidNamedArgs && params.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT)
        return S_OK;
    return DISP_E_NONAMEDARGS;
}

HRESULT convertArg(const DISPPARAMS& params, std::size_t i, VARTYPE paramType, VARTYPE rowType, ArgSlot& slot,
                   UINT* argErr) {
    // With three arguments, argument 0 sits at index 2. The subtraction cannot wrap because
    // checkArgs has matched cArgs to the member's count.
    const UINT at = static_cast<UINT>(params.cArgs - 1 - i);
    const VARIANT& src = params.rgvarg[at];
    HRESULT hr = S_OK;
    if (rowType && rowType != paramType) {
        hr = VariantChangeType(&slot.value, &src, 0, rowType);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&slot.value, &slot.value, 0, paramType);
    } else {
        hr = VariantChangeType(&slot.value, &src, 0, paramType);
    }
    if (FAILED(hr) && argErr) *argErr = at;
    return hr;
}

HRESULT finishResult(VARIANT& out, VARTYPE rowType) {
    // Converts in place: a double 8.25 in a row naming VT_CY becomes a CY holding 82500.
    if (!rowType || rowType == out.vt) return S_OK;
    return VariantChangeType(&out, &out, 0, rowType);
}

bool sameName(const char16_t* asked, const char16_t* row) {
    return asked && row && zt_platform::equalsNoCase(std::u16string_view(asked), std::u16string_view(row));
}

HRESULT guardInvoke(HRESULT (*body)(void*), void* context, EXCEPINFO* exception) {
    try {
        return body(context);
    } catch (...) {
        // Clearing the whole record first leaves its string pointers null, so a caller that frees
        // them finds nothing stale.
        if (exception) {
            *exception = EXCEPINFO{};
            exception->scode = E_UNEXPECTED;
        }
        return DISP_E_EXCEPTION;
    }
}

}  // namespace zt_com::disp

namespace zt_com {

HRESULT invokeDispatch(IDispatch* target, DISPID id, WORD flags, std::span<const VARIANT> args, VARIANT* result,
                       UINT* argErr) {
    if (!target) return E_POINTER;
    // DISPPARAMS holds the arguments last one first; they are lent, not copied.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // Must outlive the Invoke below, since params keeps only its address.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    UINT err = 0;
    return target->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, argErr ? argErr : &err);
}

HRESULT dispatchIdOf(IDispatch* target, std::u16string_view name, DISPID* id) {
    if (!target || !id) return E_POINTER;
    // The copy supplies the terminating null that the view may lack, and writable characters, as
    // LPOLESTR requires.
    std::u16string text(name);
    LPOLESTR names[] = {text.data()};
    return target->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

}  // namespace zt_com
