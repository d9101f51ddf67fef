// Connections to the system bus whose every wait is bounded: opening one
// waits for the bus daemon's greeting for at most kBusCallTimeout, and each
// method call on it fails after kBusCallTimeout (sd-bus would wait 25 s for a
// reply and 90 s for the greeting). A bus daemon that accepts connections but
// never answers therefore holds no caller for longer than that.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>

namespace vexa::systembus {

inline constexpr std::chrono::milliseconds kBusCallTimeout{2000};

// Closes without flushing: a flush waits, without a bound, for a daemon that
// does not read. Nothing sent on these connections is left unanswered.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// Opens the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the system's socket)
// and waits until the daemon has greeted it. Gives up early, with -ECANCELED,
// as soon as `cancelFd` (when not -1) is readable. A negative errno and no
// connection on failure: -ETIMEDOUT when the daemon did not answer in time.
int openSystemBus(Bus& bus, int cancelFd = -1);

}  // namespace vexa::systembus
