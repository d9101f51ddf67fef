// The backends that need libraries of their own live in modules of the
// system's library folder, loaded on first use: a process maps only what the
// backend it drives needs (xcb and its RandR extension for X11, libdrm for DRM, the
// system bus and LittleCMS for colord), and the logind lookup of the active
// session only when it has no display of its own.
#pragma once

#include <optional>
#include <string>

#include "desktop_backend.h"
#include "desktop_publisher.h"
#include "drm_backend.h"
#include "session/graphical_session.h"
#include "x11_backend.h"

namespace vexa::displays {

// What each module hands its loader: the functions of its headers.
struct X11Module {
    decltype(&openX11Backend) openBackend;
};

struct DrmModule {
    decltype(&openDrmBackend) openBackend;
};

struct DesktopModule {
    decltype(&describePanel) describe;
    decltype(&joinColordApply) joinApply;
    decltype(&probeColord) probe;
    decltype(&openDesktopBackend) openBackend;
    decltype(&publishProfileVcgt) publish;
};

struct SessionModule {
    decltype(&session::activeSeatSession) activeSession;
};

// Each module, loaded on the first call; null with `error` set (one line)
// when it cannot be loaded.
const X11Module* x11Module(std::string& error);
const DrmModule* drmModule(std::string& error);
const DesktopModule* desktopModule(std::string& error);
const SessionModule* sessionModule(std::string& error);

}  // namespace vexa::displays
