// The bridge to colord (org.freedesktop.ColorManager on the system bus),
// through which GNOME, KDE and their colour-managed applications learn the
// panel's profile. Nothing here changes the system's own colour-management
// store; colord only mirrors it.
#pragma once

#include <string>
#include <vector>

#include "panel_identity.h"

namespace vexa::colord {

enum class BridgeStatus {
    Done,      // colord answered
    NotOnBus,  // no system bus, or colord neither running nor activatable
    Failed,    // colord answered with an error, or vanished mid-way
};

struct PublishResult {
    BridgeStatus status = BridgeStatus::Failed;
    std::string message;   // one line, without a line end
    std::string deviceId;  // the colord device used
    bool deviceCreated = false;
};

// Finds the panel's display device (an embedded display whose vendor, model
// and serial match, or whose device id is the panel's), or creates one with
// scope "normal"; imports `profilePath` with CreateProfileWithFd (scope
// "normal"), adds it to the device and makes it the device's default.
PublishResult publishDefaultProfile(const PanelIdentity& panel, const std::string& profilePath);

struct ProfileEntry {
    std::string profileId;
    std::string filename;  // empty when colord has no file for it
};

struct PanelProfiles {
    BridgeStatus status = BridgeStatus::Failed;
    std::string message;  // why nothing could be listed
    bool deviceFound = false;
    std::string deviceId;
    std::vector<ProfileEntry> profiles;  // in colord's order: the first is the default
};

// What colord holds for the panel's device.
PanelProfiles queryPanelProfiles(const PanelIdentity& panel);

}  // namespace vexa::colord
