// The firmware file check control's identity: its type library, interfaces,
// classes and resource numbers. Web pages and their registration rely on
// these values; they never change.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/variant_types.h"
#include "platform/win_types.h"

namespace fwgauge {

inline constexpr GUID kLibid = zt_com::guid("{B3D91E6A-7C24-4F58-9A0B-E6F1C8D4A279}");  // FWGAUGELib
inline constexpr WORD kLibMajor = 1;
inline constexpr WORD kLibMinor = 0;
inline constexpr IID kDispatchIid = zt_com::guid("{5C0E7B29-A84D-4E36-B1F9-2D6A3E8C7F04}");      // _DFwGauge
inline constexpr IID kEventsIid = zt_com::guid("{D06A2F85-3E9C-4B71-8C5D-F1B4E7A290C6}");        // _DFwGaugeEvents
inline constexpr CLSID kControlClsid = zt_com::guid("{2F8A6C3E-9B05-4D71-B6E2-0C4F7A9D1E83}");   // FwGauge
inline constexpr CLSID kPropPageClsid = zt_com::guid("{A4C2E871-3F5D-4B09-9C6A-D17E0B48F25E}");  // its page

inline constexpr char16_t kControlProgId[] = u"FWGAUGE.FwGaugeCtrl.1";
inline constexpr char16_t kPropPageProgId[] = u"FWGAUGE.FwGaugePropPage.1";

inline constexpr char16_t kLibHelpString[] = u"fwGauge ActiveX Control module";
inline constexpr char16_t kLibHelpFile[] = u"fwGauge.hlp";
inline constexpr char16_t kDispatchHelpString[] = u"Dispatch interface for FwGauge Control";
inline constexpr char16_t kEventsHelpString[] = u"Event interface for FwGauge Control";
inline constexpr char16_t kCoclassHelpString[] = u"FwGauge Control";

// Dispatch identifier of the one method.
inline constexpr DISPID kDispidFwGaugeByFilename = 1;

// Version the control's property exchange records (1.0).
inline constexpr DWORD kControlVersion = 0x10000;

// Miscellaneous status: activate when visible, set client site first, inside
// out, can't link inside, recompose on resize.
inline constexpr DWORD kMiscStatus = 0x20191;

// Resource numbers.
inline constexpr int kIdsTypeName = 1;
inline constexpr int kIdsPropPageName = 2;
inline constexpr int kIdsPropPageCaption = 200;
inline constexpr int kIdbToolbox = 1;
inline constexpr int kIddPropPage = 200;

}  // namespace fwgauge
