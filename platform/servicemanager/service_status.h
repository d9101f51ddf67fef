// The service status record and its report to systemd: one sd_notify datagram
// "STATUS=<state> checkpoint=<n> wait_hint=<n> exit_code=<n>", with READY=1
// for SERVICE_RUNNING and STOPPING=1 for SERVICE_STOP_PENDING.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::servicemanager {

using DWORD = std::uint32_t;

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;
inline constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x40;
inline constexpr DWORD SERVICE_ACCEPT_SESSIONCHANGE = 0x80;

// Controls delivered to the control handler.
inline constexpr DWORD SERVICE_CONTROL_STOP = 0x1;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 0x5;
inline constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 0xB;
inline constexpr DWORD SERVICE_CONTROL_POWEREVENT = 0xD;
inline constexpr DWORD SERVICE_CONTROL_SESSIONCHANGE = 0xE;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

// "SERVICE_RUNNING" etc.; "SERVICE_STATE_<n>" for a value without a name.
std::string serviceStateName(DWORD state);

// The notification text of one status report.
std::string formatStatusNotification(const SERVICE_STATUS& status);

}  // namespace vexa::servicemanager
