// vexacolor: loads the panel's colour correction from the command line, the
// way the service does for a user: a colour mode, a mode with visual-mode
// adjustments, the native response, or an ICC profile for the system's
// colour management; and the accuracy a mode achieves on the panel.
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cliargs/command_line_values.h"
#include "colormgmt/color_management.h"
#include "desktop_commands.h"
#include "display/display_devices.h"
#include "display/drm_connectors.h"
#include "display_commands.h"
#include "machine/machine_model.h"
#include "registry/registry.h"
#include "sysroot/system_root.h"
#include "text/wide_text.h"
#include "verify_command.h"
#include "vexacolor/status_text.h"
#include "vexgpu.h"
#include "vexhue.h"
#include "vexhue_icc_names.h"
#include "vexhue_icc_outcome.h"
#include "vexhue_record_check.h"

namespace {

// Exit codes (documented in the usage text and docs/tools.md).
constexpr int kExitDone = 0;
// Also the exit code of every std::exception that reaches main without being a
// std::invalid_argument, such as the std::runtime_error of resolvePanel.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Returned although the engine reported status 0: the call went through, but with neither record
// usable there was no correction to load. The verify command uses the same number for its own
// no-record case and adds 4.
constexpr int kExitNativeResponse = 3;

// Goes to stdout for --help and to stderr when no command is given. The ranges and defaults in
// this text are repeated as literals in visualParameters and parseCommandLine, so a change there
// has to be made here as well.
const char* const kUsage =
    "usage: vexacolor [--week N] [--year YEAR] [--model NAME] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  apply MODE              apply a colour mode\n"
    "  adjust MODE [--brightness F] [--contrast F] [--gamma F] [--red F] [--green F]\n"
    "                          [--blue F] [--temperature K]\n"
    "                          apply a colour mode with visual-mode adjustments:\n"
    "                          brightness, contrast and the gains 0 to 1 (0.5 neutral),\n"
    "                          gamma 1.0 to 3.0, temperature 4000 to 25000 K\n"
    "                          (defaults 0.5, 0.5, 2.2, 0.5, 0.5, 0.5, 6500)\n"
    "  reset                   show the panel's native, uncorrected response\n"
    "  enable-management       switch the system's calibration management on\n"
    "  create-profile MODE [--name NAME]\n"
    "                          write an ICC profile of the mode and associate it with\n"
    "                          the panel\n"
    "  disable-per-user        switch per-user profiles of the panel's monitor off\n"
    "  backend                 show which display backend drives the panel, and why\n"
    "  status                  tell whether the panel still holds what was last loaded\n"
    "  publish MODE [--name NAME]\n"
    "                          write a calibration profile of the mode (with the panel's\n"
    "                          correction as a vcgt tag) and make it the panel's default\n"
    "                          in colord, for desktops that load calibration themselves\n"
    "  profiles                list the panel's profiles: the system's own association\n"
    "                          and what colord holds\n"
    "  verify MODE [--json] [--svg FILE] [adjust's options]\n"
    "                          predict from the calibration record how accurately the\n"
    "                          panel shows the mode (with adjust's options: the mode\n"
    "                          with those visual-mode adjustments): CIEDE2000 per test\n"
    "                          colour before and after the correction, white point and\n"
    "                          gamut coverage; --json for JSON, --svg to draw it\n"
    "\n"
    "MODE: adobe-rgb (1), srgb (2), dci-p3-d65 (4), dci-p3 (8), rec709 (16), smpte-c (32)\n"
    "      or a number.\n"
    "The panel week (0 to 255) and year (1990 to 2245) default to the internal\n"
    "panel's EDID, the model to the machine's DMI product name. The calibration\n"
    "record DisplayColorProfile.bin and the golden records Golden_<model>.bin are\n"
    "read from the folder of this program.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 bad command line, 3 no usable calibration or\n"
    "golden record: the panel shows its native response (verify: nothing to predict\n"
    "from, no file written). verify: 0 when the corrected mean CIEDE2000 is at most 2\n"
    "and the largest at most 5, 4 when the correction misses them.\n";

// Bad command lines; the value parsers throw std::invalid_argument, too.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// What the command line asked for: the panel options, the options of the
// command (by long name) and the command with its operands.
struct Invocation {
    // Empty means not given, which has to stay distinct from 0, a week that --week accepts.
    std::optional<int> week;
    std::optional<int> year;  // EDID byte 17: calendar year - 1990
    std::optional<std::string> model;
    // A flag without a value is stored with an empty string, so its presence in the map is what
    // counts. --week, --year and --model never land here, which is why run() accepts them with
    // every command.
    std::map<std::string, std::string> options;
    std::vector<std::string> operands;  // after the command name

