#include "recording_color_controller.h"

#include <fstream>
#include <stdexcept>

#include "fuzz_support.h"

namespace vexa::fuzz {

ControllerRecord& controllerRecord() {
    static ControllerRecord record;
    return record;
}

namespace {

// The configuration file, written once on tmpfs.
const std::wstring& configurationFile() {
    // Runs once per process. The stream is a temporary, so the file is flushed and closed before
    // the path is handed out. Widening byte by byte is enough because the path is plain ASCII.
    static const std::wstring path = [] {
        const std::string file = temporaryFolder("vexa-fuzz-commands") + "/configuration.ini";
        // The key must stay equal to kRecordedModelName, or the model read by ReadModelName has no
        // default profile; the line comes out as "Vexa Book=7".
        std::ofstream(file) << "[DefaultColorProfile]\r\nVexa Book=" << kRecordedDefaultProfile
                            << "\r\n";
        return std::wstring(file.begin(), file.end());
    }();
    return path;
}

}  // namespace
}  // namespace vexa::fuzz

namespace tinto {

using vexa::fuzz::controllerRecord;

ColorController::ColorController() {
    ++controllerRecord().controllersAlive;
    iniPath = vexa::fuzz::configurationFile();
}

ColorController::~ColorController() {
    --controllerRecord().controllersAlive;
}

bool ColorController::SettingExists(std::wstring_view name) const {
    return name == L"CurrentProfile" && controllerRecord().currentProfileExists;
}

DWORD ColorController::WriteSettingDword(std::wstring_view name, DWORD value) const {
    if (name != L"CurrentProfile") {
        vexa::fuzz::fail("a command wrote a setting other than CurrentProfile");
    }
    controllerRecord().storedCurrentProfiles.push_back(value);
    return 0;
}

DWORD ColorController::StoreVisualModeSettings(DWORD profile, DWORD supportProfile,
                                               const VisualModeColorParameter& parameters) const {
    controllerRecord().storedVisualModes.push_back({profile, supportProfile, parameters, 0});
    return 0;
}

void ColorController::CheckBinFile() {}

DWORD ColorController::RefreshBinFile() {
    return controllerRecord().refreshExitCode;
}

void ColorController::ReadModelName() {
    modelName = vexa::fuzz::kRecordedModelName;
    controllerRecord().modelNameRead = true;
}

void ColorController::ReadPanelDatefromEDID() {}

void ColorController::ReleaseWMI() {}

DWORD ColorController::ApplyProfileWithParameter(DWORD profile) {
    controllerRecord().appliedProfiles.push_back(profile);
    return 0;
}

std::int32_t ColorController::SetVisualModeColorParameter(DWORD profile, DWORD supportProfile,
                                                          VisualModeColorParameter parameters,
                                                          std::int32_t syncIcc) {
    // Recorded before the throw below, so a call that fails is still visible. Only the latest call
    // is kept.
    controllerRecord().visualMode =
        vexa::fuzz::VisualModeCall{profile, supportProfile, parameters, syncIcc};
    if (controllerRecord().visualModeThrows) {
        throw std::logic_error("Can't invert matrix  (determinant=0)");
    }
    return controllerRecord().visualModeResult;
}

}  // namespace tinto
