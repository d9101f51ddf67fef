// The real vexacolor program, libvexhue, libvexgpu and the simulated Intel
// panel in a temporary simulated laptop.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_contents.h"
#include "fixtures/simulated_laptop.h"
#include "program_run.h"
#include "temporary_folder.h"

namespace vexa::vexacolor::fixture {

namespace fs = std::filesystem;

// The program in its own folder (it reads its records there) and an empty
// system root: no panel, no graphics driver.
class VexacolorTest : public ::testing::Test {
  protected:
    void writeBeside(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        laptop_.writeBeside(name, bytes);
    }

    // Runs vexacolor with `arguments`, started through `launcher` when one is
    // given. Its system bus is systemBus_.
    testsupport::ProgramRun vexacolor(std::vector<std::string> arguments,
                                      const std::vector<std::string>& launcher = {}) {
        arguments.insert(arguments.begin(), laptop_.program("vexacolor").string());
        arguments.insert(arguments.begin(), launcher.begin(), launcher.end());
        return testsupport::runProgram(
            arguments, {{"VEXA_ROOT", root_.string()}, {"DBUS_SYSTEM_BUS_ADDRESS", systemBus_}});
    }

    std::vector<std::uint8_t> panelFile(const std::string& name) {
        return testsupport::readFileBytes(root_ / "run/vexa/display-sim/intel" / name);
    }

    testsupport::TemporaryFolder temporary_{"vexacolor"};
    const fs::path& folder_ = temporary_.path();
    fixtures::SimulatedLaptop laptop_{folder_, testsupport::buildTree()};
    const fs::path& root_ = laptop_.root();
    // The program's system bus: none unless a test starts one.
    std::string systemBus_ = "unix:path=" + (folder_ / "no-system-bus").string();

    void SetUp() override { laptop_.installPrograms({"vexacolor"}); }
};

// A laptop with its internal panel and the simulated Intel driver registered.
class VexacolorLaptopTest : public VexacolorTest {
  protected:
    void SetUp() override {
        VexacolorTest::SetUp();
        laptop_.addPanel();
        laptop_.registerDriver();
    }
};

}  // namespace vexa::vexacolor::fixture
