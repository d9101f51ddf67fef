// The framework component "KmdfLibrary" 1.15: binds driver images, keeps the
// framework driver object of each and the device objects it creates.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "framework_control.h"
#include "text/wide_text.h"
#include "wdf_bind.h"

// What a WDFDEVICE handle points to; owned by the globals of the driver that created it.
struct WDFDEVICE__ {
    PWDF_DRIVER_GLOBALS owner;
};

// Initialisation data of one device instance, filled by the Plug and Play
// side before the driver sees it.
struct WDFDEVICE_INIT {
    ULONG DeviceType;
    ULONG Characteristics;
    ULONG IoType;
    bool Exclusive;
    bool PowerPolicyOwner;
    bool Consumed;  // set when WdfDeviceCreate took it

    // Compares every field, Consumed included, so addDevice notices any change a driver makes,
    // even just using the data up.
    bool operator==(const WDFDEVICE_INIT&) const = default;
};

// Lives from WdfVersionBind to WdfVersionUnbind. Its address serves both as the hidden first
// argument of the operations and as the driver handle.
struct WDF_DRIVER_GLOBALS {
    PDRIVER_OBJECT driverObject;
    // Binding alone does not set this; config holds the driver's callbacks only once it is true.
    bool driverCreated = false;
    WDF_DRIVER_CONFIG config{};
    // Held by pointer so that handles already given out stay valid when the vector grows.
    std::vector<std::unique_ptr<WDFDEVICE__>> devices;
};

