/*
 * Turns a status record into the text that setServiceStatus hands to sd_notify. The states
 * SERVICE_RUNNING and SERVICE_STOP_PENDING add a second line that systemd acts on, while STATUS is
 * only for display.
 */
#include "service_status.h"

namespace vexa::servicemanager {

std::string serviceStateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return "SERVICE_STOPPED";
        case SERVICE_START_PENDING:
            return "SERVICE_START_PENDING";
        case SERVICE_STOP_PENDING:
            return "SERVICE_STOP_PENDING";
        case SERVICE_RUNNING:
            return "SERVICE_RUNNING";
        default:
            // State 7, for example, gives "SERVICE_STATE_7".
            return "SERVICE_STATE_" + std::to_string(state);
    }
}

std::string formatStatusNotification(const SERVICE_STATUS& status) {
    std::string text = "STATUS=" + serviceStateName(status.dwCurrentState) +
                       " checkpoint=" + std::to_string(status.dwCheckPoint) +
                       " wait_hint=" + std::to_string(status.dwWaitHint) +
                       " exit_code=" + std::to_string(status.dwWin32ExitCode);
    if (status.dwCurrentState == SERVICE_RUNNING) {
        // Newlines separate the assignments in a notification. A unit with Type=notify counts as
        // started only once READY=1 arrives.
        text += "\nREADY=1";
    } else if (status.dwCurrentState == SERVICE_STOP_PENDING) {
        text += "\nSTOPPING=1";
    }
    return text;
}

}  // namespace vexa::servicemanager
