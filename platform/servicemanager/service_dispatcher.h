// The service control dispatcher under systemd (StartServiceCtrlDispatcherW
// and the calls a service makes of it).
//
// The process's main thread runs an sd-event loop that owns the system-bus
// connection and delivers controls to the registered handler one at a time:
// SIGTERM is the stop control, logind's PrepareForShutdown(true) the shutdown
// control, and logind's and UPower's signals become power events and session
// changes (power_session_events.h). The service main function runs on a
// thread of its own; controls are held back until it has returned, so the
// handler never meets a service that is still starting. Bus subscriptions are
// in place before the service main function is called, so nothing sent after
// the service reports SERVICE_RUNNING is missed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "com/com_types.h"
#include "service_status.h"

namespace vexa::servicemanager {

// The service main function, given the argument vector (the service name).
using ServiceMainFunction = std::function<void(std::vector<std::wstring>& arguments)>;

// HandlerEx: control, event type, event data; returns a Win32 code.
using ControlHandler = std::function<DWORD(DWORD control, DWORD eventType, void* eventData)>;

// What the service hears of its system-bus connection besides the controls.
enum class BusChange {
    Unreachable,  // no connection at start: tried again until it answers (Restored)
    Lost,         // the connection ended while the service ran; it is re-opened
    Restored,     // (re-)opened: power and session notifications come (again)
};
using BusChangeHandler = std::function<void(BusChange change)>;

struct ServiceStatusHandleRecord;
using SERVICE_STATUS_HANDLE = ServiceStatusHandleRecord*;
using HPOWERNOTIFY = void*;
using HDEVNOTIFY = void*;

// Runs the dispatcher on the calling thread until the service has reported
// SERVICE_STOPPED and its service main function has returned: ERROR_SUCCESS.
// Without NOTIFY_SOCKET (not started by systemd) it fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063). Blocks SIGTERM in the
// calling thread (threads created later inherit that); call it before any
// other thread exists.
DWORD startServiceCtrlDispatcher(const std::wstring& serviceName, ServiceMainFunction serviceMain,
                                 BusChangeHandler busChange);

// Waits `delay` on the dispatcher's thread, unless a stop (SIGTERM) is asked
// for meanwhile: then it returns false at once, so that the stop comes first.
// A zero delay, or no dispatcher running, only sleeps and returns true.
bool sleepUnlessStopRequested(std::chrono::milliseconds delay);

// Whether the process was started by systemd as a notify service
// (NOTIFY_SOCKET is set), so that its standard output goes to the journal.
bool startedByServiceManager();

// Points standard output at /dev/null, so that what the process and its
// libraries print there does not reach the journal. Standard error is kept.
void discardStandardOutput();

// RegisterServiceCtrlHandlerExW. Null with `error` set when no dispatcher of
// that service runs.
SERVICE_STATUS_HANDLE registerServiceCtrlHandler(const std::wstring& serviceName,
                                                 ControlHandler handler, DWORD& error);

// SetServiceStatus: sends the status notification. Reporting SERVICE_STOPPED
// ends the dispatcher once the current control (if any) has returned. False
// when the notification could not be sent.
bool setServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);

// RegisterPowerSettingNotification for the lid switch, the one setting
// there is: null with `error` ERROR_SERVICE_DOES_NOT_EXIST (1060) when the
// bus answered at the start and UPower had no owner on it, and
// ERROR_INVALID_PARAMETER for any other setting. While the bus cannot be
// reached the registration succeeds and takes effect once it answers.
HPOWERNOTIFY registerPowerSettingNotification(SERVICE_STATUS_HANDLE handle, const GUID& setting,
                                              DWORD& error);

// RegisterDeviceNotificationW for all interface classes: device arrivals have
// no counterpart the service uses, so the registration always succeeds and
// nothing is ever delivered.
HDEVNOTIFY registerDeviceNotification(SERVICE_STATUS_HANDLE handle);
bool unregisterDeviceNotification(HDEVNOTIFY handle);

}  // namespace vexa::servicemanager
