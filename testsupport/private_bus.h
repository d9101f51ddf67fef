// A private D-Bus system bus for one test: its own dbus-daemon (a
// system-type configuration listening on a socket in a temporary folder),
// reached through DBUS_SYSTEM_BUS_ADDRESS while it lives, with fake peers from
// python3-dbusmock templates (logind, upower, ...) started on it. The bus can
// be stopped and started again at the same address, as when the system's bus
// daemon is restarted under its clients.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <functional>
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

    // Starts `python3 -m dbusmock --system --template <name>` (a template's
    // name or the path of a template file; with the JSON `parameters` when
    // not empty, and the "NAME=value" entries of `environment` added to its
    // environment) and waits until it owns `busName`.
    void startTemplate(const std::string& templateName, const std::string& busName,
                       const std::string& parameters = "",
                       const std::vector<std::string>& environment = {});

    // Ends the fake peers and the daemon: every connection to the bus ends.
    void stop();
    // Starts the daemon again at the same address, then the peers that ran
    // before the stop (in their first state).
    void restart();

    bool nameHasOwner(const std::string& name);

    // A fake peer's org.freedesktop.DBus.Mock.EmitSignal: the signal's
    // arguments are appended by `append` inside the "av" array.
    void emitSignal(const char* destination, const char* path, const char* interface,
                    const char* member, const char* signature,
                    const std::function<void(sd_bus_message*)>& append);
    // org.freedesktop.DBus.Properties.Set with a value of one basic type.
    void setProperty(const char* destination, const char* path, const char* interface,
                     const char* property, char type, const void* value);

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
    struct Template {
        std::string name;
        std::string busName;
        std::string parameters;
        std::vector<std::string> environment;
    };
    void startDaemon();
    void spawnTemplate(const Template& peer);
    // Sends `message` (taken) and waits for its reply; throws on failure.
    void callAndCheck(sd_bus_message* message, const char* what);

    TemporaryFolder folder_{"vexa-bus"};
    std::string address_;
    std::string previousAddress_;
    bool hadPreviousAddress_ = false;
    pid_t daemon_ = -1;
    std::vector<pid_t> mocks_;
    std::vector<Template> templates_;  // every peer started, for a restart
    sd_bus* bus_ = nullptr;
};

}  // namespace vexa::testsupport
