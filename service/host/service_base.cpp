/*
 * Connects the dispatcher's plain callbacks to one service object. Run stores the object in a
 * process-wide pointer, and the static main function and control handler read it back to find
 * their instance. The main function first gets a status handle, then a device notification, and
 * only then calls Start. Start and the handler's controls go through wrappers that call the
 * virtual operation, catch what it throws and log it. Status reports go through SetServiceStatus,
 * which keeps the last state in status_.
 */
#include "service_base.h"

#include "win32/win32_errors.h"

using namespace vexa::servicemanager;
using vexa::eventlog::EventType;

namespace tinto {

namespace {

// Not owned: Run sets it, and the destructor of the same object clears it.
CServiceBase* currentService = nullptr;

// Only the dispatcher's threads report, one at a time, so no lock.
DWORD checkPoint = 1;

// What the service main function reports when it cannot run the service.
constexpr wchar_t kRegisterHandlerFunction[] = L"RegisterServiceCtrlHandlerEx";
constexpr wchar_t kRegisterDeviceFunction[] = L"RegisterDeviceNotification";

}  // namespace

CServiceBase* currentServiceObject() {
    return currentService;
}

// The status is only stored here; nothing can be reported until ServiceMain has obtained a status
// handle.
CServiceBase::CServiceBase(std::unique_ptr<ServiceLog> log)
    : log_(std::move(log)),
      status_{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, kControlsAccepted, 0, 0, 0, 0} {}

CServiceBase::~CServiceBase() {
    // Only the object that Run registered clears the pointer, so destroying another instance
    // leaves the running service reachable.
    if (currentService == this) {
        currentService = nullptr;
    }
}

DWORD CServiceBase::Run(CServiceBase& service) {
    // Must be set before the dispatcher starts: ServiceMain and ServiceCtrlHandler dereference the
    // pointer without a null check.
    currentService = &service;
    return startServiceCtrlDispatcher(kServiceName, ServiceMain, LogBusChange);
}

// Goes to the service log, not the event log, and leaves the service state alone: a lost bus does
// not stop the service. The lines carry the name of Run, the call during which the dispatcher
// reports these changes.
void CServiceBase::LogBusChange(BusChange change) {
    constexpr wchar_t kFunction[] = L"CServiceBase::Run";
    switch (change) {
        case BusChange::Unreachable:
            writeServiceLog(LogLevel::Error, kFunction,
                            L"The system bus cannot be reached: no power or session events "
                            L"until it answers.");
            break;
        case BusChange::Lost:
            writeServiceLog(LogLevel::Error, kFunction,
                            L"The system bus connection ended: no power or session events until "
                            L"it is back.");
            break;
        case BusChange::Restored:
            writeServiceLog(LogLevel::Info, kFunction,
                            L"The system bus connection is back: power and session events "
                            L"again.");
            break;
    }
}

void CServiceBase::ServiceMain(std::vector<std::wstring>& arguments) {
    CServiceBase& service = *currentService;
    DWORD error = 0;
    service.statusHandle_ = registerServiceCtrlHandler(service.name_, ServiceCtrlHandler, error);
    if (service.statusHandle_ == nullptr) {
        // Without a status handle nothing can be reported; the dispatcher
        // ends when this function returns without a handler.
        service.WriteErrorLogEntry(kRegisterHandlerFunction, error);
        return;
    }
    // Needs the status handle as its recipient, so it comes after the handler registration.
    service.deviceNotify_ = registerDeviceNotification(service.statusHandle_);
    if (service.deviceNotify_ == nullptr) {
        // The call hands back only a handle and no error code, so ERROR_INVALID_HANDLE serves as
        // both the logged error and the exit code.
        service.WriteErrorLogEntry(kRegisterDeviceFunction, vexa::win32::ERROR_INVALID_HANDLE);
        service.SetServiceStatus(SERVICE_STOPPED, vexa::win32::ERROR_INVALID_HANDLE);
        return;
    }
    // The entries point into the strings of `arguments`, so they are valid only while that vector
    // is unchanged, which covers the call to Start.
    std::vector<wchar_t*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    // The closing null is not counted in argc: two arguments give argc 2 and three entries.
    argv.push_back(nullptr);
    service.Start(static_cast<DWORD>(arguments.size()), argv.data());
}

// Returns ERROR_SUCCESS for an unknown control too, and also when an operation failed: the wrapper
// has by then logged the failure, and it shows in the log and the status, not in this result.
DWORD CServiceBase::ServiceCtrlHandler(DWORD control, DWORD eventType, void* eventData) {
    CServiceBase& service = *currentService;
    switch (control) {
        case SERVICE_CONTROL_STOP:
            service.Stop();
            break;
        case SERVICE_CONTROL_SHUTDOWN:
            service.Shutdown();
            break;
        case SERVICE_CONTROL_POWEREVENT:
            service.PowerEvent(eventType, eventData);
            break;
        case SERVICE_CONTROL_SESSIONCHANGE:
            service.SessionChange(eventType, eventData);
            break;
        default:
            break;
    }
    return vexa::win32::ERROR_SUCCESS;
}

// Running is reported only after OnStart returns, so an override must not return before the
// service is usable. A thrown DWORD becomes the exit code: 5 is logged as "Service Start failed
// w/err 0x00000005" and reported with SERVICE_STOPPED.
void CServiceBase::Start(DWORD argc, wchar_t** argv) {
    try {
        SetServiceStatus(SERVICE_START_PENDING);
        OnStart(argc, argv);
        SetServiceStatus(SERVICE_RUNNING);
    } catch (DWORD error) {
        WriteErrorLogEntry(L"Service Start", error);
        SetServiceStatus(SERVICE_STOPPED, error);
    } catch (...) {
        WriteEventLogEntry(L"Service failed to start.", EventType::Error);
        SetServiceStatus(SERVICE_STOPPED);
    }
}

void CServiceBase::Stop() {
    // Read before the pending report overwrites dwCurrentState. If OnStop throws while the service
    // was running, SERVICE_RUNNING is reported again.
    const DWORD originalState = status_.dwCurrentState;
    try {
        unregisterDeviceNotification(deviceNotify_);
        SetServiceStatus(SERVICE_STOP_PENDING);
        OnStop();
        SetServiceStatus(SERVICE_STOPPED);
    } catch (DWORD error) {
        WriteErrorLogEntry(L"Service Stop", error);
        SetServiceStatus(originalState);
    } catch (...) {
        WriteEventLogEntry(L"Service failed to stop.", EventType::Error);
        SetServiceStatus(originalState);
    }
}

// Makes no pending report; when OnShutdown throws, the last reported state stays in force.
void CServiceBase::Shutdown() {
    try {
        OnShutdown();
        SetServiceStatus(SERVICE_STOPPED);
    } catch (DWORD error) {
        WriteErrorLogEntry(L"Service Shutdown", error);
    } catch (...) {
        WriteEventLogEntry(L"Service failed to shut down.", EventType::Error);
    }
}

// A failed event is logged and dropped: it changes no status, so the service keeps running.
// SessionChange follows the same rule.
void CServiceBase::PowerEvent(DWORD eventType, void* eventData) {
    try {
        OnPowerEvent(eventType, eventData);
    } catch (DWORD error) {
        WriteErrorLogEntry(L"Service PowerEvent", error);
    } catch (...) {
        WriteEventLogEntry(L"Service failed PowerEvent.", EventType::Error);
    }
}

void CServiceBase::SessionChange(DWORD eventType, void* eventData) {
    try {
        OnSessionChange(eventType, eventData);
    } catch (DWORD error) {
        WriteErrorLogEntry(L"Service SessionChange", error);
    } catch (...) {
        WriteEventLogEntry(L"Service failed SessionChange.", EventType::Error);
    }
}

// Returning without throwing counts as success, so a derived class overrides just the operations
// it needs.
void CServiceBase::OnStart(DWORD, wchar_t**) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}
void CServiceBase::OnPowerEvent(DWORD, void*) {}
void CServiceBase::OnSessionChange(DWORD, void*) {}

void CServiceBase::SetServiceStatus(DWORD state, DWORD win32ExitCode) {
    status_.dwCurrentState = state;
    status_.dwWin32ExitCode = win32ExitCode;
    status_.dwWaitHint = 0;
    // The counter moves only on reports other than running and stopped, and is not reset between
    // them: start pending carries 1, running 0, a later stop pending 2, stopped 0.
    status_.dwCheckPoint =
        (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkPoint++;
    setServiceStatus(statusHandle_, status_);
}

void CServiceBase::WriteEventLogEntry(const wchar_t* message, EventType type) {
    vexa::eventlog::reportEvent(name_, type, message);
}

// The text passes through formatLogMessage and so is cut to that function's length limit.
void CServiceBase::WriteErrorLogEntry(const wchar_t* function, DWORD error) {
    const std::wstring message =
        formatLogMessage(L"%ls failed w/err 0x%08lx", function, static_cast<unsigned long>(error));
    WriteEventLogEntry(message.c_str(), EventType::Error);
}

}  // namespace tinto
