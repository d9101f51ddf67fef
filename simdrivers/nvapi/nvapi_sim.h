// The simulated NVAPI library: the embedded default panel on the NVIDIA path.
// Installed as R/usr/lib/vexa/nvapi/libnvapi64.so (vexa-register-intel-sim
// or vexa-install-nvapi-sim), it answers the initialise and colour functions:
// the NVAPI library (displays/shims/nvapi_adapter.h) over the simulated panel
// (displays/sim/simulated_panel.h), configured by
// R/etc/vexa/display-sim/nvapi.conf (displays/sim/simulated_drivers.h).
//
// A colour call works when NVAPI was initialised in the process (else -4),
// the block has version 0x000300B0 (else -9), names the panel and points at
// one 24576-byte data block holding both tables (else -5).
//
// State, what the panel was last loaded with (replaced as a whole on each
// write): R/run/vexa/display-sim/nvapi/
//   color-block.bin    the last NvColorBlock, 176 bytes as sent (its pointer
//                      fields hold the sender's addresses)
//   input-table.bin    its input table, 1024 x (red, green, blue) little-endian floats
//   output-table.bin   its output table, same layout
//   calls.log          one line per call
#pragma once
