// vexa-simlaptop: writes the files a laptop's kernel shows the system into a
// system root: card0 (i915) with its internal eDP panel (connected, EDID
// with the given identity and manufacture date) and the DMI product name.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cliargs/command_line_options.h"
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

using vexa::cli::UsageError;

// Codes from 256 up stay clear of the character codes getopt returns, such as 'h' and '?'.
enum Option { kModel = 256, kWeek, kYear, kPanelId };

// Ends with a row of zeros, which getopt_long needs to find the end of the table.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"model", required_argument, nullptr, kModel},
    {"week", required_argument, nullptr, kWeek},
    {"year", required_argument, nullptr, kYear},
    {"panel-id", required_argument, nullptr, kPanelId},
    {nullptr, 0, nullptr, 0},
};

// Collects the identity from the options, checks the root, and only then writes. Bad usage throws,
// while a root that is missing or cannot be written returns 1.
int run(int argc, char** argv) {
    std::string model = "Vexa Book 14";
    vexa::fixtures::EdidFields edid;
    const vexa::cli::ReadOptions read =
        vexa::cli::readOptions(argc, argv, kOptions, [&](int code, const std::string& value) {
            switch (code) {
                case kModel:
                    model = value;
                    break;
                case kWeek:
                    // The range 0 to 255 is enforced before the cast, so no bits are lost.
                    edid.week = static_cast<std::uint8_t>(vexa::cli::parseInteger(value, 0, 255));
                    break;
                case kYear:
                    edid.year = vexa::cli::parseEdidYear(value);
                    break;
                case kPanelId:
                    edid.panelIdBytes = vexa::cli::parsePanelIdBytes(value);
                    break;
            }
        });
    // Comes before the operand check, so --help needs no ROOT.
    if (read.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Exactly one operand is allowed. With "ROOT extra" the message names operands[1], the first
    // word too many.
    if (read.operands.size() != 1) {
        throw UsageError(read.operands.empty() ? "the system root ROOT is missing"
                                               : "unexpected argument " + read.operands[1]);
    }
    const std::string& root = read.operands.front();
    // A mistyped root must not become a new tree somewhere on the disk.
    std::error_code error;
    // The overload with an error_code returns false instead of throwing, so a path that cannot be
    // examined gets the same message as a missing one.
    if (!std::filesystem::is_directory(root, error)) {
        std::fprintf(stderr, "vexa-simlaptop: %s is not an existing folder; create it first\n",
                     root.c_str());
        return 1;
    }
    // Failures while writing are caught here to give status 1 with the root named, apart from the
    // command-line errors that runTool handles.
    try {
        vexa::fixtures::SimulatedMachine machine(root);
        machine.addCard(0, "i915");
        // Attaches the panel to card 0, which the line before creates. The flag marks it
        // connected, and the EDID carries the week, year and panel id collected above.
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
    // The name given here begins the error messages, as in "vexa-simlaptop: ... (see
    // vexa-simlaptop --help)".
    return vexa::cli::runTool("vexa-simlaptop", [&] { return run(argc, argv); });
}
