#include "service_wiring.h"

#include "color_controller.h"
#include "colord_apply.h"
#include "command_access.h"

namespace tinto {
namespace {

// The service's colour controller as the power and session handling uses it.
class EventColorController : public ReapplyingColorController {
  public:
    std::wstring IniPath() const override { return controller_.iniPath; }
    // One re-application spends colord's budget of one apply.
    void ReapplyColorSettings(DWORD delayMilliseconds) override {
        const vexa::displays::ColordApplyScope oneApply;
        controller_.ReapplyColorSettings(delayMilliseconds);
    }

  private:
    ColorController controller_;
};

}  // namespace

ColorControllerFactory colorControllerFactory() {
    return [] { return std::make_unique<EventColorController>(); };
}

brenwick::BwCommandTable serviceCommandTable() {
    return brenwick::BwClientCommandProcessor::ColorCommands();
}

brenwick::BwCommandGate serviceCommandGate() {
    return commandGate(colorCommandAccess(), activeSessionUser);
}

}  // namespace tinto
