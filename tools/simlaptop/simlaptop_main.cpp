// vexa-simlaptop: writes the files a laptop's kernel shows the system into a
// system root: card0 (i915) with its internal eDP panel (connected, EDID
// with the given identity and manufacture date) and the DMI product name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "cliargs/command_line_values.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"

namespace {

const char* const kUsage =
    "usage: vexa-simlaptop ROOT [--model NAME] [--week N] [--year N]\n"
    "                      [--panel-id B8,B9,B10,B11]\n"
    "  Writes ROOT/sys/class/drm/card0-eDP-1 (the internal panel, its EDID\n"
    "  bytes 8-11 = panel id, 16 = week, 17 = year - 1990) and\n"
    "  ROOT/sys/class/dmi/id/product_name. Defaults: model \"Vexa Book 14\",\n"
    "  week 12, year 30, panel id 06,AF,ED,B3 (AUOB3ED).\n";

int run(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]).rfind("--", 0) == 0) {
        std::fputs(kUsage, argc >= 2 && std::string(argv[1]) == "--help" ? stdout : stderr);
        return argc >= 2 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    const std::string root = argv[1];
    std::string model = "Vexa Book 14";
    vexa::fixtures::EdidFields edid;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            throw std::invalid_argument("missing value after " + option);
        }
        const std::string value = argv[++i];
        if (option == "--model") {
            model = value;
        } else if (option == "--week") {
            edid.week = static_cast<std::uint8_t>(vexa::cli::parseInteger(value, 0, 255));
        } else if (option == "--year") {
            edid.year = static_cast<std::uint8_t>(vexa::cli::parseInteger(value, 0, 255));
        } else if (option == "--panel-id") {
            edid.panelIdBytes = vexa::cli::parsePanelIdBytes(value);
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    vexa::fixtures::SimulatedMachine machine(root);
    machine.addCard(0, "i915");
    machine.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid(edid));
    machine.setProductName(model);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexa-simlaptop: %s\n%s", e.what(), kUsage);
        return 2;
    }
}
