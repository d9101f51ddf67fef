/*
 * Talks to colord over the system bus through sd-bus. ColordClient::connect hands out a client on
 * a shared or own connection; its methods build a message, send it through ColordCalls and copy
 * the reply into plain structs. The time each colord call may take is what remains of one
 * ColordDeadline, so a slow call leaves less for the next. A failed step surfaces as a
 * ColordFailure exception. A call that runs to the deadline also leaves a mark file, which
 * silentLately() reads so that a later session can tell that colord was silent a moment ago.
 */
#include "colord_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "files/file_io.h"
#include "sysroot/system_root.h"

namespace vexa::colord {
namespace {

constexpr const char* kService = "org.freedesktop.ColorManager";
constexpr const char* kManagerPath = "/org/freedesktop/ColorManager";
constexpr const char* kManager = "org.freedesktop.ColorManager";
constexpr const char* kDevice = "org.freedesktop.ColorManager.Device";
constexpr const char* kProfile = "org.freedesktop.ColorManager.Profile";

// Drops the one reference a Message holds, so a message is released on the exception paths too.
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd-bus reports failure as a negative errno, hence the sign change for strerror: -EINVAL in step
// "GetAll" becomes "GetAll: Invalid argument". Zero and positive results pass, since read calls
// use them to tell the end of a container from an item.
void check(int r, const std::string& step) {
    if (r < 0) {
        throw ColordFailure{step + ": " + std::strerror(-r)};
    }
}

// The unique name that owns colord's name now; empty when nobody does. The
// bus daemon answers this, not colord.
std::string colordOwner(sd_bus* bus, std::chrono::microseconds bound) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* m = nullptr;
    std::string owner;
    // The bound is raised to at least 1 microsecond because sd_bus_call takes 0 as its own default
    // timeout, which is far longer.
    if (sd_bus_message_new_method_call(bus, &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetNameOwner") >= 0 &&
        sd_bus_message_append(m, "s", kService) >= 0 &&
        sd_bus_call(bus, m, static_cast<std::uint64_t>(std::max<std::int64_t>(bound.count(), 1)),
                    &error, &reply) >= 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(reply, "s", &name) > 0) {
            // The text belongs to the reply, so it is copied before the reply is released below.
            owner = name;
        }
    }
    // Whichever step failed, the pointers not yet set are still null, which these calls accept;
    // one cleanup serves all outcomes.
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    sd_bus_error_free(&error);
    return owner;
}

// The bus daemon's answer takes a round trip; colord's time is not spent on it.
constexpr std::chrono::milliseconds kOwnerBound{100};

// Records that colord was silent. Errors are ignored: without the mark, later sessions merely ask
// colord again. The owner query comes after the deadline has passed, so it can add up to
// kOwnerBound to the time spent.
void markSilent(sd_bus* bus) {
    const std::string owner = colordOwner(bus, kOwnerBound);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(silenceMarkPath()).parent_path(),
                                        ignored);
    // Truncating drops the name of an earlier silent colord, and O_NOFOLLOW refuses a symbolic
    // link in place of the file. Mode 0644 lets processes of other users read the mark.
    const int fd = ::open(silenceMarkPath().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    // The time is set explicitly because writing an empty owner name changes nothing in the file
    // and would not renew its modification time.
    if (fd >= 0) {
        (void)!::write(fd, owner.data(), owner.size());
        ::futimens(fd, nullptr);
        ::close(fd);
    }
}

}  // namespace

// When colord last let a call time out, for silentLately(): the time of a
// file under /run (which a restart clears), since the choices of one apply
// may run in other processes (the programs a service re-application starts).
// It holds the unique bus name of the colord that was silent, so that a
// colord started since is asked at once.
std::string silenceMarkPath() {
    return underSystemRoot("/run/vexa/colord-silent");
}

// True when the mark is younger than the budget of one apply and the colord it names still owns
// the bus name. With a budget of 2 s, a mark 1.5 s old counts and one exactly 2 s old does not.
bool ColordClient::silentLately() const {
    struct stat mark {};
    if (::stat(silenceMarkPath().c_str(), &mark) != 0) {
        return false;
    }
    const auto marked = std::chrono::system_clock::time_point(
        std::chrono::seconds(mark.st_mtim.tv_sec) + std::chrono::nanoseconds(mark.st_mtim.tv_nsec));
    const auto since = std::chrono::system_clock::now() - marked;
    // The age comes from the wall clock, so a clock set back can make it negative; such a mark is
    // treated as stale.
    if (since < std::chrono::seconds(0) || since >= deadline_.budget()) {
        return false;
    }
    // D-Bus limits a bus name to 255 characters, so a whole name fits.
    constexpr std::size_t kLongestName = 256;
    const WholeFile silent = readRegularFile(silenceMarkPath(), kLongestName);
    const std::string owner(silent.bytes.begin(), silent.bytes.end());
    // A mark without a name cannot be tied to one colord and counts for whichever runs now. If
    // colord has left the bus since, colordOwner returns an empty string, which differs from the
    // recorded name, and the answer is false.
    return owner.empty() || owner == colordOwner(bus_, kOwnerBound);
}

