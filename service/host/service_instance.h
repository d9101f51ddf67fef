// The TintoSvc service object: starts the pipe server on a worker thread of
// its own, stops it, and re-applies the colour settings when the lid opens or
// a user logs on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "color_controller_slot.h"
#include "pipe_server.h"
#include "service_base.h"

namespace tinto {

class CServiceInstance : public CServiceBase {
  public:
    CServiceInstance(std::unique_ptr<ServiceLog> log, ColorControllerFactory newColorController,
                     std::unique_ptr<brenwick::BwClientCommandProcessor> pipeServer);
    ~CServiceInstance() override;

    // RegisterPowerSettingNotification for the lid switch, with its log lines.
    static vexa::servicemanager::HPOWERNOTIFY RegisterWindowPowerSettingNotification(
        vexa::servicemanager::SERVICE_STATUS_HANDLE recipient);

    // Whether ServiceWorkerThread has ended (it runs on after a shutdown).
    bool WorkerStopped();

    // The logon delay in milliseconds for a "DelayStart"/"Second" value read
    // as a signed number of seconds: negative counts as 0 s, more than 300 s
    // as 300 s, so that a typo cannot hold the stop control for hours.
    static DWORD LogonDelayMilliseconds(std::uint32_t secondsValue);

    // The current colour controller, null when there is none.
    ReapplyingColorController* CurrentColorController() const { return currentController_.get(); }

  protected:
    void OnStart(DWORD argc, wchar_t** argv) override;
    void OnStop() override;
    void OnPowerEvent(DWORD eventType, void* eventData) override;
    void OnSessionChange(DWORD eventType, void* eventData) override;

  private:
    void ServiceWorkerThread();
    void SignalWorkerStopped();
    void OnLidOpened();
    void OnLogon();

    ColorControllerFactory newColorController_;
    std::unique_ptr<brenwick::BwClientCommandProcessor> pipeServer_;
    // Created, replaced and used only on the dispatcher thread.
    std::unique_ptr<ReapplyingColorController> currentController_;

    // The worker-stopped event: manual reset, signalled once the pipe loop
    // has ended.
    std::mutex workerLock_;
    std::condition_variable workerStoppedChanged_;
    bool workerStopped_ = false;
};

}  // namespace tinto
