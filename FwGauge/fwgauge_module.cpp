// The module's entry points: class objects, unloading, and registration of
// the type library, both classes and the control's component categories.
#include <new>

#include "FwGauge/fwgauge_ctrl.h"
#include "FwGauge/fwgauge_ids.h"
#include "FwGauge/resources.h"
#include "platform/com/server.h"

namespace fwgauge {
namespace {

// DllGetClassObject looks a CLSID up here; one that is not listed gets CLASS_E_CLASSNOTAVAILABLE.
// A new creatable class needs a row here and its own registration below.
constexpr zt_com::ServerClass kClasses[] = {
    {kControlClsid, &zt_com::makeFactory<CFwGaugeCtrl>},
    {kPropPageClsid, &zt_com::makeFactory<CFwGaugePropPage>},
};

constexpr zt_com::InterfaceRegistration kInterfaces[] = {
    {kDispatchIid, u"_DFwGauge"},
    {kEventsIid, u"_DFwGaugeEvents"},
};

const zt_com::TypeLibRegistration kTypeLib = {kLibid, kLibMajor, kLibMinor, 0, kLibHelpString, kInterfaces};

// Initialised while the module loads. loadString may be called this early because its table is
// constexpr and does not depend on the initialisation order of other source files.
const zt_com::ClassRegistration kControlClass = {kControlClsid,
                                                 kControlProgId,
                                                 loadString(kIdsTypeName),
                                                 zt_com::ClassKind::Control,
                                                 u"Apartment",
                                                 kMiscStatus,
                                                 kIdbToolbox,
                                                 &kLibid,
                                                 u"1.0"};

// Same field order as kControlClass. The page has no miscellaneous status, toolbox bitmap, type
// library or version, hence the zeros and nulls.
const zt_com::ClassRegistration kPropPageClass = {
    kPropPageClsid, kPropPageProgId, loadString(kIdsPropPageName), zt_com::ClassKind::PropertyPage, u"Apartment", 0, 0,
    nullptr,        nullptr};

// The categories a page relies on to script and initialise the control
// without asking the user. (The control checks a file's name only, not its
// content.)
struct Category {
    GUID catid;
    const char16_t* description;
};
constexpr Category kCategories[] = {
    {CATID_SafeForInitializing, u"Controls safely initializable from persistent data!"},
    {CATID_SafeForScripting, u"Controls safely scriptable!"},
};
constexpr LCID kEnglish = 0x409;

// Stops at the first failure and leaves the entries already written in place. Type library and
// class failures are reported as SELFREG_E codes, while a category failure returns its own
// HRESULT.
HRESULT registerServer() {
    // Fetched once, so the type library and both classes are registered with the same module path.
    const std::u16string module = zt_com::modulePath();
    if (FAILED(zt_com::registerTypeLib(kTypeLib, module))) return SELFREG_E_TYPELIB;
    if (FAILED(zt_com::registerClass(kControlClass, module)) || FAILED(zt_com::registerClass(kPropPageClass, module)))
        return SELFREG_E_CLASS;
    for (const Category& c : kCategories) {
        // Two entries are made for each category: the category itself with its English
        // description, then the control's claim to implement it.
        HRESULT hr = zt_com::registerCategory(c.catid, kEnglish, c.description);
        if (FAILED(hr)) return hr;
        hr = zt_com::registerImplementedCategory(kControlClsid, c.catid);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The component categories stay registered.
HRESULT unregisterServer() {
    // The type library goes first; if that fails, both classes stay registered. In the same way
    // the page is not attempted once the control's class has failed.
    if (FAILED(zt_com::unregisterTypeLib(kTypeLib))) return SELFREG_E_TYPELIB;
    if (FAILED(zt_com::unregisterClass(kControlClass)) || FAILED(zt_com::unregisterClass(kPropPageClass)))
        return SELFREG_E_CLASS;
    return S_OK;
}

}  // namespace
}  // namespace fwgauge

// No exception leaves an entry point.
ZT_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    // An exception must not cross into the COM caller, which understands only HRESULTs. Running
    // out of memory is also reported as E_UNEXPECTED here, unlike in the two registration entry
    // points.
    try {
        return zt_com::serverGetClassObject(fwgauge::kClasses, clsid, iid, out);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Answers S_FALSE while an object, a class factory or a server lock is outstanding, and S_OK after
// that.
ZT_COM_EXPORT HRESULT DllCanUnloadNow() { return zt_com::serverCanUnloadNow(); }

ZT_COM_EXPORT HRESULT DllRegisterServer() {
    try {
        return fwgauge::registerServer();
    } catch (const std::bad_alloc&) {
        // Building the module path and other strings can allocate, so this failure keeps its own
        // code.
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

ZT_COM_EXPORT HRESULT DllUnregisterServer() {
    try {
        return fwgauge::unregisterServer();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
