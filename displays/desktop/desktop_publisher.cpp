/*
 * Hands a panel's profile file to colord and makes it the default on the panel's devices, and
 * reports what colord holds for them. A publication takes its turn, writes the file, finds or
 * creates the devices, imports the profile, makes it the default and then clears out older ones; a
 * later step relies on the device lists read by an earlier one. Failed colord calls arrive as
 * ColordFailure, which the publishing, viewing and probing entry points turn into a message in
 * their result. The turn is a mutex plus a lock file, with a per-thread flag that lets a
 * republication call the ordinary publication while it holds the turn.
 */
#include "desktop_publisher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "colord/colord_client.h"
#include "colord/vendor_names.h"
#include "device_ids.h"
#include "device_matching.h"

namespace vexa::displays {

namespace {

using colord::ColordClient;
using colord::ColordDeadline;
using colord::ColordDevice;
using colord::ColordFailure;

// An empty result is an ordinary answer, not a failure: findOrCreatePanelDevices takes it as the
// cue to create devices.
std::vector<ColordDevice> panelDevices(ColordClient& client, const DesktopPanel& panel) {
    std::vector<ColordDevice> found;
    for (auto& device : client.displayDevices()) {
        if (isPanelDevice(device, panel)) {
            found.push_back(std::move(device));
        }
    }
    return found;
}

// The devices the desktops will look for, under each id they use.
std::vector<ColordDevice> createPanelDevices(ColordClient& client, const DesktopPanel& panel) {
    const auto& identity = panel.identity;
    std::vector<ColordDevice> created;
    for (const auto& id : desktopDeviceIds(panel)) {
        const std::string path = client.createDevice(
            id,
            {{"Kind", "display"},
             {"Mode", "physical"},
             {"Colorspace", "rgb"},
             {"Vendor", colord::hwdbVendorName(identity.vendorCode).value_or(identity.vendorCode)},
             {"Model", identity.model},
             {"Serial", identity.serial},
             {"Embedded", "true"},
             {"OutputEdidMd5", panel.edidMd5},
             {kOwnDeviceMetadata, "true"}});
        // Read back from colord, so that created devices carry the same fields (path, id,
        // profiles) as those found by panelDevices and callers can treat both alike.
        created.push_back(client.device(path));
    }
    return created;
}

// The profile's colord object: imported from its file, or, when colord
// already holds that id (the same correction again), the one it holds. The
// import is tried first: a new correction is the common case. `imported`
// is set when colord took the file now.
std::string importProfile(ColordClient& client, const DesktopProfile& profile, bool& imported) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a link
    // put in the file's place is not imported.
    const int fd = ::open(profile.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw ColordFailure{"reading " + profile.path + ": " + std::strerror(errno)};
    }
    try {
        const std::string path = client.createProfileWithFd(profile.id, fd, profile.path);
        ::close(fd);
        // Set after the call has returned, and left false when the profile is found by its id
        // below: the caller may then delete what this publication brought in, but not what colord
        // held before.
        imported = true;
        return path;
    } catch (const ColordFailure&) {
        ::close(fd);
        std::optional<std::string> known;
        try {
            known = client.findProfileById(profile.id);
        } catch (const ColordFailure&) {
            // The import's failure says what went wrong first.
        }
        if (known) {
            return *known;
        }
        // The inner handler has ended by now, so this rethrows the import's failure and not that
        // of the lookup.
        throw;
    }
}

// Every profile of ours but `current` that the devices held (as listed
// before `current` was added), taken off them and out of colord: colord
// leaves a deleted profile on its devices.
void removeOlderProfiles(ColordClient& client, const std::vector<ColordDevice>& devices,
                         const std::string& current) {
    // A set, because several devices can hold the same old profile: with two devices holding one,
    // it is taken off twice but deleted once.
    std::set<std::string> older;
    for (const auto& device : devices) {
        for (const auto& path : device.profiles) {
            if (path != current && isOwnProfileFile(client.profileFilename(path))) {
                client.removeProfile(device.path, path);
                older.insert(path);
            }
        }
    }
    for (const auto& path : older) {
        client.deleteProfile(path);
    }
}

// A profile colord took in a publication that then failed is deleted again
// (and so taken off the devices), or it would stay registered with no file
// behind it; in the time the apply has left. What could not be done, to
// add to the failure's message.
std::string forgetImport(ColordClient& client, const std::string& path) {
    try {
        client.deleteProfile(path);
        return {};
    } catch (const ColordFailure& failure) {
        return "; the imported profile stays in colord until it restarts (" +
               describeFailure(failure) + ")";
    }
}

// Whether this thread holds a turn already.
thread_local bool holdingTurn = false;
// Atomic because threads add to it while they do not hold the turn's mutex.
std::atomic<std::uint64_t> turnWaits{0};

}  // namespace

