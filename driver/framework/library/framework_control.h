// The framework layer's side facing the loader: what a host uses to watch a
// bound driver and to play the part of the Plug and Play manager. The layer is
// driven from one thread, as the host does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "wdf.h"

namespace vexa::kmdf {

// One call of WdfDriverCreate as the driver made it.
struct DriverCreateCall {
    PDRIVER_OBJECT driverObject;
    PCUNICODE_STRING registryPath;
    PWDF_OBJECT_ATTRIBUTES attributes;
    std::optional<WDF_DRIVER_CONFIG> config;  // a copy; empty when the driver passed none
    WDFDRIVER* driverHandleOut;
    NTSTATUS status;  // what the framework answered
};

// From now on WdfDriverCreate answers `status` instead of creating the driver
// object; STATUS_SUCCESS restores normal behaviour.
void setDriverCreateFailure(NTSTATUS status);

// The most recent WdfDriverCreate call, if there was one.
std::optional<DriverCreateCall> lastDriverCreateCall();

// Whether the driver image of `driverObject` is bound to the framework.
bool isBound(PDRIVER_OBJECT driverObject);

// What the arrival of one device instance did.
struct DeviceArrival {
    NTSTATUS status;            // the EvtDriverDeviceAdd result
    bool deviceInitUntouched;   // the initialisation data reads as it was handed over
    std::size_t deviceObjects;  // device objects the driver owns afterwards
};

// Simulates the arrival of a device the driver is installed for: hands the
// driver's EvtDriverDeviceAdd fresh device-initialisation data. Empty when the
// driver has no framework driver object or no device-add callback.
std::optional<DeviceArrival> addDevice(PDRIVER_OBJECT driverObject);

// A counted UTF-16 string as UTF-8 (Length counts bytes; the buffer needs no
// terminator).
std::string toUtf8(PCUNICODE_STRING text);

}  // namespace vexa::kmdf
