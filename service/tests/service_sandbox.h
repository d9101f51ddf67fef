// A simulated laptop for the service's integration tests: a temporary system
// root with the panel's sysfs files, the simulated Intel graphics driver, the
// registry store and the log switched on; a private system bus with a fake
// logind whose active session belongs to "nobody"; and a copy of the test
// host program with its calibration file and recording stand-ins for
// vexgpucmd and vexfw beside it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "file_contents.h"
#include "fixtures/simulated_laptop.h"
#include "launch_record.h"
#include "private_bus.h"
#include "program_run.h"
#include "records/record_builder.h"
#include "registry/registry.h"
#include "temporary_folder.h"

namespace vexa::servicetests {

namespace fs = std::filesystem;

inline constexpr char kSettingsKey[] = "SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";
inline constexpr char kModel[] = "Vexa Book 14";
inline constexpr std::uint8_t kPanelWeek = 0x12;
inline constexpr std::uint8_t kPanelYear = 0x1e;
inline constexpr uid_t kSessionUid = 65534;  // nobody

// One run of a child stand-in: its arguments after the program and its uid.
struct ToolCall {
    std::vector<std::string> arguments;
    std::string uid;
};

using Arguments = std::vector<std::string>;

inline std::vector<Arguments> argumentsOf(const std::vector<ToolCall>& calls) {
    std::vector<Arguments> result;
    for (const ToolCall& call : calls) {
        result.push_back(call.arguments);
    }
    return result;
}

struct HostRun {
    int exitCode;
    std::string output;
};

class ServiceSandbox : public testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("PROGRAMDATA");
        // The session's user must reach the stand-ins and their records.
        ::chmod(folder_.c_str(), 0755);
        laptop_.installFile(fs::path(vexa::testsupport::buildTree()) / "tests" / "tinto-testhost");
        writeStandIn("vexgpucmd", 0);
        writeStandIn("vexfw", 30);
        laptop_.addCalibratedPanel(kPanelWeek, kPanelYear);
        laptop_.setMachineId();
        laptop_.registerDriver();
        ASSERT_EQ(vexa::registry::writeDword(
                      "SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log", "TintoSvc", 1),
                  0u);
        vexa::testsupport::startFakeLogind(bus_, "2", kSessionUid, "nobody", "x11", ":0");
    }

    static vexa::recordgen::RecordFields panelRecord() {
        vexa::recordgen::RecordFields fields;
        fields.panelWeek = kPanelWeek;
        fields.panelYear = kPanelYear;
        return fields;
    }

    void writeBeside(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        laptop_.writeBeside(name, bytes);
    }

    // A shell script that appends "uid<TAB>arg<TAB>arg..." to <name>.calls
    // beside it and exits with the number in <name>.exit (or `exitCode`).
    void writeStandIn(const std::string& name, int exitCode) {
        const fs::path script = bin_ / name;
        std::ofstream(script) << "#!/bin/sh\n"
                              << "dir=$(dirname \"$0\")\n"
                              << "{ printf '%s' \"$(id -u)\"; for a in \"$@\"; do printf '\\t%s' "
                                 "\"$a\"; done; echo; } >>\"$dir/"
                              << name << ".calls\"\n"
                              << "[ -f \"$dir/" << name << ".exit\" ] && exit $(cat \"$dir/" << name
                              << ".exit\")\n"
                              << "exit " << exitCode << "\n";
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        std::ofstream(bin_ / (name + ".calls"));
        fs::permissions(bin_ / (name + ".calls"),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read |
                            fs::perms::others_write);
    }

    void setExitCode(const std::string& tool, int code) {
        std::ofstream(bin_ / (tool + ".exit")) << code << "\n";
    }

    std::vector<ToolCall> calls(const std::string& tool) const {
        std::vector<ToolCall> result;
        std::ifstream in(bin_ / (tool + ".calls"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            ToolCall call;
            std::getline(fields, call.uid, '\t');
            for (std::string argument; std::getline(fields, argument, '\t');) {
                call.arguments.push_back(argument);
            }
            result.push_back(call);
        }
        return result;
    }

    // Runs the test host with the steps, separated by blanks.
    HostRun host(const std::string& steps) const {
        std::vector<std::string> argv{(bin_ / "tinto-testhost").string()};
        std::istringstream words(steps);
        for (std::string step; words >> step;) {
            argv.push_back(step);
        }
        const auto run = vexa::testsupport::runProgram(argv);
        return {run.exitCode, run.output()};
    }

    std::string log() const {
        return vexa::testsupport::readFileText(
            root_.path() /
            "var/lib/OEM/Vexa Display Color Controller Service/Log/root_TintoSvc.log");
    }

    // The simulated panel's state files.
    std::vector<std::uint8_t> panelFile(const std::string& name) const {
        return vexa::testsupport::readFileBytes(root_.path() / "run/vexa/display-sim/intel" / name);
    }
    std::size_t panelCallCount() const {
        const auto bytes = panelFile("calls.log");
        return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    }

    void setString(const char* name, const std::string& text) {
        ASSERT_EQ(vexa::registry::writeString(kSettingsKey, name, text), 0u);
    }
    void setDword(const char* name, std::uint32_t value) {
        ASSERT_EQ(vexa::registry::writeDword(kSettingsKey, name, value), 0u);
    }
    // The seven visual-mode values, the gains written with decimal commas.
    void storeVisualMode(const char* separator = ",") {
        for (const char* name : {"CurrentRed", "CurrentGreen", "CurrentBlue"}) {
            setString(name, std::string("0") + separator + "45");
        }
        setString("CurrentBrightness", std::string("0") + separator + "55");
        setString("CurrentContrast", std::string("0") + separator + "5");
        setString("CurrentGamma", std::string("2") + separator + "4");
        setDword("CurrentColorTemperature", 5000);
    }

    vexa::testsupport::TemporaryFolder temporary_{"vexa-service"};
    const fs::path& folder_ = temporary_.path();
    vexa::testsupport::TemporarySystemRoot root_;
    vexa::fixtures::SimulatedLaptop laptop_{folder_ / "bin", root_.path(),
                                            vexa::testsupport::buildTree()};
    const fs::path& bin_ = laptop_.programFolder();
    vexa::testsupport::PrivateSystemBus bus_;
};

}  // namespace vexa::servicetests
