/*
 * Carries out Intel display operations through a COM object that lives as long as the scope. The
 * constructor may leave the object null, so callers must check available() before any write,
 * because the methods use the pointer untested. A ramp goes out in one call, while a matrix write
 * first finds the panel's device id, then reads the driver's block, changes some fields and sends
 * it back. A failure at any of those stages ends the matrix write with false.
 */
#include "intel_control.h"

#include <memory>

#include "com/com.h"
#include "intel_blocks.h"

namespace vexgpu {

namespace {

constexpr const char16_t* displayNames[] = {u"\\\\.\\Display1", u"\\\\.\\Display2"};
constexpr std::uint32_t displayIndices = 4;

// SysAllocString memory must go back through SysFreeString, not delete.
struct BstrFree {
    void operator()(OLECHAR* text) const { SysFreeString(text); }
};
using BstrPtr = std::unique_ptr<OLECHAR, BstrFree>;

}  // namespace

IntelControlScope::IntelControlScope() {
    // The initialisation's result does not stop the operation: a thread that
    // is already in the other apartment can still create the object.
    comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
    CLSID clsid{};
    // An early return leaves object_ null but keeps comInitialised_, so the destructor still
    // balances a successful CoInitialize.
    if (FAILED(CLSIDFromProgID(intelControlProgId, &clsid))) {
        return;
    }
    void* object = nullptr;
    if (FAILED(CoCreateInstance(&clsid, nullptr, CLSCTX_SERVER, &IID_IntelControl, &object))) {
        return;
    }
    object_ = static_cast<IntelControl*>(object);
}

IntelControlScope::~IntelControlScope() {
    // The object must be released before CoUninitialize, which may unload the server that
    // implements it.
    if (object_ != nullptr) {
        object_->lpVtbl->Release(object_);
    }
    if (comInitialised_) {
        CoUninitialize();
    }
}

bool IntelControlScope::loadGammaRamp(const GammaRamp& ramp) {
    // The call takes a writable pointer, so it is given a copy and the caller's const ramp cannot
    // change.
    GammaRamp sent = ramp;
    std::uint32_t status = 0;
    return SUCCEEDED(object_->lpVtbl->LoadGammaRamp(object_, intelGammaRampKind,
                                                    intelGammaRampBytes, sent.data(), &status));
}

// The first output of kind 2 with status bit 0 clear, looked for at indices
// 0-3 of "\\.\Display1", then of "\\.\Display2" while no id was found. The
// outputs start at 0 once and are not reset between calls; the call's own
// result is not consulted.
HRESULT IntelControlScope::findDisplayDevice(std::uint32_t& deviceId) {
    BstrPtr names[] = {BstrPtr(SysAllocString(displayNames[0])),
                       BstrPtr(SysAllocString(displayNames[1]))};
    // SysAllocString gives null when memory runs out; the smart pointers free whichever name was
    // allocated.
    if (!names[0] || !names[1]) {
        return E_OUTOFMEMORY;
    }
    std::uint32_t found = 0, id = 0, kind = 0, flags = 0;
    bool matched = false;
    for (const BstrPtr& name : names) {
        for (std::uint32_t index = 0; index < displayIndices; ++index) {
            object_->lpVtbl->QueryDisplayDevice(object_, name.get(), index, &id, &kind, &flags);
            if (kind == intelPanelDeviceKind && (flags & intelStatusFlagBit0) == 0) {
                found = id;
                matched = true;
                break;
            }
        }
        // A match whose id is 0 ends the inner loop but not this one, so the second name is still
        // searched. If that yields no other id, the lookup fails.
        if (found != 0) {
            break;
        }
    }
    if (!matched || found == 0) {
        return E_FAIL;
    }
    deviceId = found;
    return S_OK;
}

template <typename Block>
bool IntelControlScope::readThenWrite(const GUID& guid, Block& block, auto setWriteFields) {
    const auto size = static_cast<std::uint32_t>(block.size());
    std::uint32_t status = 0;
    // Without a successful read, the fields that the setter leaves alone would be sent as zeros or
    // starting values, so nothing is written.
    if (FAILED(object_->lpVtbl->GetDeviceBlock(object_, &guid, size, block.data(), &status))) {
        return false;
    }
    setWriteFields(block);
    status = 0;
    return SUCCEEDED(object_->lpVtbl->SetDeviceBlock(object_, &guid, size, block.data(), &status));
}

bool IntelControlScope::writeCscBlock(const float (&matrix)[9]) {
    std::uint32_t deviceId = 0;
    if (FAILED(findDisplayDevice(deviceId))) {
        return false;
    }
    // The same device id goes into the read request and the write, so both address one output.
    IntelCscBlock block = intelCscBlockForRead(deviceId);
    return readThenWrite(intelCscBlockGuid, block,
                         [&](IntelCscBlock& b) { setIntelCscBlockWrite(b, deviceId, matrix); });
}

bool IntelControlScope::writeCscExBlock(const double (&matrix)[9], const double (&offsets)[3]) {
    std::uint32_t deviceId = 0;
    if (FAILED(findDisplayDevice(deviceId))) {
        return false;
    }
    IntelCscExBlock block = intelCscExBlockForRead(deviceId);
    return readThenWrite(intelCscExBlockGuid, block, [&](IntelCscExBlock& b) {
        setIntelCscExBlockWrite(b, deviceId, matrix, offsets);
    });
}

}  // namespace vexgpu
