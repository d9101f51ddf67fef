// A temporary system root for tests of a simulated driver: its configuration
// file and the state files it keeps under R/run/vexa/display-sim/<device>/.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "block_bytes.h"
#include "file_contents.h"
#include "temporary_folder.h"

class SimStateRoot {
  public:
    // configFile under R/etc/vexa/display-sim/, device folder under R/run/vexa/display-sim/.
    SimStateRoot(std::string configFile, std::string device)
        : configFile_(std::move(configFile)), device_(std::move(device)) {}

    const std::filesystem::path& path() const { return root_.path(); }

    void configure(const std::string& text) const {
        const std::filesystem::path file = path() / "etc/vexa/display-sim" / configFile_;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    std::filesystem::path state(const char* name) const {
        return path() / "run/vexa/display-sim" / device_ / name;
    }

    Bytes stateFile(const char* name) const {
        return vexa::testsupport::readFileBytes(state(name).string());
    }

    std::string callLog() const { return vexa::testsupport::readFileText(state("calls.log")); }

  private:
    vexa::testsupport::TemporarySystemRoot root_;
    std::string configFile_, device_;
};
