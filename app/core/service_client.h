// The window's side of TintoSvc's pipe: the commands tintoctl sends, each on
// a connection of its own, with every outcome turned into what the window
// tells the user.
#pragma once

#include <cstdint>
#include <string>

#include "accuracy_summary.h"
#include "visual_mode.h"

namespace vexa::settings {

enum class CallState {
    Replied,     // the service answered; `reply` holds its first item
    NotRunning,  // no socket: the service is not running
    Refused,     // the service does not serve this user
    NoReply,     // connected, but the connection closed without a reply
    Malformed,   // a reply that is not this command's
};

struct CallOutcome {
    CallState state = CallState::NotRunning;
    std::int32_t reply = 0;
    std::string version;  // the version command's text
    std::string report;   // the accuracy report's JSON
    std::string message;  // a sentence for the user when the call failed

    bool replied() const { return state == CallState::Replied; }
};

// How long a call waits for its reply before it counts as unanswered.
inline constexpr int kReplyTimeoutMs = 10000;

// Command 3: is the service there, and which version is it.
CallOutcome askVersion();
// Command 0: applies profile `profile` and stores it as CurrentProfile when
// that value exists. The service always replies 0.
CallOutcome setColorProfile(std::uint32_t profile);
// Command 4: applies the visual-mode values with the support profile's mode.
// The reply is the colour engine's status; see applyFailed.
CallOutcome adjustVisualMode(std::uint32_t profile, std::uint32_t support,
                             const VisualParameters& values);

// Command 5: the colour-accuracy report of the query's mode (with its
// visual-mode values); `reply` is its status, `report` the JSON of status 0
// and 4. Reads only.
CallOutcome askAccuracyReport(const AccuracyQuery& query);

// Command 6: stores the visual-mode values, `support` as PanelColorProfile
// and `profile` as CurrentProfile, in one transaction, for the service to
// apply again at the next logon. The reply is the store's Win32 code.
CallOutcome storeVisualMode(std::uint32_t profile, std::uint32_t support,
                            const VisualParameters& values);
// Command 6 with the profile alone: stores CurrentProfile.
CallOutcome storeCurrentProfile(std::uint32_t profile);

// "The colour settings could not be stored (reply 87): ..." for a store
// reply other than 0.
std::string describeFailedStore(std::int32_t code);

// True when a visual-mode status means nothing (or not this) was applied:
// negative statuses; 0 and golden-record statuses (0x10000 and up) applied.
bool applyFailed(std::int32_t status);

// "The service could not apply the colours (reply -3): ..." for a failed
// visual-mode status.
std::string describeFailedApply(std::int32_t status);

// The command that starts the service, shown when it is not running.
inline constexpr char kStartCommand[] = "sudo systemctl start TintoSvc";

}  // namespace vexa::settings
