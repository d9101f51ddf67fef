#include "visual_parameters.h"

namespace vexhue {
namespace {

// Each step in single precision: the product rounded, then the sum.
float halfPlus(float x, float offset) {
    const float half = x * 0.5f;
    return half + offset;
}

}  // namespace

EngineColorParameter convertParameters(const VisualModeColorParameter& p, bool applied) {
    EngineColorParameter e{};
    e.brightness = halfPlus(p.brightness, -0.25f);
    e.contrast = halfPlus(p.contrast, 0.75f);
    e.redGain = halfPlus(p.redGain, 0.75f);
    e.greenGain = halfPlus(p.greenGain, 0.75f);
    e.blueGain = halfPlus(p.blueGain, 0.75f);
    if (applied) {
        e.gamma = p.gamma;
        e.colorTemperature = static_cast<float>(p.colorTemperature);
    }
    return e;
}

}  // namespace vexhue
