// A private system bus for one test, with a real colord on it: the
// dbus-daemon listens in the test's folder and colord runs as root in a
// mount namespace of its own, over a tmpfs on /var/lib/colord, so the host's
// colour state is never touched. Or, instead of colord, a scripted stand-in
// (python3-dbusmock) that answers with errors or vanishes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexa::vexacolor::fixture {

class PrivateSystemBus {
  public:
    explicit PrivateSystemBus(const std::filesystem::path& folder);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // The bus address, for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& address() const { return address_; }

    // Starts colord and waits until `colormgr get-devices` answers; false
    // when it cannot run here (not root, or colord missing).
    bool startColord();
    // Starts the stand-in from a dbusmock template file and waits for its name.
    bool startStandIn(const std::filesystem::path& templateFile);
    void stopColord();
    // Stops colord where it stands (SIGSTOP), or lets it go on (SIGCONT): a
    // colord that hangs and then answers again, with no restart.
    void pauseColord(bool paused);

    // Runs colormgr on this bus; its standard output.
    std::string colormgr(std::vector<std::string> arguments) const;

  private:
    // Starts `argv` as the bus's colord and waits up to ten seconds for it to
    // own the colord name.
    bool startColordProgram(const std::vector<std::string>& argv);
    bool colordNameOwned() const;

    std::filesystem::path folder_;
    std::string address_;
    pid_t busPid_ = -1;
    pid_t colordPid_ = -1;
};

// A udev hardware database (built with systemd-hwdb) and a pnp.ids under
// `root` naming the vendor code AUO, so that the device ids desktops form do
// not depend on what the machine has installed. False when it cannot be built.
bool writeVendorDatabases(const std::filesystem::path& root, const std::string& hwdbName,
                          const std::string& pnpName);

// A dbusmock template of a stand-in colord holding the panel's device as
// KWin makes it (eDP-1, Embedded, owned by uid 1000), whose
// GetDevicesByKind and CreateProfileWithFd run `listCode` and `importCode`.
void writeKwinStandIn(const std::filesystem::path& file, const std::string& listCode,
                      const std::string& importCode);

// The 256 entries of each vcgt channel of a profile file, red then green
// then blue, read back through LittleCMS; empty without a vcgt.
std::vector<std::uint16_t> readVcgt(const std::string& path);

}  // namespace vexa::vexacolor::fixture
