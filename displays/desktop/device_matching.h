// Which colord devices are the internal panel's, by what the desktops really
// set: Kind "display" and any of
//   - metadata OutputEdidMd5 equal to the MD5 of the panel's EDID (xiccd,
//     gsd-color);
//   - Model and Serial from the EDID, with a vendor that is empty (colord-kde),
//     the PnP code, or a name one of whose words starts the other's (colord
//     shortens "Sharp Corporation" to "Sharp");
//   - an id the desktops form for it (device_ids.h); the connector name only
//     with Embedded set, as KWin makes it.
#pragma once

#include "colord/colord_client.h"
#include "desktop_panel.h"

namespace vexa::displays {

bool isPanelDevice(const colord::ColordDevice& device, const DesktopPanel& panel);

// Devices the system created itself carry this metadata key.
inline constexpr const char* kOwnDeviceMetadata = "VexaPanelDevice";

bool isOwnDevice(const colord::ColordDevice& device);

}  // namespace vexa::displays
