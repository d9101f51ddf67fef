// The service's answer to colord's events: the colour settings applied again
// when a desktop creates its device for the panel (a logon) or colord
// restarts, so the desktop's colour manager loads the correction without
// waiting for the next logon or lid-open. Applications are serialised. While
// it lives, the display backends' notes (those of the vendor shims the
// colour engine loads too) go to the service log.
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

    std::mutex applying_;
    vexa::displays::DesktopWatch watch_;  // last: stopped before the rest goes
};

}  // namespace tinto
