// Construction of the colour controller and the fields it derives.
#include "color_controller.h"

#include "files/executable_path.h"
#include "service_log.h"
#include "text/wide_text.h"

namespace tinto {

std::atomic<bool> ColorController::firstProfileChange{true};
std::once_flag ColorController::firstColorMode;

namespace {

// The files the service keeps beside its executable. The paths are kept
// whole: a path cut to a buffer's length would name another file.
std::wstring besideModule(const std::wstring& directory, const wchar_t* file) {
    return directory + L"/" + file;
}

}  // namespace

ColorController::ColorController()
    : modelName(L"0"), moduleDirectory(L"0"), fwToolPath(L"0"), gpuToolPath(L"0"), iniPath(L"0") {
    const std::string directory = vexa::executableDirectory();
    if (!directory.empty()) {
        moduleDirectory = vexa::text::wideFromUtf8(directory);
    }
    fwToolPath = besideModule(moduleDirectory, L"vexfw");
    gpuToolPath = besideModule(moduleDirectory, L"vexgpucmd");
    iniPath = besideModule(moduleDirectory, L"TintoSvcConfiguration.ini");
}

ColorController::~ColorController() {
    // Whatever connection a probe left open goes with the controller.
    ReleaseWMI();
}

bool ColorController::StoreModelName(std::wstring_view name) {
    if (name.size() > kTextFieldLength) {
        writeServiceLog(LogLevel::Error, L"ColorController::ReadModelName",
                        L"The device model name is %zu characters long; at most %zu are kept. "
                        L"The previous name %ls stays.",
                        name.size(), kTextFieldLength, modelName.c_str());
        return false;
    }
    modelName = name;
    return true;
}

}  // namespace tinto
