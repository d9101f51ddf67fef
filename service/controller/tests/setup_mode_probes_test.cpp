// The first-run setup and audit-mode probes over fake proc trees, machine IDs
// and registry values.
#include <optional>

#include "controller_fixture.h"
#include "registry/registry.h"

namespace {

namespace fs = std::filesystem;

// Checks the two probes that tell whether the machine is still in first-run setup or in audit
// mode. The tests write process command lines, a machine-id file and registry values into the
// fixture's temporary system root, call the probe, and compare both its answer and the line it
// leaves in the service log. The controller reads its sources anew on each call, so one object
// serves a whole test while the files change beneath it.
constexpr char kSetupState[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\State";

class SetupModeProbesTest : public tinto::tests::ControllerTest {
  protected:
    void addProcess(const std::string& pid, const std::string& cmdline) {
        fs::create_directories(root_.path() / "proc" / pid);
        // As in Linux's proc, a null byte follows each argument, so the bytes are written exactly
        // as given.
        std::ofstream(root_.path() / "proc" / pid / "cmdline", std::ios::binary) << cmdline;
    }
    void setMachineId(const std::string& text) {
        fs::create_directories(root_.path() / "etc");
        std::ofstream(root_.path() / "etc/machine-id") << text;
    }
    // Base class members are built first, so the system root and the log exist before this
    // controller does.
    tinto::ColorController controller_;
};

TEST_F(SetupModeProbesTest, FirstRunSetupByExactProgramName) {
    // The explicit length keeps the null bytes; without it the string would end at the first one.
    // "/sbin/init" has 10 characters, and its null makes 11.
    addProcess("1", std::string("/sbin/init\0", 11));
    // This name differs from the real one only in its capitals and must not count.
    addProcess("300", std::string("/usr/libexec/Gnome-Initial-Setup\0", 33));
    EXPECT_FALSE(controller_.IsOOBEMode());
    EXPECT_TRUE(logged("ColorController::IsOOBEMode", "IsOOBEMode flag: 0"));
    // 33 bytes of path and 16 of option make 49. The match is on the program's name, so the option
    // after it does no harm.
    addProcess("301", std::string("/usr/libexec/gnome-initial-setup\0--existing-user\0", 49));
    EXPECT_TRUE(controller_.IsOOBEMode());
    EXPECT_TRUE(logged("ColorController::IsOOBEMode", "IsOOBEMode flag: 1"));
}

TEST_F(SetupModeProbesTest, AuditModeFromTheStoredImageStateOrTheMachineId) {
    using vexa::registry::writeDword;
    using vexa::registry::writeString;
    // A stored string decides alone: any text but the exact IMAGE_STATE_COMPLETE means audit mode.
    // A value that is no string or is too long, here 200 characters or 402 bytes with the
    // terminator, is shown as "0" and also means audit mode. Only when the value is absent does
    // the machine ID decide.
    const struct {
        const char* name;
        std::function<void()> store;  // the registry value, if any
        std::optional<std::string> machineId;
        bool audit;
        std::string shown;
    } cases[] = {
        {"complete", [] { writeString(kSetupState, "ImageState", "IMAGE_STATE_COMPLETE"); },
         std::nullopt, false, "IMAGE_STATE_COMPLETE"},
        {"not complete", [] { writeString(kSetupState, "ImageState", "IMAGE_STATE_UNDEPLOYABLE"); },
         "0123456789abcdef0123456789abcdef\n", true, "IMAGE_STATE_UNDEPLOYABLE"},
        {"case differs", [] { writeString(kSetupState, "ImageState", "image_state_complete"); },
         std::nullopt, true, "image_state_complete"},
        {"not a string", [] { writeDword(kSetupState, "ImageState", 7); },
         "0123456789abcdef0123456789abcdef\n", true, "0"},
        {"longer than 260 bytes",
         [] { writeString(kSetupState, "ImageState", std::string(200, 'I')); }, std::nullopt, true,
         "0"},
        {"absent, machine deployed", [] {}, "0123456789abcdef0123456789abcdef\n", false,
         "IMAGE_STATE_COMPLETE"},
        {"absent, machine-id missing", [] {}, std::nullopt, true, "IMAGE_STATE_UNDEPLOYABLE"},
        {"absent, machine-id empty", [] {}, "", true, "IMAGE_STATE_UNDEPLOYABLE"},
        {"absent, uninitialized", [] {}, "uninitialized\n", true, "IMAGE_STATE_UNDEPLOYABLE"},
        {"other value only", [] { writeString(kSetupState, "Other", "IMAGE_STATE_COMPLETE"); },
         "0123456789abcdef0123456789abcdef\n", false, "IMAGE_STATE_COMPLETE"},
    };
    for (const auto& c : cases) {
        // The rows share one system root, so what the previous row left behind must go first.
        // Removing a file that is not there is no error.
        vexa::registry::deleteKeyTree(kSetupState);
        fs::remove(root_.path() / "etc/machine-id");
        c.store();
        // An empty optional leaves the file missing, while an empty string creates an empty file;
        // the two are separate rows.
        if (c.machineId) {
            setMachineId(*c.machineId);
        }
        EXPECT_EQ(controller_.IsAuditMode(), c.audit) << c.name;
        EXPECT_TRUE(logged(
            "ColorController::IsAuditMode",
            "IsAuditMode flag: " + std::to_string(c.audit ? 1 : 0) + ", reg value: " + c.shown))
            << c.name;
    }
}

}  // namespace
