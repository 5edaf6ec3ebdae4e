// Fonts as automation objects: IFont (the properties a renderer reads),
// IFontDisp (the same properties through IDispatch, for scripts) and the
// font record both stand for. OleCreateFontIndirect makes one from a
// FONTDESC.
//
// Bold is a view of the weight: TRUE means a weight above 550; setting it
// makes the weight 700 (TRUE) or 400 (FALSE).
#pragma once

#include <string>

#include "platform/com/dispatch.h"

inline constexpr short FW_NORMAL = 400;
inline constexpr short FW_BOLD = 700;
inline constexpr short DEFAULT_CHARSET = 1;

struct FONTDESC {
    UINT cbSizeofstruct;
    LPOLESTR lpstrName;
    CY cySize;  // points x 10000
    short sWeight;
    short sCharset;
    BOOL fItalic;
    BOOL fUnderline;
    BOOL fStrikethrough;
};

struct IFont : IUnknown {
    static constexpr IID iid = zt_com::guid("{BEF6E002-A874-101A-8BBA-00AA00300CAB}");
    virtual HRESULT get_Name(BSTR* name) = 0;  // a new BSTR the caller frees
    virtual HRESULT put_Name(BSTR name) = 0;   // E_INVALIDARG for null
    virtual HRESULT get_Size(CY* size) = 0;
    virtual HRESULT put_Size(CY size) = 0;
    virtual HRESULT get_Bold(BOOL* bold) = 0;
    virtual HRESULT put_Bold(BOOL bold) = 0;
    virtual HRESULT get_Italic(BOOL* italic) = 0;
    virtual HRESULT put_Italic(BOOL italic) = 0;
    virtual HRESULT get_Underline(BOOL* underline) = 0;
    virtual HRESULT put_Underline(BOOL underline) = 0;
    virtual HRESULT get_Strikethrough(BOOL* strike) = 0;
    virtual HRESULT put_Strikethrough(BOOL strike) = 0;
    virtual HRESULT get_Weight(short* weight) = 0;
    virtual HRESULT put_Weight(short weight) = 0;
    virtual HRESULT get_Charset(short* charset) = 0;
    virtual HRESULT put_Charset(short charset) = 0;
    // A new font object with the same properties.
    virtual HRESULT Clone(IFont** copy) = 0;
    // S_OK when other has the same properties, S_FALSE otherwise.
    virtual HRESULT IsEqual(IFont* other) = 0;

protected:
    ~IFont() = default;
};

struct IFontDisp : IDispatch {
    static constexpr IID iid = zt_com::guid("{BEF6E003-A874-101A-8BBA-00AA00300CAB}");

protected:
    ~IFontDisp() = default;
};

// Dispatch identifiers of IFontDisp's properties.
inline constexpr DISPID DISPID_FONT_NAME = 0;
inline constexpr DISPID DISPID_FONT_SIZE = 2;
inline constexpr DISPID DISPID_FONT_BOLD = 3;
inline constexpr DISPID DISPID_FONT_ITALIC = 4;
inline constexpr DISPID DISPID_FONT_UNDER = 5;
inline constexpr DISPID DISPID_FONT_STRIKE = 6;
inline constexpr DISPID DISPID_FONT_WEIGHT = 7;
inline constexpr DISPID DISPID_FONT_CHARSET = 8;

// A new font answering IUnknown, IFont, IFontDisp and IDispatch, asked for as
// iid. E_POINTER for a null description or out; a null name is empty.
HRESULT OleCreateFontIndirect(const FONTDESC* desc, REFIID iid, void** out);

namespace zt_com {

// What a font object stands for.
struct FontRecord {
    std::u16string name;
    CY size{0};
    short weight = FW_NORMAL;
    short charset = DEFAULT_CHARSET;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;

    bool bold() const { return weight > 550; }
    bool operator==(const FontRecord&) const = default;
};

// Reads every property of a font through IFont; E_POINTER for null and
// E_NOINTERFACE for an object that is no font.
HRESULT readFont(IUnknown* font, FontRecord* record);
// A new font object for the record (as IFontDisp).
HRESULT createFont(const FontRecord& record, IFontDisp** out);

}  // namespace zt_com
