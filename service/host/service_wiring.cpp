// Interim wiring until the colour controller and the command processor are
// merged: no commands are served and the re-apply sequence only logs.
#include "service_wiring.h"

#include "service_log.h"

namespace tinto {

namespace {

class PendingColorController : public ReapplyingColorController {
  public:
    std::wstring IniPath() const override { return L""; }
    void ReapplyColorSettings(vexa::servicemanager::DWORD delayMilliseconds) override {
        writeServiceLog(LogLevel::Info, L"ColorController::ReapplyColorSettings", L"delay %u",
                        static_cast<unsigned>(delayMilliseconds));
    }
};

}  // namespace

ColorControllerFactory colorControllerFactory() {
    return [] { return std::make_unique<PendingColorController>(); };
}

brenwick::BwCommandTable serviceCommandTable() {
    return {};
}

}  // namespace tinto