    std::string option(const std::string& name, const std::string& fallback) const {
        const auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
};

// A command: its name, its operands (one line of usage), the options it
// takes (each with a value), what it does and the options it takes without
// a value. New commands are one entry in kCommands.
struct Command {
    const char* name;
    const char* operands;  // "MODE" or ""
    // run() compares this with the words after the command name before it calls the handler, so a
    // handler with a count of 1 may read operands[0] unchecked. Keep it at 0 when operands is "",
    // as the error text prints that string.
    std::size_t operandCount;
    std::vector<std::string> options;
    // The result becomes the exit status of the process. A handler may also throw: main turns
    // std::invalid_argument into 2 and other standard exceptions into 1.
    int (*run)(const Invocation&);
    std::vector<std::string> flags = {};
};

// Each code is a single bit, but parseMode also takes plain numbers, so later code may see a mode
// that is not in this table.
const std::pair<const char*, std::uint16_t> kModeNames[] = {{"adobe-rgb", 1},  {"srgb", 2},
                                                            {"dci-p3-d65", 4}, {"dci-p3", 8},
                                                            {"rec709", 16},    {"smpte-c", 32}};

// Names are compared exactly, so "srgb" and "2" both give 2, while "SRGB" matches no name, goes on
// to the number parser and is refused there.
std::uint16_t parseMode(const std::string& text) {
    for (const auto& [name, code] : kModeNames) {
        if (text == name) {
            return code;
        }
    }
    try {
        // The bounds passed here make the narrowing cast lossless. Whether the panel's record
        // supports the number is not decided here: that shows only when the engine is called.
        return static_cast<std::uint16_t>(vexa::cli::parseInteger(text, 0, 0xFFFF));
    } catch (const std::invalid_argument&) {
        throw UsageError("unknown colour mode " + text +
                         ": give adobe-rgb, srgb, dci-p3-d65, dci-p3, rec709, smpte-c or a "
                         "number from 0 to 65535");
    }
}

// The week and year are in EDID form: the year is an offset from 1990, so 31 stands for 2021. Both
// sources in resolvePanel deliver it that way.
struct Panel {
    int week;
    int year;
    std::string model;
};

// Command-line values win over detected ones. Throws std::runtime_error, hence exit status 1, when
// the EDID is needed and cannot be had.
Panel resolvePanel(const Invocation& call) {
    Panel panel{0, 0, "0"};
    // Giving only one of --week and --year still requires a readable EDID, because the other has
    // to come from it. With both given the connectors are not searched, so the command also works
    // where no internal panel is found.
    if (!call.week || !call.year) {
        const auto internal = vexa::display::findInternalPanel();
        // Bytes 16 and 17 are read below, so at least 18 bytes must be there.
        if (!internal || internal->edid.size() < 18) {
            throw std::runtime_error("no internal panel with an EDID found under " +
                                     vexa::underSystemRoot("/sys/class/drm") +
                                     "; give --week and --year");
        }
        panel.week = internal->edid[16];
        panel.year = internal->edid[17];
    }
    panel.week = call.week.value_or(panel.week);
    panel.year = call.year.value_or(panel.year);
    // The machine is asked only when --model is absent. If it has no answer the model is "0",
    // which makes the golden record's name Golden_0.bin.
    panel.model = call.model ? *call.model : vexa::machine::readMachineModel().value_or("0");
    return panel;
}

// An adjustment given on the command line, refused outside its range.
float adjustment(const Invocation& call, const std::string& name, const char* fallback, float min,
                 float max) {
    // The fallback takes the same route as typed text, so a default outside its own range would be
    // refused like a user's mistake.
    const std::string text = call.option(name, fallback);
    char range[64];
    // %g drops trailing zeros, so the message reads "from 0 to 1" or "from 4000 to 25000".
    std::snprintf(range, sizeof range, "from %g to %g", min, max);
    float value = 0;
    try {
        value = vexa::cli::parseFloat(text);
    } catch (const std::invalid_argument&) {
        throw UsageError("--" + name + " takes a number " + range + ", not " + text);
    }
    // Written as a negated "inside the range" test so that a NaN is refused too: every comparison
    // with NaN is false, and "value < min || value > max" would let it through.
    if (!(value >= min && value <= max)) {
        throw UsageError("--" + name + " takes a number " + range + ", not " + text);
    }
    return value;
}

std::wstring wide(const std::string& text) {
    std::wstring w;
    for (const char c : text) {
        w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return w;
}

// Gives a clause without a final full stop, since reportColorChange puts it both at the end of a
// line and in the middle of a sentence.
std::string whyRecordUnusable(vexhue::RecordState state, const std::string& path) {
    switch (state) {
        case vexhue::RecordState::Missing:
            return "there is no " + path;
        case vexhue::RecordState::Unreadable:
            return path + " cannot be read (it is empty, not a regular file, or not readable)";
        case vexhue::RecordState::OtherPanel:
            return path + " belongs to another panel (its week and year differ)";
        case vexhue::RecordState::BadChecksum:
            return path + " is damaged (its checksum is wrong)";
        case vexhue::RecordState::Usable:
            break;
    }
    // Reached for Usable and for a value that the switch does not list, so the function returns a
    // string in every case.
    return path + " is usable";
}

// Runs a SetColor-family call and tells the user what it did.
int reportColorChange(const Panel& panel, std::uint16_t mode,
                      const std::function<std::int32_t(const Panel&)>& apply) {
    // Looked up before the engine call, because the status alone does not tell a loaded correction
    // from a native response: it can be 0 in both cases, and the record states decide between them
    // further down.
    const vexhue::RecordCheck records = vexhue::checkRecords(panel.week, panel.year, panel.model);
    std::int32_t status = 0;
    try {
        status = apply(panel);
    } catch (const std::logic_error& e) {
        // stdout may be buffered while stderr is not. Flushing first keeps lines already printed
        // ahead of the error when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "vexacolor: %s\nvexacolor: colour mode %u cannot be made from the panel's "
                     "calibration record (its measurements do not support it); choose one of the "
                     "modes the record supports\n",
                     e.what(), mode);
        return kExitFailed;
    }
    // Printed whatever the status is. If the golden record is usable the run continues to the
    // normal status report, so this line is then the only hint that the calibration record was not
    // used.
    if (records.calibration != vexhue::RecordState::Usable) {
        std::printf("vexacolor: %s\n",
                    whyRecordUnusable(records.calibration, records.calibrationPath).c_str());
    }
    // All three conditions are needed. A nonzero status is an engine failure and has to reach
    // describeColorStatus, and one usable record is enough for the outcome not to count as the
    // native response.
    if (status == 0 && records.calibration != vexhue::RecordState::Usable &&
        records.golden != vexhue::RecordState::Usable) {
        // The strings made by whyRecordUnusable are temporaries that live until the end of this
        // full expression, so their c_str() pointers stay valid throughout the printf call.
        std::printf("vexacolor: %s, and %s for model %s: the panel shows its native response\n",
                    records.calibration == vexhue::RecordState::Missing
                        ? "no calibration record"
                        : "no usable calibration record",
                    records.golden == vexhue::RecordState::Missing
                        ? "no golden record"
                        : (whyRecordUnusable(records.golden, records.goldenPath)).c_str(),
                    panel.model.c_str());
        return kExitNativeResponse;
    }
    const std::string golden = "Golden_" + panel.model + ".bin";
    std::printf("vexacolor: %s\n", vexa::vexacolor::describeColorStatus(status, golden).c_str());
    return vexa::vexacolor::colorStatusSucceeded(status) ? kExitDone : kExitFailed;
}

int applyCommand(const Invocation& call) {
    const std::uint16_t mode = parseMode(call.operands[0]);
    // The mode has been parsed by now, so a misspelt one is refused with status 2 before the panel
    // is looked up, even on a machine without a panel.
    return reportColorChange(resolvePanel(call), mode, [&](const Panel& panel) {
        return SetColorMode(panel.week, panel.year, mode, wide(panel.model));
    });
}

// Used in three places: the options of adjust, those of verify, and the test in verifyCommand for
// whether an adjustment was asked for. A new name also needs a line in visualParameters, or it
// would be accepted and have no effect.
const std::vector<std::string> kAdjustmentOptions = {"brightness", "contrast", "gamma",      "red",
                                                     "green",      "blue",     "temperature"};

// The visual-mode record from adjust's options, the defaults where one is not given.
VisualModeColorParameter visualParameters(const Invocation& call) {
    // Value-initialised, so a member that is not assigned below is zero rather than indeterminate.
    VisualModeColorParameter p{};
    p.brightness = adjustment(call, "brightness", "0.5", 0.0f, 1.0f);
    p.contrast = adjustment(call, "contrast", "0.5", 0.0f, 1.0f);
    p.gamma = adjustment(call, "gamma", "2.2", 1.0f, 3.0f);
    p.redGain = adjustment(call, "red", "0.5", 0.0f, 1.0f);
    p.greenGain = adjustment(call, "green", "0.5", 0.0f, 1.0f);
    p.blueGain = adjustment(call, "blue", "0.5", 0.0f, 1.0f);
    // The range is checked before rounding, so 25000.4 is refused and not rounded down to 25000.
    // lround rounds halves away from zero: 6500.5 becomes 6501.
    p.colorTemperature = static_cast<std::int32_t>(
        std::lround(adjustment(call, "temperature", "6500", 4000.0f, 25000.0f)));
    return p;
}

int adjustCommand(const Invocation& call) {
    const std::uint16_t mode = parseMode(call.operands[0]);
    VisualModeColorParameter p = visualParameters(call);
    // The lambda captures p by reference and hands its address to the engine. That holds because
    // reportColorChange calls it before returning, while p is still alive.
    return reportColorChange(resolvePanel(call), mode, [&](const Panel& panel) {
        // A visual-mode SetColor does not choose the graphics vendor: the
        // NVIDIA path addresses the display that an earlier InitialGraphic of
        // the process chose. This process has made no colour change before, so
        // it chooses here, as the service's first mode application does.
        InitialGraphic();
        // The service's visual-mode profiles carry bit 15.
        return SetColor(panel.week, panel.year, mode, wide(panel.model), 0x8000, &p);
    });
}

// Whether any graphics driver is registered where the adapter looks for one.
bool graphicsDriverRegistered() {
    std::string clsid;
    return vexa::registry::readString("SOFTWARE\\Classes\\IgfxExt.CUIExternal\\CLSID", "", clsid) ==
               0 ||
           std::filesystem::exists(vexa::underSystemRoot("/usr/lib/vexa/nvapi/libnvapi64.so"));
}

int resetCommand(const Invocation&) {
    // Reset() reports success as 1, unlike EnableWCS() and DisableICC() below, where success is 0.
    if (Reset() == 1) {
        std::printf("vexacolor: native response restored\n");
        return kExitDone;
    }
    if (!graphicsDriverRegistered()) {
        std::printf(
            "vexacolor: reset failed: no graphics driver is registered (no class "
            "IgfxExt.CUIExternal in the settings store and no %s); register one, for the "
            "simulated panel with vexa-register-intel-sim or vexa-install-nvapi-sim\n",
            vexa::underSystemRoot("/usr/lib/vexa/nvapi/libnvapi64.so").c_str());
    } else {
        std::printf(
            "vexacolor: reset failed: the graphics driver refused it (see the lines "
            "above)\n");
    }
    return kExitFailed;
}

int enableManagementCommand(const Invocation&) {
    const bool ok = EnableWCS() == 0;
    std::printf("vexacolor: %s\n",
                ok ? "calibration management is on" : "switching calibration management on failed");
    return ok ? kExitDone : kExitFailed;
}

int disablePerUserCommand(const Invocation&) {
    if (DisableICC() == 0) {
        std::printf("vexacolor: per-user profiles are off\n");
        return kExitDone;
    }
    // The panel is looked up only after the failure, to tell a missing monitor from a refused
    // setting. The exit status is the same for both.
    if (!vexa::display::findInternalPanel()) {
        std::printf(
            "vexacolor: switching per-user profiles off failed: no internal monitor (eDP, "
            "LVDS or DSI connector with an EDID) was found under %s\n",
            vexa::underSystemRoot("/sys/class/drm").c_str());
    } else {
        std::printf("vexacolor: switching per-user profiles off failed (see the lines above)\n");
    }
    return kExitFailed;
}

int createProfileCommand(const Invocation& call) {
    const std::string name = call.option("name", "");
    const auto mode = static_cast<std::uint8_t>(parseMode(call.operands[0]));
    const Panel panel = resolvePanel(call);
    std::int32_t status = 0;
    // As in reportColorChange, the engine's std::logic_error is caught here so that an unsupported
    // mode exits with 1 and advice, not with main's 2 for a bad command line.
    try {
        status = EnableICC(panel.week, panel.year, mode, name);
    } catch (const std::logic_error& e) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "vexacolor: %s\nvexacolor: colour mode %u is not supported by the panel's "
                     "calibration record, so no profile can be made of it; choose one of the "
                     "modes the record supports\n",
                     e.what(), mode);
        return kExitFailed;
    }
    // A nonzero status ends the command here, but 0 is not yet success: writing and associating
    // the profile are judged separately below.
    if (status != 0) {
        std::printf("vexacolor: %s\n", vexa::vexacolor::describeIccStatus(status).c_str());
        return kExitFailed;
    }
    // The engine reports what failed only in its own lines; this run's own
    // outcome, not the folder's state, which a concurrent run may change.
    const auto publication = vexhue::lastIccPublication();
    // -8: made the default, only per-user use was not switched on.
    const bool published = publication && publication->written &&
                           (publication->association == 0 || publication->association == -8);
    std::printf("vexacolor: %s\n", published ? "profile written and made the panel's default"
                                             : "the profile was not written or not associated "
                                               "(see the lines above)");
    return published ? kExitDone : kExitFailed;
}

