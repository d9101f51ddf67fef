// The service object's base: its fields, its virtual operations, the status
// reports, the event-log entries and the control wrappers that turn a
// failure of an operation into an event-log entry and a status report.
//
// The service's operations report a Win32 failure by throwing the code as a
// DWORD; the wrappers catch it, and separately any other exception.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "eventlog/event_log.h"
#include "service_log.h"
#include "servicemanager/service_dispatcher.h"
#include "servicemanager/service_status.h"

namespace tinto {

using vexa::servicemanager::DWORD;

class CServiceBase {
  public:
    // Takes the service log (null when logging is off).
    explicit CServiceBase(std::unique_ptr<ServiceLog> log);
    virtual ~CServiceBase();
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;

    // Makes `service` the current service object and runs the dispatcher
    // until the service has stopped. ERROR_SUCCESS, or the dispatcher's error
    // (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when not started by systemd).
    static DWORD Run(CServiceBase& service);

    static constexpr wchar_t kServiceName[] = L"TintoSvc";
    static constexpr wchar_t kDisplayName[] = L"Vexa Display Color Controller Service";
    static constexpr DWORD kControlsAccepted = vexa::servicemanager::SERVICE_ACCEPT_STOP |
                                               vexa::servicemanager::SERVICE_ACCEPT_SHUTDOWN |
                                               vexa::servicemanager::SERVICE_ACCEPT_POWEREVENT |
                                               vexa::servicemanager::SERVICE_ACCEPT_SESSIONCHANGE;

    // The control wrappers (run by the service main function and the control
    // handler).
    void Start(DWORD argc, wchar_t** argv);
    void Stop();
    void Shutdown();
    void PowerEvent(DWORD eventType, void* eventData);
    void SessionChange(DWORD eventType, void* eventData);

  protected:
    virtual void OnStart(DWORD argc, wchar_t** argv);
    virtual void OnStop();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();
    virtual void OnPowerEvent(DWORD eventType, void* eventData);
    virtual void OnSessionChange(DWORD eventType, void* eventData);

    // Reports `state`; the checkpoint is 0 for running and stopped, else the
    // process's next checkpoint (the first pending report carries 1).
    void SetServiceStatus(DWORD state, DWORD win32ExitCode = 0);

    void WriteEventLogEntry(const wchar_t* message, vexa::eventlog::EventType type);
    // "<function> failed w/err 0x%08lx" as an error entry.
    void WriteErrorLogEntry(const wchar_t* function, DWORD error);

    std::unique_ptr<ServiceLog> log_;
    const wchar_t* name_ = kServiceName;
    vexa::servicemanager::SERVICE_STATUS status_;
    vexa::servicemanager::SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    vexa::servicemanager::HDEVNOTIFY deviceNotify_ = nullptr;

  private:
    static void ServiceMain(std::vector<std::wstring>& arguments);
    static DWORD ServiceCtrlHandler(DWORD control, DWORD eventType, void* eventData);
    static void LogBusChange(vexa::servicemanager::BusChange change);
};

// The current service object: set by Run, reached by the service main
// function, the control handler and the wrappers.
CServiceBase* currentServiceObject();

}  // namespace tinto
