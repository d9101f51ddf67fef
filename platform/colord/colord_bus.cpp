// The sd-bus side of the colord bridge, built as the module vexa-colord.so.
#include "colord_module.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace vexa::colord {
namespace {

// kService and kManager hold the same text but fill different arguments: the bus name a call is
// sent to and the interface it is made on.
constexpr const char* kService = "org.freedesktop.ColorManager";
constexpr const char* kManagerPath = "/org/freedesktop/ColorManager";
constexpr const char* kManager = "org.freedesktop.ColorManager";
constexpr const char* kDevice = "org.freedesktop.ColorManager.Device";
constexpr const char* kProfile = "org.freedesktop.ColorManager.Profile";
// colord answers in milliseconds; a daemon that hangs must not hang the caller.
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;

// Flushes before closing, so messages still queued are sent when the pointer goes out of scope.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A failed bus step, carried up to the operation that reports it.
struct BusFailure {
    std::string text;
};

// Owns an sd_bus_error for one call and frees the strings it may hold. Copying is disabled because
// two copies would free the same strings.
class BusError {
  public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }

    // "<what>: <colord's message>" or the errno text.
    std::string describe(const std::string& what, int r) const {
        // The message sent with the error reply is preferred as more specific. Without one, r must
        // be a negative errno value, which is negated for strerror.
        const char* detail = sd_bus_error_is_set(&error_) && error_.message != nullptr
                                 ? error_.message
                                 : std::strerror(-r);
        return what + ": " + detail;
    }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Turns sd-bus's negative errno returns into a BusFailure, so the steps below can run in sequence
// without passing codes upward. onColordBus catches it; code that calls these helpers must run
// inside its steps.
void check(int r, const std::string& what) {
    if (r < 0) {
        throw BusFailure{what + ": " + std::strerror(-r)};
    }
}

// Builds a call without sending it. The caller appends the arguments in the order of the method's
// signature and then passes the message to call().
Message newCall(sd_bus* bus, const char* path, const char* interface, const char* member) {
    sd_bus_message* m = nullptr;
    check(sd_bus_message_new_method_call(bus, &m, kService, path, interface, member), member);
    return Message(m);
}

// Sends the message and blocks until the reply or the timeout. An error reply also comes back as a
// negative result, so a returned message is a successful reply.
Message call(sd_bus* bus, const Message& m, const std::string& what) {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, m.get(), kCallTimeoutUsec, error.get(), &reply);
    if (r < 0) {
        throw BusFailure{error.describe(what, r)};
    }
    return Message(reply);
}

// The path read points into the reply's memory. Returning a std::string copies it while the reply
// is still alive, which is why callers may pass a temporary.
std::string readObjectPath(const Message& reply, const std::string& what) {
    const char* path = nullptr;
    check(sd_bus_message_read(reply.get(), "o", &path), what);
    return path;
}

std::string stringProperty(sd_bus* bus, const std::string& path, const char* interface,
                           const char* name) {
    BusError error;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus, kService, path.c_str(), interface, name,
                                             error.get(), &value);
    if (r < 0) {
        throw BusFailure{error.describe(std::string("reading ") + name + " of " + path, r)};
    }
    // sd-bus allocates the value and leaves it to the caller to free, so it is copied first.
    std::string text = value;
    std::free(value);
    return text;
}

bool boolProperty(sd_bus* bus, const std::string& path, const char* interface, const char* name) {
    BusError error;
    // sd-bus stores a D-Bus boolean as an int, so a C++ bool here would be too small for the
    // write.
    int value = 0;
    const int r = sd_bus_get_property_trivial(bus, kService, path.c_str(), interface, name,
                                              error.get(), 'b', &value);
    if (r < 0) {
        throw BusFailure{error.describe(std::string("reading ") + name + " of " + path, r)};
    }
    return value != 0;
}

