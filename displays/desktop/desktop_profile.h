// The profile the desktop backend publishes: an ICC display profile of the
// panel (its EDID's primaries and gamma) whose vcgt is exactly the ramp the
// panel would otherwise be given. The same ramp always gives the same bytes
// (a fixed creation date), hence the same profile ID, colord id and file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop_panel.h"
#include "display_color_backend.h"

namespace vexa::displays {

// Entries per channel of the vcgt the desktops load.
inline constexpr std::size_t kVcgtSize = 256;

struct DesktopProfile {
    std::vector<std::uint8_t> bytes;
    std::string id;    // colord's id: "icc-" and the profile ID in hex
    std::string path;  // R/var/lib/vexa/desktop-profiles/vexa-panel-<profile ID>.icc
};

// `ramp` at any size; the vcgt holds it resampled to kVcgtSize entries.
DesktopProfile desktopProfile(const DesktopPanel& panel, const GammaRamp& ramp);

// The folder of the published profiles, world-traversable.
std::string desktopProfileFolder();

// Whether a colord profile's file is one the backend published.
bool isOwnProfileFile(const std::string& filename);

// Writes the profile 0644 into its folder (made 0755) through a temporary
// file, so no reader meets half a profile; false with `why` on failure.
bool storeDesktopProfile(const DesktopProfile& profile, std::string& why);

// The newest published profile file as it is stored; nothing when there is
// none, or when it is not what its name says.
std::optional<DesktopProfile> lastStoredDesktopProfile();

// The correction the panel was last given, as its desktop profile: the last
// published profile, unless the panel was loaded since with another
// correction that was not published (colord was away, failed or timed out,
// and a direct backend loaded it). Nothing when neither is known.
std::optional<DesktopProfile> newestDesktopCorrection(const DesktopPanel& panel);

// Removes the published profile files other than `keep`.
void removeOtherProfileFiles(const std::string& keep);

// The vcgt of a profile file as a ramp; nothing when the file cannot be
// read or has no vcgt.
std::optional<GammaRamp> readProfileVcgt(const std::string& path);

}  // namespace vexa::displays
