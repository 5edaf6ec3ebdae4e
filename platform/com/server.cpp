/*
 * Holds both sides of in-process activation. The server side writes and removes class, type
 * library and category keys below the classes root and hands out class factories from a table. The
 * client side reads those keys to turn a ProgID into a CLSID and a CLSID into a module path, loads
 * the module and calls its DllGetClassObject. The two sides meet in the registry, so the key names
 * written by registerClass must match those read by CLSIDFromProgID and CoGetClassObject. Loaded
 * modules stay in one mutex-guarded map until CoFreeUnusedLibraries finds them ready to go.
 */
#include "platform/com/server.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "platform/registry_store.h"
#include "platform/win_library.h"

namespace zp = zt_platform;

namespace {

constexpr std::uint32_t kRegSz = 1;

std::int32_t setString(zp::RegKey key, const char16_t* name, std::u16string_view value) {
    // The extra unit stays zero and becomes the stored terminator, so "1.0" takes 8 bytes, each
    // unit low byte first.
    std::vector<std::uint8_t> bytes((value.size() + 1) * 2, 0);
    for (std::size_t i = 0; i < value.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(value[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value[i] >> 8);
    }
    return zp::reg_set_value(key, name, kRegSz, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Opens or creates root\path, sets its default value (when given) and
// closes it again.
std::int32_t writeKey(const std::u16string& path, const char16_t* name, std::u16string_view value,
                      bool setValue = true) {
    zp::RegKey key = 0;
    std::int32_t rc = zp::reg_create_key(zp::kRegClassesRoot, path.c_str(), &key, nullptr);
    if (rc != zp::kRegOk) return rc;
    if (setValue) rc = setString(key, name, value);
    // Closed whether or not the value was written; the caller gets the result of the write.
    zp::reg_close_key(key);
    return rc;
}

// Deletes path and everything below it; a missing key is no error.
std::int32_t deleteTree(zp::RegKey parent, const std::u16string& path) {
    zp::RegKey key = 0;
    std::int32_t rc = zp::reg_open_key(parent, path.c_str(), &key);
    if (rc == zp::kRegFileNotFound) return zp::kRegOk;
    if (rc != zp::kRegOk) return rc;
    for (;;) {
        char16_t name[zp::kRegMaxKeyName + 1];
        // Reset on each round, because the enumeration replaces it with the length of the name it
        // found.
        std::uint32_t units = zp::kRegMaxKeyName + 1;
        // Index 0 each time: the child found is deleted before the next round, so an advancing
        // index would skip keys.
        rc = zp::reg_enum_key(key, 0, name, &units, nullptr);
        if (rc == zp::kRegNoMoreItems) break;
        if (rc != zp::kRegOk) {
            zp::reg_close_key(key);
            return rc;
        }
        // Empties the child before its own key is deleted. The first failure ends the whole walk
        // and leaves the rest of the tree in place.
        rc = deleteTree(key, std::u16string(name, units));
        if (rc != zp::kRegOk) {
            zp::reg_close_key(key);
            return rc;
        }
    }
    zp::reg_close_key(key);
    // The handle is closed first, then the key is deleted by name through its parent. A key that
    // has vanished meanwhile counts as deleted.
    rc = zp::reg_delete_key(parent, path.c_str());
    return rc == zp::kRegFileNotFound ? zp::kRegOk : rc;
}

// A key that cannot be opened counts as having no subkeys.
bool hasSubKeys(const std::u16string& path) {
    zp::RegKey key = 0;
    if (zp::reg_open_key(zp::kRegClassesRoot, path.c_str(), &key) != zp::kRegOk) return false;
    std::uint32_t subKeys = 0, values = 0;
    zp::reg_query_info(key, &subKeys, &values);
    zp::reg_close_key(key);
    return subKeys > 0;
}

std::u16string clsidKey(REFCLSID clsid) { return u"CLSID\\" + zt_com::guidText16(clsid); }

// Keeps the trailing separator: "C:\lib\a.dll" gives "C:\lib\", and a bare file name gives an
// empty string.
std::u16string folderOf(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// Decimal, so 1 and 0 give "1.0". Registering and unregistering a type library both build the key
// name here and so agree on it.
std::u16string versionText(WORD major, WORD minor) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%u.%u", unsigned(major), unsigned(minor));
    return zt_platform::utf16FromBytes(buf);
}

// Modules CoGetClassObject loaded, by path.
struct LoadedServers {
    // Guards modules and is held across loading and unloading, not just the map access.
    std::mutex lock;
    std::map<std::string, HMODULE> modules;
};
LoadedServers& loaded() {
    static LoadedServers servers;
    return servers;
}

}  // namespace

namespace zt_com {

bool readClassesRootString(const std::u16string& keyPath, const char16_t* name, std::u16string* value) {
    zp::RegKey key = 0;
    if (zp::reg_open_key(zp::kRegClassesRoot, keyPath.c_str(), &key, zp::kRegRead) != zp::kRegOk) return false;
    std::uint32_t type = 0, size = 0;
    // The first query passes no buffer and learns type and size; the second fills a buffer of that
    // size.
    bool ok = zp::reg_query_value(key, name, &type, nullptr, &size) == zp::kRegOk && type == kRegSz;
    std::vector<std::uint8_t> bytes(size);
    if (ok) ok = zp::reg_query_value(key, name, &type, bytes.data(), &size) == zp::kRegOk;
    zp::reg_close_key(key);
    if (!ok) return false;
    std::u16string text;
    // Joins the low and high byte of each unit and ignores an odd last byte. The terminator that
    // setString stores is then stripped with any other trailing zeros.
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    while (!text.empty() && text.back() == 0) text.pop_back();
    // value may be null when the caller only asks whether the string exists.
    if (value) *value = std::move(text);
    return true;
}

bool classesRootKeyExists(const std::u16string& keyPath) {
    zp::RegKey key = 0;
    if (zp::reg_open_key(zp::kRegClassesRoot, keyPath.c_str(), &key, zp::kRegRead) != zp::kRegOk) return false;
    zp::reg_close_key(key);
    return true;
}

HRESULT serverGetClassObject(std::span<const ServerClass> classes, REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const ServerClass& c : classes) {
        if (c.clsid != clsid) continue;
        IClassFactory* factory = c.makeFactory();
        if (!factory) return E_OUTOFMEMORY;
        // On success the caller's reference comes from QueryInterface; the Release that follows
        // gives up the one makeFactory returned, on failure too.
        const HRESULT hr = factory->QueryInterface(iid, out);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK, as CoFreeUnusedLibraries does.
HRESULT serverCanUnloadNow() { return moduleLockCount() == 0 ? S_OK : S_FALSE; }

std::u16string modulePath() {
    char path[4096];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return zt_platform::utf16FromBytes(std::string_view(path, n));
}

// Writes the keys in order and stops at the first failure. Nothing is rolled back, so a failed
// call can leave part of the class registered; unregisterClass clears it.
HRESULT registerClass(const ClassRegistration& reg, const std::u16string& module) {
    const std::u16string key = clsidKey(reg.clsid);
    const std::u16string clsidText = guidText16(reg.clsid);
    auto ok = [](std::int32_t rc) { return rc == zp::kRegOk; };
    bool good = ok(writeKey(key, nullptr, reg.typeName ? reg.typeName : u""));
    good = good && ok(writeKey(key + u"\\InprocServer32", nullptr, module));
    if (good && reg.threadingModel)
        good = ok(writeKey(key + u"\\InprocServer32", u"ThreadingModel", reg.threadingModel));
    // Links both ways: the class key names the ProgID, and the ProgID's CLSID subkey holds the
    // braced text that CLSIDFromProgID parses.
    if (good && reg.progId) {
        good = ok(writeKey(key + u"\\ProgID", nullptr, reg.progId)) &&
               ok(writeKey(reg.progId, nullptr, reg.typeName ? reg.typeName : u"")) &&
               ok(writeKey(std::u16string(reg.progId) + u"\\CLSID", nullptr, clsidText));
    }
    // The Control key marks the class by being there, so it gets no value. MiscStatus holds 0, and
    // its subkey 1 holds the class's own status in decimal.
    if (good && reg.kind == ClassKind::Control) {
        good = ok(writeKey(key + u"\\Control", nullptr, u"", false)) &&
               ok(writeKey(key + u"\\MiscStatus", nullptr, u"0")) &&
               ok(writeKey(key + u"\\MiscStatus\\1", nullptr,
                           zt_platform::utf16FromBytes(std::to_string(reg.miscStatus))));
        // Stored as the module path, a comma, a space and the number, such as "a.dll, 101"; 0
        // means no bitmap.
        if (good && reg.toolboxBitmap)
            good = ok(writeKey(key + u"\\ToolboxBitmap32", nullptr,
                               module + u", " + zt_platform::utf16FromBytes(std::to_string(reg.toolboxBitmap))));
    }
    if (good && reg.typeLib) good = ok(writeKey(key + u"\\TypeLib", nullptr, guidText16(*reg.typeLib)));
    if (good && reg.version) good = ok(writeKey(key + u"\\Version", nullptr, reg.version));
    return good ? S_OK : REGDB_E_WRITEREGDB;
}

// Removing the whole class tree also takes the Implemented Categories below it. Missing keys are
// no error, so the call can be repeated.
HRESULT unregisterClass(const ClassRegistration& reg) {
    if (deleteTree(zp::kRegClassesRoot, clsidKey(reg.clsid)) != zp::kRegOk) return REGDB_E_WRITEREGDB;
    if (reg.progId && deleteTree(zp::kRegClassesRoot, reg.progId) != zp::kRegOk) return REGDB_E_WRITEREGDB;
    return S_OK;
}

HRESULT registerTypeLib(const TypeLibRegistration& reg, const std::u16string& module) {
    const std::u16string libidText = guidText16(reg.libid);
    const std::u16string version = versionText(reg.major, reg.minor);
    const std::u16string key = u"TypeLib\\" + libidText + u"\\" + version;
    char locale[16];
    // Hexadecimal without leading zeros: 1033 gives "409" and 0 gives "0".
    std::snprintf(locale, sizeof locale, "%x", unsigned(reg.lcid));
    auto ok = [](std::int32_t rc) { return rc == zp::kRegOk; };
    bool good = ok(writeKey(key, nullptr, reg.helpString ? reg.helpString : u"")) &&
                ok(writeKey(key + u"\\" + zt_platform::utf16FromBytes(locale) + u"\\win32", nullptr, module)) &&
                ok(writeKey(key + u"\\FLAGS", nullptr, u"0")) &&
                ok(writeKey(key + u"\\HELPDIR", nullptr, folderOf(module)));
    // Each interface key points back at the library by its identifier and version. A failure stops
    // the loop before the next interface.
    for (const InterfaceRegistration& i : reg.interfaces) {
        if (!good) break;
        const std::u16string ikey = u"Interface\\" + guidText16(i.iid);
        good = ok(writeKey(ikey, nullptr, i.name)) && ok(writeKey(ikey + u"\\TypeLib", nullptr, libidText)) &&
               ok(writeKey(ikey + u"\\TypeLib", u"Version", version));
    }
    return good ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT unregisterTypeLib(const TypeLibRegistration& reg) {
    const std::u16string libKey = u"TypeLib\\" + guidText16(reg.libid);
    // deleteTree reports a missing key as success, so this check is what makes unregistering an
    // unknown version an error, unlike in unregisterClass.
    if (!classesRootKeyExists(libKey + u"\\" + versionText(reg.major, reg.minor))) return TYPE_E_REGISTRYACCESS;
    bool good = deleteTree(zp::kRegClassesRoot, libKey + u"\\" + versionText(reg.major, reg.minor)) == zp::kRegOk;
    // Versions share the library key, so it goes only when no other version is left below it.
    if (good && !hasSubKeys(libKey)) good = deleteTree(zp::kRegClassesRoot, libKey) == zp::kRegOk;
    for (const InterfaceRegistration& i : reg.interfaces)
        if (good) good = deleteTree(zp::kRegClassesRoot, u"Interface\\" + guidText16(i.iid)) == zp::kRegOk;
    return good ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT registerCategory(REFGUID catid, LCID lcid, std::u16string_view description) {
    char locale[16];
    std::snprintf(locale, sizeof locale, "%x", unsigned(lcid));
    const std::u16string name = zt_platform::utf16FromBytes(locale);
    // Longer descriptions are cut to 127 units; shorter ones pass whole.
    const std::u16string_view text = description.substr(0, 127);
    return writeKey(u"Component Categories\\" + guidText16(catid), name.c_str(), text) == zp::kRegOk
               ? S_OK
               : REGDB_E_WRITEREGDB;
}

// The presence of the key is the membership, so no value is written.
HRESULT registerImplementedCategory(REFCLSID clsid, REFGUID catid) {
    return writeKey(clsidKey(clsid) + u"\\Implemented Categories\\" + guidText16(catid), nullptr, u"", false) ==
                   zp::kRegOk
               ? S_OK
               : REGDB_E_WRITEREGDB;
}

}  // namespace zt_com

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    std::u16string text;
    if (!zt_com::readClassesRootString(std::u16string(progId) + u"\\CLSID", nullptr, &text)) return REGDB_E_CLASSNOTREG;
    GUID g{};
    if (!zt_com::parseGuid(zt_platform::utf8FromUtf16(text), &g)) return CO_E_CLASSSTRING;
    *clsid = g;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Other context bits may be set too, but without the in-process one the registry is not even
    // read.
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::u16string path16;
    if (!zt_com::readClassesRootString(u"CLSID\\" + zt_com::guidText16(clsid) + u"\\InprocServer32", nullptr,
                                       &path16) ||
        path16.empty())
        return REGDB_E_CLASSNOTREG;
    const std::string path = zt_platform::utf8FromUtf16(path16);
    HMODULE module = nullptr;
    {
        LoadedServers& l = loaded();
        // Held during the load, so two threads asking for the same path load the module once and
        // share one map entry.
        std::lock_guard<std::mutex> g(l.lock);
        auto it = l.modules.find(path);
        if (it != l.modules.end()) {
            module = it->second;
        } else {
            module = LoadLibraryA(path.c_str());
            // A failed load is not remembered; the next request tries again.
            if (!module) return CO_E_DLLNOTFOUND;
            l.modules[path] = module;
        }
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    if (!get) return CO_E_ERRORINDLL;
    return get(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    zt_com::ComPtr<IClassFactory> factory;
    // The factory is needed just for this call: the ComPtr drops its reference on return, whether
    // or not an object was made.
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IClassFactory::iid, factory.putVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, out);
}

void CoFreeUnusedLibraries() {
    LoadedServers& l = loaded();
    std::lock_guard<std::mutex> g(l.lock);
    for (auto it = l.modules.begin(); it != l.modules.end();) {
        auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(it->second, "DllCanUnloadNow"));
        // A module without the export cannot say that it is idle, so it stays loaded, like one
        // that answers S_FALSE.
        if (canUnload && canUnload() == S_OK) {
            FreeLibrary(it->second);
            // erase hands back the next entry, which is why the loop header does not advance.
            it = l.modules.erase(it);
        } else {
            ++it;
        }
    }
}
