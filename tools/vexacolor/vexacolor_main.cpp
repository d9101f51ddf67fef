// vexacolor: loads the panel's colour correction from the command line, the
// way the service does for a user: a colour mode, a mode with visual-mode
// adjustments, the native response, or an ICC profile for the system's
// colour management.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cliargs/command_line_values.h"
#include "colormgmt/color_management.h"
#include "display_commands.h"
#include "display/display_devices.h"
#include "display/drm_connectors.h"
#include "machine/machine_model.h"
#include "status_text.h"
#include "text/wide_text.h"
#include "vexhue.h"
#include "vexhue_icc_names.h"

namespace {

const char* const kUsage =
    "usage: vexacolor [--week N] [--year N] [--model NAME] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  apply MODE              apply a colour mode\n"
    "  adjust MODE [--brightness F] [--contrast F] [--gamma F] [--red F] [--green F]\n"
    "                          [--blue F] [--temperature K]\n"
    "                          apply a colour mode with visual-mode adjustments\n"
    "                          (0.5 is neutral for brightness, contrast and the gains;\n"
    "                          defaults 0.5, 0.5, 2.2, 0.5, 0.5, 0.5, 6500)\n"
    "  reset                   show the panel's native, uncorrected response\n"
    "  enable-management       switch the system's calibration management on\n"
    "  create-profile MODE [--name NAME]\n"
    "                          write an ICC profile of the mode and associate it with\n"
    "                          the panel\n"
    "  disable-per-user        switch per-user profiles of the panel's monitor off\n"
    "  backend                 show which display backend drives the panel, and why\n"
    "  status                  tell whether the panel still holds what was last loaded\n"
    "\n"
    "MODE: adobe-rgb (1), srgb (2), dci-p3-d65 (4), dci-p3 (8), rec709 (16), smpte-c (32)\n"
    "      or a number.\n"
    "The panel week and year default to the internal panel's EDID bytes 16 and 17, the\n"
    "model to the machine's DMI product name. The calibration record\n"
    "DisplayColorProfile.bin and the golden records Golden_<model>.bin are read from\n"
    "the folder of this program.\n";

// Bad arguments; the value parsers throw std::invalid_argument, too.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct Options {
    std::optional<int> week;
    std::optional<int> year;
    std::optional<std::string> model;
    std::vector<std::string> arguments;  // command and its arguments
};

std::uint16_t parseMode(const std::string& text) {
    const std::pair<const char*, std::uint16_t> names[] = {{"adobe-rgb", 1},  {"srgb", 2},
                                                           {"dci-p3-d65", 4}, {"dci-p3", 8},
                                                           {"rec709", 16},    {"smpte-c", 32}};
    for (const auto& [name, code] : names) {
        if (text == name) {
            return code;
        }
    }
    return static_cast<std::uint16_t>(vexa::cli::parseInteger(text, 0, 0xFFFF));
}

// Options that may stand anywhere; everything else is the command line.
Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw UsageError("missing value after " + arg);
            }
            return argv[++i];
        };
        if (arg == "--week") {
            options.week = static_cast<int>(vexa::cli::parseInteger(value(), 0, 255));
        } else if (arg == "--year") {
            options.year = static_cast<int>(vexa::cli::parseInteger(value(), 0, 255));
        } else if (arg == "--model") {
            options.model = value();
        } else {
            options.arguments.push_back(arg);
        }
    }
    return options;
}

struct Panel {
    int week;
    int year;
    std::string model;
};

Panel resolvePanel(const Options& options) {
    Panel panel{0, 0, "0"};
    if (!options.week || !options.year) {
        const auto internal = vexa::display::findInternalPanel();
        if (!internal || internal->edid.size() < 18) {
            throw std::runtime_error(
                "no internal panel with an EDID found; give --week and --year");
        }
        panel.week = internal->edid[16];
        panel.year = internal->edid[17];
    }
    panel.week = options.week.value_or(panel.week);
    panel.year = options.year.value_or(panel.year);
    panel.model = options.model ? *options.model : vexa::machine::readMachineModel().value_or("0");
    return panel;
}

// "--name value" pairs after the command's positional arguments.
std::string takeOption(std::vector<std::string>& args, const std::string& name,
                       const std::string& fallback) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) {
                throw UsageError("missing value after " + name);
            }
            std::string value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
            return value;
        }
    }
    return fallback;
}

void expectArgumentCount(const std::vector<std::string>& args, size_t count) {
    if (args.size() != count) {
        throw UsageError("unexpected arguments for " + args.front());
    }
}

