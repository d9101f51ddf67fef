/*
 * Carries out the install and uninstall console commands through a ServiceControlManager. Each
 * command opens the manager, then takes its steps in order; the first step that fails prints a
 * function name with its error code and ends the command. Uninstalling also stops a running
 * service and shows the progress before it deletes the service. Outcomes are only printed, since
 * neither command returns a value.
 */
#include "service_installer.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "files/executable_path.h"
#include "service_base.h"
#include "servicemanager/service_control.h"
#include "text/wide_text.h"
#include "win32/win32_errors.h"

using namespace vexa::servicemanager;

namespace tinto {

namespace {

// Prints the code as eight hex digits, so error 2 gives "0x00000002". A timeout gets a second
// line, because the code alone does not tell that the bus or systemd was slow.
void printFailure(const char* function, DWORD error) {
    std::printf("%s failed w/err 0x%08lx\n", function, static_cast<unsigned long>(error));
    if (error == vexa::win32::ERROR_TIMEOUT) {
        std::printf("The system bus or systemd did not answer in time.\n");
    }
}

// The manager takes UTF-8 names while the constant is wide. Using the constant that Run hands to
// the dispatcher keeps the installed name and the running name the same.
std::string serviceName() {
    return vexa::text::utf8FromWide(CServiceBase::kServiceName);
}

// Prints the stop progress once a second until the service has left
// SERVICE_STOP_PENDING.
void waitForStop(ServiceControlManager& manager, const std::string& name) {
    std::printf("Stopping %s.", name.c_str());
    // The text has no newline yet, so without the flush a buffered stdout would hold it back until
    // the wait is over.
    std::fflush(stdout);
    DWORD state = SERVICE_STOP_PENDING;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Ends when a query fails or the state is no longer stop pending; there is no limit on the
    // number of tries.
    while (manager.queryServiceState(name, state) == vexa::win32::ERROR_SUCCESS &&
           state == SERVICE_STOP_PENDING) {
        std::printf(".");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Any state but stopped counts as a failure, such as running, which CServiceBase::Stop reports
    // again when OnStop throws.
    if (state == SERVICE_STOPPED) {
        std::printf("\n%s is stopped.\n", name.c_str());
    } else {
        std::printf("\n%s failed to stop.\n", name.c_str());
    }
}

}  // namespace

void InstallService() {
    // This path is what the service will be started from, so an empty one ends the command before
    // anything is registered.
    const std::string programPath = vexa::executablePath();
    if (programPath.empty()) {
        printFailure("GetModuleFileName", vexa::win32::ERROR_FILE_NOT_FOUND);
        return;
    }
    std::unique_ptr<ServiceControlManager> manager;
    DWORD error = ServiceControlManager::open(manager);
    if (error != vexa::win32::ERROR_SUCCESS) {
        printFailure("OpenSCManager", error);
        return;
    }
    const std::string name = serviceName();
    error = manager->createService(name, vexa::text::utf8FromWide(CServiceBase::kDisplayName),
                                   programPath);
    if (error != vexa::win32::ERROR_SUCCESS) {
        printFailure("CreateService", error);
        return;
    }
    std::printf("%s is installed.\n", name.c_str());
}

void UninstallService() {
    std::unique_ptr<ServiceControlManager> manager;
    DWORD error = ServiceControlManager::open(manager);
    if (error != vexa::win32::ERROR_SUCCESS) {
        printFailure("OpenSCManager", error);
        return;
    }
    const std::string name = serviceName();
    // Fails before anything is stopped or deleted.
    error = manager->openService(name);
    if (error != vexa::win32::ERROR_SUCCESS) {
        printFailure("OpenService", error);
        return;
    }
    // A service that is not running goes on to the removal silently.
    if (manager->stopService(name) == vexa::win32::ERROR_SUCCESS) {
        waitForStop(*manager, name);
    }
    // Reached whatever waitForStop printed, as that function returns no result.
    error = manager->deleteService(name);
    if (error != vexa::win32::ERROR_SUCCESS) {
        printFailure("DeleteService", error);
        return;
    }
    std::printf("%s is removed.\n", name.c_str());
}

}  // namespace tinto
