// TintoSvc's process entry: installs or removes the service, or runs it
// under systemd.
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "desktop_reapplication.h"
#include "pipe_server.h"
#include "service_installer.h"
#include "service_instance.h"
#include "service_wiring.h"
#include "servicemanager/service_dispatcher.h"

namespace {

void printUsage() {
    std::printf("Parameters:\n");
    std::printf(" -install  to install the service.\n");
    std::printf(" -remove   to remove the service.\n");
}

void runService(std::unique_ptr<tinto::ServiceLog> log) {
    tinto::CServiceInstance service(std::move(log), tinto::colorControllerFactory(),
                                    std::make_unique<brenwick::BwClientCommandProcessor>(
                                        tinto::serviceCommandTable(), tinto::serviceCommandGate()));
    const tinto::DesktopReapplication desktops;
    const auto error = tinto::CServiceBase::Run(service);
    if (error != 0) {
        std::printf("Service failed to run w/err 0x%08lx\n", static_cast<unsigned long>(error));
        return;
    }
    if (!service.WorkerStopped()) {
        // Stopped by the shutdown control: the pipe server was not stopped
        // and the system is going down. Every file is already whole (log
        // lines are written one by one), so the process ends here.
        std::fflush(stdout);
        std::_Exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<tinto::ServiceLog> log = tinto::createServiceLog();
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
        const char* option = argv[1] + 1;
        if (::strcasecmp(option, "install") == 0) {
            tinto::InstallService();
        } else if (::strcasecmp(option, "remove") == 0) {
            tinto::UninstallService();
        }
        return 0;
    }
    // Under systemd the standard output is the journal, which gets one line
    // at the start and one at the stop (the event-log entries); the usage
    // text and the colour engine's detail lines only with the Debug switch.
    if (vexa::servicemanager::startedByServiceManager() && !tinto::isServiceLogDebugOn()) {
        vexa::servicemanager::discardStandardOutput();
    } else {
        printUsage();
        std::fflush(stdout);
    }
    runService(std::move(log));
    return 0;
}
