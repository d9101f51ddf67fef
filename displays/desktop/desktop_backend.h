// The desktop backend: the correction as the vcgt of a profile made default
// in colord, which the session's colour manager (mutter, KWin, xiccd, ...)
// loads into the panel itself. When no colour manager owns the panel, a
// direct backend (DRM or X11) also loads it; when colord cannot be reached
// or fails, the direct backend, if there is one, loads it instead.
#pragma once

#include <memory>

#include "colord_apply.h"
#include "desktop_panel.h"
#include "display_color_backend.h"

namespace vexa::displays {

enum class DirectWrite {
    also,       // nobody owns the panel's gamma: write it directly too
    onFailure,  // a colour manager owns it: directly only when colord fails
};

// `apply` is the apply the backend was chosen for, whose probe of colord has
// used part of its time already: the first load and the read-backs share it.
// A later load joins the thread's apply anew (colord_apply.h). Releasing
// the backend ends its step of the apply.
std::unique_ptr<DisplayColorBackend> openDesktopBackend(DesktopPanel panel,
                                                        std::unique_ptr<DisplayColorBackend> direct,
                                                        DirectWrite when,
                                                        std::shared_ptr<ColordApply> apply);

// The vcgt of the profile file at `profilePath`, published to the internal
// panel's desktops as the desktop backend publishes a correction.
Outcome publishProfileVcgt(const std::string& profilePath);

}  // namespace vexa::displays
