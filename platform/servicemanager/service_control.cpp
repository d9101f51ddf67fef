/*
 * Installs, queries, stops and removes a service by combining direct work on its unit file with
 * calls to systemd's manager over sd-bus. A manager object comes from open(), which checks for
 * root, the bus and a living systemd first and then leaves the connection in the object for its
 * later calls. The unit file decides whether a service exists: createService writes it before
 * systemd is told, deleteService removes it once the unit is disabled, and openService merely
 * looks for it. Bus failures arrive as negative errno values and leave as Win32 codes.
 */
#include "service_control.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "files/atomic_file.h"
#include "sysroot/system_root.h"
#include "win32/win32_errors.h"

namespace vexa::servicemanager {
namespace {

constexpr char kSystemd[] = "org.freedesktop.systemd1";
constexpr char kSystemdPath[] = "/org/freedesktop/systemd1";
constexpr char kSystemdManager[] = "org.freedesktop.systemd1.Manager";

// Starts out unset, as sd-bus expects of an error passed into a call, so the destructor can free
// it whether or not the call filled it in.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};
// Unreferencing null does nothing, so a message that was never made needs no check. Strings read
// from a message point into it and live no longer than it does.
struct BusMessage {
    sd_bus_message* message = nullptr;
    ~BusMessage() { sd_bus_message_unref(message); }
};

// A refusal by systemd or polkit is "access denied", a call left unanswered
// a time-out; anything else means the manager could not do the work.
DWORD win32OfBusFailure(int r) {
    // For example, -EPERM gives 5, -ETIMEDOUT gives 1460 and -ENOTCONN gives 1722.
    if (r == -EACCES || r == -EPERM) {
        return win32::ERROR_ACCESS_DENIED;
    }
    return r == -ETIMEDOUT ? win32::ERROR_TIMEOUT : RPC_S_SERVER_UNAVAILABLE;
}

std::string unitName(const std::string& name) {
    return name + ".service";
}

// A value inside double quotes of a unit setting: backslash and quote
// escaped, '%' doubled so that systemd takes it literally, and in a command
// line (ExecStart=) '$' doubled too; path lists expand no variables.
std::string quotedValue(const std::string& value, bool commandLine) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        } else if (c == '%' || (commandLine && c == '$')) {
            // Doubling adds the character once here and once below. The value /opt/a$b%c becomes
            // "/opt/a$$b%%c" in a command line and "/opt/a$b%%c" in a path list.
            quoted += c;
        }
        quoted += c;
    }
    return quoted + "\"";
}

// The service's sandbox. It runs as root and keeps only what its features
// use; every setting left open says which feature needs it.
constexpr char kSandbox[] =
    "# The whole system is read-only but for the settings store (/var/lib/vexa,\n"
    "# also the oem calibration copy), the service log (/var/lib/OEM), the pipe\n"
    "# folder (/run/vexa, kept across restarts for the simulated panel's state),\n"
    "# the lock vexfw takes turns on the firmware copy with (/run/lock/vexa),\n"
    "# the system colour folder and the program folder, where vexfw rebuilds\n"
    "# DisplayColorProfile.bin. UEFI variables are only read here.\n"
    "ProtectSystem=strict\n"
    "StateDirectory=vexa OEM\n"
    "RuntimeDirectory=vexa lock/vexa\n"
    "RuntimeDirectoryPreserve=yes\n"
    "ReadWritePaths=-/usr/local/share/color/icc\n"
    "# Read-only, not hidden: the X display's cookie file of the active session\n"
    "# may lie in the user's home, and vexgpucmd runs as that user.\n"
    "ProtectHome=read-only\n"
    "PrivateTmp=yes\n"
    "PrivateMounts=yes\n"
    "# No private network: a private one would hide the X server's abstract\n"
    "# socket (@/tmp/.X11-unix/X<n>), the way to the display past PrivateTmp.\n"
    "RestrictAddressFamilies=AF_UNIX\n"
    "IPAddressDeny=any\n"
    "# Devices (no PrivateDevices=): /dev/dri for the DRM backend (as the first\n"
    "# opener it is DRM master without CAP_SYS_ADMIN).\n"
    "DevicePolicy=closed\n"
    "DeviceAllow=char-drm rw\n"
    "# Runs as root (no User=), with CAP_SETUID, CAP_SETGID: vexgpucmd runs as\n"
    "# the session's user (initgroups, setgid, setuid; so @privileged system\n"
    "# calls stay allowed, and no PrivateUsers=). CAP_SYS_PTRACE,\n"
    "# CAP_DAC_READ_SEARCH: the session leader's environment names the X cookie\n"
    "# file, and both belong to the user.\n"
    "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_SYS_PTRACE CAP_DAC_READ_SEARCH\n"
    "NoNewPrivileges=yes\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@resources\n"
    "SystemCallErrorNumber=EPERM\n"
    "SystemCallArchitectures=native\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "# The process tree stays whole (no ProtectProc=, ProcSubset=): the first-run\n"
    "# setup probe reads every process's command line, the session probe the\n"
    "# session leader's environment.\n"
    "# Profiles in the colour folder are read by colord and the desktop.\n"
    "UMask=0022\n";

