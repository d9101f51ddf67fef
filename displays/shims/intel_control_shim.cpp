// The display shim of the graphics control object ("IgfxExt.CUIExternal"):
// the control object over the display colour backend that display.conf
// chooses, answering for the internal panel alone. No object is created when
// no backend can drive the panel; the reason is printed once on standard
// error.
#include <mutex>

#include "backend_choice.h"
#include "com/class_factory.h"
#include "com/intel_control_object.h"
#include "intel_control_adapter.h"
#include "shim_load.h"

// {4B0E7C3A-91D2-4E57-A8C6-2F3D9B1E6A05}
inline constexpr CLSID CLSID_IntelDisplayShim = {
    0x4B0E7C3A, 0x91D2, 0x4E57, {0xA8, 0xC6, 0x2F, 0x3D, 0x9B, 0x1E, 0x6A, 0x05}};

namespace vexa::displays {

namespace {

// The one output the object serves, as the adapter looks it up.
constexpr std::uint32_t kPanelDeviceId = 1;

HRESULT createInstance(const IID* iid, void** out) {
    BackendChoice choice = chooseBackend();
    if (!choice.backend) {
        static std::once_flag reported;
        std::call_once(reported, [&] { reportDisplayProblem(choice.reason); });
        return E_FAIL;
    }
    IntelControlSetup setup;
    setup.displays[{"\\\\.\\Display1", 0}] = {kPanelDeviceId, intelPanelDeviceKind, 0};
    setup.recordLoads = true;
    return createIntelControl(std::move(setup), std::move(choice.backend), iid, out);
}

}  // namespace

}  // namespace vexa::displays

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid,
                                                                            const IID* iid,
                                                                            void** out) {
    using Factory = vexa::com::StaticClassFactory<vexa::displays::createInstance>;
    return vexa::com::classObjectFor(clsid, CLSID_IntelDisplayShim, Factory::get(), iid, out);
}
