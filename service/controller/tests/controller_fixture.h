// A colour controller in the test process on a simulated machine: a
// temporary system root with sysfs, proc and registry files, and the service
// log written to a file the test reads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "color_controller.h"
#include "file_contents.h"
#include "fixtures/simulated_machine.h"
#include "service_log.h"
#include "temporary_folder.h"

namespace tinto::tests {

class ControllerTest : public ::testing::Test {
  protected:
    ControllerTest() { publishServiceLog(&log_); }
    ~ControllerTest() override { publishServiceLog(nullptr); }

    std::string logText() const { return vexa::testsupport::readFileText(logPath_); }

    // Whether the log has a line "... | <function> | <message>".
    bool logged(const std::string& function, const std::string& message) const {
        return logText().find(" | " + function + " | " + message + "\r\n") != std::string::npos;
    }

    vexa::testsupport::TemporarySystemRoot root_;
    vexa::fixtures::SimulatedMachine machine_{root_.path().string()};
    std::string logPath_ = (root_.path() / "service.log").string();
    ServiceLog log_{logPath_, L"TintoSvc"};
};

}  // namespace tinto::tests
