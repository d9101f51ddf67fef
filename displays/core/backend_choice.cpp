/*
 * Turns the setting in display.conf and what the machine offers into one opened backend, with a
 * sentence saying why it was chosen or why none could be. A named setting leads to a single
 * attempt without fallback, while the automatic one weighs colord against writing the gamma
 * directly. The attempts share a convention: a null backend means failure and the reason then
 * holds the explanation, so a caller can merge the reasons of several failed attempts. The
 * internal panel is looked up once per choice and passed down, and a module is loaded only when an
 * attempt gets as far as needing it.
 */
#include "backend_choice.h"

#include <algorithm>
#include <cstdlib>

#include "backend_modules.h"
#include "display/drm_connectors.h"
#include "files/file_io.h"
#include "simulated_panel.h"
#include "sysroot/system_root.h"

namespace vexa::displays {

namespace {

// display.conf is a line or two; anything this long is not one.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// Carriage return counts as blank so that a file with CRLF line ends parses too; newline need not,
// as the caller splits on it. For "  drm\r", first is 2 and the last kept index is 4, so 4 - 2 + 1
// = 3 characters remain: "drm".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The two halves of one directory name under /sys/class/drm: the card builds the device path, the
// connector tells the modules which output is meant. The EDID travels along for the modules that
// are given it to find the panel.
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
    // Only the first hyphen separates, because connector names contain hyphens themselves:
    // "card0-eDP-1" has it at 5, giving "card0" and "eDP-1".
    const auto dash = panel->dirName.find('-');
    return InternalPanel{panel->dirName.substr(0, dash), panel->dirName.substr(dash + 1),
                         panel->edid};
}

// Needs the panel, since both the device path and the connector come from it; the X11 attempt can
// do without.
BackendChoice tryDrm(const std::optional<InternalPanel>& panel) {
    if (!panel) {
        return {nullptr, "no connected internal panel under /sys/class/drm"};
    }
    std::string error;
    const DrmModule* drm = drmModule(error);
    // A module that did not load and a device that did not open both end as a null backend, with
    // `error` passed to each step, so the one check below serves both.
    auto backend = drm == nullptr ? nullptr
                                  : drm->openBackend(underSystemRoot("/dev/dri/" + panel->card),
                                                     panel->connector, error);
    if (!backend) {
        return {nullptr, error};
    }
    return {std::move(backend), "DRM master of " + panel->card + ", connector " + panel->connector};
}

// seat0's active session, asked of logind through the session module.
std::optional<session::GraphicalSession> activeSeatSession(std::string& error) {
    const SessionModule* module = sessionModule(error);
    return module == nullptr ? std::nullopt : module->activeSession(error);
}

// This process's own display first (a user running a tool on the desktop),
// else the display of the session on the machine's screen.
struct DisplayTarget {
    std::optional<X11Display> display;
    std::string source;  // where it came from, or why there is none
};

// With no display in the result, the source text is the reason for failure, and tryX11 passes it
// on unchanged.
DisplayTarget findDisplay() {
    const char* own = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as unset, and the search moves on to the seat's
    // session.
    if (own != nullptr && *own != '\0') {
        const char* cookie = std::getenv("XAUTHORITY");
        // No user is given for the process's own display, unlike the session's display below,
        // which carries the user it belongs to. An unset XAUTHORITY becomes an empty cookie path.
        return {X11Display{own, cookie != nullptr ? cookie : "", std::nullopt}, "$DISPLAY"};
    }
    std::string error;
    const auto session = activeSeatSession(error);
    if (!session) {
        return {std::nullopt, error};
    }
    // The session type matters only when there is no display name; a session that has one is tried
    // over X whatever its type.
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

// Works without an internal panel: the module then gets an empty EDID instead of the panel's.
BackendChoice tryX11(const std::optional<InternalPanel>& panel) {
    const DisplayTarget target = findDisplay();
    if (!target.display) {
        return {nullptr, target.source};
    }
    std::string error;
    const X11Module* x11 = x11Module(error);
    auto backend = x11 == nullptr
                       ? nullptr
                       : x11->openBackend(*target.display,
                                          panel ? panel->edid : std::vector<std::uint8_t>{}, error);
    if (!backend) {
        return {nullptr, error};
    }
    // Built before the backend is moved into the result, because outputName() is asked of it;
    // after the move the pointer would be null.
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
    // Reached only when DRM gave nothing, so X11 is not even probed while DRM works. If both fail,
    // the X11 reason leads and the DRM one follows in brackets.
    BackendChoice x11 = tryX11(panel);
    if (x11.backend) {
        return x11;
    }
    return {nullptr, x11.reason + " (DRM: " + drm.reason + ")"};
}

// The forced form of publishing through colord: it fails when colord is not on the bus, and the
// backend is opened with a null direct backend, so there is no other path to the panel.
BackendChoice tryDesktop(const std::optional<InternalPanel>& panel) {
    if (!panel) {
        return {nullptr, "no connected internal panel under /sys/class/drm"};
    }
    std::string error;
    const DesktopModule* module = desktopModule(error);
    if (module == nullptr) {
        return {nullptr, error};
    }
    const DesktopPanel desktop = module->describe(panel->connector, panel->edid);
    // The same apply goes to the probe and then to the backend opened below, so the two belong to
    // one apply; joining a second time for the backend could split them.
    auto apply = module->joinApply();
    const ColordPresence colord = module->probe(desktop, *apply);
    if (!colord.onBus) {
        return {nullptr, colord.why};
    }
    return {module->openBackend(desktop, nullptr, DirectWrite::onFailure, apply),
            "the profile is published through colord"};
}

// Who owns the panel's gamma besides us, or nothing.
std::optional<std::string> colourManagerOf(const ColordPresence& colord) {
    // A device reported by colord settles the question, and the session is then not asked at all.
    if (colord.desktopDevice) {
        return "the desktop's colour manager owns the panel (colord device " +
               *colord.desktopDevice + ")";
    }
    // A session that cannot be determined counts as no owner, so the automatic choice then writes
    // the gamma directly as well.
    std::string ignored;
    const auto session = activeSeatSession(ignored);
    if (session && session->type == "wayland") {
        return "the active session " + session->id + " is Wayland, whose compositor owns the gamma";
    }
    return std::nullopt;
}

// Whenever colord is on the bus, publish through it; write the gamma
// directly only when no colour manager owns the panel, as it would be
// overwritten at its next night-light step, resume or hotplug.
BackendChoice chooseAutomatically(const std::optional<InternalPanel>& panel) {
    if (!panel) {
        return tryDirect(panel);  // no panel for colord to hold a profile of
    }
    std::string error;
    const DesktopModule* module = desktopModule(error);
    // Without the desktop module colord cannot be reached, so the direct attempt stands alone and
    // the module's error is added to its reason, whether or not that attempt succeeded.
    if (module == nullptr) {
        BackendChoice direct = tryDirect(panel);
        direct.reason += "; " + error;
        return direct;
    }
    const DesktopPanel desktop = module->describe(panel->connector, panel->edid);
    auto apply = module->joinApply();
    const ColordPresence colord = module->probe(desktop, *apply);
    // Opened before the owner is known because each outcome below uses it: alone when colord is
    // off the bus, handed over for onFailure when a colour manager owns the panel, or as the
    // second writer otherwise.
    BackendChoice direct = tryDirect(panel);
    // Not kept for a next step: a direct backend's load could not end the
    // apply, and asking again is quick (a colord that let a call time out
    // is not asked again for a while: ColordClient::silentLately).
    if (!colord.onBus) {
        direct.reason += "; " + colord.why;
        return direct;
    }
    // The direct backend, which may be null here, is handed over with onFailure rather than also,
    // so that the owner of the gamma is not written over in the normal case.
    if (const auto owner = colourManagerOf(colord)) {
        std::string reason = "colord is on the system bus and " + *owner +
                             ": the profile is published through colord, the gamma is not "
                             "written directly";
        return {
            module->openBackend(desktop, std::move(direct.backend), DirectWrite::onFailure, apply),
            std::move(reason)};
    }
    // colord alone is still a usable result; the reason keeps what tryDirect said, so the lack of
    // a direct path can be traced.
    if (!direct.backend) {
        return {module->openBackend(desktop, nullptr, DirectWrite::also, apply),
                "colord is on the system bus: the profile is published through colord (no "
                "direct path: " +
                    direct.reason + ")"};
    }
    std::string reason =
        "colord is on the system bus and no colour manager owns the panel: the "
        "profile is published through colord and the gamma written through " +
        direct.reason;
    return {module->openBackend(desktop, std::move(direct.backend), DirectWrite::also, apply),
            std::move(reason)};
}

}  // namespace

// Only an overlong file and an unknown backend name are errors. A file that yields no text, or has
// no backend line, leaves the setting automatic.
std::optional<BackendSetting> readBackendSetting(std::string& error) {
    // Read without iostreams: a colour change needs no locale otherwise.
    const WholeFile file =
        readRegularFile(underSystemRoot("/etc/vexa/display.conf"), kMaxConfigBytes);
    if (file.result == FileReadResult::TooLarge) {
        error = "display.conf: longer than " + std::to_string(kMaxConfigBytes) + " bytes";
        return std::nullopt;
    }
    const std::string text(file.bytes.begin(), file.bytes.end());
    BackendSetting setting = BackendSetting::automatic;
    for (std::size_t start = 0; start < text.size();) {
        // The last line may lack a newline: find then returns npos, min turns it into the text's
        // size, and start = end + 1 passes the end and stops the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // The comment is cut off before the equals sign is looked for. "backend = x11 # desk"
        // becomes "backend = x11", then key "backend" and value "x11"; a line that is all comment
        // becomes empty and is skipped.
        line = trimmed(line.substr(0, line.find('#')));
        const auto equals = line.find('=');
        // Other keys and lines without an equals sign are passed over silently. The loop does not
        // stop at a match, so the last backend line wins.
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
            // One unknown value fails the whole read, even when another line names a valid
            // backend. An empty value, as in "backend=", ends here too.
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
    // A configuration error ends the choice with no backend instead of falling back to automatic,
    // so a mistyped name is reported and not hidden.
    if (!setting) {
        return {nullptr, error};
    }
    const auto panel = internalPanel();
    switch (*setting) {
        case BackendSetting::sim:
            // Does not use the panel found above, so the simulated one also opens on a machine
            // with no internal panel.
            return {openSimulatedPanel(), "display.conf chooses the simulated panel"};
        case BackendSetting::drm: {
            BackendChoice choice = tryDrm(panel);
            // The prefix is added on failure as well, so the message shows that the setting ruled
            // out other backends.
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
