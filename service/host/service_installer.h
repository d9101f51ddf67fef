// The console commands of TintoSvc: install and remove the service, printing
// the outcome.
#pragma once

namespace tinto {

// Registers the service to start at boot from this program's path.
void InstallService();

// Stops the service when it runs, waiting for it, and deletes it.
void UninstallService();

}  // namespace tinto
