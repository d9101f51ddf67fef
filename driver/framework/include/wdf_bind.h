// How a driver image binds to the framework: the entry stub linked into every
// driver names the framework component and version it was built for, and the
// framework fills in its function table and the driver's globals.
#pragma once

#include "wdf.h"

struct WDF_VERSION {
    ULONG Major;
    ULONG Minor;
    ULONG Build;
};

struct WDF_BIND_INFO {
    ULONG Size;
    PCWSTR Component;  // null-terminated component name
    WDF_VERSION Version;
    ULONG FuncCount;            // entries of the table the driver was built with
    const WDFFUNC** FuncTable;  // where the framework stores its table
};
using PWDF_BIND_INFO = WDF_BIND_INFO*;

// The framework component and version the driver images here are built for.
inline constexpr WCHAR WDF_COMPONENT_NAME[] = u"KmdfLibrary";
inline constexpr ULONG WDF_MAJOR_VERSION = 1;
inline constexpr ULONG WDF_MINOR_VERSION = 15;

// Exported by the framework layer that loads the driver.
extern "C" NTSTATUS WdfVersionBind(PDRIVER_OBJECT DriverObject, PCUNICODE_STRING RegistryPath,
                                   PWDF_BIND_INFO BindInfo, PWDF_DRIVER_GLOBALS* DriverGlobals);
extern "C" NTSTATUS WdfVersionUnbind(PCUNICODE_STRING RegistryPath, PWDF_BIND_INFO BindInfo,
                                     PWDF_DRIVER_GLOBALS DriverGlobals);

// The loader-facing entry of every driver image (the stub's).
extern "C" DRIVER_INITIALIZE FxDriverEntry;
