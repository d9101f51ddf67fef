/*
 * Runs the pipe server on a detached worker thread while the dispatcher's calls handle start,
 * stop, power and session events. OnStart launches the worker and returns once the server listens;
 * OnStop ends the server's work and then waits for the worker's signal, which is a flag guarded by
 * a mutex. A lid opening re-applies the colour settings at once with the current controller, and a
 * logon does so with a new controller after a configured delay. The constructor publishes the
 * service log for the whole process and the destructor withdraws it.
 */
#include "service_instance.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "inifile/profile_file.h"
#include "powersession/power_session_types.h"
#include "win32/win32_errors.h"

using namespace vexa::powersession;
using vexa::eventlog::EventType;
using vexa::servicemanager::HPOWERNOTIFY;
using vexa::servicemanager::SERVICE_STATUS_HANDLE;

namespace tinto {

namespace {

// Registered at most once per process, never unregistered.
HPOWERNOTIFY powerSettingNotification = nullptr;

constexpr std::int32_t kDefaultLogonDelaySeconds = 3;
constexpr std::int32_t kLongestLogonDelaySeconds = 300;

constexpr wchar_t kPowerFunction[] = L"OnPowerEvent";
constexpr wchar_t kSessionFunction[] = L"OnSessionChange";

// Null for an event without a name here; OnPowerEvent then logs only the numbers.
const wchar_t* powerEventName(DWORD eventType) {
    switch (eventType) {
        case PBT_APMSUSPEND:
            return L"PBT_APMSUSPEND";
        case PBT_APMRESUMESUSPEND:
            return L"PBT_APMRESUMESUSPEND";
        case PBT_APMRESUMEAUTOMATIC:
            return L"PBT_APMRESUMEAUTOMATIC";
        case PBT_POWERSETTINGCHANGE:
            return L"PBT_POWERSETTINGCHANGE";
        default:
            return nullptr;
    }
}

// The table relies on the event codes being consecutive and in this order: WTS_CONSOLE_CONNECT
// gives index 0 and WTS_SESSION_TERMINATE index 10. The range check comes before the lookup, so
// other codes give null.
const wchar_t* sessionEventName(DWORD eventType) {
    static constexpr const wchar_t* kNames[] = {
        L"WTS_CONSOLE_CONNECT",   L"WTS_CONSOLE_DISCONNECT", L"WTS_REMOTE_CONNECT",
        L"WTS_REMOTE_DISCONNECT", L"WTS_SESSION_LOGON",      L"WTS_SESSION_LOGOFF",
        L"WTS_SESSION_LOCK",      L"WTS_SESSION_UNLOCK",     L"WTS_SESSION_REMOTE_CONTROL",
        L"WTS_SESSION_CREATE",    L"WTS_SESSION_TERMINATE",
    };
    return eventType >= WTS_CONSOLE_CONNECT && eventType <= WTS_SESSION_TERMINATE
               ? kNames[eventType - WTS_CONSOLE_CONNECT]
               : nullptr;
}

// The setting's GUID is compared first, because the meaning of Data depends on the setting. For
// the lid switch a first byte of 1 means open and 0 closed.
bool isLidOpening(const void* eventData) {
    if (eventData == nullptr) {
        return false;
    }
    const auto& setting = *static_cast<const POWERBROADCAST_SETTING*>(eventData);
    return setting.PowerSetting == GUID_LIDSWITCH_STATE_CHANGE && setting.Data[0] == 1;
}

}  // namespace

CServiceInstance::CServiceInstance(std::unique_ptr<ServiceLog> log,
                                   ColorControllerFactory newColorController,
                                   std::unique_ptr<brenwick::BwClientCommandProcessor> pipeServer)
    : CServiceBase(std::move(log)),
      newColorController_(std::move(newColorController)),
      pipeServer_(std::move(pipeServer)) {
    // Lends the pointer while log_ keeps ownership. Lines written through writeServiceLog before
    // this call are dropped, so it precedes the first one.
    publishServiceLog(log_.get());
    writeServiceLog(LogLevel::Info, L"CServiceInstance", L"Enter CServiceInstance");
}

// Runs before the base class destroys log_, so the process-wide pointer is cleared while the log
// still exists.
CServiceInstance::~CServiceInstance() {
    publishServiceLog(nullptr);
}

// A failure is only a warning, and null goes back to the caller: the service starts all the same,
// without notifications for the lid switch.
HPOWERNOTIFY CServiceInstance::RegisterWindowPowerSettingNotification(
    SERVICE_STATUS_HANDLE recipient) {
    constexpr wchar_t kFunction[] = L"CServiceInstance::RegisterWindowPowerSettingNotification";
    writeServiceLog(LogLevel::Info, kFunction, L"RegisterWindowPowerSettingNotification(), BEGIN");
    DWORD error = 0;
    const HPOWERNOTIFY result = vexa::servicemanager::registerPowerSettingNotification(
        recipient, GUID_LIDSWITCH_STATE_CHANGE, error);
    writeServiceLog(LogLevel::Info, kFunction, L"RegisterWindowPowerSettingNotification(), END");
    if (result == nullptr) {
        writeServiceLog(LogLevel::Warning, kFunction,
                        L"RegisterWindowPowerSettingNotification Failed: %d",
                        static_cast<int>(error));
    }
    return result;
}

void CServiceInstance::OnStart(DWORD, wchar_t**) {
    WriteEventLogEntry(L"Zelto Service in OnStart", EventType::Information);
    writeServiceLog(LogLevel::Info, L"OnStart", L"Zelto Service in OnStart");
    // Stays null after a failed registration, so a later OnStart would try again.
    if (powerSettingNotification == nullptr) {
        powerSettingNotification = RegisterWindowPowerSettingNotification(statusHandle_);
    }
    try {
        // Detached, so nobody can join it: OnStop waits for workerStopped_ instead. The thread
        // uses `this`, so the instance must outlive it.
        std::thread([this] { ServiceWorkerThread(); }).detach();
    } catch (const std::system_error& e) {
        // Start keeps the code only of a thrown DWORD, so the system error is translated; left as
        // it is, it would be logged without its number.
        throw vexa::win32::errnoToWin32(e.code().value());
    }
    // Running is reported only once a client can connect.
    const DWORD listening = pipeServer_->WaitUntilListening();
    // Thrown to Start, which logs the code and reports the service stopped with it.
    if (listening != vexa::win32::ERROR_SUCCESS) {
        throw listening;
    }
}

void CServiceInstance::ServiceWorkerThread() {
    writeServiceLog(LogLevel::Info, L"ServiceWorkerThread", L"ServiceWorkerThread Enter");
    // An exception that leaves a thread's function ends the whole process, so it is caught here.
    // Both paths go on to the signal below, without which OnStop would wait forever.
    try {
        pipeServer_->WaitAndProcessLoop();
    } catch (const std::exception& e) {
        // The pipe could not be created: OnStart reports the failure.
        const std::string what = e.what();
        // The text is passed as an argument and not as the format, so a percent sign in it does no
        // harm.
        writeServiceLog(LogLevel::Exception, L"ServiceWorkerThread", L"%ls",
                        std::wstring(what.begin(), what.end()).c_str());
    }
    // The last line before the signal: once OnStop sees it, the process may
    // end and take the log with it.
    writeServiceLog(LogLevel::Info, L"ServiceWorkerThread", L"ServiceWorkerThread End");
    SignalWorkerStopped();
}

void CServiceInstance::SignalWorkerStopped() {
    // Notified under the lock: OnStop's return may end the instance, and with
    // it this condition variable, as soon as the lock is free.
    const std::lock_guard<std::mutex> hold(workerLock_);
    // Never set back to false, so a wait that begins after the worker has ended returns at once.
    workerStopped_ = true;
    workerStoppedChanged_.notify_all();
}

bool CServiceInstance::WorkerStopped() {
    const std::lock_guard<std::mutex> hold(workerLock_);
    return workerStopped_;
}

void CServiceInstance::OnStop() {
    WriteEventLogEntry(L"Zelto Service in OnStop", EventType::Information);
    // Dropped on the dispatcher thread, the only one that uses the controller.
    currentController_.reset();
    // No new client, then no new request: a command in progress still ends
    // with its effect stored and its reply sent before the stop is reported.
    // Idle clients keep their connections until the process ends, which
    // closes them all at once.
    pipeServer_->StopLoop();
    pipeServer_->StopAnswering();
    pipeServer_->WaitForCommands();
    std::unique_lock<std::mutex> hold(workerLock_);
    // The predicate is checked before sleeping and after each wake-up, so neither a signal sent
    // earlier nor a spurious wake-up misleads it. The wait has no time limit.
    workerStoppedChanged_.wait(hold, [this] { return workerStopped_; });
}

void CServiceInstance::OnPowerEvent(DWORD eventType, void* eventData) {
    writeServiceLog(LogLevel::Info, kPowerFunction, L"OnPowerEvent Enter");
    // Logs the address of the data, cut to its low 32 bits, not its contents.
    writeServiceLog(LogLevel::Info, kPowerFunction, L"event_type %x event_data %x", eventType,
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(eventData)));
    if (const wchar_t* name = powerEventName(eventType)) {
        writeServiceLog(LogLevel::Info, kPowerFunction, L"%ls", name);
    }
    // The event type is tested first, because only for this event is the data read as a
    // POWERBROADCAST_SETTING.
    if (eventType == PBT_POWERSETTINGCHANGE && isLidOpening(eventData)) {
        OnLidOpened();
    }
    writeServiceLog(LogLevel::Info, kPowerFunction, L"OnPowerEvent End");
}

