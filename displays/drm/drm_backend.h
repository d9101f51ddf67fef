// The DRM/KMS backend: the colour pipeline of the CRTC that drives the
// internal panel's connector. With atomic mode setting and a GAMMA_LUT
// property it loads DEGAMMA_LUT, CTM and GAMMA_LUT in one atomic commit
// (checked with a TEST_ONLY commit first); a driver without GAMMA_LUT gets
// the legacy CRTC gamma table. The card is opened, and DRM master taken, for
// each load only: between loads a display server may take the card, and a
// device that went away is found again once it is back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display_color_backend.h"

namespace vexa::displays {

// Checks that this process can become DRM master of the card device and
// finds the CRTC of the connected connector `connector` ("eDP-1") and its
// colour tables. Null with `error` set when the device cannot be opened,
// another program owns the display (EBUSY; EACCES for a process that may not
// take master over), or the connector drives no CRTC. Each load takes master
// again and fails with the same message while another program holds it.
std::unique_ptr<DisplayColorBackend> openDrmBackend(const std::string& devicePath,
                                                    const std::string& connector,
                                                    std::string& error);

// A colour matrix coefficient in the kernel's S31.32 sign-magnitude form.
std::uint64_t ctmCoefficient(double value);
double ctmValue(std::uint64_t coefficient);

}  // namespace vexa::displays
