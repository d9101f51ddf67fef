/*
 * Puts a COM-style slot table over one backend. The loading slots turn the caller's raw ramp or
 * block into a ColorLoad, translated unless the backend keeps driver blocks, and pass it to
 * loadThroughShim with the raw bytes attached. Display, ramp and block slots look for a configured
 * failure before they check arguments, and leave through answer(), which logs the result. Each
 * object owns its setup and backend until its last reference is released, while all objects share
 * one constant table.
 */
#include "intel_control_adapter.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "com/com.h"
#include "com/intel_control_object.h"
#include "shim_load.h"
#include "sim_files.h"
#include "vendor_translation.h"

namespace vexa::displays {

namespace {

using simfiles::hex;

struct ControlObject {
    // Must stay the first member: callers hold only a pointer to it, and objectOf() casts that
    // pointer back to the whole object.
    IntelControl iface;
    // Starts at 1 for the creator, which createIntelControl() gives up again before it returns.
    std::atomic<ULONG> references{1};
    IntelControlSetup setup;
    std::unique_ptr<DisplayColorBackend> backend;
};

ControlObject* objectOf(IntelControl* self) {
    return reinterpret_cast<ControlObject*>(self);
}

// Any code unit from 0x80 up becomes '?', so the result is plain ASCII for map lookups and the
// log. queryDisplayDevice() calls this before its null check and so relies on SysStringLen giving
// 0 for a null string.
std::string narrow(BSTR text) {
    std::string out;
    for (std::uint32_t i = 0; i < SysStringLen(text); ++i) {
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    }
    return out;
}

// Hands `hr` back unchanged, so a slot can log and return in one statement. The unsigned cast
// keeps the bit pattern of a negative code, so E_FAIL is logged from 0x80004005.
HRESULT answer(ControlObject* object, const std::string& call, HRESULT hr) {
    if (!object->setup.callLogFolder.empty()) {
        simfiles::logCall(object->setup.callLogFolder,
                          call + " -> " + hex(static_cast<std::uint32_t>(hr)));
    }
    return hr;
}

// The driver's register a block programs, or null for a GUID/size the
// object does not know.
const char* registerOf(const GUID* block, std::uint32_t size) {
    if (block == nullptr) {
        return nullptr;
    }
    // GUID and size must both match. Because the size is exact, the block slots can use it as the
    // length of their copies once a name comes back.
    if (*block == intelCscBlockGuid && size == intelCscBlockBytes) {
        return "csc-block.bin";
    }
    if (*block == intelCscExBlockGuid && size == intelCscExBlockBytes) {
        return "csc-ex-block.bin";
    }
    return nullptr;
}

// Copies the bytes, so the request does not depend on the caller's buffer afterwards. `data` must
// be non-null and readable for `size` bytes.
DriverBlock sentBlock(const char* name, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {"intel", name, {bytes, bytes + size}};
}

HRESULT queryInterface(IntelControl* self, const IID* iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid == nullptr || !(*iid == IID_IUnknown || *iid == IID_IntelControl)) {
        return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the receiver has to release.
    ++objectOf(self)->references;
    *out = self;
    return S_OK;
}

ULONG addRef(IntelControl* self) {
    return ++objectOf(self)->references;
}

ULONG release(IntelControl* self) {
    ControlObject* object = objectOf(self);
    // The count is read from the atomic decrement itself, so with concurrent releases just one
    // caller sees 0 and deletes. The backend goes with the object.
    const ULONG left = --object->references;
    if (left == 0) {
        delete object;
    }
    return left;
}

HRESULT notImplemented(IntelControl*) {
    return E_NOTIMPL;
}

HRESULT queryDisplayDevice(IntelControl* self, BSTR name, std::uint32_t index,
                           std::uint32_t* deviceId, std::uint32_t* kind, std::uint32_t* flags) {
    ControlObject* object = objectOf(self);
    const std::string call = "QueryDisplayDevice " + narrow(name) + " " + std::to_string(index);
    // Tested ahead of the pointer checks, so a configured failure wins even when the arguments are
    // bad.
    if (const auto failure = object->setup.failureOf("QueryDisplayDevice")) {
        return answer(object, call, *failure);
    }
    if (name == nullptr || deviceId == nullptr || kind == nullptr || flags == nullptr) {
        return answer(object, call, E_POINTER);
    }
    // An output the table does not list: the call fails and writes nothing.
    const auto it = object->setup.displays.find({narrow(name), index});
    if (it == object->setup.displays.end()) {
        return answer(object, call, E_INVALIDARG);
    }
    *deviceId = it->second.deviceId;
    *kind = it->second.kind;
    *flags = it->second.flags;
    return answer(object,
                  call + " = " + hex(*deviceId) + " " + std::to_string(*kind) + " " + hex(*flags),
                  S_OK);
}

HRESULT loadGammaRamp(IntelControl* self, std::uint32_t rampKind, std::uint32_t rampBytes,
                      void* ramp, std::uint32_t* status) {
    ControlObject* object = objectOf(self);
    const std::string call =
        "LoadGammaRamp " + std::to_string(rampKind) + " " + std::to_string(rampBytes);
    if (const auto failure = object->setup.failureOf("LoadGammaRamp")) {
        return answer(object, call, *failure);
    }
    // The exact byte count bounds both the copy into `entries` and the raw copy in sentBlock().
    if (ramp == nullptr || rampKind != intelGammaRampKind || rampBytes != intelGammaRampBytes) {
        return answer(object, call, E_INVALIDARG);
    }
    const Capabilities output = object->backend->capabilities();
    ColorLoad request;
    if (!output.keepsDriverBlocks) {
        // A local array gives the translation properly aligned 16-bit entries, since `ramp` is an
        // untyped pointer.
        std::uint16_t entries[intelGammaRampBytes / 2];
        std::memcpy(entries, ramp, sizeof entries);
        request = loadFromIntelRamp(entries, output);
    }
    // Has to follow the translation, whose assignment replaces the whole request and would drop a
    // block added earlier.
    request.sent.push_back(sentBlock("gamma-ramp.bin", ramp, rampBytes));
    if (!loadThroughShim(*object->backend, request, object->setup.recordLoads)) {
        return answer(object, call, E_FAIL);
    }
    // `status` is optional and is written on success only; after a failure the caller's value
    // stands.
    if (status != nullptr) {
        *status = 0;
    }
    return answer(object, call, S_OK);
}

// A backend that keeps the driver's blocks answers with what it was last
// given; otherwise the caller's starting values stand (the blocks' other
// fields are the driver's own and mean nothing to an output).
HRESULT getDeviceBlock(IntelControl* self, const GUID* block, std::uint32_t size, void* data,
                       std::uint32_t* status) {
    ControlObject* object = objectOf(self);
    const char* name = registerOf(block, size);
    const std::string call = std::string("GetDeviceBlock ") + (name ? name : "?");
    if (const auto failure = object->setup.failureOf("GetDeviceBlock")) {
        return answer(object, call, *failure);
    }
    if (name == nullptr || data == nullptr) {
        return answer(object, call, E_INVALIDARG);
    }
    const auto stored = object->backend->storedBlock("intel", name);
    // A stored block shorter than `size` is treated like a missing one, so the copy never reads
    // past its end; the call still succeeds.
    if (stored && stored->size() >= size) {
        std::memcpy(data, stored->data(), size);
    }
    if (status != nullptr) {
        *status = 0;
    }
    return answer(object, call, S_OK);
}

HRESULT setDeviceBlock(IntelControl* self, const GUID* block, std::uint32_t size, void* data,
                       std::uint32_t* status) {
    ControlObject* object = objectOf(self);
    const char* name = registerOf(block, size);
    const std::string call = std::string("SetDeviceBlock ") + (name ? name : "?");
    if (const auto failure = object->setup.failureOf("SetDeviceBlock")) {
        return answer(object, call, *failure);
    }
    if (name == nullptr || data == nullptr) {
        return answer(object, call, E_INVALIDARG);
    }
    ColorLoad request;
    if (!object->backend->capabilities().keepsDriverBlocks) {
        // Only the matrix is filled in. The ramps stay absent, which leaves the output's tables as
        // they are.
        request.matrix = matrixFromIntelBlock(static_cast<const std::uint8_t*>(data), size);
    }
    request.sent.push_back(sentBlock(name, data, size));
    if (!loadThroughShim(*object->backend, request, object->setup.recordLoads)) {
        return answer(object, call, E_FAIL);
    }
    if (status != nullptr) {
        *status = 0;
    }
    return answer(object, call, S_OK);
}

IntelControlVtbl makeControlTable() {
    IntelControlVtbl table{};
    table.QueryInterface = queryInterface;
    table.AddRef = addRef;
    table.Release = release;
    // The four working slots are assigned after this fill, so they replace any placeholder it
    // wrote. The three above come before it and hold only as long as it leaves them alone.
    setUnusedIntelControlSlots(table, notImplemented);
    table.QueryDisplayDevice = queryDisplayDevice;
    table.LoadGammaRamp = loadGammaRamp;
    table.GetDeviceBlock = getDeviceBlock;
    table.SetDeviceBlock = setDeviceBlock;
    return table;
}

// Every object's interface points here, so the table must outlive them all and stay unchanged.
const IntelControlVtbl controlTable = makeControlTable();

}  // namespace

// An empty result means the method works normally. An entry holding S_OK still counts as
// configured: the slot returns S_OK at once, without loading or writing anything.
std::optional<HRESULT> IntelControlSetup::failureOf(const std::string& method) const {
    const auto it = failures.find(method);
    if (it == failures.end()) {
        return std::nullopt;
    }
    return it->second;
}

HRESULT createIntelControl(IntelControlSetup setup, std::unique_ptr<DisplayColorBackend> backend,
                           const IID* iid, void** out) {
    // If allocation fails, `setup` and `backend` have not been moved from and are destroyed as
    // parameters on return.
    auto* object = new (std::nothrow)
        ControlObject{{&controlTable}, {1}, std::move(setup), std::move(backend)};
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    // With a known `iid` the count goes 1, 2, then 1 after the release, and the caller owns that
    // one. With an unknown `iid` it goes from 1 to 0, so the release deletes the object and its
    // backend.
    const HRESULT hr = queryInterface(&object->iface, iid, out);
    release(&object->iface);
    return hr;
}

}  // namespace vexa::displays
