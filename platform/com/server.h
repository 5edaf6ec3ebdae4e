// In-process servers: the class factory, the four entry points a server
// module exports, its registration, and the host's side (creating an object
// by class identifier or ProgID).
//
// Registration writes into the registry store (platform/registry_store.h)
// under the HKEY_CLASSES_ROOT root in the layout Windows uses, so it can be
// inspected and tested; nothing outside the store changes:
//   CLSID\{clsid}                      = type name
//     InprocServer32                   = module path, ThreadingModel
//     ProgID                           = ProgID
//     Control, ToolboxBitmap32, MiscStatus (= "0") \1 = status (controls)
//     TypeLib = {libid}, Version = "1.0"
//     Implemented Categories\{catid}
//   <ProgID>                           = type name; CLSID = {clsid}
//   TypeLib\{libid}\<major>.<minor>    = help string; 0\win32 = module path,
//                                        FLAGS = "0", HELPDIR = folder
//   Interface\{iid}                    = name; TypeLib = {libid} (Version)
//   Component Categories\{catid}       <locale in hex> = description
// Strings are stored as REG_SZ (UTF-16 with terminator).
#pragma once

#include <new>
#include <span>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant_types.h"

// The entry points of an in-process server module, exported with C names.
#define ZT_COM_EXPORT extern "C" __attribute__((visibility("default")))
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Standard component categories.
inline constexpr GUID CATID_SafeForScripting = zt_com::guid("{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
inline constexpr GUID CATID_SafeForInitializing = zt_com::guid("{7DD95802-9882-11CF-9FA9-00AA006C42C4}");

// The ProgID's class identifier, from the store (REGDB_E_CLASSNOTREG when it
// is not registered, CO_E_CLASSSTRING for a damaged entry).
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The class object of a registered in-process class: its module is loaded
// (once per process; it stays loaded until CoFreeUnusedLibraries finds it
// unused) and asked through DllGetClassObject. REGDB_E_CLASSNOTREG,
// CO_E_DLLNOTFOUND (module missing), CO_E_ERRORINDLL (no entry point) or
// the module's own answer.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** out);
// CoGetClassObject, then IClassFactory::CreateInstance.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
// Unloads every module loaded above whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace zt_com {

// Creates T (default-constructed) for each CreateInstance. The factory
// counts in the module's lock count like any object.
template <class T>
class ClassFactory : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T* object = new (std::nothrow) T();
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        lock ? moduleLock() : moduleUnlock();
        return S_OK;
    }
};

// One class a server module serves.
struct ServerClass {
    CLSID clsid;
    IClassFactory* (*makeFactory)();  // a new factory, or null on exhaustion
};

template <class T>
IClassFactory* makeFactory() {
    return new (std::nothrow) ClassFactory<T>();
}

// DllGetClassObject over the module's classes: CLASS_E_CLASSNOTAVAILABLE for
// another class identifier.
HRESULT serverGetClassObject(std::span<const ServerClass> classes, REFCLSID clsid, REFIID iid, void** out);
// DllCanUnloadNow: S_OK when the module's lock count is 0, else S_FALSE.
HRESULT serverCanUnloadNow();

// This module's own file (the shared object that links this code).
std::u16string modulePath();

enum class ClassKind { Plain, Control, PropertyPage };

struct ClassRegistration {
    CLSID clsid;
    const char16_t* progId;  // null: none
    const char16_t* typeName;
    ClassKind kind;
    const char16_t* threadingModel;  // "Apartment", "Both", ...
    DWORD miscStatus;                // controls: MiscStatus\1
    int toolboxBitmap;               // controls: resource number of ToolboxBitmap32, 0 none
    const GUID* typeLib;             // null: none
    const char16_t* version;         // "1.0", or null
};

struct InterfaceRegistration {
    IID iid;
    const char16_t* name;
};

struct TypeLibRegistration {
    GUID libid;
    WORD major;
    WORD minor;
    LCID lcid;
    const char16_t* helpString;
    std::span<const InterfaceRegistration> interfaces;
};

// Each answers S_OK or a registry failure as REGDB_E_WRITEREGDB
// (TYPE_E_REGISTRYACCESS for type libraries).
HRESULT registerClass(const ClassRegistration& reg, const std::u16string& module);
// Removes the class key with everything below it and the ProgID key; a class
// that is not registered is not an error.
HRESULT unregisterClass(const ClassRegistration& reg);
HRESULT registerTypeLib(const TypeLibRegistration& reg, const std::u16string& module);
// Removes this version of the library (and the library key once no version
// is left) and its interfaces' keys.
HRESULT unregisterTypeLib(const TypeLibRegistration& reg);
// Creates (or renames) the category with a description in one locale; the
// description is cut to 127 characters.
HRESULT registerCategory(REFGUID catid, LCID lcid, std::u16string_view description);
HRESULT registerImplementedCategory(REFCLSID clsid, REFGUID catid);

// A REG_SZ value of a key under HKEY_CLASSES_ROOT (name null or empty: the
// default value); false when the key or value is missing.
bool readClassesRootString(const std::u16string& keyPath, const char16_t* name, std::u16string* value);
bool classesRootKeyExists(const std::u16string& keyPath);

}  // namespace zt_com
