#include "desktop_reapplication.h"

#include "color_controller.h"
#include "service_log.h"

namespace tinto {

namespace {

constexpr wchar_t kFunction[] = L"DesktopReapplication";

std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace

DesktopReapplication::DesktopReapplication()
    : watch_([this](const std::string& reason) { reapply(reason); }) {}

void DesktopReapplication::reapply(const std::string& reason) {
    const std::lock_guard<std::mutex> hold(applying_);
    writeServiceLog(LogLevel::Info, kFunction, L"%ls: applying the colour settings again",
                    wide(reason).c_str());
    try {
        ColorController().ReapplyColorSettings(0);
    } catch (const std::exception& e) {
        writeServiceLog(LogLevel::Error, kFunction, L"%ls", wide(e.what()).c_str());
    } catch (...) {
        writeServiceLog(LogLevel::Error, kFunction, L"the re-application failed");
    }
}

}  // namespace tinto
