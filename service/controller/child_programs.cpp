// Child programs: vexgpucmd in the active user's session, vexfw with full
// rights, each waited for without time-out.
#include "color_controller.h"
#include "process/child_process.h"
#include "service_log.h"
#include "session/session_launch.h"
#include "text/wide_text.h"

namespace tinto {
namespace {

// Programs are started along two paths. Command lines go through CreateProcessInActiveSession and
// need an active session, while RunElevatedAndWait starts vexfw directly from an argument list.
// Both paths block the calling thread until the child exits and hand its signed exit code back as
// a DWORD, but they report a failed start differently.
constexpr wchar_t kLaunchWithoutUIAndWait[] = L"ColorController::LaunchWithoutUIAndWait";
constexpr wchar_t kCheckBinFile[] = L"ColorController::CheckBinFile";
constexpr wchar_t kRefreshBinFile[] = L"ColorController::RefreshBinFile";

}  // namespace

bool ColorController::CreateProcessInActiveSession(const std::wstring& commandLine,
                                                   LaunchToken token, ChildProcess& child) {
    // Any token other than UserToken selects the root identity. The caller's child record is
    // filled in only after a successful start.
    const auto identity = token == LaunchToken::UserToken
                              ? vexa::session::SessionIdentity::SessionUser
                              : vexa::session::SessionIdentity::Root;
    pid_t pid = 0;
    if (vexa::session::startInActiveSession(commandLine, identity, pid) != 0) {
        return false;
    }
    child.processId = pid;
    return true;
}

// A failed start gives 0, the same value as a child that exits with 0, so only the log tells the
// two apart. A negative code keeps its bits: -4 is returned as 0xFFFFFFFC.
DWORD ColorController::LaunchWithoutUIAndWait(const std::wstring& commandLine, LaunchToken token) {
    ChildProcess child;
    if (!CreateProcessInActiveSession(commandLine, token, child)) {
        writeServiceLog(LogLevel::Info, kLaunchWithoutUIAndWait, L"CreateProcess failed");
        return 0;
    }
    writeServiceLog(LogLevel::Info, kLaunchWithoutUIAndWait, L"CreateProcess succeed");
    const std::int32_t exitCode = vexa::process::waitForExit(child.processId);
    writeServiceLog(LogLevel::Info, kLaunchWithoutUIAndWait, L"CreateProcess exitCode: %d",
                    exitCode);
    return static_cast<DWORD>(exitCode);
}

DWORD ColorController::RunElevatedAndWait(const std::wstring& file, const std::wstring& parameter) {
    // The service runs as root: its own identity is the elevated one.
    vexa::process::LaunchRequest request;
    // The file is both the program and its first argument, and the parameter stays a separate
    // element, so it needs no quoting.
    request.argv = {vexa::text::utf8FromWide(file), vexa::text::utf8FromWide(parameter)};
    request.environment = vexa::process::environmentWith({});
    pid_t pid = 0;
    if (vexa::process::startProcess(request, pid) != 0) {
        return kElevatedNotStarted;
    }
    return static_cast<DWORD>(vexa::process::waitForExit(pid));
}

// The exit code is only logged, so callers carry on whatever the check reports; RefreshBinFile
// returns its code.
void ColorController::CheckBinFile() {
    const DWORD exitCode = RunElevatedAndWait(fwToolPath, L"-CheckStatus");
    writeServiceLog(LogLevel::Info, kCheckBinFile, L"CheckBinFile -CheckStatus");
    writeServiceLog(LogLevel::Info, kCheckBinFile, L"CheckBinFile exitCode: %x", exitCode);
}

DWORD ColorController::RefreshBinFile() {
    const DWORD exitCode = RunElevatedAndWait(fwToolPath, L"-GetbyDefault");
    writeServiceLog(LogLevel::Info, kRefreshBinFile, L"RefreshBinFile -GetbyDefault");
    writeServiceLog(LogLevel::Info, kRefreshBinFile, L"RefreshBinFile exitCode: %x", exitCode);
    return exitCode;
}

}  // namespace tinto
