#include "wall_clock_sets.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace vexa {

namespace {

// A timer on the wall clock, due a century from now, that the kernel cancels
// whenever the clock is set: a read then fails with ECANCELED.
class ClockSetTimer {
  public:
    ClockSetTimer() : fd_(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (fd_ >= 0 && !arm()) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ClockSetTimer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ClockSetTimer(const ClockSetTimer&) = delete;
    ClockSetTimer& operator=(const ClockSetTimer&) = delete;

    std::uint64_t count() {
        const std::lock_guard<std::mutex> guard(mutex_);
        std::uint64_t expirations = 0;
        if (fd_ < 0) {
            return ++sets_;
        }
        const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
        if (n < 0 && errno == EAGAIN) {
            return sets_;
        }
        // Cancelled by a set, or due because the clock was set a century on.
        ++sets_;
        if (!arm()) {
            ::close(fd_);
            fd_ = -1;
        }
        return sets_;
    }

  private:
    bool arm() {
        constexpr std::time_t kCentury = 100LL * 365 * 24 * 3600;
        itimerspec due{};
        if (::clock_gettime(CLOCK_REALTIME, &due.it_value) != 0) {
            return false;
        }
        due.it_value.tv_sec += kCentury;
        return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr) ==
               0;
    }

    std::mutex mutex_;
    int fd_;
    std::uint64_t sets_ = 0;
};

}  // namespace

std::uint64_t wallClockSetCount() {
    static ClockSetTimer timer;
    return timer.count();
}

}  // namespace vexa