// Writes `text` to a new file in the folder of `path`, flushed, then moves it
// to `path` unless something is there already.
DWORD writeNewFile(const std::string& path, const std::string& text) {
    // A failure here is not lost: without the folder mkostemp fails too, and its errno is
    // reported.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // The temporary file lies beside its target because a rename cannot cross file systems.
    // mkostemp writes the chosen name over the six X's, so the string has to be modifiable.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return win32::lastErrorFromErrno();
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // mkostemp creates the file with mode 0600, hence the fchmod. The fsync comes before the
    // rename so that after a crash the final name does not stand for contents that never reached
    // the disk.
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Closed even after a failed write, so the descriptor does not leak; the result counts because
    // some file systems report a delayed write error only here.
    const int closed = ::close(fd);
    DWORD result = win32::ERROR_SUCCESS;
    if (!written || closed != 0) {
        result = win32::ERROR_WRITE_FAULT;
    } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) !=
               0) {
        // RENAME_NOREPLACE makes the check and the move one step, so a file that appears at the
        // last moment is not overwritten. errno is read before the unlink below can change it.
        result = errno == EEXIST ? win32::ERROR_SERVICE_EXISTS : win32::lastErrorFromErrno();
    }
    if (result != win32::ERROR_SUCCESS) {
        ::unlink(temporary.c_str());
    }
    return result;
}

// An enable that timed out may still have been carried out by systemd: its
// link would dangle once the unit file is gone. A link of the same name to
// another unit file (a packaged unit) is not this one's and stays.
void removeEnableLink(const std::string& name, const std::string& unitFile) {
    const std::string link =
        underSystemRoot("/etc/systemd/system/multi-user.target.wants/" + unitName(name));
    std::error_code error;
    // equivalent() follows the link and compares the files themselves, so it needs the unit file
    // to be still there. An error in either test counts as false and leaves the link alone.
    if (std::filesystem::is_symlink(link, error) &&
        std::filesystem::equivalent(link, unitFile, error)) {
        std::filesystem::remove(link, error);
    }
}

}  // namespace

std::string unitFilePath(const std::string& name) {
    return underSystemRoot("/etc/systemd/system/" + unitName(name));
}

std::string unitFileText(const std::string& displayName, const std::string& programPath) {
    for (const char c : displayName + programPath) {
        // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 and pass for a
        // control character. A newline let through would end the setting and begin another line of
        // the unit. The display name is held to the same rule as the path.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return {};
        }
    }
    const std::string programFolder = std::filesystem::path(programPath).parent_path().string();
    // With Type=notify systemd counts the start as done only when the service reports itself
    // ready. The sandbox text has a ReadWritePaths= line already; systemd joins the lists, so the
    // program folder is added to the colour folder and does not replace it.
    return "[Unit]\nDescription=" + displayName + "\nDocumentation=man:TintoSvc(8)\n" +
           "\n[Service]\nType=notify\nExecStart=" + quotedValue(programPath, true) + "\n" +
           kSandbox + "ReadWritePaths=" + quotedValue(programFolder, false) + "\n" +
           "\n[Install]\nWantedBy=multi-user.target\n";
}

