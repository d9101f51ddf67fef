// Watching colord for the moments the desktop profile must be published
// again: a desktop created a device for the panel (a logon: mutter, KWin or
// xiccd starting), colord restarted (its bus name changed owner) and so
// forgot the profiles and devices made before, or a colord that let a call
// time out answers again (its silence mark stands until then). Runs on a thread of its own
// with its own bus connection, so it adds nothing to its host's bus loop and
// never holds up its host: a bus that is away or does not answer is tried
// again in the background.
#pragma once

#include <functional>
#include <future>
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

    // Waits for the first subscription attempt and tells whether it
    // succeeded: from then on no event is missed.
    bool watching() const { return firstAttempt_.get(); }

  private:
    void run(std::promise<bool> firstAttempt);
    // Subscribes on a new connection; false when the bus is away or silent.
    bool subscribe(struct WatchConnection& connection);
    // Handles events until the bus goes away (true) or the watch is stopped.
    bool watch(struct WatchConnection& connection);
    // Waits up to `delay`; false when the watch was stopped meanwhile.
    bool pause(std::chrono::milliseconds delay) const;

    std::function<void(const std::string&)> publishAgain_;
    int stopFd_ = -1;  // readable once the watch is to end
    std::shared_future<bool> firstAttempt_;
    std::thread thread_;
};

}  // namespace vexa::displays
