// The pipe's storing of the visual-mode values: what the settings application
// keeps when a slider is let go or a mode is chosen, so that the service
// applies it again at the next logon and lid-open. It changes nothing on the
// screen; the values are applied by adjust_visualmode_color_parameter.
#include <algorithm>
#include <cstring>

#include "color_controller.h"
#include "pipe_server.h"
#include "service_log.h"

namespace brenwick {
namespace {

using tinto::LogLevel;
using tinto::writeServiceLog;

constexpr std::size_t kProfileArgument = 0;
constexpr std::size_t kSupportArgument = 1;
constexpr std::size_t kRecordArgument = 2;

DWORD dwordArgument(const BwRequest& request, std::size_t index) {
    DWORD value = 0;
    const auto bytes = request.Argument(index);
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
}

}  // namespace

// Arguments: CurrentProfile, and with it the support profile (kept as
// PanelColorProfile) and the 28-byte visual-mode record. With the record the
// whole set is stored in one transaction; without it (no argument or an empty
// one) CurrentProfile alone. A request without the profile, or with a record
// that is not 28 bytes long, is refused with ERROR_INVALID_PARAMETER and
// stores nothing. Reply: the store's Win32 code.
std::optional<std::vector<std::uint8_t>> BwClientCommandProcessor::store_visualmode_color_parameter(
    const BwRequest& request) {
    constexpr wchar_t kFunction[] =
        L"brenwick::BwClientCommandProcessor::store_visualmode_color_parameter";
    const std::size_t count = request.argumentStarts.size();
    DWORD result = vexa::win32::ERROR_INVALID_PARAMETER;
    const tinto::ColorController controller;
    if (count > kProfileArgument) {
        const DWORD profile = dwordArgument(request, kProfileArgument);
        const std::uint32_t recordLength =
            count > kRecordArgument ? request.ArgumentLength(kRecordArgument) : 0;
        if (recordLength == sizeof(VisualModeColorParameter)) {
            VisualModeColorParameter parameters{};
            std::memcpy(&parameters, request.Argument(kRecordArgument).data(), sizeof parameters);
            result = controller.StoreVisualModeSettings(
                profile, dwordArgument(request, kSupportArgument), parameters);
        } else if (recordLength == 0) {
            result = controller.WriteSettingDword(L"CurrentProfile", profile);
        }  // a record of another length is refused: half a record is not stored
        writeServiceLog(LogLevel::Info, kFunction,
                        L"Store VisualMode Color parameter: result=%d, profile=0X%x", result,
                        profile);
    }
    const auto status = static_cast<std::int32_t>(result);
    return BuildReply({{sizeof status, &status}});
}

}  // namespace brenwick
