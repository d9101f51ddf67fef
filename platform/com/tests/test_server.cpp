// A minimal in-process server for the runtime's tests: one class of plain
// IUnknown objects that count how many are alive.
#include <atomic>

#include "com/class_factory.h"
#include "com/com_types.h"
#include "test_server.h"

namespace {

std::atomic<int> liveObjects{0};

struct Object {
    // Must stay the first member: the methods cast the IUnknown pointer straight back to Object.
    IUnknown iface;
    ULONG references;
};

// Clears the output first, so a refused interface leaves null. A granted one adds the reference
// that the caller must release.
HRESULT queryInterface(IUnknown* self, const IID* iid, void** out) {
    *out = nullptr;
    if (!(*iid == IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    ++reinterpret_cast<Object*>(self)->references;
    *out = self;
    return S_OK;
}
ULONG addRef(IUnknown* self) {
    return ++reinterpret_cast<Object*>(self)->references;
}
ULONG release(IUnknown* self) {
    auto* object = reinterpret_cast<Object*>(self);
    // Kept in a local because the count is gone once the object is deleted.
    const ULONG left = --object->references;
    if (left == 0) {
        delete object;
        --liveObjects;
    }
    return left;
}
const IUnknownVtbl objectTable = {queryInterface, addRef, release};

// The object starts with one reference held here. A successful query makes it 2 and the release
// leaves 1 for the caller; after a refused query the release takes it to 0, which deletes the
// object and lowers liveObjects again.
HRESULT createInstance(const IID* iid, void** out) {
    auto* object = new Object{{&objectTable}, 1};
    ++liveObjects;
    const HRESULT hr = queryInterface(&object->iface, iid, out);
    release(&object->iface);
    return hr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int testServerLiveObjects() {
    return liveObjects;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid,
                                                                            const IID* iid,
                                                                            void** out) {
    using Factory = vexa::com::StaticClassFactory<createInstance>;
    return vexa::com::classObjectFor(clsid, CLSID_TestObject, Factory::get(), iid, out);
}
