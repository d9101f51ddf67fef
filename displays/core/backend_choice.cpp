#include "backend_choice.h"

#include <cstdlib>
#include <fstream>

#include "desktop_backend.h"
#include "desktop_publisher.h"
#include "display/drm_connectors.h"
#include "drm_backend.h"
#include "session/graphical_session.h"
#include "simulated_panel.h"
#include "sysroot/system_root.h"
#include "x11_backend.h"

namespace vexa::displays {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

struct InternalPanel {
    std::string card;       // "card0"
    std::string connector;  // "eDP-1"
    std::vector<std::uint8_t> edid;
};

std::optional<InternalPanel> internalPanel() {
    const auto panel = display::findInternalPanel();
    if (!panel) {
        return std::nullopt;
    }
    const auto dash = panel->dirName.find('-');
    return InternalPanel{panel->dirName.substr(0, dash), panel->dirName.substr(dash + 1),
                         panel->edid};
}

BackendChoice tryDrm(const std::optional<InternalPanel>& panel) {
    if (!panel) {
        return {nullptr, "no connected internal panel under /sys/class/drm"};
    }
    std::string error;
    auto backend =
        openDrmBackend(underSystemRoot("/dev/dri/" + panel->card), panel->connector, error);
    if (!backend) {
        return {nullptr, error};
    }
    return {std::move(backend), "DRM master of " + panel->card + ", connector " + panel->connector};
}

// This process's own display first (a user running a tool on the desktop),
// else the display of the session on the machine's screen.
struct DisplayTarget {
    std::optional<X11Display> display;
    std::string source;  // where it came from, or why there is none
};

DisplayTarget findDisplay() {
    const char* own = std::getenv("DISPLAY");
    if (own != nullptr && *own != '\0') {
        const char* cookie = std::getenv("XAUTHORITY");
        return {X11Display{own, cookie != nullptr ? cookie : "", std::nullopt}, "$DISPLAY"};
    }
    std::string error;
    const auto session = session::activeSeatSession(error);
    if (!session) {
        return {std::nullopt, error};
    }
    if (session->display.empty()) {
        if (session->type == "wayland") {
            return {std::nullopt,
                    "Wayland session without a supported colour interface: only the desktop's "
                    "colour manager, through colord, can load the correction"};
        }
        return {std::nullopt,
                "the active session " + session->id + " (" + session->type + ") has no X display"};
    }
    return {X11Display{session->display, session->xauthority, session->user},
            "the active session " + session->id + " of seat0"};
}

BackendChoice tryX11(const std::optional<InternalPanel>& panel) {
    const DisplayTarget target = findDisplay();
    if (!target.display) {
        return {nullptr, target.source};
    }
    std::string error;
    auto backend =
        openX11Backend(*target.display, panel ? panel->edid : std::vector<std::uint8_t>{}, error);
    if (!backend) {
        return {nullptr, error};
    }
    std::string reason = "X display " + target.display->name + " of " + target.source +
                         ", output " + backend->outputName();
    return {std::move(backend), std::move(reason)};
}

// DRM, then X11: the backends that write the panel's gamma themselves.
BackendChoice tryDirect(const std::optional<InternalPanel>& panel) {
    BackendChoice drm = tryDrm(panel);
    if (drm.backend) {
        return drm;
    }
    BackendChoice x11 = tryX11(panel);
    if (x11.backend) {
        return x11;
    }
    return {nullptr, x11.reason + " (DRM: " + drm.reason + ")"};
}

std::optional<DesktopPanel> desktopPanelOf(const std::optional<InternalPanel>& panel) {
    if (!panel) {
        return std::nullopt;
    }
    return describePanel(panel->connector, panel->edid);
}

BackendChoice tryDesktop(const std::optional<InternalPanel>& panel) {
    const auto desktop = desktopPanelOf(panel);
    if (!desktop) {
        return {nullptr, "no connected internal panel under /sys/class/drm"};
    }
    const colord::ColordDeadline apply(kColordBudget);
    const ColordPresence colord = probeColord(*desktop, apply);
    if (!colord.onBus) {
        return {nullptr, colord.why};
    }
    return {openDesktopBackend(*desktop, nullptr, DirectWrite::onFailure, apply),
            "the profile is published through colord"};
}

// Who owns the panel's gamma besides us, or nothing.
std::optional<std::string> colourManagerOf(const ColordPresence& colord) {
    if (colord.desktopDevice) {
        return "the desktop's colour manager owns the panel (colord device " +
               *colord.desktopDevice + ")";
    }
    std::string ignored;
    const auto session = session::activeSeatSession(ignored);
    if (session && session->type == "wayland") {
        return "the active session " + session->id + " is Wayland, whose compositor owns the gamma";
    }
    return std::nullopt;
}

// Whenever colord is on the bus, publish through it; write the gamma
// directly only when no colour manager owns the panel, as it would be
// overwritten at its next night-light step, resume or hotplug.
BackendChoice chooseAutomatically(const std::optional<InternalPanel>& panel) {
    const auto desktop = desktopPanelOf(panel);
    const colord::ColordDeadline apply(kColordBudget);
    const ColordPresence colord =
        desktop ? probeColord(*desktop, apply) : ColordPresence{false, "no internal panel", {}};
    BackendChoice direct = tryDirect(panel);
    if (!colord.onBus) {
        if (desktop) {
            direct.reason += "; " + colord.why;
        }
        return direct;
    }
    if (const auto owner = colourManagerOf(colord)) {
        std::string reason = "colord is on the system bus and " + *owner +
                             ": the profile is published through colord, the gamma is not "
                             "written directly";
        return {
            openDesktopBackend(*desktop, std::move(direct.backend), DirectWrite::onFailure, apply),
            std::move(reason)};
    }
    if (!direct.backend) {
        return {openDesktopBackend(*desktop, nullptr, DirectWrite::also, apply),
                "colord is on the system bus: the profile is published through colord (no "
                "direct path: " +
                    direct.reason + ")"};
    }
    std::string reason =
        "colord is on the system bus and no colour manager owns the panel: the "
        "profile is published through colord and the gamma written through " +
        direct.reason;
    return {openDesktopBackend(*desktop, std::move(direct.backend), DirectWrite::also, apply),
            std::move(reason)};
}

}  // namespace