int backendCommand(const Invocation&) {
    return vexa::vexacolor::showBackend();
}

int statusCommand(const Invocation&) {
    return vexa::vexacolor::showStatus();
}

int publishCommand(const Invocation& call) {
    const std::string name = call.option("name", "");
    const auto mode = static_cast<std::uint8_t>(parseMode(call.operands[0]));
    const Panel panel = resolvePanel(call);
    // The callee's result is passed on unchanged as the exit status.
    return vexa::vexacolor::publishCalibrationProfile(panel.week, panel.year, mode, name);
}

int profilesCommand(const Invocation&) {
    return vexa::vexacolor::listPanelProfiles();
}

// With any of adjust's options, the mode with visual-mode parameters.
int verifyCommand(const Invocation& call) {
    vexhue::AccuracyRequest request;
    request.mode = parseMode(call.operands[0]);
    // Leaves request.visual unset for a plain "verify srgb". A single option is enough to fill the
    // whole record: "verify srgb --gamma 2.2" sets gamma from the text and the other members from
    // their defaults, so the two requests differ although 2.2 is the default.
    if (std::any_of(kAdjustmentOptions.begin(), kAdjustmentOptions.end(),
                    [&](const std::string& name) { return call.options.contains(name); })) {
        request.visual = visualParameters(call);
    }
    const Panel panel = resolvePanel(call);
    request.panelWeek = panel.week;
    request.panelYear = panel.year;
    request.model = panel.model;
    // json is a flag stored with an empty value, so only its presence is tested. Without --svg the
    // path is empty and no file is drawn.
    return vexa::vexacolor::verifyColorMode(request, call.options.contains("json"),
                                            call.option("svg", ""));
}

