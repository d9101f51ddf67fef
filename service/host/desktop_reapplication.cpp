/*
 * Turns each event from the desktop watch into at most one renewed colour correction for the
 * panel. The watch's callback enters reapply, which first lets publishedAgain repeat the last
 * publication and falls back to the controller's stored settings when that returns false. One
 * mutex covers the whole attempt, and its outcome or exception ends up in the service log.
 */
#include "desktop_reapplication.h"

#include <cstdio>

#include "backend_choice.h"
#include "color_controller.h"
#include "desktop_publisher.h"
#include "service_log.h"
#include "text/wide_text.h"

namespace tinto {

namespace {

constexpr wchar_t kFunction[] = L"DesktopReapplication";

std::wstring wide(const std::string& text) {
    return vexa::text::wideFromUtf8(text);
}

// The display backends' notes, whole, in the service log; on standard
// error (the journal) while the log is off.
void logDisplayNote(vexa::displays::NoteKind kind, const char* line) {
    ServiceLog* log = processServiceLog();
    if (log == nullptr) {
        std::fprintf(stderr, "vexa display: %s\n", line);
        return;
    }
    log->Write(kind == vexa::displays::NoteKind::failure ? LogLevel::Error : LogLevel::Info,
               L"DisplayBackend", wide(line));
}

}  // namespace

DesktopReapplication::DesktopReapplication()
    : watch_([this](const std::string& reason) { reapply(reason); }) {
    vexa::displays::setNoteSink(logDisplayNote);
}

DesktopReapplication::~DesktopReapplication() {
    vexa::displays::setNoteSink(nullptr);
}

void DesktopReapplication::reapply(const std::string& reason) {
    const std::lock_guard<std::mutex> hold(applying_);
    // Declared before the controller and so destroyed after it, this scope spans both the
    // republication and the fallback.
    const vexa::displays::ColordApplyScope oneApply;
    try {
        ColorController controller;
        // The order matters: publishedAgain has side effects, so it runs only once the controller
        // has said that it reapplies settings.
        if (!controller.ReappliesColorSettings() || publishedAgain(reason)) {
            return;
        }
        writeServiceLog(LogLevel::Info, kFunction, L"%ls: applying the colour settings again",
                        wide(reason).c_str());
        controller.ReapplyColorSettings(0);
    } catch (const std::exception& e) {
        // Exceptions stop here, so a failed attempt is logged and does not reach the watch that
        // made the call.
        writeServiceLog(LogLevel::Error, kFunction, L"%ls", wide(e.what()).c_str());
    } catch (...) {
        writeServiceLog(LogLevel::Error, kFunction, L"the re-application failed");
    }
}

bool DesktopReapplication::publishedAgain(const std::string& reason) {
    namespace displays = vexa::displays;
    std::string why;
    const auto setting = displays::readBackendSetting(why);
    if (setting != displays::BackendSetting::automatic &&
        setting != displays::BackendSetting::desktop) {
        return false;
    }
    const auto panel = displays::findDesktopPanel(why);
    if (!panel) {
        return false;
    }
    const auto published =
        displays::republishToDesktops(*panel, displays::joinColordApply()->deadline());
    if (!published) {
        return false;
    }
    // A result with ok false is logged as an error but still returns true, so a failed
    // republication does not lead to the stored settings being applied.
    writeServiceLog(published->ok ? LogLevel::Info : LogLevel::Error, kFunction,
                    L"%ls: the last published correction again: %ls", wide(reason).c_str(),
                    wide(published->message).c_str());
    return true;
}

}  // namespace tinto