// Reuses the controller of the last logon if there is one and creates one only when needed. The
// delay is 0, unlike at logon.
void CServiceInstance::OnLidOpened() {
    writeServiceLog(LogLevel::Info, L"CServiceInstance::OnPowerEvent", L"Lid open event");
    if (!currentController_) {
        currentController_ = newColorController_();
    }
    currentController_->ReapplyColorSettings(0);
}

void CServiceInstance::OnSessionChange(DWORD eventType, void* eventData) {
    // Missing data counts as session 0. The id is only logged, under the label event_data; it does
    // not select whose settings are applied.
    const DWORD sessionId =
        eventData == nullptr ? 0 : static_cast<WTSSESSION_NOTIFICATION*>(eventData)->dwSessionId;
    writeServiceLog(LogLevel::Info, kSessionFunction, L"OnSessionChange Enter");
    writeServiceLog(LogLevel::Info, kSessionFunction, L"event_type %x event_data %x", eventType,
                    sessionId);
    if (const wchar_t* name = sessionEventName(eventType)) {
        writeServiceLog(LogLevel::Info, kSessionFunction, L"%ls", name);
    }
    if (eventType == WTS_SESSION_LOGON) {
        OnLogon();
    }
}

// The factory runs before the old controller is destroyed, so if it throws, the old one stays in
// place and the SessionChange wrapper logs the failure.
void CServiceInstance::OnLogon() {
    // The new controller replaces the current one before it is used.
    currentController_ = newColorController_();
    const std::wstring iniPath = currentController_->IniPath();
    // The file is read at each logon, so an edited delay takes effect without a restart. The
    // default of 3 gives 3000 ms.
    const DWORD delay = LogonDelayMilliseconds(vexa::inifile::readProfileInt(
        L"DelayStart", L"Second", kDefaultLogonDelaySeconds, iniPath));
    currentController_->ReapplyColorSettings(delay);
}

DWORD CServiceInstance::LogonDelayMilliseconds(std::uint32_t secondsValue) {
    // The signed view turns 4294967295 into -1, which then counts as 0. In the same way 500 is cut
    // to 300 and returned as 300000, the largest result, so the multiplication cannot overflow.
    std::int32_t seconds = static_cast<std::int32_t>(secondsValue);
    if (seconds < 0) {
        seconds = 0;
    } else if (seconds > kLongestLogonDelaySeconds) {
        seconds = kLongestLogonDelaySeconds;
    }
    return static_cast<DWORD>(seconds) * 1000;
}

}  // namespace tinto
