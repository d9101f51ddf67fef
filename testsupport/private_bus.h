// A private D-Bus system bus for one test: its own dbus-daemon (a
// system-type configuration listening in a temporary folder), reached through
// DBUS_SYSTEM_BUS_ADDRESS while it lives, with fake peers from python3-dbusmock
// templates (logind, upower, ...) started on it.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "temporary_folder.h"

namespace vexa::testsupport {

class PrivateSystemBus {
  public:
    // Starts the daemon and sets DBUS_SYSTEM_BUS_ADDRESS; std::runtime_error
    // when it does not come up.
    PrivateSystemBus();
    // Ends the mocks and the daemon, restores DBUS_SYSTEM_BUS_ADDRESS.
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    const std::string& address() const { return address_; }

    // Starts `python3 -m dbusmock --system --template <name>` (with the JSON
    // `parameters` when not empty, and the "NAME=value" entries of
    // `environment` added to its environment) and waits until it owns
    // `busName`.
    void startTemplate(const std::string& templateName, const std::string& busName,
                       const std::string& parameters = "",
                       const std::vector<std::string>& environment = {});

    // Calls a method on the bus (sd_bus_call_method's arguments); throws
    // std::runtime_error with the bus's error text when the call fails.
    template <typename... Args>
    void call(const char* destination, const char* path, const char* interface, const char* member,
              const char* signature, Args... args) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, destination, path, interface, member, &error,
                                         nullptr, signature, args...);
        if (r < 0) {
            const std::string text = std::string(member) + ": " +
                                     (error.message != nullptr ? error.message : "call failed");
            sd_bus_error_free(&error);
            throw std::runtime_error(text);
        }
    }

    // The client connection the calls above use.
    sd_bus* bus() const { return bus_; }

  private:
    bool nameHasOwner(const std::string& name);

    TemporaryFolder folder_{"vexa-bus"};
    std::string address_;
    std::string previousAddress_;
    bool hadPreviousAddress_ = false;
    pid_t daemon_ = -1;
    std::vector<pid_t> mocks_;
    sd_bus* bus_ = nullptr;
};

}  // namespace vexa::testsupport
