// Whether the machine is still being set up, in which case the stored colour
// settings are left alone.
#include <optional>

#include "color_controller.h"
#include "registry/registry.h"
#include "service_log.h"
#include "setup/setup_state.h"
#include "text/wide_text.h"

namespace tinto {
namespace {

constexpr wchar_t kIsOOBEMode[] = L"ColorController::IsOOBEMode";
constexpr wchar_t kIsAuditMode[] = L"ColorController::IsAuditMode";

constexpr wchar_t kSetupStateKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\State";
constexpr wchar_t kImageState[] = L"ImageState";

// The stored image state read as a string of at most 260 bytes with its
// terminator; nothing when it does not read so.
std::optional<std::wstring> storedImageState() {
    namespace registry = vexa::registry;
    char16_t buffer[130] = {};
    DWORD size = sizeof buffer;
    if (registry::getValue(std::wstring_view(kSetupStateKey), kImageState, registry::RRF_RT_REG_SZ,
                           nullptr, buffer, &size) != vexa::win32::ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::u16string_view text(buffer, size / sizeof(char16_t));
    return vexa::text::wideFromUtf16(text.substr(0, text.find(u'\0')));
}

bool imageStateExists() {
    return vexa::registry::getValue(std::wstring_view(kSetupStateKey), kImageState,
                                    vexa::registry::RRF_RT_ANY, nullptr, nullptr,
                                    nullptr) == vexa::win32::ERROR_SUCCESS;
}

}  // namespace

bool ColorController::IsOOBEMode() {
    const bool running = vexa::setup::isFirstRunSetupRunning();
    writeServiceLog(LogLevel::Info, kIsOOBEMode, L"IsOOBEMode flag: %d", running ? 1 : 0);
    return running;
}

bool ColorController::IsAuditMode() {
    bool audit = true;
    std::wstring state = L"0";
    if (imageStateExists()) {
        // A value that does not read as a string keeps the machine in audit.
        if (const auto stored = storedImageState()) {
            state = *stored;
            audit = state != L"IMAGE_STATE_COMPLETE";
        }
    } else {
        state = vexa::text::wideFromUtf8(vexa::setup::imageStateFromMachineId());
        audit = state != L"IMAGE_STATE_COMPLETE";
    }
    writeServiceLog(LogLevel::Info, kIsAuditMode, L"IsAuditMode flag: %d, reg value: %ls",
                    audit ? 1 : 0, state.c_str());
    return audit;
}

}  // namespace tinto
