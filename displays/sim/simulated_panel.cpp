/*
 * Keeps what the simulated drivers were sent as register files, one folder per driver, and works a
 * colour state out of them on demand. A load checks and writes the sent blocks; a read-back
 * compares file times to find the driver that wrote last, then decodes that driver's files through
 * the vendor translation functions. The panel object holds no state of its own, so separate
 * instances see the same panel. The choice rests on modification times, which is why writes go
 * through simfiles::replaceFile with its precise stamp.
 */
#include "simulated_panel.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "color_tables.h"
#include "com/intel_control_object.h"
#include "files/file_io.h"
#include "sim_files.h"
#include "sysroot/system_root.h"
#include "vendor_translation.h"

namespace vexa::displays {

namespace {

namespace nv = vexa::nvapi;

// Larger than any register file; anything longer is not one.
constexpr std::size_t registerFileLimit = 64 * 1024;

bool isSimulatedDriver(const std::string& driver) {
    return driver == "intel" || driver == "nvapi";
}

// Refusing a slash keeps the path inside the driver's folder; refusing a leading dot rules out
// ".." and the .lock and .spare files that replaceFile keeps there.
bool isRegisterName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos;
}

// When a register file was last written; nothing when it does not exist.
std::optional<std::timespec> writtenAt(const std::string& driver, const char* name) {
    struct stat status {};
    if (::stat((simulatedDriverFolder(driver) + "/" + name).c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status.st_mtim;
}

// A missing time is never later, and an existing one is later than a missing one. Equal times give
// false. Example: 10 s 5 ns against 10 s 3 ns has equal seconds, so the nanoseconds decide and the
// answer is true.
bool isLater(const std::optional<std::timespec>& a, const std::optional<std::timespec>& b) {
    if (!a || !b) {
        return a.has_value();
    }
    return a->tv_sec != b->tv_sec ? a->tv_sec > b->tv_sec : a->tv_nsec > b->tv_nsec;
}

std::optional<std::timespec> latestOf(const std::string& driver,
                                      std::initializer_list<const char*> names) {
    std::optional<std::timespec> latest;
    for (const char* name : names) {
        const auto at = writtenAt(driver, name);
        if (isLater(at, latest)) {
            latest = at;
        }
    }
    return latest;
}

// The state reported before a driver has written anything, and the base on which intelState puts
// the registers it finds.
ColorState nativeResponse() {
    return {linearRamp(simulatedPanelTableSize), linearRamp(simulatedPanelTableSize),
            ColorMatrix{}};
}

class SimulatedPanel final : public DisplayColorBackend {
  public:
    std::string name() const override { return "sim"; }
    std::string outputName() const override { return "simulated-panel"; }
    Capabilities capabilities() const override {
        return {simulatedPanelTableSize, simulatedPanelTableSize, true, true, true};
    }

    // A driver takes its block as it comes, as the vendor's driver would.
    Outcome load(const ColorLoad& request) override {
        // Just the blocks as sent count here. A request that carries tables or a matrix but no
        // block fails.
        if (request.sent.empty()) {
            return Outcome::failure("the simulated panel is loaded through its drivers' blocks");
        }
        // All names are checked before the first write, so a request with one unknown register
        // changes no file.
        for (const DriverBlock& block : request.sent) {
            if (!isSimulatedDriver(block.driver) || !isRegisterName(block.name)) {
                return Outcome::failure("the simulated panel has no register " + block.driver +
                                        "/" + block.name);
            }
        }
        // Blocks are written in the order sent. A failed write ends the load, and the blocks
        // before it stay written.
        for (const DriverBlock& block : request.sent) {
            if (!simfiles::replaceFile(simulatedDriverFolder(block.driver), block.name.c_str(),
                                       block.bytes.data(), block.bytes.size())) {
                return Outcome::failure("the simulated panel's " + block.driver + "/" + block.name +
                                        " cannot be written");
            }
        }
        return Outcome::success();
    }

    std::optional<std::vector<std::uint8_t>> storedBlock(const std::string& driver,
                                                         const std::string& name) override {
        if (!isSimulatedDriver(driver) || !isRegisterName(name)) {
            return std::nullopt;
        }
        WholeFile file =
            readRegularFile(simulatedDriverFolder(driver) + "/" + name, registerFileLimit);
        if (!file.ok()) {
            return std::nullopt;
        }
        return std::move(file.bytes);
    }

    std::optional<ColorState> readBack(std::string& error) override {
        const auto intel =
            latestOf("intel", {"gamma-ramp.bin", "csc-block.bin", "csc-ex-block.bin"});
        const auto nvidia = latestOf("nvapi", {"color-block.bin"});
        // With equal times the intel files win, since isLater is strict. The nvapi side is dated
        // by its colour block alone: a newer table file does not make it the latest.
        if (isLater(nvidia, intel)) {
            return nvidiaState(error);
        }
        if (intel) {
            return intelState(error);
        }
        return nativeResponse();
    }

  private:
    // Three results: the bytes; an empty vector when storedBlock has nothing, so that a register
    // not yet written is no error; or nothing, with the error set, when the size is wrong. A file
    // of zero bytes counts as damaged, not as unwritten.
    std::optional<std::vector<std::uint8_t>> registerOf(const char* driver, const char* name,
                                                        std::size_t bytes, std::string& error) {
        auto block = storedBlock(driver, name);
        if (block && block->size() != bytes) {
            error = std::string("the simulated panel's ") + driver + "/" + name + " is damaged";
            return std::nullopt;
        }
        if (!block) {
            block.emplace();
        }
        return block;
    }

    // The ramp is the whole response; the matrix is the block written last.
    std::optional<ColorState> intelState(std::string& error) {
        const auto ramp = registerOf("intel", "gamma-ramp.bin", intelGammaRampBytes, error);
        // If the extended block was written at 12 s and the other at 10 s, the extended one is
        // used. With neither present this is false, the plain block comes back empty and the
        // native matrix stays.
        const bool extendedLast =
            isLater(writtenAt("intel", "csc-ex-block.bin"), writtenAt("intel", "csc-block.bin"));
        const char* blockName = extendedLast ? "csc-ex-block.bin" : "csc-block.bin";
        const std::size_t blockBytes = extendedLast ? intelCscExBlockBytes : intelCscBlockBytes;
        const auto block = registerOf("intel", blockName, blockBytes, error);
        if (!ramp || !block) {
            return std::nullopt;
        }
        ColorState state = nativeResponse();
        if (!ramp->empty()) {
            std::uint16_t entries[intelGammaRampBytes / 2];
            // The size check in registerOf lets this copy fill the array exactly; copying also
            // avoids reading 16-bit values through a byte pointer.
            std::memcpy(entries, ramp->data(), sizeof entries);
            // Only the gamma table is taken over. The de-gamma table stays the linear one from
            // nativeResponse, in keeping with the ramp being the whole response.
            state.gamma = *loadFromIntelRamp(entries, capabilities()).gamma;
        }
        if (!block->empty()) {
            state.matrix = matrixFromIntelBlock(block->data(), blockBytes);
        }
        return state;
    }

    std::optional<ColorState> nvidiaState(std::string& error) {
        const auto header = registerOf("nvapi", "color-block.bin", sizeof(NvColorBlock), error);
        const auto input = registerOf("nvapi", "input-table.bin", nv::colorTableBytes, error);
        const auto output = registerOf("nvapi", "output-table.bin", nv::colorTableBytes, error);
        if (!header || !input || !output || input->empty() || output->empty()) {
            // A damaged file has already left its own message, which is kept.
            if (error.empty()) {
                error = "the simulated panel's nvapi tables are missing";
            }
            return std::nullopt;
        }
        // The stored block's pointers are the sender's; point them at the
        // stored tables, laid out as the sender's data block.
        std::vector<float> data(nv::colorDataBytes / sizeof(float));
        std::memcpy(data.data(), input->data(), nv::colorTableBytes);
        // The offset counts floats, not bytes, because data holds floats; the output table thus
        // starts right after the input table.
        std::memcpy(data.data() + nv::colorTableBytes / sizeof(float), output->data(),
                    nv::colorTableBytes);
        NvColorBlock block;
        std::memcpy(&block, header->data(), sizeof block);
        block.inputTable = data.data();
        block.outputTable = data.data() + nv::colorTableBytes / sizeof(float);
        // The block points into the local data vector, so the translation has to run before this
        // function returns.
        const ColorLoad load = loadFromNvBlock(block, capabilities());
        return ColorState{*load.gamma, load.degamma, load.matrix};
    }
};

}  // namespace

// The name goes into the path unchecked; load and storedBlock test it with isSimulatedDriver
// first.
std::string simulatedDriverFolder(const std::string& driver) {
    return underSystemRoot("/run/vexa/display-sim/" + driver);
}

std::unique_ptr<DisplayColorBackend> openSimulatedPanel() {
    return std::make_unique<SimulatedPanel>();
}

}  // namespace vexa::displays
