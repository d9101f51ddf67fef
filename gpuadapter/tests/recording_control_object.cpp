/*
 * Implements a COM object whose methods log their arguments into one module-wide state and answer
 * from values placed there beforehand. The class factory calls createInstance, which makes an
 * object that points at a shared method table. Objects keep their own reference count but write to
 * the same call log, so calls on several objects appear in the order they were made. Nothing here
 * clears the state, so answers and records last until the holder of the recordingControl pointer
 * changes them.
 */
#include "recording_control_object.h"

#include <cstring>

#include "com/class_factory.h"
#include "com/com.h"
#include "com/intel_control_object.h"

namespace {

RecordingControl state;

// The interface must stay the first member: objectOf turns an interface pointer back into the
// object by a plain cast, which holds only while both share one address.
struct RecordingObject {
    IntelControl iface;
    ULONG references;
};

RecordingObject* objectOf(IntelControl* self) {
    return reinterpret_cast<RecordingObject*>(self);
}

HRESULT queryInterface(IntelControl* self, const IID* iid, void** out) {
    *out = nullptr;
    if (!(*iid == IID_IUnknown || *iid == IID_IntelControl)) {
        return E_NOINTERFACE;
    }
    // Two counts move together: the object's own decides when it is deleted, the module-wide one
    // lets a test see references that were never released.
    ++objectOf(self)->references;
    ++state.liveReferences;
    *out = self;
    return S_OK;
}

ULONG addRef(IntelControl* self) {
    ++state.liveReferences;
    return ++objectOf(self)->references;
}

ULONG release(IntelControl* self) {
    --state.liveReferences;
    const ULONG left = --objectOf(self)->references;
    if (left == 0) {
        delete objectOf(self);
    }
    return left;
}

HRESULT notImplemented(IntelControl*) {
    return E_NOTIMPL;
}

HRESULT queryDisplayDevice(IntelControl*, BSTR name, std::uint32_t index, std::uint32_t* id,
                           std::uint32_t* kind, std::uint32_t* flags) {
    RecordedCall call{};
    call.slot = Slot::QueryDisplayDevice;
    // Copies by the BSTR's stored length, not up to a terminator. A four-character name gives a
    // length of 4 here and a byte length of 8 in the next line.
    call.displayName.assign(name, SysStringLen(name));
    call.bstrByteLength = SysStringByteLen(name);
    call.index = index;
    state.calls.push_back(call);
    const auto it = state.displays.find({call.displayName, index});
    if (it == state.displays.end()) {
        return E_INVALIDARG;  // writes nothing
    }
    *id = it->second.deviceId;
    *kind = it->second.kind;
    *flags = it->second.flags;
    // The answer has been written by now even when the configured result is a failure code.
    return state.queryResult;
}

HRESULT loadGammaRamp(IntelControl*, std::uint32_t rampKind, std::uint32_t rampBytes, void* ramp,
                      std::uint32_t* status) {
    RecordedCall call{};
    call.slot = Slot::LoadGammaRamp;
    call.first = rampKind;
    call.size = rampBytes;
    call.statusAtCall = *status;
    const auto* bytes = static_cast<const std::uint8_t*>(ramp);
    // Copies the ramp, so the record stays intact when the caller reuses or frees its buffer.
    call.bytes.assign(bytes, bytes + rampBytes);
    state.calls.push_back(call);
    return state.loadResult;
}

RecordedCall blockCall(Slot slot, const GUID* block, std::uint32_t size, void* data) {
    RecordedCall call{};
    call.slot = slot;
    call.block = *block;
    call.size = size;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    call.bytes.assign(bytes, bytes + size);
    return call;
}

HRESULT getDeviceBlock(IntelControl*, const GUID* block, std::uint32_t size, void* data,
                       std::uint32_t*) {
    // Recorded before the answer is copied in, because both use the caller's buffer: the log must
    // hold what was handed over, not what is returned.
    state.calls.push_back(blockCall(Slot::GetDeviceBlock, block, size, data));
    const auto image = state.readImages.find(size);
    // An image is used only if its length equals the requested size. Otherwise the caller's bytes
    // stay untouched while the configured result is still returned.
    if (SUCCEEDED(state.getResult) && image != state.readImages.end() &&
        image->second.size() == size) {
        std::memcpy(data, image->second.data(), size);
    }
    return state.getResult;
}

HRESULT setDeviceBlock(IntelControl*, const GUID* block, std::uint32_t size, void* data,
                       std::uint32_t*) {
    state.calls.push_back(blockCall(Slot::SetDeviceBlock, block, size, data));
    return state.setResult;
}

IntelControlVtbl makeTable() {
    IntelControlVtbl table{};
    table.QueryInterface = queryInterface;
    table.AddRef = addRef;
    table.Release = release;
    setUnusedIntelControlSlots(table, notImplemented);
    table.QueryDisplayDevice = queryDisplayDevice;
    table.LoadGammaRamp = loadGammaRamp;
    table.GetDeviceBlock = getDeviceBlock;
    table.SetDeviceBlock = setDeviceBlock;
    return table;
}

const IntelControlVtbl table = makeTable();

HRESULT createInstance(const IID* iid, void** out) {
    if (FAILED(state.createResult)) {
        return state.createResult;
    }
    ++state.objectsCreated;
    // Starts at zero references because queryInterface adds the first one. If it refuses the
    // interface, no reference exists and the object is deleted directly.
    auto* object = new RecordingObject{{&table}, 0};
    const HRESULT hr = queryInterface(&object->iface, iid, out);
    if (FAILED(hr)) {
        delete object;
    }
    return hr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) RecordingControl* recordingControl() {
    return &state;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid,
                                                                            const IID* iid,
                                                                            void** out) {
    using Factory = vexa::com::StaticClassFactory<createInstance>;
    return vexa::com::classObjectFor(clsid, CLSID_RecordingControl, Factory::get(), iid, out);
}