DWORD serviceStateOfActiveState(const std::string& activeState) {
    if (activeState == "deactivating") {
        return SERVICE_STOP_PENDING;
    }
    if (activeState == "inactive" || activeState == "failed") {
        return SERVICE_STOPPED;
    }
    if (activeState == "activating") {
        return SERVICE_START_PENDING;
    }
    // Reached by "active" and by values not named above, such as "reloading", during which the
    // service is still up.
    return SERVICE_RUNNING;
}

DWORD ServiceControlManager::open(std::unique_ptr<ServiceControlManager>& manager) {
    if (::geteuid() != 0) {
        return win32::ERROR_ACCESS_DENIED;
    }
    systembus::Bus bus;
    if (const int r = systembus::openSystemBus(bus); r < 0) {
        // While the bus is being reached, everything but a time-out counts as unreachable, a
        // refusal included; win32OfBusFailure serves the calls made afterwards.
        return r == -ETIMEDOUT ? win32::ERROR_TIMEOUT : RPC_S_SERVER_UNAVAILABLE;
    }
    BusError error;
    BusMessage reply;
    int hasOwner = 0;
    // The bus daemon answers this itself, so it works without systemd.
    int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error.error, &reply.message,
                               "s", kSystemd);
    if (r < 0) {
        return win32OfBusFailure(r);
    }
    // sd-bus stores a "b" in an int, so hasOwner must not be a bool. The read returns 0 at the end
    // of a message, so <= 0 covers an empty reply as well as a malformed one.
    if (sd_bus_message_read(reply.message, "b", &hasOwner) <= 0 || !hasOwner) {
        return RPC_S_SERVER_UNAVAILABLE;
    }
    // Owning the name is not answering: a systemd that is stuck must fail
    // here, within the bus's bound, before any file is written.
    BusError pingError;
    r = sd_bus_call_method(bus.get(), kSystemd, kSystemdPath, "org.freedesktop.DBus.Peer", "Ping",
                           &pingError.error, nullptr, "");
    if (r < 0) {
        return win32OfBusFailure(r);
    }
    // The constructor is private, which rules out make_unique. This is the only place that sets
    // manager; after a failure it holds what it held before.
    manager.reset(new ServiceControlManager(std::move(bus)));
    return win32::ERROR_SUCCESS;
}

// Builds the message, appends the arguments that `types` describes and waits for the answer, of
// which only success or failure is kept. The compiler does not check the arguments against
// `types`: an array is passed as its count followed by its elements, a boolean as an int. Null
// `types` means a call without arguments.
DWORD ServiceControlManager::callManager(const char* method, std::chrono::microseconds timeout,
                                         const char* types, ...) {
    BusMessage call;
    int r = sd_bus_message_new_method_call(bus_.get(), &call.message, kSystemd, kSystemdPath,
                                           kSystemdManager, method);
    if (r >= 0 && types != nullptr) {
        va_list arguments;
        va_start(arguments, types);
        r = sd_bus_message_appendv(call.message, types, arguments);
        va_end(arguments);
    }
    if (r < 0) {
        return win32::ERROR_NOT_ENOUGH_MEMORY;
    }
    BusError error;
    // sd-bus counts in microseconds: the 180 s of kDaemonReloadTimeout arrive here as 180000000.
    r = sd_bus_call(bus_.get(), call.message, static_cast<std::uint64_t>(timeout.count()),
                    &error.error, nullptr);
    return r < 0 ? win32OfBusFailure(r) : win32::ERROR_SUCCESS;
}

DWORD ServiceControlManager::createService(const std::string& name, const std::string& displayName,
                                           const std::string& programPath) {
    const std::string text = unitFileText(displayName, programPath);
    if (text.empty()) {
        return win32::ERROR_INVALID_NAME;
    }
    const std::string path = unitFilePath(name);
    // Success also proves that no unit file was there before, so the file at `path` is this call's
    // own and may be deleted if a later step fails.
    DWORD result = writeNewFile(path, text);
    if (result != win32::ERROR_SUCCESS) {
        return result;
    }
    const std::string unit = unitName(name);
    result = callManager("Reload", kDaemonReloadTimeout, nullptr);
    if (result == win32::ERROR_SUCCESS) {
        // "asbb" is an array of one name, then two booleans: not only for this boot, so the link
        // outlasts a restart, and no force, so a conflicting link is not replaced.
        result = callManager("EnableUnitFiles", {}, "asbb", 1, unit.c_str(), 0, 0);
        if (result != win32::ERROR_SUCCESS) {
            // Has to come before the unlink below, since the link is recognised by the unit file
            // it leads to.
            removeEnableLink(name, path);
        }
    }
    if (result != win32::ERROR_SUCCESS) {
        ::unlink(path.c_str());  // not installed: leave nothing half-done behind
    }
    return result;
}

