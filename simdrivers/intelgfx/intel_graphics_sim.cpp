// The simulated Intel graphics control object: the control object over the
// simulated panel, configured by intel-graphics.conf.
#include "intel_graphics_sim.h"

#include "com/class_factory.h"
#include "intel_control_adapter.h"
#include "simulated_drivers.h"
#include "simulated_panel.h"

namespace {

using namespace vexa::displays;

HRESULT createInstance(const IID* iid, void** out) {
    IntelControlSetup setup = simulatedIntelSetup();
    // A configured failure of CreateInstance is returned here, before the panel is opened or a
    // control object made.
    if (const auto failure = setup.failureOf("CreateInstance")) {
        return *failure;
    }
    return createIntelControl(std::move(setup), openSimulatedPanel(), iid, out);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid,
                                                                            const IID* iid,
                                                                            void** out) {
    using Factory = vexa::com::StaticClassFactory<createInstance>;
    // The factory has createInstance as its template argument, so the creation function is fixed
    // at compile time. Default visibility keeps the entry point findable by name in the built
    // library.
    return vexa::com::classObjectFor(clsid, CLSID_IntelGraphicsSim, Factory::get(), iid, out);
}
