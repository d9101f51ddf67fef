// The framework interface a driver is built against: object handles, the
// driver configuration, the event callbacks and the framework operations,
// which reach the bound framework through its function table.
#pragma once

#include <cstddef>

#include "ntkernel.h"

struct WDFDRIVER__;
using WDFDRIVER = WDFDRIVER__*;
struct WDFDEVICE__;
using WDFDEVICE = WDFDEVICE__*;

// Device-initialisation data; its contents belong to the framework.
struct WDFDEVICE_INIT;
using PWDFDEVICE_INIT = WDFDEVICE_INIT*;

// Attributes of a framework object (context, parent, callbacks); the driver
// here never passes any, so only the size matters.
struct WDF_OBJECT_ATTRIBUTES {
    ULONG Size;
    PVOID EvtCleanupCallback;
    PVOID EvtDestroyCallback;
    ULONG ExecutionLevel;
    ULONG SynchronizationScope;
    PVOID ParentObject;
    std::size_t ContextSizeOverride;
    PVOID ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

inline constexpr PWDF_OBJECT_ATTRIBUTES WDF_NO_OBJECT_ATTRIBUTES = nullptr;
inline constexpr WDFDRIVER* WDF_NO_HANDLE = nullptr;

using EVT_WDF_DRIVER_DEVICE_ADD = NTSTATUS(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit);
using PFN_WDF_DRIVER_DEVICE_ADD = EVT_WDF_DRIVER_DEVICE_ADD*;
using EVT_WDF_DRIVER_UNLOAD = void(WDFDRIVER Driver);
using PFN_WDF_DRIVER_UNLOAD = EVT_WDF_DRIVER_UNLOAD*;

struct WDF_DRIVER_CONFIG {
    ULONG Size;
    PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
    PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
    ULONG DriverInitFlags;
    ULONG DriverPoolTag;
};
using PWDF_DRIVER_CONFIG = WDF_DRIVER_CONFIG*;
static_assert(sizeof(WDF_DRIVER_CONFIG) == 32, "the framework checks this size");

inline void WDF_DRIVER_CONFIG_INIT(PWDF_DRIVER_CONFIG Config,
                                   PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd) {
    *Config = WDF_DRIVER_CONFIG{};
    Config->Size = sizeof(WDF_DRIVER_CONFIG);
    Config->EvtDriverDeviceAdd = EvtDriverDeviceAdd;
}

// What the framework knows about one bound driver image; passed as the hidden
// first argument of every framework operation.
struct WDF_DRIVER_GLOBALS;
using PWDF_DRIVER_GLOBALS = WDF_DRIVER_GLOBALS*;

// The framework's function table: one entry per operation, in this order.
using WDFFUNC = void (*)();
enum WDFFUNCENUM : ULONG {
    WdfDriverCreateTableIndex = 0,
    WdfDeviceCreateTableIndex = 1,
    WdfFunctionTableNumEntries = 2,
};

using PFN_WDFDRIVERCREATE = NTSTATUS (*)(PWDF_DRIVER_GLOBALS DriverGlobals,
                                         PDRIVER_OBJECT DriverObject, PCUNICODE_STRING RegistryPath,
                                         PWDF_OBJECT_ATTRIBUTES DriverAttributes,
                                         PWDF_DRIVER_CONFIG DriverConfig, WDFDRIVER* Driver);
using PFN_WDFDEVICECREATE = NTSTATUS (*)(PWDF_DRIVER_GLOBALS DriverGlobals,
                                         PWDFDEVICE_INIT* DeviceInit,
                                         PWDF_OBJECT_ATTRIBUTES DeviceAttributes,
                                         WDFDEVICE* Device);

// Set by the framework entry stub when it binds the driver image.
extern "C" const WDFFUNC* WdfFunctions;
extern "C" PWDF_DRIVER_GLOBALS WdfDriverGlobals;

inline NTSTATUS WdfDriverCreate(PDRIVER_OBJECT DriverObject, PCUNICODE_STRING RegistryPath,
                                PWDF_OBJECT_ATTRIBUTES DriverAttributes,
                                PWDF_DRIVER_CONFIG DriverConfig, WDFDRIVER* Driver) {
    const auto create =
        reinterpret_cast<PFN_WDFDRIVERCREATE>(WdfFunctions[WdfDriverCreateTableIndex]);
    return create(WdfDriverGlobals, DriverObject, RegistryPath, DriverAttributes, DriverConfig,
                  Driver);
}

inline NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* DeviceInit,
                                PWDF_OBJECT_ATTRIBUTES DeviceAttributes, WDFDEVICE* Device) {
    const auto create =
        reinterpret_cast<PFN_WDFDEVICECREATE>(WdfFunctions[WdfDeviceCreateTableIndex]);
    return create(WdfDriverGlobals, DeviceInit, DeviceAttributes, Device);
}

// The driver's own entry, called by the framework entry stub once bound.
extern "C" DRIVER_INITIALIZE DriverEntry;
