// The simulated Intel graphics control object: the embedded default panel.
//
// Configuration (read afresh for every object created), one entry a line,
// '#' starts a comment:  R/etc/vexa/display-sim/intel-graphics.conf
//   display <name> <index> <device id> <device kind> <status flags>
//   fail <CreateInstance|QueryDisplayDevice|LoadGammaRamp|GetDeviceBlock|SetDeviceBlock> <HRESULT>
// Numbers are decimal or 0x-hex. Without the file the display table is the
// default panel: "\\.\Display1" index 0, device id 0x00001100, kind 2, flags 0.
//
// State, what the panel was last loaded with (replaced atomically on each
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