// Takes `options` by value and extends that copy, so the shared kAdjustmentOptions passed by
// kCommands is not changed.
std::vector<std::string> withOptions(std::vector<std::string> options,
                                     const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// Has to stay below kAdjustmentOptions: objects of one source file with dynamic initialisation are
// set up in order of definition, and the table copies that list. An option name used by several
// commands must take a value in all of them or in none, because parseCommandLine keeps only one
// entry per name.
const std::vector<Command> kCommands = {
    {"apply", "MODE", 1, {}, applyCommand},
    {"adjust", "MODE", 1, kAdjustmentOptions, adjustCommand},
    {"reset", "", 0, {}, resetCommand},
    {"enable-management", "", 0, {}, enableManagementCommand},
    {"create-profile", "MODE", 1, {"name"}, createProfileCommand},
    {"disable-per-user", "", 0, {}, disablePerUserCommand},
    {"backend", "", 0, {}, backendCommand},
    {"status", "", 0, {}, statusCommand},
    {"publish", "MODE", 1, {"name"}, publishCommand},
    {"profiles", "", 0, {}, profilesCommand},
    {"verify", "MODE", 1, withOptions(kAdjustmentOptions, {"svg"}), verifyCommand, {"json"}},
};

// The reference points into kCommands, so it stays valid after run() removes the command name from
// the operands.
const Command& findCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return command;
        }
    }
    throw UsageError("unknown command " + name + " (see vexacolor --help for the commands)");
}

