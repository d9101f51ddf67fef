// vexgpucmd: a stand-in for the maker's graphics command-line program, which
// the service runs in the active user's session. It accepts exactly the
// service's command lines and acts on the panel through the colour engine:
//
//   vexgpucmd WEEK YEAR PROFILE MODEL   profile 1..6 applies colour mode 1, 2,
//                                       4, 8, 16 or 32 (SetColorMode); the
//                                       exit code is the engine's status
//   vexgpucmd /RESET                    the panel's native response (Reset)
//   vexgpucmd /E                        nothing to prepare: exits 0
//   vexgpucmd /ALL MODEL                lists the colour profiles: exits 0
//   vexgpucmd /D                        no ICC profile to synchronise: exits 0
//   vexgpucmd --help                    the usage: exits 0
//
// Anything else prints the usage and exits 2.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "cliargs/command_line_values.h"
#include "text/wide_text.h"
#include "vexhue.h"

namespace {

const char* const kUsage =
    "usage: vexgpucmd WEEK YEAR PROFILE MODEL   apply colour profile 1-6\n"
    "       vexgpucmd /RESET                    show the panel's native response\n"
    "       vexgpucmd /E                        prepare the display (nothing to do)\n"
    "       vexgpucmd /ALL MODEL                list the colour profiles\n"
    "       vexgpucmd /D                        synchronise the ICC profile (nothing to do)\n";

constexpr int kUsageError = 2;

struct ColorProfile {
    std::uint16_t mode;
    const char* name;
};

// Profile n applies the colour mode with bit n-1.
constexpr ColorProfile kProfiles[] = {
    {1, "Adobe RGB"}, {2, "sRGB"},     {4, "DCI-P3 (D65 white)"},
    {8, "DCI-P3"},    {16, "Rec 709"}, {32, "SMPTE-C"},
};

// The engine's status as an exit code: its low 8 bits, which the service
// reads back sign-extended (-4 exits 252 and reads -4 again).
int exitCodeOf(std::int32_t status) {
    return static_cast<int>(static_cast<std::uint32_t>(status) & 0xFF);
}

int listProfiles(const std::string& model) {
    std::printf("Colour profiles of %s:\n", model.c_str());
    for (std::size_t i = 0; i < std::size(kProfiles); ++i) {
        std::printf("  %zu  %s (colour mode %u)\n", i + 1, kProfiles[i].name,
                    static_cast<unsigned>(kProfiles[i].mode));
    }
    return 0;
}

int applyProfile(const std::vector<std::string>& args) {
    const long week = vexa::cli::parseInteger(args[0], 0, 255);
    const long year = vexa::cli::parseInteger(args[1], 0, 255);
    const long profile = vexa::cli::parseInteger(args[2], 1, std::size(kProfiles));
    const std::int32_t status =
        SetColorMode(static_cast<std::int32_t>(week), static_cast<std::int32_t>(year),
                     kProfiles[profile - 1].mode, vexa::text::wideFromUtf8(args[3]));
    std::printf("vexgpucmd: profile %ld (%s): status %d\n", profile, kProfiles[profile - 1].name,
                status);
    return exitCodeOf(status);
}

bool isUnknownOption(const std::string& arg) {
    const bool option = !arg.empty() && (arg[0] == '-' || arg[0] == '/');
    return option && arg != "/E" && arg != "/D" && arg != "/RESET" && arg != "/ALL";
}

int run(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() == 1 && (args[0] == "/E" || args[0] == "/D")) {
        return 0;
    }
    if (args.size() == 1 && args[0] == "/RESET") {
        return Reset() == 1 ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "/ALL") {
        return listProfiles(args[1]);
    }
    if (!args.empty() && isUnknownOption(args[0])) {
        throw std::invalid_argument("unknown option " + args[0]);
    }
    if (args.size() == 4) {
        return applyProfile(args);
    }
    throw std::invalid_argument("unknown command line");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "vexgpucmd: %s\n%s", e.what(), kUsage);
        return kUsageError;
    } catch (const std::exception& e) {
        // The colour arithmetic's errors (degenerate measurements).
        std::fprintf(stderr, "vexgpucmd: %s\n", e.what());
        return 1;
    }
}
