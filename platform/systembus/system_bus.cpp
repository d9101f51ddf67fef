/*
 * Opens a system-bus connection and drives its handshake with a poll loop of its own, so that the
 * wait can end at a deadline or on a caller's descriptor. openSystemBus hands the connection over
 * only once it is ready; until then a local owner holds it, and each failure closes it.
 */
#include "system_bus.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vexa::systembus {
namespace {

std::uint64_t monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

constexpr std::uint64_t kTimeoutMicroseconds =
    std::chrono::duration_cast<std::chrono::microseconds>(kBusCallTimeout).count();

// Drives the connection until the greeting has been answered.
int waitUntilReady(sd_bus* bus, int cancelFd) {
    const std::uint64_t deadline = monotonicMicroseconds() + kTimeoutMicroseconds;
    for (;;) {
        if (sd_bus_is_ready(bus) > 0) {
            return 0;
        }
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            return processed;
        }
        // Something was handled and more may be queued, so processing goes on before any poll.
        if (processed > 0) {
            continue;
        }
        const std::uint64_t now = monotonicMicroseconds();
        if (now >= deadline) {
            return -ETIMEDOUT;
        }
        const int events = sd_bus_get_events(bus);
        if (events < 0) {
            return events;
        }
        std::uint64_t wait = deadline - now;
        std::uint64_t busTimeout = 0;  // an absolute monotonic time
        if (sd_bus_get_timeout(bus, &busTimeout) > 0 && busTimeout != UINT64_MAX) {
            // sd-bus gives an absolute time, turned here into a remaining one; one already past
            // means no wait.
            wait = busTimeout <= now ? 0 : std::min(wait, busTimeout - now);
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0},
                         {cancelFd, POLLIN, 0}};
        // Rounded up to whole milliseconds: 200 µs becomes 1 ms, where rounding down would give 0
        // and spin. After an interrupting signal the loop starts over with the same deadline.
        const int ready = ::poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>((wait + 999) / 1000));
        if (ready < 0 && errno != EINTR) {
            return -errno;
        }
        // Cancelling wins even when bus data arrived in the same poll.
        if (cancelFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return -ECANCELED;
        }
    }
}

}  // namespace

int openSystemBus(Bus& bus, int cancelFd) {
    bus.reset();
    sd_bus* opened = nullptr;
    // Connecting and the greeting run without blocking here; the wait is ours.
    int r = sd_bus_open_system(&opened);
    if (r < 0) {
        return r;
    }
    Bus candidate(opened);
    if ((r = sd_bus_set_method_call_timeout(opened, kTimeoutMicroseconds)) < 0 ||
        (r = waitUntilReady(opened, cancelFd)) < 0) {
        return r;
    }
    bus = std::move(candidate);
    return 0;
}

}  // namespace vexa::systembus
