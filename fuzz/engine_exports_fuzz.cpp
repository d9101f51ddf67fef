// The engine's exports with a fuzzed calibration file and golden file, over a
// recording graphics adapter and a simulated panel in a system root on tmpfs.
// Every status must be one the engine documents; the colour arithmetic may
// refuse a record with std::logic_error, nothing else may escape.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "files/executable_path.h"
#include "files/file_io.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"
#include "fuzz_support.h"
#include "gpu_recorder.h"
#include "vexhue.h"

namespace fs = std::filesystem;

namespace {

enum class Export : std::uint8_t { SetColor, SetColorMode, SetColorUI, EnableICC, Count };

// The simulated laptop, made once: one Intel card with the built-in panel.
const fs::path& root() {
    static const fs::path path = [] {
        const std::string folder = vexa::fuzz::temporaryFolder("vexa-fuzz-engine");
        ::setenv("VEXA_ROOT", folder.c_str(), 1);
        // No system bus: the colord mirror reports itself absent.
        const std::string noBus = "unix:path=" + folder + "/no-system-bus";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
        vexa::fixtures::SimulatedMachine machine(folder);
        machine.addCard(0, "i915");
        machine.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid({}));
        return fs::path(folder);
    }();
    return path;
}

// A name that stays one file name inside its folder.
std::string fileNamePart(const std::string& text) {
    std::string name;
    for (const char c : text.substr(0, 24)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
        name.push_back(plain ? c : '_');
    }
    return name;
}

// The file beside the program, or none when `present` is false.
void placeBeside(const std::string& name, bool present, std::span<const std::uint8_t> bytes) {
    const std::string path = vexa::executableDirectory() + "/" + name;
    ::unlink(path.c_str());
    if (!present) {
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && vexa::writeAll(fd, bytes);
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        vexa::fuzz::fail("cannot write beside the program");
    }
}

bool documentedColorStatus(std::int32_t status, std::uint16_t mode) {
    if (status == 0 || status == -1 || status == -2 || status == -3 || status == -99) {
        return true;
    }
    // A golden record: reason << 24 | 0x10000 | golden status << 8 | mode byte.
    const auto bits = static_cast<std::uint32_t>(status);
    const std::uint32_t reason = bits >> 24;
    const std::uint32_t goldenStatus = (bits >> 8) & 0xFF;
    return status > 0 && reason <= 2 && (bits & 0x00FF0000u) == 0x10000u && goldenStatus <= 3 &&
           (bits & 0xFFu) == (mode & 0xFFu);
}

std::int32_t call(Export operation, std::int32_t week, std::int32_t year, std::uint16_t mode,
                  const std::string& model, std::uint16_t visualFlag,
                  VisualModeColorParameter& parameters, const std::string& profileName) {
    const std::wstring wideModel(model.begin(), model.end());
    switch (operation) {
        case Export::SetColor:
            return SetColor(week, year, mode, wideModel, visualFlag, &parameters);
        case Export::SetColorMode:
            return SetColorMode(week, year, mode, wideModel);
        case Export::SetColorUI: {
            EngineColorParameter engine;
            static_assert(sizeof engine == sizeof parameters);
            std::memcpy(&engine, &parameters, sizeof engine);
            return SetColorUI(week, year, static_cast<std::uint8_t>(mode), visualFlag, &engine);
        }
        default:
            return EnableICC(week, year, static_cast<std::uint8_t>(mode), profileName);
    }
}

}  // namespace

// Input: operation, week, year, mode (2 bytes), visual flag (2 bytes), the
// 28-byte visual-mode record, model name and profile name (zero-ended), which
// files exist, the golden file's length (2 bytes) and bytes, then the
// calibration file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)root();
    vexa::fuzz::InputReader input(data, size);
    const auto operation = static_cast<Export>(input.byte() % static_cast<int>(Export::Count));
    const std::int32_t week = input.byte();
    const std::int32_t year = input.byte();
    const auto mode = static_cast<std::uint16_t>(input.byte() | input.byte() << 8);
    const auto visualFlag = static_cast<std::uint16_t>(input.byte() | input.byte() << 8);
    VisualModeColorParameter parameters{};
    const std::string parameterBytes = input.text(sizeof parameters);
    std::memcpy(&parameters, parameterBytes.data(), parameterBytes.size());
    const std::string model = fileNamePart(input.field());
    const std::string profileName = fileNamePart(input.field());
    const std::uint8_t present = input.byte();
    const std::size_t goldenLength = input.byte() | input.byte() << 8;
    const std::string golden = input.text(goldenLength);
    const auto asBytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    // The last input's golden file goes, whatever its model name was.
    static std::string lastGolden;
    if (!lastGolden.empty()) {
        placeBeside(lastGolden, false, {});
    }
    lastGolden = "Golden_" + model + ".bin";
    placeBeside(lastGolden, (present & 1) != 0, asBytes(golden));
    placeBeside("DisplayColorProfile.bin", (present & 2) == 0, input.rest());
    vexhue::testing::gpuRecorder() = {};

    std::int32_t status = 0;
    try {
        status = call(operation, week, year, mode, model, visualFlag, parameters, profileName);
    } catch (const std::logic_error&) {
        return 0;  // the arithmetic refused the record, as documented
    }
    if (operation == Export::EnableICC) {
        if (status < -4 || status > 0) {
            vexa::fuzz::fail("EnableICC gave an undocumented status");
        }
        // Each input starts without the profiles and associations of the last.
        std::error_code ignored;
        fs::remove_all(root() / "usr/local/share/color", ignored);
        fs::remove_all(root() / "var/lib/vexa", ignored);
    } else if (!documentedColorStatus(status,
                                      operation == Export::SetColorUI ? mode & 0xFF : mode)) {
        vexa::fuzz::fail("a colour export gave an undocumented status");
    }
    return 0;
}
