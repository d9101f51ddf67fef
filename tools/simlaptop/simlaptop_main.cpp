// vexa-simlaptop: writes the files a laptop's kernel shows the system into a
// system root: card0 (i915) with its internal eDP panel (connected, EDID
// with the given identity and manufacture date) and the DMI product name.
#include <getopt.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cliargs/command_line_values.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"

namespace {

const char* const kUsage =
    "usage: vexa-simlaptop ROOT [--model NAME] [--week N] [--year YEAR]\n"
    "                      [--panel-id B8,B9,B10,B11]\n"
    "  Writes ROOT/sys/class/drm/card0-eDP-1 (the internal panel: its EDID\n"
    "  bytes 8-11 = panel id, 16 = week, 17 = YEAR - 1990, YEAR from 1990 to\n"
    "  2245) and ROOT/sys/class/dmi/id/product_name. ROOT must be an existing\n"
    "  folder. Defaults: model \"Vexa Book 14\", week 12, year 2020, panel id\n"
    "  06,AF,ED,B3 (AUOB3ED).\n"
    "Exit status: 0 written, 1 not written, 2 bad command line.\n";

// Bad command lines; the value parsers throw std::invalid_argument, too.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

enum Option { kModel = 256, kWeek, kYear, kPanelId };

const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"model", required_argument, nullptr, kModel},
    {"week", required_argument, nullptr, kWeek},
    {"year", required_argument, nullptr, kYear},
    {"panel-id", required_argument, nullptr, kPanelId},
    {nullptr, 0, nullptr, 0},
};

int run(int argc, char** argv) {
    std::string model = "Vexa Book 14";
    vexa::fixtures::EdidFields edid;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        const std::string given = argv[optind - 1];
        try {
            switch (c) {
                case 'h':
                    std::fputs(kUsage, stdout);
                    return 0;
                case kModel:
                    model = optarg;
                    break;
                case kWeek:
                    edid.week = static_cast<std::uint8_t>(vexa::cli::parseInteger(optarg, 0, 255));
                    break;
                case kYear:
                    edid.year = vexa::cli::parseEdidYear(optarg);
                    break;
                case kPanelId:
                    edid.panelIdBytes = vexa::cli::parsePanelIdBytes(optarg);
                    break;
                default:
                    throw UsageError(vexa::cli::optionError(c, given).what());
            }
        } catch (const UsageError&) {
            throw;
        } catch (const std::invalid_argument& e) {
            throw UsageError(vexa::cli::longOptionName(kOptions, c) + ": " + e.what());
        }
    }
    if (optind + 1 != argc) {
        throw UsageError(optind == argc ? "the system root ROOT is missing"
                                        : std::string("unexpected argument ") + argv[optind + 1]);
    }
    const std::string root = argv[optind];
    // A mistyped root must not become a new tree somewhere on the disk.
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
        std::fprintf(stderr, "vexa-simlaptop: %s is not an existing folder; create it first\n",
                     root.c_str());
        return 1;
    }
    try {
        vexa::fixtures::SimulatedMachine machine(root);
        machine.addCard(0, "i915");
        machine.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid(edid));
        machine.setProductName(model);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexa-simlaptop: cannot write the simulated laptop into %s: %s\n",
                     root.c_str(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vexa-simlaptop: %s (see vexa-simlaptop --help)\n", e.what());
        return 2;
    }
}
