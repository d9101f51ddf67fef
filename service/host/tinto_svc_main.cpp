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

namespace {

void printUsage() {
    std::printf("Parameters:\n");
    std::printf(" -install  to install the service.\n");
    std::printf(" -remove   to remove the service.\n");
}

void runService(std::unique_ptr<tinto::ServiceLog> log) {
    tinto::CServiceInstance service(
        std::move(log), tinto::colorControllerFactory(),
        std::make_unique<brenwick::BwClientCommandProcessor>(tinto::serviceCommandTable()));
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
    // A client that was connected at the stop is served until it leaves.
    service.WaitForPipeClients();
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
    printUsage();
    std::fflush(stdout);
    runService(std::move(log));
    return 0;
}
