// The control object's ramp of the simulated laptop's sRGB correction, as
// the system itself makes it: `vexacolor apply srgb` on a simulated laptop
// with a 256-entry calibration record and the simulated graphics driver,
// whose panel keeps the ramp exactly as the driver received it.
//
//   kms-vm-srgb-ramp OUT     (VEXA_BUILD_DIR names the build tree)
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "file_contents.h"
#include "fixtures/simulated_laptop.h"
#include "program_run.h"
#include "temporary_folder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kms-vm-srgb-ramp OUT\n");
        return 2;
    }
    try {
        vexa::testsupport::TemporaryFolder folder("vexa-kms-vm-ramp");
        vexa::fixtures::SimulatedLaptop laptop(folder.path(), vexa::testsupport::buildTree());
        laptop.installPrograms({"vexacolor"});
        laptop.addPanel();
        vexa::recordgen::RecordFields fields;
        fields.tableLength = 256;
        laptop.writeCalibrationRecord(fields);
        laptop.registerDriver({"vexa-register-intel-sim"});
        const vexa::testsupport::ProgramRun applied = vexa::testsupport::runProgram(
            {laptop.program("vexacolor").string(), "apply", "srgb"},
            {{"VEXA_ROOT", laptop.root().string()}}, {"DISPLAY", "XAUTHORITY"});
        if (applied.exitCode != 0) {
            std::fprintf(stderr, "vexacolor apply srgb: %s\n", applied.output().c_str());
            return 1;
        }
        std::filesystem::copy_file(laptop.root() / "run/vexa/display-sim/intel/gamma-ramp.bin",
                                   argv[1], std::filesystem::copy_options::overwrite_existing);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kms-vm-srgb-ramp: %s\n", e.what());
        return 1;
    }
}