// Reads an array of object paths at the message's current position and leaves the position just
// after it. Each path is copied because the originals belong to the message. An empty array gives
// an empty vector.
std::vector<std::string> readPathArray(sd_bus_message* m, const std::string& what) {
    std::vector<std::string> paths;
    check(sd_bus_message_enter_container(m, 'a', "o"), what);
    const char* path = nullptr;
    int r;
    while ((r = sd_bus_message_read(m, "o", &path)) > 0) {
        paths.emplace_back(path);
    }
    // The loop ends on zero at the end of the array and on a negative value after an error; only
    // the latter throws.
    check(r, what);
    check(sd_bus_message_exit_container(m), what);
    return paths;
}

std::vector<std::string> pathArrayProperty(sd_bus* bus, const std::string& path,
                                           const char* interface, const char* name) {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_get_property(bus, kService, path.c_str(), interface, name, error.get(),
                                      &reply, "ao");
    if (r < 0) {
        throw BusFailure{error.describe(std::string("reading ") + name + " of " + path, r)};
    }
    // Takes ownership before parsing, so the reply is released even if readPathArray throws.
    const Message owned(reply);
    return readPathArray(reply, std::string("reading ") + name);
}

// Whether the bus daemon knows colord: running now, or started on demand.
bool colordReachable(sd_bus* bus) {
    // The first list holds names that have an owner now, the second those the bus can start on
    // demand. A list that cannot be fetched counts as not containing colord, and the next one is
    // tried.
    for (const char* member : {"ListNames", "ListActivatableNames"}) {
        BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", member, error.get(), &reply, "") < 0) {
            continue;
        }
        const Message owned(reply);
        char** names = nullptr;
        if (sd_bus_message_read_strv(reply, &names) < 0) {
            continue;
        }
        bool found = false;
        // Runs to the end even after a match, since each string and then the array itself must be
        // freed here.
        for (char** n = names; *n != nullptr; ++n) {
            found = found || std::strcmp(*n, kService) == 0;
            std::free(*n);
        }
        std::free(names);
        if (found) {
            return true;
        }
    }
    return false;
}

// The system bus with colord on it, or nothing.
Bus openColordBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return nullptr;
    }
    Bus owned(bus);
    // When colord is absent, the connection held by owned is closed on return and the caller gets
    // null.
    return colordReachable(bus) ? std::move(owned) : nullptr;
}

bool matchesPanel(sd_bus* bus, const std::string& path, const PanelIdentity& panel) {
    // The ID alone settles a match, so the other properties are read only for devices registered
    // under a different one.
    if (stringProperty(bus, path, kDevice, "DeviceId") == panel.deviceId()) {
        return true;
    }
    const std::string vendor = stringProperty(bus, path, kDevice, "Vendor");
    // All four must agree, but the vendor may be given either as the full name or as the code. A
    // device with the right model and another serial is rejected, which keeps two identical panels
    // apart.
    return boolProperty(bus, path, kDevice, "Embedded") == panel.embedded &&
           (vendor == panel.vendorName || vendor == panel.vendorCode) &&
           stringProperty(bus, path, kDevice, "Model") == panel.model &&
           stringProperty(bus, path, kDevice, "Serial") == panel.serial;
}

// The panel's display device, when colord has one.
std::optional<std::string> findPanelDevice(sd_bus* bus, const PanelIdentity& panel) {
    const Message m = newCall(bus, kManagerPath, kManager, "GetDevicesByKind");
    check(sd_bus_message_append(m.get(), "s", "display"), "GetDevicesByKind");
    const Message reply = call(bus, m, "listing colord's displays");
    for (const std::string& path : readPathArray(reply.get(), "listing colord's displays")) {
        if (matchesPanel(bus, path, panel)) {
            return path;
        }
    }
    return std::nullopt;
}

