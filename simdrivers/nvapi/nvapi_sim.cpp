// The simulated NVAPI library: serves the initialise and colour functions and
// keeps what the panel was loaded with as files a person or a test can read.
#include "nvapi_sim.h"

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nvapi/nvapi_types.h"
#include "sim_files.h"
#include "sysroot/system_root.h"

namespace {

using vexa::simfiles::hex;
using vexa::simfiles::parseNumber;
namespace nv = vexa::nvapi;

constexpr std::uint32_t defaultPanelId = 0x80061080;

struct SimConfig {
    std::uint32_t panelId = defaultPanelId;
    std::optional<NvStatus> initializeFailure;
    std::vector<NvStatus> colorAnswers;
};

// Lines that cannot be read are skipped.
SimConfig loadConfig() {
    SimConfig config;
    std::ifstream file(vexa::underSystemRoot("/etc/vexa/display-sim/nvapi.conf"));
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string what, name, number;
        words >> what;
        if (what == "display" && words >> number) {
            if (const auto id = parseNumber(number)) {
                config.panelId = *id;
            }
        } else if (what == "fail" && words >> name >> number && name == "Initialize") {
            if (const auto status = parseNumber(number)) {
                config.initializeFailure = static_cast<NvStatus>(*status);
            }
        } else if (what == "answer" && words >> name && name == "ColorControl") {
            std::vector<NvStatus> answers;
            bool readable = true;
            while (words >> number) {
                const auto status = parseNumber(number);
                readable = readable && status.has_value();
                answers.push_back(static_cast<NvStatus>(status.value_or(0)));
            }
            if (readable) {
                config.colorAnswers = answers;
            }
        }
    }
    return config;
}

std::string stateFolder() {
    return vexa::underSystemRoot("/run/vexa/display-sim/nvapi");
}

// NVAPI's state in this process.
std::atomic<bool> initialized{false};
std::atomic<std::size_t> colorCalls{0};

NvStatus answer(const std::string& call, NvStatus status) {
    vexa::simfiles::logCall(stateFolder(), call + " -> " + std::to_string(status));
    return status;
}

NvStatus initialize() {
    const SimConfig config = loadConfig();
    if (config.initializeFailure) {
        return answer("Initialize", *config.initializeFailure);
    }
    initialized = true;
    return answer("Initialize", nv::ok);
}

bool tablesInOneDataBlock(const NvColorBlock& block) {
    const auto* data = static_cast<const std::uint8_t*>(block.data);
    return data != nullptr && block.dataBytes == nv::colorDataBytes &&
           reinterpret_cast<const std::uint8_t*>(block.inputTable) == data &&
           reinterpret_cast<const std::uint8_t*>(block.outputTable) == data + nv::colorTableBytes;
}

NvStatus colorControl(std::uint32_t displayId, NvColorBlock* block) {
    const SimConfig config = loadConfig();
    const std::string call = "ColorControl " + hex(displayId);
    const std::size_t n = colorCalls++;
    if (n < config.colorAnswers.size() && config.colorAnswers[n] != nv::ok) {
        return answer(call, config.colorAnswers[n]);
    }
    if (!initialized) {
        return answer(call, nv::apiNotInitialized);
    }
    if (block == nullptr) {
        return answer(call, nv::invalidArgument);
    }
    if (block->version != nv::colorBlockVersion) {
        return answer(call, nv::incompatibleStructVersion);
    }
    if (displayId != config.panelId || !tablesInOneDataBlock(*block)) {
        return answer(call, nv::invalidArgument);
    }
    const std::string folder = stateFolder();
    const bool stored =
        vexa::simfiles::replaceFile(folder, "input-table.bin", block->inputTable,
                                    nv::colorTableBytes) &&
        vexa::simfiles::replaceFile(folder, "output-table.bin", block->outputTable,
                                    nv::colorTableBytes) &&
        vexa::simfiles::replaceFile(folder, "color-block.bin", block, sizeof *block);
    return answer(call, stored ? nv::ok : nv::error);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* nvapi_QueryInterface(std::uint32_t id) {
    switch (id) {
        case nv::initializeId:
            return reinterpret_cast<void*>(&initialize);
        case nv::colorControlId:
            return reinterpret_cast<void*>(&colorControl);
        default:
            return nullptr;
    }
}
