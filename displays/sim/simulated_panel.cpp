#include "simulated_panel.h"

#include <fstream>

#include "color_tables.h"
#include "state_file.h"
#include "sysroot/system_root.h"

namespace vexa::displays {

namespace {

class SimulatedPanel final : public DisplayColorBackend {
  public:
    std::string name() const override { return "sim"; }
    std::string outputName() const override { return "simulated-panel"; }
    Capabilities capabilities() const override {
        return {simulatedPanelTableSize, simulatedPanelTableSize, true};
    }

    Outcome load(const ColorLoad& request) override {
        if (const auto mismatch = mismatchOf(request, capabilities())) {
            return Outcome::failure(*mismatch);
        }
        std::string error;
        auto state = readBack(error);
        if (!state) {
            return Outcome::failure(error);
        }
        if (request.gamma) {
            state->gamma = *request.gamma;
        }
        if (request.degamma) {
            state->degamma = request.degamma->red.empty() ? linearRamp(simulatedPanelTableSize)
                                                          : *request.degamma;
        }
        if (request.matrix) {
            state->matrix = request.matrix;
        }
        if (!writeStateFile(statePath(), *state)) {
            return Outcome::failure("the simulated panel's state cannot be written");
        }
        return Outcome::success();
    }

    std::optional<ColorState> readBack(std::string& error) override {
        const std::string path = statePath();
        if (auto state = readStateFile(path)) {
            return state;
        }
        if (std::ifstream(path)) {
            error = "the simulated panel's state file is damaged";
            return std::nullopt;
        }
        return ColorState{linearRamp(simulatedPanelTableSize), linearRamp(simulatedPanelTableSize),
                          ColorMatrix{}};
    }

  private:
    static std::string statePath() {
        return underSystemRoot("/run/vexa/display-sim/panel/color-state.bin");
    }
};

}  // namespace

std::unique_ptr<DisplayColorBackend> openSimulatedPanel() {
    return std::make_unique<SimulatedPanel>();
}

}  // namespace vexa::displays
