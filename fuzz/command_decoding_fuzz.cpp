// The service's command handlers over request bytes a client may send: the
// real request splitting, command table and handlers, with a recording colour
// controller. What a handler hands the controller must be the request's
// arguments as the pipe documents them (leading bytes of a zero-filled field),
// and every reply must parse and carry what the controller answered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pipe_client.h"
#include "pipe_server.h"
#include "recording_color_controller.h"

namespace {

using brenwick::BwBytes;
using brenwick::BwRequest;
using vexa::fuzz::controllerRecord;
using vexa::fuzz::fail;

// The reply of a visual-mode command the colour engine left with an exception.
constexpr std::int32_t kColorEngineException = -100;

enum Command : std::uint16_t {
    SetColorProfile,
    SetColorProfileToDefault,
    RefreshColorProfileBinFile,
    GetDriverVersion,
    AdjustVisualModeColorParameter,
    ColorAccuracyReport,
    StoreVisualModeColorParameter,
};

// The reply of a store request without its profile or with half a record.
constexpr std::int32_t kInvalidParameter = 87;

// The argument's leading bytes in a zero-filled field of type Field.
template <typename Field>
Field expectedField(const BwRequest& request, std::size_t index) {
    Field field{};
    if (index < request.argumentStarts.size()) {
        const auto bytes = request.Argument(index);
        std::memcpy(&field, bytes.data(),
                    bytes.size() < sizeof field ? bytes.size() : sizeof field);
    }
    return field;
}

std::int32_t singleResult(const std::vector<BwBytes>& items) {
    if (items.size() != 1 || items[0].size() != 4) {
        fail("a colour command's reply is not one 32-bit result");
    }
    std::int32_t value;
    std::memcpy(&value, items[0].data(), 4);
    return value;
}

// A profile command applied exactly `profile` and stored it only where the
// current profile already exists.
void checkProfileApplied(brenwick::DWORD profile) {
    const auto& record = controllerRecord();
    if (record.appliedProfiles != std::vector<brenwick::DWORD>{profile}) {
        fail("the applied profile is not the requested one");
    }
    const std::vector<brenwick::DWORD> stored = record.currentProfileExists
                                                    ? std::vector<brenwick::DWORD>{profile}
                                                    : std::vector<brenwick::DWORD>{};
    if (record.storedCurrentProfiles != stored) {
        fail("the current profile was stored wrongly");
    }
}

void checkVisualMode(const BwRequest& request, std::int32_t result) {
    const auto& call = controllerRecord().visualMode;
    if (!call) {
        fail("the visual-mode command did not reach the controller");
    }
    const auto parameters = expectedField<VisualModeColorParameter>(request, 2);
    if (call->profile != expectedField<brenwick::DWORD>(request, 0) ||
        call->supportProfile != expectedField<brenwick::DWORD>(request, 1) ||
        std::memcmp(&call->parameters, &parameters, sizeof parameters) != 0 ||
        call->syncIcc != expectedField<std::int32_t>(request, 3)) {
        fail("the visual-mode arguments were decoded wrongly");
    }
    const std::int32_t expected = controllerRecord().visualModeThrows
                                      ? kColorEngineException
                                      : controllerRecord().visualModeResult;
    if (result != expected) {
        fail("the visual-mode reply does not carry the controller's result");
    }
}

// The report applies nothing; its status is one of vexacolor verify's, and
// the report itself follows only when one was made (0 or 4).
void checkAccuracyReport(const std::vector<BwBytes>& items) {
    const auto& record = controllerRecord();
    if (!record.appliedProfiles.empty() || record.visualMode) {
        fail("the accuracy report applied colour");
    }
    if (items.empty() || items[0].size() != 4) {
        fail("the accuracy report's reply does not start with a 32-bit status");
    }
    std::int32_t status;
    std::memcpy(&status, items[0].data(), 4);
    if (status < 0 || status > 4) {
        fail("the accuracy report's status is not one of verify's");
    }
    const bool made = status == 0 || status == 4;
    if (items.size() != (made ? 2u : 1u) || (made && items[1].empty())) {
        fail("the accuracy report's reply does not match its status");
    }
}

// The store applies nothing and stores exactly what was asked: the whole
// record with its profiles, or the profile alone, or, for a request without
// the profile or with a record of another length, nothing.
void checkStore(const BwRequest& request, std::int32_t result) {
    const auto& record = controllerRecord();
    if (!record.appliedProfiles.empty() || record.visualMode) {
        fail("the store applied colour");
    }
    const std::size_t count = request.argumentStarts.size();
    const std::uint32_t recordLength = count > 2 ? request.ArgumentLength(2) : 0;
    const bool whole = count > 0 && recordLength == sizeof(VisualModeColorParameter);
    const bool profileOnly = count > 0 && recordLength == 0;
    if (result != (whole || profileOnly ? 0 : kInvalidParameter)) {
        fail("the store's reply does not match its request");
    }
    if (record.storedVisualModes.size() != (whole ? 1u : 0u) ||
        record.storedCurrentProfiles.size() != (profileOnly ? 1u : 0u)) {
        fail("the store stored other than what was asked");
    }
    if (whole) {
        const auto& stored = record.storedVisualModes.front();
        const auto parameters = expectedField<VisualModeColorParameter>(request, 2);
        if (stored.profile != expectedField<brenwick::DWORD>(request, 0) ||
            stored.supportProfile != expectedField<brenwick::DWORD>(request, 1) ||
            std::memcmp(&stored.parameters, &parameters, sizeof parameters) != 0) {
            fail("the stored visual-mode values were decoded wrongly");
        }
    } else if (profileOnly &&
               record.storedCurrentProfiles.front() != expectedField<brenwick::DWORD>(request, 0)) {
        fail("the stored profile was decoded wrongly");
    }
}

void checkReply(const BwRequest& request, const std::vector<BwBytes>& items) {
    const auto& record = controllerRecord();
    switch (request.commandIndex) {
        case SetColorProfile:
            checkProfileApplied(expectedField<brenwick::DWORD>(request, 0));
            if (singleResult(items) != 0) {
                fail("set_color_profile did not reply 0");
            }
            break;
        case SetColorProfileToDefault:
            checkProfileApplied(vexa::fuzz::kRecordedDefaultProfile);
            if (singleResult(items) != 0) {
                fail("set_color_profile_to_default did not reply 0");
            }
            break;
        case RefreshColorProfileBinFile:
            checkProfileApplied(expectedField<brenwick::DWORD>(request, 0));
            if (singleResult(items) != static_cast<std::int32_t>(record.refreshExitCode)) {
                fail("the refresh reply does not carry vexfw's exit code");
            }
            break;
        case GetDriverVersion: {
            const BwBytes version = {'1', '.', '0', '.', '0', '.', '1', '1', 0, 0};
            if (items.size() != 2 || items[0] != BwBytes(4, 0) || items[1] != version ||
                !record.appliedProfiles.empty()) {
                fail("get_driver_version did not reply 0 and its version alone");
            }
            break;
        }
        case AdjustVisualModeColorParameter:
            checkVisualMode(request, singleResult(items));
            break;
        case ColorAccuracyReport:
            checkAccuracyReport(items);
            break;
        case StoreVisualModeColorParameter:
            checkStore(request, singleResult(items));
            break;
        default:
            fail("a request outside the command table was handed on");
    }
}

}  // namespace

// Input: the controller's behaviour (a flags byte and a 32-bit result), then
// the request message as it arrives on the pipe.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexa::fuzz::InputReader input(data, size);
    auto& record = controllerRecord();
    record = {};
    const std::uint8_t flags = input.byte();
    record.currentProfileExists = (flags & 1) != 0;
    record.visualModeThrows = (flags & 2) != 0;
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        result |= std::uint32_t{input.byte()} << shift;
    }
    record.refreshExitCode = result;
    record.visualModeResult = static_cast<std::int32_t>(result);

    // As the server does: a request that does not split is never answered.
    static const brenwick::BwCommandTable commands =
        brenwick::BwClientCommandProcessor::ColorCommands();
    const auto request = brenwick::SplitRequest(input.rest());
    if (!request) {
        return 0;
    }
    const auto reply = commands.at(request->commandIndex)(*request);
    if (record.controllersAlive != 0) {
        fail("a command's colour controller outlived its reply");
    }
    if (!reply) {
        fail("a command gave no reply");
    }
    const auto items = brenwick::ParseReply(*reply);
    if (!items) {
        fail("a command's reply does not parse");
    }
    checkReply(*request, *items);
    return 0;
}
