// A test driver whose device-add callback creates a device object, consuming
// the device-initialisation data.
#include "wdf.h"

extern "C" EVT_WDF_DRIVER_DEVICE_ADD DeviceCreatingEvtDeviceAdd;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, DeviceCreatingEvtDeviceAdd);
    WDFDRIVER driver = nullptr;
    return WdfDriverCreate(DriverObject, RegistryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, &driver);
}

extern "C" NTSTATUS DeviceCreatingEvtDeviceAdd(WDFDRIVER /*Driver*/, PWDFDEVICE_INIT DeviceInit) {
    WDFDEVICE device = nullptr;
    return WdfDeviceCreate(&DeviceInit, WDF_NO_OBJECT_ATTRIBUTES, &device);
}
