// The system a GUI test drives the settings window in: a temporary root with
// the simulated laptop, the real TintoSvc on a private system bus with its
// peers, and the window's programs beside the service. The test talks to it
// over standard input and output, one line each:
//   stop            stops the service (SIGTERM) and waits for its end
//   start           starts it again and waits until it runs
//   damage          cuts the calibration record short (a damaged record)
//   degenerate      replaces it with a valid record whose measurements are all
//                   zero, so that no correction matrix can be fitted to them
//   quit            ends everything
// It first prints "root <R>", "programs <folder>" and "ready".
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "records/record_builder.h"
#include "servicesystem/service_system.h"

namespace fs = std::filesystem;

namespace {

// The record for the same panel, with measurements no matrix fits.
void writeDegenerateRecord(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> old((std::istreambuf_iterator<char>(in)), {});
    vexa::recordgen::RecordFields fields;
    fields.panelWeek = old.at(18);
    fields.panelYear = old.at(19);
    fields.measuredPatches.fill(0.0f);
    if (!vexa::recordgen::writeFileAtomically(file.string(),
                                              vexa::recordgen::buildRecord(fields))) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace

int main() {
    try {
        tintosvc_test::ServiceSystem system;
        system.makeSimulatedLaptop();
        // The firmware tool is not what these tests are about: a stand-in
        // that finds the calibration file in order keeps the file as it is.
        system.writeRecordingStandIn("vexfw", 0);
        for (const char* program : {"vexa-color-settings", "vexacolor", "vexgpucmd", "tintoctl"}) {
            fs::copy_file(tintosvc_test::buildProgram(program), system.programFolder() / program,
                          fs::copy_options::overwrite_existing);
        }
        auto service = system.startRunningService();
        std::cout << "root " << system.root().string() << "\n"
                  << "programs " << system.programFolder().string() << "\nready" << std::endl;
        for (std::string command; std::getline(std::cin, command);) {
            if (command == "stop") {
                service->signal(SIGTERM);
                service->wait();
                service.reset();
            } else if (command == "start") {
                service = system.startRunningService();
            } else if (command == "damage") {
                fs::resize_file(system.programFolder() / "DisplayColorProfile.bin", 100);
            } else if (command == "degenerate") {
                writeDegenerateRecord(system.programFolder() / "DisplayColorProfile.bin");
            } else if (command == "quit") {
                break;
            } else {
                std::cout << "unknown " << command << std::endl;
                continue;
            }
            std::cout << "done " << command << std::endl;
        }
        if (service) {
            service->signal(SIGTERM);
            service->wait();
        }
        return 0;
    } catch (const std::exception& e) {
        std::cout << "failed " << e.what() << std::endl;
        return 1;
    }
}
