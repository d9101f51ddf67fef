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
#include <getopt.h>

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

// The command line is parsed first, then the failure to inject is handed to the framework layer,
// and only then is the image opened and its entry stub called with a driver object and registry
// path that live in main. The report functions read back what the framework layer recorded, so
// they run after the entry and compare addresses with those two objects. A failed entry skips both
// the device arrivals and the unload routine. The image is closed last, because its callbacks, its
// unload routine and the symbol lookups need it mapped.
struct Options {
    std::string driverPath;
    NTSTATUS driverCreateFailure = STATUS_SUCCESS;
    unsigned long devices = 1;
};

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" gives 8. The whole text
// must be used up: "12x" stops at the x and gives nullopt, and so does an empty string, where end
// never moves.
std::optional<unsigned long> parseNumber(const char* text) {
    char* end = nullptr;
    // strtoul signals overflow through errno and does not clear it, so an old ERANGE would reject
    // a good number.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    // Without the test for a leading minus, strtoul would wrap "-1" to ULONG_MAX instead of
    // failing.
    if (errno != 0 || end == text || *end != '\0' || *text == '-') {
        return std::nullopt;
    }
    return value;
}

const char* const kUsage =
    "usage: kmdfhost [--fail-driver-create STATUS] [--devices N] [DRIVER.so]\n"
    "  Loads DRIVER.so (default: TintoDrv.so in the lib/ folder beside bin/),\n"
    "  runs its entry, simulates N device arrivals (default 1) and unloads it.\n"
    "  --fail-driver-create STATUS makes WdfDriverCreate fail with STATUS.\n"
    "Exit status: 0 loaded and unloaded, 1 the driver's entry failed, 2 bad\n"
    "command line or driver image.\n";

// The command line, or a message saying what is wrong with it.
struct ParsedOptions {
    // Empty after a help request as well as after an error, which is why main checks help first.
    std::optional<Options> options;
    std::string error;
    bool help = false;
};

ParsedOptions parseOptions(int argc, char** argv) {
    // Starting at 256 keeps these codes apart from the characters getopt_long returns, such as
    // 'h', ':' and '?'.
    enum { kFailDriverCreate = 256, kDevices };
    const option table[] = {{"help", no_argument, nullptr, 'h'},
                            {"fail-driver-create", required_argument, nullptr, kFailDriverCreate},
                            {"devices", required_argument, nullptr, kDevices},
                            {nullptr, 0, nullptr, 0}};
    ParsedOptions parsed;
    Options options;
    options.driverPath = vexa::executableDirectory() + "/../lib/TintoDrv.so";
    // This silences getopt_long's own messages. The leading ':' in the option string makes a
    // missing value come back as ':' rather than '?', so the two errors can be worded differently.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", table, nullptr)) != -1;) {
        // For a missing value or an unknown long option, optind is already past the element, so
        // this is the option as typed. After a separate value it holds that value, and those cases
        // do not use it.
        const std::string given = argv[optind - 1];
        const auto value = optarg != nullptr ? parseNumber(optarg) : std::nullopt;
        switch (c) {
            case 'h':
                parsed.help = true;
                return parsed;
            case kDevices:
                if (!value) {
                    parsed.error =
                        std::string("--devices takes a number of devices, not ") + optarg;
                    return parsed;
                }
                options.devices = *value;
                break;
            case kFailDriverCreate:
                // Where unsigned long has 64 bits, 0x1FFFFFFFF parses well, and the cast below
                // would cut it to 0xFFFFFFFF.
                if (!value || *value > 0xFFFFFFFFul) {
                    parsed.error =
                        std::string("--fail-driver-create takes a 32-bit status, not ") + optarg;
                    return parsed;
                }
                options.driverCreateFailure = static_cast<NTSTATUS>(*value);
                break;
            case ':':
                parsed.error = "missing value after " + given;
                return parsed;
            default:
                // "--bogus=1" is reported as "--bogus"; without an '=' find returns npos and
                // substr keeps the whole text.
                parsed.error = "unknown option " + given.substr(0, given.find('='));
                return parsed;
        }
    }
    // The first operand replaces the default path set above; a second one is an error.
    if (optind < argc) {
        options.driverPath = argv[optind++];
    }
    if (optind < argc) {
        parsed.error = std::string("unexpected argument ") + argv[optind];
        return parsed;
    }
    parsed.options = options;
    return parsed;
}

// The name of the driver-image symbol at `address`, or "unknown".
std::string symbolName(const void* address) {
    // dladdr searches the objects that are loaded now, so this must run before the image is
    // closed.
    Dl_info info{};
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_sname != nullptr) {
        return info.dli_sname;
    }
    return address == nullptr ? "none" : "unknown";
}

// The object and the path are compared by address, not by content, so a driver that passes on a
// copy is reported as "other".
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
    // Without a configuration the report ends here, so the lines below are missing rather than
    // zero.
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

// addDevice gives no value when the framework holds no created driver to offer the device to, for
// example after a refused WdfDriverCreate.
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
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (parsed.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "kmdfhost: %s (see kmdfhost --help)\n", parsed.error.c_str());
        return 2;
    }
    const auto& options = parsed.options;
    // This has to come before the entry, since WdfDriverCreate is called from inside it. The
    // default, STATUS_SUCCESS, injects nothing.
    vexa::kmdf::setDriverCreateFailure(options->driverCreateFailure);

    // RTLD_NOW resolves every function here, so an image with an undefined one fails with exit
    // code 2 instead of part way through its entry.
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
    // Both lengths are in bytes and leave out the terminator: \Driver\TintoDrv has 16 characters,
    // so its length is 32. The structures only point into the two strings, which must stay
    // unchanged while the driver is loaded; the stub keeps the registry path pointer until it
    // unbinds.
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
    // The stub has already unbound itself on failure and set no unload routine, so closing the
    // image is all that is left.
    if (!NT_SUCCESS(status)) {
        dlclose(image);
        return 1;
    }

    for (unsigned long i = 1; i <= options->devices; ++i) {
        reportDeviceArrival(i, &driverObject);
    }

    // After a successful entry this is the stub's routine, which runs the driver's own unload and
    // then unbinds. Its code lies in the image, so it must run before dlclose.
    if (driverObject.DriverUnload != nullptr) {
        driverObject.DriverUnload(&driverObject);
    }
    std::printf("unloaded bound=%s\n", vexa::kmdf::isBound(&driverObject) ? "yes" : "no");
    dlclose(image);
    return 0;
}
