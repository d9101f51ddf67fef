// A temporary system root for tests of a simulated driver: its configuration
// file and the state files it keeps under R/run/vexa/display-sim/<device>/.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "block_bytes.h"
#include "comtest/com_test_support.h"

class SimStateRoot {
  public:
    // configFile under R/etc/vexa/display-sim/, device folder under R/run/vexa/display-sim/.
    SimStateRoot(std::string configFile, std::string device)
        : configFile_(std::move(configFile)), device_(std::move(device)) {}

    const std::string& path() const { return root_.path(); }

    void configure(const std::string& text) const {
        const std::filesystem::path file =
            std::filesystem::path(path()) / "etc/vexa/display-sim" / configFile_;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    std::filesystem::path state(const char* name) const {
        return std::filesystem::path(path()) / "run/vexa/display-sim" / device_ / name;
    }

    Bytes stateFile(const char* name) const {
        std::ifstream in(state(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    std::string callLog() const {
        std::ifstream in(state("calls.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    vexa::comtest::TempSystemRoot root_;
    std::string configFile_, device_;
};
