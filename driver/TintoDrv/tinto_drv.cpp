// TintoDrv: a placeholder driver. It registers with the framework and accepts
// every device it is installed on without creating a device object.
#include "wdf.h"

extern "C" EVT_WDF_DRIVER_DEVICE_ADD TintoDrvEvtDeviceAdd;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, TintoDrvEvtDeviceAdd);
    // No unload callback, no initialisation flags, pool tag 0: as initialised.

    return WdfDriverCreate(DriverObject, RegistryPath, WDF_NO_OBJECT_ATTRIBUTES, &config,
                           WDF_NO_HANDLE);
}

// Accepts the device as it is: no device object, queue or interface, and the
// initialisation data stays untouched.
extern "C" NTSTATUS TintoDrvEvtDeviceAdd(WDFDRIVER /*Driver*/, PWDFDEVICE_INIT /*DeviceInit*/) {
    return STATUS_SUCCESS;
}
