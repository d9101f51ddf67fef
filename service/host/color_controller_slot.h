// What the power and session handling needs of a colour controller: the
// configuration file it reads and the re-apply sequence. The service's
// process-wide current controller is held behind this, so the handling can be
// tried with a recording controller.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "servicemanager/service_status.h"

namespace tinto {

class ReapplyingColorController {
  public:
    virtual ~ReapplyingColorController() = default;
    // The configuration file ("TintoSvcConfiguration.ini" beside the service).
    virtual std::wstring IniPath() const = 0;
    // Waits `delayMilliseconds`, then re-applies the stored colour settings.
    virtual void ReapplyColorSettings(vexa::servicemanager::DWORD delayMilliseconds) = 0;
};

// Creates a new colour controller (ColorController construction).
using ColorControllerFactory = std::function<std::unique_ptr<ReapplyingColorController>()>;

}  // namespace tinto
