// Whether the machine is still being set up: the first-run setup program
// running at the console, and the setup state of the installed system image.
#pragma once

#include <string>

namespace vexa::setup {

// A running process whose program name is exactly "gnome-initial-setup" or
// "oem-config" (the first-run setup of a new machine or a new owner).
bool isFirstRunSetupRunning();

inline constexpr char kImageStateComplete[] = "IMAGE_STATE_COMPLETE";
inline constexpr char kImageStateUndeployable[] = "IMAGE_STATE_UNDEPLOYABLE";

// The image state the system's own identity tells: a machine ID in
// <root>/etc/machine-id (32 hexadecimal digits, then at most a newline) is set
// once the installed system has been deployed, so "IMAGE_STATE_COMPLETE";
// anything else there (missing, empty, "uninitialized", damaged) is
// "IMAGE_STATE_UNDEPLOYABLE".
std::string imageStateFromMachineId();

}  // namespace vexa::setup
