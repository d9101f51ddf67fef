// The class-object side of an in-process server: a class factory that lives
// as long as its module and the DllGetClassObject answer that hands it out.
// Header-only, so that every server module carries its own.
#pragma once

#include "com_types.h"

namespace vexa::com {

// A static IClassFactory whose CreateInstance is `create` (aggregation is
// refused before `create` runs). Reference counting is moot for an object
// that is never freed.
template <HRESULT (*create)(const IID* iid, void** out)>
class StaticClassFactory {
  public:
    static IClassFactory* get() { return &factory; }

  private:
    static HRESULT queryInterface(IClassFactory* self, const IID* iid, void** out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (iid == nullptr || !(*iid == IID_IUnknown || *iid == IID_IClassFactory)) {
            return E_NOINTERFACE;
        }
        *out = self;
        return S_OK;
    }
    static ULONG addRef(IClassFactory*) { return 2; }
    static ULONG release(IClassFactory*) { return 1; }
    static HRESULT createInstance(IClassFactory*, IUnknown* outer, const IID* iid, void** out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return create(iid, out);
    }
    static HRESULT lockServer(IClassFactory*, BOOL) { return S_OK; }

    static constexpr IClassFactoryVtbl table = {queryInterface, addRef, release, createInstance,
                                                lockServer};
    static inline IClassFactory factory = {&table};
};

// What DllGetClassObject answers for a module that serves one class.
inline HRESULT classObjectFor(const CLSID* requested, const CLSID& served, IClassFactory* factory,
                              const IID* iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (requested == nullptr || !(*requested == served)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory->lpVtbl->QueryInterface(factory, iid, out);
}

}  // namespace vexa::com
