// The service's colour controller: reads the colour settings from the
// registry store and the configuration file beside the service, probes the
// machine model and the panel's manufacturing date, decides what to apply and
// applies it through the colour engine or the graphics command-line program
// `vexgpucmd`, and runs the child programs that this takes.
//
// Settings key: HKEY_LOCAL_MACHINE "SOFTWARE\OEM\Quorvel Palette\ColorProfile".
// Nothing is cached: every operation reads the store afresh, and a value that
// cannot be read as its type is repaired on the spot with its default.
//
// A controller is used by one thread at a time. The power and session events
// keep one process-wide controller; every pipe command makes its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "vexhue.h"
#include "win32/win32_errors.h"

namespace vexa::wmi {
class IWbemLocator;
class IWbemServices;
class IEnumWbemClassObject;
}  // namespace vexa::wmi

namespace tinto {

using vexa::win32::DWORD;

// The identity a child started in the active user's session runs with.
enum class LaunchToken {
    WinlogonToken,  // the system's identity, in the user's session
    UserToken,      // the identity of the user logged on at the active seat
};

// A started child, owned by the caller until it has been waited for.
struct ChildProcess {
    pid_t processId = 0;
};

// The settings key, relative to HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kColorProfileKey[] = L"SOFTWARE\\OEM\\Quorvel Palette\\ColorProfile";

// Exit code reported when RunElevatedAndWait could not start its program.
inline constexpr DWORD kElevatedNotStarted = 9999;

// Text fields hold at most this many characters (a 260-character buffer with
// its terminator).
inline constexpr std::size_t kTextFieldLength = 259;

class ColorController {
  public:
    // Fields set to "0", then the module directory taken from the running
    // executable (/proc/self/exe) and the three paths beside it.
    ColorController();
    ColorController(const ColorController&) = delete;
    ColorController& operator=(const ColorController&) = delete;
    ~ColorController();

    // --- Settings store ---------------------------------------------------

    // Whether the value exists under the settings key, whatever its type.
    bool SettingExists(std::wstring_view name) const;
    // Stores a REG_DWORD, creating the key when it is missing.
    DWORD WriteSettingDword(std::wstring_view name, DWORD value) const;
    // Reads a REG_DWORD; any failure rewrites the value as 0 and gives 0. On a
    // failed repair its error is returned and `value` is left as it was.
    DWORD ReadSettingDword(std::wstring_view name, DWORD& value) const;
    // Reads a REG_SZ whole; an absent or non-string value is rewritten as the
    // empty string and read again. On failure `text` is left as it was.
    DWORD ReadSettingString(std::wstring_view name, std::wstring& text) const;
    // The stored decimal text of a float: the first ',' counts as '.', read in
    // the "C" locale whatever the process's locale. Throws
    // std::invalid_argument when nothing converts, std::out_of_range when the
    // value is outside the float range.
    static float ParseSettingFloat(std::wstring text);

    // The text a float setting is stored as: the shortest decimal that
    // ParseSettingFloat reads back exactly, "." as separator.
    static std::wstring SettingFloatText(float value);
    // Stores the visual-mode record as ApplyColorProfile reads it at logon
    // (the six texts and CurrentColorTemperature), PanelColorProfile =
    // `supportProfile` and CurrentProfile = `profile`, in one transaction:
    // all of them or, on an error, none. Non-finite values are refused with
    // ERROR_INVALID_PARAMETER before anything is written.
    DWORD StoreVisualModeSettings(DWORD profile, DWORD supportProfile,
                                  const VisualModeColorParameter& parameters) const;

    // The exists-then-read sequence of a DWORD setting: absent keeps `value`;
    // unreadable is rewritten as 0 and, when that write succeeds, gives 0.
    void ReadExistingSettingDword(std::wstring_view name, DWORD& value) const;

    // The model name, refused with an Error line when longer than
    // kTextFieldLength characters (the field then keeps its previous text).
    bool StoreModelName(std::wstring_view name);

    // --- Applying ---------------------------------------------------------

    // Decides from the stored settings what to apply, and applies it.
    void ApplyColorProfile();
    // Runs vexgpucmd's /E, on the first profile change of the process /ALL,
    // then the profile (or, for 0, /RESET) command; the last exit code.
    DWORD ApplyProfileWithParameter(DWORD profile);
    // Applies visual-mode parameters through the colour engine; SetColor's
    // result. With `syncIcc` non-zero, vexgpucmd /D follows.
    std::int32_t SetVisualModeColorParameter(DWORD profile, DWORD supportProfile,
                                             VisualModeColorParameter parameters,
                                             std::int32_t syncIcc);
    // The whole re-application after a logon or an opened lid: waits
    // `delayMilliseconds`, leaves a machine in setup alone, honours
    // "AutoApplyProfile", checks the calibration file, probes, applies.
    // Throws when a stored visual-mode text does not convert.
    void ReapplyColorSettings(DWORD delayMilliseconds);
    // Whether settings are applied again at all: not on a machine in setup,
    // nor when "AutoApplyProfile" is 0.
    bool ReappliesColorSettings();

    // --- Machine and panel probes -----------------------------------------

    void InitializeWMI(std::wstring_view wmiNamespace);
    void ReadModelName();
    void ReadPanelDatefromEDID();
    void ReleaseWMI();

    // --- Child programs and setup-mode probes -----------------------------

    // Starts `commandLine` (split into its program and arguments) in the
    // active user's session with the identity `token`; does not wait.
    bool CreateProcessInActiveSession(const std::wstring& commandLine, LaunchToken token,
                                      ChildProcess& child);
    // Starts, waits and returns the exit code; 0 when not started.
    DWORD LaunchWithoutUIAndWait(const std::wstring& commandLine, LaunchToken token);
    // Runs `file` with the one argument `parameter` as root, hidden, and waits;
    // the exit code, or kElevatedNotStarted.
    DWORD RunElevatedAndWait(const std::wstring& file, const std::wstring& parameter);
    void CheckBinFile();
    DWORD RefreshBinFile();
    bool IsOOBEMode();
    bool IsAuditMode();

    // --- Fields -----------------------------------------------------------

    vexa::wmi::IWbemLocator* wmiLocator = nullptr;
    vexa::wmi::IWbemServices* wmiServices = nullptr;
    vexa::wmi::IEnumWbemClassObject* wmiEnumerator = nullptr;
    std::wstring modelName;
    std::wstring moduleDirectory;
    std::wstring fwToolPath;
    std::wstring gpuToolPath;
    std::wstring iniPath;
    std::uint8_t pPanelDateFromEDID[2] = {0, 0};

    // Process-wide first steps. The profile list is run by whoever takes the
    // flag. The colour mode is set once, before any visual-mode SetColor of
    // the process: on the NVIDIA path that load addresses the display the
    // mode's InitialGraphic chose, so concurrent callers wait for it; a
    // SetColorMode that throws leaves the step to the next caller.
    static std::atomic<bool> firstProfileChange;  // the next profile change lists all
    static std::once_flag firstColorMode;         // the first visual mode sets the mode first
};

}  // namespace tinto