namespace {

// Owns the error that sd_bus_call fills in. Copying is disabled because two copies would free the
// same strings.
class BusError {
  public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }

    // The bus daemon's answer when colord is neither running nor activatable.
    bool colordAbsent() const {
        return sd_bus_error_has_name(&error_, "org.freedesktop.DBus.Error.ServiceUnknown") ||
               sd_bus_error_has_name(&error_, "org.freedesktop.DBus.Error.NameHasNoOwner");
    }

    // Turns a failed call into the exception to throw. The order matters: an absent colord is told
    // apart first, then a real timeout, which leaves the silence mark, and the rest is described
    // by its message. Must be called while the deadline still reflects the failed call.
    ColordFailure failure(const std::string& step, int r, const ColordDeadline& deadline,
                          sd_bus* bus) const {
        if (colordAbsent()) {
            return {kNotOnBus, true};
        }
        // sd-bus answers a peer that left without replying with ETIMEDOUT
        // too; only a call that ran to the deadline timed out.
        if (r == -ETIMEDOUT && deadline.remaining().count() <= 0) {
            markSilent(bus);
            return {deadline.ranOut(step, true)};
        }
        return {describe(step, r)};
    }

    // Prefers the text the peer sent over the errno, which says less about what colord refused.
    std::string describe(const std::string& step, int r) const {
        if (sd_bus_error_is_set(&error_) && error_.message != nullptr) {
            return step + ": " + error_.message;
        }
        return step + ": " + std::strerror(-r);
    }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Returns a copy, as sd-bus hands out a pointer into the message that dies with it.
std::string readString(sd_bus_message* m, const std::string& step) {
    const char* text = nullptr;
    check(sd_bus_message_read(m, "s", &text), step);
    return text;
}

std::vector<std::string> readPaths(sd_bus_message* m, const std::string& step) {
    std::vector<std::string> paths;
    check(sd_bus_message_enter_container(m, 'a', "o"), step);
    const char* path = nullptr;
    int r;
    // The read gives 1 for a path, 0 at the end of the array and a negative errno on failure; the
    // check after the loop catches the last case, which would otherwise look like a shorter list.
    while ((r = sd_bus_message_read(m, "o", &path)) > 0) {
        paths.emplace_back(path);
    }
    check(r, step);
    check(sd_bus_message_exit_container(m), step);
    return paths;
}

std::map<std::string, std::string> readStringMap(sd_bus_message* m, const std::string& step) {
    std::map<std::string, std::string> map;
    check(sd_bus_message_enter_container(m, 'a', "{ss}"), step);
    const char* key = nullptr;
    const char* value = nullptr;
    int r;
    while ((r = sd_bus_message_read(m, "{ss}", &key, &value)) > 0) {
        // Should a key come twice, the later value replaces the earlier one.
        map[key] = value;
    }
    check(r, step);
    check(sd_bus_message_exit_container(m), step);
    return map;
}

void appendStringMap(sd_bus_message* m, const std::map<std::string, std::string>& map,
                     const std::string& step) {
    // An empty map still writes an empty array, which the method signature requires.
    check(sd_bus_message_open_container(m, 'a', "{ss}"), step);
    for (const auto& [key, value] : map) {
        check(sd_bus_message_append(m, "{ss}", key.c_str(), value.c_str()), step);
    }
    check(sd_bus_message_close_container(m), step);
}

// Calls Properties.GetAll and hands each (name, variant contents) to `read`,
// positioned inside the variant; `read` returns false to have it skipped.
template <typename Read>
void readAllProperties(sd_bus_message* reply, const std::string& step, Read read) {
    // The body of a GetAll reply is one array of name and variant pairs. The step text serves the
    // failure messages alone.
    check(sd_bus_message_enter_container(reply, 'a', "{sv}"), step);
    int r;
    while ((r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
        const std::string name = readString(reply, step);
        const char* contents = nullptr;
        // The variant's type is only known from the message, for example "ao" for a list of object
        // paths, and must be given to enter the variant and to skip its contents.
        check(sd_bus_message_peek_type(reply, nullptr, &contents), step);
        check(sd_bus_message_enter_container(reply, 'v', contents), step);
        // A reader that returns true must have consumed the whole value: sd-bus refuses to leave a
        // container with unread contents. One that returns false must have read nothing, or the
        // skip would fail.
        if (!read(name, std::string(contents))) {
            check(sd_bus_message_skip(reply, contents), step);
        }
        // The first exit leaves the variant, the second the dictionary entry around it.
        check(sd_bus_message_exit_container(reply), step);
        check(sd_bus_message_exit_container(reply), step);
    }
    check(r, step);
    check(sd_bus_message_exit_container(reply), step);
}

}  // namespace

// The calls themselves, with the client's bus and deadline.
struct ColordCalls {
    static Message newCall(ColordClient& c, const std::string& path, const char* interface,
                           const char* member) {
        sd_bus_message* m = nullptr;
        check(sd_bus_message_new_method_call(c.bus_, &m, kService, path.c_str(), interface, member),
              member);
        return Message(m);
    }