// Appends an a{ss} of the given pairs.
void appendProperties(sd_bus_message* m,
                      const std::vector<std::pair<std::string, std::string>>& properties) {
    // The array has to be opened before the entries and closed after them, or the message cannot
    // be sent. An empty list still yields a valid empty array.
    check(sd_bus_message_open_container(m, 'a', "{ss}"), "properties");
    for (const auto& [key, value] : properties) {
        check(sd_bus_message_append(m, "{ss}", key.c_str(), value.c_str()), "properties");
    }
    check(sd_bus_message_close_container(m), "properties");
}

std::string createPanelDevice(sd_bus* bus, const PanelIdentity& panel) {
    const Message m = newCall(bus, kManagerPath, kManager, "CreateDevice");
    // The ID and scope come first and the property dictionary after them, as the method's
    // signature orders them.
    check(sd_bus_message_append(m.get(), "ss", panel.deviceId().c_str(), "normal"), "CreateDevice");
    std::vector<std::pair<std::string, std::string>> properties = {
        {"Kind", "display"},          {"Mode", "physical"},   {"Colorspace", "rgb"},
        {"Vendor", panel.vendorName}, {"Model", panel.model}, {"Serial", panel.serial}};
    // The property is sent only for embedded panels; for others it is left out rather than sent as
    // false.
    if (panel.embedded) {
        properties.emplace_back("Embedded", "true");
    }
    appendProperties(m.get(), properties);
    return readObjectPath(call(bus, m, "creating the colord device " + panel.deviceId()),
                          "CreateDevice");
}

// colord's id for a profile file, as desktops form it: "icc-" and the MD5
// profile ID of its header.
std::string profileIdOf(int fd) {
    // The fixed ICC header is 128 bytes, with the signature "acsp" at offset 36. A shorter file or
    // a missing signature is refused before anything is sent to colord. pread leaves the file
    // position at the start, which matters because the same descriptor is later passed on.
    std::uint8_t header[128];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header + 36, "acsp", 4) != 0) {
        throw BusFailure{"the profile file is not an ICC profile"};
    }
    std::string id = "icc-";
    static const char* const kHex = "0123456789abcdef";
    // Bytes 84 to 99 hold the profile ID. Each becomes two lowercase digits, high half first, so
    // 0x3F gives "3f" and the whole result is 4 + 32 = 36 characters.
    for (int i = 84; i < 100; ++i) {
        id.push_back(kHex[header[i] >> 4]);
        id.push_back(kHex[header[i] & 0x0F]);
    }
    return id;
}

// The profile's object: imported from the file, or the one colord already
// holds under the same id (an identical profile imported before).
std::string importProfile(sd_bus* bus, const std::string& profilePath) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    const int fd = ::open(profilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw BusFailure{"cannot read the profile " + profilePath + ": " + std::strerror(errno)};
    }
    // Closes the descriptor on each way out, including the throws below. This does not disturb the
    // import, as sd-bus puts its own duplicate into the message.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    const std::string id = profileIdOf(fd);

    const Message find = newCall(bus, kManagerPath, kManager, "FindProfileById");
    check(sd_bus_message_append(find.get(), "s", id.c_str()), "FindProfileById");
    BusError error;
    sd_bus_message* found = nullptr;
    // A failed lookup is not reported, since an unknown profile is the usual case before a first
    // import; the code goes on to create it.
    if (sd_bus_call(bus, find.get(), kCallTimeoutUsec, error.get(), &found) >= 0) {
        return readObjectPath(Message(found), "FindProfileById");
    }
    const Message m = newCall(bus, kManagerPath, kManager, "CreateProfileWithFd");
    // The descriptor itself travels in the message, so colord can read the profile without opening
    // the path. The path follows as the Filename property.
    check(sd_bus_message_append(m.get(), "ssh", id.c_str(), "normal", fd), "CreateProfileWithFd");
    appendProperties(m.get(), {{"Filename", profilePath}});
    return readObjectPath(call(bus, m, "importing " + profilePath + " into colord"),
                          "CreateProfileWithFd");
}

