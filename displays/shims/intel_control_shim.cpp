// The graphics control object ("IgfxExt.CUIExternal") over the display colour
// backend that display.conf chooses: the gamma-ramp slot loads the output's
// gamma table, the device-block slots its colour matrix. No object is
// created when no backend can drive the internal panel; the reason is
// printed once on standard error.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "backend_choice.h"
#include "com/class_factory.h"
#include "com/com.h"
#include "com/intel_control_object.h"
#include "last_loaded.h"
#include "vendor_translation.h"

// {4B0E7C3A-91D2-4E57-A8C6-2F3D9B1E6A05}
inline constexpr CLSID CLSID_IntelDisplayShim = {
    0x4B0E7C3A, 0x91D2, 0x4E57, {0xA8, 0xC6, 0x2F, 0x3D, 0x9B, 0x1E, 0x6A, 0x05}};

namespace vexa::displays {

namespace {

// The one output the object serves, as the adapter looks it up.
constexpr char16_t kPanelDisplayName[] = u"\\\\.\\Display1";
constexpr std::uint32_t kPanelDeviceId = 1;

struct ShimObject {
    IntelControl iface;
    std::atomic<ULONG> references{1};
    std::unique_ptr<DisplayColorBackend> backend;
};

ShimObject* shimOf(IntelControl* self) {
    return reinterpret_cast<ShimObject*>(self);
}

void report(const std::string& line) {
    std::fprintf(stderr, "vexa display: %s\n", line.c_str());
}

HRESULT queryInterface(IntelControl* self, const IID* iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid == nullptr || !(*iid == IID_IUnknown || *iid == IID_IntelControl)) {
        return E_NOINTERFACE;
    }
    ++shimOf(self)->references;
    *out = self;
    return S_OK;
}

ULONG addRef(IntelControl* self) {
    return ++shimOf(self)->references;
}

ULONG release(IntelControl* self) {
    ShimObject* shim = shimOf(self);
    const ULONG left = --shim->references;
    if (left == 0) {
        delete shim;
    }
    return left;
}

HRESULT notImplemented(IntelControl*) {
    return E_NOTIMPL;
}

bool isPanelName(BSTR name) {
    if (name == nullptr ||
        SysStringLen(name) != std::char_traits<char16_t>::length(kPanelDisplayName)) {
        return false;
    }
    return std::char_traits<char16_t>::compare(name, kPanelDisplayName, SysStringLen(name)) == 0;
}

HRESULT queryDisplayDevice(IntelControl*, BSTR name, std::uint32_t index, std::uint32_t* deviceId,
                           std::uint32_t* kind, std::uint32_t* flags) {
    if (deviceId == nullptr || kind == nullptr || flags == nullptr) {
        return E_POINTER;
    }
    if (!isPanelName(name) || index != 0) {
        return E_INVALIDARG;
    }
    *deviceId = kPanelDeviceId;
    *kind = intelPanelDeviceKind;
    *flags = 0;
    return S_OK;
}

HRESULT loadInto(ShimObject* shim, const ColorLoad& request) {
    const Outcome outcome = loadAndRecord(*shim->backend, request);
    if (!outcome.ok) {
        report(outcome.error);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT loadGammaRamp(IntelControl* self, std::uint32_t rampKind, std::uint32_t rampBytes,
                      void* ramp, std::uint32_t* status) {
    if (ramp == nullptr || rampKind != intelGammaRampKind || rampBytes != intelGammaRampBytes) {
        return E_INVALIDARG;
    }
    ShimObject* shim = shimOf(self);
    std::uint16_t entries[768];
    std::memcpy(entries, ramp, sizeof entries);
    const HRESULT hr = loadInto(shim, loadFromIntelRamp(entries, shim->backend->capabilities()));
    if (status != nullptr && SUCCEEDED(hr)) {
        *status = 0;
    }
    return hr;
}

bool isKnownBlock(const GUID* block, std::uint32_t size) {
    return block != nullptr && ((*block == intelCscBlockGuid && size == intelCscBlockBytes) ||
                                (*block == intelCscExBlockGuid && size == intelCscExBlockBytes));
}

// The caller's starting values stand: the blocks' other fields are the
// driver's own and mean nothing to an output.
HRESULT getDeviceBlock(IntelControl*, const GUID* block, std::uint32_t size, void* data,
                       std::uint32_t* status) {
    if (!isKnownBlock(block, size) || data == nullptr) {
        return E_INVALIDARG;
    }
    if (status != nullptr) {
        *status = 0;
    }
    return S_OK;
}

HRESULT setDeviceBlock(IntelControl* self, const GUID* block, std::uint32_t size, void* data,
                       std::uint32_t* status) {
    if (!isKnownBlock(block, size) || data == nullptr) {
        return E_INVALIDARG;
    }
    ColorLoad request;
    request.matrix = matrixFromIntelBlock(static_cast<const std::uint8_t*>(data), size);
    const HRESULT hr = loadInto(shimOf(self), request);
    if (status != nullptr && SUCCEEDED(hr)) {
        *status = 0;
    }
    return hr;
}

IntelControlVtbl makeControlTable() {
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

const IntelControlVtbl controlTable = makeControlTable();

HRESULT createInstance(const IID* iid, void** out) {
    BackendChoice choice = chooseBackend();
    if (!choice.backend) {
        static std::once_flag reported;
        std::call_once(reported, [&] { report(choice.reason); });
        return E_FAIL;
    }
    auto* shim = new (std::nothrow) ShimObject{{&controlTable}, {1}, std::move(choice.backend)};
    if (shim == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = queryInterface(&shim->iface, iid, out);
    release(&shim->iface);
    return hr;
}

}  // namespace

}  // namespace vexa::displays

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid,
                                                                            const IID* iid,
                                                                            void** out) {
    using Factory = vexa::com::StaticClassFactory<vexa::displays::createInstance>;
    return vexa::com::classObjectFor(clsid, CLSID_IntelDisplayShim, Factory::get(), iid, out);
}
