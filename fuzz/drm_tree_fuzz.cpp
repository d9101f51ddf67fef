// The DRM and DMI readers over a fuzzed sysfs tree under a private system
// root on tmpfs: connector names, status text, EDID bytes and the product name come
// from the input; the readers must neither crash nor read past their caps.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "display/display_devices.h"
#include "display/drm_connectors.h"
#include "fuzz_support.h"
#include "machine/machine_model.h"

namespace fs = std::filesystem;

namespace {

const fs::path& root() {
    static const fs::path path = [] {
        const std::string folder = vexa::fuzz::temporaryFolder("vexa-fuzz-drm");
        ::setenv("VEXA_ROOT", folder.c_str(), 1);
        return fs::path(folder);
    }();
    return path;
}

void put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A connector name the tree can hold: no '/' and not a dot entry.
std::string connectorName(std::string name) {
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    return name.empty() || name == "." || name == ".." ? "eDP-1" : name.substr(0, 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexa::fuzz::InputReader input(data, size);
    const fs::path drm = root() / "sys/class/drm";
    const fs::path dmi = root() / "sys/class/dmi/id";
    std::error_code ec;
    fs::remove_all(root() / "sys", ec);
    fs::create_directories(dmi);

    const int connectors = input.byte() % 4;
    const std::uint32_t adapterIndex = input.byte() % 3;
    const std::uint32_t monitorIndex = input.byte() % 3;
    for (int i = 0; i < connectors; ++i) {
        const fs::path folder =
            drm / ("card" + std::to_string(i % 2) + "-" + connectorName(input.field()));
        fs::create_directories(folder, ec);
        fs::create_directories(drm / ("card" + std::to_string(i % 2)), ec);
        if (ec) {
            continue;
        }
        put(folder / "status", input.field());
        put(folder / "edid", input.text(input.byte() * 4));
    }
    put(dmi / "product_name", input.field());

    for (const auto& card : vexa::display::listDrmCards()) {
        for (const auto& connector : card.connectors) {
            if (connector.edid.size() > 32 * 1024) {
                vexa::fuzz::fail("an EDID longer than its cap");
            }
            (void)vexa::display::edidPnpId(connector.edid);
        }
    }
    (void)vexa::display::findInternalPanel();
    // Each enumeration lists the whole tree again: one index of each is enough.
    (void)vexa::display::enumDisplayAdapter(adapterIndex);
    (void)vexa::display::enumDisplayMonitor("card0", monitorIndex);
    (void)vexa::machine::readMachineModel();
    return 0;
}