// Makes the profile the default whether or not it was already attached. AddProfile is skipped for
// an attached one, so publishing the same profile twice only repeats the second step.
void addAndMakeDefault(sd_bus* bus, const std::string& device, const std::string& profile) {
    const auto already = pathArrayProperty(bus, device, kDevice, "Profiles");
    if (std::find(already.begin(), already.end(), profile) == already.end()) {
        const Message add = newCall(bus, device.c_str(), kDevice, "AddProfile");
        check(sd_bus_message_append(add.get(), "so", "hard", profile.c_str()), "AddProfile");
        call(bus, add, "adding the profile to the colord device");
    }
    const Message makeDefault = newCall(bus, device.c_str(), kDevice, "MakeProfileDefault");
    check(sd_bus_message_append(makeDefault.get(), "o", profile.c_str()), "MakeProfileDefault");
    call(bus, makeDefault, "making the profile the colord device's default");
}

// Runs `steps` on the system bus with colord on it and marks the result
// done; a bus without colord or a failed step is reported in `result`, the
// failure's text after `failurePrefix`.
template <typename Result, typename Steps>
Result onColordBus(const std::string& failurePrefix, Steps steps) {
    // The result is filled in place, so what the steps stored before a failure, such as the device
    // ID, still reaches the caller along with the Failed status.
    Result result;
    const Bus bus = openColordBus();
    if (!bus) {
        result.status = BridgeStatus::NotOnBus;
        result.message = "colord is not on the system bus; desktops were not told";
        return result;
    }
    try {
        steps(bus.get(), result);
        // Set only after all steps have returned, so Done means none of them threw.
        result.status = BridgeStatus::Done;
    } catch (const BusFailure& failure) {
        result.status = BridgeStatus::Failed;
        result.message = failurePrefix + failure.text;
    }
    return result;
}

// Finds or creates the device, imports the profile, then links the two. Nothing is rolled back: if
// the import fails, a device created just before remains in colord.
PublishResult publishOnBus(const PanelIdentity& panel, const std::string& profilePath) {
    return onColordBus<PublishResult>(
        "colord: not published: ", [&](sd_bus* bus, PublishResult& result) {
            auto device = findPanelDevice(bus, panel);
            result.deviceCreated = !device;
            if (!device) {
                device = createPanelDevice(bus, panel);
            }
            // Read back from colord because a device matched by vendor, model and serial may carry
            // another ID than the panel's own.
            result.deviceId = stringProperty(bus, *device, kDevice, "DeviceId");
            addAndMakeDefault(bus, *device, importProfile(bus, profilePath));
            result.message = "colord: default profile of " + result.deviceId + " is " + profilePath;
        });
}

PanelProfiles queryOnBus(const PanelIdentity& panel) {
    return onColordBus<PanelProfiles>("colord: ", [&](sd_bus* bus, PanelProfiles& result) {
        const auto device = findPanelDevice(bus, panel);
        if (!device) {
            // Having no device is an answer, not a failure: the status becomes Done and
            // deviceFound stays false.
            return;
        }
        result.deviceFound = true;
        result.deviceId = stringProperty(bus, *device, kDevice, "DeviceId");
        // Keeps the order of the Profiles property, on which callers rely to take the first entry
        // as the default.
        for (const auto& path : pathArrayProperty(bus, *device, kDevice, "Profiles")) {
            result.profiles.push_back({stringProperty(bus, path, kProfile, "ProfileId"),
                                       stringProperty(bus, path, kProfile, "Filename")});
        }
    });
}

}  // namespace
}  // namespace vexa::colord

// C linkage keeps the symbol name unmangled, so it can be looked up by its plain text. The table
// is static, so the returned pointer is not owned by the caller and stays valid while the module
// is loaded.
extern "C" __attribute__((visibility("default"))) const vexa::colord::ColordModule*
vexa_colord_module() {
    static const vexa::colord::ColordModule module{vexa::colord::publishOnBus,
                                                   vexa::colord::queryOnBus};
    return &module;
}
