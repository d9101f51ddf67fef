// The simulated NVAPI library: the embedded default panel on the NVIDIA path.
// Installed as R/usr/lib/vexa/nvapi/libnvapi64.so (vexa-register-intel-sim
// or vexa-install-nvapi-sim), it answers the initialise and colour functions.
//
// Configuration (read afresh on every call), one entry a line, '#' starts a
// comment:  R/etc/vexa/display-sim/nvapi.conf
//   display <id>                       the panel's display identifier (default 0x80061080)
//   fail Initialize <status>           initialisation answers <status>
//   answer ColorControl <status>...    the first colour calls of the process answer
//                                      these in turn; 0 in the list means "work normally"
// Numbers are decimal (negative allowed) or 0x-hex.
//
// A colour call works when NVAPI was initialised in the process (else -4),
// the block has version 0x000300B0 (else -9), names the panel and points at
// one 24576-byte data block holding both tables (else -5).
//
// State, what the panel was last loaded with (replaced atomically on each
// write): R/run/vexa/display-sim/nvapi/
//   color-block.bin    the last NvColorBlock, 176 bytes as sent (its pointer
//                      fields hold the sender's addresses)
//   input-table.bin    its input table, 1024 x (red, green, blue) little-endian floats
//   output-table.bin   its output table, same layout
//   calls.log          one line per call
#pragma once
