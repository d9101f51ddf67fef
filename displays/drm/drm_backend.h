// The DRM/KMS backend: the colour pipeline of the CRTC that drives the
// internal panel's connector. With atomic mode setting and a GAMMA_LUT
// property it loads DEGAMMA_LUT, CTM and GAMMA_LUT in one atomic commit
// (checked with a TEST_ONLY commit first); a driver without GAMMA_LUT gets
// the legacy CRTC gamma table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display_color_backend.h"

namespace vexa::displays {

// Opens the card device, becomes its DRM master and finds the CRTC of the
// connected connector `connector` ("eDP-1"). Null with `error` set when the
// device cannot be opened, another program is master (EBUSY) or the
// process may not be (EACCES), or the connector drives no CRTC.
std::unique_ptr<DisplayColorBackend> openDrmBackend(const std::string& devicePath,
                                                    const std::string& connector,
                                                    std::string& error);

// A colour matrix coefficient in the kernel's S31.32 sign-magnitude form.
std::uint64_t ctmCoefficient(double value);
double ctmValue(std::uint64_t coefficient);

}  // namespace vexa::displays
