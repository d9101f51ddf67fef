/*
 * Judges from the system's own traces whether setup is finished: the names of the running
 * programs, and the form of the machine ID file under the system root.
 */
#include "setup_state.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "process/process_list.h"
#include "sysroot/system_root.h"

namespace vexa::setup {
namespace {

constexpr std::size_t kMachineIdDigits = 32;

bool isMachineId(const std::string& text) {
    std::string id = text;
    if (!id.empty() && id.back() == '\n') {
        // Only one newline is dropped, so a second one makes the length wrong.
        id.pop_back();
    }
    return id.size() == kMachineIdDigits &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

bool isFirstRunSetupRunning() {
    const auto names = process::runningProgramNames();
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name == "gnome-initial-setup" || name == "oem-config";
    });
}

std::string imageStateFromMachineId() {
    std::ifstream in(underSystemRoot("/etc/machine-id"), std::ios::binary);
    // One byte more than an identifier and its newline is enough to tell.
    std::string text(kMachineIdDigits + 2, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The text shrinks to the bytes read; a missing file leaves it empty, which counts as
    // undeployable.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return isMachineId(text) ? kImageStateComplete : kImageStateUndeployable;
}

}  // namespace vexa::setup
