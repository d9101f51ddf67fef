// The bus side of the colord bridge (the module vexa-colord.so): the system's
// own default profile of the panel mirrored into colord on the panel's
// devices, found and made as the desktop backend finds and makes them. A
// mode profile has no vcgt: made the default of a device whose default is
// the backend's correction profile, it would have the compositor load a
// linear ramp and drop the correction. There it is only added to the
// device, and the correction stays the default.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "colord/colord_module.h"
#include "desktop_publisher.h"
#include "device_matching.h"
#include "text/hex_text.h"

namespace vexa::colord {
namespace {

using displays::DesktopPanel;

DesktopPanel desktopPanelOf(const PanelIdentity& panel) {
    return displays::describePanel(panel.connector, panel.edid);
}

// colord's id for a profile file, as desktops form it: "icc-" and the MD5
// profile ID of its header.
std::string profileIdOf(int fd) {
    std::uint8_t header[128];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header + 36, "acsp", 4) != 0) {
        throw ColordFailure{"the profile file is not an ICC profile"};
    }
    return "icc-" + lowercaseHex(std::span(header).subspan(84, 16));
}

// The profile's object: the one colord already holds under the same id, or
// imported from the file.
std::string importProfile(ColordClient& client, const std::string& profilePath) {
    const int fd = ::open(profilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw ColordFailure{"cannot read the profile " + profilePath + ": " + std::strerror(errno)};
    }
    try {
        const std::string id = profileIdOf(fd);
        auto path = client.findProfileById(id);
        if (!path) {
            path = client.createProfileWithFd(id, fd, profilePath);
        }
        ::close(fd);
        return *path;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// Runs `steps` with colord and marks the result done; colord missing or a
// failed step is reported in `result`, the failure after `failurePrefix`.
template <typename Result, typename Steps>
Result withColord(const std::string& failurePrefix, Steps steps) {
    Result result;
    std::string why;
    const auto client = ColordClient::connect(ColordDeadline(displays::kColordBudget), why);
    if (!client) {
        result.status = BridgeStatus::NotOnBus;
        result.message = why + "; desktops were not told";
        return result;
    }
    try {
        steps(*client, result);
        result.status = BridgeStatus::Done;
    } catch (const ColordFailure& failure) {
        result.status = failure.absent ? BridgeStatus::NotOnBus : BridgeStatus::Failed;
        result.message = failure.absent ? failure.text + "; desktops were not told"
                                        : failurePrefix + failure.text;
    }
    return result;
}

// Whether the device's default is the desktop backend's correction profile.
bool defaultIsCorrection(ColordClient& client, const ColordDevice& device) {
    return !device.profiles.empty() &&
           displays::isOwnProfileFile(client.profileFilename(device.profiles.front()));
}

PublishResult publishOnBus(const PanelIdentity& panel, const std::string& profilePath) {
    return withColord<PublishResult>(
        "colord: not published: ", [&](ColordClient& client, PublishResult& result) {
            std::string why;
            const displays::PublicationTurn turn(client.deadline(), why);
            if (!turn.taken()) {
                throw ColordFailure{why};
            }
            const auto devices = displays::findOrCreatePanelDevices(client, desktopPanelOf(panel),
                                                                    result.deviceCreated);
            const std::string profile = importProfile(client, profilePath);
            std::vector<std::string> madeDefault, added;
            for (const auto& device : devices) {
                if (defaultIsCorrection(client, device)) {
                    // Soft: after the correction, which stays first.
                    displays::addIfMissing(client, device, profile, ColordClient::Relation::soft);
                    added.push_back(device.id);
                } else {
                    displays::makeDefault(client, device, profile);
                    madeDefault.push_back(device.id);
                }
            }
            result.deviceId = devices.front().id;
            std::string message;
            if (!madeDefault.empty()) {
                message = "colord: default profile of " + displays::joinedIds(madeDefault) +
                          " is " + profilePath;
            }
            if (!added.empty()) {
                message += std::string(message.empty() ? "" : "; ") + "colord: " + profilePath +
                           " added to " + displays::joinedIds(added) +
                           ", whose default stays the correction profile (this profile has no "
                           "vcgt: as the default it would drop the correction)";
            }
            result.message = std::move(message);
        });
}

PanelProfiles queryOnBus(const PanelIdentity& panel) {
    return withColord<PanelProfiles>("colord: ", [&](ColordClient& client, PanelProfiles& result) {
        const DesktopPanel desktop = desktopPanelOf(panel);
        for (const auto& device : client.displayDevices()) {
            if (!displays::isPanelDevice(device, desktop)) {
                continue;
            }
            // The desktop's own device first: its default is what the screen shows.
            if (result.deviceFound && displays::isOwnDevice(device)) {
                continue;
            }
            result.deviceFound = true;
            result.deviceId = device.id;
            result.profiles.clear();
            for (const auto& path : device.profiles) {
                const auto profile = client.profile(path);
                result.profiles.push_back({profile.id, profile.filename});
            }
            if (!displays::isOwnDevice(device)) {
                break;
            }
        }
    });
}

}  // namespace
}  // namespace vexa::colord

extern "C" __attribute__((visibility("default"))) const vexa::colord::ColordModule*
vexa_colord_module() {
    static const vexa::colord::ColordModule module{vexa::colord::publishOnBus,
                                                   vexa::colord::queryOnBus};
    return &module;
}
