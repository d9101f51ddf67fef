// Publishing the panel's profile to the desktops through colord: make it the
// default of every device of the panel, whoever owns the device; before
// anyone logs on, create the devices the desktops will use, so that colord
// hands the profile to theirs when they appear. One profile of ours per
// device: the new one is made default first, then older ones are removed
// from colord and from disk. Publications take turns, across threads and
// processes. Everything one apply asks of colord (the probe of the choice,
// the publication, the read-back) shares one deadline: 2 s in all
// (colord_apply.h says which steps are one apply).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "colord/colord_client.h"
#include "colord_apply.h"
#include "desktop_panel.h"
#include "desktop_profile.h"
#include "files/file_lock.h"

namespace vexa::displays {

// One publication at a time, among this process's threads (the service's
// colord watch and its dispatcher's re-applications) and among processes (a
// tool beside the service), held from the profile's write to the removal of
// the old ones: two at once could each leave their own profile on a device,
// or one remove the other's new default. A turn taken on a thread that holds
// one already joins it.
class PublicationTurn {
  public:
    // Waits until `deadline` at the most; when the turn was not taken,
    // `why` says what held it up.
    PublicationTurn(const colord::ColordDeadline& deadline, std::string& why);
    ~PublicationTurn();
    PublicationTurn(const PublicationTurn&) = delete;
    PublicationTurn& operator=(const PublicationTurn&) = delete;

    bool taken() const { return joined_ || (acrossProcesses_ && acrossProcesses_->locked()); }

    // How many publications of this process found another's turn in
    // progress and waited for it.
    static std::uint64_t waitsForOthers();

  private:
    static std::mutex& publishing();

    std::unique_lock<std::mutex> inProcess_;
    std::optional<FileLock> acrossProcesses_;
    bool joined_ = false;
};

// The panel's devices in colord; when it has none, the devices created
// under every id the desktops use (`created` set).
std::vector<colord::ColordDevice> findOrCreatePanelDevices(colord::ColordClient& client,
                                                           const DesktopPanel& panel,
                                                           bool& created);

// Adds the profile to the device unless it holds it.
void addIfMissing(colord::ColordClient& client, const colord::ColordDevice& device,
                  const std::string& profile,
                  colord::ColordClient::Relation relation = colord::ColordClient::Relation::hard);

// Adds the profile to the device unless it holds it, and makes it the default.
void makeDefault(colord::ColordClient& client, const colord::ColordDevice& device,
                 const std::string& profile);

struct DesktopPublication {
    bool ok = false;
    std::string message;               // one line: what was done, or which step failed
    std::vector<std::string> devices;  // ids whose default is now the profile
};

// Waits for its turn until `deadline` at the most.
DesktopPublication publishToDesktops(const DesktopPanel& panel, const DesktopProfile& profile,
                                     const colord::ColordDeadline& deadline);

// The newest correction the panel was given (newestDesktopCorrection:
// the last publication's profile, whichever process made it, or one loaded
// since by a direct backend when its publication failed) made the default of
// the panel's devices again (after colord restarted, or when a desktop
// created its device): read and published in one turn, so that an older
// correction never replaces a newer one on the screen. Nothing when no
// correction is known. `afterReading` runs between the two steps (tests hold
// the publication there).
std::optional<DesktopPublication> republishToDesktops(
    const DesktopPanel& panel, const colord::ColordDeadline& deadline,
    const std::function<void()>& afterReading = {});

struct DesktopDevice {
    std::string id;
    std::uint32_t owner = 0;
    bool createdBySystem = false;  // made before anyone logged on
    bool holdsOurs = false;        // one of its profiles is one the system published
    bool defaultIsOurs = false;
    std::string defaultFile;  // the default profile's file, empty when none
};

struct DesktopView {
    bool ok = false;
    std::string message;  // why colord could not be read
    std::vector<DesktopDevice> devices;
};

// One line for a failed colord step: "colord: <step>: <why>", or that colord
// is not on the bus.
std::string describeFailure(const colord::ColordFailure& failure);

// "a, b, c".
std::string joinedIds(const std::vector<std::string>& ids);

// The panel's devices as colord holds them now.
DesktopView viewDesktops(const DesktopPanel& panel, const colord::ColordDeadline& deadline);

// Whether colord can take the apply's publication and whether a desktop owns
// the panel: asked once per apply, within its deadline; its later steps get
// the same answer.
ColordPresence probeColord(const DesktopPanel& panel, ColordApply& apply);

}  // namespace vexa::displays
