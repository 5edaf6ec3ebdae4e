/*
 * Implements a font object around one FontRecord, reached either through the IFont methods or by
 * dispatch identifier through IFontDisp. Invoke looks up a row in kTable and ends in the same
 * getters and setters, except for the size, which scripts see in points. readFont copies a font's
 * properties out through its IFont interface, and createFont wraps a record in a new object.
 * OleCreateFontIndirect turns a FONTDESC into such a record and hands out the interface asked for.
 */
#include "platform/com/font.h"

#include <new>

namespace zt_com {
namespace {

// The record is the object's only font state, so a change made through one interface shows at once
// through the other.
class OleFont : public ComObject<IFont, IFontDisp> {
public:
    explicit OleFont(FontRecord r) : m_font(std::move(r)) {}

    HRESULT get_Name(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = bstrFromUtf16(m_font.name);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    // A null name is refused, not taken as an empty one, and the old name stays.
    HRESULT put_Name(BSTR name) override {
        if (!name) return E_INVALIDARG;
        m_font.name = std::u16string(bstrView(name));
        return S_OK;
    }
    HRESULT get_Size(CY* size) override { return get(size, m_font.size); }
    // CY counts ten-thousandths, so 8.25 points is stored as 82500. The value is kept as given,
    // with no range check.
    HRESULT put_Size(CY size) override {
        m_font.size = size;
        return S_OK;
    }
    HRESULT get_Bold(BOOL* bold) override { return get(bold, BOOL(m_font.bold())); }
    // Boldness is written as a weight and replaces whatever put_Weight stored: after a weight of
    // 900, setting bold leaves FW_BOLD, and clearing it leaves FW_NORMAL.
    HRESULT put_Bold(BOOL bold) override {
        m_font.weight = bold ? FW_BOLD : FW_NORMAL;
        return S_OK;
    }
    HRESULT get_Italic(BOOL* v) override { return get(v, BOOL(m_font.italic)); }
    HRESULT put_Italic(BOOL v) override { return set(m_font.italic, v); }
    HRESULT get_Underline(BOOL* v) override { return get(v, BOOL(m_font.underline)); }
    HRESULT put_Underline(BOOL v) override { return set(m_font.underline, v); }
    HRESULT get_Strikethrough(BOOL* v) override { return get(v, BOOL(m_font.strikethrough)); }
    HRESULT put_Strikethrough(BOOL v) override { return set(m_font.strikethrough, v); }
    HRESULT get_Weight(short* v) override { return get(v, m_font.weight); }
    HRESULT put_Weight(short v) override {
        m_font.weight = v;
        return S_OK;
    }
    HRESULT get_Charset(short* v) override { return get(v, m_font.charset); }
    HRESULT put_Charset(short v) override {
        m_font.charset = v;
        return S_OK;
    }
    // The copy gets its own record, so later changes to either font do not reach the other. The
    // caller owns the new object's first reference; *copy is null if allocation fails.
    HRESULT Clone(IFont** copy) override {
        if (!copy) return E_POINTER;
        auto* f = new (std::nothrow) OleFont(m_font);
        *copy = f;
        return f ? S_OK : E_OUTOFMEMORY;
    }
    // Reads the other font through its interface, so it need not be an OleFont. S_FALSE is also a
    // success code: callers must compare with S_OK, because SUCCEEDED holds for unequal fonts too.
    HRESULT IsEqual(IFont* other) override {
        if (!other) return E_POINTER;
        FontRecord r;
        const HRESULT hr = readFont(other, &r);
        if (FAILED(hr)) return hr;
        return r == m_font ? S_OK : S_FALSE;
    }

    // IFontDisp: the properties by dispatch identifier.
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   UINT* argErr) override;

private:
    // The CY members go through doubles of points for scripts.
    HRESULT getSizePoints(double* points) {
        if (!points) return E_POINTER;
        *points = double(m_font.size.int64) / 10000.0;
        return S_OK;
    }
    // Leaves the conversion and its range check to VariantChangeType; 9.75 becomes a CY of 97500.
    // If that fails, the error goes back to the script and the old size stays.
    HRESULT putSizePoints(double points) {
        VARIANT in, out;
        // VariantChangeType clears its destination before writing, so out must hold a valid empty
        // VARIANT. Neither a double nor a CY owns memory, so nothing needs clearing afterwards.
        VariantInit(&in), VariantInit(&out);
        in.vt = VT_R8, in.dblVal = points;
        const HRESULT hr = VariantChangeType(&out, &in, 0, VT_CY);
        if (FAILED(hr)) return hr;
        m_font.size = out.cyVal;
        return S_OK;
    }

