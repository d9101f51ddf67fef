// The service's answer to colord's events: when a desktop creates its device
// for the panel (a logon) or colord restarts, the desktop's colour manager is
// given the correction again without waiting for the next logon or lid-open.
// What it gets is the newest correction the panel was given (the profile the
// last publication made, whichever process made it, or the correction a
// direct backend loaded after a publication failed), read and published in
// one publication turn: a correction computed from the settings here could
// be older than one a command publishes meanwhile, and would put the older
// colour back on the screen. Only when nothing was published or loaded yet
// (or the display backend is not one that publishes) are the stored settings
// applied again. Applications are serialised, and each is one apply of
// colord's budget. While it lives, the display backends' notes (those of the
// vendor shims the colour engine loads too) go to the service log.
#pragma once

#include <mutex>

#include "desktop_watch.h"
#include "display_notes.h"

namespace tinto {

class DesktopReapplication {
  public:
    DesktopReapplication();
    ~DesktopReapplication();
    DesktopReapplication(const DesktopReapplication&) = delete;
    DesktopReapplication& operator=(const DesktopReapplication&) = delete;

  private:
    void reapply(const std::string& reason);
    // False when there is nothing to publish again.
    bool publishedAgain(const std::string& reason);

    std::mutex applying_;
    vexa::displays::DesktopWatch watch_;  // last: stopped before the rest goes
};

}  // namespace tinto