// The long options start at 256, above every character code, so they cannot collide with 'h', ':'
// or '?'. kCommandOption must stay last: command options are numbered upwards from it without a
// limit, and an enumerator after it would clash with them.
enum GlobalOption { kHelp = 'h', kWeek = 256, kYear, kModel, kCommandOption };

struct ParsedLine {
    bool help = false;
    Invocation call;
};

// GNU-style: options anywhere, "--name value" or "--name=value", "--" ends them.
ParsedLine parseCommandLine(int argc, char** argv) {
    // Parallel lists: takesValue[i] belongs to commandOptions[i], and i is also the offset of the
    // option's getopt code. getopt has to know the options of all commands at once, because an
    // option may stand before the command name; run() checks later whether it fits the command.
    std::vector<std::string> commandOptions;
    std::vector<bool> takesValue;
    for (const Command& command : kCommands) {
        for (const auto* names : {&command.options, &command.flags}) {
            for (const std::string& name : *names) {
                // Names such as "name" and "gamma" occur under several commands but get one index,
                // from the first command that lists them.
                if (std::find(commandOptions.begin(), commandOptions.end(), name) ==
                    commandOptions.end()) {
                    commandOptions.push_back(name);
                    // The comparison is of list addresses: true when the name came from `options`,
                    // false when it came from `flags`.
                    takesValue.push_back(names == &command.options);
                }
            }
        }
    }
    std::vector<option> table = {{"help", no_argument, nullptr, kHelp},
                                 {"week", required_argument, nullptr, kWeek},
                                 {"year", required_argument, nullptr, kYear},
                                 {"model", required_argument, nullptr, kModel}};
    // The table keeps pointers into the strings, so commandOptions must be complete before this
    // loop and must not change until parsing ends. With the present commands json is index 9,
    // after the seven adjustments, name and svg, so its code is 259 + 9 = 268.
    for (std::size_t i = 0; i < commandOptions.size(); ++i) {
        table.push_back({commandOptions[i].c_str(), takesValue[i] ? required_argument : no_argument,
                         nullptr, kCommandOption + static_cast<int>(i)});
    }
    // getopt_long finds the end of the table by this all-zero row.
    table.push_back({nullptr, 0, nullptr, 0});

    ParsedLine line;
    Invocation& call = line.call;
    // Stops getopt from printing its own messages; the leading ':' in the option string makes it
    // return ':' for a missing value and '?' for an unknown option. Both become a UsageError
    // below.
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, ":h", table.data(), nullptr)) != -1;) {
        // The word getopt consumed last. Only the error case uses it, to name the offending
        // option.
        const std::string given = argv[optind - 1];
        switch (c) {
            case kHelp:
                // Parsing goes on after --help, so a bad option later on the line is still refused
                // with status 2 instead of the usage being shown.
                line.help = true;
                break;
            case kWeek:
                try {
                    call.week = static_cast<int>(vexa::cli::parseInteger(optarg, 0, 255));
                } catch (const std::invalid_argument&) {
                    throw UsageError(std::string("--week takes a number from 0 to 255, not ") +
                                     optarg);
                }
                break;
            case kYear:
                try {
                    // Stored as the EDID holds it: 2021 becomes 31, and the accepted years 1990 to
                    // 2245 give exactly 0 to 255.
                    call.year =
                        static_cast<int>(vexa::cli::parseInteger(optarg, 1990, 2245)) - 1990;
                } catch (const std::invalid_argument&) {
                    throw UsageError(std::string("--year takes a calendar year from 1990 to "
                                                 "2245, not ") +
                                     optarg);
                }
                break;
            case kModel:
                call.model = optarg;
                break;
            case ':':
            case '?':
                throw UsageError(vexa::cli::optionError(c, given).what() +
                                 std::string(" (see vexacolor --help)"));
            default:
                // Turns the code back into an index: 268 - 259 = 9 is json. When an option is
                // repeated, the last value wins.
                call.options[commandOptions[static_cast<std::size_t>(c - kCommandOption)]] =
                    optarg != nullptr ? optarg : "";
                break;
        }
    }
    // By default getopt_long moves the words that are not options to the end of argv, so what
    // remains from optind on is the command name followed by its operands, in the order given.
    for (int i = optind; i < argc; ++i) {
        call.operands.emplace_back(argv[i]);
    }
    return line;
}

