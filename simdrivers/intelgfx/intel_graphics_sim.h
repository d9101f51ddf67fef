// The simulated Intel graphics control object: the embedded default panel,
// registered by vexa-register-intel-sim. It is the graphics control object
// (displays/shims/intel_control_adapter.h) over the simulated panel
// (displays/sim/simulated_panel.h), configured by
// R/etc/vexa/display-sim/intel-graphics.conf (displays/sim/simulated_drivers.h).
//
// State, what the panel was last loaded with (replaced as a whole on each
// write): R/run/vexa/display-sim/intel/
//   gamma-ramp.bin    the last ramp, 1536 bytes (768 little-endian 16-bit entries)
//   csc-block.bin     the last single-precision matrix block, 92 bytes
//   csc-ex-block.bin  the last extended matrix block, 160 bytes
//   calls.log         one line per call of the control interface
#pragma once

#include "com/com_types.h"

// {7D3A5E21-4C8B-4F1A-9E62-3B5D8C0A1F47}
inline constexpr CLSID CLSID_IntelGraphicsSim = {
    0x7D3A5E21, 0x4C8B, 0x4F1A, {0x9E, 0x62, 0x3B, 0x5D, 0x8C, 0x0A, 0x1F, 0x47}};
