/*
 * Copies the first six floats of a caller's record over the defaults; a null record leaves the
 * defaults as they are.
 */
#include "color_inputs.h"

namespace vexgpu {

EngineParameters readEngineParameters(const float* record7) {
    EngineParameters p;
    if (record7 != nullptr) {
        p.brightness = record7[0];
        p.contrast = record7[1];
        p.gamma = record7[2];
        p.gain[0] = record7[3];
        p.gain[1] = record7[4];
        p.gain[2] = record7[5];
    }
    return p;
}

}  // namespace vexgpu
