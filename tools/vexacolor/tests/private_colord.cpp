#include "private_colord.h"

#include <fcntl.h>
#include <lcms2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "program_run.h"

namespace vexa::vexacolor::fixture {
namespace {

namespace fs = std::filesystem;

constexpr const char* kColord = "/usr/libexec/colord";

// A system-type bus that lets every local caller own and call anything: the
// services on it are the test's own.
void writeBusConfig(const fs::path& file, const fs::path& socketDir) {
    std::ofstream(file)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir=)"
        << socketDir.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

// Starts `argv` with the bus address set; `stdoutFd` replaces its standard
// output when not negative. Its diagnostics go nowhere: the test reads answers.
pid_t spawn(const std::vector<std::string>& argv, const std::string& busAddress, int stdoutFd) {
    // The child has to leave through execvp or _exit; returning from here would let the forked
    // copy run the rest of the test too.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDERR_FILENO);
        if (!busAddress.empty()) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
        }
        if (stdoutFd >= 0) {
            ::dup2(stdoutFd, STDOUT_FILENO);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits without a limit until the child has died, which also reaps it. Setting pid to -1 makes a
// second call do nothing, so the destructor may follow an explicit stopColord().
void stop(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

}  // namespace

PrivateSystemBus::PrivateSystemBus(const fs::path& folder) : folder_(folder) {
    const fs::path config = folder_ / "system-bus.conf";
    writeBusConfig(config, folder_);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    // --print-address=1 writes to descriptor 1, which spawn points at the pipe, and --nofork keeps
    // the daemon under the pid that stop() signals. The parent closes its write end next, since
    // fgets would otherwise see no end of file if the daemon died early.
    busPid_ =
        spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
              "", pipeFds[1]);
    ::close(pipeFds[1]);
    // The daemon prints its address once it listens.
    FILE* out = ::fdopen(pipeFds[0], "r");
    std::array<char, 512> line{};
    if (out == nullptr || std::fgets(line.data(), line.size(), out) == nullptr) {
        if (out != nullptr) {
            std::fclose(out);
        }
        // The destructor does not run when the constructor throws, so the daemon is ended here.
        stop(busPid_);
        throw std::runtime_error("the private dbus-daemon did not start");
    }
    std::fclose(out);
    address_ = line.data();
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
        address_.pop_back();
    }
}

PrivateSystemBus::~PrivateSystemBus() {
    stopColord();
    stop(busPid_);
}

// unshare and the shell both replace themselves through exec, so colordPid_ ends up as colord's
// own pid and the stop and pause signals reach it. If the mount fails, the && keeps colord from
// starting over the host's databases, and the wait ends in false.
bool PrivateSystemBus::startColord() {
    if (::geteuid() != 0 || ::access(kColord, X_OK) != 0) {
        return false;
    }
    // colord keeps its databases and imported profiles in /var/lib/colord:
    // a tmpfs there, visible only inside colord's own mount namespace.
    return startColordProgram(
        {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
         "mount -t tmpfs tmpfs /var/lib/colord && exec " + std::string(kColord)});
}

bool PrivateSystemBus::startStandIn(const fs::path& templateFile) {
    return startColordProgram(
        {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", templateFile.string()});
}

void PrivateSystemBus::stopColord() {
    stop(colordPid_);
}

// Resume a paused colord before stopColord(): SIGTERM stays pending while a process is stopped,
// and stop() waits for its end.
void PrivateSystemBus::pauseColord(bool paused) {
    if (colordPid_ > 0) {
        ::kill(colordPid_, paused ? SIGSTOP : SIGCONT);
    }
}

// The pid is kept when the wait fails, so the destructor still ends the program. A second start
// overwrites it, so call stopColord() in between.
bool PrivateSystemBus::startColordProgram(const std::vector<std::string>& argv) {
    colordPid_ = spawn(argv, address_, -1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (colordNameOwned()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Asks the bus daemon, not colord, so an answer comes even while nothing owns the name. A failed
// or timed-out query lacks "boolean true" and counts as not owned.
bool PrivateSystemBus::colordNameOwned() const {
    const auto reply = testsupport::runProgram(
        {"/usr/bin/timeout", "5", "/usr/bin/dbus-send", "--system", "--print-reply",
         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.ColorManager"},
        {{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
    return reply.out.find("boolean true") != std::string::npos;
}

std::string PrivateSystemBus::colormgr(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"/usr/bin/timeout", "20", "/usr/bin/colormgr"});
    return testsupport::runProgram(arguments, {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}).output();
}

bool writeVendorDatabases(const fs::path& root, const std::string& hwdbName,
                          const std::string& pnpName) {
    fs::create_directories(root / "etc/udev/hwdb.d");
    // The temporary stream closes at the end of the statement, so the file is complete when
    // systemd-hwdb compiles it below.
    std::ofstream(root / "etc/udev/hwdb.d/20-acpi-vendor.hwdb")
        << "acpi:AUO*:\n ID_VENDOR_FROM_DATABASE=" << hwdbName << "\n";
    fs::create_directories(root / "usr/share/hwdata");
    std::ofstream(root / "usr/share/hwdata/pnp.ids")
        << "AAA\tAvolites Ltd\nAUO\t" << pnpName << "\n";
    return testsupport::runProgram({"/bin/systemd-hwdb", "--root=" + root.string(), "update"})
               .exitCode == 0;
}

std::vector<std::uint16_t> readVcgt(const std::string& path) {
    std::vector<std::uint16_t> ramp;
    cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
    if (profile == nullptr) {
        return ramp;
    }
    // The curves belong to the profile and are freed with it, so they are sampled before
    // cmsCloseProfile. A null result leaves ramp empty.
    const auto* curves = static_cast<cmsToneCurve**>(cmsReadTag(profile, cmsSigVcgtTag));
    for (int c = 0; curves != nullptr && c < 3; ++c) {
        for (int i = 0; i < 256; ++i) {
            // Multiplying by 257 spreads 0..255 over 16 bits: 128 gives 32896 and 255 gives 65535.
            ramp.push_back(cmsEvalToneCurve16(curves[c], static_cast<cmsUInt16Number>(i * 257)));
        }
    }
    cmsCloseProfile(profile);
    return ramp;
}

// Both code strings land inside single-quoted Python literals, so they must hold no single quote
// and no raw line break.
void writeKwinStandIn(const fs::path& file, const std::string& listCode,
                      const std::string& importCode) {
    std::ofstream(file)
        << "import dbus\n"
           "BUS_NAME = 'org.freedesktop.ColorManager'\n"
           "MAIN_OBJ = '/org/freedesktop/ColorManager'\n"
           "MAIN_IFACE = 'org.freedesktop.ColorManager'\n"
           "SYSTEM_BUS = True\n"
           "DEV = '/org/freedesktop/ColorManager/devices/kwin'\n"
           "def load(mock, parameters):\n"
           "    mock.AddMethods(MAIN_IFACE, [\n"
           "        ('GetDevicesByKind', 's', 'ao', '"
        << listCode
        << "'),\n"
           "        ('FindProfileById', 's', 'o', 'raise dbus.exceptions.DBusException(\"no\", "
           "name=\"org.freedesktop.ColorManager.NotFound\")'),\n"
           "        ('CreateProfileWithFd', 'ssha{ss}', 'o', '"
        << importCode
        << "'),\n"
           "    ])\n"
           "    mock.AddObject(DEV, 'org.freedesktop.ColorManager.Device', {\n"
           "        'DeviceId': 'eDP-1', 'Kind': 'display', 'Vendor': '', 'Model': '',\n"
           "        'Serial': '', 'Embedded': True, 'Owner': dbus.UInt32(1000),\n"
           "        'Metadata': dbus.Dictionary({}, signature='ss'),\n"
           "        'Profiles': dbus.Array([], signature='o')}, [])\n";
}

}  // namespace vexa::vexacolor::fixture