std::wstring wide(const std::string& text) {
    std::wstring w;
    for (const char c : text) {
        w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return w;
}

// The profile file exists and is the default profile of the internal panel.
bool profilePublished(const vexhue::IccProfileNames& names) {
    const auto panel = vexa::display::findInternalPanel();
    if (!panel || !std::filesystem::is_regular_file(names.filePath)) {
        return false;
    }
    const std::string deviceId =
        "MONITOR\\" +
        vexa::display::edidPnpId(panel->edid).value_or(vexa::display::kDefaultMonitorId) + "\\" +
        panel->dirName;
    vexa::wcs::DeviceColorState state;
    return vexa::wcs::queryDeviceColorState(vexa::wcs::WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE,
                                            vexa::text::wideFromUtf8(deviceId), state) == 0 &&
           state.defaultProfile == vexa::text::wideFromUtf8(names.associationName);
}

int reportColorStatus(std::int32_t status, const Panel& panel) {
    const std::string golden = "Golden_" + panel.model + ".bin";
    std::printf("vexacolor: %s\n", vexa::vexacolor::describeColorStatus(status, golden).c_str());
    return vexa::vexacolor::colorStatusSucceeded(status) ? 0 : 1;
}

int run(Options options) {
    auto& args = options.arguments;
    if (args.empty() || args.front() == "--help" || args.front() == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args.front();
    if (command == "apply") {
        expectArgumentCount(args, 2);
        const Panel panel = resolvePanel(options);
        return reportColorStatus(
            SetColorMode(panel.week, panel.year, parseMode(args[1]), wide(panel.model)), panel);
    }
    if (command == "adjust") {
        VisualModeColorParameter p{};
        p.brightness = vexa::cli::parseFloat(takeOption(args, "--brightness", "0.5"));
        p.contrast = vexa::cli::parseFloat(takeOption(args, "--contrast", "0.5"));
        p.gamma = vexa::cli::parseFloat(takeOption(args, "--gamma", "2.2"));
        p.redGain = vexa::cli::parseFloat(takeOption(args, "--red", "0.5"));
        p.greenGain = vexa::cli::parseFloat(takeOption(args, "--green", "0.5"));
        p.blueGain = vexa::cli::parseFloat(takeOption(args, "--blue", "0.5"));
        p.colorTemperature = static_cast<int32_t>(
            vexa::cli::parseInteger(takeOption(args, "--temperature", "6500"), 1, 1000000));
        expectArgumentCount(args, 2);
        const Panel panel = resolvePanel(options);
        // The service's visual-mode profiles carry bit 15.
        return reportColorStatus(
            SetColor(panel.week, panel.year, parseMode(args[1]), wide(panel.model), 0x8000, &p),
            panel);
    }
    if (command == "reset") {
        expectArgumentCount(args, 1);
        const bool ok = Reset() == 1;
        std::printf("vexacolor: %s\n", ok ? "native response restored" : "reset failed");
        return ok ? 0 : 1;
    }
    if (command == "enable-management") {
        expectArgumentCount(args, 1);
        const bool ok = EnableWCS() == 0;
        std::printf("vexacolor: %s\n", ok ? "calibration management is on"
                                          : "switching calibration management on failed");
        return ok ? 0 : 1;
    }
    if (command == "disable-per-user") {
        expectArgumentCount(args, 1);
        const bool ok = DisableICC() == 0;
        std::printf("vexacolor: %s\n",
                    ok ? "per-user profiles are off" : "switching per-user profiles off failed");
        return ok ? 0 : 1;
    }
    if (command == "create-profile") {
        const std::string name = takeOption(args, "--name", "");
        expectArgumentCount(args, 2);
        const Panel panel = resolvePanel(options);
        const auto mode = static_cast<std::uint8_t>(parseMode(args[1]));
        const std::int32_t status = EnableICC(panel.week, panel.year, mode, name);
        if (status != 0) {
            std::printf("vexacolor: %s\n", vexa::vexacolor::describeIccStatus(status).c_str());
            return 1;
        }
        // The engine reports what failed only in its own lines: look at the result.
        const bool published = profilePublished(vexhue::iccProfileNames(mode, name));
        std::printf("vexacolor: %s\n", published ? "profile written and made the panel's default"
                                                 : "the profile was not written or not associated "
                                                   "(see the lines above)");
        return published ? 0 : 1;
    }
    if (command == "backend" || command == "status") {
        expectArgumentCount(args, 1);
        return command == "backend" ? vexa::vexacolor::showBackend()
                                    : vexa::vexacolor::showStatus();
    }
    throw UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "vexacolor: %s\n\n%s", e.what(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "vexacolor: %s\n", e.what());
        return 1;
    }
}
