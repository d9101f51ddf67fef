// The vexacolor commands that show the panel's profiles to desktops through
// colord: publish a calibration profile, list what colord holds.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::vexacolor {

// publish MODE [--name NAME]: writes the calibration profile of the mode
// (the mode profile plus the panel's correction as a vcgt tag) beside the
// mode profile and publishes its correction to the panel's colord devices
// as the desktop backend does. Returns the exit code.
int publishCalibrationProfile(int panelWeek, int panelYear, std::uint8_t mode,
                              const std::string& profileName);

// profiles: the system's own association for the internal panel and what
// colord holds for it. Returns the exit code.
int listPanelProfiles();

}  // namespace vexa::vexacolor
