// The colord device ids the desktops give the panel. They disagree:
//   mutter (GNOME)        xrandr-<udev hwdb vendor name, else the code>-<model>-<serial>
//   csd-color, colord-kde xrandr-<pnp.ids vendor name>-<model>-<serial>, or
//                         xrandr-<model>-<serial> when pnp.ids lacks the code
//   xiccd                 xrandr-<model>-<serial>
//   KWin on Wayland       the connector name ("eDP-1")
#pragma once

#include <string>
#include <vector>

#include "desktop_panel.h"

namespace vexa::displays {

std::string mutterDeviceId(const DesktopPanel& panel);

// Every distinct id above, mutter's first.
std::vector<std::string> desktopDeviceIds(const DesktopPanel& panel);

}  // namespace vexa::displays
