// kmdfhost: loads a framework driver image the way the system loader does,
// runs its entry stub, simulates the arrival of devices, unloads it and
// reports every step on standard output.
//
//   kmdfhost [--fail-driver-create STATUS] [--devices N] [DRIVER.so]
//
// The driver defaults to TintoDrv.so in the library folder beside the host's
// bin/ folder. Exit code: 0 driver loaded and unloaded, 1 the driver did not
// load (its entry failed), 2 usage or image errors.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/executable_path.h"
#include "framework_control.h"
#include "wdf_bind.h"

namespace {

struct Options {
    std::string driverPath;
    NTSTATUS driverCreateFailure = STATUS_SUCCESS;
    unsigned long devices = 1;
};

std::optional<unsigned long> parseNumber(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || *text == '-') {
        return std::nullopt;
    }
    return value;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    options.driverPath = vexa::executableDirectory() + "/../lib/TintoDrv.so";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--fail-driver-create" || arg == "--devices") && i + 1 < argc) {
            const auto value = parseNumber(argv[++i]);
            if (!value) {
                return std::nullopt;
            }
            if (arg == "--devices") {
                options.devices = *value;
            } else if (*value <= 0xFFFFFFFFul) {
                options.driverCreateFailure = static_cast<NTSTATUS>(*value);
            } else {
                return std::nullopt;
            }
        } else if (!arg.starts_with("-")) {
            options.driverPath = arg;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The name of the driver-image symbol at `address`, or "unknown".
std::string symbolName(const void* address) {
    Dl_info info{};
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
        return info.dli_sname;
    }
    return address == nullptr ? "none" : "unknown";
}

void reportDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) {
    const auto call = vexa::kmdf::lastDriverCreateCall();
    if (!call) {
        std::printf("WdfDriverCreate called=no\n");
        return;
    }
    std::printf("WdfDriverCreate called=yes status=0x%08x\n", static_cast<unsigned>(call->status));
    std::printf("  driver-object=%s\n", call->driverObject == driverObject ? "as-loaded" : "other");
    std::printf("  registry-path=%s\n", call->registryPath == registryPath ? "as-loaded" : "other");
    std::printf("  attributes=%s\n", call->attributes == nullptr ? "none" : "given");
    std::printf("  driver-handle=%s\n",
                call->driverHandleOut == nullptr ? "not-requested" : "requested");
    if (!call->config) {
        std::printf("  config=none\n");
        return;
    }
    const WDF_DRIVER_CONFIG& config = *call->config;
    std::printf("  config-size=%u\n", config.Size);
    std::printf("  device-add=%s\n",
                symbolName(reinterpret_cast<const void*>(config.EvtDriverDeviceAdd)).c_str());
    std::printf("  unload=%s\n",
                symbolName(reinterpret_cast<const void*>(config.EvtDriverUnload)).c_str());
    std::printf("  init-flags=0x%x\n", config.DriverInitFlags);
    std::printf("  pool-tag=0x%x\n", config.DriverPoolTag);
}

void reportDeviceArrival(unsigned long index, PDRIVER_OBJECT driverObject) {
    const auto arrival = vexa::kmdf::addDevice(driverObject);
    if (!arrival) {
        std::printf("device %lu not-offered\n", index);
        return;
    }
    std::printf("device %lu status=0x%08x device-init=%s device-objects=%zu\n", index,
                static_cast<unsigned>(arrival->status),
                arrival->deviceInitUntouched ? "untouched" : "changed", arrival->deviceObjects);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: kmdfhost [--fail-driver-create STATUS] [--devices N] [DRIVER.so]\n");
        return 2;
    }
    vexa::kmdf::setDriverCreateFailure(options->driverCreateFailure);

    void* image = dlopen(options->driverPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (image == nullptr) {
        std::fprintf(stderr, "kmdfhost: cannot load the driver image: %s\n", dlerror());
        return 2;
    }
    const auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(image, "FxDriverEntry"));
    if (entry == nullptr) {
        std::fprintf(stderr, "kmdfhost: %s has no framework entry\n", options->driverPath.c_str());
        dlclose(image);
        return 2;
    }

    // The service key and the driver name the loader gives a driver named
    // after its image file.
    const std::string name = std::filesystem::path(options->driverPath).stem().string();
    std::u16string registryText = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    std::u16string driverName = u"\\Driver\\";
    registryText.append(name.begin(), name.end());
    driverName.append(name.begin(), name.end());
    UNICODE_STRING registryPath{static_cast<USHORT>(registryText.size() * sizeof(WCHAR)),
                                static_cast<USHORT>(registryText.size() * sizeof(WCHAR)),
                                registryText.data()};
    DRIVER_OBJECT driverObject{};
    driverObject.Type = 4;
    driverObject.Size = sizeof(DRIVER_OBJECT);
    driverObject.DriverName = {static_cast<USHORT>(driverName.size() * sizeof(WCHAR)),
                               static_cast<USHORT>(driverName.size() * sizeof(WCHAR)),
                               driverName.data()};
    driverObject.DriverInit = entry;

    const NTSTATUS status = entry(&driverObject, &registryPath);
    std::printf("driver %s\n", name.c_str());
    std::printf("entry status=0x%08x\n", static_cast<unsigned>(status));
    reportDriverCreate(&driverObject, &registryPath);
    std::printf("bound=%s\n", vexa::kmdf::isBound(&driverObject) ? "yes" : "no");
    if (!NT_SUCCESS(status)) {
        dlclose(image);
        return 1;
    }

    for (unsigned long i = 1; i <= options->devices; ++i) {
        reportDeviceArrival(i, &driverObject);
    }

    if (driverObject.DriverUnload != nullptr) {
        driverObject.DriverUnload(&driverObject);
    }
    std::printf("unloaded bound=%s\n", vexa::kmdf::isBound(&driverObject) ? "yes" : "no");
    dlclose(image);
    return 0;
}
