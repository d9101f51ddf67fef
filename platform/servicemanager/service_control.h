// Installing, stopping and removing the service through systemd's D-Bus API
// (org.freedesktop.systemd1), in the steps of the Windows service control
// manager calls they stand for. A service is the unit
// R/etc/systemd/system/<name>.service.
//
// Every operation returns a Win32 code: ERROR_ACCESS_DENIED (5) for a caller
// that is not root or a request systemd refuses, ERROR_SERVICE_EXISTS (1073),
// ERROR_SERVICE_DOES_NOT_EXIST (1060), ERROR_SERVICE_NOT_ACTIVE (1062),
// RPC_S_SERVER_UNAVAILABLE (1722) when the bus or systemd cannot be reached,
// ERROR_TIMEOUT (1460) when the bus daemon or systemd did not answer in time.
//
// No wait is unbounded: the bus's greeting and every call wait at most
// systembus::kBusCallTimeout (2 s), except a reload of systemd's units, which
// runs every unit generator again and may take long (kDaemonReloadTimeout).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "service_status.h"
#include "systembus/system_bus.h"

namespace vexa::servicemanager {

inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// systemctl's own bound for daemon-reload: systemd gives each generator up to
// its default timeout of 90 s during a reload, and this is twice that. A
// systemd that does not answer at all is found out before, by open's 2 s
// ping.
inline constexpr std::chrono::seconds kDaemonReloadTimeout{180};

class ServiceControlManager {
  public:
    // OpenSCManagerW: the caller must be root, and systemd must be on the
    // system bus and answer it.
    static DWORD open(std::unique_ptr<ServiceControlManager>& manager);
    ServiceControlManager(const ServiceControlManager&) = delete;
    ServiceControlManager& operator=(const ServiceControlManager&) = delete;

    // CreateServiceW for an automatically started service of its own process:
    // writes the unit file of unitFileText() whole or not at all, then reloads systemd
    // and enables the unit. An existing unit file is left alone
    // (ERROR_SERVICE_EXISTS); when systemd refuses, the new file is removed.
    DWORD createService(const std::string& name, const std::string& displayName,
                        const std::string& programPath);

    // OpenServiceW: ERROR_SERVICE_DOES_NOT_EXIST without a unit file.
    DWORD openService(const std::string& name);

    // ControlService(SERVICE_CONTROL_STOP): asks systemd to stop the unit
    // when it is active; ERROR_SERVICE_NOT_ACTIVE when it is not.
    DWORD stopService(const std::string& name);

    // QueryServiceStatus: the unit's ActiveState as a service state
    // (deactivating: SERVICE_STOP_PENDING; inactive, failed or not loaded:
    // SERVICE_STOPPED; activating: SERVICE_START_PENDING; else SERVICE_RUNNING).
    DWORD queryServiceState(const std::string& name, DWORD& state);

    // DeleteService: disables the unit, deletes its file and reloads systemd.
    DWORD deleteService(const std::string& name);

  private:
    explicit ServiceControlManager(systembus::Bus bus) : bus_(std::move(bus)) {}
    // A call of systemd's manager; `timeout` zero: the connection's bound.
    DWORD callManager(const char* method, std::chrono::microseconds timeout, const char* types,
                      ...);
    DWORD readActiveState(const std::string& name, std::string& activeState);

    systembus::Bus bus_;
};

// The unit file's path for a service name.
std::string unitFilePath(const std::string& name);

// The unit file's text: a notify service started at boot, run in a sandbox
// that leaves open only what the service's features use, with write access
// to the program's folder. The package ships the same text. Empty when the
// program path cannot be written into the unit safely (control characters).
std::string unitFileText(const std::string& displayName, const std::string& programPath);

// The service state an ActiveState value stands for.
DWORD serviceStateOfActiveState(const std::string& activeState);

}  // namespace vexa::servicemanager
