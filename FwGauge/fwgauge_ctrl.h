// CFwGaugeCtrl, the firmware file check control, and CFwGaugePropPage, its
// one property page.
//
// The control keeps no state. It answers IDispatch (also as _DFwGauge) with
// the one method fwGaugebyFilename (DISPID 1), a connection point for its
// event interface (which has no events), and names its property page through
// ISpecifyPropertyPages. It has no window and draws nothing.
#pragma once

#include "platform/com/connection_point.h"

struct CAUUID {
    ULONG cElems;
    GUID* pElems;  // CoTaskMemAlloc'ed; the caller frees it
};

struct ISpecifyPropertyPages : IUnknown {
    static constexpr IID iid = zt_com::guid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT GetPages(CAUUID* pages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

namespace fwgauge {

class CFwGaugeCtrl : public zt_com::ComObject<IDispatch, IConnectionPointContainer, ISpecifyPropertyPages> {
public:
    CFwGaugeCtrl();
    ~CFwGaugeCtrl() override;

    // TRUE when the file needs no check or its name is the one its trailer
    // asks for; FALSE otherwise, also for a file that cannot be read.
    BOOL fwGaugebyFilename(const char* strFilename);

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argErr) override;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
    HRESULT GetPages(CAUUID* pages) override;

protected:
    bool queryOther(REFIID iid, void** out) override;

private:
    zt_com::ConnectionPoint m_events;
};

// The property page: an empty page (dialog 200, caption "General") that
// offers no property. It answers IUnknown only; its dialog is data
// (resources.h).
class CFwGaugePropPage : public zt_com::ComObject<IUnknown> {};

}  // namespace fwgauge
