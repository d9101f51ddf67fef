// tinto-testhost: the service's colour controller and command processor in a
// program of their own, so that tests can run them the way TintoSvc does:
// beside their calibration file and child programs, in a fresh process (the
// first-use flags start set), with the service log switched by the registry.
//
//   tinto-testhost serve                 serves the pipe until terminated
//   tinto-testhost STEP...               runs the steps in order, one process:
//     probe                              ReadModelName, ReadPanelDatefromEDID,
//                                        ReleaseWMI
//     apply                              ApplyColorProfile
//     reapply:<ms>                       ReapplyColorSettings
//     profile:<n>                        ApplyProfileWithParameter
//     visual:<profile>:<support>         SetVisualModeColorParameter with the
//                                        neutral record, ICC sync off
// Each step prints "<step> -> <result>"; an exception prints
// "<step> threw <text>" and ends the program with status 3.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "color_controller.h"
#include "pipe_server.h"
#include "service_log.h"

namespace {

long long runStep(tinto::ColorController& controller, const std::string& step) {
    const auto argument = [&step](std::size_t field) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < field; ++i) {
            start = step.find(':', start) + 1;
        }
        return std::strtoul(step.c_str() + start, nullptr, 0);
    };
    if (step == "probe") {
        controller.ReadModelName();
        controller.ReadPanelDatefromEDID();
        controller.ReleaseWMI();
        return 0;
    }
    if (step == "apply") {
        controller.ApplyColorProfile();
        return 0;
    }
    if (step.starts_with("reapply:")) {
        controller.ReapplyColorSettings(argument(1));
        return 0;
    }
    if (step.starts_with("profile:")) {
        return static_cast<std::int32_t>(controller.ApplyProfileWithParameter(argument(1)));
    }
    if (step.starts_with("visual:")) {
        const VisualModeColorParameter neutral{0.5f, 0.5f, 2.2f, 0.5f, 0.5f, 0.5f, 6500};
        return controller.SetVisualModeColorParameter(argument(1), argument(2), neutral, 0);
    }
    std::fprintf(stderr, "unknown step %s\n", step.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const std::unique_ptr<tinto::ServiceLog> log = tinto::createServiceLog();
    tinto::publishServiceLog(log.get());
    if (argc == 2 && std::string(argv[1]) == "serve") {
        brenwick::BwClientCommandProcessor server(
            brenwick::BwClientCommandProcessor::ColorCommands());
        server.WaitAndProcessLoop();
        return 0;
    }
    tinto::ColorController controller;
    for (int i = 1; i < argc; ++i) {
        try {
            const long long result = runStep(controller, argv[i]);
            std::printf("%s -> %lld\n", argv[i], result);
        } catch (const std::exception& e) {
            std::printf("%s threw %s\n", argv[i], e.what());
            return 3;
        }
    }
    return 0;
}
