// The vendor names desktops put into a display's colord device id, from the
// two databases they read: the udev hardware database (mutter, through
// libudev's hwdb, key "acpi:<code>:") and hwdata's pnp.ids (Cinnamon's colour
// daemon, colord-kde). Both are read under the system root, so a test brings
// its own and a machine without either gives no name.
#pragma once

#include <optional>
#include <string>

namespace vexa::colord {

// ID_VENDOR_FROM_DATABASE of "acpi:<code>:" in the first of udev's compiled
// databases under R that knows it (R/etc/udev/hwdb.bin before
// R/usr/lib/udev/hwdb.bin, ...); nothing when none does.
std::optional<std::string> hwdbVendorName(const std::string& code);

// The name of `code` in R/usr/share/hwdata/pnp.ids ("AUO\tAU Optronics").
std::optional<std::string> pnpIdsVendorName(const std::string& code);

}  // namespace vexa::colord
