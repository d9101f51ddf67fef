// The simulated Intel graphics control object: an in-process COM server that
// serves the four methods the graphics adapter uses and keeps what it was
// loaded with as files a person or a test can read.
#include "intel_graphics_sim.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "com/class_factory.h"
#include "com/com.h"
#include "com/intel_control_object.h"
#include "sim_config.h"
#include "sim_files.h"

namespace vexa::intelsim {

namespace {

using simfiles::hex;

struct SimObject {
    IntelControl iface;
    std::atomic<ULONG> references{1};
    SimConfig config;
    std::string stateFolder;
};

SimObject* simOf(IntelControl* self) {
    return reinterpret_cast<SimObject*>(self);
}

std::string narrow(BSTR text) {
    std::string out;
    for (std::uint32_t i = 0; i < SysStringLen(text); ++i) {
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    }
    return out;
}

HRESULT answer(SimObject* sim, const std::string& call, HRESULT hr) {
    simfiles::logCall(sim->stateFolder, call + " -> " + hex(static_cast<std::uint32_t>(hr)));
    return hr;
}

// The state file of a block, or null for a GUID/size the panel does not know.
const char* blockFileOf(const GUID* block, std::uint32_t size) {
    if (block == nullptr) {
        return nullptr;
    }
    if (*block == intelCscBlockGuid && size == intelCscBlockBytes) {
        return "csc-block.bin";
    }
    if (*block == intelCscExBlockGuid && size == intelCscExBlockBytes) {
        return "csc-ex-block.bin";
    }
    return nullptr;
}

HRESULT queryInterface(IntelControl* self, const IID* iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid == nullptr || !(*iid == IID_IUnknown || *iid == IID_IntelControl)) {
        return E_NOINTERFACE;
    }
    ++simOf(self)->references;
    *out = self;
    return S_OK;
}

ULONG addRef(IntelControl* self) {
    return ++simOf(self)->references;
}

ULONG release(IntelControl* self) {
    SimObject* sim = simOf(self);
    const ULONG left = --sim->references;
    if (left == 0) {
        delete sim;
    }
    return left;
}

HRESULT notImplemented(IntelControl*) {
    return E_NOTIMPL;
}

HRESULT queryDisplayDevice(IntelControl* self, BSTR name, std::uint32_t index,
                           std::uint32_t* deviceId, std::uint32_t* kind, std::uint32_t* flags) {
    SimObject* sim = simOf(self);
    const std::string call = "QueryDisplayDevice " + narrow(name) + " " + std::to_string(index);
    if (const auto failure = sim->config.failureOf("QueryDisplayDevice")) {
        return answer(sim, call, *failure);
    }
    if (name == nullptr || deviceId == nullptr || kind == nullptr || flags == nullptr) {
        return answer(sim, call, E_POINTER);
    }
    // An output the table does not list: the call fails and writes nothing.
    const auto it = sim->config.displays.find({narrow(name), index});
    if (it == sim->config.displays.end()) {
        return answer(sim, call, E_INVALIDARG);
    }
    *deviceId = it->second.deviceId;
    *kind = it->second.kind;
    *flags = it->second.flags;
    return answer(
        sim, call + " = " + hex(*deviceId) + " " + std::to_string(*kind) + " " + hex(*flags), S_OK);
}

HRESULT loadGammaRamp(IntelControl* self, std::uint32_t rampKind, std::uint32_t rampBytes,
                      void* ramp, std::uint32_t* status) {
    SimObject* sim = simOf(self);
    const std::string call =
        "LoadGammaRamp " + std::to_string(rampKind) + " " + std::to_string(rampBytes);
    if (const auto failure = sim->config.failureOf("LoadGammaRamp")) {
        return answer(sim, call, *failure);
    }
    if (ramp == nullptr || rampKind != intelGammaRampKind || rampBytes != intelGammaRampBytes) {
        return answer(sim, call, E_INVALIDARG);
    }
    if (!simfiles::replaceFile(sim->stateFolder, "gamma-ramp.bin", ramp, rampBytes)) {
        return answer(sim, call, E_FAIL);
    }
    if (status != nullptr) {
        *status = 0;
    }
    return answer(sim, call, S_OK);
}

HRESULT getDeviceBlock(IntelControl* self, const GUID* block, std::uint32_t size, void* data,
                       std::uint32_t* status) {
    SimObject* sim = simOf(self);
    const char* file = blockFileOf(block, size);
    const std::string call = std::string("GetDeviceBlock ") + (file ? file : "?");
    if (const auto failure = sim->config.failureOf("GetDeviceBlock")) {
        return answer(sim, call, *failure);
    }
    if (file == nullptr || data == nullptr) {
        return answer(sim, call, E_INVALIDARG);
    }
    // The panel answers with what it was last given; before that the caller's
    // starting values stand.
    if (FILE* stored = std::fopen((sim->stateFolder + "/" + file).c_str(), "rb")) {
        char current[intelCscExBlockBytes];
        if (std::fread(current, 1, size, stored) == size) {
            std::memcpy(data, current, size);
        }
        std::fclose(stored);
    }
    if (status != nullptr) {
        *status = 0;
    }
    return answer(sim, call, S_OK);
}

HRESULT setDeviceBlock(IntelControl* self, const GUID* block, std::uint32_t size, void* data,
                       std::uint32_t* status) {
    SimObject* sim = simOf(self);
    const char* file = blockFileOf(block, size);
    const std::string call = std::string("SetDeviceBlock ") + (file ? file : "?");
    if (const auto failure = sim->config.failureOf("SetDeviceBlock")) {
        return answer(sim, call, *failure);
    }
    if (file == nullptr || data == nullptr) {
        return answer(sim, call, E_INVALIDARG);
    }
    if (!simfiles::replaceFile(sim->stateFolder, file, data, size)) {
        return answer(sim, call, E_FAIL);
    }
    if (status != nullptr) {
        *status = 0;
    }
    return answer(sim, call, S_OK);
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
    SimConfig config = loadSimConfig();
    if (const auto failure = config.failureOf("CreateInstance")) {
        return *failure;
    }
    auto* sim =
        new (std::nothrow) SimObject{{&controlTable}, {1}, std::move(config), simStateFolder()};
    if (sim == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = queryInterface(&sim->iface, iid, out);
    release(&sim->iface);
    return hr;
}

}  // namespace

}  // namespace vexa::intelsim

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid,
                                                                            const IID* iid,
                                                                            void** out) {
    using Factory = vexa::com::StaticClassFactory<vexa::intelsim::createInstance>;
    return vexa::com::classObjectFor(clsid, CLSID_IntelGraphicsSim, Factory::get(), iid, out);
}