    template <class T, class V>
    static HRESULT get(T* out, V value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    // Any nonzero value counts as true, so both TRUE (1) and a script's VARIANT_TRUE (-1) set the
    // flag.
    static HRESULT set(bool& field, BOOL v) {
        field = v != FALSE;
        return S_OK;
    }

    // The bound is known only at the definition below. GetIDsOfNames and Invoke are defined after
    // it because making a span from the array needs that bound.
    static const DispatchEntry<OleFont> kTable[];

    FontRecord m_font;

protected:
    // IDispatch is only a base of IFontDisp here and not in the ComObject list, so it is answered
    // separately. Casting by way of IFontDisp picks the base whose Invoke uses the table.
    bool queryOther(REFIID iid, void** out) override {
        if (iid != IDispatch::iid) return false;
        *out = static_cast<IDispatch*>(static_cast<IFontDisp*>(this));
        return true;
    }
};

// Get and put rows share an identifier and are told apart by call kind. The BOOL members name
// VT_BOOL because BOOL would otherwise travel as a plain integer and a script would read 1 instead
// of True. Size is read as a CY but written from a double, so a script may assign 9, 9.75 or a CY
// and each is taken as points.
const DispatchEntry<OleFont> OleFont::kTable[] = {
    dispGet<&OleFont::get_Name>(DISPID_FONT_NAME, u"Name"),
    dispPut<&OleFont::put_Name>(DISPID_FONT_NAME, u"Name"),
    dispGet<&OleFont::getSizePoints>(DISPID_FONT_SIZE, u"Size", VT_CY),
    dispPut<&OleFont::putSizePoints>(DISPID_FONT_SIZE, u"Size"),
    dispGet<&OleFont::get_Bold>(DISPID_FONT_BOLD, u"Bold", VT_BOOL),
    dispPut<&OleFont::put_Bold>(DISPID_FONT_BOLD, u"Bold", VT_BOOL),
    dispGet<&OleFont::get_Italic>(DISPID_FONT_ITALIC, u"Italic", VT_BOOL),
    dispPut<&OleFont::put_Italic>(DISPID_FONT_ITALIC, u"Italic", VT_BOOL),
    dispGet<&OleFont::get_Underline>(DISPID_FONT_UNDER, u"Underline", VT_BOOL),
    dispPut<&OleFont::put_Underline>(DISPID_FONT_UNDER, u"Underline", VT_BOOL),
    dispGet<&OleFont::get_Strikethrough>(DISPID_FONT_STRIKE, u"Strikethrough", VT_BOOL),
    dispPut<&OleFont::put_Strikethrough>(DISPID_FONT_STRIKE, u"Strikethrough", VT_BOOL),
    dispGet<&OleFont::get_Weight>(DISPID_FONT_WEIGHT, u"Weight"),
    dispPut<&OleFont::put_Weight>(DISPID_FONT_WEIGHT, u"Weight"),
    dispGet<&OleFont::get_Charset>(DISPID_FONT_CHARSET, u"Charset"),
    dispPut<&OleFont::put_Charset>(DISPID_FONT_CHARSET, u"Charset"),
};

HRESULT OleFont::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    return dispatchIdsOfNames<OleFont>(kTable, names, count, ids);
}

HRESULT OleFont::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argErr) {
    return dispatchInvoke<OleFont>(kTable, *this, id, flags, params, result, exception, argErr);
}

}  // namespace

// *record is assigned only after every property has been read, so a failure leaves the caller's
// record as it was.
HRESULT readFont(IUnknown* font, FontRecord* record) {
    if (!font || !record) return E_POINTER;
    ComPtr<IFont> f;
    HRESULT hr = font->QueryInterface(IFont::iid, f.putVoid());
    if (FAILED(hr)) return hr;
    FontRecord r;
    BString name;
    BOOL italic = FALSE, underline = FALSE, strike = FALSE;
    // Stops at the first getter that fails, with its code in hr. Bold is not read, since the
    // weight already carries it. The flags go through BOOL locals because the record keeps them as
    // bool.
    if (FAILED(hr = f->get_Name(name.put())) || FAILED(hr = f->get_Size(&r.size)) ||
        FAILED(hr = f->get_Weight(&r.weight)) || FAILED(hr = f->get_Charset(&r.charset)) ||
        FAILED(hr = f->get_Italic(&italic)) || FAILED(hr = f->get_Underline(&underline)) ||
        FAILED(hr = f->get_Strikethrough(&strike)))
        return hr;
    r.name = std::u16string(bstrView(name.get()));
    r.italic = italic != FALSE, r.underline = underline != FALSE, r.strikethrough = strike != FALSE;
    *record = std::move(r);
    return S_OK;
}

// The record is copied into the font, and the caller receives its first reference.
HRESULT createFont(const FontRecord& record, IFontDisp** out) {
    if (!out) return E_POINTER;
    auto* f = new (std::nothrow) OleFont(record);
    *out = f;
    return f ? S_OK : E_OUTOFMEMORY;
}

}  // namespace zt_com

HRESULT OleCreateFontIndirect(const FONTDESC* desc, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!desc) return E_POINTER;
    zt_com::FontRecord r;
    // Without a name the record keeps the one it was constructed with.
    if (desc->lpstrName) r.name = desc->lpstrName;
    r.size = desc->cySize;
    r.weight = desc->sWeight;
    r.charset = desc->sCharset;
    r.italic = desc->fItalic != FALSE;
    r.underline = desc->fUnderline != FALSE;
    r.strikethrough = desc->fStrikethrough != FALSE;
    IFontDisp* f = nullptr;
    HRESULT hr = zt_com::createFont(r, &f);
    if (FAILED(hr)) return hr;
    // On success this adds the caller's reference, and the Release below then drops the one from
    // createFont. If the interface is not supported, that same Release destroys the font, so
    // nothing leaks.
    hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}
