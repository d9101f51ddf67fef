// The framework entry stub linked into every driver image: binds the image to
// the framework, runs the driver's DriverEntry and, when that fails or the
// driver is unloaded, unbinds it again.
#include "wdf_bind.h"

extern "C" {
const WDFFUNC* WdfFunctions = nullptr;
PWDF_DRIVER_GLOBALS WdfDriverGlobals = nullptr;
}

namespace {

WDF_BIND_INFO bindInfo = {
    sizeof(WDF_BIND_INFO),      WDF_COMPONENT_NAME, {WDF_MAJOR_VERSION, WDF_MINOR_VERSION, 0},
    WdfFunctionTableNumEntries, &WdfFunctions,
};

// The registry path is kept for the unbind at unload time; the loader keeps
// the string alive for as long as the driver is loaded.
PCUNICODE_STRING boundRegistryPath = nullptr;

// Unload routine the driver itself set, run before the framework goes.
PDRIVER_UNLOAD driverOwnUnload = nullptr;

void unbind() {
    WdfVersionUnbind(boundRegistryPath, &bindInfo, WdfDriverGlobals);
    WdfDriverGlobals = nullptr;
    WdfFunctions = nullptr;
}

void stubDriverUnload(PDRIVER_OBJECT driverObject) {
    if (driverOwnUnload != nullptr) {
        driverOwnUnload(driverObject);
    }
    unbind();
}

}  // namespace

extern "C" NTSTATUS FxDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    NTSTATUS status = WdfVersionBind(DriverObject, RegistryPath, &bindInfo, &WdfDriverGlobals);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    boundRegistryPath = RegistryPath;

    status = DriverEntry(DriverObject, RegistryPath);
    if (!NT_SUCCESS(status)) {
        DbgPrint("DriverEntry failed 0x%x for driver %wZ\n", static_cast<ULONG>(status),
                 RegistryPath);
        unbind();
        return status;
    }

    driverOwnUnload = DriverObject->DriverUnload;
    DriverObject->DriverUnload = stubDriverUnload;
    return status;
}
