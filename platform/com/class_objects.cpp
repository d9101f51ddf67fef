// Class lookup and object creation. In-process servers are loaded with dlopen
// from the absolute path of their registration and stay loaded for the life of
// the process (no CoFreeUnusedLibraries): objects and factories handed out
// keep pointing into them, and nothing tracks when the last one is gone.
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "class_registrations.h"
#include "com.h"

namespace vexa::com {
bool apartmentEntered();
}

namespace {

// ProgIDs are plain ASCII names; anything that could step into another
// registry key (a backslash) or is not printable is no class name.
std::optional<std::string> progIdText(const OLECHAR* progId) {
    std::string text;
    for (const OLECHAR* unit = progId; *unit != u'\0'; ++unit) {
        if (*unit <= u' ' || *unit > u'~' || *unit == u'\\') {
            return std::nullopt;
        }
        text.push_back(static_cast<char>(*unit));
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// The entry point of the server at `path`, loading it on first use. Servers
// stay loaded, so the entry found once is kept: creating an object again
// costs no search of the loaded modules. S_OK or the failure to report.
HRESULT serverEntry(const std::string& path, DllGetClassObjectFunction& entry) {
    static std::mutex mutex;
    static std::unordered_map<std::string, DllGetClassObjectFunction> entries;
    std::lock_guard<std::mutex> guard(mutex);
    if (const auto known = entries.find(path); known != entries.end()) {
        entry = known->second;
        return S_OK;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return HRESULT_MOD_NOT_FOUND;
    }
    entry = reinterpret_cast<DllGetClassObjectFunction>(dlsym(module, "DllGetClassObject"));
    if (entry == nullptr) {
        return CO_E_ERRORINDLL;
    }
    entries.emplace(path, entry);
    return S_OK;
}

HRESULT classFactoryFromServer(const std::string& path, const CLSID* clsid,
                               IClassFactory** factory) {
    if (path.empty() || path.front() != '/') {
        return HRESULT_MOD_NOT_FOUND;
    }
    DllGetClassObjectFunction getClassObject = nullptr;
    if (const HRESULT loaded = serverEntry(path, getClassObject); FAILED(loaded)) {
        return loaded;
    }
    void* out = nullptr;
    const HRESULT hr = getClassObject(clsid, &IID_IClassFactory, &out);
    if (FAILED(hr)) {
        return hr;
    }
    if (out == nullptr) {
        return E_NOINTERFACE;
    }
    *factory = static_cast<IClassFactory*>(out);
    return S_OK;
}

}  // namespace

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
    if (progId == nullptr || clsid == nullptr) {
        return E_INVALIDARG;
    }
    const auto name = progIdText(progId);
    if (!name) {
        return CO_E_CLASSSTRING;
    }
    const auto text = vexa::com::registeredClsidOfProgId(*name);
    if (!text) {
        return CO_E_CLASSSTRING;
    }
    const auto parsed = vexa::com::parseGuid(*text);
    if (!parsed) {
        return CO_E_CLASSSTRING;
    }
    *clsid = *parsed;
    return S_OK;
}

HRESULT CoCreateInstance(const CLSID* clsid, IUnknown* outer, DWORD context, const IID* iid,
                         void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (clsid == nullptr || iid == nullptr) {
        return E_INVALIDARG;
    }
    if (!vexa::com::apartmentEntered()) {
        return CO_E_NOTINITIALIZED;
    }
    // Only in-process servers exist on this platform.
    if ((context & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    const auto path = vexa::com::registeredInprocServer(vexa::com::formatGuid(*clsid));
    if (!path) {
        return REGDB_E_CLASSNOTREG;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = classFactoryFromServer(*path, clsid, &factory);
    if (FAILED(hr)) {
        return hr;
    }
    hr = factory->lpVtbl->CreateInstance(factory, outer, iid, out);
    factory->lpVtbl->Release(factory);
    if (SUCCEEDED(hr) && *out == nullptr) {
        hr = E_NOINTERFACE;
    }
    if (FAILED(hr)) {
        *out = nullptr;
    }
    return hr;
}
