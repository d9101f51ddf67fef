/*
 * Sends commands to the colour service and reduces each exchange to a CallOutcome. The command
 * functions only pack their arguments; call() opens a connection for that one command, waits for
 * the reply and sorts the result into a state. Replied means just that a well-formed first item
 * arrived: the number in `reply` may still report a failure, which applyFailed and the describe
 * functions deal with. Nothing is shared between calls, so they may come in any order.
 */
#include "service_client.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "pipe_client.h"
#include "pipe_name.h"
#include "tintoctl/reply_text.h"

namespace vexa::settings {

namespace {

using brenwick::BwBytes;

constexpr std::uint16_t kSetColorProfile = 0;
constexpr std::uint16_t kVersion = 3;
constexpr std::uint16_t kVisualMode = 4;
constexpr std::uint16_t kAccuracyReport = 5;
constexpr std::uint16_t kStoreVisualMode = 6;

CallOutcome notReached(win32::DWORD error) {
    CallOutcome outcome;
    if (error == win32::ERROR_FILE_NOT_FOUND || error == win32::ERROR_PATH_NOT_FOUND ||
        error == win32::ERROR_PIPE_BUSY) {
        outcome.state = CallState::NotRunning;
        outcome.message = "The colour service TintoSvc is not running.";
    } else if (error == win32::ERROR_ACCESS_DENIED) {
        outcome.state = CallState::Refused;
        outcome.message =
            "Permission refused: the colour service does not accept commands from this account.";
    } else {
        outcome.state = CallState::NotRunning;
        outcome.message =
            "The colour service cannot be reached (error " + std::to_string(error) + ").";
    }
    return outcome;
}

CallOutcome call(std::uint16_t command, const std::vector<BwBytes>& arguments) {
    std::unique_ptr<brenwick::BwPipeClient> client;
    if (const auto error = brenwick::BwPipeClient::Connect(brenwick::ServicePipePath(), client)) {
        return notReached(error);
    }
    // Has to be set before Call, which does the waiting.
    client->SetReceiveTimeout(std::chrono::milliseconds(kReplyTimeoutMs));
    std::vector<BwBytes> items;
    CallOutcome outcome;
    if (const auto error = client->Call(command, arguments, items); error != 0) {
        outcome.state =
            error == win32::ERROR_INVALID_DATA ? CallState::Malformed : CallState::NoReply;
        // The service closes a connection it does not serve without a word.
        outcome.message =
            error == win32::ERROR_INVALID_DATA
                ? "The colour service sent a reply this window does not understand."
                : "The colour service closed the connection without a reply: it refused the "
                  "command (only the user at the active seat may change colours) or stopped.";
        return outcome;
    }
    // Checked before any byte is indexed below. Every command's reply must begin with a four-byte
    // item.
    if (items.empty() || items[0].size() != 4) {
        outcome.state = CallState::Malformed;
        outcome.message = "The colour service sent a reply this window does not understand.";
        return outcome;
    }
    const BwBytes& b = items[0];
    outcome.state = CallState::Replied;
    // The first byte is the lowest: FD FF FF FF becomes 0xFFFFFFFD and then -3. The top byte is
    // shifted as an unsigned number so that bit 31 is not reached through a signed int.
    outcome.reply = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | b[1] << 8 |
                                              b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    // The text ends at the first zero byte, or at the end of the item when there is none. With any
    // other number of items `version` stays empty although the state is still Replied.
    if (command == kVersion && items.size() == 2) {
        outcome.version.assign(items[1].begin(), std::find(items[1].begin(), items[1].end(), 0));
    }
    // Copied whole, without looking for a zero byte. If the second item is absent `report` stays
    // empty, and describeAccuracy then says that the report cannot be read.
    if (command == kAccuracyReport && items.size() == 2) {
        outcome.report.assign(items[1].begin(), items[1].end());
    }
    return outcome;
}

}  // namespace

CallOutcome askVersion() {
    return call(kVersion, {});
}

CallOutcome setColorProfile(std::uint32_t profile) {
    return call(kSetColorProfile, {brenwick::LittleEndian32(profile)});
}

CallOutcome adjustVisualMode(std::uint32_t profile, std::uint32_t support,
                             const VisualParameters& values) {
    return call(kVisualMode, {brenwick::LittleEndian32(profile), brenwick::LittleEndian32(support),
                              encodeRecord(values), brenwick::LittleEndian32(0)});
}

CallOutcome askAccuracyReport(const AccuracyQuery& query) {
    std::vector<BwBytes> arguments = {brenwick::LittleEndian32(query.mode)};
    // The record is left out altogether when there are no visual values, so the request has one
    // item or two.
    if (query.visual) {
        arguments.push_back(encodeRecord(*query.visual));
    }
    return call(kAccuracyReport, arguments);
}

CallOutcome storeVisualMode(std::uint32_t profile, std::uint32_t support,
                            const VisualParameters& values) {
    return call(kStoreVisualMode, {brenwick::LittleEndian32(profile),
                                   brenwick::LittleEndian32(support), encodeRecord(values)});
}

CallOutcome storeCurrentProfile(std::uint32_t profile) {
    return call(kStoreVisualMode, {brenwick::LittleEndian32(profile)});
}

std::string describeFailedStore(std::int32_t code) {
    return "The colour settings could not be stored (reply " + std::to_string(code) +
           "): " + tintoctl::describeStoreResult(static_cast<std::uint32_t>(code)) +
           ". The change is shown now but will not come back at the next logon.";
}

bool applyFailed(std::int32_t status) {
    return status < 0;
}

std::string describeFailedApply(std::int32_t status) {
    return "The service could not apply the colours (reply " + std::to_string(status) +
           "): " + tintoctl::describeVisualModeResult(status) + ".";
}

}  // namespace vexa::settings
