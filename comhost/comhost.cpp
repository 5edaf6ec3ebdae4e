// comhost: a command-line host for in-process COM servers. It registers and
// unregisters a server module, creates an object by ProgID (or CLSID)
// through the registry store, and gets, sets or calls a member by name or
// dispatch identifier, printing the result.
//
//   comhost register <module>
//   comhost unregister <module>
//   comhost create <progid|{clsid}>
//   comhost call <progid|{clsid}> <member|#dispid> [argument...]
//   comhost get  <progid|{clsid}> <member|#dispid>
//   comhost put  <progid|{clsid}> <member|#dispid> <argument>
//
// Arguments: "s:text" a text, "i:123" an integer, "b:true"/"b:false" a
// boolean; anything else is a text as it stands. A result is printed on one
// line: a boolean as true/false, numbers in decimal, texts as they are;
// nothing for an empty result.
//
// Exit status: 0 done, 1 wrong command line, 2 the call failed (the failing
// step and its HRESULT go to standard error).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/server.h"
#include "platform/utf16.h"
#include "platform/win_library.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

const char kUsage[] =
    "usage: comhost register <module>\n"
    "       comhost unregister <module>\n"
    "       comhost create <progid|{clsid}>\n"
    "       comhost call <progid|{clsid}> <member|#dispid> [s:text|i:integer|b:true|b:false|text ...]\n"
    "       comhost get <progid|{clsid}> <member|#dispid>\n"
    "       comhost put <progid|{clsid}> <member|#dispid> <argument>\n";

int failed(const char* what, HRESULT hr) {
    std::fprintf(stderr, "comhost: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return kExitFailed;
}

int usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// register / unregister: the module's own entry point.
int selfRegister(const char* path, bool install) {
    // The library layer looks for relative paths beside this program, not in
    // the current folder: hand it the absolute path.
    char full[PATH_MAX];
    if (!::realpath(path, full)) {
        std::fprintf(stderr, "comhost: cannot find %s\n", path);
        return kExitFailed;
    }
    HMODULE module = LoadLibraryA(full);
    if (!module) return failed("loading the module", CO_E_DLLNOTFOUND);
    const char* entry = install ? "DllRegisterServer" : "DllUnregisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, entry));
    if (!fn) {
        FreeLibrary(module);
        return failed(entry, CO_E_ERRORINDLL);
    }
    const HRESULT hr = fn();
    FreeLibrary(module);
    if (FAILED(hr)) return failed(entry, hr);
    std::printf("%s %s\n", install ? "registered" : "unregistered", full);
    return kExitOk;
}

HRESULT classOf(const char* name, CLSID* clsid) {
    const std::u16string text = zt_platform::utf16FromBytes(name);
    if (name[0] == '{') return CLSIDFromString(text.c_str(), clsid);
    return CLSIDFromProgID(text.c_str(), clsid);
}

HRESULT create(const char* name, zt_com::ComPtr<IUnknown>* object) {
    CLSID clsid{};
    HRESULT hr = classOf(name, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, object->putVoid());
}

// "#12" is an identifier; anything else a member name.
HRESULT memberId(IDispatch* d, const char* member, DISPID* id) {
    if (member[0] == '#') {
        char* end = nullptr;
        const long n = std::strtol(member + 1, &end, 10);
        if (end == member + 1 || *end) return DISP_E_UNKNOWNNAME;
        *id = static_cast<DISPID>(n);
        return S_OK;
    }
    return zt_com::dispatchIdOf(d, zt_platform::utf16FromBytes(member), id);
}

bool parseArgument(const char* text, zt_com::Variant* out) {
    if (!std::strncmp(text, "s:", 2)) {
        *out = zt_com::Variant{std::string_view(text + 2)};
        return true;
    }
    if (!std::strncmp(text, "i:", 2)) {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(text + 2, &end, 10);
        if (end == text + 2 || *end || errno || n < INT32_MIN || n > INT32_MAX) return false;
        *out = zt_com::Variant{static_cast<LONG>(n)};
        return true;
    }
    if (!std::strncmp(text, "b:", 2)) {
        if (!std::strcmp(text + 2, "true")) {
            *out = zt_com::Variant{true};
        } else if (!std::strcmp(text + 2, "false")) {
            *out = zt_com::Variant{false};
        } else {
            return false;
        }
        return true;
    }
    *out = zt_com::Variant{std::string_view(text)};
    return true;
}

void printResult(const VARIANT& v) {
    if (v.vt == VT_EMPTY) return;
    if (v.vt == VT_BOOL) {
        std::puts(v.boolVal ? "true" : "false");
        return;
    }
    zt_com::Variant text;
    if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))) {
        std::puts(zt_com::bstrToUtf8(text.bstrVal).c_str());
    } else {
        std::printf("(a value of type %u)\n", unsigned(v.vt));
    }
}

int invoke(const char* name, const char* member, WORD flags, char** args, int count) {
    std::vector<zt_com::Variant> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (!parseArgument(args[i], &values[std::size_t(i)])) {
            std::fprintf(stderr, "comhost: not an argument: %s\n", args[i]);
            return kExitUsage;
        }
    }
    int rc = kExitOk;
    {
        zt_com::ComPtr<IUnknown> object;
        HRESULT hr = create(name, &object);
        if (FAILED(hr)) return failed("creating the object", hr);
        zt_com::ComPtr<IDispatch> d;
        hr = object.as(&d);
        if (FAILED(hr)) return failed("asking for IDispatch", hr);
        DISPID id = 0;
        hr = memberId(d.get(), member, &id);
        if (FAILED(hr)) return failed("finding the member", hr);
        std::vector<VARIANT> raw(values.begin(), values.end());  // lent, owned by values
        zt_com::Variant result;
        UINT argErr = 0;
        hr = zt_com::invokeDispatch(d.get(), id, flags, raw, &result, &argErr);
        if (FAILED(hr)) {
            if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW)
                std::fprintf(stderr, "comhost: argument %u does not fit\n", unsigned(count - argErr));
            rc = failed("the call", hr);
        } else {
            printResult(result);
        }
    }
    CoFreeUnusedLibraries();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "register" && argc == 3) return selfRegister(argv[2], true);
    if (command == "unregister" && argc == 3) return selfRegister(argv[2], false);
    if (command == "create" && argc == 3) {
        zt_com::ComPtr<IUnknown> object;
        const HRESULT hr = create(argv[2], &object);
        if (FAILED(hr)) return failed("creating the object", hr);
        CLSID clsid{};
        classOf(argv[2], &clsid);
        std::printf("created %s\n", zt_com::guidText(clsid).c_str());
        object.reset();
        CoFreeUnusedLibraries();
        return kExitOk;
    }
    if (command == "call" && argc >= 4)
        return invoke(argv[2], argv[3], DISPATCH_METHOD | DISPATCH_PROPERTYGET, argv + 4, argc - 4);
    if (command == "get" && argc == 4) return invoke(argv[2], argv[3], DISPATCH_PROPERTYGET, nullptr, 0);
    if (command == "put" && argc == 5) return invoke(argv[2], argv[3], DISPATCH_PROPERTYPUT, argv + 4, 1);
    return usage();
}
