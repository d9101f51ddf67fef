// The pipe's five colour commands. Each colour command drives a ColorController of
// its own, made at its start and gone with its reply; a handler always
// replies, whatever its colour operations return.
#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

#include "color_controller.h"
#include "command_access.h"
#include "inifile/profile_file.h"
#include "pipe_server.h"
#include "service_log.h"

namespace brenwick {
namespace {

using tinto::ColorController;
using tinto::LogLevel;
using tinto::writeServiceLog;
using Reply = std::optional<std::vector<std::uint8_t>>;

constexpr wchar_t kDriverVersion[] = L"1.0.0.11";
// The reply item of a visual-mode command that the colour engine left with an
// exception (degenerate calibration measurements, for instance).
constexpr std::int32_t kColorEngineException = -100;

// An argument copied into a zero-filled field: a shorter argument fills the
// leading bytes, bytes beyond the field are not used, and an argument the
// request does not carry leaves the field 0.
template <typename Field>
Field decodeArgument(const BwRequest& request, std::size_t index) {
    Field field{};
    if (index < request.argumentStarts.size()) {
        const auto bytes = request.Argument(index);
        std::memcpy(&field, bytes.data(), std::min(bytes.size(), sizeof field));
    }
    return field;
}

Reply replyWith(std::int32_t value) {
    return BuildReply({{sizeof value, &value}});
}

// Before a profile is applied: the calibration file checked, the machine and
// the panel probed.
void prepare(ColorController& controller) {
    controller.CheckBinFile();
    controller.ReadModelName();
    controller.ReadPanelDatefromEDID();
    controller.ReleaseWMI();
}

// The current profile is kept only where the value already exists.
void rememberProfile(const ColorController& controller, DWORD profile) {
    if (controller.SettingExists(L"CurrentProfile")) {
        controller.WriteSettingDword(L"CurrentProfile", profile);
    }
}

std::wstring exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return {what.begin(), what.end()};
    } catch (...) {
        return L"unknown exception";
    }
}

}  // namespace

BwCommandTable BwClientCommandProcessor::ColorCommands() {
    return {set_color_profile,
            set_color_profile_to_default,
            refresh_color_profile_bin_file,
            get_driver_version,
            adjust_visualmode_color_parameter,
            get_color_accuracy_report,
            store_visualmode_color_parameter};
}

}  // namespace brenwick

namespace tinto {

// In the order of ColorCommands: all but the version and the accuracy report
// change the screen or the stored settings (the refresh also rewrites the
// firmware copy). A command added to the table must be added here too.
CommandAccessTable colorCommandAccess() {
    constexpr CommandAccess kAccess[] = {CommandAccess::Changes, CommandAccess::Changes,
                                         CommandAccess::Changes, CommandAccess::Reads,
                                         CommandAccess::Changes, CommandAccess::Reads,
                                         CommandAccess::Changes};
    static_assert(std::size(kAccess) == brenwick::kCommandCount);
    CommandAccessTable table;
    std::copy(std::begin(kAccess), std::end(kAccess), table.begin());
    return table;
}

}  // namespace tinto

namespace brenwick {

Reply BwClientCommandProcessor::set_color_profile(const BwRequest& request) {
    const auto profile = decodeArgument<DWORD>(request, 0);
    ColorController controller;
    prepare(controller);
    controller.ApplyProfileWithParameter(profile);
    writeServiceLog(LogLevel::Info, L"brenwick::BwClientCommandProcessor::set_color_profile",
                    L"Set color profile: value=%d", profile);
    rememberProfile(controller, profile);
    return replyWith(0);
}

Reply BwClientCommandProcessor::set_color_profile_to_default(const BwRequest&) {
    ColorController controller;
    controller.ReadModelName();
    const DWORD profile = vexa::inifile::readProfileInt(
        L"DefaultColorProfile", controller.modelName, 1, controller.iniPath);
    prepare(controller);
    controller.ApplyProfileWithParameter(profile);
    writeServiceLog(LogLevel::Info,
                    L"brenwick::BwClientCommandProcessor::set_color_profile_to_default",
                    L"Set default color profile: value=%d", profile);
    rememberProfile(controller, profile);
    return replyWith(0);
}

Reply BwClientCommandProcessor::refresh_color_profile_bin_file(const BwRequest& request) {
    const auto profile = decodeArgument<DWORD>(request, 0);
    ColorController controller;
    const DWORD exitCode = controller.RefreshBinFile();
    prepare(controller);
    controller.ApplyProfileWithParameter(profile);
    writeServiceLog(
        LogLevel::Info, L"brenwick::BwClientCommandProcessor::refresh_color_profile_bin_file",
        L"Refresh color bin file: exit code=%d, applied color profile=%d", exitCode, profile);
    rememberProfile(controller, profile);
    return replyWith(static_cast<std::int32_t>(exitCode));
}

Reply BwClientCommandProcessor::get_driver_version(const BwRequest&) {
    writeServiceLog(LogLevel::Info, L"brenwick::BwClientCommandProcessor::get_driver_version",
                    L"Get Driver Version: result =%d, driver version=%ls", 0, kDriverVersion);
    const std::int32_t result = 0;
    const char version[10] = "1.0.0.11";  // the text and two zero bytes
    return BuildReply({{sizeof result, &result}, {sizeof version, version}});
}

Reply BwClientCommandProcessor::adjust_visualmode_color_parameter(const BwRequest& request) {
    constexpr wchar_t kFunction[] =
        L"brenwick::BwClientCommandProcessor::adjust_visualmode_color_parameter";
    const auto profile = decodeArgument<DWORD>(request, 0);
    const auto supportProfile = decodeArgument<DWORD>(request, 1);
    const auto parameters = decodeArgument<VisualModeColorParameter>(request, 2);
    const auto syncIcc = decodeArgument<std::int32_t>(request, 3);

    ColorController controller;
    controller.ReadModelName();
    controller.ReadPanelDatefromEDID();
    controller.ReleaseWMI();
    std::int32_t result = 0;
    try {
        result =
            controller.SetVisualModeColorParameter(profile, supportProfile, parameters, syncIcc);
    } catch (...) {
        // The service and this connection go on; the client learns of it.
        writeServiceLog(LogLevel::Exception, kFunction, L"%ls",
                        exceptionText(std::current_exception()).c_str());
        return replyWith(kColorEngineException);
    }
    writeServiceLog(LogLevel::Info, kFunction,
                    L"Adjust VisualMode Color parameter: exit code=%d, applied Color Profile=0X%x",
                    result, profile);
    return replyWith(result);
}

}  // namespace brenwick