PublicationTurn::PublicationTurn(const ColordDeadline& deadline, std::string& why)
    : inProcess_(publishing(), std::defer_lock) {
    // The mutex is not recursive, so a thread that already holds it must not try it again.
    // republishToDesktops relies on this: the publication it calls joins its turn. A joined turn
    // owns no lock, and the outer one must outlive it.
    if (holdingTurn) {
        joined_ = true;
        return;
    }
    // Beside the profile folder: the folder's own lock guards single file writes.
    const std::string path = desktopProfileFolder() + ".lock";
    // Both locks are tried, not waited for, so the wait ends with the deadline.
    constexpr std::chrono::milliseconds kRetry{5};
    // The mutex comes first, so at most one thread of the process tries the lock file at a time.
    // `waited` is false in the first round alone, which counts a turn once however many rounds it
    // needs.
    for (bool waited = false;; waited = true) {
        if (inProcess_.try_lock()) {
            acrossProcesses_.emplace(FileLock::onLockFile(path, FileLock::Kind::ExclusiveIfFree));
            if (acrossProcesses_->locked()) {
                holdingTurn = true;
                return;
            }
            if (acrossProcesses_->descriptor() < 0) {
                why = "cannot open the lock file " + path + ": " + std::strerror(errno);
                return;
            }
            // Both are given up before the sleep, so other threads can try meanwhile. The mutex
            // has to be unlocked here: try_lock on a unique_lock that already owns its mutex
            // throws.
            acrossProcesses_.reset();
            inProcess_.unlock();
        }
        if (!waited) {
            ++turnWaits;
        }
        // With less than one pause left, say 3 ms of the 5, the wait ends now instead of sleeping
        // past the deadline.
        if (deadline.remaining() < kRetry) {
            why = deadline.ranOut("waiting for another publication to end", true);
            return;
        }
        std::this_thread::sleep_for(kRetry);
    }
}

// Clears the flag just for the turn that took the locks; a joined turn leaves it to the outer one.
// The members then go in reverse order, the file lock before the mutex. The flag belongs to a
// thread, so a turn must end on the thread that took it.
PublicationTurn::~PublicationTurn() {
    if (acrossProcesses_ && acrossProcesses_->locked()) {
        holdingTurn = false;
    }
}

std::uint64_t PublicationTurn::waitsForOthers() {
    return turnWaits.load();
}

std::mutex& PublicationTurn::publishing() {
    static std::mutex lock;
    return lock;
}

std::string describeFailure(const ColordFailure& failure) {
    return failure.absent ? failure.text : "colord: " + failure.text;
}

// One device of the panel, whoever made it, is enough for nothing to be created. The profile lists
// in the result are those of this moment and do not follow later changes.
std::vector<ColordDevice> findOrCreatePanelDevices(ColordClient& client, const DesktopPanel& panel,
                                                   bool& created) {
    auto devices = panelDevices(client, panel);
    created = devices.empty();
    return created ? createPanelDevices(client, panel) : devices;
}

// Looks in the list read earlier and does not update it, so a second call with the same `device`
// would ask colord to add the profile again.
void addIfMissing(ColordClient& client, const ColordDevice& device, const std::string& profile,
                  ColordClient::Relation relation) {
    if (std::find(device.profiles.begin(), device.profiles.end(), profile) ==
        device.profiles.end()) {
        client.addProfile(device.path, profile, relation);
    }
}

void makeDefault(ColordClient& client, const ColordDevice& device, const std::string& profile) {
    addIfMissing(client, device, profile);
    client.makeProfileDefault(device.path, profile);
}