namespace vexa::kmdf {
namespace {

std::vector<std::unique_ptr<WDF_DRIVER_GLOBALS>> boundDrivers;
NTSTATUS driverCreateFailure = STATUS_SUCCESS;
// Outlives the driver's binding. The pointers in it are the ones the driver passed and may no
// longer be valid; only the configuration is a copy.
std::optional<DriverCreateCall> lastCreateCall;

WDF_DRIVER_GLOBALS* findBound(PDRIVER_OBJECT driverObject) {
    for (const auto& globals : boundDrivers) {
        if (globals->driverObject == driverObject) {
            return globals.get();
        }
    }
    return nullptr;
}

WDFDRIVER handleOf(PWDF_DRIVER_GLOBALS globals) {
    return reinterpret_cast<WDFDRIVER>(globals);
}

// Reached through functionTable by a cast, so the parameters must stay in step with
// PFN_WDFDRIVERCREATE; the compiler won't notice a difference.
NTSTATUS createDriver(PWDF_DRIVER_GLOBALS globals, PDRIVER_OBJECT driverObject,
                      PCUNICODE_STRING registryPath, PWDF_OBJECT_ATTRIBUTES attributes,
                      PWDF_DRIVER_CONFIG config, WDFDRIVER* driver) {
    // Recorded before any check, so that refused calls can be seen as well. The reference lets the
    // final status be filled in at the end.
    DriverCreateCall& call = lastCreateCall.emplace(DriverCreateCall{
        driverObject, registryPath, attributes, std::nullopt, driver, STATUS_SUCCESS});
    if (config != nullptr) {
        call.config = *config;
    }

    NTSTATUS status = STATUS_SUCCESS;
    // The null test has to come first because the next branch reads config->Size. The failure set
    // by the host comes after the argument checks, so a wrong call still gets its own status.
    if (config == nullptr || driverObject == nullptr || driverObject != globals->driverObject) {
        status = STATUS_INVALID_PARAMETER;
    } else if (config->Size != sizeof(WDF_DRIVER_CONFIG)) {
        status = STATUS_INFO_LENGTH_MISMATCH;
    } else if (!NT_SUCCESS(driverCreateFailure)) {
        status = driverCreateFailure;
    } else if (globals->driverCreated) {
        // A second creation is refused and leaves the first configuration in place.
        status = STATUS_OBJECT_NAME_COLLISION;
    } else {
        globals->driverCreated = true;
        globals->config = *config;
        if (driver != nullptr) {
            *driver = handleOf(globals);
        }
    }
    call.status = status;
    return status;
}

NTSTATUS createDevice(PWDF_DRIVER_GLOBALS globals, PWDFDEVICE_INIT* deviceInit,
                      PWDF_OBJECT_ATTRIBUTES /*attributes*/, WDFDEVICE* device) {
    // Initialisation data makes one device only: success marks it consumed and clears the driver's
    // pointer to it.
    if (deviceInit == nullptr || *deviceInit == nullptr || (*deviceInit)->Consumed ||
        device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    (*deviceInit)->Consumed = true;
    *deviceInit = nullptr;
    globals->devices.push_back(std::make_unique<WDFDEVICE__>(WDFDEVICE__{globals}));
    *device = globals->devices.back().get();
    // Points at the first device created, so further devices leave it unchanged.
    globals->driverObject->DeviceObject = globals->devices.front().get();
    return STATUS_SUCCESS;
}

// The order must follow WDFFUNCENUM, as callers index by it and cast back: 0 is createDriver, 1 is
// createDevice.
const WDFFUNC functionTable[WdfFunctionTableNumEntries] = {
    reinterpret_cast<WDFFUNC>(&createDriver),
    reinterpret_cast<WDFFUNC>(&createDevice),
};

bool namesThisComponent(PCWSTR component) {
    return component != nullptr &&
           std::u16string_view(component) == std::u16string_view(WDF_COMPONENT_NAME);
}

}  // namespace

void setDriverCreateFailure(NTSTATUS status) {
    driverCreateFailure = status;
}

std::optional<DriverCreateCall> lastDriverCreateCall() {
    return lastCreateCall;
}

bool isBound(PDRIVER_OBJECT driverObject) {
    return findBound(driverObject) != nullptr;
}

std::optional<DeviceArrival> addDevice(PDRIVER_OBJECT driverObject) {
    WDF_DRIVER_GLOBALS* globals = findBound(driverObject);
    if (globals == nullptr || !globals->driverCreated ||
        globals->config.EvtDriverDeviceAdd == nullptr) {
        return std::nullopt;
    }
    // Owned here for the whole call. WdfDeviceCreate clears only the driver's own pointer, so the
    // data can still be compared afterwards.
    auto init = std::make_unique<WDFDEVICE_INIT>(
        WDFDEVICE_INIT{0x22 /* unknown device */, 0x100 /* secure open */, 1, false, true, false});
    const WDFDEVICE_INIT handedOver = *init;

    DeviceArrival arrival{};
    arrival.status = globals->config.EvtDriverDeviceAdd(handleOf(globals), init.get());
    arrival.deviceInitUntouched = *init == handedOver;
    // Counts all devices so far, not just new ones: if two arrivals each create one, the second
    // reports 2.
    arrival.deviceObjects = globals->devices.size();
    return arrival;
}

std::string toUtf8(PCUNICODE_STRING text) {
    if (text == nullptr || text->Buffer == nullptr) {
        return {};
    }
    // Length is in bytes: 10 bytes make 5 UTF-16 units.
    return vexa::text::utf8FromUtf16(
        std::u16string_view(text->Buffer, text->Length / sizeof(WCHAR)));
}

}  // namespace vexa::kmdf

using namespace vexa::kmdf;

extern "C" NTSTATUS WdfVersionBind(PDRIVER_OBJECT DriverObject, PCUNICODE_STRING /*RegistryPath*/,
                                   PWDF_BIND_INFO BindInfo, PWDF_DRIVER_GLOBALS* DriverGlobals) {
    if (DriverObject == nullptr || BindInfo == nullptr || DriverGlobals == nullptr ||
        BindInfo->Size != sizeof(WDF_BIND_INFO) || BindInfo->FuncTable == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!namesThisComponent(BindInfo->Component)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // A driver built for an older minor version runs on this framework; one
    // that expects a newer framework or more functions does not.
    if (BindInfo->Version.Major != WDF_MAJOR_VERSION ||
        BindInfo->Version.Minor > WDF_MINOR_VERSION ||
        BindInfo->FuncCount > WdfFunctionTableNumEntries) {
        return STATUS_REVISION_MISMATCH;
    }
    // Every check comes before the first write, so a refused bind leaves the caller's table and
    // globals pointers as they were.
    if (isBound(DriverObject)) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    auto globals = std::make_unique<WDF_DRIVER_GLOBALS>();
    globals->driverObject = DriverObject;
    *BindInfo->FuncTable = functionTable;
    *DriverGlobals = globals.get();
    // Moving the unique_ptr leaves the object where it is, so the pointer just handed out stays
    // valid.
    boundDrivers.push_back(std::move(globals));
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS WdfVersionUnbind(PCUNICODE_STRING /*RegistryPath*/, PWDF_BIND_INFO BindInfo,
                                     PWDF_DRIVER_GLOBALS DriverGlobals) {
    // Compares addresses only, so DriverGlobals is not dereferenced until it is known to be bound.
    const auto bound = std::find_if(boundDrivers.begin(), boundDrivers.end(),
                                    [&](const auto& g) { return g.get() == DriverGlobals; });
    if (BindInfo == nullptr || bound == boundDrivers.end()) {
        return STATUS_INVALID_PARAMETER;
    }
    // The unload callback runs only for a driver that was created, and before the erase, while its
    // handle and devices still exist.
    if (DriverGlobals->driverCreated && DriverGlobals->config.EvtDriverUnload != nullptr) {
        DriverGlobals->config.EvtDriverUnload(handleOf(DriverGlobals));
    }
    // Must precede the erase, which destroys both the globals read here and the device this
    // pointer may refer to.
    DriverGlobals->driverObject->DeviceObject = nullptr;
    boundDrivers.erase(bound);
    return STATUS_SUCCESS;
}