// Only the file is looked at; systemd is not asked, so a unit that is installed but not loaded is
// found too.
DWORD ServiceControlManager::openService(const std::string& name) {
    return ::access(unitFilePath(name).c_str(), F_OK) == 0 ? win32::ERROR_SUCCESS
                                                           : win32::ERROR_SERVICE_DOES_NOT_EXIST;
}

// Takes two calls: GetUnit turns the unit name into an object path, and ActiveState is then read
// from that object. activeState is written only when the result is ERROR_SUCCESS.
DWORD ServiceControlManager::readActiveState(const std::string& name, std::string& activeState) {
    BusMessage reply;
    const std::string unit = unitName(name);
    BusError error;
    int r = sd_bus_call_method(bus_.get(), kSystemd, kSystemdPath, kSystemdManager, "GetUnit",
                               &error.error, &reply.message, "s", unit.c_str());
    if (r < 0) {
        // A unit systemd has not loaded is not running.
        if (sd_bus_error_has_name(&error.error, "org.freedesktop.systemd1.NoSuchUnit")) {
            activeState = "inactive";
            return win32::ERROR_SUCCESS;
        }
        return win32OfBusFailure(r);
    }
    // Points into `reply`, so it is not freed here and must not be used after `reply` is gone.
    const char* unitPath = nullptr;
    if (sd_bus_message_read(reply.message, "o", &unitPath) <= 0) {
        return RPC_S_SERVER_UNAVAILABLE;
    }
    char* state = nullptr;
    BusError propertyError;
    r = sd_bus_get_property_string(bus_.get(), kSystemd, unitPath, "org.freedesktop.systemd1.Unit",
                                   "ActiveState", &propertyError.error, &state);
    if (r < 0) {
        return win32OfBusFailure(r);
    }
    activeState = state;
    // sd-bus allocated this string for the caller; activeState has its own copy by now.
    std::free(state);
    return win32::ERROR_SUCCESS;
}

DWORD ServiceControlManager::queryServiceState(const std::string& name, DWORD& state) {
    std::string activeState;
    const DWORD result = readActiveState(name, activeState);
    if (result == win32::ERROR_SUCCESS) {
        state = serviceStateOfActiveState(activeState);
    }
    return result;
}

DWORD ServiceControlManager::stopService(const std::string& name) {
    DWORD state = SERVICE_STOPPED;
    DWORD result = queryServiceState(name, state);
    if (result != win32::ERROR_SUCCESS) {
        return result;
    }
    // Only a fully stopped unit is turned away; one that is starting or already stopping still
    // gets the request.
    if (state == SERVICE_STOPPED) {
        return win32::ERROR_SERVICE_NOT_ACTIVE;
    }
    const std::string unit = unitName(name);
    // Success means that systemd has queued the stop, not that the service has ended;
    // queryServiceState shows when it has. "replace" lets the stop take the place of a conflicting
    // job still queued, such as a start.
    return callManager("StopUnit", {}, "ss", unit.c_str(), "replace");
}

// Disabling comes first, so if systemd refuses, the unit file is still in place and the delete can
// be tried again. A running service is not stopped here.
DWORD ServiceControlManager::deleteService(const std::string& name) {
    const std::string unit = unitName(name);
    DWORD result = callManager("DisableUnitFiles", {}, "asb", 1, unit.c_str(), 0);
    if (result != win32::ERROR_SUCCESS) {
        return result;
    }
    // A file that is already gone is no failure: the reload is still needed for systemd to forget
    // the unit.
    if (::unlink(unitFilePath(name).c_str()) != 0 && errno != ENOENT) {
        return win32::lastErrorFromErrno();
    }
    return callManager("Reload", kDaemonReloadTimeout, nullptr);
}

}  // namespace vexa::servicemanager