int run(int argc, char** argv) {
    ParsedLine line = parseCommandLine(argc, argv);
    // Comes before the test for a command, so --help works alone as well as together with a
    // command, which is then not run.
    if (line.help) {
        std::fputs(kUsage, stdout);
        return kExitDone;
    }
    Invocation& call = line.call;
    if (call.operands.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const Command& command = findCommand(call.operands.front());
    // From here on operands[0] is the command's first operand, which is what the counts below and
    // the handlers rely on.
    call.operands.erase(call.operands.begin());
    const std::string usage = std::string("vexacolor ") + command.name +
                              (*command.operands ? std::string(" ") + command.operands : "");
    if (call.operands.size() < command.operandCount) {
        throw UsageError(std::string(command.name) + " needs a " + command.operands + ": " + usage +
                         " (see vexacolor --help)");
    }
    // Indexing with operandCount finds the first surplus word: for "apply srgb extra" the operands
    // are srgb and extra, the count is 1, and operands[1] is "extra".
    if (call.operands.size() > command.operandCount) {
        throw UsageError("unexpected argument " + call.operands[command.operandCount] + " for " +
                         command.name + ": " + usage);
    }
    // The parser accepts any command's option, so "reset --gamma 2" gets this far and is refused
    // here, before the handler can touch the panel.
    for (const auto& [name, value] : call.options) {
        if (std::find(command.options.begin(), command.options.end(), name) ==
                command.options.end() &&
            std::find(command.flags.begin(), command.flags.end(), name) == command.flags.end()) {
            throw UsageError("--" + name + " is not an option of " + command.name +
                             " (see vexacolor --help)");
        }
    }
    return command.run(call);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vexacolor: %s\n", e.what());
        return kExitUsage;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "vexacolor: %s (see vexacolor --help)\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        // Keeps what was already printed to stdout in front of the error line, as this failure can
        // come after a command has begun its output.
        std::fflush(stdout);
        std::fprintf(stderr, "vexacolor: %s\n", e.what());
        return kExitFailed;
    }
}