std::optional<BackendSetting> readBackendSetting(std::string& error) {
    std::ifstream file(underSystemRoot("/etc/vexa/display.conf"));
    BackendSetting setting = BackendSetting::automatic;
    std::string line;
    while (std::getline(file, line)) {
        line = trimmed(line.substr(0, line.find('#')));
        const auto equals = line.find('=');
        if (line.empty() || equals == std::string::npos ||
            trimmed(line.substr(0, equals)) != "backend") {
            continue;
        }
        const std::string value = trimmed(line.substr(equals + 1));
        if (value == "auto") {
            setting = BackendSetting::automatic;
        } else if (value == "drm") {
            setting = BackendSetting::drm;
        } else if (value == "x11") {
            setting = BackendSetting::x11;
        } else if (value == "sim") {
            setting = BackendSetting::sim;
        } else if (value == "desktop") {
            setting = BackendSetting::desktop;
        } else {
            error =
                "display.conf: unknown backend \"" + value + "\" (auto, desktop, drm, x11 or sim)";
            return std::nullopt;
        }
    }
    return setting;
}

BackendChoice chooseBackend() {
    std::string error;
    const auto setting = readBackendSetting(error);
    if (!setting) {
        return {nullptr, error};
    }
    const auto panel = internalPanel();
    switch (*setting) {
        case BackendSetting::sim:
            return {openSimulatedPanel(), "display.conf chooses the simulated panel"};
        case BackendSetting::drm: {
            BackendChoice choice = tryDrm(panel);
            choice.reason = "display.conf chooses DRM: " + choice.reason;
            return choice;
        }
        case BackendSetting::x11: {
            BackendChoice choice = tryX11(panel);
            choice.reason = "display.conf chooses X11: " + choice.reason;
            return choice;
        }
        case BackendSetting::desktop: {
            BackendChoice choice = tryDesktop(panel);
            choice.reason = "display.conf chooses the desktop's colour manager: " + choice.reason;
            return choice;
        }
        case BackendSetting::automatic:
            break;
    }
    return chooseAutomatically(panel);
}

}  // namespace vexa::displays
