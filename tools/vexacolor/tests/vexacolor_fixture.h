// The real vexacolor program, libvexhue, libvexgpu and the simulated Intel
// panel in a temporary simulated laptop.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_contents.h"
#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"
#include "program_run.h"
#include "records/record_builder.h"
#include "temporary_folder.h"

namespace vexa::vexacolor::fixture {

namespace fs = std::filesystem;

// The exit code, and standard output followed by standard error.
struct Result {
    int exitCode;
    std::string output;
};

class VexacolorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* build = std::getenv("VEXA_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        build_ = build;
        root_ = folder_ / "root";
        // The program reads its records from its own folder: give it one.
        fs::create_directories(folder_ / "bin");
        fs::copy_file(build_ / "bin" / "vexacolor", folder_ / "bin" / "vexacolor");
        fs::create_directory_symlink(build_ / "lib", folder_ / "lib");

        vexa::fixtures::SimulatedMachine machine(root_.string());
        machine.addCard(0, "i915");
        machine.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid({}));
        machine.setProductName("Vexa Book 14");
        const auto registered =
            vexa::testsupport::runProgram({(build_ / "bin" / "vexa-register-intel-sim").string()},
                                          {{"VEXA_ROOT", root_.string()}});
        ASSERT_EQ(registered.exitCode, 0) << registered.output();
    }

    void writeBeside(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(folder_ / "bin" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    Result vexacolor(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), (folder_ / "bin" / "vexacolor").string());
        const auto run = vexa::testsupport::runProgram(
            arguments, {{"VEXA_ROOT", root_.string()}, {"DBUS_SYSTEM_BUS_ADDRESS", systemBus_}});
        return {run.exitCode, run.output()};
    }

    std::vector<std::uint8_t> panelFile(const std::string& name) {
        return vexa::testsupport::readFileBytes(root_ / "run/vexa/display-sim/intel" / name);
    }

    vexa::testsupport::TemporaryFolder temporary_{"vexacolor"};
    const fs::path& folder_ = temporary_.path();
    fs::path build_, root_;
    // The program's system bus: none unless a test starts one.
    std::string systemBus_ = "unix:path=" + (folder_ / "no-system-bus").string();
};

}  // namespace vexa::vexacolor::fixture
