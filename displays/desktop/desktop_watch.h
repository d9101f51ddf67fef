// Watching colord for the moments the desktop profile must be published
// again: a desktop created a device for the panel (a logon: mutter, KWin or
// xiccd starting), or colord restarted (its bus name changed owner) and so
// forgot the profiles and devices made before. Runs on a thread of its own
// with its own bus connection, so it adds nothing to its host's bus loop.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vexa::displays {

class DesktopWatch {
  public:
    // `publishAgain` runs on the watch's thread with the reason, one line.
    explicit DesktopWatch(std::function<void(const std::string& reason)> publishAgain);
    ~DesktopWatch();
    DesktopWatch(const DesktopWatch&) = delete;
    DesktopWatch& operator=(const DesktopWatch&) = delete;

    // Whether the watch is subscribed (a system bus was there at the start).
    bool watching() const { return watching_; }

  private:
    void run(int readyFd);

    std::function<void(const std::string&)> publishAgain_;
    std::atomic<bool> stop_{false};
    bool watching_ = false;
    std::thread thread_;
};

}  // namespace vexa::displays
