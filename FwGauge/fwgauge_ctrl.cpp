/*
 * Bridges a container's COM calls to the file name check. A script's method name is turned into a
 * dispatch id by GetIDsOfNames, and Invoke looks that id up in the same kDispatchMap and calls
 * fwGaugebyFilename, which passes the path on to firmwareFileNameMatches. The event connection
 * point is a member of the control, so it lives exactly as long as the control's storage does.
 */
#include "FwGauge/fwgauge_ctrl.h"

#include "FwGauge/fwgauge_ids.h"
#include "FwGauge/name_check.h"

namespace fwgauge {

namespace {

// The dispatch map: the one method, a text in, an automation boolean out.
constexpr zt_com::DispatchEntry<CFwGaugeCtrl> kDispatchMap[] = {
    zt_com::dispMethod<&CFwGaugeCtrl::fwGaugebyFilename>(kDispidFwGaugeByFilename, u"fwGaugebyFilename", VT_BOOL),
};

}  // namespace

CFwGaugeCtrl::CFwGaugeCtrl() : m_events(this, kEventsIid) {}

CFwGaugeCtrl::~CFwGaugeCtrl() { m_events.disconnectAll(); }

BOOL CFwGaugeCtrl::fwGaugebyFilename(const char* strFilename) {
    return firmwareFileNameMatches(strFilename) ? TRUE : FALSE;
}

// Zero matches GetTypeInfo, which has no type information to give.
HRESULT CFwGaugeCtrl::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CFwGaugeCtrl::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CFwGaugeCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    return zt_com::dispatchIdsOfNames<CFwGaugeCtrl>(kDispatchMap, names, count, ids);
}

HRESULT CFwGaugeCtrl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, UINT* argErr) {
    return zt_com::dispatchInvoke<CFwGaugeCtrl>(kDispatchMap, *this, id, flags, params, result, exception, argErr);
}

HRESULT CFwGaugeCtrl::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points) *points = nullptr;
    return E_NOTIMPL;
}

HRESULT CFwGaugeCtrl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != kEventsIid) return CONNECT_E_NOCONNECTION;
    // The reference belongs to the caller, who must release it.
    m_events.AddRef();
    *point = &m_events;
    return S_OK;
}

HRESULT CFwGaugeCtrl::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    // Zeroed before the allocation, so a caller that gets E_OUTOFMEMORY still sees an empty list.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->pElems[0] = kPropPageClsid;
    pages->cElems = 1;
    return S_OK;
}

bool CFwGaugeCtrl::queryOther(REFIID iid, void** out) {
    // The cast selects the IDispatch base among several; a bare this stored as void* need not
    // point at that base's vtable.
    if (iid != kDispatchIid) return false;
    *out = static_cast<IDispatch*>(this);
    return true;
}

}  // namespace fwgauge