std::string joinedIds(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

DesktopPublication publishToDesktops(const DesktopPanel& panel, const DesktopProfile& profile,
                                     const ColordDeadline& deadline) {
    DesktopPublication result;
    std::string why;
    const PublicationTurn turn(deadline, why);
    if (!turn.taken()) {
        result.message = "desktop profile not published: " + why;
        return result;
    }
    // A profile that colord never took is not left behind.
    const bool known = std::filesystem::exists(profile.path);
    // `known` was read before the file is written, since afterwards the file exists either way.
    // When the same correction is published again, its file was there before and stays after a
    // failure.
    const auto forgetNewFile = [&] {
        if (!known) {
            std::error_code ignored;
            std::filesystem::remove(profile.path, ignored);
        }
    };
    if (!storeDesktopProfile(profile, why)) {
        result.message = "desktop profile not written: " + why;
        return result;
    }
    auto client = ColordClient::connect(deadline, why);
    if (!client) {
        forgetNewFile();
        result.message = why;
        return result;
    }
    // Declared outside the try block because the handler needs both to take the import back.
    std::string path;
    bool imported = false;
    try {
        bool created = false;
        const auto devices = findOrCreatePanelDevices(*client, panel, created);
        path = importProfile(*client, profile, imported);
        // Every device gets the new default before any older profile is removed, so none is left
        // without a profile in between. After a failure, `result.devices` names the devices
        // reached so far.
        for (const auto& device : devices) {
            makeDefault(*client, device, path);
            result.devices.push_back(device.id);
        }
        removeOlderProfiles(*client, devices, path);
        removeOtherProfileFiles(profile.path);
        result.ok = true;
        result.message = std::string("colord: ") + profile.path + " is the default of " +
                         (created ? "the new devices " : "") + joinedIds(result.devices);
    } catch (const ColordFailure& failure) {
        forgetNewFile();
        result.message = describeFailure(failure);
        // When the file was there before, it has been kept, so the imported profile still has its
        // file and may stay in colord.
        if (imported && !known) {
            result.message += forgetImport(*client, path);
        }
    }
    return result;
}

std::optional<DesktopPublication> republishToDesktops(const DesktopPanel& panel,
                                                      const ColordDeadline& deadline,
                                                      const std::function<void()>& afterReading) {
    std::string why;
    const PublicationTurn turn(deadline, why);
    if (!turn.taken()) {
        return DesktopPublication{false, "desktop profile not published again: " + why, {}};
    }
    // Read after the turn is taken: read earlier, it could be overtaken by another publication
    // while this one waits, and the older correction would replace the newer.
    auto last = newestDesktopCorrection(panel);
    if (!last) {
        return std::nullopt;
    }
    // Calling an empty std::function throws, and empty is the default here.
    if (afterReading) {
        afterReading();
    }
    return publishToDesktops(panel, *last, deadline);
}

// Reads without taking a turn, so it can see a publication half done. When a call fails midway,
// `ok` stays false and the devices read until then remain in the view.
DesktopView viewDesktops(const DesktopPanel& panel, const ColordDeadline& deadline) {
    DesktopView view;
    auto client = ColordClient::connect(deadline, view.message);
    if (!client) {
        return view;
    }
    try {
        for (const auto& device : panelDevices(*client, panel)) {
            DesktopDevice shown;
            shown.id = device.id;
            shown.owner = device.owner;
            shown.createdBySystem = isOwnDevice(device);
            for (std::size_t i = 0; i < device.profiles.size(); ++i) {
                const std::string filename = client->profileFilename(device.profiles[i]);
                const bool ours = isOwnProfileFile(filename);
                shown.holdsOurs = shown.holdsOurs || ours;
                // The first profile in a device's list counts as its default. A device with no
                // profiles skips the loop and keeps an empty `defaultFile` and false flags.
                if (i == 0) {
                    shown.defaultIsOurs = ours;
                    shown.defaultFile = filename;
                }
            }
            view.devices.push_back(std::move(shown));
        }
        view.ok = true;
    } catch (const ColordFailure& failure) {
        view.message = describeFailure(failure);
    }
    return view;
}

namespace {

ColordPresence askColord(const DesktopPanel& panel, const ColordDeadline& deadline) {
    ColordPresence presence;
    auto client = ColordClient::connect(deadline, presence.why);
    if (!client) {
        return presence;
    }
    // Leaves before any device is asked for, so a colord that was silent a short while ago does
    // not use up the apply's time again.
    if (client->silentLately()) {
        presence.why = "colord: not asked: it did not answer in time less than " +
                       deadline.budgetText() + " ago";
        return presence;
    }
    try {
        for (const auto& device : panelDevices(*client, panel)) {
            // The first device not made by us settles whether a desktop owns the panel, so the
            // search ends there.
            if (!isOwnDevice(device)) {
                presence.desktopDevice = device.id;
                break;
            }
        }
        presence.onBus = true;
    } catch (const ColordFailure& failure) {
        presence.onBus = false;
        presence.why = describeFailure(failure);
    }
    return presence;
}

}  // namespace

// The answer is kept in `apply`, failures included: a colord found away at the first call counts
// as away for the rest of that apply, even if it comes back meanwhile.
ColordPresence probeColord(const DesktopPanel& panel, ColordApply& apply) {
    if (!apply.presence) {
        apply.presence = askColord(panel, apply.deadline());
    }
    return *apply.presence;
}

}  // namespace vexa::displays