    // Sends a message and waits for its reply, at most for what is left of the deadline. An error
    // reply and a timeout both throw, so a returned Message holds a reply.
    static Message call(ColordClient& c, const Message& m, const std::string& step) {
        BusError error;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call(c.bus_, m.get(), c.remainingUsec(step), error.get(), &reply);
        if (r < 0) {
            throw error.failure(step, r, c.deadline_, c.bus_);
        }
        return Message(reply);
    }

    static Message getAll(ColordClient& c, const std::string& path, const char* interface) {
        const Message m = newCall(c, path, "org.freedesktop.DBus.Properties", "GetAll");
        check(sd_bus_message_append(m.get(), "s", interface), "GetAll");
        return call(c, m, "reading " + path);
    }

    // For methods that answer with one object path. The returned string is built before the reply
    // that holds the characters is released.
    static std::string pathReply(ColordClient& c, const Message& m, const std::string& step) {
        const Message reply = call(c, m, step);
        const char* path = nullptr;
        check(sd_bus_message_read(reply.get(), "o", &path), step);
        return path;
    }
};

// Whole seconds are shown as such: 2000 gives "2 s", while 1500 gives "1500 ms".
std::string ColordDeadline::budgetText() const {
    const auto ms = budget_.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Tells a call that was sent and got no answer from one that was never sent because the time was
// already gone. With a 2 s budget the latter ends in "not tried (the 2 s one apply may spend on
// colord ran out)".
std::string ColordDeadline::ranOut(const std::string& step, bool started) const {
    return step + (started ? ": colord did not answer in time" : ": not tried") + " (the " +
           budgetText() + " one apply may spend on colord ran out)";
}

// Takes over the caller's reference to the bus; the destructor gives it back.
ColordClient::ColordClient(sd_bus* bus, const ColordDeadline& deadline)
    : bus_(bus), deadline_(deadline) {}

// Drops this client's reference only. A cached connection stays open, as the cache holds a
// reference of its own.
ColordClient::~ColordClient() {
    sd_bus_unref(bus_);
}

// Throws before anything is sent once the time is used up. The result is therefore at least 1, and
// sd_bus_call never sees 0, its sign for the default timeout.
std::uint64_t ColordClient::remainingUsec(const std::string& step) const {
    const auto left = deadline_.remaining();
    if (left.count() <= 0) {
        throw ColordFailure{deadline_.ranOut(step, false)};
    }
    return static_cast<std::uint64_t>(left.count());
}

namespace {

// One system bus connection kept for the next session: a long-running caller
// (the service) publishes without connecting again. An sd-bus connection
// belongs to one thread, so it is kept for the thread that made it; sessions
// on other threads get a connection of their own. Another bus address, or a
// connection the bus closed, makes a new one. (Not thread_local: this code
// also runs in modules loaded on first use, whose dynamic TLS the
// sanitizers' leak check cannot walk.)
class CachedSystemBus {
  public:
    // Closed without a flush: every call on it was answered or timed out.
    ~CachedSystemBus() { sd_bus_close_unref(bus_); }

    // A new reference to a connection; null when there is no system bus.
    sd_bus* get() {
        const std::lock_guard<std::mutex> hold(lock_);
        // The first thread that connects becomes the owner and stays it, even if the connection is
        // replaced later. Until then the ID is the default one, which matches no running thread.
        // Another thread gets a fresh connection on each call, which is not kept.
        if (owner_ != std::thread::id() && owner_ != std::this_thread::get_id()) {
            sd_bus* own = nullptr;
            return sd_bus_open_system(&own) < 0 ? nullptr : own;
        }
        const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        const std::string address = set != nullptr ? set : "";
        // sd_bus_close_unref returns null, so dropping an outdated connection leads straight into
        // opening a new one below.
        if (bus_ != nullptr && (address != address_ || sd_bus_is_open(bus_) <= 0)) {
            bus_ = sd_bus_close_unref(bus_);
        }
        if (bus_ == nullptr && sd_bus_open_system(&bus_) < 0) {
            bus_ = nullptr;
            return nullptr;
        }
        // Address and owner are stored only after a connection exists, so a failed attempt does
        // not claim the cache for this thread.
        address_ = address;
        owner_ = std::this_thread::get_id();
        // The extra reference is the caller's to drop; the cache keeps its own for the next
        // session.
        return sd_bus_ref(bus_);
    }

  private:
    // Guards the three fields below, and is held while connecting, so two first callers cannot
    // both fill the cache.
    std::mutex lock_;
    std::thread::id owner_;
    sd_bus* bus_ = nullptr;
    std::string address_;
};

}  // namespace

std::unique_ptr<ColordClient> ColordClient::connect(const ColordDeadline& deadline,
                                                    std::string& why) {
    // Built on the first connect and destroyed at exit, which closes the kept connection.
    static CachedSystemBus cached;
    sd_bus* bus = cached.get();
    // No system bus at all is, for a caller, the same as no colord on it.
    if (bus == nullptr) {
        why = kNotOnBus;
        return nullptr;
    }
    return std::unique_ptr<ColordClient>(new ColordClient(bus, deadline));
}

// Reads a device's properties in one round trip. A property is taken only when both its name and
// its type are the expected ones; otherwise the field keeps its default, so a missing property is
// no error.
ColordDevice ColordClient::device(const std::string& path) {
    ColordDevice device;
    device.path = path;
    const Message reply = ColordCalls::getAll(*this, path, kDevice);
    const std::string step = "reading the colord device " + path;
    readAllProperties(reply.get(), step, [&](const std::string& name, const std::string& type) {
        std::string* text = name == "DeviceId" ? &device.id
                            : name == "Kind"   ? &device.kind
                            : name == "Vendor" ? &device.vendor
                            : name == "Model"  ? &device.model
                            : name == "Serial" ? &device.serial
                                               : nullptr;
        if (text != nullptr && type == "s") {
            *text = readString(reply.get(), step);
        } else if (name == "Embedded" && type == "b") {
            // sd-bus stores a boolean as a full int, so reading straight into a bool would write
            // past it.
            int value = 0;
            check(sd_bus_message_read(reply.get(), "b", &value), step);
            device.embedded = value != 0;
        } else if (name == "Owner" && type == "u") {
            check(sd_bus_message_read(reply.get(), "u", &device.owner), step);
        } else if (name == "Metadata" && type == "a{ss}") {
            device.metadata = readStringMap(reply.get(), step);
        } else if (name == "Profiles" && type == "ao") {
            device.profiles = readPaths(reply.get(), step);
        } else {
            // Nothing was read here, so readAllProperties skips the value.
            return false;
        }
        return true;
    });
    return device;
}

// Makes one call for the list and one more per device, all on the same deadline. If reading one
// device fails, for instance because it was removed in between, the exception discards the whole
// list.
std::vector<ColordDevice> ColordClient::displayDevices() {
    const Message m = ColordCalls::newCall(*this, kManagerPath, kManager, "GetDevicesByKind");
    check(sd_bus_message_append(m.get(), "s", "display"), "GetDevicesByKind");
    const Message reply = ColordCalls::call(*this, m, "listing colord's displays");
    std::vector<ColordDevice> devices;
    for (const auto& path : readPaths(reply.get(), "listing colord's displays")) {
        devices.push_back(device(path));
    }
    return devices;
}

ColordProfile ColordClient::profile(const std::string& path) {
    ColordProfile profile;
    profile.path = path;
    const Message reply = ColordCalls::getAll(*this, path, kProfile);
    const std::string step = "reading the colord profile " + path;
    readAllProperties(reply.get(), step, [&](const std::string& name, const std::string& type) {
        std::string* text = name == "ProfileId"  ? &profile.id
                            : name == "Filename" ? &profile.filename
                                                 : nullptr;
        // Other properties, and known names with an unexpected type, are left to be skipped.
        if (text == nullptr || type != "s") {
            return false;
        }
        *text = readString(reply.get(), step);
        return true;
    });
    return profile;
}

// Asks for a single property where profile() fetches them all. A value that is not a string fails
// on entering the variant and throws.
std::string ColordClient::profileFilename(const std::string& path) {
    const Message m = ColordCalls::newCall(*this, path, "org.freedesktop.DBus.Properties", "Get");
    check(sd_bus_message_append(m.get(), "ss", kProfile, "Filename"), "Get");
    const std::string step = "reading the file of the colord profile " + path;
    const Message reply = ColordCalls::call(*this, m, step);
    check(sd_bus_message_enter_container(reply.get(), 'v', "s"), step);
    return readString(reply.get(), step);
}

// Sends the message itself instead of through ColordCalls::call, because colord's NotFound error
// is a normal answer here and becomes an empty optional. Other errors throw as usual.
std::optional<std::string> ColordClient::findProfileById(const std::string& id) {
    const Message m = ColordCalls::newCall(*this, kManagerPath, kManager, "FindProfileById");
    check(sd_bus_message_append(m.get(), "s", id.c_str()), "FindProfileById");
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus_, m.get(), remainingUsec("FindProfileById"), error.get(), &reply);
    if (r < 0) {
        if (sd_bus_error_has_name(error.get(), "org.freedesktop.ColorManager.NotFound")) {
            return std::nullopt;
        }
        throw error.failure("looking up the profile " + id, r, deadline_, bus_);
    }
    // Ownership is taken before the read, whose check may throw and would leak the reply.
    const Message owned(reply);
    const char* path = nullptr;
    check(sd_bus_message_read(reply, "o", &path), "FindProfileById");
    return std::string(path);
}

// Returns the object path of the new device, which the other device methods take; the id is not a
// path.
std::string ColordClient::createDevice(const std::string& id,
                                       const std::map<std::string, std::string>& properties) {
    const std::string step = "creating the colord device " + id;
    const Message m = ColordCalls::newCall(*this, kManagerPath, kManager, "CreateDevice");
    check(sd_bus_message_append(m.get(), "ss", id.c_str(), "normal"), step);
    appendStringMap(m.get(), properties, step);
    return ColordCalls::pathReply(*this, m, step);
}

std::string ColordClient::createProfileWithFd(const std::string& id, int fd,
                                              const std::string& filename) {
    const std::string step = "importing " + filename + " into colord";
    const Message m = ColordCalls::newCall(*this, kManagerPath, kManager, "CreateProfileWithFd");
    // sd-bus duplicates the descriptor when it is appended, so the caller still owns fd and closes
    // it.
    check(sd_bus_message_append(m.get(), "ssh", id.c_str(), "normal", fd), step);
    appendStringMap(m.get(), {{"Filename", filename}}, step);
    return ColordCalls::pathReply(*this, m, step);
}

void ColordClient::addProfile(const std::string& device, const std::string& profile,
                              Relation relation) {
    const Message m = ColordCalls::newCall(*this, device, kDevice, "AddProfile");
    check(sd_bus_message_append(m.get(), "so", relation == Relation::hard ? "hard" : "soft",
                                profile.c_str()),
          "AddProfile");
    // The reply carries nothing needed and is dropped, but waiting for it turns a refusal by
    // colord into an exception.
    ColordCalls::call(*this, m, "adding the profile to " + device);
}

void ColordClient::makeProfileDefault(const std::string& device, const std::string& profile) {
    const Message m = ColordCalls::newCall(*this, device, kDevice, "MakeProfileDefault");
    // Type "o" accepts only a well-formed object path; a profile id passed by mistake fails here,
    // before anything is sent.
    check(sd_bus_message_append(m.get(), "o", profile.c_str()), "MakeProfileDefault");
    ColordCalls::call(*this, m, "making the profile the default of " + device);
}

// Asks the device to let go of the profile; the profile object itself is deleted by deleteProfile,
// which asks the manager.
void ColordClient::removeProfile(const std::string& device, const std::string& profile) {
    const Message m = ColordCalls::newCall(*this, device, kDevice, "RemoveProfile");
    check(sd_bus_message_append(m.get(), "o", profile.c_str()), "RemoveProfile");
    ColordCalls::call(*this, m, "removing the profile from " + device);
}

void ColordClient::deleteProfile(const std::string& profile) {
    const Message m = ColordCalls::newCall(*this, kManagerPath, kManager, "DeleteProfile");
    check(sd_bus_message_append(m.get(), "o", profile.c_str()), "DeleteProfile");
    ColordCalls::call(*this, m, "deleting the profile " + profile);
}

}  // namespace vexa::colord
