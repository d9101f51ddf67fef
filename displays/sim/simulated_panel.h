// The simulated panel as a display colour backend: the laptop's internal
// panel with its two vendor drivers simulated. A driver's registers are files
// under R/run/vexa/display-sim/<driver>/ holding the vendor blocks exactly as
// the driver's interface received them (replaced as a whole on each load,
// see sim_files.h):
//   intel/  gamma-ramp.bin (1536 bytes), csc-block.bin (92), csc-ex-block.bin (160)
//   nvapi/  color-block.bin (176), input-table.bin and output-table.bin (12288 each)
// What the panel shows is what the driver that loaded it last programmed,
// read as a 1024-entry de-gamma table, a colour matrix with offsets and a
// 1024-entry gamma table; a panel no driver has loaded shows the linear
// response.
#pragma once

#include <memory>
#include <string>

#include "display_color_backend.h"

namespace vexa::displays {

inline constexpr std::size_t simulatedPanelTableSize = 1024;

// The folder of a simulated driver's registers ("intel" or "nvapi").
std::string simulatedDriverFolder(const std::string& driver);

std::unique_ptr<DisplayColorBackend> openSimulatedPanel();

}  // namespace vexa::displays
