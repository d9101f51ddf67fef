// Which backend drives the internal panel, from R/etc/vexa/display.conf:
//   backend = auto | desktop | drm | x11 | sim   (default auto; '#' starts a comment)
// auto publishes through the desktop's colour manager (colord) whenever
// colord is on the system bus, and writes the gamma directly only when no
// colour manager owns the panel: through DRM when this process can become
// DRM master of the card that drives the internal panel, else X11 when there
// is an X display (this process's $DISPLAY, else the one of seat0's active
// logind session). Without colord and without a direct path it reports the
// display as unsupported.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "display_color_backend.h"

namespace vexa::displays {

enum class BackendSetting { automatic, desktop, drm, x11, sim };

// The setting of display.conf; automatic when the file or the line is
// absent. Nothing, with `error` set, for a value the file cannot mean.
std::optional<BackendSetting> readBackendSetting(std::string& error);

struct BackendChoice {
    std::unique_ptr<DisplayColorBackend> backend;  // null: unsupported
    std::string reason;                            // why this backend, or why none (one line)
};

BackendChoice chooseBackend();

}  // namespace vexa::displays
